// Command line: banner, argument check, one operation, its messages and
// the exit status.
#include <cstdio>
#include <cstring>

#include "breaker.hpp"
#include "builder.hpp"
#include "files.hpp"
#include "lister.hpp"

namespace {

void usage() {
    std::fputs(" No arguments specified.\n Usage:", stdout);
    std::fputs(" DAZIVARI [options] KESTO_FILE [list file]\n\n", stdout);
    std::fputs(" Options:\n    -BUILD..........Make kesto from files listed.\n", stdout);
    std::fputs("    -BREAK..........Break kesto into individual files.\n\n", stdout);
    std::fputs("     List file has number of files on the first line and\n", stdout);
    std::fputs(" all the files with extentions separated by newlines.\n", stdout);
}

// The messages for what an operation met, and the status they end with.
int report(const kesto::Outcome& outcome) {
    if (outcome.out_of_memory) {
        std::fputs("\nMemory error!\nExitting...\n", stdout);
        return 1;
    }
    if (outcome.write_failed) std::fputs("\nWrite error!\n", stdout);
    if (outcome.read_failed) std::fputs("\nRead error!\n", stdout);
    return outcome.write_failed || outcome.read_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** args) {
    // Before any file is opened, so none can take the place of standard output.
    kesto::ensure_standard_descriptors();
    std::fputs("\nKesto manager  Version " DAZIVARI_VERSION "\n\n", stdout);
    if (argc < 3) {
        usage();
        return 1;
    }
    kesto::Outcome outcome;
    if (std::strcmp(args[1], "-BUILD") == 0) {
        outcome = build_kesto(args[2], args[3]);  // args[argc] is null: no list named
    } else if (std::strcmp(args[1], "-BREAK") == 0) {
        outcome = break_kesto(args[2]);
    } else if (std::strcmp(args[1], "-LIST") == 0) {
        outcome = kesto::list_kesto(args[2], stdout);
    }
    return report(outcome);
}
