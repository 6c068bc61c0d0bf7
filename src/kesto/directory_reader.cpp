#include "kesto/directory_reader.hpp"

namespace kesto {

DirectoryReader::Header DirectoryReader::read_header() {
    HeaderBytes header{};
    std::size_t got = 0;
    while (got < header.size() && blocks_.read_exact(header.data() + got, 1)) ++got;
    if (blocks_.failed()) return Header::unreadable;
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
    // In a file of 100 bytes, a member of 30 starting at 90 has 10 there; one starting at 120 has
    // 0, as the unsigned subtraction would wrap.
    entry.bytes_there = entry.bytes_missing ? (file_length_ > entry.start ? file_length_ - entry.start : 0)
                                            : entry.record.size;
    return entry;
}

Step<std::unique_ptr<Container>> open_container(LPBYTE name) {
    auto opened = open_for_reading(working_directory(), name);
    if (!opened) {
        // A name that leads nowhere may break off before its leaf.
        if (reason_for(opened.error(), Doing::reading) == Reason::not_found && directory_part_missing(name))
            return Outcome::refusal(name, Reason::no_such_directory);
        return refused(name, opened.error(), Doing::reading);
    }
    auto container = std::make_unique<Container>(std::move(*opened));
    switch (container->directory.read_header()) {
        case DirectoryReader::Header::not_kesto: return Outcome::refusal(name, Reason::not_kesto);
        case DirectoryReader::Header::cut_short: {
            Outcome o = Outcome::read_failure();
            o.pass_over(name, Reason::header_cut_short);
            return o;
        }
        case DirectoryReader::Header::unreadable: {
            Outcome o = Outcome::read_failure();
            o.say(Passed::because(name, Reason::cannot_be_read, container->directory.read_error()));
            return o;
        }
        case DirectoryReader::Header::whole: break;
    }
    return Step<std::unique_ptr<Container>>(std::move(container));
}

}  // namespace kesto
