/*
 * Turns what an operation met into text on standard output and an exit status. report walks the
 * outcome in a fixed order: the refusal, then the names passed over, then memory, write and read
 * errors, and last the status. For the first two it calls say, which builds one whole line from
 * the reason's words, its counts or paths, the system's cause and an optional hint. The wording
 * comes from text_of and cause_text, which return string literals, so a caller may keep the
 * pointers and must not free them.
 */
#include "cli/messages.hpp"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "cli/arguments.hpp"
#include "kesto/member_name.hpp"

namespace cli {

using kesto::Reason;

// Several of these phrases are fragments that say completes or replaces: "bytes written" gets its
// counts there, and the cut-short reasons get a form of their own. Two reasons may share the same
// words, so the text cannot be mapped back to a reason. The switch has no default, which lets a
// compiler warn when a new reason is left out.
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
        case Reason::reserved_name: return "reserved name";
        case Reason::windows_reserved: return "a name Windows reserves";
        case Reason::control_refused: return "name holds control bytes, which Windows refuses";
        case Reason::drive_removed: return "drive removed";
        case Reason::root_removed: return "root removed";
        case Reason::drive_and_root_removed: return "drive and root removed";
        case Reason::control_bytes: return "name holds control bytes";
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
        case Reason::many_after: return "names after its count";
        case Reason::much_after: return "bytes after its count";
        case Reason::unstorable: return "has letters the container cannot store";
        case Reason::not_listable: return "not listed (a list file cannot carry its white space or control bytes)";
        case Reason::packed_noted: return "packed";
        case Reason::group_not_kept: return "group not kept";
        case Reason::set_uid_not_kept: return "set-user-ID bit not kept (another owner)";
        case Reason::attributes_not_kept: return "extended attributes not kept";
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
    // Reached only by a value that matches no case above, so the caller still gets a printable
    // string and not null.
    return "passed over";
}

