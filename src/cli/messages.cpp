#include "cli/messages.hpp"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "kesto/member_name.hpp"

namespace cli {

namespace {

using kesto::Reason;

const char* text_of(Reason reason) {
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
        case Reason::permission_denied: return "permission denied";
        case Reason::cannot_be_created: return "cannot be created";
        case Reason::changed: return "changed by another process, left as it is";
        case Reason::displaced: return "changed by another process; what stood there is now";
        case Reason::not_kesto: return "not a kesto file";
        case Reason::no_count: return "does not begin with a count";
        case Reason::count_above: return "count above 65535";
        case Reason::count_below: return "count below 0";
        case Reason::list_ends: return "ends early";
        case Reason::names_after: return "names after its count";
        case Reason::packed_unsafe: return "packed; a break refuses this name (unsafe name)";
        case Reason::group_not_kept: return "group not kept";
        case Reason::in_use: return "in use by another process";
        case Reason::changed_while_packed: return "changed while it was packed";
        case Reason::cannot_be_read: return "cannot be read";
        case Reason::header_cut_short: return "header cut short";
        case Reason::directory_cut_short: return "directory cut short";
        case Reason::cut_short: return "cut short";
        case Reason::cut_short_kept: return "cut short";
        case Reason::partly_written: return "bytes written";
        case Reason::kept_old: return "kept its old bytes";
        case Reason::not_written: return "not written";
        case Reason::left_incomplete: return "left incomplete (its directory allows no copy beside it)";
        case Reason::not_forced: return "replaced, but not forced to disk";
        case Reason::not_removed: return "left behind, could not be removed";
        case Reason::left_behind: return "its unfinished copy could not be removed:";
    }
    return "passed over";
}

// The system's reason, where a line gives one: for the failures a user can
// act on (a full disk, a limit), said as the system says them.
const char* text_of(kesto::Error cause) {
    using kesto::Error;
    switch (cause) {
        case Error::no_space: return "no space left on the device";
        case Error::quota: return "disk quota exceeded";
        case Error::too_many_open: return "too many open files";
        case Error::too_many_system: return "too many open files in the system";
        case Error::no_memory: return "out of memory";
        case Error::io: return "input/output error";
        case Error::too_large: return "file too large";
        case Error::permission: return "permission denied";
        case Error::read_only: return "read-only file system";
        default: return nullptr;
    }
}

void say(const kesto::Passed& p) {
    const std::string name = kesto::shown_name(p.name);
    const char* n = name.c_str();
    const auto first = static_cast<std::uintmax_t>(p.first);
    const auto second = static_cast<std::uintmax_t>(p.second);
    switch (p.reason) {
        case Reason::list_ends: std::printf("%s: ends after %ju of its %ju names", n, first, second); break;
        case Reason::names_after:
            std::printf("%s: %ju %s after its count of %ju, not packed", n, first, first == 1 ? "name" : "names",
                        second);
            break;
        case Reason::directory_cut_short:
            std::printf("%s: directory cut short after %ju of %ju entries", n, first, second);
            break;
        case Reason::cut_short: std::printf("%s: cut short, %ju of %ju bytes", n, first, second); break;
        case Reason::cut_short_kept:
            std::printf("%s: cut short, %ju of %ju bytes; kept its old bytes", n, first, second);
            break;
        case Reason::partly_written: std::printf("%s: %ju of %ju bytes written", n, first, second); break;
        case Reason::displaced:
        case Reason::left_behind:
            std::printf("%s: %s %s", n, text_of(p.reason), kesto::shown_name(p.other).c_str());
            break;
        default: std::printf("%s: %s", n, text_of(p.reason)); break;
    }
    if (const char* why = text_of(p.cause)) std::printf(" (%s)", why);
    std::fputs("\n", stdout);
}

}  // namespace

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
    bool all_done = !outcome.refused && !outcome.write_failed && !outcome.read_failed && !outcome.halted;
    for (const auto& p : outcome.passed_over) all_done = all_done && kesto::is_note(p.reason);
    return all_done ? 0 : 1;
}

}  // namespace cli
