// Helpers for the fuzz targets: a sandbox directory per input, the facility
// switches an input sets, and a snapshot of every file in a sandbox.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/facilities.hpp"
#include "kesto/heap.hpp"
#include "platform/process.hpp"

namespace fuzz {

namespace fs = std::filesystem;

// Fails the run loudly: libFuzzer keeps the input that got here.
#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
            __builtin_trap();                                                           \
        }                                                                               \
    } while (0)

// A fresh directory `root/d/e/f/work`, entered for the life of the object.
// It lies four levels down, so that no name of 12 bytes made of ".."
// components reaches above the root: whatever a fault lets through stays
// inside, where the snapshot sees it.
class Sandbox {
public:
    Sandbox() : before_(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "dazivari-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        fs::create_directories(home() / "work");
        fs::current_path(home() / "work");
        kesto::forget_process_facts();  // a new working directory
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox() {
        fs::current_path(before_);
        std::error_code ignored;
        // Planted read-only directories would keep their entries from an unprivileged remover.
        for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    // The directory the work directory and its neighbours live in.
    fs::path home() const { return root_ / "d" / "e" / "f"; }
    fs::path work() const { return home() / "work"; }
    // A path as the snapshot names it: relative to the root.
    std::string key(const fs::path& p) const { return p.lexically_relative(root_).string(); }

private:
    fs::path before_;
    fs::path root_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The file with every aligned 4 KiB block of NULs left as a hole, where
// the file system keeps holes.
inline void write_sparse_file(const fs::path& path, const std::string& bytes) {
    constexpr std::size_t kBlock = 4096;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    FUZZ_CHECK(fd >= 0);
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, bytes.size() - at);
        if (n == kBlock && bytes.find_first_not_of('\0', at) >= at + kBlock) continue;
        FUZZ_CHECK(::pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n));
    }
    FUZZ_CHECK(::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0);
    ::close(fd);
}

// The file as the input asks for it: with its NUL blocks left as holes or
// written out.
inline void write_input_file(const fs::path& path, const std::string& bytes, bool sparse) {
    if (sparse) {
        write_sparse_file(path, bytes);
    } else {
        write_file(path, bytes);
    }
}

// A regular file's bytes, read without following a link and without
// blocking on a FIFO.
inline std::string read_file(const fs::path& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return bytes;
    char block[8192];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

// The first input byte of a target that writes files. Bits 0 to 3 turn a
// facility off (openat2, O_TMPFILE, the exchanging renames, SEEK_DATA); a
// backend that lacks one keeps it off. Bit 4 leaves the heap only a few
// bytes above the reserve (bits 6 and 7 say how many), so that every copy
// goes chunk by chunk. Bit 5 asks the target to write its files sparse.
struct Switches {
    explicit Switches(std::uint8_t bits) : sparse((bits & 32) != 0) {
        static const kesto::Facilities base = kesto::facilities();
        static const DWORD capacity = kesto::heap::capacity();
        kesto::facilities() = kesto::Facilities{base.openat2 && (bits & 1) == 0, base.tmpfile && (bits & 2) == 0,
                                                base.exchange && (bits & 4) == 0, base.seek_data && (bits & 8) == 0};
        constexpr DWORD kAboveReserve[] = {13, 64, 512, 4096};
        kesto::heap::set_capacity((bits & 16) != 0 ? kesto::kChunkReserve + kAboveReserve[bits >> 6] : capacity);
    }
    bool sparse;
};


// For its life a root process acts as a user who owns nothing in the
// sandbox, which root made: a file root may write whatever its bits, this
// user may not, so a read-only name means something. Where that user
// cannot reach the sandbox (a temporary directory only root may enter),
// the process stays root.
class Unprivileged {
public:
    Unprivileged(bool wanted, const Sandbox& sandbox) {
        static const struct passwd* const entry = ::getpwnam("nobody");
        static const uid_t uid = entry != nullptr ? entry->pw_uid : 0;
        static const gid_t gid = entry != nullptr ? entry->pw_gid : 0;
        if (!wanted || ::geteuid() != 0 || uid == 0) return;
        FUZZ_CHECK(::setegid(gid) == 0 && ::seteuid(uid) == 0);
        kesto::forget_process_facts();  // another user
        dropped_ = true;
        if (::faccessat(AT_FDCWD, sandbox.root().c_str(), R_OK | X_OK, AT_EACCESS) != 0) restore();
    }
    ~Unprivileged() { restore(); }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    bool dropped() const { return dropped_; }

private:
    void restore() {
        if (dropped_) {
            FUZZ_CHECK(::seteuid(0) == 0 && ::setegid(0) == 0);
            kesto::forget_process_facts();
        }
        dropped_ = false;
    }
    bool dropped_ = false;
};


// One name in a snapshot, as lstat sees it (a link itself, never its target).
struct Node {
    enum Kind { regular, directory, link, other } kind = other;
    std::string bytes;  // a regular file's bytes, a link's target
    std::uint32_t mode = 0;
    std::uint64_t inode = 0;
    std::uint32_t group = 0;
    bool writable = false;  // the process may write it
    bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;  // by path relative to the root

inline Node node_at(const fs::path& p) {
    struct stat st {};
    Node n;
    if (::lstat(p.c_str(), &st) != 0) std::abort();
    n.mode = st.st_mode & 07777;
    n.inode = st.st_ino;
    n.group = st.st_gid;
    if (S_ISREG(st.st_mode)) {
        n.kind = Node::regular;
        n.bytes = read_file(p);
        n.writable = ::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) == 0;
    } else if (S_ISDIR(st.st_mode)) {
        n.kind = Node::directory;
    } else if (S_ISLNK(st.st_mode)) {
        n.kind = Node::link;
        n.bytes = fs::read_symlink(p).string();
    }
    return n;
}

// Whether the process may give a file it makes the group `gid`: a file
// replaced by one that cannot have its group loses its group bits.
inline bool may_give_group(std::uint32_t gid) {
    if (::geteuid() == 0 || gid == ::getegid()) return true;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    return std::find(groups, groups + std::max(n, 0), static_cast<gid_t>(gid)) != groups + std::max(n, 0);
}

// Every name beneath the sandbox's root.
inline Tree snapshot(const Sandbox& sandbox) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(sandbox.root())) tree[sandbox.key(e.path())] = node_at(e.path());
    return tree;
}

}  // namespace fuzz
