// Command line: banner, argument check, one operation, what it met and the
// exit status.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kesto/breaker.hpp"
#include "kesto/builder.hpp"
#include "kesto/lister.hpp"
#include "kesto/member_name.hpp"
#include "platform/process.hpp"

namespace {

void usage_from_its_second_line() {
    std::fputs(" Usage:", stdout);
    std::fputs(" DAZIVARI [options] KESTO_FILE [list file]\n\n", stdout);
    std::fputs(" Options:\n    -BUILD..........Make kesto from files listed.\n", stdout);
    std::fputs("    -BREAK..........Break kesto into individual files.\n\n", stdout);
    std::fputs("     List file has number of files on the first line and\n", stdout);
    std::fputs(" all the files with extentions separated by newlines.\n", stdout);
}

void usage() {
    std::fputs(" No arguments specified.\n", stdout);
    usage_from_its_second_line();
}

const char* text_of(kesto::Reason reason) {
    using kesto::Reason;
    switch (reason) {
        case Reason::not_found: return "not found";
        case Reason::cannot_be_opened: return "cannot be opened";
        case Reason::not_regular: return "not a regular file";
        case Reason::too_long: return "longer than 12 bytes";
        case Reason::holds_nul: return "holds a NUL byte";
        case Reason::is_container: return "is the container";
        case Reason::too_large: return "too large for the container";
        case Reason::unsafe_name: return "unsafe name";
        case Reason::empty_name: return "empty name";
        case Reason::no_such_directory: return "no such directory";
        case Reason::read_only: return "read-only";
        case Reason::cannot_be_created: return "cannot be created";
        case Reason::changed: return "changed by another process, left as it is";
        case Reason::not_kesto: return "not a kesto file";
        case Reason::no_count: return "does not begin with a count";
        case Reason::count_above: return "count above 65535";
        case Reason::count_below: return "count below 0";
        case Reason::list_ends: return "ends early";
    }
    return "passed over";
}

void say(const kesto::Passed& p) {
    const std::string name = kesto::shown_name(p.name);
    if (p.reason == kesto::Reason::list_ends) {
        std::printf("%s: ends after %zu of its %zu names\n", name.c_str(), p.read, p.count);
    } else {
        std::printf("%s: %s\n", name.c_str(), text_of(p.reason));
    }
}

// A name fills at most 12 columns and a 32-bit number 10.
constexpr const char* kListHeading = "%-12s %10s  %10s%s\n";
constexpr const char* kListRow = "%-12s %10" PRIu32 "  %10" PRIu32 "%s\n";

const char* mark_of(const kesto::ListedEntry& e) {
    if (e.verdict == kesto::NameVerdict::empty) return "  (empty name: passed over)";
    if (e.verdict == kesto::NameVerdict::unsafe) return "  (unsafe name: passed over)";
    if (e.bytes_missing) return "  (beyond the end of the file)";
    return "";
}

kesto::Outcome list(LPBYTE kesto_name) {
    const kesto::Listing listing = kesto::list_kesto(
        kesto_name, [] { std::printf(kListHeading, "Name", "Size", "Offset", ""); },
        [](const kesto::ListedEntry& e) {
            std::printf(kListRow, kesto::shown_name(e.name).c_str(), e.size, e.offset, mark_of(e));
        });
    if (listing.opened) {
        std::printf("%u %s, %" PRIu64 " bytes\n", listing.entries, listing.entries == 1 ? "entry" : "entries",
                    listing.bytes);
    }
    return listing.outcome;
}

// The messages for what an operation met, and the status they end with.
int report(const kesto::Outcome& outcome) {
    if (outcome.refused) {
        std::fputs("\n", stdout);
        say(*outcome.refused);
    }
    if (!outcome.passed_over.empty()) {
        std::fputs("\n", stdout);
        for (const auto& p : outcome.passed_over) say(p);
    }
    if (outcome.out_of_memory) {
        std::fputs("\nMemory error!\nExitting...\n", stdout);
        return 1;
    }
    if (outcome.write_failed) std::fputs("\nWrite error!\n", stdout);
    if (outcome.read_failed) std::fputs("\nRead error!\n", stdout);
    const bool all_done = !outcome.refused && outcome.passed_over.empty() && !outcome.write_failed &&
                          !outcome.read_failed && !outcome.halted;
    return all_done ? 0 : 1;
}

int run(int argc, char** args) {
    if (argc < 3) {
        usage();
        return 1;
    }
    kesto::Outcome outcome;
    try {
        if (std::strcmp(args[1], "-BUILD") == 0) {
            if (argc < 4) {
                usage();
                return 1;
            }
            outcome = build_kesto(args[2], args[3]);
        } else if (std::strcmp(args[1], "-BREAK") == 0) {
            outcome = break_kesto(args[2]);
        } else if (std::strcmp(args[1], "-LIST") == 0) {
            outcome = list(args[2]);
        } else {
            std::printf(" Unknown option %s.\n", kesto::shown_name(args[1]).c_str());
            usage_from_its_second_line();
            return 1;
        }
    } catch (const std::bad_alloc&) {
        // Every file the operation held is closed and every staged one removed.
        outcome = kesto::Outcome{};
        outcome.out_of_memory = true;
    }
    return report(outcome);
}

}  // namespace

int main(int argc, char** args) {
    kesto::read_program_arguments(argc, args);
    // Before any file is opened, so none can take the place of standard output.
    kesto::ensure_standard_descriptors();
    kesto::ignore_write_signals();
    std::fputs("\nKesto manager  Version " DAZIVARI_VERSION "\n\n", stdout);
    int status = run(argc, args);
    // Texts that could not be written are a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = 1;
    return status;
}
