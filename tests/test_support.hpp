// Helpers shared by the tests: temporary directories, whole-file I/O and
// containers assembled by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "kesto_format.hpp"
#include "platform.hpp"

namespace test {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "dazivari-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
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
    explicit ScopedHeapCapacity(DWORD bytes) : before_(heap::capacity()) {
        heap::set_capacity(bytes);
        heap::reset_peak();
    }
    ~ScopedHeapCapacity() { heap::set_capacity(before_); }

private:
    DWORD before_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// A container from its parts as they are, however inconsistent.
inline std::string raw_container(WORD count, const std::vector<RawEntry>& entries,
                                 const std::string& data_area, std::string_view signature = kSignature) {
    std::string out(signature);
    std::array<BYTE, 2> n{};
    store_le16(n, count);
    out.append(reinterpret_cast<const char*>(n.data()), n.size());
    for (const auto& e : entries) {
        pakfile p;
        set_name(p, e.name);
        p.offset = e.offset;
        p.size = e.size;
        const EntryBytes bytes = encode_entry(p);
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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
    return raw_container(static_cast<WORD>(members.size()), entries, data);
}

// The count of the container in `bytes`, which holds at least a header.
inline WORD count_in(const std::string& bytes) {
    HeaderBytes header;
    std::copy_n(reinterpret_cast<const BYTE*>(bytes.data()), kHeaderLength, header.begin());
    return decode_count(header);
}

// Directory entry `k` of the container in `bytes`, which holds it whole.
inline pakfile entry_in(const std::string& bytes, WORD k) {
    EntryBytes e;
    std::copy_n(reinterpret_cast<const BYTE*>(bytes.data()) + entry_position(k), kEntryLength, e.begin());
    return decode_entry(e);
}

// Holds when `bytes` is a container whose count, offsets and length agree.
inline testing::AssertionResult is_consistent_container(const std::string& bytes) {
    if (bytes.size() < kHeaderLength || bytes.compare(0, kSignatureLength, kSignature) != 0)
        return testing::AssertionFailure() << "no header";
    const WORD count = count_in(bytes);
    const std::uint64_t data_start = data_area_position(count);
    if (bytes.size() < data_start) return testing::AssertionFailure() << "directory cut short";
    std::uint64_t expected_offset = 0;
    for (WORD k = 0; k < count; ++k) {
        const pakfile entry = entry_in(bytes, k);
        if (entry.offset != expected_offset)
            return testing::AssertionFailure() << "entry " << k << " offset " << entry.offset;
        expected_offset += entry.size;
    }
    if (bytes.size() != data_start + expected_offset)
        return testing::AssertionFailure() << "length " << bytes.size() << ", layout says " << data_start + expected_offset;
    return testing::AssertionSuccess();
}

// The members of a consistent container.
inline std::vector<Member> members_of(const std::string& bytes) {
    const WORD count = count_in(bytes);
    std::vector<Member> out;
    for (WORD k = 0; k < count; ++k) {
        const pakfile entry = entry_in(bytes, k);
        out.push_back({name_of(entry), bytes.substr(data_area_position(count) + entry.offset, entry.size)});
    }
    return out;
}

inline bool operator==(const Member& a, const Member& b) { return a.name == b.name && a.bytes == b.bytes; }
inline std::ostream& operator<<(std::ostream& os, const Member& m) {
    return os << m.name << " (" << m.bytes.size() << " bytes)";
}

}  // namespace test
