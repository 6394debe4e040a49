// FTDI's D2XX library (ftd2xx.dll), loaded at run time and used through our
// own declarations of its calls. The library is looked for only where a
// program may trust it: on Windows the program's own folder and the system
// folder, never the current directory or PATH, so that a planted ftd2xx.dll
// is not picked up. On Linux and macOS the dynamic loader's standard places
// are used for libftd2xx.so / libftd2xx.dylib.
//
// Without the library every call fails with FT_DEVICE_NOT_FOUND (nothing can
// be reached); a library that lacks one of the calls fails that call with
// FT_NOT_SUPPORTED. notice() then holds the German text the operator is shown
// once at start-up.
#pragma once

#include <string>
#include <vector>

#include "d2xx/d2xx_driver.h"

class Ftd2xxLibraryDriver : public D2xxDriver {
public:
    // Status of every call while no library is loaded.
    static constexpr FT_STATUS kNoLibraryStatus = FT_DEVICE_NOT_FOUND;
    // Status of a call the loaded library does not export.
    static constexpr FT_STATUS kMissingCallStatus = FT_NOT_SUPPORTED;

    // Loads the library from the trusted places described above.
    Ftd2xxLibraryDriver();
    // Loads the library from exactly this file (UTF-8 path); a relative path
    // is taken against the current directory once, here.
    explicit Ftd2xxLibraryDriver(const std::string &libraryPath);
    ~Ftd2xxLibraryDriver() override;

    Ftd2xxLibraryDriver(const Ftd2xxLibraryDriver &) = delete;
    Ftd2xxLibraryDriver &operator=(const Ftd2xxLibraryDriver &) = delete;

    // The library's file name on this platform ("ftd2xx.dll" on Windows).
    static const char *libraryFileName();
    // German text for a missing library, naming libraryFileName().
    static std::string notInstalledNotice();

    bool libraryLoaded() const { return library_ != nullptr; }
    // Names of the calls the loaded library does not export (empty when the
    // library is missing altogether).
    const std::vector<std::string> &missingCalls() const { return missing_; }
    // What the operator must be told once (UTF-8, German); empty when the
    // library is there with all seven calls.
    std::string notice() const;
    // Why loading failed, as the system put it (for diagnostics); empty when
    // the library was loaded.
    const std::string &loadError() const { return loadError_; }

    FT_STATUS ListDevices(void *arg1, void *arg2, std::uint32_t flags) override;
    FT_STATUS OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle) override;
    FT_STATUS Close(FT_HANDLE handle) override;
    FT_STATUS GetDeviceInfo(FT_HANDLE handle, FT_DEVICE *type, std::uint32_t *id, char *serial,
                            char *description, void *reserved) override;
    FT_STATUS CyclePort(FT_HANDLE handle) override;
    FT_STATUS EEPROM_Read(FT_HANDLE handle, void *data, std::uint32_t size, char *manufacturer,
                          char *manufacturerId, char *description, char *serialNumber) override;
    FT_STATUS EEPROM_Program(FT_HANDLE handle, void *data, std::uint32_t size, char *manufacturer,
                             char *manufacturerId, char *description,
                             char *serialNumber) override;

    // The library's entry points, with the D2XX argument lists and calling
    // convention.
    struct Calls {
        FT_STATUS(FT_API *listDevices)(void *, void *, std::uint32_t) = nullptr;
        FT_STATUS(FT_API *openEx)(void *, std::uint32_t, FT_HANDLE *) = nullptr;
        FT_STATUS(FT_API *close)(FT_HANDLE) = nullptr;
        FT_STATUS(FT_API *getDeviceInfo)(FT_HANDLE, FT_DEVICE *, std::uint32_t *, char *, char *,
                                         void *) = nullptr;
        FT_STATUS(FT_API *cyclePort)(FT_HANDLE) = nullptr;
        FT_STATUS(FT_API *eepromRead)(FT_HANDLE, void *, std::uint32_t, char *, char *, char *,
                                      char *) = nullptr;
        FT_STATUS(FT_API *eepromProgram)(FT_HANDLE, void *, std::uint32_t, char *, char *, char *,
                                         char *) = nullptr;
    };

private:
    void resolveCalls();
    FT_STATUS unavailable() const { return library_ ? kMissingCallStatus : kNoLibraryStatus; }

    void *library_ = nullptr;  // HMODULE on Windows, dlopen handle elsewhere
    Calls calls_;
    std::vector<std::string> missing_;
    std::string loadError_;
};
