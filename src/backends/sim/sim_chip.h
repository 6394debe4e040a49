// Simulated FT232R and FT-X chips on a simulated bus, for tests, the demo
// program and training. They follow the chips' EEPROM rules: FT232R words
// 0x00..0x3F are writable only while the latency timer is 0x77 and an even
// word is latched until the odd word of its pair is written; factory words
// 0x40..0x4F are read-only on both families; the USB strings are loaded from
// the EEPROM when the chip is plugged in and on a port reset, never on a write.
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
    // the FT232R words 0x40..0x4F (32 bytes). Returns nullptr on a wrong size.
    static std::shared_ptr<SimChip> fromImage(Family family, const Bytes &image,
                                              const Bytes &factoryWords = {});
    // Loads an image file (128 bytes: FT232R, 256 bytes: FT-X) and, for
    // FT232R, a "<name>.words40-4f.bin" file beside it when present.
    static std::shared_ptr<SimChip> fromFile(const std::string &path);
    // A factory-fresh chip of the family with the given strings (built-in
    // template; needs no files).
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

    TransferCounts counts() const;
    void resetCounts();

    // Fault injection; n counts transfers from now, 1 = the next one.
    void failTransferAt(unsigned n);   // that transfer fails with an I/O error
    void dropOffBusAt(unsigned n);     // the chip is unplugged at that transfer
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
    // returns its location.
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
