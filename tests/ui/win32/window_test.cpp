// What the Win32 window adds to TForm1: the control table as real controls,
// asked through Win32; the window's size, place, colour and fonts; the boxes
// and the warning once; the first poll behind the open warning; calls
// Windows refuses (a timer, a window class, fonts); focus, the focus order,
// Enter/Space and keys and timers for no control; the log; widening,
// scrolling and the wheel; a change of DPI, and Windows without per-monitor
// DPI; fonts and device contexts given back; text beyond the Basic
// Multilingual Plane.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "win32_test_support.h"

namespace win32test {
namespace {

// Puts `replacement` in the place of this test program's import `name` of
// `dll` while it lives: a call into Windows that fails as Windows may let it.
class ImportReplaced {
public:
    ImportReplaced(const char *dll, const char *name, void *replacement)
    {
        auto *base = reinterpret_cast<BYTE *>(GetModuleHandleW(nullptr));
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY &imports =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto *module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
             module->Name; ++module) {
            if (_stricmp(reinterpret_cast<const char *>(base + module->Name), dll) != 0)
                continue;
            auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + module->OriginalFirstThunk);
            auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + module->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const auto *byName =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char *>(byName->Name), name) != 0)
                    continue;
                slot_ = &slots->u1.Function;
                original_ = *slot_;
                write(reinterpret_cast<ULONG_PTR>(replacement));
                return;
            }
        }
    }
    ~ImportReplaced()
    {
        if (slot_)
            write(original_);
    }
    ImportReplaced(const ImportReplaced &) = delete;
    ImportReplaced &operator=(const ImportReplaced &) = delete;
    bool active() const { return slot_ != nullptr; }
    // The import as it was.
    template <typename Call>
    Call original() const
    {
        return reinterpret_cast<Call>(original_);
    }

private:
    void write(ULONG_PTR value)
    {
        DWORD old = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, old, &old);
    }
    decltype(IMAGE_THUNK_DATA{}.u1.Function) *slot_ = nullptr;
    ULONG_PTR original_ = 0;
};

// GetMonitorInfoW as Windows answers it with a tall taskbar at the bottom of
// the screen: the work area 160 pixels shorter than the monitor.
using GetMonitorInfoWCall = BOOL(WINAPI *)(HMONITOR, LPMONITORINFO);
GetMonitorInfoWCall systemGetMonitorInfoW = nullptr;
BOOL WINAPI monitorWithTaskbar(HMONITOR monitor, LPMONITORINFO info)
{
    const BOOL ok = systemGetMonitorInfoW(monitor, info);
    if (ok)
        info->rcWork.bottom = info->rcMonitor.bottom - 160;
    return ok;
}

// Windows before 10 (Windows 7 and 8.1 among the benches' systems) has
// neither GetDpiForWindow nor GetSystemMetricsForDpi: GetProcAddress as it
// answers there, and GetDC/ReleaseDC counted.
using GetProcAddressCall = FARPROC(WINAPI *)(HMODULE, LPCSTR);
GetProcAddressCall systemGetProcAddress = nullptr;
int perDpiLookupsRefused = 0;
FARPROC WINAPI withoutPerDpiCalls(HMODULE module, LPCSTR name)
{
    const bool byName = (reinterpret_cast<ULONG_PTR>(name) >> 16) != 0;
    if (byName && (std::strcmp(name, "GetDpiForWindow") == 0 ||
                   std::strcmp(name, "GetSystemMetricsForDpi") == 0)) {
        ++perDpiLookupsRefused;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return systemGetProcAddress(module, name);
}
using GetDCCall = HDC(WINAPI *)(HWND);
using ReleaseDCCall = int(WINAPI *)(HWND, HDC);
GetDCCall systemGetDC = nullptr;
ReleaseDCCall systemReleaseDC = nullptr;
int deviceContextsHeld = 0;
HDC WINAPI countedGetDC(HWND window)
{
    HDC dc = systemGetDC(window);
    if (dc)
        ++deviceContextsHeld;
    return dc;
}
int WINAPI countedReleaseDC(HWND window, HDC dc)
{
    const int released = systemReleaseDC(window, dc);
    if (released)
        --deviceContextsHeld;
    return released;
}

// Calls as Windows answers them once the session's resources are used up.
ATOM WINAPI refusedRegisterClassExW(const WNDCLASSEXW *)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}
HFONT WINAPI refusedCreateFontW(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                DWORD, DWORD, LPCWSTR)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// CreateFontW and DeleteObject as Windows answers them, the fonts made and
// not yet deleted counted.
using CreateFontWCall = HFONT(WINAPI *)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD,
                                        DWORD, DWORD, DWORD, LPCWSTR);
