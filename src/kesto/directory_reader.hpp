// The one reader of a container's header and directory. Breaking, listing
// and the build's data pass all take their entries from it, so they cannot
// disagree about what an entry is or whether its bytes are there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kesto/format.hpp"
#include "kesto/outcome.hpp"
#include "platform/block_reader.hpp"
#include "platform/file.hpp"
#include "platform/names.hpp"

namespace kesto {

class DirectoryReader {
public:
    // Reads the container open as `file`, whose length is `file_length`.
    DirectoryReader(const File& file, std::uint64_t file_length)
        : blocks_(file, 0, kBlockSize), file_length_(file_length) {}

    enum class Header {
        whole,
        not_kesto,  // shorter than the signature, or without it
        cut_short,  // the signature, but not the whole count
        unreadable,  // a read failed
    };
    Header read_header();
    WORD count() const { return count_; }
    std::uint64_t data_offset() const { return data_area_position(count_); }

    struct Entry {
        pakfile record;
        std::uint64_t start = 0;     // absolute position of the member's first byte
        bool bytes_missing = false;  // the file ends before the member does
        std::uint64_t bytes_there = 0;  // how many of its bytes the file holds
    };
    // The next entry; nothing once every entry is read or the directory is
    // cut short.
    std::optional<Entry> next();
    // Whether the directory ended before its count of entries.
    bool cut_short() const { return cut_short_; }
    // Why a read of the container failed; none where it ended.
    Error read_error() const { return blocks_.error(); }
    WORD entries_read() const { return read_; }
    // What a run that met a cut directory says of it.
    Passed cut_line(const std::string& name) const {
        return Passed::directory_cut_short(name, read_, count_, blocks_.error());
    }

private:
    static constexpr std::size_t kBlockSize = 16 * 1024;
    BlockReader blocks_;
    std::uint64_t file_length_;
    WORD count_ = 0;
    WORD read_ = 0;
    bool cut_short_ = false;
};

// A container open for reading, its header read. Not movable: its reader
// holds on to its file.
struct Container {
    File file;
    FileFacts facts;
    DirectoryReader directory;
    Container(Opened opened) : file(std::move(opened.file)), facts(opened.facts), directory(file, facts.length) {}
    Container(const Container&) = delete;
};

// Opens `name` and reads its header; when there is nothing to read, the
// outcome says why (not found, not a container, a header cut short, ...).
Step<std::unique_ptr<Container>> open_container(LPBYTE name);

}  // namespace kesto
