#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/fd.hpp"

namespace {

using namespace kesto;

// The system running short fails the run; a bad or forbidden name is only
// passed over. The two must never be confused either way.
TEST(ResourceError, OnlyShortagesOfTheSystem) {
    for (const int error : {EMFILE, ENFILE, ENOSPC, EDQUOT, ENOMEM, EIO, EFBIG})
        EXPECT_TRUE(is_resource_error(error)) << std::strerror(error);
    for (const int error : {0, ENOENT, ENOTDIR, EACCES, EPERM, EEXIST, EISDIR, ELOOP, EXDEV, EROFS, ENAMETOOLONG, EINVAL})
        EXPECT_FALSE(is_resource_error(error)) << std::strerror(error);
}

}  // namespace