using DeleteObjectCall = BOOL(WINAPI *)(HGDIOBJ);
CreateFontWCall systemCreateFontW = nullptr;
DeleteObjectCall systemDeleteObject = nullptr;
std::set<HGDIOBJ> fontsAlive;
HFONT WINAPI countedCreateFontW(int height, int width, int escapement, int orientation, int weight,
                                DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                                DWORD precision, DWORD clipPrecision, DWORD quality, DWORD pitch,
                                LPCWSTR face)
{
    HFONT font = systemCreateFontW(height, width, escapement, orientation, weight, italic, underline,
                                   strikeOut, charSet, precision, clipPrecision, quality, pitch, face);
    if (font)
        fontsAlive.insert(font);
    return font;
}
BOOL WINAPI countedDeleteObject(HGDIOBJ object)
{
    const BOOL deleted = systemDeleteObject(object);
    if (deleted)
        fontsAlive.erase(object);
    return deleted;
}

// SystemParametersInfoW as Windows answers it where the operator has set the
// mouse wheel to five lines a notch.
using SystemParametersInfoWCall = BOOL(WINAPI *)(UINT, UINT, PVOID, UINT);
SystemParametersInfoWCall systemParametersInfoW = nullptr;
BOOL WINAPI wheelOfFiveLines(UINT action, UINT param, PVOID value, UINT update)
{
    if (action == SPI_GETWHEELSCROLLLINES && value) {
        *static_cast<UINT *>(value) = 5;
        return TRUE;
    }
    return systemParametersInfoW(action, param, value, update);
}

// SetTimer as Windows answers it once the session's resources are used up.
UINT_PTR WINAPI refusedSetTimer(HWND, UINT_PTR, UINT, TIMERPROC)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

// One control as the operator is meant to see it, at 96 dpi.
struct Row {
    const char *name;
    const wchar_t *windowClass;
    LONG_PTR typeMask;  // style bits that give the control's kind
    LONG_PTR type;
    std::vector<int> bounds;  // left, top, width, height in the client area
    std::wstring text;
    bool enabled;
    bool tabStop;
};

void PrintTo(const Row &row, std::ostream *out) { *out << row.name; }

// The year list starts on the current year of the PC's clock and reaches it.
const int kThisYear = form::currentYear();
const std::wstring kLastListedYear = std::to_wstring(std::max(kThisYear, 2025));

const Row kRows[] = {
    {"Label2", L"Static", SS_TYPEMASK | SS_NOPREFIX, SS_LEFTNOWORDWRAP | SS_NOPREFIX,
     {24, 16, 50, 13}, L"gefunden:", true, false},
    {"Label1", L"Static", SS_TYPEMASK | SS_NOPREFIX, SS_LEFTNOWORDWRAP | SS_NOPREFIX,
     {24, 32, 42, 16}, L"Label1", true, false},
    {"ComboBox1", L"ComboBox", 3, CBS_DROPDOWNLIST, {24, 56, 145, 21}, L"Keine Verbindung",
     false, true},
    {"Label3", L"Static", SS_TYPEMASK, SS_LEFTNOWORDWRAP, {24, 96, 49, 13}, L"Ger\u00E4tetyp", true,
     false},
    {"ComboBox2", L"ComboBox", 3, CBS_DROPDOWN, {24, 112, 273, 21}, L"Kalvora W\u00FCrfel klein",
     true, true},
    {"Label4", L"Static", SS_TYPEMASK, SS_LEFTNOWORDWRAP, {24, 144, 44, 13}, L"Optionen", true,
     false},
    {"CheckBox1", L"Button", BS_TYPEMASK, BS_AUTOCHECKBOX, {24, 160, 97, 17}, L"Vergoldet", true,
     true},
    {"CheckBox2", L"Button", BS_TYPEMASK, BS_AUTOCHECKBOX, {24, 184, 97, 17}, L"Handapplikator",
     true, true},
    {"CheckBox3", L"Button", BS_TYPEMASK, BS_AUTOCHECKBOX, {24, 208, 113, 17}, L"Ausgangsbecher",
     true, true},
    {"CheckBox4", L"Button", BS_TYPEMASK, BS_AUTOCHECKBOX, {24, 232, 97, 17}, L"Eingangsbecher",
     true, true},
    {"CheckBox5", L"Button", BS_TYPEMASK, BS_AUTOCHECKBOX, {24, 256, 121, 17}, L"Rauschgenerator",
     true, true},
    {"CheckBox6", L"Button", BS_TYPEMASK, BS_AUTOCHECKBOX, {24, 280, 153, 17},
     L"Magnetkartenencoder", true, true},
    {"CheckBox7", L"Button", BS_TYPEMASK, BS_AUTOCHECKBOX, {24, 304, 169, 17},
     L"Kalvora Farblicht", true, true},
    {"Label5", L"Static", SS_TYPEMASK, SS_LEFTNOWORDWRAP, {208, 168, 61, 13}, L"Herstell-Jahr",
     true, false},
    {"ComboBox3", L"ComboBox", 3, CBS_DROPDOWN, {208, 184, 145, 21},
     std::to_wstring(kThisYear), true, true},
    {"Label6", L"Static", SS_TYPEMASK, SS_LEFTNOWORDWRAP, {208, 224, 70, 13}, L"Herstell-Monat",
     true, false},
    {"ComboBox4", L"ComboBox", 3, CBS_DROPDOWN, {208, 240, 145, 21}, L"12", true, true},
    {"Label7", L"Static", SS_TYPEMASK, SS_LEFTNOWORDWRAP, {208, 280, 68, 13}, L"Seriennummer",
     true, false},
    {"Edit2", L"Edit", ES_MULTILINE, 0, {208, 296, 121, 21}, L"00100", true, true},
    {"Edit1", L"Edit", ES_MULTILINE, 0, {24, 344, 313, 21}, L"Kalvora", true, true},
    {"Button1", L"Button", BS_TYPEMASK, BS_PUSHBUTTON, {24, 376, 137, 25}, L"Umprogrammieren",
     true, true},
    {"Memo1", L"Edit", ES_MULTILINE, ES_MULTILINE, {664, 88, 401, 233}, L"Memo1", true, true},
    {"Button3", L"Button", BS_TYPEMASK, BS_PUSHBUTTON, {664, 336, 75, 25}, L"Button3", true,
     true},
};