namespace {

// The system's reason, where a line gives one: for the failures a user can
// act on (a full disk, a limit), said as the system says them.
const char* cause_text(kesto::Error cause) {
    using kesto::Error;
    // Null means there is nothing worth adding: say tests for it and then leaves out the
    // parentheses.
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

// Said once, after the first listed name not found, when the list lies elsewhere.
constexpr const char* kLookedUpHere = " (names are looked up from the current directory, not from the list's)";

// Prints exactly one line, newline included. Reasons that carry numbers or a second path have
// their own format; the others fall to the default, name and phrase.
void say(const kesto::Passed& p, const char* hint = nullptr) {
    // A name with letters the container cannot store has no stored form: it is shown as written.
    const std::string name = p.reason == Reason::unstorable ? kesto::shown_text(p.name) : kesto::shown_name(p.name);
    // Points into `name`, which must therefore outlive every printf below.
    const char* n = name.c_str();
    // %ju takes a uintmax_t, and printf cannot convert its arguments, so both counts are cast
    // first.
    const auto count = static_cast<std::uintmax_t>(p.count);
    const auto of = static_cast<std::uintmax_t>(p.of);
    switch (p.reason) {
        case Reason::list_ends: std::printf("%s: ends after %ju of its %ju names", n, count, of); break;
        // With a count of 1 and a declared 5 this gives "1 name after its count of 5, not packed";
        // with 2 it says "2 names".
        case Reason::names_after:
            std::printf("%s: %ju %s after its count of %ju, not packed", n, count, count == 1 ? "name" : "names", of);
            break;
        // Here `count` is a lower bound, hence "more than"; the two reasons differ only in the
        // noun, names or bytes.
        case Reason::many_after:
        case Reason::much_after:
            std::printf("%s: more than %ju %s after its count of %ju, not packed", n, count,
                        p.reason == Reason::many_after ? "names" : "bytes", of);
            break;
        case Reason::directory_cut_short:
            std::printf("%s: directory cut short after %ju of %ju entries", n, count, of);
            break;
        case Reason::cut_short: std::printf("%s: cut short, %ju of %ju bytes", n, count, of); break;
        case Reason::cut_short_kept:
            std::printf("%s: cut short, %ju of %ju bytes; kept its old bytes", n, count, of);
            break;
        case Reason::partly_written: std::printf("%s: %ju of %ju bytes written", n, count, of); break;
        // The path shown is the one written, with the removed part named in parentheses by
        // text_of. The temporary string behind c_str() lives until the printf call is over.
        case Reason::drive_removed:
        case Reason::root_removed:
        case Reason::drive_and_root_removed:
            std::printf("%s: written as %s (%s)", n, kesto::shown_name(p.written_as_path).c_str(), text_of(p.reason));
            break;
        // An empty `written_as_path` means a break would refuse the name; otherwise it is the path
        // a break would use. `break_says` holds a second reason, put into words by the same
        // text_of.
        case Reason::packed_noted:
            // What the break will say, told when the name is packed.
            if (p.written_as_path.empty()) {
                std::printf("%s: packed; a break refuses this name (%s)", n, text_of(p.break_says));
            } else {
                std::printf("%s: packed; a break writes it as %s (%s)", n, kesto::shown_name(p.written_as_path).c_str(),
                            text_of(p.break_says));
            }
            break;
        // The phrases for these two reasons end open ("what stood there is now"), and the hidden
        // name finishes the sentence. Rewording them in text_of must keep that ending.
        case Reason::displaced:
        case Reason::left_behind:
            std::printf("%s: %s %s", n, text_of(p.reason), kesto::shown_name(p.hidden_name).c_str());
            break;
        default: std::printf("%s: %s", n, text_of(p.reason)); break;
    }
    // Added after any of the forms above, for example "a.txt: cannot be created (disk quota
    // exceeded)".
    if (const char* why = cause_text(p.cause)) std::printf(" (%s)", why);
    // The hint brings its own leading space, so none is printed here.
    if (hint != nullptr) std::fputs(hint, stdout);
    std::fputs("\n", stdout);
}

}  // namespace

// The numbers are written out by hand and must stay equal to the values of Status.
void explain_statuses() {
    std::fputs("\n Exit status: 0 everything asked was done; 1 something named was passed\n", stdout);
    std::fputs(" over or not written; 2 the run failed (usage, unknown option, container\n", stdout);
    std::fputs(" or list refused, Read error!, Write error!, Memory error!).\n", stdout);
}

// A null `list_name` turns the lookup hint off. The status is worked out from the whole outcome,
// so the texts printed on the way do not decide it, except that running out of memory returns at
// once.
Status report(const kesto::Outcome& outcome, const char* list_name) {
    if (outcome.refused) {
        std::fputs("\n", stdout);
        say(*outcome.refused);
    }
    if (!outcome.passed_over.empty()) {
        std::fputs("\n", stdout);
        // Where the list lies is asked of the system only at the first listed name not found.
        bool hint_due = list_name != nullptr;
        for (const auto& p : outcome.passed_over) {
            // True for one entry at most, since the flag is cleared just below whether or not the
            // hint is printed. With two names not found, only the first can carry it, and the &&
            // keeps in_another_directory from being called for the second.
            const bool first_not_found = hint_due && p.reason == Reason::not_found;
            if (first_not_found) hint_due = false;
            say(p, first_not_found && in_another_directory(list_name) ? kLookedUpHere : nullptr);
        }
    }
    // Returns before the write and read messages, so those are not printed after this one; the
    // refusal and the passed names already have been.
    if (outcome.out_of_memory) {
        std::fputs("\nMemory error!\nExitting...\n", stdout);
        return Status::failed;
    }
    if (outcome.write_failed) std::fputs("\nWrite error!\n", stdout);
    if (outcome.read_failed) std::fputs("\nRead error!\n", stdout);
    // Must come before the loop below: a failed run that also passed names over ends as `failed`,
    // not `passed_over`.
    if (outcome.refused || outcome.stopped()) return Status::failed;
    // Notes alone leave the status at all_done; the first entry that is not a note settles it as
    // passed_over.
    for (const auto& p : outcome.passed_over)
        if (!kesto::is_note(p.reason)) return Status::passed_over;
    return Status::all_done;
}

}  // namespace cli
