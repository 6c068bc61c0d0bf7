// The breaker on arbitrary container bytes: nothing may appear outside its
// directory, and every file it writes holds bytes of the container only.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "breaker.hpp"
#include "fuzz_support.hpp"
#include "kesto_format.hpp"

namespace {

// Every name the container's directory holds, with the bytes each entry
// could give: its member as far as the input reaches.
std::multimap<std::string, std::string> possible_members(const std::string& kesto) {
    std::multimap<std::string, std::string> members;
    if (kesto.size() < kHeaderLength) return members;
    HeaderBytes header;
    std::copy_n(reinterpret_cast<const BYTE*>(kesto.data()), kHeaderLength, header.begin());
    const WORD count = decode_count(header);
    for (WORD k = 0; k < count && entry_position(k + 1u) <= kesto.size(); ++k) {
        EntryBytes bytes;
        std::copy_n(reinterpret_cast<const BYTE*>(kesto.data()) + entry_position(k), kEntryLength, bytes.begin());
        const pakfile entry = decode_entry(bytes);
        const std::uint64_t start = data_area_position(count) + entry.offset;
        std::string data;
        if (start < kesto.size()) data = kesto.substr(start, entry.size);
        // "./A" and "A" name one file.
        members.emplace(fuzz::fs::path(name_of(entry)).lexically_normal().string(), data);
    }
    return members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string kesto(reinterpret_cast<const char*>(data), size);
    fuzz::Sandbox sandbox;
    // The container lives beside the work directory, so a member may not even
    // name it by accident.
    fuzz::write_file(sandbox.root() / "C.KST", kesto);
    break_kesto("../C.KST");

    // Beside the work directory: only what was there before.
    std::vector<std::string> beside;
    for (const auto& e : fuzz::fs::directory_iterator(sandbox.root())) beside.push_back(e.path().filename());
    FUZZ_CHECK(beside.size() == 2);
    FUZZ_CHECK(fuzz::read_file(sandbox.root() / "C.KST") == kesto);

    const auto members = possible_members(kesto);
    for (const auto& e : fuzz::fs::recursive_directory_iterator(sandbox.work())) {
        FUZZ_CHECK(e.is_regular_file());  // no directory is ever created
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