class ControlTable : public WindowTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ControlTable, ControlIsCreatedAsDesigned)
{
    const Row &row = GetParam();
    open(false);
    HWND c = control(row.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(GetParent(c), window->clientArea());
    EXPECT_EQ(GetDlgCtrlID(c), win32ui::controlId(row.name));
    EXPECT_EQ(className(c), row.windowClass);
    EXPECT_EQ(style(c) & row.typeMask, row.type);
    EXPECT_EQ(IsWindowEnabled(c) != FALSE, row.enabled);
    EXPECT_EQ((style(c) & WS_TABSTOP) != 0, row.tabStop);
    EXPECT_TRUE(style(c) & WS_VISIBLE);
    EXPECT_EQ(text(c), row.text);

    // At 96 dpi every caption fits its designed size: the table exactly.
    EXPECT_EQ(bounds(rectIn(c, window->clientArea())), row.bounds);
    if (row.type == BS_AUTOCHECKBOX) {
        EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    }
}

INSTANTIATE_TEST_SUITE_P(Form1, ControlTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.name);
                         });

struct ListRow {
    const char *name;
    int count;
    std::wstring first;
    std::wstring last;
    int selected;
};

void PrintTo(const ListRow &row, std::ostream *out) { *out << row.name; }

class Lists : public WindowTest, public ::testing::WithParamInterface<ListRow> {};

TEST_P(Lists, HoldTheirEntriesWithTheStartEntrySelected)
{
    const ListRow &row = GetParam();
    open(false);
    HWND list = control(row.name);
    ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), row.count);
    const auto entry = [&](int index) {
        wchar_t text[128] = L"";
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(text));
        return std::wstring(text);
    };
    EXPECT_EQ(entry(0), row.first);
    EXPECT_EQ(entry(row.count - 1), row.last);
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), row.selected);
}

INSTANTIATE_TEST_SUITE_P(
    Form1, Lists,
    ::testing::Values(ListRow{"ComboBox1", 2, L"Keine Verbindung", L"USB Ger\u00E4t gefunden", 0},
                      ListRow{"ComboBox2", 16, L"Kalvora W\u00FCrfel klein",
                              L"Signal-Modul Delta mit Handsonde", 0},
                      ListRow{"ComboBox3", std::max(kThisYear, 2025) - 2010 + 1, L"2010",
                              kLastListedYear, kThisYear - 2010},
                      ListRow{"ComboBox4", 12, L"01", L"12", 11}),
    [](const ::testing::TestParamInfo<ListRow> &info) { return std::string(info.param.name); });

