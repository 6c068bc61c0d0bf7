// Staged files that a Ctrl-C, a Ctrl-Break or a closing console must not
// leave behind. Windows runs the handler on a thread of its own: it takes
// the table's lock, so that no commit is halfway, removes every name in the
// table and ends the process. A staged file still marked delete-on-close
// goes with the process's handles.
#include <vector>

#include "platform/windows/windows.hpp"

namespace kesto::windows {

namespace {

struct Pending {
    CRITICAL_SECTION lock;
    std::vector<std::wstring> paths;
    bool handler_installed = false;
    Pending() { ::InitializeCriticalSection(&lock); }
};

Pending& pending() {
    static Pending* p = new Pending;  // never destroyed: the handler may run while the process exits
    return *p;
}

// Windows' own status for a console program ended by Ctrl-C.
constexpr UINT kControlCExit = 0xC000013A;

BOOL WINAPI remove_pending_and_end(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: case CTRL_BREAK_EVENT: case CTRL_CLOSE_EVENT: case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    Pending& p = pending();
    ::EnterCriticalSection(&p.lock);
    for (const auto& path : p.paths) ::DeleteFileW(path.c_str());
    // Held to the end: no commit may go on once its file is gone.
    ::TerminateProcess(::GetCurrentProcess(), kControlCExit);
    return TRUE;
}

}  // namespace

void remember_pending(const std::wstring& path) {
    Pending& p = pending();
    ::EnterCriticalSection(&p.lock);
    if (!p.handler_installed) p.handler_installed = ::SetConsoleCtrlHandler(remove_pending_and_end, TRUE) != 0;
    try {
        p.paths.push_back(path);
    } catch (...) {
        ::LeaveCriticalSection(&p.lock);
        throw;
    }
    ::LeaveCriticalSection(&p.lock);
}

void forget_pending(const std::wstring& path) {
    Pending& p = pending();
    ::EnterCriticalSection(&p.lock);
    for (auto it = p.paths.begin(); it != p.paths.end(); ++it) {
        if (*it == path) {
            p.paths.erase(it);
            break;
        }
    }
    ::LeaveCriticalSection(&p.lock);
}

PendingLock::PendingLock() { ::EnterCriticalSection(&pending().lock); }
PendingLock::~PendingLock() { ::LeaveCriticalSection(&pending().lock); }

}  // namespace kesto::windows
