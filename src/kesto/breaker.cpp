#include "kesto/breaker.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "kesto/directory_reader.hpp"
#include "kesto/member_name.hpp"
#include "kesto/placing.hpp"
#include "platform/advice.hpp"
#include "platform/block_writer.hpp"
#include "platform/deferred_close.hpp"
#include "platform/heap.hpp"
#include "platform/names.hpp"
#include "platform/process.hpp"
#include "platform/staging.hpp"
#include "platform/workers.hpp"

using namespace kesto;

namespace {

// Small members come out of a window over the container, read in large
// blocks, rather than with a read each: in a container the builder wrote
// they follow one another.
constexpr std::size_t kWindowSize = 256 * 1024;
constexpr std::size_t kSmallMember = kWindowSize / 4;

struct Source {
    const Container& kesto;
    BlockReader window;
    Progress done;
    const ProgressSink& progress;
    NameGuess names{};
};

// What a member's copy met: the error of a write that failed, or of a read
// of the container that failed after `read` bytes.
struct Copied {
    Error written = Error::none;
    Error read_error = Error::none;
    std::uint64_t read = 0;
};

// Copies a member's bytes from the container through `to`, then writes out
// what `to` still holds.
Copied copy_through(BlockWriter& to, const File& container, const DirectoryReader::Entry& entry, bool holes) {
    const auto had = to.copy_from(&container, entry.start, holes, entry.record.size, ShortRead::stop);
    if (!had) return {had.error()};
    return {to.flush(), to.read_error(), *had};
}

// Copies a member: from the window when it is small and whole there (a
// container with holes keeps the hole-aware copy), else chunk by chunk.
Copied copy_member(Source& source, const DirectoryReader::Entry& entry, const File& out, const HeapBlock& buffer) {
    const DWORD size = entry.record.size;
    if (size == 0) return {};
    const bool holes = source.kesto.facts.may_have_holes;
    const bool windowed = !holes && size <= kSmallMember && size <= buffer.size();
    if (const BYTE* bytes = windowed ? source.window.view(entry.start, size) : nullptr)
        return {write_at(out, 0, bytes, size)};
    BlockWriter to(out, buffer, 0);
    if (source.progress) {
        // A large member shows its progress as it is copied.
        to.on_written = [&source](std::uint64_t bytes) {
            source.done.bytes_done += bytes;
            source.progress(source.done);
        };
    }
    return copy_through(to, source.kesto.file, entry, holes);
}

// What a member that could not be written whole left, said by its name: a
// file that stood there keeps its bytes; a new one holds what reached it.
Passed left_by(const std::string& stored, const Destination& out, DWORD size, Error cause) {
    if (out.replaces()) return Passed(stored, Reason::kept_old, 0, 0, {}, cause);
    const auto facts = facts_of(out.file());
    return Passed(stored, Reason::partly_written, facts ? facts->length : 0, size, {}, cause);
}

// The directory a member's name places it in, beneath the working directory.
Step<File> member_directory(const MemberName& name, const std::string& stored) {
    if (name.directory.empty()) return File();
    auto dir = open_directory_beneath(working_directory(), name.directory);
    if (dir) return std::move(*dir);
    if (is_resource(dir.error())) return passed_over(stored, dir.error(), Doing::creating);
    // A link that would lead out is no directory of this one's either.
    Outcome o;
    o.pass_over(stored, dir.error() == Error::permission ? Reason::permission_denied : Reason::no_such_directory);
    return o;
}

struct Member;
Outcome conclude(Member& m);

// A member on its way: its name made and its file open (or its outcome
// known), its bytes copied by a worker or by the main thread, then finished
// in member order. A small member in the working directory is made, written
// and finished whole by a worker; the main thread then only says what it met.
struct Member : Job {
    Member() : Job([](Job& job) { static_cast<Member&>(job).work(); }) {}

