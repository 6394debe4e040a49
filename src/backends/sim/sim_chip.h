// Simulated FT232R and FT-X chips on a simulated bus, for tests, the demo
// program and training. They follow the chips' EEPROM rules: FT232R words
// 0x00..0x3F are writable only while the latency timer is 0x77 and an even
// word is latched until the odd word of its pair is written; factory words
// 0x40..0x4F are read-only on both families; the USB strings are loaded from
// the EEPROM when the chip is plugged in and on a port reset, never on a write.
//
// Details where the chips leave a choice:
// - FT232R: every write is acknowledged, also the ones the chip ignores
//   (locked, factory words, past 0x3F). There is one latch: an odd write
//   stores the latch in its even partner, or the partner's current value when
//   nothing is latched. Words 0x50 and up read as 0xFFFF.
// - FT-X: a write to the factory words 0x40..0x4F, and any access past the
//   2 KiB memory, fails with IoError. Words 0x80 and up start blank (0xFFFF).
// - An EEPROM that does not decode (bad checksum, blank, strings outside the
//   string space) enumerates with the family's defaults: VID 0403, PID
//   6001/6015, "FTDI", "FT232R USB UART"/"FT230X Basic UART", no serial
//   number. A cleared serial-number-enable bit also gives no serial number.
// - A port reset reloads the strings, sets the latency timer back to its
//   default (16 ms) and drops a pending latch; the port stays usable.
// - A chip takes one open port at a time; another open answers Busy until
//   that port is destroyed.
// - Transfer counts include transfers failed by injection, not those made
//   after the chip left the bus (they never reach it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipdriver/chip_access.h"

namespace sim {

using eeprom::Bytes;
using eeprom::Family;

struct TransferCounts {
    unsigned eepromReads = 0;
    unsigned eepromWrites = 0;
    unsigned latency = 0;  // get and set
    unsigned resets = 0;
    unsigned total() const { return eepromReads + eepromWrites + latency + resets; }
};

class SimChip {
public:
    // `image` is the configuration image: 128 bytes (FT232R, words 0x00..0x3F)
    // or 256 bytes (FT-X, words 0x00..0x7F). `factoryWords` optionally gives
    // the FT232R words 0x40..0x4F (32 bytes; made up when not given; must be
    // empty for FT-X, whose image holds them). Returns nullptr on a wrong size.
    static std::shared_ptr<SimChip> fromImage(Family family, const Bytes &image,
                                              const Bytes &factoryWords = {});
    // Loads an image file (128 bytes: FT232R, 256 bytes: FT-X) and, for
    // FT232R, a "<name>.words40-4f.bin" file beside it when present.
    static std::shared_ptr<SimChip> fromFile(const std::string &path);
    // A factory-fresh chip of the family with the given strings (built-in
    // template; needs no files). nullptr when the strings do not fit.
    static std::shared_ptr<SimChip> factoryNew(Family family, const eeprom::UsbStrings &strings);

    Family family() const;
    std::uint16_t bcdDevice() const;  // 0x0600 or 0x1000
    // Current EEPROM content: the configuration image (128 or 256 bytes).
    Bytes configImage() const;
    std::uint16_t word(std::uint16_t address) const;
    // The strings the chip enumerated with.
    eeprom::UsbStrings liveStrings() const;
    std::uint16_t liveVendorId() const;
    std::uint16_t liveProductId() const;
    std::uint8_t latency() const;
    // Sets the latency timer as a program that had the chip open before may
    // have left it (no transfer). Plugging in and a port reset set it back
    // to the default.
    void setLatency(std::uint8_t milliseconds);

    TransferCounts counts() const;
    void resetCounts();

    // Fault injection; n counts transfers from now, 1 = the next one.
    // Transfers n .. n+count-1 fail with an I/O error and reach nothing.
    void failTransferAt(unsigned n, unsigned count = 1);
    void dropOffBusAt(unsigned n);     // the chip is unplugged at that transfer
    // That transfer, when it is an EEPROM word write, is acknowledged but not
    // stored (on FT232R: neither latched nor committed); any other transfer is
    // served as usual.
    void ignoreWriteAt(unsigned n);
    void setWritesStick(bool stick);   // false: writes report success, change nothing
    void clearFaults();

    struct State;
    explicit SimChip(std::unique_ptr<State> state);
    ~SimChip();
    State &state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

class SimBus : public chip::ChipBus {
public:
    SimBus();
    ~SimBus() override;

    // Plugs a chip in (its USB strings are loaded from its EEPROM now) and
    // returns its location, new for every plug-in. A chip already on the bus
    // keeps its location. A chip belongs to one bus at a time.
    std::string plug(std::shared_ptr<SimChip> chip);
    void unplug(const std::shared_ptr<SimChip> &chip);
    std::vector<std::shared_ptr<SimChip>> chips() const;  // in bus order

    chip::ChipResult enumerate(std::vector<chip::ChipInfo> &chips) override;
    chip::ChipResult open(const chip::ChipInfo &chip, std::unique_ptr<chip::ChipPort> &port) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
