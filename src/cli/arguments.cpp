#include "cli/arguments.hpp"

#include <cstdio>

#include "kesto/member_name.hpp"
#include "platform/locate.hpp"
#include "platform/names.hpp"

namespace cli {

void note_ignored(int argc, char** args, int used, const char* why) {
    for (int i = used; i < argc; ++i) std::printf("ignored: %s (%s)\n", kesto::shown_name(args[i]).c_str(), why);
}

bool in_another_directory(const char* name) {
    const auto place = kesto::locate_file(name);
    if (!place) return false;
    const auto there = kesto::look_up(place->dir, ".");
    const auto here = kesto::look_up(kesto::working_directory(), ".");
    return there && here && there->id != here->id;
}

}  // namespace cli
