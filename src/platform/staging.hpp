// A new file written beside a name and put in its place only once it is
// whole, so that whatever stood there keeps its bytes until then, and for
// good when the new file fails.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/file.hpp"

namespace kesto {

class StagedFile {
public:
    // A new, empty file in `dir`, beside the name it is to take: an unnamed
    // one where the system has them, else one under a unique hidden name,
    // which SIGINT, SIGTERM and SIGHUP remove.
    static Result<StagedFile> create(const File& dir);

    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept
        : dir_(std::exchange(other.dir_, File::kNone)), file_(std::move(other.file_)), name_(std::exchange(other.name_, {})) {}
    StagedFile& operator=(StagedFile&&) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Removes the file unless it was committed.
    ~StagedFile() { discard(); }

    const File& file() const { return file_; }

    // Gives the file exactly the permission bits of the file it replaces,
    // and its owner and group where the process may set them. An error when
    // the bits cannot be set: the file must then not take the other's place.
    Error take_attributes_of(const FileFacts& replaced);

    // Closes the file (forced to disk first when `durable`) and puts it at
    // `name` in its directory. `expected` is what was checked to stand at
    // the name (a link itself, never its target), or nothing when the name
    // was free: only that is replaced, and anything else that turns up there
    // is left where it is (Error::changed: nothing was replaced). On any
    // error the staged file is removed.
    Error commit(const char* name, const std::optional<FileFacts>& expected, bool durable);
    void discard();

private:
    // A new file under a hidden name: every system has these.
    static Result<StagedFile> create_named(const File& dir);

    File::Native dir_ = File::kNone;  // not owned: the caller's directory outlives the file
    File file_;
    std::string name_;  // empty while the file has no name
};

}  // namespace kesto
