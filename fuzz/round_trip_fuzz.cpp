// A small set of files, built into a container and broken in an empty
// directory, comes back byte for byte.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "kesto/breaker.hpp"
#include "kesto/builder.hpp"
#include "fuzz_support.hpp"

namespace {

// Names from a safe alphabet, 1 to 12 characters, never "." or "..".
std::string name_from(const std::uint8_t*& p, const std::uint8_t* end) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.";
    const std::size_t length = p < end ? 1 + *p++ % 12u : 1;
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += kAlphabet[(p < end ? *p++ : i) % (sizeof kAlphabet - 1)];
    if (name.find_first_not_of('.') == std::string::npos) name[0] = 'D';
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* p = data;
    const std::uint8_t* end = data + size;
    // Files in input order: a name, a length byte pair, the bytes.
    std::map<std::string, std::string> files;
    std::string list_names;
    std::size_t listed = 0;
    while (p < end && listed < 64) {
        const std::string name = name_from(p, end);
        std::size_t length = 0;
        for (int i = 0; i < 2 && p < end; ++i) length = length << 8 | *p++;
        length = std::min<std::size_t>(length, static_cast<std::size_t>(end - p));
        files[name] = std::string(reinterpret_cast<const char*>(p), length);  // a name listed again keeps its last bytes
        p += length;
        list_names += name + (listed % 3 == 0 ? "\r\n" : " \t");
        ++listed;
    }

    fuzz::Sandbox sandbox;
    for (const auto& [name, bytes] : files) fuzz::write_file(name, bytes);
    fuzz::write_file(sandbox.root() / "LIST", std::to_string(listed) + "\n" + list_names);
    build_kesto("../C.KST", "../LIST");

    fuzz::fs::create_directory(sandbox.root() / "out");
    fuzz::fs::current_path(sandbox.root() / "out");
    break_kesto("../C.KST");

    std::size_t extracted = 0;
    for (const auto& e : fuzz::fs::directory_iterator(sandbox.root() / "out")) {
        const auto it = files.find(e.path().filename().string());
        FUZZ_CHECK(it != files.end());
        FUZZ_CHECK(fuzz::read_file(e.path()) == it->second);
        ++extracted;
    }
    FUZZ_CHECK(extracted == files.size());
    return 0;
}
