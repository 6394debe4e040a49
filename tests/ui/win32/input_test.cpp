// What the Win32 window adds to the composer's inputs: clicks, keys, typed
// characters and pastes reach the handlers; Edit1's limit and single-byte
// filter; the serial-number field's key filter, paste filter and yellow
// background; completion of typed text in the editable lists.
#include <utility>

#include "win32_test_support.h"

namespace win32test {
namespace {

class Input : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open();
        window->form().Timer1.stop();  // no poll between the keys
    }
    std::wstring designation() const { return textOf("Edit1"); }
    bool serialYellow() const
    {
        const EditColors colors = colorsOf(control("Edit2"));
        return colors.brush == kYellow && colors.background == kYellow;
    }
    bool serialNormal() const
    {
        const EditColors colors = colorsOf(control("Edit2"));
        return colors.brush == GetSysColor(COLOR_WINDOW) && colors.background != kYellow;
    }
    // What the serial-number field shows on the screen: a pixel right of its text.
    COLORREF serialShown() const
    {
        HWND serial = control("Edit2");
        RECT r{};
        GetClientRect(serial, &r);
        HDC dc = GetDC(serial);
        const COLORREF shown = GetPixel(dc, r.right - 3, r.bottom / 2);
        ReleaseDC(serial, dc);
        return shown;
    }
    static int clientWidth(HWND window)
    {
        RECT r{};
        GetClientRect(window, &r);
        return r.right;
    }
    // How wide `text` is drawn in the control's font.
    static int textWidth(HWND control, const std::wstring &text)
    {
        HDC dc = GetDC(control);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(control, dc);
        return size.cx;
    }
    DWORD selection(HWND edit) const
    {
        return static_cast<DWORD>(SendMessageW(edit, EM_GETSEL, 0, 0));
    }
    HWND editOf(const char *list) const
    {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        GetComboBoxInfo(control(list), &info);
        return info.hwndItem;
    }
};