TEST_F(WindowTest, WindowSizeFontsColourLimitAndTimer)
{
    open(false);
    HWND form = window->window();
    EXPECT_EQ(text(form), L"Lorvek USB-Einstellung 1.4 Beta");
    EXPECT_EQ(window->dpi(), 96);
    // Resizable, never a horizontal scroll bar, no vertical one at full size.
    EXPECT_TRUE(style(form) & WS_THICKFRAME);
    EXPECT_FALSE(style(form) & WS_HSCROLL);
    EXPECT_FALSE(style(form) & WS_VSCROLL);

    RECT outer{};
    GetWindowRect(form, &outer);
    EXPECT_EQ(outer.right - outer.left, 407);
    EXPECT_EQ(outer.bottom - outer.top, 477);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(form, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT &area = monitor.rcWork;
    EXPECT_NEAR((outer.left + outer.right) / 2.0, (area.left + area.right) / 2.0, 1.0);
    EXPECT_NEAR((outer.top + outer.bottom) / 2.0, (area.top + area.bottom) / 2.0, 1.0);

    // Face colour behind the window and its controls.
    for (HWND surface : {form, window->clientArea()})
        EXPECT_EQ(GetClassLongPtrW(surface, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);

    for (const char *name : {"Label2", "ComboBox2", "CheckBox1", "Edit1", "Button1", "Memo1"}) {
        const LOGFONTW font = fontOf(control(name));
        EXPECT_STREQ(font.lfFaceName, L"Tahoma") << name;
        EXPECT_EQ(font.lfHeight, -11) << name;
        EXPECT_EQ(font.lfWeight, FW_NORMAL) << name;
    }
    const LOGFONTW label1 = fontOf(control("Label1"));
    EXPECT_STREQ(label1.lfFaceName, L"Tahoma");
    EXPECT_EQ(label1.lfHeight, -13);
    EXPECT_EQ(label1.lfWeight, FW_BOLD);

    // The themed controls of common controls 6 (this test program carries
    // the program's manifest): only they know this message.
    SIZE ideal{};
    EXPECT_TRUE(SendMessageW(control("Button1"), BCM_GETIDEALSIZE, 0,
                             reinterpret_cast<LPARAM>(&ideal)));

    EXPECT_EQ(SendMessageW(control("Edit1"), EM_GETLIMITTEXT, 0, 0), 34);
    EXPECT_EQ(window->timerInterval("Timer1"), 500u);
    EXPECT_TRUE(window->timerRunning("Timer1"));
}

TEST_F(WindowTest, LabelGrowsWithItsText)
{
    open(false);
    window->form().Label1.setCaption("KL1001GHAERMV121200100 und noch mehr Text");
    EXPECT_EQ(textOf("Label1"), L"KL1001GHAERMV121200100 und noch mehr Text");
    EXPECT_GT(bounds(rectIn(control("Label1"), window->clientArea()))[2], 200);
    window->form().Label1.setCaption("--");
    EXPECT_EQ(bounds(rectIn(control("Label1"), window->clientArea()))[2], 42);
}

TEST_F(WindowTest, WarningOnceThenTheStartupNoticeAndErrorBoxes)
{
    window = std::make_unique<win32ui::Win32Form1>(GetModuleHandleW(nullptr));
    window->form().setStartupNotice("Der FTDI-Treiber (ftd2xx.dll) ist nicht installiert.");
    window->show();
    ASSERT_TRUE(pumpUntil(*window, [&] { return boxes.count() >= 2 && !boxes.boxOpen(); }));
    std::vector<SeenBox> seen = boxes.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, L"Warnung");
    EXPECT_EQ(seen[0].text, kWarning);
    EXPECT_EQ(seen[0].icon, LoadIconW(nullptr, IDI_WARNING));
    EXPECT_EQ(seen[0].buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_EQ(seen[1].title, L"Fehler");
    EXPECT_EQ(seen[1].text, L"Der FTDI-Treiber (ftd2xx.dll) ist nicht installiert.");
    EXPECT_EQ(seen[1].icon, LoadIconW(nullptr, IDI_ERROR));
    EXPECT_EQ(seen[1].buttons, std::vector<std::wstring>{L"OK"});

    // Going to another window and back brings no second warning.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    SetActiveWindow(other);
    pump(*window);
    SetForegroundWindow(window->window());
    SetActiveWindow(window->window());
    EXPECT_TRUE(pumpUntil(*window, [&] { return GetActiveWindow() == window->window(); }, 1000ms));
    pumpUntil(*window, [] { return false; }, 200ms);
    DestroyWindow(other);
    EXPECT_EQ(boxes.count(), 2u);

    // A driver failure while reporting is on: an error box.
    D2XXUnit::ErrorReportEnabled = true;
    D2XXUnit::ReportFTStatus("FT_Close", FT_INVALID_HANDLE);
    seen = boxes.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].title, L"Fehler");
    EXPECT_EQ(seen[2].text, L"FT_Close - Invalid handle...");
    EXPECT_EQ(seen[2].icon, LoadIconW(nullptr, IDI_ERROR));
}

// A timer Windows refuses to start (as the poll's is after a
// reprogramming): a box names the step and Windows' error, and the timer
// counts as stopped.
TEST_F(WindowTest, ATimerWindowsRefusesIsReported)
{
    open();
    window->form().Timer1.stop();
    {
        ImportReplaced refused("user32.dll", "SetTimer", reinterpret_cast<void *>(refusedSetTimer));
        ASSERT_TRUE(refused.active());
        window->form().Timer1.start();
    }
    EXPECT_FALSE(window->timerRunning("Timer1"));
    const std::vector<SeenBox> seen = boxes.seen();
    ASSERT_EQ(seen.size(), 2u);  // the warning, then this one
    EXPECT_EQ(seen[1].title, L"Fehler");
    EXPECT_EQ(seen[1].text, L"SetTimer(Timer1) failed: Win32 error 8");
    window->form().Timer1.start();
    EXPECT_TRUE(window->timerRunning("Timer1"));
}

