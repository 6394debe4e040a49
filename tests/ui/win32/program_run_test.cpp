// The program usb-einstellung.exe run as the operator runs it, from a folder
// of its own: without ftd2xx.dll there (the test prefix's system folder has
// none either) the warning is followed by the notice that FTDI's driver is
// missing; with the stand-in library there, closing the window ends the
// process, which would otherwise stay behind invisibly, holding the driver;
// where Windows refuses its window, it says so and ends with exit code 1.
// Its boxes are closed with OK by a watcher on its window thread.
#include <string>

#include "backends/ftd2xx/ftd2xx_library.h"
#include "win32_test_support.h"

namespace win32test {
namespace {

class ProgramRun : public ::testing::Test {
protected:
    // Starts a copy of the program (`built`) in a folder of its own, with
    // the stand-in ftd2xx.dll beside it or without one.
    void start(bool withDriver, const std::string &built = USBE_PROGRAM_EXE)
    {
        wchar_t temp[MAX_PATH] = L"";
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        folder_ = std::wstring(temp) + L"usbe-program-run-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
        program_ = folder_ + L"\\usb-einstellung.exe";
        ASSERT_TRUE(CopyFileW(std::wstring(built.begin(), built.end()).c_str(), program_.c_str(),
                              FALSE))
            << "error " << GetLastError();
        if (withDriver) {
            library_ = folder_ + L"\\ftd2xx.dll";
            const std::string standIn = USBE_STANDIN_LIBRARY;
            ASSERT_TRUE(CopyFileW(std::wstring(standIn.begin(), standIn.end()).c_str(),
                                  library_.c_str(), FALSE))
                << "error " << GetLastError();
        }

        std::wstring commandLine = L"\"" + program_ + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(program_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, folder_.c_str(), &startup, &process_))
            << "error " << GetLastError();
        boxes_ = std::make_unique<BoxCloser>(process_.dwThreadId);
    }
    void TearDown() override
    {
        if (process_.hProcess) {
            if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process_.hProcess, 1);
                WaitForSingleObject(process_.hProcess, 10000);
            }
            CloseHandle(process_.hThread);
            CloseHandle(process_.hProcess);
        }
        boxes_.reset();
        if (!library_.empty())
            DeleteFileW(library_.c_str());
        DeleteFileW(program_.c_str());
        RemoveDirectoryW(folder_.c_str());
    }

    // A callback of Windows' own: CALLBACK, which a lambda's function pointer is not.
    static BOOL CALLBACK findForm(HWND window, LPARAM found)
    {
        if (className(window) != win32ui::kFormClass)
            return TRUE;
        *reinterpret_cast<HWND *>(found) = window;
        return FALSE;
    }
    // The program's main window, once it is there.
    HWND mainWindow() const
    {
        HWND found = nullptr;
        EnumThreadWindows(process_.dwThreadId, findForm, reinterpret_cast<LPARAM>(&found));
        return found;
    }

    // Waits (at most `limit`) until `done`, without a message loop of its own.
    static bool waitUntil(const std::function<bool()> &done,
                          std::chrono::milliseconds limit = 20000ms)
    {
        const auto end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= end)
                return false;
            Sleep(20);
        }
        return true;
    }

    std::wstring folder_, program_, library_;
    PROCESS_INFORMATION process_{};
    std::unique_ptr<BoxCloser> boxes_;
};

TEST_F(ProgramRun, WithoutTheDriverTheWarningIsFollowedByTheNotice)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    // The notice comes right after the warning is closed.
    EXPECT_TRUE(waitUntil([&] { return boxes_->count() >= 2; }, 10000ms));
    const std::vector<SeenBox> seen = boxes_->seen();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, L"Warnung");
    EXPECT_EQ(seen[0].text, kWarning);
    ASSERT_EQ(seen.size(), 2u) << "no notice after the warning";
    EXPECT_EQ(seen[1].title, L"Fehler");
    EXPECT_EQ(win32ui::toUtf8(seen[1].text), Ftd2xxLibrary::notInstalledNotice());
}

TEST_F(ProgramRun, ClosingTheWindowEndsTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    HWND window = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        window = mainWindow();
        return window && IsWindowVisible(window) && boxes_->count() >= 1 && !boxes_->boxOpen();
    }));
    EXPECT_EQ(boxes_->count(), 1u) << "a box besides the warning";
    // As its close box does.
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process_.hProcess, 20000), WAIT_OBJECT_0)
        << "the program still runs after its window was closed";
    DWORD exitCode = 1;
    EXPECT_TRUE(GetExitCodeProcess(process_.hProcess, &exitCode));
    EXPECT_EQ(exitCode, 0u);
}

TEST_F(ProgramRun, AWindowWindowsRefusesIsReportedAndTheProgramEndsWithAFailure)
{
    ASSERT_NO_FATAL_FAILURE(start(true, USBE_WINDOW_REFUSED_EXE));
    EXPECT_TRUE(waitUntil([&] { return boxes_->count() >= 1 && !boxes_->boxOpen(); }, 10000ms))
        << "no box";
    ASSERT_EQ(WaitForSingleObject(process_.hProcess, 20000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(process_.hProcess, &exitCode));
    EXPECT_EQ(exitCode, 1u);
    const std::vector<SeenBox> seen = boxes_->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, L"Fehler");
    EXPECT_EQ(seen[0].text.rfind(L"Start fehlgeschlagen: CreateWindowExW(Form1) failed", 0), 0u)
        << win32ui::toUtf8(seen[0].text);
}

}  // namespace
}  // namespace win32test
