// The Windows backend on its own, under wine or on Windows: identity,
// staging and its commit, the cleanup of staged files, the error table and
// the naming rules this build runs with.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <string>

#include "kesto/member_name.hpp"
#include "platform/host_names.hpp"
#include "platform/names.hpp"
#include "platform/new_file.hpp"
#include "platform/staging.hpp"
#include "platform/windows/windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesto;

struct Dir {
    fs::path path = fs::temp_directory_path() / ("dazivari-backend-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                                 std::to_string(::GetTickCount64()));
    Dir() { fs::create_directories(path); }
    ~Dir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    File open() const { return std::move(*windows::open_directory(path.c_str())); }
};

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Identity is the volume serial number and the file index: two names of one
// file are one file, two files are two, whatever the C library's st_ino says.
TEST(WindowsIdentity, VolumeSerialAndFileIndex) {
    Dir d;
    write(d / "A", "a");
    write(d / "B", "b");
    ASSERT_TRUE(::CreateHardLinkW((d.path / "A2").c_str(), (d.path / "A").c_str(), nullptr));
    const File dir = d.open();
    const auto a = look_up(dir, "A"), a2 = look_up(dir, "A2"), b = look_up(dir, "B");
    ASSERT_TRUE(a && a2 && b);
    EXPECT_EQ(a->id, a2->id);
    EXPECT_NE(a->id, b->id);
    EXPECT_TRUE(a->regular());
    EXPECT_EQ(look_up(dir, "NONE").error(), Error::not_found);
}

// The write check asks only about the file found: another file or a
// directory put at the name since has changed it, and a read-only file is
// refused.
TEST(WindowsNames, MayWriteOnlyTheFileFound) {
    Dir d;
    write(d / "A", "a");
    write(d / "R", "r");
    const File dir = d.open();
    const auto a = look_up(dir, "A");
    ASSERT_TRUE(a);
    EXPECT_EQ(may_write(dir, "A", *a), Error::none);
    ASSERT_TRUE(::SetFileAttributesW((d.path / "R").c_str(), FILE_ATTRIBUTE_READONLY));
    const auto r = look_up(dir, "R");
    ASSERT_TRUE(r);
    EXPECT_EQ(may_write(dir, "R", *r), Error::permission);
    // Made before the old one goes, so that none can take its identity.
    write(d / "B", "another");
    fs::create_directory(d.path / "D");
    fs::rename(d.path / "A", d.path / "OLD");
    fs::rename(d.path / "D", d.path / "A");
    EXPECT_EQ(may_write(dir, "A", *a), Error::changed);
    fs::remove(d.path / "A");
    fs::rename(d.path / "B", d.path / "A");
    EXPECT_EQ(may_write(dir, "A", *a), Error::changed);
    ::SetFileAttributesW((d.path / "R").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A staged file that is not committed leaves the name as it was and nothing
// beside it; a commit that finds another file, or a name taken meanwhile,
// replaces nothing.
TEST(WindowsStaging, WhatStoodThereIsKeptUnlessItIsWhatWasChecked) {
    Dir d;
    write(d / "OLD", "old bytes");
    write(d / "OTHER", "another file");
    const File dir = d.open();
    const auto found = look_up(dir, "OLD");
    ASSERT_TRUE(found);
    const std::optional<FileFacts> old = *found;
    struct Case { const char* why; const char* name; std::optional<FileFacts> expected; Error result; std::string left; };
    const Case cases[] = {
        {"another file stands there", "OTHER", old, Error::changed, "another file"},
        {"a name taken meanwhile", "OTHER", std::nullopt, Error::changed, "another file"},
        {"the file checked", "OLD", old, Error::none, "new bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto staged = StagedFile::create(dir);
        ASSERT_TRUE(staged);
        ASSERT_EQ(write_at(staged->file(), 0, "new bytes", 9), Error::none);
        EXPECT_EQ(staged->commit(c.name, c.expected, false), c.result);
        EXPECT_EQ(read(d / c.name), c.left);
        EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"OLD", "OTHER"}));
    }
    // Given up halfway: the old bytes stay, and the staged file goes.
    write(d / "OLD", "kept");
    auto staged = StagedFile::create(dir);
    ASSERT_TRUE(staged);
    ASSERT_EQ(write_at(staged->file(), 0, "half", 4), Error::none);
    EXPECT_EQ(names_in(d.path).size(), 3u);  // the hidden one beside them
    staged->discard();
    EXPECT_EQ(read(d / "OLD"), "kept");
    EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"OLD", "OTHER"}));
}

