#include "ui/win32/win32_form1.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "ui/form/text.h"
#include "ui/win32/win32_error.h"

namespace win32ui {

using form::ControlKind;
using form::ControlSpec;
using form::Handler;

namespace {

constexpr int kFirstControlId = 100;
// Posted when the window has been activated, so that a box the activation
// handler shows opens after the activation has finished.
constexpr UINT kActivatedMessage = WM_APP + 1;
// Posted when a button gained or lost the focus: the dialog keys' own
// changes to the buttons' looks are done by then.
constexpr UINT kButtonFocusMessage = WM_APP + 2;
const COLORREF kYellow = RGB(255, 255, 0);

const char *handlerName(Handler handler)
{
    switch (handler) {
    case Handler::None:
        return "None";
    case Handler::FormActivate:
        return "FormActivate";
    case Handler::timer1timer:
        return "timer1timer";
    case Handler::MaskEdit1Change:
        return "MaskEdit1Change";
    case Handler::CheckBox1Click:
        return "CheckBox1Click";
    case Handler::Edit2KeyPress:
        return "Edit2KeyPress";
    case Handler::Button3Click:
        return "Button3Click";
    }
    return "?";
}

// Text on the clipboard, or false when there is none or it cannot be read.
bool clipboardText(HWND owner, std::wstring &text)
{
    if (!OpenClipboard(owner))
        return false;
    bool found = false;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *chars = static_cast<const wchar_t *>(GlobalLock(data))) {
            text = chars;
            found = true;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return found;
}

}  // namespace

int controlId(std::string_view name)
{
    const auto &controls = form::Form1Spec().controls;
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].name == name)
            return kFirstControlId + static_cast<int>(i);
    return 0;
}

// --- one control ---------------------------------------------------------------

struct Win32Form1::Control {
    const ControlSpec *spec = nullptr;
    int id = 0;
    HWND window = nullptr;
    HWND edit = nullptr;        // the edit part of an editable list
    std::string lastText;       // lists: the text the change handler last saw
    form::Color color = form::Color::Window;
    bool timerRunning = false;
    unsigned timerPeriod = 0;   // milliseconds, as last given to SetTimer
    bool completing = false;    // a list completes typed text: no change events yet
};

// --- what TForm1 sees ------------------------------------------------------------

struct Win32Form1::ControlsImpl {
    class Label : public form::Label {
    public:
        Label(Win32Form1 &owner, Control &control) : owner_(owner), control_(control) {}
        void setCaption(const std::string &caption) override
        {
            const std::wstring text = toWide(caption);
            if (windowText(control_.window) != text)
                SetWindowTextW(control_.window, text.c_str());
            owner_.layout_.fitCaption(control_.window);
        }

    private:
        Win32Form1 &owner_;
        Control &control_;
    };

    class ComboBox : public form::ComboBox {
    public:
        ComboBox(Win32Form1 &owner, Control &control) : owner_(owner), control_(control) {}
        std::string text() const override
        {
            return toUtf8(windowText(control_.edit ? control_.edit : control_.window));
        }
        void setItemIndex(int index) override
        {
            if (SendMessageW(control_.window, CB_GETCURSEL, 0, 0) != index)
                SendMessageW(control_.window, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            if (control_.edit)
                owner_.listTextMaybeChanged(control_);
        }

    private:
        Win32Form1 &owner_;
        Control &control_;
    };

    class CheckBox : public form::CheckBox {
    public:
        explicit CheckBox(Control &control) : control_(control) {}
        bool checked() const override
        {
            return SendMessageW(control_.window, BM_GETCHECK, 0, 0) == BST_CHECKED;
        }

    private:
        Control &control_;
    };

    class Edit : public form::Edit {
    public:
        explicit Edit(Control &control) : control_(control) {}
        std::string text() const override { return toUtf8(windowText(control_.window)); }
        void setText(const std::string &text) override
        {
            const std::wstring wide = toWide(text);
            if (windowText(control_.window) != wide)
                SetWindowTextW(control_.window, wide.c_str());
        }
        void setColor(form::Color color) override
        {
            if (color == control_.color)
                return;
            control_.color = color;
            InvalidateRect(control_.window, nullptr, TRUE);
        }

