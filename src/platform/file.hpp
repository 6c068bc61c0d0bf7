// Open files, what the system tells of them, and whole reads and writes at
// a position: the I/O every operation is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/error.hpp"

namespace kesto {

// An open file or directory, closed when the handle goes.
class File {
public:
    using Native = std::intptr_t;

    File() = default;
    explicit File(Native native) : native_(native) {}
    File(File&& other) noexcept : native_(other.release()) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            reset();
            native_ = other.release();
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { reset(); }

    void reset();
    // Closes the file and says whether the close succeeded.
    Error close();
    Native native() const { return native_; }
    // The system's handle, no longer closed by this one.
    Native release() { return std::exchange(native_, kNone); }
    explicit operator bool() const { return native_ != kNone; }

    static constexpr Native kNone = -1;

private:
    Native native_ = kNone;
};

struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

enum class Kind { regular, directory, link, fifo, other };

// What the system tells of a file.
struct FileFacts {
    FileId id{};
    Kind kind = Kind::other;
    std::uint64_t length = 0;
    std::uint32_t permissions = 0;  // the permission bits, set-id and sticky included
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // When the bytes (`modified`) and the file's facts (`changed`) last
    // changed, in nanoseconds since 1970 modulo 2^64: two versions of a
    // file of one length differ in these. Windows has the last write alone.
    std::uint64_t modified = 0;
    std::uint64_t changed = 0;
    // Fewer blocks than bytes: the file may hold holes.
    bool may_have_holes = false;
    // Looked at and found with no ACL or extended attribute to keep (only
    // where the system tells, and only for a regular file).
    bool plain = false;

    bool regular() const { return kind == Kind::regular; }
    bool link() const { return kind == Kind::link; }
};

Result<FileFacts> facts_of(const File& file);

// Whether what was found is what was checked: the same file, of the same
// kind (a link is not its target). Every backend's checked replace asks it.
inline bool same_file(const Result<FileFacts>& found, const FileFacts& checked) {
    return found && found->id == checked.id && found->kind == checked.kind;
}

// Reads up to `count` bytes at `position`, as many as the file has, and
// returns how many (fewer only at its end, or when a read failed after
// some). A pipe is read from where it stands, and gives what its writer has
// written so far.
Result<std::size_t> read_at(const File& file, std::uint64_t position, void* buffer, std::size_t count);
// Every byte, or the error that stopped it.
Error write_at(const File& file, std::uint64_t position, const void* buffer, std::size_t count);
Error set_length(const File& file, std::uint64_t length);
// Forces the file's bytes to the disk.
Error sync(const File& file);

// A run of a file's data, up to the next hole.
struct Extent {
    std::uint64_t begin;
    std::uint64_t end;
};
inline constexpr std::uint64_t kNoMoreData = ~std::uint64_t{0};
// The next run of data at or after `at` ({kNoMoreData, kNoMoreData} when
// only a hole is left); nothing where the system does not report holes.
std::optional<Extent> next_data(const File& file, std::uint64_t at);

}  // namespace kesto
