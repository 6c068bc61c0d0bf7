// A staged file under a hidden name beside the name it is to take, marked
// delete-on-close while it is written, so that however the process ends
// then, the file goes with it. The commit unmarks it and renames it over
// the name (MoveFileExW), having looked at what stands there just before:
// what Windows cannot do is look at what a rename displaced, but it never
// displaces a directory, and a container held for reading cannot be
// displaced at all.
#include <array>
#include <atomic>
#include <cstdio>

#include "platform/names.hpp"
#include "platform/staging.hpp"
#include "platform/windows/windows.hpp"

namespace kesto {

using windows::handle_of;
using windows::last_error;
using windows::mark_for_deletion;

namespace {

// How long a replace waits for others to close the file it replaces: 50
// rounds of 20 ms.
constexpr int kRenameRounds = 50;
constexpr DWORD kRenamePause = 20;

// The process id, a counter and the clock: no other run picks the same.
std::string unique_hidden_name() {
    static std::atomic<unsigned> counter{0};
    static const DWORD pid = ::GetCurrentProcessId();
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), ".dazivari-%lu-%u-%llx", static_cast<unsigned long>(pid), ++counter,
                  static_cast<unsigned long long>(now.QuadPart) & 0xFFFFFFFFull);
    return text.data();
}

// The attributes a file keeps once it has its name: the hidden one goes.
Error show(HANDLE h) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return last_error();
    basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_HIDDEN};
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ? Error::none : last_error();
}

}  // namespace

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        dir_ = std::exchange(other.dir_, File::kNone);
        file_ = std::move(other.file_);
        name_ = std::exchange(other.name_, {});
    }
    return *this;
}

Result<StagedFile> StagedFile::create(const File& dir) { return create_named(dir, 0); }

// The directory's inherited permissions, as for any new file there.
Result<StagedFile> StagedFile::create_replacing(const File& dir, const FileFacts&, Start) { return create_named(dir, 0); }

Result<StagedFile> StagedFile::create_named(const File& dir, std::uint32_t) {
    constexpr int kNameAttempts = 100;
    StagedFile staged;
    staged.dir_ = dir.native();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string leaf = unique_hidden_name();
        const auto path = windows::path_in(dir, leaf);
        if (!path) return last_error();
        // In the table before it exists: a Ctrl-C can come at any moment.
        windows::remember_pending(*path);
        auto file = windows::open_at(dir, leaf.c_str(),
                                     {GENERIC_READ | GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, 0, FILE_ATTRIBUTE_HIDDEN});
        if (!file) {
            windows::forget_pending(*path);
            if (file.error() == Error::exists) continue;
            return file.error();
        }
        // Marked, it goes with the handle: also when the process is killed.
        mark_for_deletion(handle_of(*file), true);
        staged.file_ = std::move(*file);
        staged.name_ = windows::narrow(*path);
        return staged;
    }
    return Error::exists;
}

Error StagedFile::take_attributes_of(const FileFacts& replaced) {
    // Windows' permissions are the directory's inherited ones, as for any new
    // file there; the read-only attribute is all that FileFacts carries.
    if ((replaced.permissions & 0222) != 0) return Error::none;
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle_of(file_), FileBasicInfo, &basic, sizeof basic)) return last_error();
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    return ::SetFileInformationByHandle(handle_of(file_), FileBasicInfo, &basic, sizeof basic) ? Error::none
                                                                                               : last_error();
}

void StagedFile::discard() {
    // Still marked, the file goes with its handle; the name is removed as
    // well, for the file that was unmarked before its commit failed.
    file_.reset();
    if (name_.empty()) return;
    const auto path = windows::wide(name_);
    if (path) {
        ::DeleteFileW(path->c_str());
        windows::forget_pending(*path);
    }
    name_.clear();
}

Error StagedFile::commit(const char* name, const std::optional<FileFacts>& expected, bool durable) {
    const auto give_up = [this](Error e) {
        discard();
        return e;
    };
    // Not ours to close: the caller's directory outlives the file.
    const windows::Borrowed dir(dir_);
    const auto target = windows::path_in(dir.file, name);
    const auto staged = windows::wide(name_);
    if (!target || !staged) return give_up(Error::other);
    if (durable)
        if (const Error e = sync(file_); e != Error::none) return give_up(e);
    if (const Error e = show(handle_of(file_)); e != Error::none) return give_up(e);

    // From the unmarking to the rename, a Ctrl-C waits, then removes the name.
    const windows::PendingLock held;
    if (!mark_for_deletion(handle_of(file_), false)) return give_up(last_error());
    if (const Error e = file_.close(); e != Error::none) return give_up(e);
    const DWORD how = (durable ? MOVEFILE_WRITE_THROUGH : 0) | (expected ? MOVEFILE_REPLACE_EXISTING : 0);
    // A file that anyone holds open, even for a look at it, cannot be
    // replaced: the rename is tried again for a while, each time after
    // looking again at what stands there.
    for (int round = 0;; ++round) {
        if (expected && !same_file(look_up(dir.file, name), *expected)) return give_up(Error::changed);
        // Without MOVEFILE_REPLACE_EXISTING a name taken meanwhile is never replaced.
        if (::MoveFileExW(staged->c_str(), target->c_str(), how)) break;
        const DWORD e = ::GetLastError();
        if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return give_up(Error::changed);
        const bool in_use = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION;
        if (!expected || !in_use || round == kRenameRounds) return give_up(windows::error_of(e));
        ::Sleep(kRenamePause);
    }
    windows::forget_pending(*staged);
    name_.clear();
    return Error::none;
}

// The console handler runs on a thread of its own and takes the table's
// lock, which every commit holds: there is no turn to wait for.
// A replace is one rename, which leaves nothing to remove.
std::vector<Leftover> take_leftovers() { return {}; }


}  // namespace kesto
