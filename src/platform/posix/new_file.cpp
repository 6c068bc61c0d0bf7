// New files at their names, in the signal handlers' table while unkept.
#include <fcntl.h>
#include <unistd.h>

#include "platform/new_file.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

namespace {
constexpr mode_t kNewFileMode = 0666;  // less the umask, as any new file
}

Result<NewFile> NewFile::create(const File& dir, const char* name) {
    const int at = posix::fd_of(dir);
    NewFile made;
    made.dir_ = dir.native();
    // No signal between the file's making and its entry in the table.
    posix::hold_signals();
    made.file_ = posix::adopt(::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
    const Error made_error = made.file_ ? Error::none : posix::last_error();
    bool entered = false;
    if (made.file_ && posix::remember_pending(at, name) >= 0) {
        posix::pending_file(at, name, posix::fd_of(made.file_));
        entered = true;
    }
    const Error entry_error = entered ? Error::none : posix::last_error();
    posix::release_signals();
    if (made_error != Error::none) return made_error;
    made.name_ = name;
    if (!entered) {
        // A file the handlers could not remove is not written.
        made.discard();
        return entry_error;
    }
    return made;
}

Error NewFile::keep() {
    if (!name_.empty()) posix::forget_pending(static_cast<int>(dir_), name_);
    name_.clear();
    return file_.close();
}

void NewFile::discard() {
    if (!name_.empty() && file_) {
        const int at = static_cast<int>(dir_);
        // Another process's file, put at the name meanwhile, stays.
        const auto own = facts_of(file_);
        if (own && same_file(posix::facts_at(at, name_.c_str(), false), *own)) ::unlinkat(at, name_.c_str(), 0);
    }
    keep();
}

}  // namespace kesto
