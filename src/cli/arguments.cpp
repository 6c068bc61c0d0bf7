#include "cli/arguments.hpp"

#include <cstdio>
#include <optional>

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
    // Each directory opened as itself: the working one is no handle of its own.
    const auto identity = [](const kesto::File& dir) -> std::optional<kesto::FileId> {
        const auto opened = kesto::open_directory_beneath(dir, ".");
        if (!opened) return std::nullopt;
        const auto facts = kesto::facts_of(*opened);
        if (!facts) return std::nullopt;
        return facts->id;
    };
    const auto there = identity(place->dir);
    const auto here = identity(kesto::working_directory());
    return there && here && *there != *here;
}

}  // namespace cli
