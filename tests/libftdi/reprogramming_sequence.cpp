#include "reprogramming_sequence.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device_access/D2XXUnit.h"

namespace sequence {

namespace {

// Upper-case hexadecimal, at least `digits` digits.
std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string bufferText(const char *buffer)
{
    return D2XXUnit::BufferText(buffer, D2XXUnit::kEepromStringSize);
}

}  // namespace

Detected detectAdapter()
{
    D2XXUnit::ErrorReportEnabled = false;
    Detected detected;
    if (D2XXUnit::GetFTDeviceCount() != FT_OK)
        return detected;
    for (std::uint32_t index = 0; index < D2XXUnit::DeviceCount; ++index) {
        if (D2XXUnit::GetFTDeviceDescription(index) != FT_OK)
            continue;
        const std::string description = D2XXUnit::DeviceString;
        if (description.empty() || description == "FTFD9HFV")
            continue;
        if (D2XXUnit::GetFTDeviceSerialNo(index) != FT_OK)
            continue;
        detected = {true, description, D2XXUnit::DeviceString};
    }
    return detected;
}

Outcome runReprogrammingSequence(const std::string &serial, const std::string &designation)
{
    Outcome out;
    D2XXUnit::SetErrorBoxHook([&out](const std::string &text) { out.errorBoxes.push_back(text); });
    D2XXUnit::ErrorReportEnabled = true;
    out.open = D2XXUnit::Open_USB_Device_By_Serial_Number(serial);
    if (out.open == FT_OK) {
        D2XXUnit::GetFTDeviceInfo();

        FT_EEPROM_HEADER *header = nullptr;
        bool xSeries = false;
        out.readX = D2XXUnit::ReadEepromXSeries(true);
        if (out.readX == FT_OK) {
            header = &D2XXUnit::EepromX.common;
            xSeries = true;
        } else {
            out.read232R = D2XXUnit::ReadEeprom232R(true);
            if (out.read232R == FT_OK) {
                out.log.push_back("232R");
                header = &D2XXUnit::Eeprom232R.common;
            } else {
                out.log.push_back("Fehler ");
            }
        }

        if (header) {
            out.log.push_back("Manuf: " + bufferText(D2XXUnit::ManufacturerBuf));
            out.log.push_back("ManID: " + bufferText(D2XXUnit::ManufacturerIdBuf));
            out.log.push_back("Desc:  " + bufferText(D2XXUnit::DescriptionBuf));
            out.log.push_back("Sernr: " + bufferText(D2XXUnit::SerialNumberBuf));
            out.log.push_back("VendID: " + hex(header->VendorId, 4));
            out.log.push_back("ProdID: " + hex(header->ProductId, 4));
            out.log.push_back("SerNrEN: " + hex(header->SerNumEnable, 1));
            out.log.push_back("MaxPow: " + hex(header->MaxPower, 4));
            out.log.push_back("SelfPow: " + hex(header->SelfPowered, 2));

            const std::size_t length = std::min(designation.size(), D2XXUnit::kEepromStringSize - 1);
            std::memcpy(D2XXUnit::DescriptionBuf, designation.data(), length);
            D2XXUnit::DescriptionBuf[length] = '\0';
            header->SerNumEnable = 1;

            out.programmed = true;
            out.program = xSeries ? D2XXUnit::ProgramEepromXSeries() : D2XXUnit::ProgramEeprom232R();
            out.cycle = D2XXUnit::CycleFTDevicePort();
        }
        out.close = D2XXUnit::CloseFTDevice();
    }
    D2XXUnit::SetErrorBoxHook(nullptr);
    return out;
}

}  // namespace sequence
