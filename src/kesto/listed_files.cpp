#include "kesto/listed_files.hpp"

#include <algorithm>

#include "platform/process.hpp"

namespace kesto {

ListedFiles::ListedFiles(std::size_t wanted, const ContainerIds& container, bool locked)
    : container_(container), locked_(locked), budget_(raise_descriptor_limit(wanted)) {
    files_.reserve(wanted);
}

// Whatever is still held is closed; nothing is found again after this. The
// strays go last, once the run's lock is no longer needed.
ListedFiles::~ListedFiles() {
    for (const auto& l : files_)
        if (l.held) File(static_cast<File::Native>(l.handle_or_inode)).reset();
}

void ListedFiles::give_back() {
    for (auto& l : files_) {
        if (!l.held) continue;
        const File held(static_cast<File::Native>(l.handle_or_inode));
        // Read through the handle before it closes, so the inode is that of the file measured even
        // if its name now leads elsewhere.
        const auto facts = facts_of(held);
        l.held = false;
        l.handle_or_inode = facts ? facts->id.inode : 0;  // 0: no file matches, it counts as gone
    }
}

Result<Opened> ListedFiles::measure(const std::string& name) {
    if (files_.size() < budget_ && !locked_) return open(name);
    auto facts = look_up_for_reading(working_directory(), name.c_str());
    if (!facts) return facts.error();
    if (files_.size() >= budget_ || container_.holds(facts->id)) return Opened{File(), *facts};
    return open(name);
}

Result<Opened> ListedFiles::open(const std::string& name) {
    auto opened = open_for_reading(working_directory(), name.c_str());
    if (!opened && is_descriptor_shortage(opened.error())) {
        give_back();
        budget_ = 0;
        opened = open_for_reading(working_directory(), name.c_str());
    }
    if (opened && locked_ && container_.holds(opened->facts.id)) {
        strays_.push_back(std::move(opened->file));
        return Opened{File(), opened->facts};
    }
    return opened;
}

void ListedFiles::add(Opened measured) {
    data_bytes_ += measured.facts.length;
    auto known = std::find(devices_.begin(), devices_.end(), measured.facts.id.device);
    if (known == devices_.end()) known = devices_.insert(devices_.end(), measured.facts.id.device);
    const auto device = static_cast<std::uint16_t>(known - devices_.begin());
    const bool held = measured.file && files_.size() < budget_;
    const std::uint64_t key = held ? static_cast<std::uint64_t>(measured.file.release()) : measured.facts.id.inode;
    // The directory pass packs only files whose length fits the field.
    files_.push_back(Listed{key, device, held, measured.facts.may_have_holes, static_cast<DWORD>(measured.facts.length),
                            measured.facts.modified, measured.facts.changed});
}

Result<ListedFiles::Source> ListedFiles::take(std::size_t n, const std::string& name) {
    Listed& l = files_[n];
    if (l.held) {
        l.held = false;
        return Source{File(static_cast<File::Native>(l.handle_or_inode)), l.may_have_holes};
    }
    const FileId measured{devices_[l.device], l.handle_or_inode};
    // Looked at before it is opened, as in the directory pass.
    if (locked_) {
        const auto there = look_up_for_reading(working_directory(), name.c_str());
        if (!there) return there.error();
        if (there->id != measured) return Error::changed;
    }
    auto opened = open(name);
    if (!opened) return opened.error();
    if (opened->facts.id != measured) return Error::changed;
    return Source{std::move(opened->file), opened->facts.may_have_holes};
}

}  // namespace kesto
