// What the process sets up before it touches a file.
#pragma once

#include <cstddef>

namespace kesto {

// Gives the standard descriptors to the null device where they are closed,
// so no file the tool opens can take their place.
void ensure_standard_descriptors();

// A file size limit or a closed pipe must fail a write, not kill the process
// between two files.
void ignore_write_signals();

// Raises this process's soft limit on open files towards the hard one, so
// that `wanted` more can be held; returns how many may be held.
std::size_t raise_descriptor_limit(std::size_t wanted);

// What a backend asks once of the process and its working directory (who
// it is, its umask, what a new file there inherits): no run changes them.
// A harness that runs many operations in one process, switching users or
// directories between them, has them asked afresh with this.
void forget_process_facts();

// The program's arguments as the byte strings the operations take: on
// Windows read from the wide command line and given in UTF-8, so that any
// name the user types reaches the system unchanged; elsewhere as they came.
void read_program_arguments(int& argc, char**& argv);

}  // namespace kesto
