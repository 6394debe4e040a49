// One reprogramming as the program makes it, straight on a D2XX driver: open
// by serial number, device info, FT-X read or else FT232R read, the new
// description with the serial number enabled, program, port cycle, close;
// with each step's status. For the fault tables of every driver path.
#pragma once

#include <string>

#include "d2xx/d2xx_driver.h"
#include "eeprom/eeprom_common.h"

namespace d2xxrun {

// What one run of the reprogramming sequence saw.
struct Outcome {
    FT_STATUS open = FT_OK;
    FT_STATUS readX = FT_OK;
    FT_STATUS read232R = FT_OK;  // made only when the FT-X read failed
    FT_STATUS read = FT_OK;      // the read that was used (FT-X, else FT232R)
    FT_STATUS program = FT_OK;
    FT_STATUS cycle = FT_OK;
    FT_STATUS close = FT_OK;
    bool programmed = false;
    std::string oldDescription, oldSerial;  // as read

    bool anyFailure() const
    {
        return open != FT_OK || read != FT_OK || program != FT_OK || cycle != FT_OK ||
               close != FT_OK;
    }
};

Outcome reprogram(D2xxDriver &driver, const std::string &serial, const std::string &designation);

// The serial number a detection poll picks: the first listed adapter's
// ("<none>" when none is listed).
std::string polledSerial(D2xxDriver &driver);

// The image decodes with its family's codec (its checksum and strings are sound).
bool decodes(eeprom::Family family, const eeprom::Bytes &image);

// Every word of `image` is the same word of `original` or of `intended`.
bool wordsFrom(const eeprom::Bytes &image, const eeprom::Bytes &original,
               const eeprom::Bytes &intended);

}  // namespace d2xxrun
