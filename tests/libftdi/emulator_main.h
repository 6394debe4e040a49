// The testbed every test of an emulator test binary shares (built in main).
#pragma once

#include <functional>

#include "ftdi_emulator.h"

ftdiemu::Testbed &testbed();

// Waits (briefly) until libusb's hot-plug monitor has caught up with the
// testbed: true once `condition` holds, false if it still does not after 2 s.
bool eventually(const std::function<bool()> &condition);
