// Device access: the program's only door to the USB adapter. Plain operations
// over module-level state, each wrapping one D2XX call and returning its
// status; every failure goes through ReportFTStatus, which shows an error box
// through the hook the window installs (this module knows nothing of Qt).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "d2xx/d2xx_driver.h"

namespace D2XXUnit {

// --- module state ---------------------------------------------------------
extern FT_HANDLE DeviceHandle;
extern bool ErrorReportEnabled;
extern std::uint32_t DeviceCount;
extern std::string DeviceString;

constexpr std::size_t kSerialQueryChars = 16;       // serial texts are cut here
constexpr std::size_t kDescriptionQueryChars = 64;  // description texts are cut here
constexpr std::size_t kOpenBufferSize = 50;         // 49 characters and the zero
constexpr std::size_t kEepromStringSize = 64;

extern FT_EEPROM_X_SERIES EepromX;
extern FT_EEPROM_232R Eeprom232R;
extern char ManufacturerBuf[kEepromStringSize];
extern char ManufacturerIdBuf[kEepromStringSize];
extern char DescriptionBuf[kEepromStringSize];
extern char SerialNumberBuf[kEepromStringSize];

// --- set-up -----------------------------------------------------------------
// The driver every operation calls. Without one, every call fails with
// FT_DEVICE_NOT_FOUND, reported like any driver status.
void SetDriver(D2xxDriver *driver);
D2xxDriver *Driver();

// Shows a modal error box with the given text and returns when it is closed.
using ErrorBoxHook = std::function<void(const std::string &message)>;
void SetErrorBoxHook(ErrorBoxHook hook);

// --- driver access and status reporting -------------------------------------
FT_STATUS GetFTDeviceCount();
FT_STATUS GetFTDeviceSerialNo(std::uint32_t index);
FT_STATUS GetFTDeviceDescription(std::uint32_t index);
FT_STATUS Open_USB_Device_By_Serial_Number(const std::string &serial);
FT_STATUS CloseFTDevice();
FT_STATUS GetFTDeviceInfo();
FT_STATUS CycleFTDevicePort();

// Text of the error box for a failed operation.
std::string StatusMessage(const std::string &name, FT_STATUS status);
void ReportFTStatus(const std::string &name, FT_STATUS status);

// --- EEPROM image ----------------------------------------------------------
FT_STATUS ReadEepromXSeries(bool silent);
FT_STATUS ProgramEepromXSeries();
FT_STATUS ReadEeprom232R(bool silent);
FT_STATUS ProgramEeprom232R();

// Text of a zero-terminated module buffer: up to the first zero, never past
// the buffer's end.
std::string BufferText(const char *buffer, std::size_t size);

// Puts every module variable back to its start value (tests).
void ResetState();

}  // namespace D2XXUnit
