// A byte-range lock over the whole file, held until its handle is closed;
// LockFileEx without LOCKFILE_FAIL_IMMEDIATELY waits for another holder.
#include <windows.h>

#include "platform/lock.hpp"
#include "platform/windows/windows.hpp"

namespace kesto {

Error lock_for_update(const File& file) {
    OVERLAPPED whole{};
    if (::LockFileEx(windows::handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return Error::none;
    return windows::last_error();
}

}  // namespace kesto
