// What the command line says when both kinds of failure meet, and when
// memory runs out: the texts, their order and the status.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>

#include "run_support.hpp"

namespace {

// In the child: files may grow to `bytes` and no further, as on a full disk.
std::function<void()> file_size_limit(rlim_t bytes) {
    return [bytes] {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

TEST(Messages, WriteErrorIsSaidBeforeReadError) {
    const test::TempDir dir;
    // BIG cannot be written whole under the limit; SHORT's bytes run past
    // the end of the container.
    const std::string big = test::pattern_bytes(10000);
    test::write_file(dir / "C.KST", test::raw_container(2, {{"BIG", 0, 10000}, {"SHORT", 10000, 50}}, big + "short"));
    const auto run = test::run_dazivari(dir.path(), {"-BREAK", "C.KST"}, file_size_limit(4096));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, test::kBanner + test::kWriteError + test::kReadError);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test::read_file(dir / "SHORT"), "short");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A build whose copy buffer cannot be had says so, with status 1, and
// leaves the old container. The address space is limited so that the
// program starts but cannot map its heap: the limit is found by halving the
// range between one too small to start in and one large enough for the
// whole build (the heap, at least 1 MiB, is by far the largest single map,
// so a range of limits a good deal wider than the last step fails it).
TEST(Messages, MemoryErrorTextAndStatus) {
    SKIP_UNDER_EMULATOR("Unix resource limits (they bind wine itself)");
    if (kSanitized) GTEST_SKIP() << "the sanitizers need far more address space than any limit here allows";
    const test::TempDir dir;
    test::write_file(dir / "BIG.BIN", test::pattern_bytes(200000));  // copied through the heap, not gathered
    test::write_file(dir / "LIST.TXT", "1 BIG.BIN");
    const std::string old = "the old container";
    const auto run_with_limit = [&](rlim_t bytes) {
        test::write_file(dir / "C.KST", old);
        return test::run_dazivari(dir.path(), {"-BUILD", "C.KST", "LIST.TXT"}, [bytes] {
            const struct rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        });
    };
    const auto whole = [](const test::Run& run) { return run.status == 0 && run.out == test::kBanner; };
    rlim_t low = 1 << 20;    // too small for the program to start
    rlim_t high = 1u << 30;  // room for the whole build
    ASSERT_FALSE(whole(run_with_limit(low)));
    ASSERT_TRUE(whole(run_with_limit(high)));
    std::optional<test::Run> short_of_memory;
    while (high - low > (64 << 10) && !short_of_memory) {
        const rlim_t middle = low + (high - low) / 2;
        const auto run = run_with_limit(middle);
        if (whole(run)) {
            high = middle;
        } else if (run.out.find("Memory error!") != std::string::npos) {
            short_of_memory = run;
        } else {
            low = middle;
        }
    }
    ASSERT_TRUE(short_of_memory) << "no limit between " << low << " and " << high << " left the build short of memory";
    EXPECT_EQ(short_of_memory->status, 1);
    EXPECT_EQ(short_of_memory->out, test::kBanner + "\nMemory error!\nExitting...\n");
    EXPECT_EQ(short_of_memory->err, "");
    EXPECT_EQ(test::read_file(dir / "C.KST"), old);
    EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"BIG.BIN", "C.KST", "LIST.TXT"}));
}

}  // namespace