    private:
        Control &control_;
    };

    class Memo : public form::Memo {
    public:
        explicit Memo(Control &control) : control_(control) {}
        void clear() override { SetWindowTextW(control_.window, L""); }
        void add(const std::string &line) override
        {
            const int length = GetWindowTextLengthW(control_.window);
            const std::wstring piece = (length > 0 ? L"\r\n" : L"") + toWide(line);
            SendMessageW(control_.window, EM_SETSEL, static_cast<WPARAM>(length), length);
            SendMessageW(control_.window, EM_REPLACESEL, FALSE,
                         reinterpret_cast<LPARAM>(piece.c_str()));
        }

    private:
        Control &control_;
    };

    class Timer : public form::Timer {
    public:
        Timer(Win32Form1 &owner, Control &control) : owner_(owner), control_(control) {}
        void start() override
        {
            if (SetTimer(owner_.window_, static_cast<UINT_PTR>(control_.id),
                         static_cast<UINT>(control_.spec->interval), nullptr) == 0) {
                const std::string failure =
                    win32Failure("SetTimer(" + control_.spec->name + ")").what();
                control_.timerRunning = false;
                owner_.impl_->set.boxes().error(failure);
                return;
            }
            control_.timerRunning = true;
            control_.timerPeriod = static_cast<unsigned>(control_.spec->interval);
        }
        void stop() override
        {
            KillTimer(owner_.window_, static_cast<UINT_PTR>(control_.id));
            control_.timerRunning = false;
        }

    private:
        Win32Form1 &owner_;
        Control &control_;
    };

    // Modal boxes owned by the window; the focus goes back where it was.
    class Boxes : public form::MessageBoxes {
    public:
        explicit Boxes(Win32Form1 &owner) : owner_(owner) {}
        void warning(const std::string &text) override
        {
            show(text, form::Form1Spec().warningTitle, MB_ICONWARNING);
        }
        void error(const std::string &text) override
        {
            show(text, form::Form1Spec().errorTitle, MB_ICONERROR);
        }

    private:
        void show(const std::string &text, const std::string &title, UINT icon)
        {
            owner_.rememberFocus();
            SetLastError(0);
            const int answer = MessageBoxW(owner_.window_, toWide(text).c_str(),
                                           toWide(title).c_str(), MB_OK | icon);
            if (answer == 0 && GetLastError() != 0) {
                // Without the box the operator would never see the text.
                std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
                std::fprintf(stderr, "%s\n", win32Failure("MessageBoxW").what());
            }
            owner_.takeBackFocus();
        }
        Win32Form1 &owner_;
    };

    form::ControlSet set;  // what TForm1 sees of the controls
};

// --- creation ----------------------------------------------------------------------

Win32Form1::Win32Form1(HINSTANCE instance)
    : instance_(instance), impl_(std::make_unique<ControlsImpl>())
{
    try {
        build();
    } catch (...) {
        // No window may outlive this object: its procedure would reach it.
        release();
        throw;
    }
}

Win32Form1::~Win32Form1() { release(); }

void Win32Form1::build()
{
    const form::FormSpec &spec = form::Form1Spec();
    registerClasses();
    yellowBrush_ = CreateSolidBrush(kYellow);
    if (!yellowBrush_)
        throw win32Failure("CreateSolidBrush");

    // Created hidden; size and place follow once its monitor's DPI is known.
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, toWide(spec.caption).c_str(),
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                              spec.outerWidth, spec.outerHeight, nullptr, nullptr, instance_, this);
    if (!window_)
        throw win32Failure("CreateWindowExW(" + spec.name + ")");
    layout_.attach(window_);

