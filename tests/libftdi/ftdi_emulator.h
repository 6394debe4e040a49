// Emulated FT232R and FT-X adapters for tests and benchmarks that drive the
// real libusb/libftdi code: the umockdev front of the chip model in
// tests/emulated_chip/. umockdev provides a fake sysfs and /dev; every
// usbdevfs ioctl on an emulated device node arrives here and is answered by
// the chip model (control transfers on endpoint 0, the port reset), with what
// usbfs adds around it: interface claims, the serial driver's binding, URBs
// held per opened node, and the kernel's cached sysfs strings, which stay as
// they were at plug-in. A port reset keeps the address and the sysfs strings
// unless the device or configuration descriptor or the serial string changed;
// then, as in the kernel, the reset fails with ENODEV and the device is
// enumerated anew at a new address (the Testbed replugs it). URBs a program
// leaves pending when it closes the device node go with the node, as in the
// kernel.
//
// The process must run with libumockdev-preload loaded, and the Testbed must
// exist before anything initialises libusb.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulated_chip.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace ftdiemu {

// How a request of a kind (Request, in emulated_chip.h) is answered instead
// of being carried out (see Chip::answer), and what libusb makes of it.
enum class Answer {
    Stall,     // STALL: LIBUSB_ERROR_PIPE
    BusError,  // a low-level bus error (EPROTO): LIBUSB_ERROR_IO; a reset fails with EIO
    Overflow,  // more data than asked for: LIBUSB_ERROR_OVERFLOW
    Timeout,   // no answer until the host gives up: LIBUSB_ERROR_TIMEOUT
    Short,     // carried out, but only the first bytes of the answer arrive
    // The chip leaves this address for good: a transfer fails with ENODEV
    // (LIBUSB_ERROR_NO_DEVICE); a reset fails with ENODEV, as when the chip
    // re-enumerates during it (LIBUSB_ERROR_NOT_FOUND). Plug it in again with
    // Testbed::replug.
    NoDevice,
};

class Testbed;

class Chip {
public:
    // `image`: 128 bytes (FT232R words 0x00..0x3F) or 256 bytes (FT-X words
    // 0x00..0x7F). `factory`: optional 32 bytes for words 0x40..0x4F of an
    // FT232R (otherwise a fixed pattern).
    Chip(Family family, std::vector<std::uint8_t> image, std::vector<std::uint8_t> factory = {});
    // Loads an image file as EmulatedChip::fromFile does.
    static std::shared_ptr<Chip> fromFile(const std::string &path);
    explicit Chip(EmulatedChip model);

    Family family() const { return family_; }
    std::uint16_t word(std::uint16_t address) const;
    // The configuration image as the host can see it (128 or 256 bytes).
    std::vector<std::uint8_t> image() const;
    std::uint8_t latency() const;
    // Puts a configuration image (128 or 256 bytes) into the EEPROM, as another
    // tool would; the chip keeps serving its current strings until a reset.
    void setImage(const std::vector<std::uint8_t> &image);
    Counts counts() const;
    void resetCounts();
    std::vector<WordWrite> writeLog() const;
    // Strings the chip currently serves as descriptors (loaded at plug-in/reset).
    std::string liveDescription() const;
    std::string liveSerial() const;
    // EEPROM strings decoded now (what a reset would load).
    std::string eepromDescription() const;
    bool kernelDriverBound() const;  // ftdi_sio attached to interface 0
    bool claimed() const;            // some usbfs client holds interface 0