    DirectoryReader::Entry entry;
    std::string stored;
    std::string key;           // its leaf as compared with the others' in flight; empty when it has none
    File directory;            // its directory part, open until its file is finished
    std::optional<Destination> out;
    Outcome outcome;           // what was said before its copy (a name passed over)
    HeapBlock buffer;          // its copy buffer, held while a worker copies
    const File* container = nullptr;
    bool holes = false;
    DWORD chunk = 0;           // its copy buffer's size, as the chunk rule gives it
    bool no_memory = false;    // no copy buffer could be had
    bool handed_over = false;  // copied by a worker
    Copied copied;
    std::atomic<std::uint64_t> bytes_written{0};

    // A member made whole by a worker: its leaf, its bytes (in the window,
    // which stays put until it is done), what the name was guessed to hold.
    bool whole = false;
    bool in_turn = false;  // on a worker, which names files only in a turn
    std::string leaf;
    const BYTE* window = nullptr;
    const ContainerIds* container_ids = nullptr;
    NameGuess guess;
    Outcome concluded;
    // Short of descriptors, memory or room beside the others in flight: the
    // main thread makes it again once they are done, as a serial run met it.
    bool again = false;

    void work() {
        if (whole) {
            make_whole();
        } else {
            copy();
        }
    }

    void make_whole() {
        std::optional<NamingTurn> turn;
        if (in_turn) turn.emplace();
        try {
            auto made = member_destination(working_directory(), leaf, stored, *container_ids, guess);
            if (!made) {
                again = made.outcome.write_failed;
                concluded = std::move(made.outcome);
                return;
            }
            out = std::move(*made.value);
            if (entry.record.size > 0) copied.written = write_at(out->file(), 0, window, entry.record.size);
            concluded = conclude(*this);
        } catch (const std::bad_alloc&) {
            // Nothing of it is left: an unfinished file goes with its destination.
            out.reset();
            again = true;
        }
    }

