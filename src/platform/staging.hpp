// A new file written beside a name and put in its place only once it is
// whole, so that whatever stood there keeps its bytes until then, and for
// good when the new file fails.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/fd.hpp"

namespace kesto {

class StagedFile {
public:
    // A new, empty file in the directory `dir`: an unnamed one where the file
    // system has them, else one under a unique hidden name, which SIGINT,
    // SIGTERM and SIGHUP remove. Empty, with error() telling why, when none
    // can be made.
    static StagedFile create(int dir);

    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept
        : dir_(other.dir_), fd_(std::move(other.fd_)), name_(std::exchange(other.name_, {})), error_(other.error_) {}
    StagedFile& operator=(StagedFile&&) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Removes the file unless it was committed.
    ~StagedFile() { discard(); }

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    int error() const { return error_; }

    // Gives the file the permission bits of the file it replaces, and its
    // owner and group where the process may set them. False when the bits
    // cannot be set: the file must then not take the other's place.
    bool take_attributes_of(const FileFacts& replaced);

    enum class Commit {
        done,
        failed,   // the file could not be closed or named; it is removed
        changed,  // the name no longer holds what was checked; nothing was replaced
    };
    // Closes the file (forced to disk first when `durable`) and puts it at
    // `name` in the directory. `expected` is what was checked to stand at
    // the name (a link itself, never its target), or nothing when the name
    // was free: only that is replaced, and anything else that turns up
    // there is left where it is.
    Commit commit(const char* name, const std::optional<FileFacts>& expected, bool durable);
    void discard();

private:
    // Removes the file and fails, the error kept.
    Commit give_up();
    bool name_unnamed_file();
    Commit replace(const char* name, const FileFacts& expected, const FileId& mine);

    int dir_ = -1;
    Fd fd_;
    std::string name_;  // empty while the file has no name
    int error_ = 0;
};

}  // namespace kesto
