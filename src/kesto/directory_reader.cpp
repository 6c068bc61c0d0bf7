#include "kesto/directory_reader.hpp"

#include <fcntl.h>

namespace kesto {

DirectoryReader::Header DirectoryReader::read_header() {
    HeaderBytes header{};
    std::size_t got = 0;
    while (got < header.size() && blocks_.read_exact(header.data() + got, 1)) ++got;
    if (!has_signature(std::span(header).first(got))) return Header::not_kesto;
    if (got < header.size()) {
        cut_short_ = true;
        return Header::cut_short;
    }
    count_ = decode_count(header);
    return Header::whole;
}

std::optional<DirectoryReader::Entry> DirectoryReader::next() {
    if (read_ >= count_ || cut_short_) return std::nullopt;
    EntryBytes bytes;
    if (!blocks_.read_exact(bytes.data(), bytes.size())) {
        cut_short_ = true;
        return std::nullopt;
    }
    ++read_;
    Entry entry;
    entry.record = decode_entry(bytes);
    entry.start = data_offset() + entry.record.offset;
    // A member of no bytes has all of them, wherever its offset points.
    entry.bytes_missing = entry.record.size > 0 && entry.start + entry.record.size > file_length_;
    return entry;
}

std::pair<std::optional<Container>, Outcome> open_container(LPBYTE name) {
    Opened opened = open_file_for_reading(AT_FDCWD, name);
    if (!opened) return {std::nullopt, open_failure(name, opened.error)};
    const int fd = opened.fd.get();
    Container container{std::move(opened.fd), opened.facts, DirectoryReader(fd, opened.facts.length)};
    switch (container.directory.read_header()) {
        case DirectoryReader::Header::not_kesto:
            return {std::nullopt, Outcome::refusal(name, Reason::not_kesto)};
        case DirectoryReader::Header::cut_short:
            return {std::nullopt, Outcome::read_failure()};
        case DirectoryReader::Header::whole: break;
    }
    return {std::move(container), Outcome{}};
}

}  // namespace kesto
