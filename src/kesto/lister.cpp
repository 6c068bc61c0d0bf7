#include "kesto/lister.hpp"

#include <cinttypes>
#include <fcntl.h>
#include <string>

#include "kesto/directory_reader.hpp"
#include "kesto/member_name.hpp"

namespace kesto {

namespace {

// A name fills at most 12 columns and a 32-bit number 10.
constexpr const char* kHeading = "%-12s %10s  %10s%s\n";
constexpr const char* kRow = "%-12s %10" PRIu32 "  %10" PRIu32 "%s\n";

const char* mark_of(NameVerdict verdict, bool bytes_missing) {
    if (verdict == NameVerdict::empty) return "  (empty name: passed over)";
    if (verdict == NameVerdict::unsafe) return "  (unsafe name: passed over)";
    if (bytes_missing) return "  (beyond the end of the file)";
    return "";
}

}  // namespace

Outcome list_kesto(LPBYTE kesto_name, std::FILE* out) {
    auto [container, outcome] = open_container(kesto_name);
    if (!container) return outcome;

    std::fprintf(out, kHeading, "Name", "Size", "Offset", "");
    std::uint64_t total = 0;
    while (const auto entry = container->directory.next()) {
        const std::string stored = name_of(entry->record);
        const MemberName name = read_member_name(stored);
        // The verdicts a break acts on: a name passed over is never read.
        if (name.verdict == NameVerdict::unsafe) outcome.pass_over(stored, Reason::unsafe_name);
        if (name.verdict == NameVerdict::empty) outcome.pass_over(stored, Reason::empty_name);
        if (name.verdict == NameVerdict::safe && entry->bytes_missing) outcome.read_failed = true;
        std::fprintf(out, kRow, shown_name(stored).c_str(), entry->record.size, entry->record.offset,
                     mark_of(name.verdict, entry->bytes_missing));
        total += entry->record.size;
    }
    if (container->directory.cut_short()) outcome.read_failed = true;
    const unsigned listed = container->directory.entries_read();
    std::fprintf(out, "%u %s, %" PRIu64 " bytes\n", listed, listed == 1 ? "entry" : "entries", total);
    return outcome;
}

}  // namespace kesto
