// What the command line says of its arguments beyond what an option uses.
#pragma once

namespace cli {

// Says of each argument from `args[used]` on that it is ignored, and
// `why` (the option's own words for what it takes).
void note_ignored(int argc, char** args, int used, const char* why);

// Whether the file `name` lies in a directory other than the working one,
// links followed: the names a list holds are not looked up there.
bool in_another_directory(const char* name);

}  // namespace cli
