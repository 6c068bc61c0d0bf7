// A new file written beside a name and put in its place only once it is
// whole, so that whatever stood there keeps its bytes until then, and for
// good when the new file fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.hpp"

namespace kesto {

class StagedFile {
public:
    // A new, empty file in `dir`, beside the name it is to take: an unnamed
    // one where the system has them, else one under a unique hidden name,
    // which SIGINT, SIGTERM and SIGHUP remove.
    static Result<StagedFile> create(const File& dir);
    // How a replacing file starts: under a unique hidden name (fewer calls
    // than an unnamed one, for the many files a break replaces), or unnamed
    // where the system has such files, for the one file a run replaces (a
    // container), so that a run killed while it is written leaves nothing
    // beside the name: its hidden name lives only from the commit's link to
    // the exchange.
    enum class Start { hidden, unnamed };
    // A new, empty file in `dir` to replace the regular file `replaced`.
    // Under a hidden name it is made with no permission bit the replaced
    // file lacks, so that no one may open it who could not open that file;
    // no other process can open an unnamed one. take_attributes_of then
    // completes it.
    static Result<StagedFile> create_replacing(const File& dir, const FileFacts& replaced, Start start = Start::hidden);

    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept
        : dir_(std::exchange(other.dir_, File::kNone)),
          file_(std::move(other.file_)),
          id_(other.id_),
          permissions_(other.permissions_),
          narrow_(other.narrow_),
          group_(other.group_),
          group_refused_(other.group_refused_),
          set_uid_dropped_(other.set_uid_dropped_),
          attributes_refused_(other.attributes_refused_),
          name_(std::exchange(other.name_, {})),
          displaced_to_(std::exchange(other.displaced_to_, {})),
          left_behind_(std::exchange(other.left_behind_, {})),
          placed_(other.placed_) {}
    StagedFile& operator=(StagedFile&&) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Removes the file unless it was committed.
    ~StagedFile() { discard(); }

    const File& file() const { return file_; }

    // Gives the file exactly the permission bits of the file it replaces,
    // and its owner and group where the process may set them. An error when
    // the bits cannot be set: the file must then not take the other's place.
    // The commit sets the bits once more, after the last write (a write by
    // a process that may not keep set-id bits clears them), and where the
    // system has them (the Linux backend) copies the replaced file's access
    // ACL and extended attributes as well. Where the old group cannot be
    // given, the file gets no group bit and no set-gid bit: its own group
    // is not the one the old bits were meant for.
    Error take_attributes_of(const FileFacts& replaced);
    // Why the replaced file's group could not be given to this one
    // (Error::none when it was, or nothing was to be given).
    Error group_refused() const { return group_refused_; }
    // Whether the set-uid bit was left off, the old owner not kept.
    bool set_uid_dropped() const { return set_uid_dropped_; }
    // Why an extended attribute of the replaced file could not be read or
    // given to this one (Error::none when every one passed).
    Error attributes_refused() const { return attributes_refused_; }

    // Closes the file (forced to disk first when `durable`) and puts it at
    // `name` in its directory. `expected` is what was checked to stand at
    // the name (a link itself, never its target), or nothing when the name
    // was free: only that is replaced, and anything else that turns up there
    // is left where it is (Error::changed: nothing was replaced). On any
    // error the staged file is removed: it is never left under a name it
    // was not meant for.
    Error commit(const char* name, const std::optional<FileFacts>& expected, bool durable);
    void discard();
    // After a commit that lost a race: the hidden name (in the directory)
    // that now holds what another process had put at the name, which no
    // cleanup removes; empty when nothing was left.
    const std::string& displaced_to() const { return displaced_to_; }
    // The hidden name of this file when it could not be removed (a
    // directory that takes no removals); empty otherwise.
    const std::string& left_behind() const { return left_behind_; }
    // After a commit that failed: whether the file took its name all the
    // same, only the forcing of its directory to disk having failed.
    bool placed() const { return placed_; }

private:
    // A new file under a hidden name, with the permission bits `mode` (less
    // the umask): every system has these.
    static Result<StagedFile> create_named(const File& dir, std::uint32_t mode);
    // A new file without a name, where the system has them (the Linux
    // backend); Error::unsupported elsewhere.
    static Result<StagedFile> create_unnamed(const File& dir);
    // This file's identity, asked of the system the first time it is needed.
    const FileId& own_id();
    // Closes the file; under a hidden name, the signal handlers know it by
    // its identity from then on (`replaced`: the file it is to swap with).
    Error close_file(const FileId& replaced);

    // Removes the hidden name only while it holds this file.
    void remove_own_name();
    // The Linux backend's checked exchange with what stands at `name`.
    Error exchange_for(const char* name, const FileFacts& expected);
    // The bits take_attributes_of gave, again.
    Error keep_permissions();

    File::Native dir_ = File::kNone;  // not owned: the caller's directory outlives the file
    File file_;
    FileId id_{};       // this file's, to tell it from whatever else turns up under its name; 0s until asked
    std::optional<std::uint32_t> permissions_;  // the replaced file's bits, set (again) at the commit
    bool narrow_ = false;     // made with no bit the replaced file lacks
    std::uint32_t group_ = 0;  // the group the file was made with
    Error group_refused_ = Error::none;
    bool set_uid_dropped_ = false;
    Error attributes_refused_ = Error::none;
    std::string name_;  // empty while the file has no name
    std::string displaced_to_;
    std::string left_behind_;
    bool placed_ = false;
};

// A hidden name that could not be removed once its file's commit was done:
// the file a replace displaced, or a second name of the new file.
struct Leftover {
    std::string name;  // in the directory of the file committed
    Error cause;
};
// The leftovers met since the last call, in order.
std::vector<Leftover> take_leftovers();

}  // namespace kesto
