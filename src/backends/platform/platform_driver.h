// The driver the real program uses on this platform: FTDI's D2XX library on
// Windows, chip access through libftdi1/libusb on Linux.
#pragma once

#include <memory>

#include "d2xx/d2xx_driver.h"

std::unique_ptr<D2xxDriver> makePlatformDriver();