// A window class Windows refuses to register: the window is not built, and
// the error names that step and Windows' error.
TEST_F(WindowTest, AWindowClassWindowsRefusesIsNamed)
{
    ImportReplaced refused("user32.dll", "RegisterClassExW",
                           reinterpret_cast<void *>(refusedRegisterClassExW));
    ASSERT_TRUE(refused.active());
    try {
        open(false);
        ADD_FAILURE() << "the window was built without its class";
    } catch (const std::exception &e) {
        EXPECT_EQ(std::string(e.what()).rfind("RegisterClassExW(", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("failed: Win32 error 8"), std::string::npos) << e.what();
    }
}

// Fonts Windows refuses at a new DPI: a box names the step and Windows'
// error, and the window stays as it was at the old DPI.
TEST_F(WindowTest, FontsWindowsRefusesAtANewDpiAreReported)
{
    open();
    window->form().Timer1.stop();
    HWND form = window->window();
    const std::vector<int> button = bounds(rectIn(control("Button1"), window->clientArea()));
    {
        ImportReplaced refused("gdi32.dll", "CreateFontW", reinterpret_cast<void *>(refusedCreateFontW));
        ASSERT_TRUE(refused.active());
        RECT suggested{100, 50, 100 + 611, 50 + 716};
        SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    }
    pump(*window);
    const std::vector<SeenBox> seen = boxes.seen();
    ASSERT_EQ(seen.size(), 2u);  // the warning, then this one
    EXPECT_EQ(seen[1].text.rfind(L"CreateFontW(", 0), 0u);
    EXPECT_NE(seen[1].text.find(L"failed: Win32 error 8"), std::wstring::npos);
    EXPECT_EQ(window->dpi(), 96);
    EXPECT_EQ(fontOf(control("Label2")).lfHeight, -11);
    EXPECT_EQ(bounds(rectIn(control("Button1"), window->clientArea())), button);
}

// The window is drawn as it is shown, not only once the warning is up over it.
TEST_F(WindowTest, DrawnAsItIsShown)
{
    open(false);
    window->show();
    EXPECT_FALSE(GetUpdateRect(window->window(), nullptr, FALSE)) << "shown, not yet drawn";
    ASSERT_TRUE(pumpUntil(*window, [&] { return boxes.count() >= 1 && !boxes.boxOpen(); }));
}

TEST_F(WindowTest, FirstPollRunsWhileTheWarningIsOpen)
{
    ASSERT_EQ(standIn.plugNew(0, "FTDI", "FT232R USB UART", "A100"), 0);
    open(false);
    EXPECT_EQ(textOf("Label1"), L"Label1");

    // The warning stays open until the label has changed.
    std::atomic<bool> changedWhileOpen{false};
    std::atomic<LRESULT> listIndex{-1};
    HWND label1 = control("Label1");
    HWND status = control("ComboBox1");
    boxes.hold([&] {
        if (text(label1) == L"Label1")
            return false;
        DWORD_PTR index = 0;
        SendMessageTimeoutW(status, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &index);
        listIndex = static_cast<LRESULT>(index);
        changedWhileOpen = true;
        return true;
    });
    window->show();
    ASSERT_TRUE(pumpUntil(*window, [&] { return boxes.count() == 1 && !boxes.boxOpen(); }));
    EXPECT_TRUE(changedWhileOpen);
    EXPECT_EQ(listIndex, 1);
    EXPECT_EQ(textOf("Label1"), L"FT232R USB UART");
}

TEST_F(WindowTest, FocusOrderAndTheFocusedButtonTakesEnterAndSpace)
{
    ASSERT_EQ(standIn.plugNew(0, "FTDI", "FT232R USB UART", "A200"), 0);
    open();
    EXPECT_TRUE(focusIsOn("Button1"));
    EXPECT_EQ(style(control("Button1")) & BS_TYPEMASK, BS_DEFPUSHBUTTON);

    const char *const order[] = {"Edit1",     "Memo1",     "Button3",   "ComboBox2", "CheckBox1",
                                 "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6",
                                 "CheckBox7", "Edit2",     "ComboBox3", "ComboBox4", "Button1"};
    for (const char *next : order) {
        pressKey(*window, VK_TAB);
        EXPECT_TRUE(focusIsOn(next)) << next;
    }
    EXPECT_EQ(style(control("Button1")) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(style(control("Button3")) & BS_TYPEMASK, BS_PUSHBUTTON);

    // Enter and Space on the focused Button1 each run the reprogramming.
    ASSERT_TRUE(pumpUntil(*window, [&] { return textOf("Label1") == L"FT232R USB UART"; }));
    HWND memo = control("Memo1");
    for (UINT key : {VK_RETURN, VK_SPACE}) {
        SetWindowTextW(memo, L"");
        pressKey(*window, key);
        EXPECT_EQ(lines(memo).at(0), L"232R") << key;
    }
    EXPECT_EQ(boxes.count(), 1u);

    // After a box the focus is back where it was.
    D2XXUnit::ErrorReportEnabled = true;
    D2XXUnit::ReportFTStatus("FT_Close", FT_INVALID_HANDLE);
    EXPECT_EQ(boxes.count(), 2u);
    EXPECT_TRUE(pumpUntil(*window, [&] { return focusIsOn("Button1"); }, 1000ms));
}

// The focus comes back to the control that had it: after a box, and after
// another window had the keyboard (the operator switched programs).
TEST_F(WindowTest, TheFocusComesBackToTheControlThatHadIt)
{
    open();
    window->form().Timer1.stop();
    focus("CheckBox3");
    ASSERT_TRUE(focusIsOn("CheckBox3"));

    D2XXUnit::ErrorReportEnabled = true;
    D2XXUnit::ReportFTStatus("FT_Close", FT_INVALID_HANDLE);
    EXPECT_EQ(boxes.count(), 2u);
    EXPECT_TRUE(pumpUntil(*window, [&] { return focusIsOn("CheckBox3"); }, 1000ms));

    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    SetActiveWindow(other);
    pump(*window);
    EXPECT_FALSE(focusIsOn("CheckBox3"));
    SetForegroundWindow(window->window());
    SetActiveWindow(window->window());
    EXPECT_TRUE(pumpUntil(*window, [&] { return focusIsOn("CheckBox3"); }, 1000ms));
    DestroyWindow(other);

    // Windows itself gives an activated window no focus: it sends WM_ACTIVATE
    // and leaves the focus to the window (wine sets it on the window first).
    SetFocus(nullptr);
    SendMessageW(window->window(), WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    EXPECT_TRUE(focusIsOn("CheckBox3"));
}

// A log line goes to the end of the log, wherever the operator left the caret.
TEST_F(WindowTest, LogLinesGoToTheEndWhereverTheCaretIs)
{
    open(false);
    HWND memo = control("Memo1");
    window->form().Memo1.add("eins");
    SendMessageW(memo, EM_SETSEL, 0, 0);
    window->form().Memo1.add("zwei");
    EXPECT_EQ(lines(memo), (std::vector<std::wstring>{L"Memo1", L"eins", L"zwei"}));

    // A log of one character (the operator may type into it) is a line too.
    SetWindowTextW(memo, L"x");
    window->form().Memo1.add("drei");
    EXPECT_EQ(lines(memo), (std::vector<std::wstring>{L"x", L"drei"}));
}

// What names no control of the window changes nothing: Enter and Escape in
// a field (the dialog keys send IDOK and IDCANCEL then) and a timer message
// of an id the window never started (another program can post one).
TEST_F(WindowTest, KeysAndTimersForNoControlChangeNothing)
{
    open();
    window->form().Timer1.stop();
    focus("Edit2");
    const std::wstring designation = textOf("Edit1"), serial = textOf("Edit2");
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
        pressKey(*window, key);
        EXPECT_TRUE(focusIsOn("Edit2")) << key;
    }
    PostMessageW(window->window(), WM_TIMER, 1, 0);
    PostMessageW(window->window(), WM_TIMER, 0x7FFF, 0);
    pump(*window);
    EXPECT_TRUE(IsWindowVisible(window->window()));
    EXPECT_EQ(textOf("Edit1"), designation);
    EXPECT_EQ(textOf("Edit2"), serial);
    EXPECT_EQ(boxes.count(), 1u);  // the warning only
}

TEST_F(WindowTest, WideningShowsMemo1AndButton3)
{
    open();
    HWND form = window->window();
    // The part of a control inside the window's client area, in pixels.
    const auto shownWidth = [&](HWND c) {
        RECT client{}, shown{}, overlap{};
        GetClientRect(form, &client);
        MapWindowPoints(form, HWND_DESKTOP, reinterpret_cast<POINT *>(&client), 2);
        GetWindowRect(c, &shown);
        if (!IntersectRect(&overlap, &client, &shown) || overlap.bottom - overlap.top !=
                                                             shown.bottom - shown.top)
            return 0L;
        return overlap.right - overlap.left;
    };
    EXPECT_EQ(shownWidth(control("Memo1")), 0);
    EXPECT_EQ(shownWidth(control("Button3")), 0);
    EXPECT_EQ(shownWidth(control("Button1")), 137);

    // As wide as the screen allows, at most 1100 pixels.
    RECT outer{};
    GetWindowRect(form, &outer);
    const int width = std::min(1100, GetSystemMetrics(SM_CXMAXTRACK));
    SetWindowPos(form, nullptr, 0, 0, width, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump(*window);
    RECT client{};
    GetClientRect(form, &client);
    ASSERT_GT(client.right, 739) << "the screen is too small for this test";
    EXPECT_EQ(shownWidth(control("Button3")), 75);
    EXPECT_EQ(shownWidth(control("Memo1")), std::min(401L, client.right - 664));
    EXPECT_EQ(textOf("Memo1"), L"Memo1");
    EXPECT_FALSE(style(form) & WS_HSCROLL);
}

TEST_F(WindowTest, ScrollsVerticallyOnlyWhenShorterThanItsContent)
{
    open();
    HWND form = window->window();
    const auto contentTop = [&] { return rectIn(window->clientArea(), form).top; };
    EXPECT_FALSE(style(form) & WS_VSCROLL);

    SetWindowPos(form, nullptr, 0, 0, 300, 250, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump(*window);
    EXPECT_TRUE(style(form) & WS_VSCROLL);
    EXPECT_FALSE(style(form) & WS_HSCROLL);
    RECT client{};
    GetClientRect(form, &client);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(form, SB_VERT, &info));
    EXPECT_EQ(info.nMax + 1, 401);  // the lowest control's bottom edge
    EXPECT_EQ(static_cast<LONG>(info.nPage), client.bottom);

    // The wheel moves three lines of 8 pixels; the end shows Button1 whole.
    SendMessageW(form, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    EXPECT_EQ(contentTop(), -24);
    {
        // As many lines as the operator has set for the wheel.
        ImportReplaced fiveLines("user32.dll", "SystemParametersInfoW",
                                 reinterpret_cast<void *>(wheelOfFiveLines));
        ASSERT_TRUE(fiveLines.active()) << "the window never asks Windows for the wheel's lines";
        systemParametersInfoW = fiveLines.original<SystemParametersInfoWCall>();
        SendMessageW(form, WM_VSCROLL, SB_TOP, 0);
        SendMessageW(form, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
        EXPECT_EQ(contentTop(), -40);
    }
    SendMessageW(form, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(contentTop(), -(401 - client.bottom));
    EXPECT_EQ(rectIn(control("Button1"), form).bottom, client.bottom);
    SendMessageW(form, WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(contentTop(), -(401 - client.bottom) + 8);

    // Every request of the scroll bar, never past either end.
    const int last = 401 - client.bottom;
    const int page = static_cast<int>(info.nPage);
    const struct {
        int request;
        int top;
    } requests[] = {{SB_TOP, 0},       {SB_LINEUP, 0},    {SB_LINEDOWN, -8},
                    {SB_LINEDOWN, -16}, {SB_PAGEUP, 0},    {SB_PAGEDOWN, -std::min(page, last)},
                    {SB_BOTTOM, -last}, {SB_LINEDOWN, -last}, {SB_PAGEDOWN, -last}};
    for (const auto &r : requests) {
        SendMessageW(form, WM_VSCROLL, static_cast<WPARAM>(r.request), 0);
        EXPECT_EQ(contentTop(), r.top) << "request " << r.request;
        EXPECT_EQ(rectIn(window->clientArea(), form).left, 0) << "request " << r.request;
    }
    SendMessageW(form, WM_VSCROLL, SB_TOP, 0);
    SendMessageW(form, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    EXPECT_EQ(contentTop(), 0) << "the wheel up at the top";

    SetWindowPos(form, nullptr, 0, 0, 407, 477, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump(*window);
    EXPECT_FALSE(style(form) & WS_VSCROLL);
    EXPECT_EQ(contentTop(), 0);
}

TEST_F(WindowTest, ANewDpiScalesPlacesSizesAndFonts)
{
    open();
    HWND form = window->window();
    RECT suggested{100, 50, 100 + 611, 50 + 716};  // 407 x 477 at 150 %
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    pump(*window);
    EXPECT_EQ(window->dpi(), 144);
    RECT outer{};
    GetWindowRect(form, &outer);
    EXPECT_EQ(bounds(outer), bounds(suggested));
    EXPECT_EQ(bounds(rectIn(control("Button1"), window->clientArea())),
              (std::vector<int>{36, 564, 206, 38}));
    EXPECT_EQ(bounds(rectIn(control("ComboBox2"), window->clientArea())),
              (std::vector<int>{36, 168, 410, 32}));
    EXPECT_EQ(fontOf(control("Label2")).lfHeight, -17);
    EXPECT_EQ(fontOf(control("Label1")).lfHeight, -20);
    EXPECT_EQ(fontOf(control("Edit1")).lfHeight, -17);
    EXPECT_GE(bounds(rectIn(control("Label3"), window->clientArea()))[2], 74);

    // And back.
    RECT designed{100, 50, 100 + 407, 50 + 477};
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&designed));
    pump(*window);
    EXPECT_EQ(bounds(rectIn(control("Button1"), window->clientArea())),
              (std::vector<int>{24, 376, 137, 25}));
    EXPECT_EQ(fontOf(control("Label2")).lfHeight, -11);
}

// A move to a monitor of another DPI where the window keeps its size (a
// maximised window on a screen of the same size): the content grows with the
// DPI, and the window now scrolls over all of it.
TEST_F(WindowTest, ANewDpiAtTheSameSizeScrollsOverTheGrownContent)
{
    open();
    HWND form = window->window();
    EXPECT_FALSE(style(form) & WS_VSCROLL);
    RECT outer{};
    GetWindowRect(form, &outer);
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&outer));
    pump(*window);
    RECT now{};
    GetWindowRect(form, &now);
    EXPECT_EQ(bounds(now), bounds(outer));
    EXPECT_TRUE(style(form) & WS_VSCROLL);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(form, SB_VERT, &info));
    EXPECT_EQ(info.nMax + 1, 602);  // Button1's bottom edge at 144 dpi
    SendMessageW(form, WM_VSCROLL, SB_BOTTOM, 0);
    RECT client{};
    GetClientRect(form, &client);
    EXPECT_EQ(rectIn(control("Button1"), form).bottom, client.bottom);
}

// Text beyond the Basic Multilingual Plane crosses whole between TForm1
// (UTF-8) and the controls (UTF-16): a character as its surrogate pair and
// back; a surrogate without its partner as U+FFFD, its neighbours kept.
TEST_F(WindowTest, TextBeyondTheBasicPlaneCrossesWhole)
{
    open(false);
    window->form().Label1.setCaption("\xF0\x90\x80\x80 \xF0\x9F\x98\x80");  // U+10000, U+1F600
    EXPECT_EQ(textOf("Label1"), L"\xD800\xDC00 \xD83D\xDE00");

    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(control("ComboBox2"), &info));
    const struct {
        const wchar_t *shown;
        const char *read;
    } cases[] = {
        {L"\xD800\xDC00 \xD83D\xDE00", "\xF0\x90\x80\x80 \xF0\x9F\x98\x80"},
        {L"a\xDC00" L"b", "a\xEF\xBF\xBD" "b"},  // a low surrogate alone
        {L"\xD83D" L"x", "\xEF\xBF\xBD" "x"},    // a high surrogate alone
    };
    for (const auto &c : cases) {
        SetWindowTextW(info.hwndItem, c.shown);
        EXPECT_EQ(window->form().ComboBox2.text(), c.read);
    }
}

// The window is centred on the work area, the screen without the taskbar.
TEST_F(WindowTest, CentredOnTheWorkArea)
{
    ImportReplaced taskbar("user32.dll", "GetMonitorInfoW",
                           reinterpret_cast<void *>(monitorWithTaskbar));
    ASSERT_TRUE(taskbar.active());
    systemGetMonitorInfoW = taskbar.original<GetMonitorInfoWCall>();
    open(false);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window->window(), MONITOR_DEFAULTTOPRIMARY),
                                &monitor));
    const RECT &area = monitor.rcWork;
    ASSERT_LT(area.bottom, monitor.rcMonitor.bottom);
    RECT outer{};
    GetWindowRect(window->window(), &outer);
    EXPECT_NEAR((outer.top + outer.bottom) / 2.0, (area.top + area.bottom) / 2.0, 1.0);
    EXPECT_NEAR((outer.left + outer.right) / 2.0, (area.left + area.right) / 2.0, 1.0);
}

