/*
 * Keeps the listed files in the order they were added, each as an open handle or as the device and
 * inode that identify it again. One integer field serves both and `held` says which it is, so the
 * two must change together. A file goes through measure and add in the directory pass, then
 * through take by its index in the data pass.
 */
#include "kesto/listed_files.hpp"

#include <algorithm>

#include "platform/process.hpp"

namespace kesto {

ListedFiles::ListedFiles(std::size_t wanted) : budget_(raise_descriptor_limit(wanted)) { files_.reserve(wanted); }

// Whatever is still held is closed; nothing is found again after this.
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
    if (files_.size() < budget_) return open(name);
    auto facts = look_up_for_reading(working_directory(), name.c_str());
    if (!facts) return facts.error();
    return Opened{File(), *facts};
}

Result<Opened> ListedFiles::open(const std::string& name) {
    auto opened = open_for_reading(working_directory(), name.c_str());
    if (opened || !is_descriptor_shortage(opened.error())) return opened;
    give_back();
    budget_ = 0;
    return open_for_reading(working_directory(), name.c_str());
}

void ListedFiles::add(Opened measured) {
    data_bytes_ += measured.facts.length;
    auto known = std::find(devices_.begin(), devices_.end(), measured.facts.id.device);
    if (known == devices_.end()) known = devices_.insert(devices_.end(), measured.facts.id.device);
    const auto device = static_cast<std::uint16_t>(known - devices_.begin());
    // After a shortage the budget is 0, so a file that open() still got is not held: its inode is
    // recorded instead of its handle.
    const bool held = measured.file && files_.size() < budget_;
    const std::uint64_t key = held ? static_cast<std::uint64_t>(measured.file.release()) : measured.facts.id.inode;
    // The directory pass packs only files whose length fits the field.
    files_.push_back(Listed{key, device, held, measured.facts.may_have_holes, static_cast<DWORD>(measured.facts.length)});
}

Result<ListedFiles::Source> ListedFiles::take(std::size_t n, const std::string& name) {
    Listed& l = files_[n];
    if (l.held) {
        // Cleared as the handle passes to the caller, or the destructor would close it a second
        // time.
        l.held = false;
        return Source{File(static_cast<File::Native>(l.handle_or_inode)), l.may_have_holes};
    }
    auto opened = open(name);
    if (!opened) return opened.error();
    if (opened->facts.id != FileId{devices_[l.device], l.handle_or_inode}) return Error::changed;
    return Source{std::move(opened->file), opened->facts.may_have_holes};
}

}  // namespace kesto
