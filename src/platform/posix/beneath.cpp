/*
 * Passes the root's descriptor and the path on to posix::walk_beneath and returns its result.
 */
#include "platform/names.hpp"
#include "platform/posix/posix.hpp"

namespace kesto {

Result<File> open_directory_beneath(const File& root, std::string_view path) {
    return posix::walk_beneath(posix::fd_of(root), path);
}

}  // namespace kesto
