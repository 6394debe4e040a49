// Entry point of the tests over FTDI's D2XX library: runs under our preload
// (uevent_translation.c) and umockdev's (re-running itself with both when
// they are missing; exit code 77 = skipped when umockdev is not installed),
// builds the testbed before anything starts libusb, then loads FTDI's
// library once.
#include "ftdi_library_harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <glib.h>
#include <umockdev.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backends/ftd2xx/ftd2xx_bus.h"

namespace ftdilib {

namespace {

ftdiemu::Testbed *sharedTestbed = nullptr;
Library sharedLibrary;

bool listingOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

bool loadedInProcess(const char *name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

// Ours must come before umockdev's preload, whose recvmsg and ioctl it wraps.
bool ensurePreloads(char **argv)
{
    if (loadedInProcess("libumockdev-preload") && loadedInProcess(USBE_UEVENT_TRANSLATION_NAME))
        return true;
    if (!std::getenv("USBE_PRELOAD_RETRIED")) {
        setenv("USBE_PRELOAD_RETRIED", "1", 1);
        setenv("LD_PRELOAD", USBE_UEVENT_TRANSLATION ":libumockdev-preload.so.0", 1);
        execv("/proc/self/exe", argv);
    }
    return false;
}

template <typename Fn>
Fn lookUp(void *module, const char *name)
{
    return reinterpret_cast<Fn>(dlsym(module, name));
}

// The libusb inside FTDI's library finds usbfs only where /dev/bus/usb has
// an entry, and relates devices through sysfs only where /sys/bus/usb/devices
// is there; without them its start fails with no adapter plugged yet.
void prepareTestbed(const ftdiemu::Testbed &bed)
{
    for (const char *dir : {"/dev/bus/usb/001", "/sys/bus/usb/devices"})
        g_mkdir_with_parents((bed.rootDir() + dir).c_str(), 0755);
}

void loadLibrary(std::unique_ptr<D2xxDriver> &driver)
{
    sharedLibrary.path = USBE_FTDI_D2XX_LIBRARY;
    if (access(sharedLibrary.path.c_str(), R_OK) != 0)
        return;
    std::string notice;
    driver = ftd2xx::makeFtd2xxDriver(sharedLibrary.path, notice);
    if (!notice.empty()) {
        sharedLibrary.failure = "FTDI's library at " + sharedLibrary.path +
                                " is there, but our loader gives this notice about it: " + notice;
        return;
    }
    // The same file again: the loader's handle, for the calls the program
    // does not use.
    void *module = dlopen(sharedLibrary.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *why = dlerror();
        sharedLibrary.failure = "FTDI's library at " + sharedLibrary.path +
                                " does not load a second time: " + (why ? why : "?");
        return;
    }
    sharedLibrary.setVidPid = lookUp<SetVidPidFn>(module, "FT_SetVIDPID");
    sharedLibrary.eepromRead = lookUp<EepromReadFn>(module, "FT_EEPROM_Read");
    sharedLibrary.eepromProgram = lookUp<EepromProgramFn>(module, "FT_EEPROM_Program");
    sharedLibrary.open = lookUp<OpenFn>(module, "FT_Open");
    sharedLibrary.openEx = lookUp<OpenExFn>(module, "FT_OpenEx");
    sharedLibrary.close = lookUp<CloseFn>(module, "FT_Close");
    sharedLibrary.createDeviceInfoList =
        lookUp<CreateDeviceInfoListFn>(module, "FT_CreateDeviceInfoList");
    sharedLibrary.driver = driver.get();
    sharedLibrary.present = sharedLibrary.setVidPid && sharedLibrary.eepromRead &&
                            sharedLibrary.eepromProgram && sharedLibrary.open && sharedLibrary.openEx &&
                            sharedLibrary.close && sharedLibrary.createDeviceInfoList;
    if (!sharedLibrary.present)
        sharedLibrary.failure = "FTDI's library at " + sharedLibrary.path +
                                " lacks a call the tests use (FT_SetVIDPID, FT_EEPROM_Read, "
                                "FT_EEPROM_Program, FT_Open, FT_OpenEx, FT_Close, "
                                "FT_CreateDeviceInfoList)";
    // Kept loaded until the process ends, like the loader's own handle.
}

}  // namespace

// What unloading ftdi_sio does on a bench PC: the interface is free for
// FTDI's library to claim.
void detachKernelDriver(const ftdiemu::Chip &chip)
{
    const int fd = open(chip.devNode().c_str(), O_RDWR);
    if (fd < 0)
        return;
    usbdevfs_ioctl command{};
    command.ifno = 0;
    command.ioctl_code = USBDEVFS_DISCONNECT;
    ioctl(fd, USBDEVFS_IOCTL, &command);
    close(fd);
}

void plug(const std::shared_ptr<ftdiemu::Chip> &chip)
{
    sharedTestbed->plug(chip);
    detachKernelDriver(*chip);
}

void pullAtWrite(const std::shared_ptr<ftdiemu::Chip> &chip, unsigned n)
{
    using Count = unsigned (*)();
    static const auto translated = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "usbe_uevents_translated"));
    const std::string sysPath = chip->sysPath();
    chip->dropOffBusAtWrite(n);
    chip->onDropOffBus([sysPath] {
        const unsigned before = translated ? translated() : 0;
        umockdev_testbed_uevent(sharedTestbed->raw(), sysPath.c_str(), "remove");
        for (int i = 0; i < 2000 && translated && translated() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // libusb takes the device off its list right after receiving it;
        // the margin is for a busy machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
}

void replug(const std::shared_ptr<ftdiemu::Chip> &chip)
{
    sharedTestbed->replug(chip);
    detachKernelDriver(*chip);
}

Library &library() { return sharedLibrary; }
ftdiemu::Testbed &testbed() { return *sharedTestbed; }

bool inCi()
{
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

std::string missingLibraryText()
{
    return "FTDI's D2XX library for Linux is not at " + std::string(USBE_FTDI_D2XX_LIBRARY) +
           ": run scripts/fetch-ftd2xx.sh";
}

bool eventually(const std::function<bool()> &condition)
{
    for (int i = 0; i < 300; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace ftdilib

int main(int argc, char **argv)
{
    if (!ftdilib::listingOnly(argc, argv) && !ftdilib::ensurePreloads(argv)) {
        std::fprintf(stderr, "libumockdev-preload.so.0 is not available: skipping\n");
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (ftdilib::listingOnly(argc, argv))
        return RUN_ALL_TESTS();
    // The testbed before FTDI's library starts its libusb.
    auto *bed = new ftdiemu::Testbed;
    ftdilib::sharedTestbed = bed;
    ftdilib::prepareTestbed(*bed);
    std::unique_ptr<D2xxDriver> driver;
    ftdilib::loadLibrary(driver);
    const int result = RUN_ALL_TESTS();
    // FTDI's library keeps threads running until the process ends: it is
    // not unloaded; only the testbed's files are removed.
    delete bed;
    std::fflush(nullptr);
    _exit(result);
}
