// Helpers shared by the tests: temporary directories, whole-file I/O and
// containers assembled by hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <vector>
#ifdef _WIN32
#include <random>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include "kesto/dos_types.hpp"
#include "platform/facilities.hpp"
#include "platform/file.hpp"
#include "kesto/heap.hpp"
#include "platform/names.hpp"

namespace test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes);

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
#ifdef _WIN32
        std::random_device seed;
        do path_ = fs::temp_directory_path() / ("dazivari-test-" + std::to_string(seed()));
        while (!fs::create_directory(path_));
#else
        std::string pattern = (fs::temp_directory_path() / "dazivari-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
#endif
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Works in `dir` for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(before_); }

private:
    fs::path before_;
};

// A heap of `bytes` for the life of the object.
class ScopedHeapCapacity {
public:
    explicit ScopedHeapCapacity(DWORD bytes) : before_(kesto::heap::capacity()) { kesto::heap::set_capacity(bytes); }
    ~ScopedHeapCapacity() { kesto::heap::set_capacity(before_); }

private:
    DWORD before_;
};

// The backend's facilities with those `f` turns off, for the life of the
// object: a facility the backend lacks stays off.
class ScopedFacilities {
public:
    explicit ScopedFacilities(const kesto::Facilities& f) : before_(kesto::facilities()) {
        kesto::Facilities& now = kesto::facilities();
        now.openat2 = now.openat2 && f.openat2;
        now.tmpfile = now.tmpfile && f.tmpfile;
        now.exchange = now.exchange && f.exchange;
        now.seek_data = now.seek_data && f.seek_data;
    }
    ~ScopedFacilities() { kesto::facilities() = before_; }

private:
    kesto::Facilities before_;
};

// Whether the backend resolves beneath a directory with openat2 and the
// kernel lets it: a kernel before 5.6, a sandbox or qemu-user refuses the
// call, and the backend then walks as the plain one does.
inline bool kernel_has_openat2() {
    if (!kesto::facilities().openat2) return false;
#if defined(__linux__) && defined(SYS_openat2)
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
#else
    return false;
#endif
}

#ifdef _WIN32
// A file holding `bytes`, read from its start, in a directory of the test
// program's own.
inline kesto::File text_file(const std::string& bytes) {
    static TempDir texts;
    static unsigned counter = 0;
    const fs::path path = texts / ("text-" + std::to_string(++counter));
    write_file(path, bytes);
    auto opened = kesto::open_for_reading(kesto::working_directory(), path.string().c_str());
    if (!opened) throw std::runtime_error("cannot open " + path.string());
    return std::move(opened->file);
}
#else
// A file opened with `flags`, as the platform's handle.
inline kesto::File open_file(const fs::path& path, int flags, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    return fd >= 0 ? kesto::File(fd) : kesto::File();
}

