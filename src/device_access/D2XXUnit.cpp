#include "device_access/D2XXUnit.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace D2XXUnit {

FT_HANDLE DeviceHandle = nullptr;
bool ErrorReportEnabled = true;
std::uint32_t DeviceCount = 0;
std::string DeviceString;

FT_EEPROM_X_SERIES EepromX{};
FT_EEPROM_232R Eeprom232R{};
char ManufacturerBuf[kEepromStringSize]{};
char ManufacturerIdBuf[kEepromStringSize]{};
char DescriptionBuf[kEepromStringSize]{};
char SerialNumberBuf[kEepromStringSize]{};

namespace {

D2xxDriver *driver = nullptr;
ErrorBoxHook errorBox;

// The query buffers give a driver room for more than it should ever write
// (a longer text plus its zero); the texts taken from them are cut to the
// lengths the callers rely on.
char serialQueryBuffer[256]{};
char descriptionQueryBuffer[256]{};
char openBuffer[kOpenBufferSize]{};

const char *const statusSuffixes[] = {
    "",
    " - Invalid handle...",
    " - Device not found...",
    " - Device not opened...",
    " - General IO error...",
    " - Insufficient resources...",
    " - Invalid parameter...",
    " - Invalid baud rate...",
    " Device not opened for erase...",
    " Device not opened for write...",
    " - Failed to write...",
    " - EEPROM read failed...",
    " - EEPROM write failed...",
    " - EEPROM erase failed...",
    " - EEPROM not present...",
    " - EEPROM not programmed...",
    " - Invalid arguments...",
    " - Other error ...",
};

FT_STATUS reportIfFailed(const char *name, FT_STATUS status)
{
    if (status != FT_OK)
        ReportFTStatus(name, status);
    return status;
}

void *indexArgument(std::uint32_t index)
{
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(index));
}

FT_STATUS queryByIndex(const char *name, std::uint32_t index, std::uint32_t selector, char *buffer,
                       std::size_t bufferSize, std::size_t maxChars)
{
    if (!driver)
        return reportIfFailed(name, FT_DEVICE_NOT_FOUND);
    std::memset(buffer, 0, bufferSize);
    const FT_STATUS status = driver->ListDevices(indexArgument(index), buffer,
                                                 FT_LIST_BY_INDEX | selector);
    if (status != FT_OK)
        return reportIfFailed(name, status);
    buffer[bufferSize - 1] = '\0';
    DeviceString = BufferText(buffer, maxChars);
    return status;
}

FT_STATUS eepromCall(bool program, void *record, std::uint32_t size)
{
    if (!driver)
        return FT_DEVICE_NOT_FOUND;
    return program ? driver->EEPROM_Program(DeviceHandle, record, size, ManufacturerBuf,
                                            ManufacturerIdBuf, DescriptionBuf, SerialNumberBuf)
                   : driver->EEPROM_Read(DeviceHandle, record, size, ManufacturerBuf,
                                         ManufacturerIdBuf, DescriptionBuf, SerialNumberBuf);
}

}  // namespace

void SetDriver(D2xxDriver *newDriver) { driver = newDriver; }
D2xxDriver *Driver() { return driver; }
void SetErrorBoxHook(ErrorBoxHook hook) { errorBox = std::move(hook); }

std::string BufferText(const char *buffer, std::size_t size)
{
    const void *zero = std::memchr(buffer, 0, size);
    const std::size_t length = zero ? static_cast<const char *>(zero) - buffer : size;
    return std::string(buffer, length);
}

std::string StatusMessage(const std::string &name, FT_STATUS status)
{
    if (status < std::size(statusSuffixes))
        return name + statusSuffixes[status];
    // Statuses past the known table still say what failed and with what.
    return name + " - Unknown status " + std::to_string(status) + "...";
}

void ReportFTStatus(const std::string &name, FT_STATUS status)
{
    if (!ErrorReportEnabled || status == FT_OK)
        return;
    if (errorBox)
        errorBox(StatusMessage(name, status));
}

