// Staging under a hidden name, committed by the plain forms.
//
// What this backend cannot keep of a file it replaces: POSIX.1-2008 has no
// call for access ACLs or extended attributes, so the new file has only the
// old one's permission bits (and owner and group where they may be set),
// set last and exactly. Under a default ACL of the directory it also keeps
// the named entries that ACL gives every new file, which the old group bits
// cap but cannot remove. The plain
// rename cannot look at what it replaces: a file another process puts at
// the name between the check and the rename is replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix.hpp"
#include "platform/staging.hpp"

namespace kesto {

namespace {
constexpr std::uint32_t kNewFileMode = 0666;  // less the umask, as any new file
}

Result<StagedFile> StagedFile::create(const File& dir) { return create_named(dir, kNewFileMode); }

// POSIX.1-2008 has no file without a name.
Result<StagedFile> StagedFile::create_unnamed(const File&) { return Error::unsupported; }

// Not known here: taken to be so, and so the bits are always set.
bool posix::may_have_inherited_acl(int) { return true; }

Error StagedFile::commit(const char* name, const std::optional<FileFacts>& expected, bool durable) {
    const int dir = static_cast<int>(dir_);
    placed_ = false;
    Error e = keep_permissions();
    if (e == Error::none && durable) e = sync(file_);
    if (e == Error::none) e = close_file(expected ? expected->id : FileId{});
    if (e == Error::none) {
        e = expected ? posix::rename_over_checked(dir, name_.c_str(), name, *expected)
                     : posix::link_at_free_name(dir, name_.c_str(), name);
    }
    if (e != Error::none) {
        discard();
        return e;
    }
    posix::forget_pending(dir, name_);
    name_.clear();
    // The rename is done: a directory that cannot be opened for its sync
    // keeps it as durable as the file system makes it.
    placed_ = true;
    if (durable && (e = posix::sync_directory(dir)) != Error::unsupported) return e;
    return Error::none;
}

}  // namespace kesto
