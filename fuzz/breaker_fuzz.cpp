// The breaker on arbitrary container bytes: nothing may appear outside its
// directory, and every file it writes holds bytes of the container only.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kesto/breaker.hpp"
#include "fuzz_support.hpp"

namespace {

// Every name the container's directory holds, as the file system sees it
// ("\\" separates as "/" does), with the bytes each entry could give: its
// member as far as the input reaches. Read here byte by byte, apart from
// the tool's own decoder.
std::multimap<std::string, std::string> possible_members(const std::string& kesto) {
    constexpr std::size_t kHeader = 11, kEntry = 20, kName = 12;
    const auto le = [&](std::size_t at, int width) {
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(kesto[at + static_cast<std::size_t>(i)]);
        return v;
    };
    std::multimap<std::string, std::string> members;
    if (kesto.size() < kHeader) return members;
    const std::uint64_t count = le(9, 2);
    const std::uint64_t data_start = kHeader + kEntry * count;
    for (std::uint64_t k = 0; k < count && kHeader + kEntry * (k + 1) <= kesto.size(); ++k) {
        const std::size_t at = kHeader + kEntry * k;
        std::string name = kesto.substr(at, kName);
        name = name.substr(0, name.find('\0'));
        std::replace(name.begin(), name.end(), '\\', '/');
        const std::uint64_t start = data_start + le(at + kName, 4);
        std::string data;
        if (start < kesto.size()) data = kesto.substr(start, le(at + kName + 4, 4));
        // "./A" and "A" name one file.
        members.emplace(fuzz::fs::path(name).lexically_normal().string(), data);
    }
    return members;
}

// Links someone else left in the directory, and what lies outside it.
struct Planted {
    explicit Planted(const fuzz::fs::path& root) {
        fuzz::fs::create_directory(root / "out");
        fuzz::write_file(root / "out" / "v", "victim");
        fuzz::write_file(root / "out" / "h", "hard linked");
        fuzz::fs::create_symlink("../out/v", "A");
        fuzz::fs::create_symlink("../out", "L");
        fuzz::fs::create_symlink("../out/none", "N");
        fuzz::fs::create_hard_link(root / "out" / "h", "H");
    }
    // True while `e` is still what was planted.
    static bool untouched(const fuzz::fs::directory_entry& e) {
        const std::string name = e.path().filename();
        if (e.is_symlink()) {
            const std::string target = fuzz::fs::read_symlink(e.path());
            return (name == "A" && target == "../out/v") || (name == "L" && target == "../out") ||
                   (name == "N" && target == "../out/none");
        }
        return name == "H" && fuzz::fs::hard_link_count(e.path()) == 2;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string kesto(reinterpret_cast<const char*>(data), size);
    fuzz::Sandbox sandbox;
    const Planted planted(sandbox.root());
    // The container lives beside the work directory, so a member may not even
    // name it by accident.
    fuzz::write_file(sandbox.root() / "C.KST", kesto);
    break_kesto("../C.KST");

    // Beside the work directory: only what was there before, as it was.
    std::vector<std::string> beside;
    for (const auto& e : fuzz::fs::recursive_directory_iterator(sandbox.root() / "out")) beside.push_back(e.path().filename());
    std::sort(beside.begin(), beside.end());
    FUZZ_CHECK((beside == std::vector<std::string>{"h", "v"}));
    FUZZ_CHECK(fuzz::read_file(sandbox.root() / "out" / "v") == "victim");
    FUZZ_CHECK(fuzz::read_file(sandbox.root() / "out" / "h") == "hard linked");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fuzz::fs::directory_iterator(sandbox.root())) ++entries;
    FUZZ_CHECK(entries == 3);
    FUZZ_CHECK(fuzz::read_file(sandbox.root() / "C.KST") == kesto);

    const auto members = possible_members(kesto);
    for (const auto& e : fuzz::fs::recursive_directory_iterator(sandbox.work())) {
        if (Planted::untouched(e)) continue;
        FUZZ_CHECK(e.is_regular_file() && !e.is_symlink());  // no directory is ever created, no link
        const std::string name = e.path().lexically_relative(sandbox.work()).string();
        const std::string content = fuzz::read_file(e.path());
        bool explained = false;
        auto [first, last] = members.equal_range(name);
        for (auto it = first; it != last && !explained; ++it)
            explained = it->second.compare(0, content.size(), content) == 0 && content.size() <= it->second.size();
        FUZZ_CHECK(explained);
    }
    return 0;
}
