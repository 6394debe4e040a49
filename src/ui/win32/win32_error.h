// A failed Win32 call as an exception: the step's name and the system's
// error code.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdexcept>
#include <string>

namespace win32ui {

inline std::runtime_error win32Failure(const std::string &step)
{
    const DWORD error = GetLastError();
    return std::runtime_error(step + " failed: Win32 error " + std::to_string(error));
}

}  // namespace win32ui
