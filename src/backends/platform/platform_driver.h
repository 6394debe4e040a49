// The driver the real program uses on this platform: our EEPROM engine over
// FTDI's D2XX library's word calls on Windows, over libftdi1/libusb on Linux.
#pragma once

#include <memory>
#include <string>

#include "d2xx/d2xx_driver.h"

struct PlatformDriver {
    std::unique_ptr<D2xxDriver> driver;
    // A German text the operator must see once at start-up (for example that
    // the FTDI driver is not installed); empty when there is nothing to say.
    std::string notice;
};

PlatformDriver makePlatformDriver();