    clientArea_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClientAreaClass, L"",
                                  WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0, window_,
                                  nullptr, instance_, this);
    if (!clientArea_)
        throw win32Failure("CreateWindowExW(client area)");
    layout_.setClientArea(clientArea_);

    createControls();
    layout_.placeControls();
    layout_.placeOnScreen();
    layout_.fitClientArea();
    focusToRestore_ = control(spec.firstFocus().name);

    impl_->set.setBoxes(std::make_unique<ControlsImpl::Boxes>(*this));
    form_ = std::make_unique<TForm1>(impl_->set);

    // Timers run from the start; their events reach TForm1, which exists now.
    for (auto &c : controls_)
        if (c->spec->kind == ControlKind::Timer) {
            if (SetTimer(window_, static_cast<UINT_PTR>(c->id),
                         static_cast<UINT>(c->spec->interval), nullptr) == 0)
                throw win32Failure("SetTimer(" + c->spec->name + ")");
            c->timerRunning = true;
            c->timerPeriod = static_cast<unsigned>(c->spec->interval);
        }
}

void Win32Form1::release()
{
    // The handlers go first: no event may reach them while windows go.
    form_.reset();
    if (window_ && IsWindow(window_)) {
        for (auto &c : controls_)
            if (c->spec->kind == ControlKind::Timer)
                KillTimer(window_, static_cast<UINT_PTR>(c->id));
        DestroyWindow(window_);
    }
    if (yellowBrush_)
        DeleteObject(yellowBrush_);
    yellowBrush_ = nullptr;
}

void Win32Form1::registerClasses()
{
    const auto registerClass = [this](const wchar_t *name, WNDPROC procedure, bool withIcon) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = procedure;
        wc.hInstance = instance_;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = name;
        if (withIcon) {
            // The program's icon (resource 1); a program without one gets
            // the system's default.
            wc.hIcon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXICON),
                                                     GetSystemMetrics(SM_CYICON), LR_SHARED));
            wc.hIconSm = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), LR_SHARED));
        }
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw win32Failure("RegisterClassExW(" + toUtf8(name) + ")");
    };
    registerClass(kFormClass, formProc, true);
    registerClass(kClientAreaClass, clientAreaProc, false);
}

void Win32Form1::createControls()
{
    const auto &specs = form::Form1Spec().controls;
    for (std::size_t i = 0; i < specs.size(); ++i)
        createControl(specs[i], static_cast<int>(i));
    applyTabOrder();
}

