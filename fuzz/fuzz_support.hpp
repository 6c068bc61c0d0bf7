// Helpers for the fuzz targets: a sandbox directory per input.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace fuzz {

namespace fs = std::filesystem;

// A fresh directory `root/work`, entered for the life of the object; the
// root lets a target see whether anything was written beside it.
class Sandbox {
public:
    Sandbox() : before_(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "dazivari-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        fs::create_directory(root_ / "work");
        fs::current_path(root_ / "work");
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox() {
        fs::current_path(before_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    fs::path work() const { return root_ / "work"; }

private:
    fs::path before_;
    fs::path root_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fails the run loudly: libFuzzer keeps the input that got here.
#define FUZZ_CHECK(condition) \
    do {                      \
        if (!(condition)) {   \
            __builtin_trap(); \
        }                     \
    } while (0)

}  // namespace fuzz
