// The emulated FT232R and FT-X chip, without the bus it is reached over: its
// EEPROM with the chips' write rules, its latency timer, the descriptors it
// enumerates with and its answers to control transfers on endpoint 0. The
// umockdev front (tests/libftdi/ftdi_emulator) and the USB/IP front
// (tests/usbip/) both serve this one model.
//
// FT232R words 0x00..0x3F are writable only while the latency timer is 0x77
// and commit per even/odd pair through a latch; its factory words 0x40..0x4F
// are read-only (ignored), as are FT-X words 0x40..0x4F (answered with a
// STALL). The USB strings are loaded from the EEPROM when the chip enumerates
// (plug-in and port reset) only and served in the one language the chip names
// (US English). An EEPROM whose checksum is wrong makes the
// chip enumerate with its built-in descriptors: 0403:6001 "FT232R USB UART"
// or 0403:6015 "FT230X Basic UART", manufacturer "FTDI", no serial number.
//
// Not thread-safe: a front that answers on another thread holds its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    unsigned portResets = 0;        // port resets (not a transfer)
    unsigned controlTransfers() const
    {
        return eepromReads + eepromWrites + latencyGets + latencySets + sioOther +
               stringDescriptors + otherStandard;
    }
};

// Kinds of request a front can have the chip answer otherwise.
enum class Request {
    StringDescriptor,  // GET_DESCRIPTOR for a string (language ids included)
    EepromRead,
    EepromWrite,
    LatencyGet,
    LatencySet,
    Sio,               // other vendor requests: SIO reset, baud rate, ...
    PortReset,         // a port reset (not a transfer)
};

// What became of one EEPROM word write request.
enum class WriteResult {
    Stored,     // FT-X: the word holds the value now
    Latched,    // FT232R even word: held until its odd partner comes
    Committed,  // FT232R odd word: the pair (or the odd word alone) is stored
    Locked,     // FT232R with the latency timer not at 0x77: acknowledged, ignored
    ReadOnly,   // a factory word: FT232R acknowledges and ignores it, FT-X stalls
    NotTaken,   // acknowledged but not stored: a planned fault
};

const char *writeResultName(WriteResult result);

struct WordWrite {
    std::uint16_t address;
    std::uint16_t value;
    std::uint8_t latency;  // latency timer at the time of the write
    WriteResult result;
};

// Faults planned for EEPROM write requests, each due at the n-th write
// request from when it was planned (1 = the next one).
struct WriteFaultsDue {
    bool pull = false;    // the adapter leaves the bus: the request is not carried out
    bool stall = false;   // answered with a STALL, not carried out
    bool ignore = false;  // acknowledged, not stored: a word that does not take
};

// The one language the chips serve their strings in (US English).
constexpr std::uint16_t kLanguage = 0x0409;

// A string descriptor's text, one byte per UTF-16 unit; a character beyond
// Latin-1 reads as '?'.
std::string descriptorText(const std::vector<std::uint8_t> &descriptor);

// USB status of a control transfer the chip answered.
enum class ControlStatus { Ok, Stall };

class EmulatedChip {
public:
    // `image`: 128 bytes (FT232R words 0x00..0x3F) or 256 bytes (FT-X words
    // 0x00..0x7F). `factory`: optional 32 bytes for words 0x40..0x4F of an
    // FT232R (otherwise a fixed pattern). The chip is enumerated once.
    EmulatedChip(Family family, std::vector<std::uint8_t> image, std::vector<std::uint8_t> factory = {});
    // Loads an image file: 256 bytes are an FT-X, 128 bytes an FT232R, whose
    // factory words 0x40..0x4F come from "<name>.words40-4f.bin" beside it
    // ("<name>.bin" being the image) when that file exists.
    static EmulatedChip fromFile(const std::string &path);

    Family family() const { return family_; }
    std::size_t imageBytes() const { return family_ == Family::FT232R ? 128 : 256; }
    // The configuration image as the host can see it (128 or 256 bytes).
    std::vector<std::uint8_t> image() const;
    // Puts a configuration image into the EEPROM, as another tool would
    // (FT-X factory words stay); strings are served anew only after a reset.
    void setImage(const std::vector<std::uint8_t> &image);
    std::uint16_t readWord(std::uint16_t address) const;
    std::uint8_t latency() const { return latency_; }
    bool checksumValid() const;