void Win32Form1::createControl(const ControlSpec &c, int index)
{
    auto owned = std::make_unique<Control>();
    Control &control = *owned;
    control.spec = &c;
    control.id = kFirstControlId + index;
    controls_.push_back(std::move(owned));
    auto &a = *impl_;

    if (c.kind == ControlKind::Timer) {
        a.set.add(c.name, std::make_unique<ControlsImpl::Timer>(*this, control));
        return;
    }

    const wchar_t *windowClass = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    std::wstring text = toWide(c.text);
    switch (c.kind) {
    case ControlKind::Label:
        // One line, never wrapped: the label is as wide as its caption.
        style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;
        break;
    case ControlKind::DropDownList:
    case ControlKind::EditableList:
        windowClass = WC_COMBOBOXW;
        style |= WS_TABSTOP | WS_VSCROLL |
                 (c.kind == ControlKind::DropDownList ? CBS_DROPDOWNLIST
                                                      : CBS_DROPDOWN | CBS_AUTOHSCROLL);
        text.clear();  // the selected entry gives the text
        break;
    case ControlKind::CheckBox:
        windowClass = L"BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
    case ControlKind::Edit:
        windowClass = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        exStyle = WS_EX_CLIENTEDGE;
        break;
    case ControlKind::Memo:
        windowClass = L"EDIT";
        style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
        exStyle = WS_EX_CLIENTEDGE;
        break;
    case ControlKind::Button:
        // BS_NOTIFY: the focused button is the one Enter clicks.
        windowClass = L"BUTTON";
        style |= WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY;
        break;
    case ControlKind::Timer:
        break;
    }
    if (!c.enabled)
        style |= WS_DISABLED;

    control.window = CreateWindowExW(exStyle, windowClass, text.c_str(), style, 0, 0, 0, 0,
                                     clientArea_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)),
                                     instance_, nullptr);
    if (!control.window)
        throw win32Failure("CreateWindowExW(" + c.name + ")");
    layout_.add(c, control.window);

    switch (c.kind) {
    case ControlKind::Label:
        a.set.add(c.name, std::make_unique<ControlsImpl::Label>(*this, control));
        break;
    case ControlKind::DropDownList:
    case ControlKind::EditableList: {
        for (const std::string &item : c.items)
            if (SendMessageW(control.window, CB_ADDSTRING, 0,
                             reinterpret_cast<LPARAM>(toWide(item).c_str())) < 0)
                throw std::runtime_error("CB_ADDSTRING(" + c.name + ") failed");
        SendMessageW(control.window, CB_SETCURSEL, static_cast<WPARAM>(c.itemIndex), 0);
        SendMessageW(control.window, CB_SETMINVISIBLE, kVisibleListEntries, 0);
        if (c.kind == ControlKind::EditableList) {
            COMBOBOXINFO info{};
            info.cbSize = sizeof info;
            if (!GetComboBoxInfo(control.window, &info) || !info.hwndItem)
                throw win32Failure("GetComboBoxInfo(" + c.name + ")");
            control.edit = info.hwndItem;
            SetWindowSubclass(control.edit, controlProc, static_cast<UINT_PTR>(control.id),
                              reinterpret_cast<DWORD_PTR>(this));
            control.lastText = toUtf8(windowText(control.edit));
        }
        a.set.add(c.name, std::make_unique<ControlsImpl::ComboBox>(*this, control));
        break;
    }
    case ControlKind::CheckBox:
        a.set.add(c.name, std::make_unique<ControlsImpl::CheckBox>(control));
        break;
    case ControlKind::Edit:
        if (c.maxLength > 0)
            SendMessageW(control.window, EM_LIMITTEXT, static_cast<WPARAM>(c.maxLength), 0);
        SetWindowSubclass(control.window, controlProc, static_cast<UINT_PTR>(control.id),
                          reinterpret_cast<DWORD_PTR>(this));
        a.set.add(c.name, std::make_unique<ControlsImpl::Edit>(control));
        break;
    case ControlKind::Memo:
        SetWindowSubclass(control.window, controlProc, static_cast<UINT_PTR>(control.id),
                          reinterpret_cast<DWORD_PTR>(this));
        a.set.add(c.name, std::make_unique<ControlsImpl::Memo>(control));
        break;
    case ControlKind::Button:
    case ControlKind::Timer:
        break;
    }
}

// Dialog keys move the focus through the children in z-order: put the
// controls of the focus order first, in that order.
void Win32Form1::applyTabOrder()
{
    HWND previous = HWND_TOP;
    for (const std::string &name : form::Form1Spec().tabOrder) {
        HWND window = control(name);
        if (!window)
            throw std::logic_error("the focus order names no window: " + name);
        if (!SetWindowPos(window, previous, 0, 0, 0, 0,
                          SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW))
            throw win32Failure("SetWindowPos(" + name + ", focus order)");
        previous = window;
    }
}

// --- showing, focus, message loop -------------------------------------------------

void Win32Form1::show(int showCommand)
{
    ShowWindow(window_, showCommand);
    UpdateWindow(window_);
    // Without a window manager nobody activates the window; ask for it.
    SetForegroundWindow(window_);
}

// The focused button is drawn as the default one: Enter clicks it.
void Win32Form1::showDefaultButton()
{
    HWND focus = GetFocus();
    for (auto &c : controls_) {
        if (c->spec->kind != ControlKind::Button)
            continue;
        const bool isDefault = (GetWindowLongPtrW(c->window, GWL_STYLE) & BS_TYPEMASK) ==
                               BS_DEFPUSHBUTTON;
        if (isDefault != (c->window == focus))
            SendMessageW(c->window, BM_SETSTYLE, isDefault ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON,
                         TRUE);
    }
}

void Win32Form1::rememberFocus()
{
    HWND focus = GetFocus();
    if (focus && IsChild(window_, focus))
        focusToRestore_ = focus;
}

