// Looks at the running program's window from outside, for the end-to-end
// run: what a control shows, and where on the screen to click it. Run with
// wine in the program's prefix; the window is found by its class and caption.
//
//   probe text <Control>     the control's text (UTF-8; lines of Memo1 as lines)
//   probe click <Control>    "x y": a screen point that clicks the control
//   probe close              asks the window to close, as its close box does
//   probe box <Title>        the text of the open message box with that title
//   probe active             "<handle> <title>" of the window that has the
//                            keyboard (the foreground window)
//   probe serve              answers one such question a line from stdin (its
//                            words separated by tabs), each answer followed
//                            by a line "\x04end <exit code>", until stdin ends:
//                            one wine process for a whole run instead of one
//                            a question (about a second each under an
//                            emulated 32-bit wine)
//
// Exit code 0 on success, 2 when the window or control is not there.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/form/form1_table.h"
#include "ui/win32/win32_form1.h"

namespace {

HWND mainWindow()
{
    return FindWindowW(win32ui::kFormClass, win32ui::toWide(form::Form1Spec().caption).c_str());
}

HWND controlWindow(HWND form, const std::string &name)
{
    HWND area = FindWindowExW(form, nullptr, win32ui::kClientAreaClass, nullptr);
    const int id = win32ui::controlId(name);
    return area && id ? GetDlgItem(area, id) : nullptr;
}

int fail(const std::string &what)
{
    std::fprintf(stderr, "probe: %s\n", what.c_str());
    return 2;
}

}  // namespace

// The text of a message box: its static text control has the ID 0xFFFF.
int printBoxText(const std::string &title)
{
    HWND box = FindWindowW(L"#32770", win32ui::toWide(title).c_str());
    if (!box)
        return fail("no box \"" + title + "\"");
    HWND text = GetDlgItem(box, 0xFFFF);
    wchar_t shown[4096] = L"";
    DWORD_PTR length = 0;
    if (!text || !SendMessageTimeoutW(text, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(shown),
                                      SMTO_ABORTIFHUNG, 5000, &length))
        return fail("the box shows no text");
    std::printf("%s\n", win32ui::toUtf8(std::wstring(shown, length)).c_str());
    return 0;
}

// The foreground window: a box is only sure to take a key once it is the
// foreground window, which comes a moment after it is shown. The handle tells
// one box from the next box with the same title.
int printActiveWindow()
{
    HWND active = GetForegroundWindow();
    if (!active)
        return fail("no window has the keyboard");
    wchar_t title[512] = L"";
    GetWindowTextW(active, title, 512);
    std::printf("%p %s\n", static_cast<void *>(active), win32ui::toUtf8(title).c_str());
    return 0;
}

// One question: its words as on the command line, without the program's name.
int answer(const std::vector<std::string> &words)
{
    if (words.empty())
        return fail("usage: probe text|click <Control> | probe close | probe box <Title> | probe active"
                    " | probe serve");
    const std::string &command = words[0];
    if (command == "box")
        return words.size() < 2 ? fail("which box?") : printBoxText(words[1]);
    if (command == "active")
        return printActiveWindow();
    HWND form = mainWindow();
    if (!form)
        return fail("the window is not there");
    if (command == "close") {
        PostMessageW(form, WM_CLOSE, 0, 0);
        return 0;
    }
    if (words.size() < 2)
        return fail("which control?");
    HWND control = controlWindow(form, words[1]);
    if (!control)
        return fail("no control " + words[1]);

    if (command == "text") {
        // Sent, not read from the window: an edit keeps its text itself.
        wchar_t text[8192] = L"";
        DWORD_PTR length = 0;
        if (!SendMessageTimeoutW(control, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(text),
                                 SMTO_ABORTIFHUNG, 5000, &length))
            return fail("the window does not answer");
        std::wstring shown(text, length);
        for (std::size_t at; (at = shown.find(L"\r\n")) != std::wstring::npos;)
            shown.replace(at, 2, L"\n");
        std::printf("%s\n", win32ui::toUtf8(shown).c_str());
        return 0;
    }
    if (command == "click") {
        RECT r{};
        GetWindowRect(control, &r);
        // A check box reacts on its box and caption: click just right of the
        // box's middle; anything else in its middle.
        wchar_t kind[32] = L"";
        GetClassNameW(control, kind, 32);
        const bool checkBox =
            std::wstring(kind) == L"Button" &&
            (GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX;
        const long x = checkBox ? r.left + 6 : (r.left + r.right) / 2;
        std::printf("%ld %ld\n", x, (r.top + r.bottom) / 2);
        return 0;
    }
    return fail("unknown command " + command);
}

// The questions of a whole run, a line each; every answer is flushed with its
// end line, so that the asking script can read it at once.
int serve()
{
    std::string line;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> words;
        for (std::size_t start = 0, tab;; start = tab + 1) {
            tab = line.find('\t', start);
            words.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
        }
        const int status = answer(words);
        std::printf("\x04" "end %d\n", status);
        std::fflush(stdout);
        std::fflush(stderr);
        line.clear();
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "serve")
        return serve();
    return answer(std::vector<std::string>(argv + 1, argv + argc));
}
