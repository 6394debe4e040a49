// FT232R and FT-X adapters through FTDI's D2XX library (Windows): the
// word-level chip access EepromDriver builds on, as LibftdiBus is on Linux.
//
// Listing takes the library's device list (FT_CreateDeviceInfoList, then
// FT_GetDeviceInfoDetail per entry) and keeps the FT232R and FT-X entries:
// an FTDI chip of another family can never be reprogrammed by this program
// and must not stand in for one that can. The family comes from the device
// type; the strings are the ones the adapter enumerated with. An adapter
// another program holds open is listed as the library reports it (without
// serial number and description, so detection passes it over).
//
// Opening goes by location ID, so that an adapter that enumerates without a
// serial number (its EEPROM checksum is wrong) can still be opened. EEPROM
// words, the latency timer and the port cycle go through FT_ReadEE,
// FT_WriteEE, FT_GetLatencyTimer, FT_SetLatencyTimer and FT_CyclePort.
//
// Library statuses become chip results so that the engine repeats a failed
// transfer and does not ask an adapter that is gone again: FT_DEVICE_NOT_FOUND
// and FT_INVALID_HANDLE on an open port mean gone, FT_DEVICE_NOT_OPENED on
// opening means another program has it, FT_NOT_SUPPORTED stays itself, and
// every other failure is a failed transfer. FTDI's library answers
// FT_IO_ERROR both for a transfer the adapter refused and for every call on
// the handle of an adapter that was pulled; after an FT_IO_ERROR the port
// asks the library's device list whether an adapter is still at its
// location, and one that is not is gone. Listing and opening repeat a failed
// call as transfers are repeated; a port cycle is not repeated. An entry
// that answers FT_DEVICE_NOT_FOUND while the list is read (it left after the
// count) is passed over.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backends/ftd2xx/ftd2xx_library.h"
#include "chipdriver/chip_access.h"
#include "d2xx/d2xx_driver.h"

namespace ftd2xx {

class Ftd2xxBus : public chip::ChipBus {
public:
    // The library stays loaded while the bus or any port opened through it
    // is alive.
    explicit Ftd2xxBus(std::shared_ptr<const Ftd2xxLibrary> library);

    chip::ChipResult enumerate(std::vector<chip::ChipInfo> &chips) override;
    chip::ChipResult open(const chip::ChipInfo &chip, std::unique_ptr<chip::ChipPort> &port) override;

    // The chip result a library status stands for, on an open port.
    static chip::ChipResult portResult(FT_STATUS status);

private:
    std::shared_ptr<const Ftd2xxLibrary> library_;
};

// The D2XX driver the real program uses on Windows: EepromDriver over an
// Ftd2xxBus over FTDI's library, loaded from the trusted places (or from
// exactly `libraryPath`). `notice` receives the German start-up text when
// the library is missing or lacks calls, and stays empty otherwise.
std::unique_ptr<D2xxDriver> makeFtd2xxDriver(std::string &notice);
std::unique_ptr<D2xxDriver> makeFtd2xxDriver(const std::string &libraryPath, std::string &notice);

}  // namespace ftd2xx
