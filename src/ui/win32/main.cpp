// The program on Windows: the native window over FTDI's D2XX library.
#include "ui/win32/win32_form1.h"

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "backends/platform/platform_driver.h"
#include "device_access/D2XXUnit.h"
#include "ui/form/form1_table.h"
#include "ui/win32/win32_dll_search.h"
#include "ui/win32/win32_single_instance.h"

namespace {

// When USBE_BENCH_FIRST_POLL is set: prints "first-poll <ns since the epoch>"
// after the window's first completed poll and ends the program.
void watchFirstPollForBenchmark(win32ui::Win32Form1 &window)
{
    if (!_wgetenv(L"USBE_BENCH_FIRST_POLL"))
        return;
    window.form().setPollObserver([done = false]() mutable {
        if (done)
            return;
        done = true;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("first-poll %lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        PostQuitMessage(0);
    });
}

int startFailed(const std::exception &e)
{
    const std::string text = std::string("Start fehlgeschlagen: ") + e.what();
    std::fprintf(stderr, "%s\n", text.c_str());
    MessageBoxW(nullptr, win32ui::toWide(text).c_str(),
                win32ui::toWide(form::Form1Spec().errorTitle).c_str(), MB_OK | MB_ICONERROR);
    return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    // Before anything loads a DLL by name. ftd2xx.dll is loaded with a search
    // of its own: the program's folder, then the system folder.
    try {
        win32ui::restrictDllSearchToSystemFolder();
    } catch (const std::exception &e) {
        return startFailed(e);
    }

    // A second start brings the running program's window forward and ends.
    const win32ui::SingleInstance onePerSession;
    if (!onePerSession.isFirst()) {
        win32ui::bringRunningWindowForward(5000);
        return 0;
    }

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    PlatformDriver platform = makePlatformDriver();
    D2XXUnit::SetDriver(platform.driver.get());

    int result = 0;
    try {
        win32ui::Win32Form1 Form1(instance);
        Form1.setQuitOnClose(true);
        Form1.form().setStartupNotice(platform.notice);
        watchFirstPollForBenchmark(Form1);
        Form1.show(showCommand);
        result = Form1.runMessageLoop();
    } catch (const std::exception &e) {
        result = startFailed(e);
    }
    D2XXUnit::SetDriver(nullptr);
    return result;
}
