// Our own declarations of the calls of FTDI's D2XX library (ftd2xx.dll) that
// the program uses, written from their published behaviour: listing, opening
// and closing an adapter, one EEPROM word read or written, the latency timer
// (the FT232R EEPROM write unlock) and the port cycle. They are the same
// vendor requests the program sends through libusb on Linux; the EEPROM rules
// on top of them are the program's own (EepromDriver). FTDI's record-level
// EEPROM calls (FT_EEPROM_Read, FT_EEPROM_Program, FT_EE_*) are not used.
#pragma once

#include <cstdint>

#include "d2xx/d2xx_types.h"

namespace ftd2xx {

// FT_CreateDeviceInfoList(&count): takes a new list of the attached devices.
using CreateDeviceInfoListFn = FT_STATUS(FT_API *)(std::uint32_t *count);
// FT_GetDeviceInfoDetail(index, &flags, &type, &id, &locId, serial, description,
// &handle): one entry of the list the last FT_CreateDeviceInfoList took.
// serial receives up to FT_DETAIL_SERIAL_BUFFER bytes, description up to
// FT_DETAIL_DESCRIPTION_BUFFER; id is (vendor ID << 16) | product ID.
using GetDeviceInfoDetailFn = FT_STATUS(FT_API *)(std::uint32_t index, std::uint32_t *flags,
                                                  std::uint32_t *type, std::uint32_t *id,
                                                  std::uint32_t *locationId, void *serial,
                                                  void *description, FT_HANDLE *handle);
// FT_OpenEx(arg, FT_OPEN_BY_LOCATION, &handle): arg is the location ID itself,
// not a pointer to it.
using OpenExFn = FT_STATUS(FT_API *)(void *arg, std::uint32_t flags, FT_HANDLE *handle);
using CloseFn = FT_STATUS(FT_API *)(FT_HANDLE handle);
// FT_ReadEE / FT_WriteEE: one EEPROM word at a word address.
using ReadEEFn = FT_STATUS(FT_API *)(FT_HANDLE handle, std::uint32_t wordOffset,
                                     std::uint16_t *value);
using WriteEEFn = FT_STATUS(FT_API *)(FT_HANDLE handle, std::uint32_t wordOffset,
                                      std::uint16_t value);
using GetLatencyTimerFn = FT_STATUS(FT_API *)(FT_HANDLE handle, std::uint8_t *milliseconds);
using SetLatencyTimerFn = FT_STATUS(FT_API *)(FT_HANDLE handle, std::uint8_t milliseconds);
using CyclePortFn = FT_STATUS(FT_API *)(FT_HANDLE handle);

// The calls as resolved from a loaded library; a call the library lacks is null.
struct Calls {
    CreateDeviceInfoListFn createDeviceInfoList = nullptr;
    GetDeviceInfoDetailFn getDeviceInfoDetail = nullptr;
    OpenExFn openEx = nullptr;
    CloseFn close = nullptr;
    ReadEEFn readEE = nullptr;
    WriteEEFn writeEE = nullptr;
    GetLatencyTimerFn getLatencyTimer = nullptr;
    SetLatencyTimerFn setLatencyTimer = nullptr;
    CyclePortFn cyclePort = nullptr;
};

}  // namespace ftd2xx
