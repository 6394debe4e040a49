// Text between the controls' UTF-16 and TForm1's UTF-8.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace win32ui {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);
// What a window shows as its text (a control's caption or contents).
std::wstring windowText(HWND window);

}  // namespace win32ui
