// New files at their names, marked delete-on-close while unkept: however
// the process ends then, the file goes with its handle.
#include "platform/new_file.hpp"
#include "platform/windows/windows.hpp"

namespace kesto {

namespace windows {

bool mark_for_deletion(HANDLE h, bool marked) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = marked;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace windows

Result<NewFile> NewFile::create(const File& dir, const char* name) {
    NewFile made;
    made.dir_ = dir.native();
    {
        // The cleanup waits until the file is marked.
        const windows::PendingLock held;
        auto file = windows::open_at(dir, name, {GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                                 CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT});
        if (!file) return file.error();
        if (!windows::mark_for_deletion(windows::handle_of(*file), true)) {
            const Error e = windows::last_error();
            file->reset();
            if (const auto path = windows::path_in(dir, name)) ::DeleteFileW(path->c_str());
            return e;
        }
        made.file_ = std::move(*file);
    }
    made.name_ = name;
    return made;
}

Error NewFile::keep() {
    if (!name_.empty() && file_) {
        const Error unmarked =
            windows::mark_for_deletion(windows::handle_of(file_), false) ? Error::none : windows::last_error();
        name_.clear();
        if (unmarked != Error::none) {
            file_.reset();  // it goes with its handle: it may not stay as a whole file would
            return unmarked;
        }
    }
    name_.clear();
    return file_.close();
}

void NewFile::discard() {
    // Still marked, it goes as its handle closes: only this file, whatever stands at the name.
    name_.clear();
    file_.reset();
}

}  // namespace kesto