// The child processes of the cleanup tests: the test program itself, told
// by an environment variable what to do in which directory.
const char* const kChildVariable = "DAZIVARI_BACKEND_CHILD";

DWORD run_child(const std::string& what, const fs::path& dir) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowsStagingChild.*";
    ::SetEnvironmentVariableA(kChildVariable, (what + "|" + dir.string()).c_str());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    std::wstring line = command;
    const BOOL made = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &child);
    ::SetEnvironmentVariableA(kChildVariable, nullptr);
    if (!made) return ~DWORD{0};
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(child.hProcess, &status);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(child.hThread);
    return status;
}

// In the child: a staged file half written, then the end the parent asked for.
TEST(WindowsStagingChild, EndsWhileAFileIsStaged) {
    const char* asked = std::getenv(kChildVariable);
    if (asked == nullptr) GTEST_SKIP() << "run by the cleanup tests only";
    const std::string text = asked;
    const std::string what = text.substr(0, text.find('|'));
    const fs::path where = text.substr(text.find('|') + 1);
    const File dir = std::move(*windows::open_directory(where.c_str()));
    if (what == "new, killed") {
        auto made = NewFile::create(dir, "N.BIN");
        if (!made || write_at(made->file(), 0, "partial", 7) != Error::none) ::ExitProcess(3);
        ::TerminateProcess(::GetCurrentProcess(), 9);
    }
    auto staged = StagedFile::create(dir);
    if (!staged || write_at(staged->file(), 0, "partial", 7) != Error::none) ::ExitProcess(3);
    if (what == "killed") ::TerminateProcess(::GetCurrentProcess(), 9);
    // Ctrl-C between the unmarking and the rename of a commit: only the
    // table of staged names can remove the file then.
    FILE_DISPOSITION_INFO keep{};
    keep.DeleteFile = FALSE;
    ::SetFileInformationByHandle(windows::handle_of(staged->file()), FileDispositionInfo, &keep, sizeof keep);
    ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
    ::Sleep(500);
    ::ExitProcess(4);  // the event never came
}

TEST(WindowsStaging, AProcessKilledWhileWritingLeavesNothing) {
    Dir d;
    ASSERT_EQ(run_child("killed", d.path), 9u);
    EXPECT_TRUE(names_in(d.path).empty());
}

// A member's file at a free name goes with its handle until it is kept:
// the process ended in any way leaves nothing at the name.
TEST(WindowsNewFile, AProcessKilledWhileWritingLeavesNothingAtTheName) {
    Dir d;
    ASSERT_EQ(run_child("new, killed", d.path), 9u);
    EXPECT_TRUE(names_in(d.path).empty());
}

TEST(WindowsNewFile, KeptItStaysDiscardedItGoes) {
    Dir d;
    const File dir = d.open();
    {
        auto kept = NewFile::create(dir, "K.BIN");
        ASSERT_TRUE(kept);
        ASSERT_EQ(write_at(kept->file(), 0, "whole", 5), Error::none);
        ASSERT_EQ(kept->keep(), Error::none);
        auto gone = NewFile::create(dir, "G.BIN");
        ASSERT_TRUE(gone);
        ASSERT_EQ(write_at(gone->file(), 0, "half", 4), Error::none);
        gone->discard();
    }
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{"K.BIN"});
    EXPECT_EQ(read(d / "K.BIN"), "whole");
    EXPECT_EQ(NewFile::create(dir, "K.BIN").error(), Error::exists);
}

TEST(WindowsStaging, CtrlBreakRemovesTheStagedFile) {
    Dir d;
    const DWORD status = run_child("break", d.path);
    if (status == 4) GTEST_SKIP() << "the console event was not delivered (wine delivers none without a console)";
    EXPECT_EQ(status, 0xC000013Au);  // Windows' status for a program ended by Ctrl-C
    EXPECT_TRUE(names_in(d.path).empty());
}

