#include "real_images.h"

#include <fstream>
#include <iterator>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

namespace realimages {

std::string path(const std::string &file) { return std::string(USBE_VECTORS_DIR) + "/" + file; }

eeprom::Bytes load(const std::string &file)
{
    std::ifstream in(path(file), std::ios::binary);
    return eeprom::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

eeprom::Family familyOf(const std::string &file)
{
    return file.rfind("ft232r_", 0) == 0 ? eeprom::Family::FT232R : eeprom::Family::FTX;
}

namespace {

template <typename Record, typename Decode, typename Encode, typename Change>
eeprom::Bytes reencode(const eeprom::Bytes &image, Decode decode, Encode encode, Change change)
{
    Record record{};
    eeprom::UsbStrings strings;
    if (decode(image, record, strings) != eeprom::CodecStatus::Ok)
        return {};
    change(record.common, strings);
    eeprom::Bytes out;
    if (encode(image, record, strings, out) != eeprom::CodecStatus::Ok)
        return {};
    return out;
}

// The file's image decoded, changed and encoded again.
template <typename Change>
eeprom::Bytes reencodeFile(const std::string &file, Change change)
{
    const eeprom::Bytes image = load(file);
    if (familyOf(file) == eeprom::Family::FT232R)
        return reencode<FT_EEPROM_232R>(image, eeprom::ft232r::decode, eeprom::ft232r::encode,
                                        change);
    return reencode<FT_EEPROM_X_SERIES>(image, eeprom::ftx::decode, eeprom::ftx::encode, change);
}

}  // namespace

eeprom::Bytes withManufacturer(const std::string &file, const std::string &manufacturer)
{
    return reencodeFile(file, [&](FT_EEPROM_HEADER &, eeprom::UsbStrings &strings) {
        strings.manufacturer = manufacturer;
    });
}

eeprom::Bytes withSerialNumberOff(const std::string &file)
{
    return reencodeFile(file, [](FT_EEPROM_HEADER &header, eeprom::UsbStrings &) {
        header.SerNumEnable = 0;
    });
}

}  // namespace realimages
