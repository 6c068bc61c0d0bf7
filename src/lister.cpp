/*
 * Prints a container's directory as a table, one row for each entry, then a line of totals.
 * list_kesto reads the header for the count and decodes the entries in order; the data area is not
 * read, only measured against the file's length. Bytes that are missing set read_failed, but the
 * rows read so far and the totals are still printed.
 */
#include "lister.hpp"

#include <cinttypes>
#include <fcntl.h>
#include <string>

#include "breaker.hpp"
#include "files.hpp"

namespace kesto {

namespace {

constexpr char kPrintableFirst = 0x20;
constexpr char kPrintableLast = 0x7E;
// A name fills at most 12 columns and a 32-bit number 10.
constexpr const char* kHeading = "%-12s %10s  %10s%s\n";
constexpr const char* kRow = "%-12s %10" PRIu32 "  %10" PRIu32 "%s\n";

// No container can send control sequences to a terminal.
std::string shown(std::string_view name) {
    std::string out(name);
    // Bytes from 0x80 up become '?' either way: a signed char makes them negative, an unsigned one
    // puts them above 0x7E.
    for (char& c : out)
        if (c < kPrintableFirst || c > kPrintableLast) c = '?';
    return out;
}

// The first match wins, so a bad name hides the mark for missing data; the caller sets read_failed
// regardless.
const char* mark_of(const pakfile& entry, bool beyond_the_end) {
    const std::string name = host_name(name_of(entry));
    if (member_leaf(name).empty()) return "  (empty name: passed over)";
    if (!is_safe_member_name(name)) return "  (unsafe name: passed over)";
    if (beyond_the_end) return "  (beyond the end of the file)";
    return "";
}

}  // namespace

Outcome list_kesto(LPBYTE kesto_name, std::FILE* out) {
    Outcome outcome;
    FileFacts facts;
    const Fd kesto = open_file_for_reading(AT_FDCWD, kesto_name, facts);
    if (!kesto) return outcome;

    std::fprintf(out, kHeading, "Name", "Size", "Offset", "");
    BlockReader directory(kesto.get(), 0);
    HeaderBytes header;
    WORD nFiles = 0;
    if (directory.read_exact(header.data(), header.size())) {
        nFiles = decode_count(header);
    } else {
        outcome.read_failed = true;
    }
    // Held in 64 bits so that adding an entry's offset and size to it cannot wrap: in 32 bits,
    // 0xFFFFFFFF + 2 would give 1.
    const std::uint64_t data_offset = data_area_position(nFiles);
    // Declared outside the loop because the totals count the rows printed, not the count the
    // header claims.
    WORD listed = 0;
    std::uint64_t total = 0;
    for (; listed < nFiles; ++listed) {
        EntryBytes bytes;
        if (!directory.read_exact(bytes.data(), bytes.size())) {
            outcome.read_failed = true;
            break;
        }
        const pakfile entry = decode_entry(bytes);
        // As for a break, bytes that are not there are a read failure.
        const bool beyond_the_end = data_offset + entry.offset + entry.size > facts.length;
        if (beyond_the_end) outcome.read_failed = true;
        std::fprintf(out, kRow, shown(name_of(entry)).c_str(), entry.size, entry.offset, mark_of(entry, beyond_the_end));
        total += entry.size;
    }
    std::fprintf(out, "%u %s, %" PRIu64 " bytes\n", unsigned{listed}, listed == 1 ? "entry" : "entries", total);
    return outcome;
}

}  // namespace kesto
