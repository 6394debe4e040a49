// What every test over FTDI's own D2XX library for Linux shares: the umockdev
// testbed with our emulated adapters, FTDI's library loaded once for the whole
// process (it keeps threads and libusb state that must not be unloaded), the
// driver our Windows engine builds over it, and a few of FTDI's calls our
// program does not use, declared here for the tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "d2xx/d2xx_driver.h"
#include "ftdi_emulator.h"

namespace ftdilib {

// FT_SetVIDPID (Linux and macOS builds only): the library lists adapters with
// this vendor and product ID as well as FTDI's own.
using SetVidPidFn = FT_STATUS (*)(std::uint32_t vendorId, std::uint32_t productId);
// FT_EEPROM_Read / FT_EEPROM_Program: FTDI's own decoder and programmer.
using EepromReadFn = FT_STATUS (*)(FT_HANDLE handle, void *record, std::uint32_t size,
                                   char *manufacturer, char *manufacturerId, char *description,
                                   char *serial);
using EepromProgramFn = EepromReadFn;
using OpenExFn = FT_STATUS (*)(void *arg, std::uint32_t flags, FT_HANDLE *handle);
using CloseFn = FT_STATUS (*)(FT_HANDLE handle);
using CreateDeviceInfoListFn = FT_STATUS (*)(std::uint32_t *count);
using OpenFn = FT_STATUS (*)(int deviceNumber, FT_HANDLE *handle);

struct Library {
    std::string path;
    bool present = false;           // the file is there and loads
    // Why the file, though there (fetched), did not load as the tests need
    // it; empty when it loaded or is not there.
    std::string failure;
    D2xxDriver *driver = nullptr;   // ftd2xx::makeFtd2xxDriver(path)
    SetVidPidFn setVidPid = nullptr;
    EepromReadFn eepromRead = nullptr;
    EepromProgramFn eepromProgram = nullptr;
    OpenFn open = nullptr;
    OpenExFn openEx = nullptr;
    CloseFn close = nullptr;
    CreateDeviceInfoListFn createDeviceInfoList = nullptr;
};

Library &library();
ftdiemu::Testbed &testbed();

// Plugs the chip in (or again) with the kernel's serial driver detached, as
// FTDI's library for Linux needs it (it does not detach ftdi_sio itself).
void plug(const std::shared_ptr<ftdiemu::Chip> &chip);
// Detaches the kernel's serial driver from a plugged chip.
void detachKernelDriver(const ftdiemu::Chip &chip);
void replug(const std::shared_ptr<ftdiemu::Chip> &chip);

// The adapter is pulled at its n-th EEPROM word write from now: that write
// and everything after it find it gone, and the kernel's remove uevent has
// reached FTDI's library before the write is answered, as on a bench PC
// where the device leaves the bus before its transfers fail.
void pullAtWrite(const std::shared_ptr<ftdiemu::Chip> &chip, unsigned n);

// True once `condition` holds, false if it still does not after 3 s.
bool eventually(const std::function<bool()> &condition);

// Text for a missing library: names the script that fetches it.
std::string missingLibraryText();

// In a test's SetUp: skips the test when FTDI's library has not been
// fetched, except in CI (CI=true), where its absence fails the test. Once it
// has been fetched, a library that does not load (our loader's notice about
// it, say) fails the test everywhere.
#define FTDILIB_REQUIRE_LIBRARY()                                   \
    do {                                                            \
        if (!::ftdilib::library().present) {                        \
            if (!::ftdilib::library().failure.empty())              \
                FAIL() << ::ftdilib::library().failure;             \
            if (::ftdilib::inCi())                                  \
                FAIL() << ::ftdilib::missingLibraryText();          \
            GTEST_SKIP() << ::ftdilib::missingLibraryText();        \
        }                                                           \
    } while (0)

bool inCi();

}  // namespace ftdilib
