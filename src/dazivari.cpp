// Command line: banner, argument check, one operation, exit status.
#include <cstdio>
#include <cstring>

#include "breaker.hpp"
#include "builder.hpp"

namespace {

void usage() {
    std::fputs(" No arguments specified.\n Usage:", stdout);
    std::fputs(" DAZIVARI [options] KESTO_FILE [list file]\n\n", stdout);
    std::fputs(" Options:\n    -BUILD..........Make kesto from files listed.\n", stdout);
    std::fputs("    -BREAK..........Break kesto into individual files.\n\n", stdout);
    std::fputs("     List file has number of files on the first line and\n", stdout);
    std::fputs(" all the files with extentions separated by newlines.\n", stdout);
}

}  // namespace

int main(int argc, char** args) {
    std::fputs("\nKesto manager  Version 1.0\n\n", stdout);
    if (argc < 3) {
        usage();
        return 1;
    }
    if (std::strcmp(args[1], "-BUILD") == 0) {
        build_kesto(args[2], args[3]);  // args[argc] is null: no list named
    } else if (std::strcmp(args[1], "-BREAK") == 0) {
        break_kesto(args[2]);
    }
    return 0;
}
