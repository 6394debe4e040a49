#include "ui/win32/win32_single_instance.h"

#include "ui/form/form1_table.h"
#include "ui/win32/win32_form1.h"
#include "ui/win32/win32_text.h"

namespace win32ui {

namespace {

// "Local\" is the session's namespace: another user's session runs its own.
constexpr const wchar_t *kMutexName = L"Local\\de.usb_einstellung.usb_einstellung";

}  // namespace

SingleInstance::SingleInstance()
{
    mutex_ = CreateMutexW(nullptr, FALSE, kMutexName);
    first_ = !mutex_ || GetLastError() != ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance()
{
    if (mutex_)
        CloseHandle(mutex_);
}

bool bringRunningWindowForward(DWORD waitMs)
{
    // By class and caption: "TForm1" alone may be another program's class.
    const std::wstring caption = toWide(form::Form1Spec().caption);
    const DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindWindowW(kFormClass, caption.c_str());
        if (window) {
            if (IsIconic(window))
                ShowWindow(window, SW_RESTORE);
            // A program the operator just started may hand the foreground on.
            SetForegroundWindow(window);
            return true;
        }
        if (GetTickCount() - start >= waitMs)
            return false;
        Sleep(50);
    }
}

}  // namespace win32ui
