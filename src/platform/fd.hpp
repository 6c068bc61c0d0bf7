// Descriptors and what fstat tells of them, and whole reads and writes at a
// position.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace kesto {

// A file descriptor, closed when the handle goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    void reset();
    // Closes the descriptor and says whether the close succeeded.
    bool close();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// What one fstat tells of a file.
struct FileFacts {
    FileId id{};
    std::uint64_t length = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool regular = false;
    bool link = false;
    // Fewer blocks than bytes: the file may hold holes.
    bool may_have_holes = false;
};

std::optional<FileFacts> facts_of(int fd);
std::optional<FileFacts> facts_at(int dir, const char* name);  // a link itself, not its target

// True for the errors that say the system ran short, not that a name is bad
// or forbidden: those are failures of the run, never reasons to pass a name over.
bool is_resource_error(int error);

// A file opened, or the error number that says why not.
struct Opened {
    Fd fd;
    FileFacts facts;
    int error = 0;
    explicit operator bool() const { return static_cast<bool>(fd); }
};

// Why an open of a regular file fails when something else stands at the name.
inline constexpr int kNotRegular = EINVAL;

// An existing regular file for reading, relative to `dir` (AT_FDCWD for the
// current directory). Anything else (a directory, a FIFO, a device) is not
// opened (error kNotRegular), and a FIFO never blocks the caller.
Opened open_file_for_reading(int dir, const char* name);

// Where a file that is to be replaced lives: the directory of the file a
// name leads to and that file's own name there. The kernel follows the
// links, so that every guard it has on them applies; the links stay. For a
// name that leads to nothing, its own directory and last component.
struct Location {
    Fd dir;
    std::string leaf;
    std::optional<FileFacts> file;  // what stands there now, a regular file
    int error = 0;                  // kNotRegular, kMoved, or why the name leads nowhere usable
};
// Why a location is refused when its file is not the one its directory names.
inline constexpr int kMoved = ESTALE;
Location locate_file(const char* name);

// Drops the cached pages of the file at `name` in `dir` when none of them
// waits to be written (dropping a dirty one would start its write-out). A
// file about to be replaced then stops holding memory the new one needs.
void drop_clean_cache(int dir, const char* name);

// What open_file_for_reading would find at the name, without opening it:
// the facts of a regular file the process may read (no descriptor), or the
// error that says why not.
Opened look_up_file_for_reading(int dir, const char* name);

// Reads up to `count` bytes at an absolute position, as many as the file
// has; returns how many.
std::size_t read_at(int fd, std::uint64_t position, void* buffer, std::size_t count);
// False when not every byte could be written.
bool write_at(int fd, std::uint64_t position, const void* buffer, std::size_t count);

}  // namespace kesto