// Every font the window makes is deleted again: the old ones at a change of
// DPI, the others with the window.
TEST_F(WindowTest, EveryFontMadeIsDeleted)
{
    ImportReplaced create("gdi32.dll", "CreateFontW", reinterpret_cast<void *>(countedCreateFontW));
    systemCreateFontW = create.original<CreateFontWCall>();
    ImportReplaced remove("gdi32.dll", "DeleteObject", reinterpret_cast<void *>(countedDeleteObject));
    systemDeleteObject = remove.original<DeleteObjectCall>();
    ASSERT_TRUE(create.active() && remove.active());
    fontsAlive.clear();

    open();
    EXPECT_FALSE(fontsAlive.empty());
    HWND form = window->window();
    RECT suggested{100, 50, 100 + 611, 50 + 716};
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT designed{100, 50, 100 + 407, 50 + 477};
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&designed));
    pump(*window);
    window.reset();
    EXPECT_TRUE(fontsAlive.empty()) << fontsAlive.size() << " fonts left";
}

// On Windows without the per-monitor DPI calls the window lays out by the
// screen's DPI and gives back every device context it takes for that. Which
// calls exist is looked up once per process, so the test runs in a process
// of its own: this test program, started again for this test alone.
TEST_F(WindowTest, WithoutPerMonitorDpiCallsEveryDeviceContextIsGivenBack)
{
    constexpr wchar_t kAlone[] = L"USBE_TEST_IN_ITS_OWN_PROCESS";
    if (GetEnvironmentVariableW(kAlone, nullptr, 0) == 0) {
        wchar_t self[MAX_PATH] = L"";
        ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
        std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" +
                               std::wstring(filter.begin(), filter.end());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        SetEnvironmentVariableW(kAlone, L"1");
        const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                            nullptr, nullptr, &startup, &process);
        SetEnvironmentVariableW(kAlone, nullptr);
        ASSERT_TRUE(started) << "CreateProcessW: " << GetLastError();
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 90000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(code, 0u) << "failed in its own process (its output above)";
        return;
    }

    ImportReplaced lookup("kernel32.dll", "GetProcAddress", reinterpret_cast<void *>(withoutPerDpiCalls));
    systemGetProcAddress = lookup.original<GetProcAddressCall>();
    ImportReplaced getDC("user32.dll", "GetDC", reinterpret_cast<void *>(countedGetDC));
    systemGetDC = getDC.original<GetDCCall>();
    ImportReplaced releaseDC("user32.dll", "ReleaseDC", reinterpret_cast<void *>(countedReleaseDC));
    systemReleaseDC = releaseDC.original<ReleaseDCCall>();
    ASSERT_TRUE(lookup.active() && getDC.active() && releaseDC.active());

    open();
    RECT outer{};
    GetWindowRect(window->window(), &outer);
    for (int wider : {40, 0}) {
        SetWindowPos(window->window(), nullptr, 0, 0, outer.right - outer.left + wider,
                     outer.bottom - outer.top - wider, SWP_NOMOVE | SWP_NOZORDER);
        pump(*window);
    }
    EXPECT_GT(perDpiLookupsRefused, 0) << "the window asked for no per-monitor DPI call";
    window.reset();
    EXPECT_EQ(deviceContextsHeld, 0);
}

}  // namespace
}  // namespace win32test
