/*
 * Opens and examines files by name, relative to a directory descriptor. The functions that open
 * take a file's facts from the descriptor they got, so a name re-pointed meanwhile cannot pair one
 * file's facts with another's bytes. The look-ups ask by name and hold nothing open.
 */
#include "platform/names.hpp"

#include "platform/host_names.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix.hpp"

namespace kesto {

using posix::adopt;
using posix::fd_of;
using posix::last_error;

// A name's bytes are the file name's bytes; only "/" separates.
const HostNames& host_names() {
    static const HostNames posix_names{};
    return posix_names;
}

const File& working_directory() {
    static const File cwd(AT_FDCWD);
    return cwd;
}

Result<Opened> open_for_reading(const File& dir, const char* name) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, for the kind check below
    // to refuse.
    File file =
        adopt(::openat(fd_of(dir), name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return last_error();
    auto facts = facts_of(file);
    if (!facts) return facts.error();
    if (!facts->regular()) return Error::not_regular;
    return Opened{std::move(file), *facts};
}

Result<Opened> open_stream_for_reading(const char* name) {
    File file = adopt(::open(name, O_RDONLY | O_CLOEXEC));
    if (!file) return last_error();
    auto facts = facts_of(file);
    if (!facts) return facts.error();
    return Opened{std::move(file), *facts};
}

Result<FileFacts> look_up_for_reading(const File& dir, const char* name) {
    auto facts = posix::facts_at(fd_of(dir), name, true);
    if (!facts) return facts;
    if (!facts->regular()) return Error::not_regular;
    // AT_EACCESS checks the effective ids, as an open would; the default checks the real ones,
    // which differ in a set-user-ID program.
    if (::faccessat(fd_of(dir), name, R_OK, AT_EACCESS) != 0) return last_error();
    return facts;
}

Error look_up_for_directory(const File& dir, const char* name) {
    const auto facts = posix::facts_at(fd_of(dir), name, true);
    if (!facts) return facts.error();
    return facts->kind == Kind::directory ? Error::none : Error::not_a_directory;
}

Result<File> open_in_place(const File& dir, const char* name, const FileId& expected) {
    File file = adopt(::openat(fd_of(dir), name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return last_error();
    const auto facts = facts_of(file);
    if (!facts) return facts.error();
    // The name may lead elsewhere since `expected` was taken, so the open descriptor's identity
    // decides.
    if (!facts->regular() || facts->id != expected) return Error::changed;
    return file;
}

Error posix::write_access(int dir, const char* name) {
    if (::faccessat(dir, name, W_OK, AT_EACCESS) == 0) return Error::none;
    // Linux gives EPERM for an immutable file, EACCES where the mode refuses.
    return errno == EPERM ? Error::read_only : last_error();
}

}  // namespace kesto