    // Fault injection. n counts control transfers from now, 1 = the next one.
    // Transfers n .. n+count-1 are answered with a STALL (and not carried out).
    void stallTransferAt(unsigned n, unsigned count = 1);
    void dropOffBusAt(unsigned n);       // from that transfer on the device is gone (ENODEV)
    // The same at the n-th EEPROM write request from now (which is not carried
    // out): the adapter pulled in the middle of a reprogramming. Plug it in
    // again with Testbed::replug.
    void dropOffBusAtWrite(unsigned n);
    // EEPROM write requests n .. n+count-1 from now are answered with a STALL
    // (and not carried out).
    void stallWriteAt(unsigned n, unsigned count = 1);
    // The n-th EEPROM write request from now is acknowledged but not stored
    // (on FT232R: neither latched nor committed): a word that does not take.
    void ignoreWriteAt(unsigned n);
    // Called on umockdev's handler thread when the chip drops off the bus,
    // before the request that found it gone is answered: where a test makes
    // the kernel's part of an unplug (the remove uevent) happen in time.
    void onDropOffBus(std::function<void()> action);
    // Requests of `kind` number n .. n+count-1 from now are answered with
    // `answer` instead of being carried out (a Short answer is carried out
    // and cut to `shortLength` bytes).
    void answer(Request kind, Answer answer, unsigned n = 1, unsigned count = 1,
                unsigned shortLength = 1);
    // Answers planned with answer() that have not been given yet.
    unsigned answersPending() const;
    // Another usbfs user holds the interface; while it does, the kernel also
    // refuses to set a configuration (EBUSY).
    void setClaimedByOtherProgram(bool claimed);
    // The release (bcdDevice) the chip enumerates with from its next plug-in,
    // instead of its family's (0x0600, 0x1000): an older chip with the same
    // vendor and product ID, such as an FT232BM (0x0400).
    void setRelease(std::uint16_t bcdDevice);
    void clearFaults();

    // Attachment (set by the Testbed).
    std::string sysPath() const;
    std::string devNode() const;  // /dev/bus/usb/BBB/DDD
    int devnum() const;
    int port() const;

    struct Impl;
    Impl &impl() { return *impl_; }
    ~Chip();

private:
    Family family_;
    std::unique_ptr<Impl> impl_;
};

struct PlugOptions {
    bool sysfsStrings = true;   // the kernel cached product/serial/manufacturer in sysfs
    int port = 0;               // root-hub port; 0 = next free
    // Bus address; 0 = the next one. The kernel hands out addresses in turn
    // and starts again at the lowest free one after 127, so a later device
    // may get the address an earlier one had.
    int address = 0;
    // The configuration the kernel shows as active (sysfs bConfigurationValue,
    // GET_CONFIGURATION); another program may have set another one than the
    // chip's only configuration, 1.
    int configuration = 1;
};

// Makes sure libumockdev-preload is loaded in this process: when it is not,
// re-runs the program with it (does not return then). Returns false when it
// cannot be loaded (not installed).
bool ensurePreload(char **argv);

class Testbed {
public:
    // True when libumockdev-preload is loaded in this process.
    static bool preloadLoaded();

    Testbed();
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    // Plugs the chip in: it loads its descriptors and strings from its EEPROM
    // and the kernel caches them in sysfs.
    void plug(const std::shared_ptr<Chip> &chip, PlugOptions options = {});
    void unplug(const std::shared_ptr<Chip> &chip);
    // Unplug and plug again on the same port: new address, fresh sysfs strings.
    // The Testbed does this itself, shortly after a port reset that found the
    // chip's descriptors or serial string changed, as the kernel does.
    void replug(const std::shared_ptr<Chip> &chip);
    // Takes a sysfs attribute of a plugged chip away ("serial", ...): the
    // kernel keeps none for a string it could not read at plug-in.
    void removeAttribute(const std::shared_ptr<Chip> &chip, const std::string &name);
    // Revokes (or restores) access to the device node for non-privileged opens.
    void setNodeMode(const std::shared_ptr<Chip> &chip, unsigned mode);
    std::string rootDir() const;
    UMockdevTestbed *raw() { return tb_; }

private:
    void reEnumerateLoop();

    UMockdevTestbed *tb_ = nullptr;
    int nextDevnum_ = 2;
    std::vector<std::shared_ptr<Chip>> plugged_;
    std::recursive_mutex bedLock_;  // plug, unplug and replug, from tests and the hub thread
    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<std::weak_ptr<Chip>> toReEnumerate_;
    bool stopping_ = false;
    std::thread hubThread_;
};

// Drops CAP_DAC_OVERRIDE/CAP_DAC_READ_SEARCH from this thread's effective set
// while alive, so that file permissions apply to root as well.
class WithoutFileOverride {
public:
    WithoutFileOverride();
    ~WithoutFileOverride();

private:
    bool dropped_ = false;
    std::uint32_t saved_[2] = {0, 0};
};

}  // namespace ftdiemu