// A closed box hands the activation back to its owner; the focus goes back to
// the control that had it.
void Win32Form1::takeBackFocus()
{
    if (!IsWindowVisible(window_))
        return;
    if (GetActiveWindow() != window_)
        SetForegroundWindow(window_);
    HWND focus = GetFocus();
    if ((!focus || !IsChild(window_, focus)) && focusToRestore_ && IsWindow(focusToRestore_))
        SetFocus(focusToRestore_);
}

bool Win32Form1::preTranslate(MSG &message)
{
    return window_ && IsDialogMessageW(window_, &message);
}

int Win32Form1::runMessageLoop()
{
    MSG message{};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0)
            return static_cast<int>(message.wParam);
        if (got == -1) {
            std::fprintf(stderr, "%s\n", win32Failure("GetMessageW").what());
            return 1;
        }
        if (!preTranslate(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

// --- events --------------------------------------------------------------------------

void Win32Form1::run(Handler handler)
{
    if (!form_ || handler == Handler::None)
        return;
    // An exception must not cross the system's code that called the window.
    try {
        form_->handle(handler);
    } catch (const std::exception &e) {
        impl_->set.boxes().error(std::string(handlerName(handler)) + ": " + e.what());
    } catch (...) {
        impl_->set.boxes().error(std::string(handlerName(handler)) + ": Unerwarteter Fehler");
    }
}

// A step of the window itself failed (the handlers report their own): the
// operator sees it, and so does a log of the program's error output.
void Win32Form1::reportFailure(const std::string &what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
    MessageBoxW(window_, toWide(what).c_str(), toWide(form::Form1Spec().errorTitle).c_str(),
                MB_OK | MB_ICONERROR);
}

void Win32Form1::listTextMaybeChanged(Control &c)
{
    if (c.completing)
        return;
    std::string text = toUtf8(windowText(c.edit ? c.edit : c.window));
    if (text == c.lastText)
        return;
    c.lastText = std::move(text);
    run(c.spec->onChange);
}

// Typed text at the end of an editable list is completed to the first entry
// that begins with it; the completed tail is selected, so typing goes on.
void Win32Form1::completeTypedText(Control &c)
{
    const std::wstring typed = windowText(c.edit);
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(c.edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    if (start != end || end != typed.size())
        return;
    const int index = form::firstEntryBeginningWith(c.spec->items, toUtf8(typed));
    if (index < 0)
        return;
    SendMessageW(c.window, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(c.edit, EM_SETSEL, typed.size(), -1);
}

bool Win32Form1::pastedTextAccepted(const Control &c) const
{
    if (c.spec->accepts == form::TextFilter::Any)
        return true;
    std::wstring text;
    if (!clipboardText(c.window, text))
        return false;
    return form::textAccepted(c.spec->accepts, form::toCodePoints(toUtf8(text)));
}

bool Win32Form1::onCommand(int id, int code, HWND)
{
    Control *c = byId(id);
    if (!c)
        return false;
    switch (c->spec->kind) {
    case ControlKind::Button:
        if (code == BN_CLICKED || code == BN_DOUBLECLICKED) {
            run(c->spec->onClick);
        } else if (code == BN_SETFOCUS || code == BN_KILLFOCUS) {
            PostMessageW(window_, kButtonFocusMessage, 0, 0);
        }
        return true;
    case ControlKind::CheckBox:
        if (code == BN_CLICKED)
            run(c->spec->onClick);
        return true;
    case ControlKind::Edit:
        if (code == EN_CHANGE)
            run(c->spec->onChange);
        return true;
    case ControlKind::EditableList:
        if (code == CBN_SELCHANGE) {
            // The edit part may still show the old text; show the entry now.
            const LRESULT index = SendMessageW(c->window, CB_GETCURSEL, 0, 0);
            if (index >= 0) {
                const LRESULT length = SendMessageW(c->window, CB_GETLBTEXTLEN,
                                                    static_cast<WPARAM>(index), 0);
                std::wstring entry(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1,
                                   L'\0');
                SendMessageW(c->window, CB_GETLBTEXT, static_cast<WPARAM>(index),
                             reinterpret_cast<LPARAM>(entry.data()));
                entry.resize(static_cast<std::size_t>(std::max<LRESULT>(length, 0)));
                if (windowText(c->edit) != entry)
                    SetWindowTextW(c->edit, entry.c_str());
            }
            listTextMaybeChanged(*c);
        } else if (code == CBN_EDITCHANGE) {
            listTextMaybeChanged(*c);
        }
        return true;
    case ControlKind::DropDownList:
        if (code == CBN_SELCHANGE)
            run(c->spec->onChange);
        return true;
    case ControlKind::Label:
    case ControlKind::Memo:
    case ControlKind::Timer:
        return true;
    }
    return true;
}

LRESULT Win32Form1::onControlColor(UINT message, HDC dc, HWND from, bool &handled)
{
    Control *c = byWindow(from);
    if (message == WM_CTLCOLOREDIT && c && c->color == form::Color::Yellow) {
        handled = true;
        SetBkColor(dc, kYellow);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(yellowBrush_);
    }
    handled = false;
    return 0;
}

LRESULT Win32Form1::onControlMessage(Control &c, HWND window, UINT message, WPARAM w, LPARAM l,
                                     bool &handled)
{
    handled = false;
    const ControlSpec &spec = *c.spec;
    switch (message) {
    case WM_CHAR: {
        auto key = static_cast<char32_t>(w);
        const bool typed = key >= 0x20;
        if (spec.kind == ControlKind::EditableList && typed) {
            // The change event runs once, for the completed text.
            c.completing = true;
            DefSubclassProc(window, message, w, l);
            completeTypedText(c);
            c.completing = false;
            listTextMaybeChanged(c);
            handled = true;
            return 0;
        }
        if (spec.kind != ControlKind::Edit)
            return 0;
        if (spec.onKeyPress != Handler::None) {
            // The key handler decides what is typed (and may change it).
            if ((typed || key == 8) && form_) {
                try {
                    form_->handleKeyPress(spec.onKeyPress, key);
                } catch (...) {
                    key = 0;
                }
            }
        } else if (typed && !form::textAccepted(spec.accepts, std::u32string(1, key))) {
            key = 0;
        }
        if (key == 0) {
            handled = true;
            return 0;
        }
        if (key != static_cast<char32_t>(w)) {
            handled = true;
            return DefSubclassProc(window, message, static_cast<WPARAM>(key), l);
        }
        return 0;
    }
    case WM_PASTE:
        if (spec.kind == ControlKind::Edit && !pastedTextAccepted(c)) {
            handled = true;
            return 0;
        }
        return 0;
    case WM_GETDLGCODE:
        if (spec.kind == ControlKind::Memo) {
            // Enter makes a new line; Tab moves on, like everywhere else.
            LRESULT code = DefSubclassProc(window, message, w, l);
            const auto *key = reinterpret_cast<const MSG *>(l);
            if (key && key->message == WM_KEYDOWN && key->wParam == VK_TAB)
                code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB);
            handled = true;
            return code;
        }
        return 0;
    default:
        return 0;
    }
}

Win32Form1::Control *Win32Form1::byId(int id)
{
    const int index = id - kFirstControlId;
    if (index < 0 || index >= static_cast<int>(controls_.size()))
        return nullptr;
    return controls_[static_cast<std::size_t>(index)].get();
}

Win32Form1::Control *Win32Form1::byWindow(HWND window)
{
    if (!window)
        return nullptr;
    for (auto &c : controls_)
        if (c->window == window || c->edit == window)
            return c.get();
    return nullptr;
}

// --- window procedures ------------------------------------------------------------

LRESULT CALLBACK Win32Form1::formProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE) {
        auto *self = static_cast<Win32Form1 *>(reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
    }
    auto *self = reinterpret_cast<Win32Form1 *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, w, l);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        self->clientArea_ = nullptr;
        return DefWindowProcW(window, message, w, l);
    }
    try {
        return self->onFormMessage(message, w, l);
    } catch (const std::exception &e) {
        self->reportFailure(e.what());
        return 0;
    }
}