    // On a worker: the chunked copy a serial run makes, with a block of the
    // chunk a serial run gives it, taken once the heap has that much free:
    // no member fails for memory because others run beside it.
    void copy() {
        // The copy writes only what it read into the block: nothing to zero.
        if (!buffer.obtain_once_free(chunk, HeapBlock::Fill::any)) {
            no_memory = true;
            return;
        }
        BlockWriter to(out->file(), buffer, 0);
        to.on_written = [this](std::uint64_t bytes) { bytes_written.fetch_add(bytes, std::memory_order_relaxed); };
        copied = copy_through(to, *container, entry, holes);
        buffer.release();
    }
};

// What a member's copy left, said by its name, and its file finished.
Outcome conclude(Member& m) {
    Outcome outcome = std::move(m.outcome);
    if (!m.out) return outcome;
    Destination& out = *m.out;
    const std::string& stored = m.stored;
    const DWORD size = m.entry.record.size;
    if (m.no_memory) {
        outcome.write_failed = true;  // a new file stays empty, an old one keeps its bytes
        outcome.say(left_by(stored, out, size, Error::no_memory));
        outcome |= finished(out, out.finish(false), stored);
        return outcome;
    }
    // Only bytes read from the container reach the member file, and a file
    // that stood there is replaced only by a whole member.
    if (m.copied.written != Error::none) {
        outcome.write_failed = true;
        outcome.say(left_by(stored, out, size, m.copied.written));
    } else if (m.copied.read_error != Error::none) {
        // The container's bytes could not be read: cut short where the read failed.
        outcome.read_failed = true;
        outcome.say(Passed(stored, out.replaces() ? Reason::cut_short_kept : Reason::cut_short, m.copied.read, size, {},
                           m.copied.read_error));
    } else if (m.entry.bytes_missing) {
        outcome.read_failed = true;
        outcome.say(Passed(stored, out.replaces() ? Reason::cut_short_kept : Reason::cut_short, m.entry.bytes_there, size));
    }
    const bool replaces = out.replaces();
    const Error done = out.finish(!outcome.read_failed && !outcome.write_failed);
    if (done != Error::none && done != Error::changed && !outcome.write_failed) {
        outcome.write_failed = true;
        outcome.say(replaces ? Passed(stored, Reason::kept_old, 0, 0, {}, done)
                             : Passed(stored, Reason::partly_written, 0, size, {}, done));
    }
    outcome |= finished(out, done == Error::changed ? done : Error::none, stored);
    return outcome;
}

// Names compared as a system that ignores case would: two members whose
// names may be one file never run side by side.
std::string compared_form(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

// Members on their way at once, enough to keep four workers busy: each holds
// two descriptors at most, and a hidden name where its file is staged.
constexpr std::size_t kMostInFlight = 8;
// Descriptors left for the member being finished, as a serial run has them:
// its file, its directory, what its commit and look-ups open.
constexpr std::size_t kSerialDescriptors = 8;
// How many members at most run alone while the first removals are timed:
// twice as many as are timed.
constexpr std::size_t kMembersAlone = 16;
// While it waits for a copy, the main thread tells the progress this often.
constexpr unsigned kProgressTickMs = 100;

// The break, member by member. The main thread finishes members strictly
// in their order, saying what each met. It makes every other member's
// destination itself, and workers copy bytes into files already open; a
// small member in the working directory, whose name no member in flight
// shares, a worker makes, writes and finishes whole where `small_on_workers`.
class Break {
public:
    // Beside a serial run's needs, each member on its way may hold two
    // descriptors: where too few are spare, members go one at a time.
    Break(Source& source, unsigned workers, bool small_on_workers, std::size_t spare)
        : source_(source),
          small_on_workers_(small_on_workers),
          most_in_flight_(spare > kSerialDescriptors ? std::min(kMostInFlight, (spare - kSerialDescriptors) / 2) : 0),
          workers_(workers > 1 && most_in_flight_ >= 2 ? workers : 0),
          serial_(workers <= 1 || most_in_flight_ < 2),
          ids_{source.kesto.facts.id, std::nullopt} {}
    Break(const Break&) = delete;
    Break& operator=(const Break&) = delete;

    void member(const DirectoryReader::Entry& entry) {
        auto m = std::make_unique<Member>();
        m->entry = entry;
        m->stored = name_of(entry.record);
        m->container = &source_.kesto.file;
        m->holes = source_.kesto.facts.may_have_holes;
        m->container_ids = &ids_;
        place(*m);
        in_flight_.push_back(std::move(m));
        if (serial_ || in_flight_.size() >= most_in_flight_) retire_oldest();
        while (!in_flight_.empty() && !busy(*in_flight_.front())) retire_oldest();
    }

    // Every member finished; what they met, in member order.
    Outcome finish() {
        while (!in_flight_.empty()) retire_oldest();
        return std::move(outcome_);
    }

private:
    bool busy(const Member& m) const { return m.handed_over && !Workers::done(m); }

    void retire_oldest() {
        Member& m = *in_flight_.front();
        // A worker may be waiting for the memory of the main thread's block.
        if (m.handed_over && busy(m)) own_buffer_.release();
        if (m.handed_over)
            while (!workers_.wait_for(m, kProgressTickMs)) report_progress();
        if (m.again) make_again(m);
        if (m.whole) source_.names = m.guess;
        outcome_ |= m.whole ? std::move(m.concluded) : conclude(m);
        ++retired_;
        ++source_.done.members_done;
        bytes_done_ += m.entry.bytes_there;
        in_flight_.pop_front();
        report_progress();
    }
    void drain() {
        while (!in_flight_.empty()) retire_oldest();
    }
    // Every member handed over (or only those made whole) done, none
    // finished by the main thread yet. A worker may be waiting for the
    // memory of the main thread's block.
    void wait_for_workers(bool whole_only) {
        own_buffer_.release();
        for (const auto& m : in_flight_)
            if (m->handed_over && (m->whole || !whole_only))
                while (!workers_.wait_for(*m, kProgressTickMs)) report_progress();
    }
    // A member's bytes in the window, which moves only once no worker reads
    // from it; null where the window cannot hold them.
    const BYTE* window_bytes(const DirectoryReader::Entry& entry) {
        if (!source_.window.holds(entry.start, entry.record.size)) wait_for_workers(true);
        return source_.window.view(entry.start, entry.record.size);
    }
    // A member a worker could not make for want of what the others held,
    // made by the main thread once they are done.
    void make_again(Member& m) {
        wait_for_workers(false);
        m.whole = false;
        m.again = false;
        m.concluded = Outcome();
        auto made = member_destination(working_directory(), m.leaf, m.stored, ids_, source_.names);
        if (!made) {
            m.outcome = std::move(made.outcome);
            return;
        }
        m.out = std::move(*made.value);
        copy_now(m);
    }
    // Bytes of members finished, and of those on their way as far as written.
    void report_progress() {
        if (!source_.progress) return;
        std::uint64_t bytes = bytes_done_;
        for (const auto& m : in_flight_) bytes += m->bytes_written.load(std::memory_order_relaxed);
        source_.done.bytes_done = bytes;
        source_.progress(source_.done);
    }
    // Waits for the members in flight that `m` must follow: one of its name,
    // and, for a name with a directory part, every one (a directory part may
    // pass through a link that leads to another member's directory).
    void wait_for_names_before(Member& m, const MemberName& name) {
        if (!name.directory.empty()) {
            drain();
            return;
        }
        for (std::size_t i = in_flight_.size(); i-- > 0;) {
            if (in_flight_[i]->key != m.key) continue;
            for (std::size_t n = 0; n <= i; ++n) retire_oldest();
            return;
        }
    }
    // A step that ran short of descriptors or space while others are in
    // flight is tried again once they are finished, as a serial run would
    // have met it.
    template <class Make>
    auto with_room(Make make) {
        auto made = make();
        if (!made && made.outcome.write_failed && !in_flight_.empty()) {
            drain();
            made = make();
        }
        return made;
    }

    void place(Member& m) {
        const MemberName name = read_member_name(m.stored);
        if (name.verdict != NameVerdict::safe) {
            m.outcome.pass_over(m.stored, refusal_of(name.verdict));
            return;
        }
        m.outcome = notes_of(m.stored, name);  // said with its file; a failure to make it says only that
        m.key = compared_form(name.leaf);
        wait_for_names_before(m, name);
        if (name.directory.empty() && hand_over_whole(m, name.leaf)) return;
        auto parent = with_room([&] { return member_directory(name, m.stored); });
        if (!parent) {
            m.outcome = std::move(parent.outcome);
            return;
        }
        m.directory = std::move(*parent.value);
        const File& dir = m.directory ? m.directory : working_directory();
        auto made = with_room([&] { return member_destination(dir, name.leaf, m.stored, ids_, source_.names); });
        if (!made) {
            m.outcome = std::move(made.outcome);
            return;
        }
        m.out = std::move(*made.value);
        if (!name.directory.empty()) {
            // Nothing runs beside a member with a directory part: see wait_for_names_before.
            copy_here(m);
            return;
        }
        copy(m);
    }

    // A small member, whole in the window, to a worker: made, written and
    // finished there. False where it is for the main thread.
    bool hand_over_whole(Member& m, const std::string& leaf) {
        const DWORD size = m.entry.record.size;
        // As big a block as a serial run would take for it must be there to be had.
        const DWORD chunk = chunk_size(size, heap::capacity());
        if (serial_ || !small_on_workers_ || m.holes || size > kSmallMember || size > chunk ||
            chunk > heap::capacity())
            return false;
        // Where removing a displaced file waits for the device, the close
        // workers remove them, and more threads naming files beside them
        // only wait on one another (measured): the main thread names.
        const RemovalCost removal = displaced_removal_cost();
        if (removal == RemovalCost::waits_for_device) return false;
        m.window = size > 0 ? window_bytes(m.entry) : nullptr;
        if (size > 0 && m.window == nullptr) return false;
        // The first removals are timed one at a time, as workers removing
        // side by side would each wait for the others: while names are
        // being found taken (or none is known yet), a member runs alone,
        // but not for long where no file is displaced (a plain rename
        // replaces it) or none could be replaced.
        if (removal == RemovalCost::unknown && (source_.names.taken || retired_ == 0) && retired_ < kMembersAlone)
            wait_for_workers(true);
        m.leaf = leaf;
        m.guess = source_.names;
        m.whole = true;
        m.in_turn = true;
        m.handed_over = workers_.hand_over(m);
        if (!m.handed_over) {
            m.in_turn = false;
            m.run();
        }
        return true;
    }

    // The copy buffer a serial run gives the member: the chunk rule over the
    // whole heap, as the one block it would hold.
    void copy(Member& m) {
        const DWORD size = m.entry.record.size;
        if (size == 0) return;
        const DWORD chunk = chunk_size(size, heap::capacity());
        const bool windowed = !m.holes && size <= kSmallMember && size <= chunk;
        // A block of more than half the heap runs beside no other: the main
        // thread copies it, as a serial run does (measured: a worker only
        // added its hand-over to the 4 x 128 MiB break).
        const bool alone = chunk > heap::capacity() / 2;
        if (serial_ || windowed || alone || chunk == 0 || chunk > heap::capacity()) {
            copy_here(m);
            return;
        }
        m.chunk = chunk;
        m.handed_over = workers_.hand_over(m);
        if (!m.handed_over) {
            // No thread to be had: the main thread copies, no block of its own held.
            own_buffer_.release();
            m.run();
        }
    }

    // The member copied by the main thread, as a serial run copies it.
    void copy_here(Member& m) {
        const DWORD size = m.entry.record.size;
        // The block is taken, not only seen free: a worker may take its own
        // between a look and the taking. A resize that fails gives the block
        // held back, and once no member is in flight the heap is as a serial
        // run has it.
        const DWORD chunk = chunk_size(size, heap::capacity());
        while (!in_flight_.empty() && !own_buffer_.resize(chunk, HeapBlock::Fill::any)) retire_oldest();
        copy_now(m);
    }
    void copy_now(Member& m) {
        const DWORD size = m.entry.record.size;
        const DWORD chunk = chunk_size(size, heap::capacity());
        // An empty member's resize to 0 gives the block back, as on DOS.
        if (!own_buffer_.resize(chunk, HeapBlock::Fill::any) || (size > 0 && !own_buffer_.held())) {
            m.no_memory = true;
            return;
        }
        m.copied = copy_member(source_, m.entry, m.out->file(), own_buffer_);
    }

    Source& source_;
    bool small_on_workers_;
    std::size_t most_in_flight_;
    // Gone only after the workers, which finish every copy handed over first.
    std::deque<std::unique_ptr<Member>> in_flight_;
    Workers workers_;
    bool serial_;
    HeapBlock own_buffer_;
    ContainerIds ids_;
    std::uint64_t bytes_done_ = 0;
    std::size_t retired_ = 0;  // members finished
    Outcome outcome_;
};

}  // namespace

Outcome break_kesto(LPBYTE kesto_name, const ProgressSink& progress) {
    auto opened = open_container(kesto_name);
    if (!opened) return opened.outcome;
    Container& kesto = **opened.value;
    const std::uint64_t data_start = kesto.directory.data_offset();
    const std::uint64_t data_bytes = kesto.facts.length > data_start ? kesto.facts.length - data_start : 0;
    Source source{kesto, BlockReader(kesto.file, 0, kWindowSize), Progress{0, kesto.directory.count(), 0, data_bytes},
                  progress};

    // Members are read at their own positions, so the walk never loses its
    // place whatever their order.
    Outcome outcome;
    settle_process_facts();
    {
        // Small members side by side only where that was measured to gain
        // (or where the caller chose the workers).
        const bool small_on_workers = copy_workers_chosen() || names_side_by_side_pay(working_directory());
        Break run(source, copy_workers(), small_on_workers, spare_descriptors(kSerialDescriptors + 2 * kMostInFlight));
        while (const auto entry = kesto.directory.next()) run.member(*entry);
        outcome = run.finish();
    }
    if (kesto.directory.cut_short()) {
        outcome.read_failed = true;
        outcome.say(kesto.directory.cut_line(kesto_name));
    }
    // The run ends only once every file it displaced is gone.
    wait_for_deferred_closes();
    outcome |= leftovers_said();
    return outcome;
}
