// The built usb-einstellung.exe as Windows sees the file: its version
// information and name, its icon in every size, and its manifest (common
// controls 6, no elevation, per-monitor DPI awareness); and as the operator
// starts it: a second start brings the first one's window forward.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

// Widens char by char, which is right for ASCII only; a build path with other characters would
// come out as a different path.
std::wstring wide(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The program's file, loaded for its resources only.
class ProgramFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = wide(USBE_PROGRAM_EXE);
        // Loaded as data, the program's code does not run and its imports are not resolved; the
        // handle serves the resource functions, not calls into the module.
        module = LoadLibraryExW(path.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
    }
    void TearDown() override
    {
        // TearDown also runs after the assertion in SetUp failed, and then there is no module to
        // free.
        if (module)
            FreeLibrary(module);
    }
    // Returns a copy of the resource's bytes, empty when there is none of that name and type, so
    // callers check the size or search the bytes. The locked memory belongs to the module and
    // needs no release.
    std::vector<unsigned char> resource(LPCWSTR name, LPCWSTR type) const
    {
        HRSRC found = FindResourceW(module, name, type);
        if (!found)
            return {};
        const auto *data = static_cast<const unsigned char *>(
            LockResource(LoadResource(module, found)));
        return {data, data + SizeofResource(module, found)};
    }

    std::wstring path;
    HMODULE module = nullptr;
};

TEST_F(ProgramFile, VersionInformationNamesTheApplicationAndTheProjectVersion)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    // VerQueryValueW hands out pointers into `info`, so the buffer has to outlive `fixed` and
    // every lookup made by `value`.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(USBE_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    // MAKELONG takes the low word first. Version 1.2.3 gives 0x00010002 here and 0x00030000 in the
    // next check, whose low word is the fourth part, 0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(minor, major));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, patch));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const auto value = [&](const wchar_t *name) {
        wchar_t *text = nullptr;
        UINT chars = 0;
        // The hex digits name the string table's language and code page; strings stored under
        // another pair are not found and show up as "<missing>".
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040704B0\\") + name;
        if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void **>(&text), &chars) ||
            !text)
            return std::wstring(L"<missing>");
        return std::wstring(text);
    };
    EXPECT_EQ(value(L"FileDescription"), L"USB-Einstellung");
    EXPECT_EQ(value(L"ProductName"), L"USB-Einstellung");
    EXPECT_EQ(value(L"FileVersion"), wide(USBE_PROJECT_VERSION) + L".0");
    EXPECT_EQ(value(L"ProductVersion"), wide(USBE_PROJECT_VERSION) + L".0");
    EXPECT_EQ(value(L"OriginalFilename"), L"usb-einstellung.exe");
}

