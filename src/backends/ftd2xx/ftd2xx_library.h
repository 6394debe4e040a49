// FTDI's D2XX library (ftd2xx.dll), loaded at run time and used through our
// own declarations of its calls (ftd2xx_calls.h). The library is looked for
// only where a program may trust it: on Windows the program's own folder and
// the system folder, never the current directory or PATH, so that a planted
// ftd2xx.dll is not picked up. On Linux and macOS the dynamic loader's
// standard places are used for libftd2xx.so / libftd2xx.dylib.
//
// A library that lacks one of the calls is still loaded; that call is null in
// calls(), and notice() names it for the operator.
#pragma once

#include <string>
#include <vector>

#include "backends/ftd2xx/ftd2xx_calls.h"

#if defined(_WIN32)
struct HINSTANCE__;
#endif

class Ftd2xxLibrary {
public:
    // Loads the library from the trusted places described above.
    Ftd2xxLibrary();
    // Loads the library from exactly this file (UTF-8 path); a relative path
    // is taken against the current directory once, here.
    explicit Ftd2xxLibrary(const std::string &libraryPath);
    ~Ftd2xxLibrary();

    Ftd2xxLibrary(const Ftd2xxLibrary &) = delete;
    Ftd2xxLibrary &operator=(const Ftd2xxLibrary &) = delete;

    // The library's file name on this platform ("ftd2xx.dll" on Windows).
    static const char *fileName();
    // German text for a missing library, naming fileName().
    static std::string notInstalledNotice();

    bool loaded() const { return library_ != nullptr; }
    const ftd2xx::Calls &calls() const { return calls_; }
    // Names of the calls the loaded library does not export (empty when the
    // library is missing altogether).
    const std::vector<std::string> &missingCalls() const { return missing_; }
    // What the operator must be told once (UTF-8, German); empty when the
    // library is there with every call.
    std::string notice() const;
    // Why loading failed, as the system put it (for diagnostics); empty when
    // the library was loaded.
    const std::string &loadError() const { return loadError_; }

#if defined(_WIN32)
    // The Windows call that loads the library file (LoadLibraryExW). Tests
    // put another in its place to play a Windows that refuses the
    // LOAD_LIBRARY_SEARCH_* flags; it is set back to LoadLibraryExW after.
    using LoadLibraryExWCall = HINSTANCE__ *(__stdcall *)(const wchar_t *, void *, unsigned long);
    static LoadLibraryExWCall loadLibraryExW;
#endif

private:
    void resolveCalls();

    void *library_ = nullptr;  // HMODULE on Windows, dlopen handle elsewhere
    ftd2xx::Calls calls_;
    std::vector<std::string> missing_;
    std::string loadError_;
};
