#include "platform/process.hpp"

#include "platform/windows/windows.hpp"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace kesto {

// The files the tool opens are handles, never C descriptors, so none can
// take standard output's place. Standard output is in text mode, as on
// DOS: every "\n" goes out as CR LF, to the console, a file or a pipe.
void ensure_standard_descriptors() {
    for (FILE* stream : {stdout, stderr})
        if (const int fd = ::_fileno(stream); fd >= 0) ::_setmode(fd, _O_TEXT);
}

// Windows has no signal for a file size limit or a closed pipe: a write that
// fails says so.
void ignore_write_signals() {}

// Handles have no small limit to raise.
std::size_t raise_descriptor_limit(std::size_t wanted) { return wanted; }

// Nothing is asked once here.
void forget_process_facts() {}

void read_program_arguments(int& argc, char**& argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return;  // the C runtime's reading, in the ANSI code page
    // Kept for the life of the process, as argv is.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    try {
        for (int i = 0; i < count; ++i) texts.push_back(windows::narrow(wide[i]));
        for (auto& t : texts) pointers.push_back(t.data());
        pointers.push_back(nullptr);
        argc = count;
        argv = pointers.data();
    } catch (...) {
        // No memory for them: the C runtime's reading stays.
    }
    ::LocalFree(wide);
}

}  // namespace kesto