LRESULT Win32Form1::onFormMessage(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(w) == WA_INACTIVE) {
            rememberFocus();
            return 0;
        }
        if (!HIWORD(w) && focusToRestore_ && IsWindow(focusToRestore_))
            SetFocus(focusToRestore_);
        PostMessageW(window_, kActivatedMessage, 0, 0);
        return 0;
    case WM_SETFOCUS:
        // The window itself takes no input; its focus goes to a control.
        if (focusToRestore_ && IsWindow(focusToRestore_))
            SetFocus(focusToRestore_);
        return 0;
    case kActivatedMessage:
        run(form::Form1Spec().onActivate);
        return 0;
    case kButtonFocusMessage:
        showDefaultButton();
        return 0;
    case WM_TIMER:
        if (Control *c = byId(static_cast<int>(w)); c && c->spec->kind == ControlKind::Timer) {
            run(c->spec->onTimer);
            return 0;
        }
        break;
    case WM_COMMAND:
        // The dialog keys send the clicks of the focused button here.
        if (onCommand(LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l)))
            return 0;
        break;
    case DM_GETDEFID: {
        // Enter clicks the focused button; elsewhere it does nothing.
        Control *c = byWindow(GetFocus());
        if (c && c->spec->kind == ControlKind::Button)
            return MAKELRESULT(c->id, DC_HASDEFID);
        return 0;
    }
    case WM_SIZE:
        layout_.fitClientArea();
        return 0;
    case WM_VSCROLL:
        layout_.scroll(LOWORD(w));
        return 0;
    case WM_MOUSEWHEEL:
        layout_.scrollWheel(GET_WHEEL_DELTA_WPARAM(w));
        return 0;
    case WM_DPICHANGED:
        layout_.changeDpi(HIWORD(w), *reinterpret_cast<const RECT *>(l));
        return 0;
    case WM_DESTROY:
        if (quitOnClose_)
            PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, w, l);
}

