// The main window drawn with native Win32 controls: one child window per row
// of the control table, on a client area that scrolls vertically. Gives
// TForm1 its controls and forwards the controls' notifications to the
// handlers the table names. Everything the window does is TForm1's; this
// adds what only a toolkit can: the controls, focus and the dialog keys,
// completion of typed text, the input filters and the boxes. Sizes, places,
// fonts at the monitor's DPI and scrolling are the Layout's (win32_layout.h).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/form/control_set.h"
#include "ui/form/form1_table.h"
#include "ui/form/unit1.h"
#include "ui/win32/win32_text.h"
#include "ui/win32/win32_layout.h"

namespace win32ui {

// Window class names: the main window and the area its controls sit on.
constexpr const wchar_t *kFormClass = L"TForm1";
constexpr const wchar_t *kClientAreaClass = L"TForm1ClientArea";

// Control ID of the table's control of that name (its place in the table
// plus 100), or 0 for an unknown name. Timers use the same numbers.
int controlId(std::string_view name);

class Win32Form1 {
public:
    // Creates the window (hidden) with all controls and their start values,
    // and starts the timers. Throws std::runtime_error naming the Win32 call
    // and its error code when a window cannot be created.
    explicit Win32Form1(HINSTANCE instance);
    ~Win32Form1();
    Win32Form1(const Win32Form1 &) = delete;
    Win32Form1 &operator=(const Win32Form1 &) = delete;

    TForm1 &form() { return *form_; }

    // Shows and activates the window; the first activation shows the warning.
    void show(int showCommand = SW_SHOWNORMAL);
    // Closing the window ends the message loop (the program's main window).
    void setQuitOnClose(bool quit) { quitOnClose_ = quit; }

    HWND window() const { return window_; }
    // The window the controls are placed on; it moves up when scrolled.
    HWND clientArea() const { return clientArea_; }
    // The control of that name in the table, or nullptr (also for timers).
    HWND control(std::string_view name) const;
    int dpi() const { return layout_.dpi(); }
    // A design size (pixels at 96 dpi) at the window's DPI.
    int scaled(int designPixels) const { return layout_.scaled(designPixels); }

    // The period a timer of the table runs with, and whether it runs.
    unsigned timerInterval(std::string_view name) const;
    bool timerRunning(std::string_view name) const;

    // The keyboard handling a dialog has (Tab, Enter, Space on a button);
    // returns true when the message was handled. Every message loop that
    // serves this window passes its messages here first.
    bool preTranslate(MSG &message);

    // Runs the message loop until WM_QUIT; returns its exit code.
    int runMessageLoop();

private:
    struct Control;
    struct ControlsImpl;

    static LRESULT CALLBACK formProc(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK clientAreaProc(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK controlProc(HWND window, UINT message, WPARAM w, LPARAM l,
                                        UINT_PTR id, DWORD_PTR data);

    LRESULT onFormMessage(UINT message, WPARAM w, LPARAM l);
    bool onCommand(int id, int code, HWND from);
    LRESULT onControlColor(UINT message, HDC dc, HWND from, bool &handled);
    LRESULT onControlMessage(Control &control, HWND window, UINT message, WPARAM w, LPARAM l,
                             bool &handled);

    void build();
    void release();
    void registerClasses();
    void createControls();
    void createControl(const form::ControlSpec &spec, int index);
    void applyTabOrder();

    void run(form::Handler handler);
    void reportFailure(const std::string &what);
    void listTextMaybeChanged(Control &control);
    void completeTypedText(Control &control);
    bool pastedTextAccepted(const Control &control) const;
    void takeBackFocus();
    void rememberFocus();
    void showDefaultButton();

    Control *byId(int id);
    Control *byWindow(HWND window);
    Control &byName(std::string_view name, form::ControlKind kind) const;

    HINSTANCE instance_;
    HWND window_ = nullptr;
    HWND clientArea_ = nullptr;
    bool quitOnClose_ = false;
    HWND focusToRestore_ = nullptr;
    Layout layout_;  // sizes, places, fonts at the DPI, scrolling
    HBRUSH yellowBrush_ = nullptr;
    std::vector<std::unique_ptr<Control>> controls_;
    std::unique_ptr<ControlsImpl> impl_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace win32ui
