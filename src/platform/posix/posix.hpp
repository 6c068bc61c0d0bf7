// What the POSIX backend's files share, and what the Linux backend builds on.
#pragma once

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/file.hpp"

namespace kesto::posix {

// The tool's word for a system error number.
Error error_of(int error_number);
// The tool's word for errno as it stands.
Error last_error();

// Opening a directory only to reach the names in it needs no permission to
// read it where the system has a flag for that.
#if defined(O_PATH)
inline constexpr int kSearchOnly = O_PATH;
#elif defined(O_SEARCH)
inline constexpr int kSearchOnly = O_SEARCH;
#else
inline constexpr int kSearchOnly = O_RDONLY;
#endif

inline int fd_of(const File& file) { return static_cast<int>(file.native()); }
inline File adopt(int fd) { return fd >= 0 ? File(fd) : File(); }

// A write lock on the whole of `fd` by the fcntl `command` (a waiting
// one), which may be a Linux one.
Error lock_whole_file(int fd, int command);

FileFacts facts_from(const struct stat& st);
// What stands at `name` in `dir`; a link itself unless `follow`.
Result<FileFacts> facts_at(int dir, const char* name, bool follow);

// The directory `path` beneath `root`, one component at a time; a link is
// followed while it stays beneath `root`.
Result<File> walk_beneath(int root, std::string_view path);

// Whether the kernel lets this process write `name` in `dir`. An immutable
// file is read-only, whatever its bits and ACL: the kernel refuses a write
// of one with EPERM, and a write its permissions refuse with EACCES.
Error write_access(int dir, const char* name);

// Forces a directory's entries to disk. Error::unsupported when the
// directory cannot be opened for it (it may be searched but not read).
Error sync_directory(int dir);

// A hidden name no other run picks, remembered for the signal handlers
// before anything is made under it. Empty, errno set, when every slot of
// the handlers' table is taken or `make` fails other than for a name taken.
template <class Make>
std::string claim_hidden_name(int dir, Make make);

// The signal handlers' table of hidden names to remove. A slot (its index)
// or -1 with errno set.
int remember_pending(int dir, const std::string& name);
void forget_pending(int dir, const std::string& name);
// From now on the handlers remove `name` only while it holds the open file
// `fd` (-1: no longer open), or, once pending_holds names them, `own` (the
// staged file; an inode of 0 when it is known only by its descriptor) or
// `replaced` (the file a commit swaps under the name).
void pending_file(int dir, const std::string& name, int fd);
void pending_holds(int dir, const std::string& name, const FileId& own, const FileId& replaced);
// Between the two, SIGINT, SIGTERM and SIGHUP wait, and then end the run
// as they would have: a file made at a name that is not hidden is entered
// in the table before any signal can fall.
void hold_signals();
void release_signals();
// Removes `name` in `dir`, a hidden name a done commit no longer needs; one
// that stays is kept for take_leftovers.
void remove_leftover(int dir, const char* name);
std::string unique_hidden_name();
// The signals whose handlers remove the hidden names.
inline constexpr std::array kCleanupSignals{SIGINT, SIGTERM, SIGHUP};

template <class Make>
std::string claim_hidden_name(int dir, Make make) {
    constexpr int kNameAttempts = 100;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = unique_hidden_name();
        if (remember_pending(dir, name) < 0) return {};
        if (make(name.c_str())) return name;
        const int error = errno;
        forget_pending(dir, name);
        errno = error;
        if (error != EEXIST) break;
    }
    return {};
}

// Nanoseconds on a clock that never goes back.
std::uint64_t monotonic_nanoseconds();

// Counts the calls of forget_process_facts: a value a backend asked once
// is asked again when this has moved on.
std::uint32_t process_facts_generation();
// The process's umask, asked once.
mode_t process_umask();

// A fact of the process asked of the system the first time it is needed.
template <class T>
class AskedOnce {
public:
    template <class Ask>
    const T& get(Ask ask) {
        if (seen_ != process_facts_generation()) {
            value_ = ask();
            seen_ = process_facts_generation();
        }
        return value_;
    }

private:
    T value_{};
    std::uint32_t seen_ = 0;
};

// Whether a new file in `dir` may have taken an access ACL from the
// directory's default ACL.
bool may_have_inherited_acl(int dir);

// The plain forms of the commit, which the Linux backend falls back to.
// Replaces `expected` at `name` with the file at `staged`: looked at just
// before the rename, which is the strongest check POSIX offers.
Error rename_over_checked(int dir, const char* staged, const char* name, const FileFacts& expected);
// Gives the file at `staged` the free `name`, never replacing what turned
// up there meanwhile (a link cannot replace), then removes `staged`.
Error link_at_free_name(int dir, const char* staged, const char* name);

}  // namespace kesto::posix
