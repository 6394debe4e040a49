// Helpers for the Win32 window's tests: the window over the stand-in D2XX
// library, a message pump with a deadline, keys and characters sent the way
// the keyboard sends them, the clipboard, and a thread that records and
// closes the window's message boxes. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backends/ftd2xx/ftd2xx_bus.h"
#include "device_access/D2XXUnit.h"
#include "standin_library.h"
#include "start_values.h"
#include "ui/win32/win32_form1.h"

namespace win32test {

// startDesignation() as the Win32 controls hold it.
template <typename... Parts>
std::wstring startDesignationW(const Parts &...parts)
{
    return win32ui::toWide(startDesignation(parts...));
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::wstring text(HWND window)
{
    wchar_t buffer[4096] = L"";
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG, 2000, &copied))
        return L"<no answer>";
    return std::wstring(buffer, copied);
}

inline std::wstring className(HWND window)
{
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

inline LONG_PTR style(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }

// A window's rectangle in the coordinates of `reference`'s client area.
inline RECT rectIn(HWND window, HWND reference)
{
    RECT r{};
    GetWindowRect(window, &r);
    MapWindowPoints(HWND_DESKTOP, reference, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

inline std::vector<int> bounds(const RECT &r)
{
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// The font a control draws with.
inline LOGFONTW fontOf(HWND window)
{
    LOGFONTW font{};
    auto handle = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    GetObjectW(handle, sizeof font, &font);
    return font;
}

// Lines of a multi-line edit.
inline std::vector<std::wstring> lines(HWND memo)
{
    std::vector<std::wstring> out;
    const std::wstring all = text(memo);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = all.find(L"\r\n", begin);
        out.push_back(all.substr(begin, end == std::wstring::npos ? end : end - begin));
        if (end == std::wstring::npos)
            return out;
        begin = end + 2;
    }
}

// What a message box showed.
struct SeenBox {
    std::wstring title;
    std::wstring text;
    HICON icon = nullptr;
    std::vector<std::wstring> buttons;
};

// While alive, a thread records every message box of the window's thread and
// presses its OK button. With `holdUntil` set, a box stays open until that
// returns true or `holdLimit` has passed: a way to look at the program while
// the box's own message loop runs. Nothing here waits for the window's thread
// without a time limit.
class BoxCloser {
public:
    explicit BoxCloser(DWORD windowThread = GetCurrentThreadId())
        : thread_(windowThread), worker_([this] { watch(); })
    {
    }
    ~BoxCloser()
    {
        stop_ = true;
        worker_.join();
    }
    BoxCloser(const BoxCloser &) = delete;
    BoxCloser &operator=(const BoxCloser &) = delete;

    std::vector<SeenBox> seen() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::size_t count() const { return seen().size(); }
    // True while a box is on the screen.
    bool boxOpen() const { return open_; }

    void hold(std::function<bool()> until, std::chrono::milliseconds limit = 3000ms)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdUntil_ = std::move(until);
        holdLimit_ = limit;
    }

private:
    static bool isBox(HWND window)
    {
        return IsWindowVisible(window) && className(window) == L"#32770";
    }

    // A callback of Windows' own: CALLBACK (__stdcall on 32-bit Windows),
    // which a lambda's function pointer is not.
    static BOOL CALLBACK collectBox(HWND window, LPARAM found)
    {
        if (isBox(window))
            reinterpret_cast<std::vector<HWND> *>(found)->push_back(window);
        return TRUE;
    }

    void watch()
    {
        while (!stop_) {
            std::vector<HWND> boxes;
            EnumThreadWindows(thread_, collectBox, reinterpret_cast<LPARAM>(&boxes));
            open_ = !boxes.empty();
            for (auto it = closed_.begin(); it != closed_.end();)
                it = IsWindow(*it) ? std::next(it) : closed_.erase(it);
            for (HWND box : boxes)
                if (!closed_.count(box))
                    handle(box);
            std::this_thread::sleep_for(10ms);
        }
    }

    void handle(HWND box)
    {
        if (box != current_) {
            current_ = box;
            openedAt_ = Clock::now();
            record(box);
        }
        std::function<bool()> until;
        std::chrono::milliseconds limit{};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            until = holdUntil_;
            limit = holdLimit_;
        }
        if (until && !until() && Clock::now() - openedAt_ < limit)
            return;
        closed_.insert(box);
        current_ = nullptr;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }

    void record(HWND box)
    {
        SeenBox seen;
        seen.title = text(box);
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            const std::wstring kind = className(child);
            if (kind == L"Static" && (style(child) & SS_TYPEMASK) == SS_ICON) {
                DWORD_PTR icon = 0;
                SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
                seen.icon = reinterpret_cast<HICON>(icon);
            } else if (kind == L"Static" && GetDlgCtrlID(child) == 0xFFFF) {
                seen.text = text(child);
            } else if (kind == L"Button" && IsWindowVisible(child)) {
                seen.buttons.push_back(text(child));
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(seen);
    }

    const DWORD thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> open_{false};
    mutable std::mutex mutex_;
    std::vector<SeenBox> seen_;
    std::function<bool()> holdUntil_;
    std::chrono::milliseconds holdLimit_{3000};
    HWND current_ = nullptr;
    Clock::time_point openedAt_;
    std::set<HWND> closed_;
    std::thread worker_;  // last: starts when everything else is set up
};

// Runs the window's message loop until `done` or the time limit; returns
// `done()`'s last answer.
inline bool pumpUntil(win32ui::Win32Form1 &window, const std::function<bool()> &done,
                      std::chrono::milliseconds limit = 5000ms)
{
    const auto end = Clock::now() + limit;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return done();
            if (!window.preTranslate(message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        if (done())
            return true;
        if (Clock::now() >= end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// Handles everything that is waiting, and what that posts in turn.
inline void pump(win32ui::Win32Form1 &window)
{
    pumpUntil(window, [] { return false; }, 30ms);
}

// A key pressed and released on the focused window, through the message
// loop as the keyboard delivers it.
inline void pressKey(win32ui::Win32Form1 &window, UINT key)
{
    HWND focus = GetFocus();
    const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    PostMessageW(focus, WM_KEYDOWN, key, 1 | (scan << 16));
    PostMessageW(focus, WM_KEYUP, key, 1 | (scan << 16) | (3u << 30));
    pump(window);
}

// Characters typed into the focused window (as the keyboard driver delivers
// them after translating the keys).
inline void typeText(win32ui::Win32Form1 &window, const std::wstring &characters)
{
    for (wchar_t c : characters) {
        PostMessageW(GetFocus(), WM_CHAR, c, 1);
        pump(window);
    }
}

inline bool setClipboard(HWND owner, const std::wstring &text)
{
    if (!OpenClipboard(owner))
        return false;
    EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool ok = false;
    if (memory) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        if (!ok)
            GlobalFree(memory);
    }
    CloseClipboard();
    return ok;
}

// The colours an edit is drawn with: its brush and its text background.
struct EditColors {
    COLORREF brush;
    COLORREF background;
};
inline EditColors colorsOf(HWND edit)
{
    HDC dc = GetDC(edit);
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(GetParent(edit), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(edit)));
    LOGBRUSH logical{};
    GetObjectW(brush, sizeof logical, &logical);
    const EditColors colors{logical.lbColor, GetBkColor(dc)};
    ReleaseDC(edit, dc);
    return colors;
}

const COLORREF kYellow = RGB(255, 255, 0);

inline const wchar_t *kWarning =
    L"Mit dieser Software kann die Bezeichnung des USB-Adapters ver\u00E4ndert werden. "
    L"Da diese Bezeichnung vom PC-Programm ausgewertet wird, kann eine falsche Einstellung "
    L"dazu f\u00FChren, dass das Ger\u00E4t falsch erkannt und nicht mehr richtig angesteuert "
    L"wird.";

// The window over the stand-in D2XX library, its adapters, and a box closer.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(driverNotice, "");
        ASSERT_TRUE(standIn.ok());
        standIn.reset();
        D2XXUnit::ResetState();
        D2XXUnit::SetDriver(driver.get());
    }
    void TearDown() override
    {
        window.reset();
        D2XXUnit::SetDriver(nullptr);
    }

    // Creates the window and, with `show`, shows it and closes the warning.
    void open(bool show = true)
    {
        window = std::make_unique<win32ui::Win32Form1>(GetModuleHandleW(nullptr));
        if (!show)
            return;
        window->show();
        ASSERT_TRUE(pumpUntil(*window, [&] { return boxes.count() >= 1 && !boxes.boxOpen(); }))
            << "the warning was not shown and closed";
    }
    HWND control(const char *name) const { return window->control(name); }
    std::wstring textOf(const char *name) const { return text(control(name)); }
    // The focused window belongs to this control (an editable list's edit
    // part belongs to the list).
    bool focusIsOn(const char *name) const
    {
        HWND focus = GetFocus();
        HWND wanted = control(name);
        return focus && (focus == wanted || IsChild(wanted, focus));
    }
    void focus(const char *name)
    {
        HWND target = control(name);
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        if (className(target) == L"ComboBox" && GetComboBoxInfo(target, &info) && info.hwndItem)
            target = info.hwndItem;
        SetFocus(target);
        pump(*window);
    }

    // The program's Windows driver: our engine over the stand-in library.
    std::string driverNotice;
    std::unique_ptr<D2xxDriver> driver =
        ftd2xx::makeFtd2xxDriver(USBE_STANDIN_LIBRARY, driverNotice);
    StandInLibrary standIn{USBE_STANDIN_LIBRARY};
    BoxCloser boxes;
    std::unique_ptr<win32ui::Win32Form1> window;
};

}  // namespace win32test
