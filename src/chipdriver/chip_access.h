// Word-level access to FTDI chips: the small interface that simulated chips and
// real chips (through libftdi/libusb) implement, and on which EepromDriver
// builds the D2XX EEPROM rules once for both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eeprom/eeprom_common.h"

namespace chip {

using eeprom::Family;

enum class ChipResult {
    Ok,
    IoError,       // a transfer failed
    Gone,          // the chip is no longer attached
    AccessDenied,  // the operating system refused access (permissions)
    Busy,          // another program holds the chip
    NotFound,      // no such chip
    NotSupported,  // the driver underneath lacks the call
};

const char *toString(ChipResult result);

// A transfer that failed (IoError) is made this many times in all before the
// operation gives up. Each transfer either reads or writes one fixed value, so
// repeating it is harmless; a chip that is gone is not asked again.
constexpr int kTransferAttempts = 3;

// The short pause before a failed transfer is made again (1 ms).
void pauseBeforeRepeat();

// Makes `transfer` (a callable returning ChipResult) until it does not fail
// with IoError, at most kTransferAttempts times, and returns its last result.
template <typename Transfer>
ChipResult repeatWhileFailing(Transfer &&transfer)
{
    ChipResult result = transfer();
    for (int attempt = 1; attempt < kTransferAttempts && result == ChipResult::IoError; ++attempt) {
        pauseBeforeRepeat();
        result = transfer();
    }
    return result;
}

// One attached chip as the bus sees it, without talking to it.
struct ChipInfo {
    std::string location;  // identifies this attachment on its bus
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    Family family = Family::FT232R;
    // The USB strings the chip enumerated with (not re-read from the EEPROM).
    std::string manufacturer;
    std::string description;
    std::string serial;  // empty when the chip reports no serial number
};

// An opened chip. Word addresses are EEPROM word addresses.
class ChipPort {
public:
    virtual ~ChipPort() = default;
    virtual const ChipInfo &info() const = 0;
    virtual ChipResult readWord(std::uint16_t address, std::uint16_t &value) = 0;
    virtual ChipResult writeWord(std::uint16_t address, std::uint16_t value) = 0;
    virtual ChipResult getLatency(std::uint8_t &milliseconds) = 0;
    virtual ChipResult setLatency(std::uint8_t milliseconds) = 0;
    // USB port reset: the chip re-enumerates and serves the strings now in its
    // EEPROM. The port stays usable for closing afterwards.
    virtual ChipResult resetPort() = 0;
};

class ChipBus {
public:
    virtual ~ChipBus() = default;
    // Attached FT232R and FT-X chips, in a stable order.
    virtual ChipResult enumerate(std::vector<ChipInfo> &chips) = 0;
    virtual ChipResult open(const ChipInfo &chip, std::unique_ptr<ChipPort> &port) = 0;
};

}  // namespace chip
