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

template <typename Record, typename Decode, typename Encode>
eeprom::Bytes reencode(const eeprom::Bytes &image, const std::string &manufacturer, Decode decode,
                       Encode encode)
{
    Record record{};
    eeprom::UsbStrings strings;
    if (decode(image, record, strings) != eeprom::CodecStatus::Ok)
        return {};
    strings.manufacturer = manufacturer;
    eeprom::Bytes out;
    if (encode(image, record, strings, out) != eeprom::CodecStatus::Ok)
        return {};
    return out;
}

}  // namespace

eeprom::Bytes withManufacturer(const std::string &file, const std::string &manufacturer)
{
    const eeprom::Bytes image = load(file);
    if (familyOf(file) == eeprom::Family::FT232R)
        return reencode<FT_EEPROM_232R>(image, manufacturer, eeprom::ft232r::decode,
                                        eeprom::ft232r::encode);
    return reencode<FT_EEPROM_X_SERIES>(image, manufacturer, eeprom::ftx::decode,
                                        eeprom::ftx::encode);
}

}  // namespace realimages