TEST_F(ProgramFile, IconInTheUsualSizesWith32BitsPerPixel)
{
#pragma pack(push, 2)
    // Packed to 2 bytes, an entry takes 4 + 4 + 4 + 2 = 14 bytes as in the resource. Default
    // alignment would pad it to 16 and break both the size check and the offsets below.
    struct GroupEntry {
        BYTE width, height, colors, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const std::vector<unsigned char> group = resource(MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    // The group begins with three WORDs, the last being the number of entries. The exact size
    // check after it keeps the loop's copies inside the buffer: six entries need 6 + 6 * 14 = 90
    // bytes.
    std::memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(group.size(), 6u + count * sizeof(GroupEntry));
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        GroupEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        // The width is a single byte, which cannot hold 256; the format stores 0 instead.
        sizes.push_back(entry.width == 0 ? 256 : entry.width);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.bitCount, 32);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    for (int size : {16, 32, 256}) {
        // Loading through the system shows that the images can be used, not just that the
        // directory lists them. The icons are not shared, so each one has to be destroyed.
        HICON icon = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size;
        if (icon)
            DestroyIcon(icon);
    }
}

TEST_F(ProgramFile, ManifestAsksForCommonControls6NoElevationAndPerMonitorDpi)
{
    const std::vector<unsigned char> bytes = resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
    const std::string manifest(bytes.begin(), bytes.end());
    // Compared as plain text: another order of attributes or other spacing in the manifest fails
    // here even if Windows would read it alike.
    for (const char *part :
         {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "level=\"asInvoker\" uiAccess=\"false\"", ">PerMonitorV2, PerMonitor<",
          ">true/pm<", "<description>USB-Einstellung</description>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    EXPECT_NE(manifest.find("version=\"" USBE_PROJECT_VERSION ".0\""), std::string::npos);
}

// The window of class TForm1 a process made (EnumWindows' callback; a
// function of the system's calling convention, which 32-bit Windows needs).
struct WindowSearch {
    // Set by the caller before the enumeration.
    DWORD process;
    // Stays null when no window matches.
    HWND found;
};

// Both conditions are needed: a process also has windows of other classes, such as its boxes, and
// two running copies share the class. FALSE ends the enumeration at the first match.
BOOL CALLBACK findMainWindow(HWND w, LPARAM l)
{
    auto *search = reinterpret_cast<WindowSearch *>(l);
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    wchar_t className[32] = L"";
    GetClassNameW(w, className, 32);
    if (process == search->process && std::wcscmp(className, L"TForm1") == 0) {
        search->found = w;
        return FALSE;
    }
    return TRUE;
}

// The program started as the operator starts it (without FTDI's library it
// shows its boxes and polls nothing); ended when this goes.
class RunningProgram {
public:
    RunningProgram()
    {
        // CreateProcessW may write to the command line, hence a buffer of its own; the quotes keep
        // a path with spaces together as the program's name.
        std::wstring commandLine = L"\"" + wide(USBE_PROGRAM_EXE) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &info_) != FALSE;
    }
    ~RunningProgram() { end(); }
    // A copy would close the same process handles a second time.
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    bool started() const { return started_; }
    // Ends it the hard way, as a crash would.
    void end()
    {
        // Makes a second call harmless: the test below ends `first` itself, and the destructor
        // comes here again.
        if (!started_)
            return;
        // TerminateProcess returns before the process is gone. Without the wait, a start right
        // afterwards could still meet the old one.
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, 10000);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
        started_ = false;
    }
    // Its exit code once it ended within `ms`, else STILL_ACTIVE.
    DWORD exitCode(DWORD ms) const
    {
        // With 0 ms this only asks for the present state.
        WaitForSingleObject(info_.hProcess, ms);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }
    // Its main window, once it made one within `ms`.
    HWND window(DWORD ms) const
    {
        const DWORD start = GetTickCount();
        for (;;) {
            WindowSearch search{info_.dwProcessId, nullptr};
            EnumWindows(findMainWindow, reinterpret_cast<LPARAM>(&search));
            // Looks at least once, even with 0 ms, and returns null when time is up. The unsigned
            // difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
            if (search.found || GetTickCount() - start >= ms)
                return search.found;
            Sleep(50);
        }
    }

private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

bool within(DWORD ms, const std::function<bool()> &condition)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start >= ms)
            return false;
        Sleep(50);
    }
    return true;
}

TEST(SecondStart, BringsTheRunningWindowForwardAndEnds)
{
    RunningProgram first;
    ASSERT_TRUE(first.started()) << "error " << GetLastError();
    HWND window = first.window(60000);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_MINIMIZE);
    // Unless the window really is minimised first, the check that it is restored would pass
    // without the second start doing anything.
    ASSERT_TRUE(within(10000, [&] { return IsIconic(window) != FALSE; }));

    RunningProgram second;
    ASSERT_TRUE(second.started());
    // Also proves that the second process ended, since a timeout would give STILL_ACTIVE.
    EXPECT_EQ(second.exitCode(60000), 0u);
    EXPECT_TRUE(within(10000, [&] { return !IsIconic(window); }));
    // In front: the window itself or one of its boxes.
    EXPECT_TRUE(within(10000, [&] {
        HWND front = GetForegroundWindow();
        // GA_ROOTOWNER follows the chain of owners, so a box owned by the window counts as the
        // window. There may be no foreground window for a moment while activation changes.
        return front && GetAncestor(front, GA_ROOTOWNER) == window;
    }));
    EXPECT_EQ(first.exitCode(0), static_cast<DWORD>(STILL_ACTIVE));

    // Not minimised but behind another program's window: brought in front.
    HWND other = CreateWindowExW(0, L"Static", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    // The other window has to be in front before the next start, or the final check would hold
    // already.
    ASSERT_TRUE(within(10000, [&] { return GetForegroundWindow() == other; }));
    RunningProgram again;
    ASSERT_TRUE(again.started());
    EXPECT_EQ(again.exitCode(60000), 0u);
    EXPECT_TRUE(within(10000, [&] {
        HWND front = GetForegroundWindow();
        return front && GetAncestor(front, GA_ROOTOWNER) == window;
    }));
    DestroyWindow(other);

    // A first program that ended abruptly does not block the next start.
    first.end();
    RunningProgram third;
    ASSERT_TRUE(third.started());
    EXPECT_NE(third.window(60000), nullptr);
    // Still running, so it stayed as the program in use instead of handing over and ending as
    // `second` did.
    EXPECT_EQ(third.exitCode(0), static_cast<DWORD>(STILL_ACTIVE));
}

}  // namespace
