// The files a list names that have their directory entries, held open
// between the passes as far as the descriptors allow: a speed-up, never a
// reason to drop a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kesto/dos_types.hpp"
#include "kesto/placing.hpp"
#include "platform/names.hpp"

namespace kesto {

class ListedFiles {
public:
    // `locked`: the container is written in place under its lock, which a
    // process's POSIX lock loses when any descriptor of the file is closed.
    // A listed name is then told to be the container by its identity alone,
    // never by opening it.
    ListedFiles(std::size_t wanted, const ContainerIds& container, bool locked);
    ~ListedFiles();
    ListedFiles(const ListedFiles&) = delete;
    ListedFiles& operator=(const ListedFiles&) = delete;

    // A listed file for the directory pass: opened and held while the budget
    // lasts, else only looked up, to be opened in the data pass. A locked
    // container is only looked up (the file comes back empty).
    Result<Opened> measure(const std::string& name);
    // Opens a listed file. When descriptors run out, the held ones are given
    // back (the data pass opens those again by name) and the open is tried
    // once more. A locked container opened all the same (another process
    // put it at the name after the look) is kept open until this goes, and
    // comes back empty.
    Result<Opened> open(const std::string& name);
    // Adds the file measured, which gets the next directory entry.
    void add(Opened measured);

    // File `n` for its bytes: the one held, or the same file opened again by
    // `name` (another file now under that name is not the one measured:
    // nothing). Whether it may hold holes comes with it.
    struct Source {
        File file;
        bool may_have_holes = false;
    };
    Result<Source> take(std::size_t n, const std::string& name);

    std::size_t size() const { return files_.size(); }
    // The length file `n` had when it was measured.
    DWORD size_of(std::size_t n) const { return files_[n].length; }
    // Whether file `n`, as it stands now (`now`, of the file taken), is the
    // version measured: its length and both its times as they were.
    bool unchanged(std::size_t n, const FileFacts& now) const {
        const Listed& l = files_[n];
        return now.length == l.length && now.modified == l.modified && now.changed == l.changed;
    }
    std::uint64_t data_bytes() const { return data_bytes_; }

private:
    // Closes every held file, keeping what finds it again.
    void give_back();

    // 32 bytes, for a list may name 65535 files.
    struct Listed {
        std::uint64_t handle_or_inode;  // the held file's handle, or the inode to find it again by
        std::uint16_t device;           // which of the devices seen
        bool held;
        bool may_have_holes;
        DWORD length;
        std::uint64_t modified;  // the times it had when measured
        std::uint64_t changed;
    };
    static_assert(sizeof(Listed) <= 32);

    ContainerIds container_;
    bool locked_;
    std::size_t budget_;
    std::vector<Listed> files_;
    std::vector<std::uint64_t> devices_;  // at most one per file, so an index of 16 bits suffices
    std::uint64_t data_bytes_ = 0;
    std::vector<File> strays_;  // descriptors of the locked container, closed last
};

}  // namespace kesto
