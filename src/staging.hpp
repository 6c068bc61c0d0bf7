// A new file written beside a name and put in its place only once it is
// whole, so that whatever stood there keeps its bytes until then, and for
// good when the new file fails.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>

#include "files.hpp"

namespace kesto {

class StagedFile {
public:
    // A new, empty file in the directory `dir`: an unnamed one where the file
    // system has them, else one under a unique hidden name, which SIGINT,
    // SIGTERM and SIGHUP remove. Empty (errno set) when none can be made.
    static StagedFile create(int dir);

    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept
        : dir_(other.dir_), fd_(std::move(other.fd_)), name_(std::exchange(other.name_, {})) {}
    StagedFile& operator=(StagedFile&&) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Removes the file unless it was committed.
    ~StagedFile() { discard(); }

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

    // Gives the file the owner, group and permission bits of the file it
    // replaces, as far as the process may.
    void take_attributes_of(const FileFacts& replaced);
    // Closes the file and renames it over `name` in the directory, replacing
    // what stands there (a link itself, never its target). False (errno
    // set) when that fails; the file is then removed.
    bool commit(const char* name);
    void discard();

private:
    // Removes the file and fails, errno kept.
    bool give_up();

    int dir_ = -1;
    Fd fd_;
    std::string name_;  // empty while the file has no name
};

}  // namespace kesto
