// Emulated FT232R and FT-X adapters for tests and benchmarks that drive the
// real libusb/libftdi code. umockdev provides a fake sysfs and /dev; every
// usbdevfs ioctl on an emulated device node arrives at the chip model here,
// which answers control transfers from its EEPROM the way the chips do:
// FT232R words 0x00..0x3F are writable only while the latency timer is 0x77
// and commit per even/odd pair, factory words 0x40..0x4F are read-only, the
// USB strings are loaded from the EEPROM at plug-in and on a port reset only
// and served in the one language the chip names (US English), and the
// kernel's cached sysfs strings stay as they were at plug-in. An
// EEPROM whose checksum is wrong makes the chip enumerate with its built-in
// descriptors: 0403:6001 "FT232R USB UART" or 0403:6015 "FT230X Basic UART",
// manufacturer "FTDI", no serial number. URBs a program leaves pending when
// it closes the device node go with the node, as in the kernel.
//
// The process must run with libumockdev-preload loaded, and the Testbed must
// exist before anything initialises libusb.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace ftdiemu {

enum class Family { FT232R, FTX };

// Control transfers and other requests the chip has answered, by kind.
struct Counts {
    unsigned eepromReads = 0;
    unsigned eepromWrites = 0;      // write requests, accepted or not
    unsigned latencyGets = 0;
    unsigned latencySets = 0;
    unsigned sioOther = 0;          // SIO reset/purge, baud rate, modem status, ...
    unsigned stringDescriptors = 0; // GET_DESCRIPTOR for strings (langids included)
    unsigned otherStandard = 0;     // other standard requests on endpoint 0
    unsigned bulk = 0;
    unsigned portResets = 0;        // USBDEVFS_RESET (not a transfer)
    unsigned controlTransfers() const
    {
        return eepromReads + eepromWrites + latencyGets + latencySets + sioOther +
               stringDescriptors + otherStandard;
    }
};

// Requests a test can have the chip answer otherwise (see Chip::answer).
enum class Request {
    StringDescriptor,  // GET_DESCRIPTOR for a string (language ids included)
    EepromRead,
    EepromWrite,
    LatencyGet,
    LatencySet,
    Sio,               // other vendor requests: SIO reset, baud rate, ...
    PortReset,         // USBDEVFS_RESET (not a transfer)
};

// How such a request is answered, and what libusb makes of it.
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

struct WordWrite {
    std::uint16_t address;
    std::uint16_t value;
    std::uint8_t latency;  // latency timer at the time of the write
};

class Testbed;

class Chip {
public:
    // `image`: 128 bytes (FT232R words 0x00..0x3F) or 256 bytes (FT-X words
    // 0x00..0x7F). `factory`: optional 32 bytes for words 0x40..0x4F of an
    // FT232R (otherwise a fixed pattern).
    Chip(Family family, std::vector<std::uint8_t> image, std::vector<std::uint8_t> factory = {});
    // Loads an image file; for FT232R also "<name>.words40-4f.bin" beside it.
    static std::shared_ptr<Chip> fromFile(const std::string &path);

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
    void replug(const std::shared_ptr<Chip> &chip);
    // Takes a sysfs attribute of a plugged chip away ("serial", ...): the
    // kernel keeps none for a string it could not read at plug-in.
    void removeAttribute(const std::shared_ptr<Chip> &chip, const std::string &name);
    // Revokes (or restores) access to the device node for non-privileged opens.
    void setNodeMode(const std::shared_ptr<Chip> &chip, unsigned mode);
    std::string rootDir() const;
    UMockdevTestbed *raw() { return tb_; }

private:
    UMockdevTestbed *tb_ = nullptr;
    int nextDevnum_ = 2;
    std::vector<std::shared_ptr<Chip>> plugged_;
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

// Image helpers for tests.
std::vector<std::uint8_t> readFile(const std::string &path);
std::uint16_t imageWord(const std::vector<std::uint8_t> &image, std::size_t word);

}  // namespace ftdiemu
