// The testbed every test of an emulator test binary shares (built in main).
#pragma once

#include "ftdi_emulator.h"

ftdiemu::Testbed &testbed();