    // The release (bcdDevice) the chip enumerates with from its next
    // enumeration, instead of its family's (0x0600, 0x1000): an older chip
    // with the same vendor and product ID, such as an FT232BM (0x0400).
    void setRelease(std::uint16_t bcdDevice) { release_ = bcdDevice; }
    // The active configuration (GET_CONFIGURATION); another program may
    // have set another one than the chip's only configuration, 1.
    int configuration() const { return configuration_; }
    void setConfiguration(int configuration) { configuration_ = configuration; }

    // Enumeration: at plug-in (counted as nothing) and on a port reset
    // (counted). Either one resets the latency timer and the FT232R latch and
    // loads the descriptors and strings from the EEPROM.
    void enumerate();
    void portReset();

    // Descriptors as loaded at the last enumeration.
    const std::vector<std::uint8_t> &deviceDescriptor() const { return deviceDescriptor_; }
    const std::vector<std::uint8_t> &configDescriptor() const { return configDescriptor_; }
    // String descriptor `index` (0 = language ids, 1 manufacturer, 2 product,
    // 3 serial); empty when the chip has none.
    const std::vector<std::uint8_t> &stringDescriptor(unsigned index) const;
    std::string liveManufacturer() const { return descriptorText(strings_[1]); }
    std::string liveDescription() const { return descriptorText(strings_[2]); }
    std::string liveSerial() const { return descriptorText(strings_[3]); }
    // The description string in the EEPROM now (what a reset would load).
    std::string eepromDescription() const;

    // What a control transfer asks for, by its setup packet; none for the
    // standard requests other than string descriptors.
    static std::optional<Request> kindOf(const std::uint8_t *setup);
    static bool isEepromWrite(const std::uint8_t *setup) { return setup[0] == 0x40 && setup[1] == 0x91; }

    // Carries out one control transfer. `data` holds the data stage (in or
    // out, at least wLength bytes); sets `actual` to the bytes answered.
    ControlStatus control(const std::uint8_t *setup, std::uint8_t *data, int &actual);
    // An EEPROM write request acknowledged but not carried out: counted, and
    // left out of the write log, which holds the writes the chip carried out.
    void acknowledgeWriteWithoutStoring() { ++counts_.eepromWrites; }
    // The two modem-status bytes the chip puts in front of every bulk IN packet.
    static std::vector<std::uint8_t> modemStatus() { return {0x01, 0x60}; }
    void countBulk() { ++counts_.bulk; }

    Counts counts() const { return counts_; }
    void resetCounts();
    // Every EEPROM write request carried out since the last resetCounts(), in
    // order (one answered by a planned fault is not).
    const std::vector<WordWrite> &writeLog() const { return log_; }

    // Faults on EEPROM write requests, n counted from now (1 = the next one).
    void pullAtWrite(unsigned n) { pullAtWrite_ = n; }
    // Write requests n .. n+count-1 are answered with a STALL.
    void stallWriteAt(unsigned n, unsigned count = 1);
    void ignoreWriteAt(unsigned n) { ignoreAtWrite_ = n; }
    void clearWriteFaults();
    // Counts one EEPROM write request against the planned faults and says
    // which of them fall due at it. Call once per write request, before
    // carrying it out.
    WriteFaultsDue writeFaultsDue();

private:
    std::uint8_t byte(std::size_t b) const;
    std::vector<std::uint8_t> eepromString(std::size_t ptrByte) const;
    bool serialEnabled() const { return byte(0x0A) & 0x08; }
    WriteResult writeWord(std::uint16_t address, std::uint16_t value);

    Family family_;
    std::uint16_t release_ = 0;  // 0: the family's
    int configuration_ = 1;
    std::vector<std::uint16_t> words_;  // the whole memory the host can address
    std::uint8_t latency_;
    bool latchValid_ = false;
    std::uint16_t latchAddress_ = 0;
    std::uint16_t latchValue_ = 0;

    std::vector<std::uint8_t> deviceDescriptor_;
    std::vector<std::uint8_t> configDescriptor_;
    std::vector<std::uint8_t> strings_[4];  // [0] langids, [1..3] as stored in the EEPROM

    Counts counts_;
    std::vector<WordWrite> log_;
    unsigned pullAtWrite_ = 0;
    unsigned stallAtWrite_ = 0;
    unsigned stallWriteCount_ = 0;
    unsigned ignoreAtWrite_ = 0;
};

std::vector<std::uint8_t> readFile(const std::string &path);
std::uint16_t imageWord(const std::vector<std::uint8_t> &image, std::size_t word);

}  // namespace ftdiemu