FT_STATUS GetFTDeviceCount()
{
    const FT_STATUS status = driver ? driver->ListDevices(&DeviceCount, nullptr, FT_LIST_NUMBER_ONLY)
                                    : FT_DEVICE_NOT_FOUND;
    return reportIfFailed("GetFTDeviceCount", status);
}

FT_STATUS GetFTDeviceSerialNo(std::uint32_t index)
{
    return queryByIndex("GetFTDeviceSerialNo", index, FT_OPEN_BY_SERIAL_NUMBER, serialQueryBuffer,
                        sizeof serialQueryBuffer, kSerialQueryChars);
}

FT_STATUS GetFTDeviceDescription(std::uint32_t index)
{
    return queryByIndex("GetFTDeviceDescription", index, FT_OPEN_BY_DESCRIPTION,
                        descriptionQueryBuffer, sizeof descriptionQueryBuffer,
                        kDescriptionQueryChars);
}

FT_STATUS Open_USB_Device_By_Serial_Number(const std::string &serial)
{
    std::memset(openBuffer, 0, sizeof openBuffer);
    std::memcpy(openBuffer, serial.data(), std::min(serial.size(), sizeof openBuffer - 1));
    const FT_STATUS status = driver ? driver->OpenEx(openBuffer, FT_OPEN_BY_SERIAL_NUMBER, &DeviceHandle)
                                    : FT_DEVICE_NOT_FOUND;
    return reportIfFailed("Open_USB_Device_By_Serial_Number", status);
}

FT_STATUS CloseFTDevice()
{
    const FT_STATUS status = driver ? driver->Close(DeviceHandle) : FT_DEVICE_NOT_FOUND;
    return reportIfFailed("FT_Close", status);
}

FT_STATUS GetFTDeviceInfo()
{
    FT_DEVICE type = 0;
    std::uint32_t id = 0;
    char serial[256]{};
    char description[256]{};
    const FT_STATUS status =
        driver ? driver->GetDeviceInfo(DeviceHandle, &type, &id, serial, description, nullptr)
               : FT_DEVICE_NOT_FOUND;
    return reportIfFailed("FT_GetDeviceInfo ", status);
}

FT_STATUS CycleFTDevicePort()
{
    const FT_STATUS status = driver ? driver->CyclePort(DeviceHandle) : FT_DEVICE_NOT_FOUND;
    return reportIfFailed("FT_CyclePort", status);
}

FT_STATUS ReadEepromXSeries(bool silent)
{
    EepromX.common.deviceType = FT_DEVICE_X_SERIES;
    const FT_STATUS status = eepromCall(false, &EepromX, sizeof EepromX);
    if (!silent)
        reportIfFailed("FT_EEPROM_Read ", status);
    return status;
}

FT_STATUS ProgramEepromXSeries()
{
    return reportIfFailed("FT_EEPROM_Program ", eepromCall(true, &EepromX, sizeof EepromX));
}

FT_STATUS ReadEeprom232R(bool silent)
{
    Eeprom232R.common.deviceType = FT_DEVICE_232R;
    const FT_STATUS status = eepromCall(false, &Eeprom232R, sizeof Eeprom232R);
    if (!silent)
        reportIfFailed("FT_EEPROM_Read ", status);
    return status;
}

FT_STATUS ProgramEeprom232R()
{
    return reportIfFailed("FT_EEPROM_Program ", eepromCall(true, &Eeprom232R, sizeof Eeprom232R));
}

void ResetState()
{
    DeviceHandle = nullptr;
    ErrorReportEnabled = true;
    DeviceCount = 0;
    DeviceString.clear();
    EepromX = {};
    Eeprom232R = {};
    std::memset(ManufacturerBuf, 0, sizeof ManufacturerBuf);
    std::memset(ManufacturerIdBuf, 0, sizeof ManufacturerIdBuf);
    std::memset(DescriptionBuf, 0, sizeof DescriptionBuf);
    std::memset(SerialNumberBuf, 0, sizeof SerialNumberBuf);
    std::memset(serialQueryBuffer, 0, sizeof serialQueryBuffer);
    std::memset(descriptionQueryBuffer, 0, sizeof descriptionQueryBuffer);
    std::memset(openBuffer, 0, sizeof openBuffer);
}

}  // namespace D2XXUnit
