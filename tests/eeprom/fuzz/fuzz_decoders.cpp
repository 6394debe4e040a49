// Arbitrary bytes into both decoders; whatever decodes is encoded again with
// its own record and strings and must then round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

namespace {

eeprom::Bytes fitted(const std::uint8_t *data, std::size_t size, std::size_t imageSize)
{
    eeprom::Bytes image(imageSize, 0);
    for (std::size_t i = 0; i < size && i < imageSize; ++i)
        image[i] = data[i];
    return image;
}

// Makes most inputs pass the checksum so that the string code gets exercised.
template <typename Checksum>
void withValidChecksum(eeprom::Bytes &image, std::size_t word, Checksum checksum)
{
    eeprom::setWord(image, word, checksum(image));
}

template <typename Record, typename Decode, typename Encode>
void exercise(const eeprom::Bytes &image, Decode decode, Encode encode)
{
    Record record{};
    eeprom::UsbStrings strings;
    if (decode(image, record, strings) != eeprom::CodecStatus::Ok)
        return;
    eeprom::Bytes out;
    const eeprom::CodecStatus status = encode(image, record, strings, out);
    if (status == eeprom::CodecStatus::Ok) {
        Record again{};
        eeprom::UsbStrings read;
        if (decode(out, again, read) != eeprom::CodecStatus::Ok || read.manufacturer != strings.manufacturer ||
            read.description != strings.description || read.serial != strings.serial)
            std::abort();
        // Encoding an encoded image with what it decodes to changes nothing.
        eeprom::Bytes twice;
        if (encode(out, again, read, twice) != eeprom::CodecStatus::Ok || twice != out)
            std::abort();
    } else if (status != eeprom::CodecStatus::StringsTooLong &&
               status != eeprom::CodecStatus::SerialTooLong) {
        std::abort();  // a decoded record is always a valid record
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace eeprom;
    for (const bool fixChecksum : {false, true}) {
        Bytes r = fitted(data, size, ft232r::kImageSize);
        if (fixChecksum)
            withValidChecksum(r, ft232r::kChecksumWord, [](const Bytes &b) { return ft232r::checksum(b); });
        exercise<FT_EEPROM_232R>(r, ft232r::decode, ft232r::encode);

        Bytes x = fitted(data, size, ftx::kImageSize);
        if (fixChecksum)
            withValidChecksum(x, ftx::kChecksumWord, [](const Bytes &b) { return ftx::checksum(b); });
        exercise<FT_EEPROM_X_SERIES>(x, ftx::decode, ftx::encode);
    }
    // The exact input as well, whatever its size.
    Bytes raw(data, data + size);
    FT_EEPROM_232R r{};
    FT_EEPROM_X_SERIES x{};
    UsbStrings s;
    (void)ft232r::decode(raw, r, s);
    (void)ftx::decode(raw, x, s);
    return 0;
}
