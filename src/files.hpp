// File access on Linux: descriptors, what fstat tells, whole reads and
// writes at a position, DOS names, and the descriptor limits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

#include "kesto_format.hpp"

namespace kesto {

// Linux facilities the tool uses where the kernel and the file system have
// them. Each has a plain fallback; the tests turn them off to reach it.
struct Facilities {
    bool openat2 = true;    // resolving beneath a directory in one call
    bool tmpfile = true;    // unnamed files (O_TMPFILE)
    bool seek_data = true;  // finding holes (SEEK_DATA, SEEK_HOLE)
};
Facilities& facilities();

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
    // Fewer blocks than bytes: the file may hold holes.
    bool may_have_holes = false;
};

std::optional<FileFacts> facts_of(int fd);
std::optional<FileFacts> facts_at(int dir, const char* name);  // a link itself, not its target

// True for the errors that say the system ran short, not that a name is bad
// or forbidden: those are failures to report.
bool is_resource_error(int error);

// The name a DOS name stands for here: every "\" is a directory separator.
std::string host_name(std::string_view dos_name);

// An existing regular file for reading, relative to `dir` (AT_FDCWD for the
// current directory). Anything else (a directory, a FIFO, a device) is not
// opened, and a FIFO never blocks the caller. On failure errno tells why.
Fd open_file_for_reading(int dir, const char* name, FileFacts& facts);

// Reads up to `count` bytes at an absolute position, as many as the file
// has; returns how many. errno is set when a read failed.
std::size_t read_at(int fd, std::uint64_t position, void* buffer, std::size_t count);
// False (errno set) when not every byte could be written.
bool write_at(int fd, std::uint64_t position, const void* buffer, std::size_t count);

// Gives descriptors 0, 1 and 2 to /dev/null where they are closed, so no
// file the tool opens can take their place.
void ensure_standard_descriptors();

// Raises this process's soft limit on descriptors towards the hard one, so
// that `wanted` more can be held; returns how many may be held.
std::size_t raise_descriptor_limit(std::size_t wanted);

// Reads a file front to back from `start` through a block of its own,
// leaving the descriptor's position alone.
class BlockReader {
public:
    BlockReader(int fd, std::uint64_t start) : fd_(fd), next_(start) {}
    // False when the file ends (or a read fails) before `count` bytes.
    bool read_exact(void* out, std::size_t count);

private:
    static constexpr std::size_t kBlockSize = 16 * 1024;
    int fd_;
    std::uint64_t next_;
    std::array<BYTE, kBlockSize> block_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Gathers small writes at consecutive positions into large ones.
class BlockWriter {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    BlockWriter(int fd, std::uint64_t start) : fd_(fd), next_(start) {}
    // False (errno set) once a write has failed.
    bool write(const void* data, std::size_t count);
    // Room for the next `count` bytes (at most a block), to be filled by the
    // caller and then kept with `keep`; null when a write failed.
    BYTE* room(std::size_t count);
    void keep(std::size_t count) { used_ += count; }
    bool flush();
    // Writes what is gathered and goes on at `position`.
    bool flush_and_move_to(std::uint64_t position);

private:
    int fd_;
    std::uint64_t next_;
    std::array<BYTE, kBlockSize> block_;
    std::size_t used_ = 0;
};

}  // namespace kesto
