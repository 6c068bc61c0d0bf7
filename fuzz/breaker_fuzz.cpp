// The breaker on arbitrary container bytes, over files that stand at its
// members' names: every member's file holds exactly the member, or the
// outcome says why not, and nothing else in the sandbox changes.
//
// Input: the switches byte (fuzz_support.hpp), eight bytes that say what to
// plant at the names of the first eight entries, then the container. The
// first plant byte's top bit has a root process break as "nobody".
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "break_model.hpp"
#include "kesto/breaker.hpp"

namespace {

using fuzz::fs::path;

constexpr std::size_t kPlanted = 8;

// What a plant byte stands for: its bits 4 and 5 what becomes of the
// directory part, its low bits what stands at the leaf.
enum DirectoryPart { leave, real, inside_link, outside_link };
enum Leaf { nothing, writable, read_only, link_out, dangling, hard_link_out, directory, fifo, container_link,
            link_to_dot, symlink_to_container };

bool stands(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_real_directory(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void plant(const fuzz::Sandbox& sandbox, const fuzz::ModelName& name, std::uint8_t code, const path& container) {
    const auto part_mode = static_cast<DirectoryPart>(code >> 4 & 3);
    path dir = sandbox.work();
    for (std::size_t i = 0; i < name.directories.size(); ++i) {
        const path p = dir / name.directories[i];
        if (!stands(p)) {
            if (part_mode == leave) return;
            const bool last = i + 1 == name.directories.size();
            if (last && part_mode == inside_link) return void(::symlink(".", p.c_str()));
            if (last && part_mode == outside_link) return void(::symlink((sandbox.home() / "out").c_str(), p.c_str()));
            if (::mkdir(p.c_str(), 0777) != 0 || ::chmod(p.c_str(), 0777) != 0) return;
        } else if (!is_real_directory(p)) {
            return;
        }
        dir = p;
    }
    const path leaf = dir / name.leaf;
    if (stands(leaf)) return;
    const path out = sandbox.home() / "out";
    switch (static_cast<Leaf>(code & 15)) {
        case writable:
            fuzz::write_file(leaf, "planted");
            ::chmod(leaf.c_str(), 0666);
            break;
        case read_only:
            fuzz::write_file(leaf, "read-only");
            ::chmod(leaf.c_str(), 0444);
            break;
        case link_out: ::symlink((out / "v").c_str(), leaf.c_str()); break;
        case dangling: ::symlink((out / "none").c_str(), leaf.c_str()); break;
        case hard_link_out: ::link((out / "h").c_str(), leaf.c_str()); break;
        case directory:
            ::mkdir(leaf.c_str(), 0777);
            ::chmod(leaf.c_str(), 0777);
            break;
        case fifo: ::mkfifo(leaf.c_str(), 0666); break;
        case container_link: ::link(container.c_str(), leaf.c_str()); break;
        case link_to_dot: ::symlink(".", leaf.c_str()); break;
        case symlink_to_container: ::symlink(container.c_str(), leaf.c_str()); break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const fuzz::Switches switches(size > 0 ? data[0] : 0);
    std::string kesto = input.size() > 1 + kPlanted ? input.substr(1 + kPlanted) : std::string();
    fuzz::confine_absolute_names(kesto);

    fuzz::Sandbox sandbox;
    // Open to anyone, for a break as "nobody".
    ::chmod(sandbox.root().c_str(), 0755);
    ::chmod(sandbox.work().c_str(), 0777);
    const path container = sandbox.root() / "C.KST";
    fuzz::write_input_file(container, kesto, switches.sparse);
    // What lies outside the work directory, and links to it in there.
    const path out = sandbox.home() / "out";
    fuzz::fs::create_directory(out);
    fuzz::write_file(out / "v", "victim");
    fuzz::write_file(out / "h", "hard linked");
    fuzz::fs::create_symlink("../out/v", "A");
    fuzz::fs::create_symlink("../out", "L");
    fuzz::fs::create_symlink("../out/none", "N");
    fuzz::fs::create_symlink(".", "I");
    fuzz::fs::create_hard_link(out / "h", "H");

    const fuzz::ModelContainer model = fuzz::read_container(kesto);
    for (std::size_t k = 0; k < kPlanted && k < model.entries.size(); ++k) {
        const fuzz::ModelName name = fuzz::read_name(model.entries[k].stored);
        if (name.verdict == fuzz::ModelName::safe) plant(sandbox, name, data[1 + k], container);
    }
    const fuzz::Unprivileged as_nobody(size > 1 && (data[1] & 0x80) != 0, sandbox);
    const fuzz::Tree before = fuzz::snapshot(sandbox);
    const std::string work = sandbox.key(sandbox.work());
    const fuzz::BreakModel expected = fuzz::model_break(before, work, model, before.at("C.KST").inode);

    const kesto::Outcome outcome = break_kesto(container.c_str());
    fuzz::check_break(outcome, container.string(), expected, fuzz::snapshot(sandbox));
    return 0;
}
