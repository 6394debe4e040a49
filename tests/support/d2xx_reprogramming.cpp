#include "d2xx_reprogramming.h"

#include <cstring>
#include <vector>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

namespace d2xxrun {

Outcome reprogram(D2xxDriver &d, const std::string &serial, const std::string &designation)
{
    Outcome run;
    std::vector<char> text(serial.begin(), serial.end());
    text.push_back('\0');
    FT_HANDLE h = nullptr;
    run.open = d.OpenEx(text.data(), FT_OPEN_BY_SERIAL_NUMBER, &h);
    if (run.open != FT_OK)
        return run;
    d.GetDeviceInfo(h, nullptr, nullptr, nullptr, nullptr, nullptr);

    FT_EEPROM_X_SERIES x{};
    FT_EEPROM_232R r{};
    char manufacturer[64] = {}, manufacturerId[64] = {}, description[64] = {}, serialNumber[64] = {};
    x.common.deviceType = FT_DEVICE_X_SERIES;
    void *record = &x;
    std::uint32_t size = sizeof x;
    FT_EEPROM_HEADER *header = &x.common;
    run.read = run.readX =
        d.EEPROM_Read(h, &x, sizeof x, manufacturer, manufacturerId, description, serialNumber);
    if (run.read != FT_OK) {
        r.common.deviceType = FT_DEVICE_232R;
        record = &r;
        size = sizeof r;
        header = &r.common;
        run.read = run.read232R =
            d.EEPROM_Read(h, &r, sizeof r, manufacturer, manufacturerId, description, serialNumber);
    }
    if (run.read == FT_OK) {
        run.programmed = true;
        run.oldDescription = description;
        run.oldSerial = serialNumber;
        std::memcpy(description, designation.c_str(), designation.size() + 1);
        header->SerNumEnable = 1;
        run.program = d.EEPROM_Program(h, record, size, manufacturer, manufacturerId, description,
                                       serialNumber);
        run.cycle = d.CyclePort(h);
    }
    run.close = d.Close(h);
    return run;
}

std::string polledSerial(D2xxDriver &d)
{
    std::uint32_t count = 0;
    if (d.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK || count == 0)
        return "<none>";
    char serial[64] = {};
    if (d.ListDevices(nullptr, serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) != FT_OK)
        return "<none>";
    return serial;
}

bool decodes(eeprom::Family family, const eeprom::Bytes &image)
{
    eeprom::UsbStrings strings;
    if (family == eeprom::Family::FT232R) {
        FT_EEPROM_232R r{};
        return eeprom::ft232r::decode(image, r, strings) == eeprom::CodecStatus::Ok;
    }
    FT_EEPROM_X_SERIES x{};
    return eeprom::ftx::decode(image, x, strings) == eeprom::CodecStatus::Ok;
}

bool wordsFrom(const eeprom::Bytes &image, const eeprom::Bytes &original,
               const eeprom::Bytes &intended)
{
    if (image.size() != original.size() || image.size() != intended.size())
        return false;
    for (std::size_t w = 0; w < image.size() / 2; ++w) {
        const std::uint16_t have = eeprom::wordAt(image, w);
        if (have != eeprom::wordAt(original, w) && have != eeprom::wordAt(intended, w))
            return false;
    }
    return true;
}

}  // namespace d2xxrun