// A file holding `bytes`, read from its start.
inline kesto::File text_file(const std::string& bytes) {
    const int fd = ::memfd_create("text", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("memfd failed");
    return kesto::File(fd);
}
#endif

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in `dir`, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The hidden names of staged files in `dir`, sorted.
inline std::vector<std::string> hidden_names(const fs::path& dir) {
    std::vector<std::string> names = listing(dir);
    std::erase_if(names, [](const std::string& n) { return !n.starts_with(".dazivari-"); });
    return names;
}

// UTF-16 text as bytes, with its byte-order mark: low byte first (as
// PowerShell 5.1 writes) or high byte first.
inline std::string utf16(std::u16string_view text, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t u : text) {
        const auto low = static_cast<char>(u & 0xFF);
        const auto high = static_cast<char>(u >> 8);
        out += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

// Bytes that differ from position to position, so a shifted copy shows.
inline std::string pattern_bytes(std::size_t length, unsigned seed = 1) {
    std::string out(length, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

struct RawEntry {
    std::string name;  // at most 12 bytes go into the field
    std::uint32_t offset;
    std::uint32_t size;
};

// Little-endian numbers, written out here byte by byte rather than with the
// tool's own encoder, so that a fault both would share still shows.
inline std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v & 0xFFFF)) + le16(static_cast<std::uint16_t>(v >> 16)); }
inline std::uint32_t le_at(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

inline constexpr std::size_t kHeaderBytes = 11;  // "Kestopack" and a 16-bit count
inline constexpr std::size_t kEntryBytes = 20;   // 12-byte name, 32-bit offset, 32-bit size
inline std::size_t data_start(std::size_t count) { return kHeaderBytes + kEntryBytes * count; }

// A container from its parts as they are, however inconsistent.
inline std::string raw_container(std::uint16_t count, const std::vector<RawEntry>& entries,
                                 const std::string& data_area, std::string_view signature = "Kestopack") {
    std::string out(signature);
    out += le16(count);
    for (const auto& e : entries) {
        std::string name = e.name.substr(0, 12);
        name.resize(12, '\0');
        out += name + le32(e.offset) + le32(e.size);
    }
    return out + data_area;
}

struct Member {
    std::string name;
    std::string bytes;
};

// A well-formed container holding `members` back to back.
inline std::string container_of(const std::vector<Member>& members) {
    std::vector<RawEntry> entries;
    std::string data;
    for (const auto& m : members) {
        entries.push_back({m.name, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(m.bytes.size())});
        data += m.bytes;
    }
    return raw_container(static_cast<std::uint16_t>(members.size()), entries, data);
}

// The count of the container in `bytes`, which holds at least a header.
inline std::uint16_t count_in(const std::string& bytes) { return static_cast<std::uint16_t>(le_at(bytes, 9, 2)); }

// Directory entry `k` of the container in `bytes`, which holds it whole.
inline RawEntry entry_in(const std::string& bytes, std::size_t k) {
    const std::size_t at = kHeaderBytes + kEntryBytes * k;
    const std::string field = bytes.substr(at, 12);
    return {field.substr(0, field.find('\0')), le_at(bytes, at + 12, 4), le_at(bytes, at + 16, 4)};
}

// Holds when `bytes` is a container whose count, offsets and length agree.
inline testing::AssertionResult is_consistent_container(const std::string& bytes) {
    if (bytes.size() < kHeaderBytes || bytes.compare(0, 9, "Kestopack") != 0)
        return testing::AssertionFailure() << "no header";
    const std::uint16_t count = count_in(bytes);
    if (bytes.size() < data_start(count)) return testing::AssertionFailure() << "directory cut short";
    std::uint64_t expected_offset = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const RawEntry entry = entry_in(bytes, k);
        if (entry.offset != expected_offset)
            return testing::AssertionFailure() << "entry " << k << " offset " << entry.offset;
        expected_offset += entry.size;
    }
    if (bytes.size() != data_start(count) + expected_offset)
        return testing::AssertionFailure() << "length " << bytes.size() << ", layout says " << data_start(count) + expected_offset;
    return testing::AssertionSuccess();
}

// The members of a consistent container.
inline std::vector<Member> members_of(const std::string& bytes) {
    const std::uint16_t count = count_in(bytes);
    std::vector<Member> out;
    for (std::size_t k = 0; k < count; ++k) {
        const RawEntry entry = entry_in(bytes, k);
        out.push_back({entry.name, bytes.substr(data_start(count) + entry.offset, entry.size)});
    }
    return out;
}

inline bool operator==(const Member& a, const Member& b) { return a.name == b.name && a.bytes == b.bytes; }
inline std::ostream& operator<<(std::ostream& os, const Member& m) {
    return os << m.name << " (" << m.bytes.size() << " bytes)";
}

#ifndef _WIN32
// Waits until the process `pid` sleeps in the kernel (its state in
// /proc/PID/stat is S): blocked on a lock or a pipe it reads, where a test
// has it do nothing else that could sleep. A handshake on what the kernel
// sees, not a pause; false where the process never got there in ten
// seconds or there is no /proc.
inline bool wait_until_sleeping(pid_t pid) {
    const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";
    for (int i = 0; i < 100000; ++i) {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The state follows the command's name, which is in parentheses.
        const auto close = text.rfind(')');
        if (close == std::string::npos) return false;
        if (close + 2 < text.size() && text[close + 2] == 'S') return true;
        ::usleep(100);
    }
    return false;
}
#endif

}  // namespace test
