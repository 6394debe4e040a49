// Built into usb-einstellung-window-refused.exe with the program's own
// main.cpp: Windows refuses to create the program's main window, as when the
// session's window resources are used up. A hook on the program's main
// thread, set before its wWinMain runs, cancels the creation of every window
// of the main window's class.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>

#include "ui/win32/win32_form1.h"

namespace {

LRESULT CALLBACK refuseMainWindow(int code, WPARAM w, LPARAM l)
{
    if (code == HCBT_CREATEWND) {
        wchar_t name[64] = L"";
        GetClassNameW(reinterpret_cast<HWND>(w), name, 64);
        if (std::wcscmp(name, win32ui::kFormClass) == 0)
            return 1;  // creation cancelled
    }
    return CallNextHookEx(nullptr, code, w, l);
}

struct MainWindowRefused {
    MainWindowRefused()
    {
        SetWindowsHookExW(WH_CBT, refuseMainWindow, nullptr, GetCurrentThreadId());
    }
} refused;

}  // namespace
