// One running program per Windows session: two programs polling and
// reprogramming the same adapter could tear its EEPROM, and only the one
// that started a write can finish it after the adapter was pulled.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace win32ui {

// Holds a named mutex in the session's own namespace for its lifetime.
// Windows drops it with the process, also when the process crashes, and it
// leaves nothing behind (no file, no registry value).
class SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False when another program of this session holds the mutex already.
    // True also when the mutex could not be made at all: then the program
    // runs unguarded rather than not at all.
    bool isFirst() const { return first_; }

private:
    HANDLE mutex_ = nullptr;
    bool first_ = true;
};

// The main window of the program that runs already: restored if minimised
// and brought to the front. Waits up to `waitMs` for the window, which a
// program started a moment before may not have made yet. False when no such
// window appeared.
bool bringRunningWindowForward(DWORD waitMs);

}  // namespace win32ui
