/*
 * Accounts for a heap of limited capacity, opens regular files through owning handles, and parses
 * text byte by byte. HeapBlock's resize and release report changes of size through note_held to
 * shared counters, from which free_memory tells whether the next growth may go ahead. The
 * functions that open descriptors, and open_for_update, share regular_file, which takes its facts
 * from the descriptor just opened. BlockReader fills its block through read_at, and
 * DosTextReader's parsers draw on get with a one-byte push-back.
 */
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------- heap

namespace {
// Shared by all blocks and unguarded, so blocks may be resized or released by only one thread at a
// time.
DWORD g_capacity = heap::kDefaultCapacity;
DWORD g_held = 0;
DWORD g_peak = 0;

void note_held(DWORD held) {
    g_held = held;
    if (held > g_peak) g_peak = held;
}
}  // namespace

namespace heap {
void set_capacity(DWORD bytes) { g_capacity = bytes; }
DWORD capacity() { return g_capacity; }
// The capacity can be set below what is already held; the test gives 0 then instead of a wrapped,
// huge number.
DWORD free_memory() { return g_held < g_capacity ? g_capacity - g_held : 0; }
DWORD peak_held() { return g_peak; }
// Blocks still held count towards the new peak, so it restarts from them and not from 0.
void reset_peak() { g_peak = g_held; }
}  // namespace heap

HeapBlock HeapBlock::obtain(DWORD bytes) {
    HeapBlock block;
    block.resize(bytes);
    return block;
}

namespace {
// Copies run several times faster into and out of page-aligned buffers.
constexpr std::size_t kBlockAlignment = 4096;

BYTE* allocate_aligned(DWORD bytes) {
    // aligned_alloc is given a multiple of the alignment: 5000 bytes become 8192. The counters
    // record the 5000 asked for, not the rounding.
    const std::size_t rounded = (std::size_t{bytes} + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    return static_cast<BYTE*>(std::aligned_alloc(kBlockAlignment, rounded));
}
}  // namespace

bool HeapBlock::resize(DWORD bytes) {
    if (bytes == size_) return true;
    if (bytes == 0) {
        release();
        return true;
    }
    // Only the growth is charged: with 600 of 1000 bytes held by this block, 900 needs 300 of the
    // 400 free. The old and new memory exist side by side during the copy, which the counters do
    // not show.
    if (bytes > size_ && bytes - size_ > heap::free_memory()) {
        release();
        return false;
    }
    BYTE* moved = allocate_aligned(bytes);
    if (moved == nullptr) {
        release();
        return false;
    }
    const DWORD kept = std::min(bytes, size_);
    if (kept > 0) std::memcpy(moved, data_, kept);
    std::memset(moved + kept, 0, bytes - kept);
    std::free(data_);
    data_ = moved;
    // Must come before size_ changes, since it takes the old size off the total.
    note_held(g_held - size_ + bytes);
    size_ = bytes;
    return true;
}

void HeapBlock::release() {
    if (data_ == nullptr) return;
    std::free(data_);
    note_held(g_held - size_);
    data_ = nullptr;
    size_ = 0;
}

// ---------------------------------------------------------------- files

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {
// Keeps `fd` when it is a regular file, with its facts; closes it otherwise.
Fd regular_file(int fd, FileFacts& facts) {
    // Owned from the first line, so each early return closes the descriptor; facts is written only
    // on success.
    Fd handle(fd);
    struct stat st {};
    if (!handle || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
    facts = FileFacts{FileId{st.st_dev, st.st_ino}, static_cast<std::uint64_t>(st.st_size)};
    return handle;
}
}  // namespace

Fd open_file_for_reading(const char* name, FileFacts& facts) {
    // O_NONBLOCK lets a FIFO open at once without a writer, and the regular-file test then closes
    // it.
    return regular_file(::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC), facts);
}

Fd open_file_for_writing(const char* name, FileFacts& facts) {
    return regular_file(::open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666), facts);
}

std::size_t descriptor_budget(std::size_t wanted) {
    // Room for the standard streams, the container, the list and the rest.
    constexpr rlim_t kReserve = 32;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // With 100 wanted, a soft limit of 64 and a hard one of 4096, the soft limit rises to 132 and
    // 100 is returned. With both at 64 the answer is 32.
    const rlim_t needed = static_cast<rlim_t>(wanted) + kReserve;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return wanted;
    // The comparison keeps the unsigned subtraction from wrapping when the limit is below the
    // reserve.
    return limit.rlim_cur > kReserve ? std::min<std::size_t>(wanted, limit.rlim_cur - kReserve) : 0;
}