LRESULT CALLBACK Win32Form1::clientAreaProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(
                              reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams));
    auto *self = reinterpret_cast<Win32Form1 *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
        switch (message) {
        case WM_COMMAND:
            try {
                if (self->onCommand(LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l)))
                    return 0;
            } catch (const std::exception &e) {
                self->reportFailure(e.what());
                return 0;
            }
            break;
        case WM_CTLCOLOREDIT: {
            bool handled = false;
            const LRESULT brush = self->onControlColor(message, reinterpret_cast<HDC>(w),
                                                       reinterpret_cast<HWND>(l), handled);
            if (handled)
                return brush;
            break;
        }
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default:
            break;
        }
    }
    return DefWindowProcW(window, message, w, l);
}

LRESULT CALLBACK Win32Form1::controlProc(HWND window, UINT message, WPARAM w, LPARAM l,
                                         UINT_PTR id, DWORD_PTR data)
{
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, controlProc, id);
        return DefSubclassProc(window, message, w, l);
    }
    auto *self = reinterpret_cast<Win32Form1 *>(data);
    if (Control *c = self->byId(static_cast<int>(id))) {
        try {
            bool handled = false;
            const LRESULT result = self->onControlMessage(*c, window, message, w, l, handled);
            if (handled)
                return result;
        } catch (const std::exception &e) {
            self->reportFailure(e.what());
            return 0;
        }
    }
    return DefSubclassProc(window, message, w, l);
}

// --- lookup ----------------------------------------------------------------------------

HWND Win32Form1::control(std::string_view name) const
{
    for (const auto &c : controls_)
        if (c->spec->name == name)
            return c->window;
    return nullptr;
}

Win32Form1::Control &Win32Form1::byName(std::string_view name, ControlKind kind) const
{
    for (const auto &c : controls_)
        if (c->spec->name == name && c->spec->kind == kind)
            return *c;
    throw std::out_of_range("the window has no such control: " + std::string(name));
}

unsigned Win32Form1::timerInterval(std::string_view name) const
{
    return byName(name, ControlKind::Timer).timerPeriod;
}

bool Win32Form1::timerRunning(std::string_view name) const
{
    return byName(name, ControlKind::Timer).timerRunning;
}

}  // namespace win32ui
