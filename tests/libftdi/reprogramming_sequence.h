// The detection poll and one press of "Umprogrammieren": TForm1's own
// handlers over a recording fake of a toolkit, through D2XXUnit and the
// driver installed with D2XXUnit::SetDriver, with the status of each step
// recorded on the way.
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

// One poll (getusbdev).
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

// Button3Click on the adapter with `serial` picked and `designation` (single
// bytes) in Edit1: open, read as FT-X or else as FT232R, log, program, cycle
// the port, close. D2XXUnit's error box hook is the window's for the run and
// none after it.
Outcome runReprogrammingSequence(const std::string &serial, const std::string &designation);

}  // namespace sequence