bool empty_file(int fd) { return ::ftruncate(fd, 0) == 0; }

std::size_t read_at(int fd, std::uint64_t position, void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = position + done;
        // A larger position would turn negative as an off_t.
        if (at > static_cast<std::uint64_t>(INT64_MAX)) break;
        const ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // The end of the file and an error both stop the loop, so a short count does not tell them
        // apart.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool write_all(int fd, const void* buffer, std::size_t count) {
    const auto* in = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t put = ::write(fd, in, count);
        if (put < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a failure; otherwise the loop could spin for ever.
        if (put <= 0) return false;
        in += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool BlockReader::read_exact(void* out, std::size_t count) {
    auto* to = static_cast<BYTE*>(out);
    while (count > 0) {
        // Both start at 0, so the first call fills the block. A request for 12 bytes with 5 left
        // copies 5, refills, then copies 7. On false, the bytes already copied out are consumed.
        if (begin_ == end_) {
            begin_ = 0;
            end_ = read_at(fd_, next_, block_.data(), block_.size());
            next_ += end_;
            if (end_ == 0) return false;
        }
        const std::size_t take = std::min(count, end_ - begin_);
        std::memcpy(to, block_.data() + begin_, take);
        begin_ += take;
        to += take;
        count -= take;
    }
    return true;
}

File open_for_reading(const char* name) { return File(std::fopen(name, "rbe")); }

File open_for_update(const char* name, FileFacts& facts) {
    Fd fd = regular_file(::open(name, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666), facts);
    if (!fd) return nullptr;
    // The descriptor is only lent here: should fdopen fail, fd still closes it.
    File f(::fdopen(fd.get(), "r+b"));
    if (f) fd.release();  // the stream owns the descriptor now
    return f;
}

bool seek_to(std::FILE* f, std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool write_all(std::FILE* f, const void* buffer, std::size_t count) {
    // Success means the stream took the bytes; some may still be in its buffer, so a disk error
    // can show up later, at a flush, seek or close.
    return std::fwrite(buffer, 1, count, f) == count;
}

std::optional<FileId> file_id(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// ---------------------------------------------------------------- DOS text

namespace {
constexpr int kEndOfText = 0x1A;
constexpr int kCarriageReturn = 0x0D;
}  // namespace

int DosTextReader::get() {
    if (pending_ >= 0) {
        const int c = pending_;
        pending_ = -1;
        return c;
    }
    // Bytes may follow a 0x1A in the file; without this flag the next call would read on into
    // them.
    if (ended_) return EOF;
    int c;
    do {
        c = getc_unlocked(file_);
    } while (c == kCarriageReturn);
    if (c == EOF || c == kEndOfText) {
        ended_ = true;
        return EOF;
    }
    return c;
}

void DosTextReader::unget(int c) {
    if (c != EOF) pending_ = c;
}

std::optional<WORD> DosTextReader::read_count() {
    int c;
    do {
        c = get();
    } while (is_text_space(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = get();
    }
    // Only the low 16 bits are kept, so the sum may wrap freely.
    WORD value = 0;
    bool any_digit = false;
    while (c >= '0' && c <= '9') {
        value = static_cast<WORD>(value * 10u + static_cast<unsigned>(c - '0'));
        any_digit = true;
        c = get();
    }
    // "12abc" gives 12 and leaves "abc" for the next word. A sign without digits is not put back.
    unget(c);
    if (!any_digit) return std::nullopt;
    // "-1" gives 65535.
    return negative ? static_cast<WORD>(0u - value) : value;
}

bool DosTextReader::read_word(Word& word) {
    word = Word{};
    int c;
    do {
        c = get();
    } while (is_text_space(c));
    if (c == EOF) return false;
    while (c != EOF && !is_text_space(c)) {
        // A NUL is not white space, so it stays inside the word, where a C string would end early.
        if (c == 0) word.holds_nul = true;
        // Bytes past the field are dropped but still counted, which is how too_long can tell.
        if (word.length < kNameFieldLength) word.text[word.length] = static_cast<char>(c);
        ++word.length;
        c = get();
    }
    // The byte that ended the word is white space, or the end: nothing to keep.
    return true;
}
