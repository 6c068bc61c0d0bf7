// A new file written at its own name, as a break writes a member whose name
// is free: SIGINT, SIGTERM and SIGHUP (on Windows, the console's events, and
// any end of the process) remove it until it is kept, so that no signal
// leaves it half-written at its name. Nothing is spent on that while the
// file is written: no hidden name, no link, no call per write.
#pragma once

#include <string>
#include <utility>

#include "platform/file.hpp"

namespace kesto {

class NewFile {
public:
    // A new file at the free `name` in `dir` (mode 0666 less the umask, as
    // any new file), for writing; Error::exists when anything, a link
    // included, stands there.
    static Result<NewFile> create(const File& dir, const char* name);

    NewFile() = default;
    NewFile(NewFile&& other) noexcept
        : dir_(std::exchange(other.dir_, File::kNone)), file_(std::move(other.file_)), name_(std::exchange(other.name_, {})) {}
    NewFile& operator=(NewFile&& other) noexcept {
        if (this != &other) {
            keep();
            dir_ = std::exchange(other.dir_, File::kNone);
            file_ = std::move(other.file_);
            name_ = std::exchange(other.name_, {});
        }
        return *this;
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() { keep(); }

    const File& file() const { return file_; }
    // Closes the file, which stays at its name whatever it holds.
    Error keep();
    // Removes the file from its name (only while the name holds it) and closes it.
    void discard();

private:
    File::Native dir_ = File::kNone;  // not owned: the caller's directory outlives the file
    File file_;
    std::string name_;
};

}  // namespace kesto
