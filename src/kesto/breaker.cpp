#include "kesto/breaker.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "kesto/directory_reader.hpp"
#include "kesto/member_name.hpp"
#include "platform/confined.hpp"
#include "platform/deferred_close.hpp"
#include "platform/destination.hpp"
#include "platform/heap.hpp"

using namespace kesto;

namespace {

// Small members come out of a window over the container, read in large
// blocks, rather than with a read each: in a container the builder wrote
// they follow one another. The window is a speed-up only: without memory
// for it every member is read on its own.
class ReadWindow {
public:
    explicit ReadWindow(int fd) : fd_(fd), block_(new (std::nothrow) BYTE[kSize]) {}
    // The bytes [at, at + count), when a window holds them whole; null otherwise.
    const BYTE* view(std::uint64_t at, std::size_t count) {
        if (count > kSmallMember || !block_) return nullptr;
        if (at >= start_ && at + count <= start_ + length_) return block_.get() + (at - start_);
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

struct Source {
    int fd;
    const FileFacts& facts;
    ReadWindow window;
};

// Copies a member: from the window when it is small and whole there (a
// container with holes keeps the hole-aware copy), else chunk by chunk.
CopyResult copy_member(Source& kesto, const DirectoryReader::Entry& entry, int out, const HeapBlock& buffer) {
    const DWORD size = entry.record.size;
    if (size == 0) return {};
    const bool windowed = !kesto.facts.may_have_holes && size <= buffer.size();
    const BYTE* bytes = windowed ? kesto.window.view(entry.start, size) : nullptr;
    if (bytes == nullptr) {
        return copy_range(kesto.fd, entry.start, kesto.facts.may_have_holes, out, 0, size, ShortRead::stop, buffer);
    }
    CopyResult result;
    result.write_failed = !write_at(out, 0, bytes, size);
    return result;
}

// Why a member's file could not be made: a failure of the run when the
// system ran short, else a reason to pass the member over.
using Refusal = std::variant<Reason, Outcome>;

Refusal refusal_for(int error, Reason otherwise) {
    if (!is_resource_error(error)) return otherwise;
    return Outcome::write_failure();
}

// From this size on, a file that is replaced is worth the calls that drop its cache.
constexpr std::uint64_t kLargeReplaced = std::uint64_t{1} << 20;

Reason reason_for_create_error(int error) {
    return error == ENOENT || error == ENOTDIR ? Reason::no_such_directory : Reason::cannot_be_created;
}

// Where a member's bytes go: a new file at a free name, written directly,
// or a staged file that replaces what stands at the name once it is whole.
std::variant<Destination, Refusal> destination_for(int parent, const std::string& leaf, const FileFacts& kesto) {
    const char* name = leaf.c_str();
    Fd fresh(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fresh) return Destination::fresh(std::move(fresh));
    const int error = errno;
    if (error != EEXIST) return refusal_for(error, reason_for_create_error(error));
    const auto there = facts_at(parent, name);
    if (!there) return Refusal(Reason::cannot_be_created);
    // A link is replaced, never followed.
    if (!there->link && !there->regular) return Refusal(Reason::not_regular);
    // The container must survive a member that names it.
    if (there->id == kesto.id) return Refusal(Reason::is_container);
    if (!there->link && ::faccessat(parent, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return Refusal(Reason::read_only);
    // A large file about to be replaced gives back its clean cached pages
    // now, rather than while the new one needs the memory.
    if (!there->link && there->length >= kLargeReplaced) drop_clean_cache(parent, name);
    StagedFile staged = StagedFile::create(parent);
    if (!staged) return refusal_for(staged.error(), Reason::cannot_be_created);
    if (!there->link && !staged.take_attributes_of(*there)) return Refusal(Reason::cannot_be_created);
    return Destination::staged(std::move(staged), leaf, there, false);
}

Outcome passed(const std::string& stored, const Refusal& refusal) {
    if (const auto* failed = std::get_if<Outcome>(&refusal)) return *failed;
    Outcome outcome;
    outcome.pass_over(stored, std::get<Reason>(refusal));
    return outcome;
}

// Copies one member into the file its entry names, beneath `root`.
Outcome extract_member(int root, Source& kesto, const DirectoryReader::Entry& entry, HeapBlock& buffer) {
    const std::string stored = name_of(entry.record);
    const MemberName name = read_member_name(stored);
    if (name.verdict == NameVerdict::unsafe) return passed(stored, Reason::unsafe_name);
    if (name.verdict == NameVerdict::empty) return passed(stored, Reason::empty_name);
    Opened parent;
    if (!name.directory.empty()) {
        parent = open_directory_beneath(root, name.directory);
        if (!parent) return passed(stored, refusal_for(parent.error, Reason::no_such_directory));
    }
    auto made = destination_for(parent ? parent.fd.get() : root, name.leaf, kesto.facts);
    if (const auto* refusal = std::get_if<Refusal>(&made)) return passed(stored, *refusal);
    Destination& out = std::get<Destination>(made);

    Outcome outcome;
    // The block held now is given back by the resize, so it counts as free:
    // otherwise a member after a large one could get a chunk of nothing.
    const DWORD size = entry.record.size;
    const DWORD buf_size = chunk_size(size, heap::free_memory() + buffer.size());
    if (size > 0 && (!buffer.resize(buf_size, Fill::overwritten) || !buffer.held())) {
        outcome.write_failed = true;  // a new file stays empty, an old one keeps its bytes
        out.finish(false);
        return outcome;
    }
    // Only bytes read from the container reach the member file, and a file
    // that stood there is replaced only by a whole member.
    outcome |= copy_member(kesto, entry, out.fd(), buffer);
    outcome.read_failed |= entry.bytes_missing;
    switch (out.finish(!outcome.read_failed && !outcome.write_failed)) {
        case Destination::Finish::done: break;
        case Destination::Finish::failed: outcome.write_failed = true; break;
        case Destination::Finish::changed: outcome.pass_over(stored, Reason::changed); break;
    }
    return outcome;
}

}  // namespace

Outcome break_kesto(LPBYTE kesto_name) {
    // One copy buffer for the whole call, resized for every member.
    HeapBlock buffer = HeapBlock::obtain(kNameCapacity);
    const Fd root(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return Outcome::write_failure();
    auto [container, outcome] = open_container(kesto_name);
    if (!container) return outcome;
    Source kesto{container->fd.get(), container->facts, ReadWindow(container->fd.get())};

    // Members are read at their own positions, so the walk never loses its
    // place whatever their order.
    while (const auto entry = container->directory.next()) {
        try {
            outcome |= extract_member(root.get(), kesto, *entry, buffer);
        } catch (const std::bad_alloc&) {
            outcome.write_failed = true;  // this member only: the next may need less
        }
    }
    if (container->directory.cut_short()) outcome.read_failed = true;
    // The run ends only once every file it displaced is gone.
    wait_for_deferred_closes();
    return outcome;
}
