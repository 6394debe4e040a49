// The detection poll and the reprogramming sequence as the window makes them,
// one level below the window: through D2XXUnit and the driver installed with
// D2XXUnit::SetDriver. Tests at the window's level can run the same steps to
// compare the window's outcome with.
#pragma once

#include <string>
#include <vector>

#include "d2xx/d2xx_types.h"

namespace sequence {

// The adapter a detection poll picks: the last listed one with a description
// (other than "FTFD9HFV") whose serial number could be read.
struct Detected {
    bool found = false;
    std::string description;
    std::string serial;
};

// One poll, with failure reporting switched off as the poll does it.
Detected detectAdapter();

// What one press of "Umprogrammieren" did.
struct Outcome {
    FT_STATUS open = FT_OK;
    FT_STATUS readX = FT_OK;
    FT_STATUS read232R = FT_OK;  // made only when the FT-X read failed
    FT_STATUS program = FT_OK;
    FT_STATUS cycle = FT_OK;
    FT_STATUS close = FT_OK;
    bool programmed = false;      // an image was read and programmed
    std::vector<std::string> log;         // the lines of the window's log
    std::vector<std::string> errorBoxes;  // texts of the error boxes shown, in order
};

// Opens the adapter with `serial`, reads its image as FT-X or else as FT232R
// (both reads silent), logs the old values, puts `designation` into the
// description buffer, sets SerNumEnable, programs, cycles the port and
// closes; with failure reporting switched on, each failure's error box text
// collected. D2XXUnit's error box hook is ours for the run and none after it.
Outcome runReprogrammingSequence(const std::string &serial, const std::string &designation);

}  // namespace sequence
