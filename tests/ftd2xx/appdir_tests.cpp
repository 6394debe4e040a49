// Runs from the folder that holds the stand-in ftd2xx.dll: the library in the
// program's own folder is found by the program's driver, as an ftd2xx.dll
// shipped beside the program would be.
#include <gtest/gtest.h>

#include <string>

#include "backends/ftd2xx/ftd2xx_bus.h"
#include "backends/ftd2xx/ftd2xx_library.h"
#include "standin_library.h"
#include "ui/win32/win32_dll_search.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

TEST(LoaderDefaultPlaces, LibraryBesideTheProgramIsFoundFromAnyCurrentDirectory)
{
    // The current directory is somewhere else, so only the program's own
    // folder can have supplied the library.
    wchar_t previous[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    wchar_t system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(system));

    bool loaded = false;
    {
        const Ftd2xxLibrary library;
        loaded = library.loaded();
        EXPECT_TRUE(library.missingCalls().empty());
    }
    std::string notice;
    const auto driver = ftd2xx::makeFtd2xxDriver(notice);
    SetCurrentDirectoryW(previous);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(notice, "");

    StandInLibrary standIn(USBE_STANDIN_LIBRARY);
    ASSERT_TRUE(standIn.ok());
    standIn.reset();
    ASSERT_EQ(standIn.plugNew(1, "FTDI", "FT230X Basic UART", "DAWEG746"), 0);
    std::uint32_t count = 0;
    ASSERT_EQ(driver->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 1u) << "the loader and the controls act on different copies";
}

TEST(LoaderDefaultPlaces, LibraryBesideTheProgramIsStillFoundOnceTheDllSearchIsRestricted)
{
    // The program restricts the DLL search to the system folder at start;
    // ftd2xx.dll keeps its own search, the program's folder first.
    ASSERT_EQ(win32ui::restrictDllSearchToSystemFolder(), win32ui::DllSearch::SystemFolderOnly);
    const Ftd2xxLibrary library;
    EXPECT_TRUE(library.loaded()) << library.notice();
    EXPECT_TRUE(library.missingCalls().empty());
}

namespace {

std::wstring wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

// The full path of the ftd2xx.dll loaded in this process; empty when none is.
std::wstring loadedFtd2xxPath()
{
    HMODULE module = GetModuleHandleW(L"ftd2xx.dll");
    if (!module)
        return {};
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length);
}

// A copy of a library as ftd2xx.dll in the system folder, removed again at
// the end of the test.
class SystemFolderCopy {
public:
    explicit SystemFolderCopy(const std::string &library)
    {
        wchar_t folder[MAX_PATH];
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return;
        path_ = std::wstring(folder, length) + L"\\ftd2xx.dll";
        copied_ = CopyFileW(wide(library).c_str(), path_.c_str(), TRUE) != 0;
    }
    ~SystemFolderCopy()
    {
        if (copied_)
            DeleteFileW(path_.c_str());
    }
    bool copied() const { return copied_; }
    const std::wstring &path() const { return path_; }

private:
    std::wstring path_;
    bool copied_ = false;
};

}  // namespace

// An older ftd2xx.dll in the system folder (one that lacks the latency timer
// calls) and a current one beside the program: the program's own folder comes
// first, so the operator is not told the library is too old.
TEST(LoaderDefaultPlaces, LibraryBesideTheProgramWinsOverTheSystemFolders)
{
    ASSERT_EQ(GetModuleHandleW(L"ftd2xx.dll"), nullptr) << "needs a process without ftd2xx.dll";
    const SystemFolderCopy older(USBE_STANDIN_PARTIAL_LIBRARY);
    ASSERT_TRUE(older.copied()) << "could not put an ftd2xx.dll into the system folder (error "
                                << GetLastError() << ")";
    {
        // What the system folder holds: the older library.
        const Ftd2xxLibrary fromSystemFolder(std::string(older.path().begin(), older.path().end()));
        ASSERT_TRUE(fromSystemFolder.loaded()) << fromSystemFolder.loadError();
        ASSERT_FALSE(fromSystemFolder.missingCalls().empty());
    }
    std::wstring loadedFrom;
    std::string notice;
    {
        const Ftd2xxLibrary library;
        ASSERT_TRUE(library.loaded()) << library.loadError();
        loadedFrom = loadedFtd2xxPath();
        notice = library.notice();
    }
    EXPECT_EQ(notice, "");
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring beside(program, length);
    beside = beside.substr(0, beside.find_last_of(L"\\/")) + L"\\ftd2xx.dll";
    EXPECT_EQ(_wcsicmp(loadedFrom.c_str(), beside.c_str()), 0)
        << "loaded from " << std::string(loadedFrom.begin(), loadedFrom.end());
}