// A junction in a member's directory part is refused, even one that leads
// back beneath the directory.
TEST(WindowsBeneath, JunctionsAreRefused) {
    Dir d;
    fs::create_directories(d.path / "REAL");
    fs::create_directories(d.path / "JUNC");
    const HANDLE j = ::CreateFileW((d.path / "JUNC").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(j, INVALID_HANDLE_VALUE);
    const std::wstring target = L"\\??\\" + (d.path / "REAL").wstring();
    struct {
        DWORD tag;
        WORD length, reserved, substitute_offset, substitute_length, print_offset, print_length;
        wchar_t path[MAX_PATH + 8];
    } mount{};
    const auto bytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
    mount.tag = IO_REPARSE_TAG_MOUNT_POINT;
    mount.substitute_length = bytes;
    mount.print_offset = static_cast<WORD>(bytes + sizeof(wchar_t));
    std::copy(target.begin(), target.end(), mount.path);
    mount.length = static_cast<WORD>(8 + bytes + 2 * sizeof(wchar_t));
    DWORD got = 0;
    const BOOL made = ::DeviceIoControl(j, FSCTL_SET_REPARSE_POINT, &mount, 8 + mount.length, nullptr, 0, &got, nullptr);
    ::CloseHandle(j);
    if (!made) GTEST_SKIP() << "no junction can be made here (wine has none: FSCTL_SET_REPARSE_POINT fails)";
    const File dir = d.open();
    EXPECT_TRUE(open_directory_beneath(dir, "REAL"));
    EXPECT_EQ(open_directory_beneath(dir, "JUNC").error(), Error::link);
    EXPECT_EQ(open_directory_beneath(dir, "REAL/../JUNC").error(), Error::outside);
}

// The system running short fails the run; a bad or forbidden name is only
// passed over.
TEST(WindowsErrors, OnlyShortagesOfTheSystemFailTheRun) {
    for (const DWORD e : std::initializer_list<DWORD>{ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_TOO_MANY_OPEN_FILES,
                                                      ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY, ERROR_IO_DEVICE, ERROR_CRC,
                                                      ERROR_FILE_TOO_LARGE, 1295})
        EXPECT_TRUE(is_resource(windows::error_of(e))) << e;
    for (const DWORD e : std::initializer_list<DWORD>{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                          ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS, ERROR_INVALID_NAME, ERROR_DIRECTORY,
                          ERROR_WRITE_PROTECT, ERROR_INVALID_PARAMETER})
        EXPECT_FALSE(is_resource(windows::error_of(e))) << e;
    EXPECT_EQ(windows::error_of(ERROR_SUCCESS), Error::none);
    EXPECT_EQ(windows::error_of(ERROR_FILE_EXISTS), Error::exists);
    EXPECT_EQ(windows::error_of(ERROR_ALREADY_EXISTS), Error::exists);
}

// This build reads names by Windows' rules, in the system's OEM code page,
// and the table of code page 437 is the system's own.
TEST(WindowsNames, TheBuildsRulesAndCodePage437) {
    EXPECT_TRUE(host_names().windows);
    ASSERT_NE(host_names().oem, nullptr);
    if (::GetOEMCP() == 437) {
        EXPECT_EQ(*host_names().oem, kCodePage437);
    }
    for (std::size_t i = 0; i < kCodePage437.size(); ++i) {
        const char byte = static_cast<char>(0x80 + i);
        wchar_t c = 0;
        ASSERT_EQ(::MultiByteToWideChar(437, 0, &byte, 1, &c, 1), 1);
        EXPECT_EQ(kCodePage437[i], static_cast<char32_t>(c)) << "byte " << 0x80 + i;
    }
}

// Names cross the interface in UTF-8 and come back whole, a lone surrogate included.
TEST(WindowsNames, WideNamesRoundTrip) {
    for (const std::wstring& name : {std::wstring(L"A.TXT"), std::wstring(L"\u00C4\u20AC"), std::wstring(L"\U0001F600"),
                                    std::wstring(1, wchar_t(0xD800)) + L"X"})
        EXPECT_EQ(windows::wide(windows::narrow(name)), name);
    EXPECT_FALSE(windows::wide("\xC0\xAF"));      // an overlong "/" names nothing
    EXPECT_FALSE(windows::wide("\xE0\x80\xAF"));  // nor a longer one
    EXPECT_FALSE(windows::wide("\xE9"));
}

}  // namespace
