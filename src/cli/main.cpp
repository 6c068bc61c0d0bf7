// Command line: banner, argument check, one operation, what it met and the
// exit status.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "cli/arguments.hpp"
#include "cli/messages.hpp"
#include "cli/progress_line.hpp"
#include "kesto/breaker.hpp"
#include "kesto/builder.hpp"
#include "kesto/list_writer.hpp"
#include "kesto/lister.hpp"
#include "kesto/member_name.hpp"
#include "platform/console.hpp"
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

// The words that ask for help, as users of DOS and of Unix type them.
bool asks_for_help(const char* word) {
    for (const char* help : {"--help", "-h", "-?", "/?"})
        if (std::strcmp(word, help) == 0) return true;
    return false;
}

// The DOS usage text names only the DOS commands; help adds what is new.
void help() {
    usage_from_its_second_line();
    std::fputs("    -LIST...........Show what a kesto holds, writing no file; more in " DAZIVARI_MANUAL ".\n", stdout);
    std::fputs("    -LIST KESTO_FILE LIST_FILE  Write its list, for -BUILD to make it again.\n", stdout);
    cli::explain_statuses();
}

// A name fills at most 12 columns and a 32-bit number 10.
constexpr int kNameColumns = 12;
constexpr const char* kListHeading = "%-12s %10s  %10s%s\n";
constexpr const char* kListRow = "%s %10" PRIu32 "  %10" PRIu32 "%s\n";

std::string mark_of(const kesto::ListedEntry& e) {
    if (e.verdict != kesto::NameVerdict::safe)
        return std::string("  (") + cli::text_of(kesto::refusal_of(e.verdict)) + ": passed over)";
    if (e.bytes_missing) return "  (beyond the end of the file)";
    if (!e.written_as.empty()) return "  (written as " + kesto::shown_name(e.written_as) + ")";
    return "";
}

// A name's letters in the terminal's form, padded to its column: a letter
// of several bytes in UTF-8 fills one column.
std::string name_column(const std::string& stored, bool letters) {
    std::string shown = kesto::listed_name(stored, letters);
    int columns = 0;
    for (const char c : shown) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (columns < kNameColumns) shown.append(static_cast<std::size_t>(kNameColumns - columns), ' ');
    return kesto::console_text(shown);
}

kesto::Outcome list(LPBYTE kesto_name) {
    const bool letters = kesto::console_shows_letters();
    const kesto::Listing listing = kesto::list_kesto(
        kesto_name, [] { std::printf(kListHeading, "Name", "Size", "Offset", ""); },
        [letters](const kesto::ListedEntry& e) {
            std::printf(kListRow, name_column(e.name, letters).c_str(), e.size, e.offset, mark_of(e).c_str());
        });
    if (listing.opened) {
        std::printf("%u %s, %" PRIu64 " bytes\n", listing.entries, listing.entries == 1 ? "entry" : "entries",
                    listing.bytes);
    }
    return listing.outcome;
}

// A run at a terminal shows its progress once it has taken this long: a
// user can then tell a slow disk from a hang. The tests set it lower.
std::uint64_t progress_delay_ms() {
    constexpr std::uint64_t kDelay = 1000;
    const char* set = std::getenv("DAZIVARI_PROGRESS_AFTER_MS");
    return set != nullptr ? std::strtoull(set, nullptr, 10) : kDelay;
}
// Redrawn a few times a second: more would only cost.
constexpr std::uint64_t kProgressInterval = 200;

// Room kept for the memory failure itself: under a tight address-space
// limit the exception that says memory ran out needs memory too. On the
// first failure the room is given back and the run stops at once.
void* g_memory_reserve = nullptr;
constexpr std::size_t kMemoryReserve = 64 * 1024;

void on_memory_exhausted() {
    std::free(std::exchange(g_memory_reserve, nullptr));
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

int run(int argc, char** args) {
    g_memory_reserve = std::malloc(kMemoryReserve);
    if (g_memory_reserve == nullptr) {
        kesto::Outcome none;
        none.out_of_memory = true;
        return cli::report(none);
    }
    std::set_new_handler(on_memory_exhausted);
    if (argc >= 2 && asks_for_help(args[1])) {
        help();
        return cli::Status::all_done;
    }
    if (argc >= 2 && std::strcmp(args[1], "--version") == 0) {
        std::fputs("dazivari " DAZIVARI_VERSION "\nCopyright (c) 2026 The dazivari developers. MIT licence: free to use, "
                   "change and share, without warranty.\n", stdout);
        return cli::Status::all_done;
    }
    if (argc < 3) {
        usage();
        return cli::Status::failed;
    }
    kesto::Outcome outcome;
    const char* list_name = nullptr;
    cli::ProgressLine progress(progress_delay_ms(), kProgressInterval);
    const kesto::ProgressSink show = [&progress](const kesto::Progress& p) { progress.show(p); };
    try {
        if (std::strcmp(args[1], "-BUILD") == 0) {
            if (argc < 4) {
                usage();
                return cli::Status::failed;
            }
            cli::note_ignored(argc, args, 4, "a build reads one list");
            list_name = args[3];
            outcome = build_kesto(args[2], args[3], show);
        } else if (std::strcmp(args[1], "-BREAK") == 0) {
            cli::note_ignored(argc, args, 3, "a break writes into the current directory");
            outcome = break_kesto(args[2], show);
        } else if (std::strcmp(args[1], "-LIST") == 0) {
            cli::note_ignored(argc, args, 4, "a listing takes one container and one list");
            outcome = argc >= 4 ? kesto::write_list(args[2], args[3]) : list(args[2]);
        } else {
            std::printf(" Unknown option %s.\n", kesto::shown_name(args[1]).c_str());
            usage_from_its_second_line();
            return cli::Status::failed;
        }
    } catch (const std::bad_alloc&) {
        // Every file the operation held is closed and every staged one removed.
        outcome = kesto::Outcome{};
        outcome.out_of_memory = true;
    }
    progress.erase();
    return cli::report(outcome, list_name);
}

}  // namespace

int main(int argc, char** args) {
    kesto::read_program_arguments(argc, args);
    // Before any file is opened, so none can take the place of standard output.
    kesto::ensure_standard_descriptors();
    kesto::ignore_write_signals();
    std::fputs("\nKesto manager  Version " DAZIVARI_VERSION "\n\n", stdout);
    int status = run(argc, args);
    // Texts that could not be written are a failure too: a script would
    // not know what was passed over.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = cli::Status::failed;
    return status;
}
