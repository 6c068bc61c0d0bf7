#include "breaker.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "confined.hpp"
#include "copy.hpp"
#include "files.hpp"
#include "heap.hpp"
#include "staging.hpp"

using namespace kesto;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Small members come out of a window over the container, read in large
// blocks, rather than with a read each: in a container the builder wrote
// they follow one another.
class ReadWindow {
public:
    explicit ReadWindow(int fd) : fd_(fd) {}
    // The bytes [at, at + count), when a window holds them whole; null otherwise.
    const BYTE* view(std::uint64_t at, std::size_t count) {
        if (count > kSmallMember) return nullptr;
        if (at >= start_ && at + count <= start_ + length_) return block_.get() + (at - start_);
        if (!block_) block_ = std::make_unique_for_overwrite<BYTE[]>(kSize);
        start_ = at;
        length_ = read_at(fd_, at, block_.get(), kSize);
        return length_ >= count ? block_.get() : nullptr;
    }

private:
    static constexpr std::size_t kSize = 256 * 1024;
    static constexpr std::size_t kSmallMember = kSize / 4;
    int fd_;
    std::unique_ptr<BYTE[]> block_;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
};

struct Container {
    int fd;
    FileFacts facts;
    std::uint64_t data_offset;
    ReadWindow window;
};

// Copies a member: from the window when it is small and whole there (a
// container with holes keeps the hole-aware copy), else chunk by chunk.
CopyResult copy_member(Container& kesto, const pakfile& entry, int out, const HeapBlock& buffer) {
    if (entry.size == 0) return {};
    const std::uint64_t start = kesto.data_offset + entry.offset;
    const bool windowed = !kesto.facts.may_have_holes && entry.size <= buffer.size();
    const BYTE* bytes = windowed ? kesto.window.view(start, entry.size) : nullptr;
    if (bytes == nullptr) {
        return copy_range(kesto.fd, start, kesto.facts.may_have_holes, out, 0, entry.size, ShortRead::stop, buffer);
    }
    CopyResult result;
    result.write_failed = !write_at(out, 0, bytes, entry.size);
    return result;
}

// A name that cannot be made for reasons of its own or of permissions is
// passed over in silence; one that fails for want of resources is a failure.
Outcome passed_over(int error) {
    Outcome outcome;
    outcome.write_failed = is_resource_error(error);
    return outcome;
}

// Where a member's bytes go: a new file at a free name, written directly,
// or a staged file that replaces what stands at the name once it is whole.
struct Target {
    Fd fresh;
    StagedFile staged;
    int fd() const { return fresh ? fresh.get() : staged.fd(); }
};

// The target for `leaf` in `parent`; nothing when the member is passed
// over, with `passed` telling whether that is a failure to report.
std::optional<Target> target_for(int parent, const std::string& leaf, const Container& kesto, Outcome& passed) {
    const auto pass_over = [&passed](int error) {
        passed = passed_over(error);
        return std::nullopt;
    };
    Target target;
    target.fresh = Fd(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (target.fresh) return target;
    if (errno != EEXIST) return pass_over(errno);
    const auto there = facts_at(parent, leaf.c_str());
    if (!there) return pass_over(errno);
    // A link is replaced, never followed.
    const bool link = S_ISLNK(there->mode);
    if (!link && !there->regular) return pass_over(0);  // a directory, FIFO, device or socket
    // The container must survive a member that names it.
    if (there->id == kesto.facts.id) return pass_over(0);
    if (!link && ::faccessat(parent, leaf.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return pass_over(0);
    target.staged = StagedFile::create(parent);
    if (!target.staged) return pass_over(errno);
    if (!link) target.staged.take_attributes_of(*there);
    return target;
}

// Copies one member into the file `entry` names, beneath `root`.
Outcome extract_member(int root, Container& kesto, const pakfile& entry, HeapBlock& buffer) {
    Outcome outcome;
    const std::string name = host_name(name_of(entry));
    if (!is_safe_member_name(name)) return outcome;
    const std::string leaf(member_leaf(name));
    if (leaf.empty()) return outcome;
    Fd parent_dir;
    if (leaf.size() < name.size()) {
        parent_dir = open_directory_beneath(root, std::string_view(name).substr(0, name.size() - leaf.size() - 1));
        if (!parent_dir) return passed_over(errno);
    }
    auto target = target_for(parent_dir ? parent_dir.get() : root, leaf, kesto, outcome);
    if (!target) return outcome;

    // The block held now is given back by the resize, so it counts as free:
    // otherwise a member after a large one could get a chunk of nothing.
    const DWORD buf_size = chunk_size(entry.size, heap::free_memory() + buffer.size());
    if (entry.size > 0 && (!buffer.resize(buf_size, Fill::overwritten) || !buffer.held())) {
        outcome.write_failed = true;  // a new file stays empty, an old one keeps its bytes
        return outcome;
    }
    // Only bytes read from the container reach the member file.
    const CopyResult copy = copy_member(kesto, entry, target->fd(), buffer);
    outcome.read_failed = copy.short_read;
    outcome.write_failed = copy.write_failed;
    if (target->fresh) {
        if (!target->fresh.close()) outcome.write_failed = true;
    } else if (!copy.short_read && !copy.write_failed && !target->staged.commit(leaf.c_str())) {
        outcome.write_failed = true;
    }
    return outcome;
}

}  // namespace

namespace kesto {

bool is_safe_member_name(std::string_view text) {
    if (!text.empty() && is_separator(text.front())) return false;
    if (text.size() >= 2 && is_drive_letter(text[0]) && text[1] == ':') return false;
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), is_separator);
        const auto stop = static_cast<std::size_t>(end - text.begin());
        if (text.substr(start, stop - start) == "..") return false;
        start = stop + 1;
    }
    return true;
}

}  // namespace kesto

Outcome break_kesto(LPBYTE kesto_name) {
    Outcome outcome;
    // One copy buffer for the whole call, resized for every member.
    HeapBlock buffer = HeapBlock::obtain(kNameCapacity);
    FileFacts facts;
    const Fd kesto_fd = open_file_for_reading(AT_FDCWD, kesto_name, facts);
    const Fd root(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!kesto_fd || !root) return outcome;
    Container kesto{kesto_fd.get(), facts, 0, ReadWindow(kesto_fd.get())};

    // The directory is read front to back; members are read at their own
    // positions, so the walk never loses its place whatever their order.
    BlockReader directory(kesto.fd, 0);
    HeaderBytes header;
    if (!directory.read_exact(header.data(), header.size())) {
        outcome.read_failed = true;
        return outcome;
    }
    // The signature is not tested: whatever the first bytes hold, the
    // count follows them.
    const WORD nFiles = decode_count(header);
    kesto.data_offset = data_area_position(nFiles);

    for (WORD n = 0; n < nFiles; ++n) {
        EntryBytes bytes;
        if (!directory.read_exact(bytes.data(), bytes.size())) {
            outcome.read_failed = true;
            break;
        }
        outcome |= extract_member(root.get(), kesto, decode_entry(bytes), buffer);
    }
    return outcome;
}
