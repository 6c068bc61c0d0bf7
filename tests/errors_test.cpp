#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/error.hpp"
#include "platform/posix/posix.hpp"

namespace {

using namespace kesto;

// The system running short fails the run; a bad or forbidden name is only
// passed over. The two must never be confused either way, and no error
// number reads as a marker of the tool's own.
TEST(Errors, OnlyShortagesOfTheSystemFailTheRun) {
    for (const int error : {EMFILE, ENFILE, ENOSPC, EDQUOT, ENOMEM, EIO, EFBIG})
        EXPECT_TRUE(is_resource(posix::error_of(error))) << std::strerror(error);
    for (const int error : {ENOENT, ENOTDIR, EACCES, EPERM, EEXIST, EISDIR, ELOOP, EXDEV, EROFS, ENAMETOOLONG, EINVAL,
                            ESTALE})
        EXPECT_FALSE(is_resource(posix::error_of(error))) << std::strerror(error);
    EXPECT_EQ(posix::error_of(0), Error::none);
    for (const int error : {EINVAL, ESTALE, ENAMETOOLONG}) {
        EXPECT_NE(posix::error_of(error), Error::not_regular) << std::strerror(error);
        EXPECT_NE(posix::error_of(error), Error::changed) << std::strerror(error);
    }
}

}  // namespace
