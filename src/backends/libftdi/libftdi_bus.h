// Real FT232R and FT-X adapters through libusb-1.0 and libftdi1 (Linux).
//
// Listing sends nothing to the adapters: libusb's device list and descriptors
// come from what the kernel cached, and the strings from the sysfs attributes
// `manufacturer`, `product` and `serial`. Strings are read from an adapter only
// when sysfs lacks them (once per attachment) or after this bus reset the
// adapter itself: the kernel keeps its cached strings over a reset that
// changes only strings, so until the adapter is seen to re-enumerate (new
// address, or the sysfs strings change) the strings it served after the reset
// are used instead. A string request that fails is made again, as EEPROM
// transfers are (chip::kTransferAttempts in all).
//
// Opening detaches the kernel's serial driver for as long as the port is open
// and re-attaches it on close. EEPROM words and the latency timer go over the
// vendor control requests directly; libftdi's own word write refuses FT232R and
// FT-X and resets the chip before each word.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipdriver/chip_access.h"
#include "d2xx/d2xx_driver.h"

namespace ftdichip {

class LibftdiBus : public chip::ChipBus {
public:
    LibftdiBus();
    ~LibftdiBus() override;
    LibftdiBus(const LibftdiBus &) = delete;
    LibftdiBus &operator=(const LibftdiBus &) = delete;

    // False when libusb could not be initialised; every call then fails.
    bool usable() const;
    // Why it is not usable (empty when it is).
    std::string initError() const;

    chip::ChipResult enumerate(std::vector<chip::ChipInfo> &chips) override;
    chip::ChipResult open(const chip::ChipInfo &chip, std::unique_ptr<chip::ChipPort> &port) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The D2XX driver the real program uses on Linux: EepromDriver over a
// LibftdiBus that it owns. `notice` receives a German start-up text when USB
// access is not possible at all, and stays empty otherwise.
std::unique_ptr<D2xxDriver> makeLibftdiDriver(std::string &notice);

}  // namespace ftdichip