TEST_F(Input, ClickedKeyedAndMessagedBoxesCompose)
{
    HWND box7 = control("CheckBox7");
    SendMessageW(box7, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(box7, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(designation(), startDesignationW("LOOOOOV"));

    // A mouse click on the box of CheckBox1.
    HWND box1 = control("CheckBox1");
    RECT r{};
    GetClientRect(box1, &r);
    const LPARAM at = MAKELPARAM(6, r.bottom / 2);
    PostMessageW(box1, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(box1, WM_LBUTTONUP, 0, at);
    pump(*window);
    EXPECT_EQ(designation(), startDesignationW("GOOOOOV"));

    // Space on the focused CheckBox7 takes the tick away again.
    focus("CheckBox7");
    pressKey(*window, VK_SPACE);
    EXPECT_EQ(designation(), startDesignationW("GOOOOOO"));
    EXPECT_TRUE(serialNormal());
}

TEST_F(Input, SerialNumberDigitsComposeAndIncompleteTurnsItYellow)
{
    HWND serial = control("Edit2");
    EXPECT_TRUE(serialNormal());
    focus("Edit2");
    SendMessageW(serial, EM_SETSEL, 5, 5);
    typeText(*window, L"\b");
    EXPECT_EQ(text(serial), L"0010");
    EXPECT_EQ(designation(), L"Kalvora");
    EXPECT_TRUE(serialYellow());

    typeText(*window, L"7");
    EXPECT_EQ(text(serial), L"00107");
    EXPECT_EQ(designation(), startDesignationW("LOOOOOO", "KL1001", "12", "00107"));
    EXPECT_TRUE(serialNormal());

    // Six digits are too many: yellow again, the designation stays.
    typeText(*window, L"8");
    EXPECT_EQ(designation(), startDesignationW("LOOOOOO", "KL1001", "12", "00107"));
    EXPECT_TRUE(serialYellow());
}

// The serial-number field is repainted as soon as its colour changes, also
// when another field made it change: the operator sees the yellow (and the
// white again) at once, not whenever something else repaints the field.
TEST_F(Input, SerialNumberFieldIsRepaintedYellowAndWhiteAtOnce)
{
    pump(*window);
    ASSERT_EQ(serialShown(), GetSysColor(COLOR_WINDOW));
    // A device type that is no entry: the designation is incomplete.
    focus("ComboBox2");
    HWND type = editOf("ComboBox2");
    SendMessageW(type, EM_SETSEL, 0, -1);
    typeText(*window, L"x");
    ASSERT_TRUE(serialYellow());
    EXPECT_EQ(serialShown(), kYellow);
    // An entry again: complete, white.
    SendMessageW(type, EM_SETSEL, 0, -1);
    typeText(*window, L"K");
    ASSERT_TRUE(serialNormal());
    EXPECT_EQ(serialShown(), GetSysColor(COLOR_WINDOW));
}

TEST_F(Input, SerialNumberFieldTakesTypedDigitsAndBackspaceOnly)
{
    HWND serial = control("Edit2");
    focus("Edit2");
    SetWindowTextW(serial, L"");
    typeText(*window, L"1a2B-3 4x5");
    EXPECT_EQ(text(serial), L"12345");
    typeText(*window, L"\u00B2\u0663\u00E4");  // superscript two, Arabic-Indic three, a-umlaut
    EXPECT_EQ(text(serial), L"12345");
    typeText(*window, L"\b");
    EXPECT_EQ(text(serial), L"1234");
    pressKey(*window, VK_TAB);
    EXPECT_TRUE(focusIsOn("ComboBox3"));
}

TEST_F(Input, SerialNumberFieldRefusesPastedLetters)
{
    HWND serial = control("Edit2");
    focus("Edit2");
    SetWindowTextW(serial, L"001");
    SendMessageW(serial, EM_SETSEL, 3, 3);
    ASSERT_TRUE(setClipboard(window->window(), L"0a"));
    SendMessageW(serial, WM_PASTE, 0, 0);
    EXPECT_EQ(text(serial), L"001");
    // Ctrl+V, typed.
    ASSERT_TRUE(setClipboard(window->window(), L"00"));
    typeText(*window, L"\x16");
    EXPECT_EQ(text(serial), L"00100");
    EXPECT_EQ(designation(), startDesignationW());
}

TEST_F(Input, DesignationFieldTakes34SingleByteCharacters)
{
    HWND field = control("Edit1");
    focus("Edit1");
    SetWindowTextW(field, L"");
    typeText(*window, std::wstring(40, L'x'));
    EXPECT_EQ(text(field), std::wstring(34, L'x'));

    // Wide characters fill more than the field's width: the text scrolls on.
    std::wstring wide;
    while (wide.size() < 34)
        wide += std::wstring(L"WM@").substr(0, 34 - wide.size());
    SetWindowTextW(field, L"");
    ASSERT_GT(textWidth(field, wide), clientWidth(field));
    typeText(*window, wide);
    EXPECT_EQ(text(field), wide);

    SetWindowTextW(field, L"");
    // Euro sign and L-stroke have no single byte; control characters and
    // Ctrl+Backspace's DEL are no text.
    typeText(*window, L"Gr\u00F6\u00DFe\u20AC\u0141\x7F\x01!");
    EXPECT_EQ(text(field), L"Gr\u00F6\u00DFe!");

    // A pasted text is refused as a whole when one character does not fit.
    SetWindowTextW(field, L"ab");
    SendMessageW(field, EM_SETSEL, 2, 2);
    for (const wchar_t *refused : {L"c\u20ACd", L"c\td", L"c\r\nd"}) {
        ASSERT_TRUE(setClipboard(window->window(), refused));
        SendMessageW(field, WM_PASTE, 0, 0);
        EXPECT_EQ(text(field), L"ab");
    }
    ASSERT_TRUE(setClipboard(window->window(), L"\u00E4d"));
    SendMessageW(field, WM_PASTE, 0, 0);
    EXPECT_EQ(text(field), L"ab\u00E4d");
}

TEST_F(Input, EditableListsCompleteTypedTextAndEveryChangeComposes)
{
    // Device type: "Kegel g" becomes "Kegel groß", the completed tail selected.
    HWND type = editOf("ComboBox2");
    focus("ComboBox2");
    SendMessageW(type, EM_SETSEL, 0, -1);
    typeText(*window, L"Kegel g");
    EXPECT_EQ(text(type), L"Kegel gro\u00DF");
    EXPECT_EQ(selection(type), MAKELONG(7, 10));
    EXPECT_EQ(window->form().selectedTypeIndex(), 4);
    EXPECT_EQ(designation(), startDesignationW("LOOOOOO", "KL2002"));
    // Typing goes on over the selected tail.
    typeText(*window, L"r");
    EXPECT_EQ(text(type), L"Kegel gro\u00DF");
    EXPECT_EQ(selection(type), MAKELONG(8, 10));

    // Month: "0" becomes "01"; the arrow key picks the next entry.
    focus("ComboBox4");
    HWND month = editOf("ComboBox4");
    SendMessageW(month, EM_SETSEL, 0, -1);
    typeText(*window, L"0");
    EXPECT_EQ(text(month), L"01");
    EXPECT_EQ(designation(), startDesignationW("LOOOOOO", "KL2002", "01"));
    pressKey(*window, VK_DOWN);
    EXPECT_EQ(text(month), L"02");
    EXPECT_EQ(designation(), startDesignationW("LOOOOOO", "KL2002", "02"));

    // Year: typed whole.
    focus("ComboBox3");
    HWND year = editOf("ComboBox3");
    SendMessageW(year, EM_SETSEL, 0, -1);
    typeText(*window, L"2025");
    EXPECT_EQ(text(year), L"2025");
    EXPECT_EQ(designation(), L"KL2002LOOOOOO250200100");
    EXPECT_TRUE(serialNormal());

    // Deleting the completed tail completes nothing; the composer still
    // runs: no device type, so the serial-number field turns yellow.
    focus("ComboBox2");
    SendMessageW(type, EM_SETSEL, 8, -1);
    typeText(*window, L"\b");
    EXPECT_EQ(text(type), L"Kegel gr");
    EXPECT_EQ(window->form().selectedTypeIndex(), -1);
    EXPECT_EQ(designation(), L"KL2002LOOOOOO250200100");
    EXPECT_TRUE(serialYellow());
}

// A character typed inside the text (a letter put right) completes nothing:
// the text stays as typed and the caret stays behind the new character, so
// the next key does not overwrite an entry's tail the operator never asked for.
TEST_F(Input, TypingInsideTheTextCompletesNothing)
{
    struct Case {
        const char *list;
        const wchar_t *before;
        DWORD caret;
        const wchar_t *typed;
        const wchar_t *after;
    };
    const Case cases[] = {
        {"ComboBox2", L"Sgnal-Modul", 1, L"i", L"Signal-Modul"},  // begins "Signal-Modul Alpha"
        {"ComboBox2", L"egel klein", 0, L"K", L"Kegel klein"},    // a whole entry
        {"ComboBox4", L"1", 0, L"0", L"01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(win32ui::toUtf8(std::wstring(c.after)));
        focus(c.list);
        HWND edit = editOf(c.list);
        SetWindowTextW(edit, c.before);
        SendMessageW(edit, EM_SETSEL, c.caret, c.caret);
        pump(*window);
        typeText(*window, c.typed);
        EXPECT_EQ(text(edit), c.after);
        const DWORD selected = selection(edit);
        EXPECT_EQ(std::make_pair(LOWORD(selected), HIWORD(selected)),
                  std::make_pair(WORD(c.caret + 1), WORD(c.caret + 1)))
            << "selection (start, end)";
    }
}

}  // namespace
}  // namespace win32test
