// The two passes that write a container: the directory from the list, then
// the data area from the files the directory records.
#pragma once

#include "kesto/format.hpp"
#include "kesto/heap.hpp"
#include "kesto/list_file.hpp"
#include "kesto/listed_files.hpp"
#include "kesto/member_name.hpp"
#include "kesto/outcome.hpp"
#include "kesto/placing.hpp"
#include "kesto/progress.hpp"
#include "platform/block_writer.hpp"

namespace kesto {

// The list, open, its count read.
struct List {
    File file;
    ListReader reader;
    WORD count;
    List(File f, std::size_t kept) : file(std::move(f)), reader(file, kept), count(0) {}
    List(const List&) = delete;
    // The file a name stored from it names: a Unicode list names it as
    // written, which is what its code page 437 bytes stand for.
    std::string path_of(std::string_view stored) const {
        return reader.unicode() ? text_host_name(stored) : host_name(stored);
    }
};

// How the container's file is written.
struct Writing {
    bool write_out = false;  // the data goes to the disk as it is written
    bool over_old = false;   // the file holds an old container: cut to the new one's length at the end
};

// Header, directory and data area into `kesto`, the files measured and
// packed kept in `listed`, which the caller keeps until the container is
// finished (it may hold a descriptor of a container locked in place).
Outcome write_container(LPBYTE list_name, List& list, const File& kesto, const ContainerIds& container, Writing how,
                        ListedFiles& listed, const ProgressSink& progress = {});

// Appends exactly `size` bytes of `from` (or of nothing) to the data area:
// a file with fewer bytes is padded with NULs and reported as a short read,
// one with more is cut. Holes stay holes.
Outcome append_file(const File* from, bool from_may_have_holes, BlockWriter& to, DWORD size);

}  // namespace kesto
