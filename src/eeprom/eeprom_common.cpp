/*
 * Turns raw EEPROM bytes into header fields and strings and back, for codecs that describe their
 * string space in a StringLayout. Decoding checks the bounds of each descriptor and hands the
 * strings over once the last one has been read. Encoding takes two images: packStrings finds the
 * old string positions in the base and writes the new ones to a copy. The word and header helpers
 * index the image directly, so a codec must check the image size before calling them.
 */
#include "eeprom/eeprom_common.h"

#include <algorithm>

#include "eeprom/codec_detail.h"

namespace eeprom {

const char *toString(CodecStatus status)
{
    // Without a default label a compiler can warn when a new status has no case here; the "?"
    // below answers for values outside the enumeration.
    switch (status) {
    case CodecStatus::Ok: return "Ok";
    case CodecStatus::WrongSize: return "WrongSize";
    case CodecStatus::BadChecksum: return "BadChecksum";
    case CodecStatus::CorruptStrings: return "CorruptStrings";
    case CodecStatus::InvalidField: return "InvalidField";
    case CodecStatus::StringsTooLong: return "StringsTooLong";
    case CodecStatus::SerialTooLong: return "SerialTooLong";
    }
    return "?";
}

std::uint16_t checksum(const Bytes &image, const WordRanges &covered)
{
    std::uint16_t crc = 0xAAAA;
    for (const auto &range : covered) {
        // The size test ends a range early on a short image instead of reading past it, so the
        // result then covers just the words present.
        for (std::size_t w = range.first; w < range.second && 2 * w + 1 < image.size(); ++w) {
            crc = static_cast<std::uint16_t>(crc ^ wordAt(image, w));
            // Rotates left by one: the cast drops the bit shifted out at the top and crc >> 15
            // brings it back at the bottom. A single zero word turns 0xAAAA into 0x5555.
            crc = static_cast<std::uint16_t>((crc << 1) | (crc >> 15));
        }
    }
    return crc;
}

bool readStringDescriptor(const Bytes &image, std::size_t offset, std::size_t length,
                          std::size_t regionBegin, std::size_t regionEnd, std::string &out)
{
    out.clear();
    // Clamping the region to the image keeps the reads below in bounds. The offset is compared
    // with regionEnd before the subtraction, which would otherwise wrap around for an unsigned
    // type.
    regionEnd = std::min(regionEnd, image.size());
    if (offset < regionBegin || offset > regionEnd || length > regionEnd - offset)
        return false;
    // The two leading bytes are skipped and each character takes two, so a length of 12 gives 5
    // characters.
    const std::size_t chars = length >= 2 ? (length - 2) / 2 : 0;
    out.reserve(chars);
    for (std::size_t i = 0; i < chars; ++i) {
        const std::size_t at = offset + 2 + 2 * i;
        const unsigned unit = image[at] | (image[at + 1] << 8);
        out.push_back(unit > 0xFF ? '?' : static_cast<char>(unit));
    }
    return true;
}

std::size_t writeStringDescriptor(Bytes &image, std::size_t offset, const std::string &text)
{
    // At most 126 characters fit: they need 254 bytes, while 127 would need 256. A refusal returns
    // 0 and leaves the image untouched; an empty text still takes 2 bytes.
    const std::size_t length = descriptorLength(text);
    // The length has to fit its byte; never write past the image.
    if (length > 0xFF || offset > image.size() || length > image.size() - offset)
        return 0;
    image[offset] = static_cast<std::uint8_t>(length);
    image[offset + 1] = 0x03;  // USB descriptor type STRING
    for (std::size_t i = 0; i < text.size(); ++i) {
        image[offset + 2 + 2 * i] = static_cast<std::uint8_t>(text[i]);
        image[offset + 3 + 2 * i] = 0;
    }
    return length;
}

namespace detail {

namespace {

constexpr std::size_t kAttributesByte = 0x08;
constexpr std::size_t kMaxPowerByte = 0x09;
constexpr std::size_t kOptionsByte = 0x0A;
constexpr std::uint16_t kMaxPowerLimit = 510;  // 255 units of 2 mA

constexpr FlagBit<FT_EEPROM_HEADER> kHeaderFlags[] = {
    {&FT_EEPROM_HEADER::SelfPowered, kAttributesByte, 6},
    {&FT_EEPROM_HEADER::RemoteWakeup, kAttributesByte, 5},
    {&FT_EEPROM_HEADER::PullDownEnable, kOptionsByte, 2},
    {&FT_EEPROM_HEADER::SerNumEnable, kOptionsByte, 3},
};

struct Descriptor {
    std::size_t offset;
    std::size_t length;
};

Descriptor descriptorAt(const Bytes &image, const StringLayout &layout, int index)
{
    // The byte after each pointer byte holds the descriptor's length. Neither value is checked
    // here; callers test them against the layout before following them.
    const std::size_t at = kStringPointerBytes[index];
    return {static_cast<std::size_t>(image[at] & layout.pointerMask), image[at + 1]};
}

bool inside(const StringLayout &layout, const Descriptor &d)
{
    return d.offset >= layout.begin && d.offset <= layout.end && d.length <= layout.end - d.offset;
}

}  // namespace

void decodeHeader(const Bytes &image, FT_DEVICE deviceType, FT_EEPROM_HEADER &header)
{
    // Resetting first leaves no old values in fields that are not read below. The device type
    // comes from the caller, not from the image.
    header = FT_EEPROM_HEADER{};
    header.deviceType = deviceType;
    header.VendorId = wordAt(image, 1);
    header.ProductId = wordAt(image, 2);
    header.MaxPower = static_cast<std::uint16_t>(image[kMaxPowerByte] * 2);
    readFlags(image, kHeaderFlags, header);
}

bool headerValid(const FT_EEPROM_HEADER &header, FT_DEVICE deviceType)
{
    return header.deviceType == deviceType && header.MaxPower <= kMaxPowerLimit;
}

void encodeHeader(Bytes &image, const FT_EEPROM_HEADER &header)
{
    setWord(image, 1, header.VendorId);
    setWord(image, 2, header.ProductId);
    // The byte counts units of 2 mA, so 90 is stored as 45; an odd 91 is also stored as 45 and
    // reads back as 90. headerValid's limit of 510 keeps the quotient within a byte.
    image[kMaxPowerByte] = static_cast<std::uint8_t>(header.MaxPower / 2);
    writeFlags(image, kHeaderFlags, header);
}

bool decodeStrings(const Bytes &image, const StringLayout &layout, UsbStrings &strings)
{
    std::string *targets[3] = {&strings.manufacturer, &strings.description, &strings.serial};
    // Collects into a local copy so that a bad second or third descriptor leaves the caller's
    // strings unchanged.
    UsbStrings read;
    std::string *reads[3] = {&read.manufacturer, &read.description, &read.serial};
    for (int i = 0; i < 3; ++i) {
        const Descriptor d = descriptorAt(image, layout, i);
        if (!readStringDescriptor(image, d.offset, d.length, layout.begin, layout.end, *reads[i]))
            return false;
    }
    for (int i = 0; i < 3; ++i)
        *targets[i] = std::move(*reads[i]);
    return true;
}

CodecStatus checkStrings(const StringLayout &layout, const UsbStrings &strings)
{
    // Tested before the total, so a serial number that breaks both limits is reported as
    // SerialTooLong.
    if (strings.serial.size() > layout.maxSerialChars)
        return CodecStatus::SerialTooLong;
    const std::size_t total =
        strings.manufacturer.size() + strings.description.size() + strings.serial.size();
    if (total > layout.maxChars)
        return CodecStatus::StringsTooLong;
    return CodecStatus::Ok;
}

// `out` must already be a copy of `base`, since bytes outside the packed data are not written
// here. Limits and old descriptors are checked before the first write, so a failure leaves `out`
// as it was.
CodecStatus packStrings(const Bytes &base, const StringLayout &layout, const UsbStrings &strings,
                        Bytes &out)
{
    const CodecStatus limits = checkStrings(layout, strings);
    if (limits != CodecStatus::Ok)
        return limits;

    // Where base's packed data ends: behind its last descriptor, or behind the
    // trailer that follows its serial descriptor.
    std::size_t oldEnd = layout.begin;
    for (int i = 0; i < 3; ++i) {
        const Descriptor d = descriptorAt(base, layout, i);
        if (!inside(layout, d))
            return CodecStatus::CorruptStrings;
        oldEnd = std::max(oldEnd, d.offset + d.length);
    }
    const Descriptor serial = descriptorAt(base, layout, 2);
    const std::size_t trailerFrom = serial.offset + serial.length;
    std::uint8_t trailer[8] = {};
    for (std::size_t i = 0; i < layout.trailerBytes && i < sizeof trailer; ++i) {
        // Trailer bytes that would lie beyond the string space stay zero. The buffer holds 8
        // bytes, which is the most a layout may ask for.
        if (trailerFrom + i < layout.end) {
            trailer[i] = base[trailerFrom + i];
            oldEnd = std::max(oldEnd, trailerFrom + i + 1);
        }
    }

    const std::string *texts[3] = {&strings.manufacturer, &strings.description, &strings.serial};
    std::size_t pos = layout.begin;
    for (int i = 0; i < 3; ++i) {
        // Packs the strings back to back. From 0x18, texts of 7, 5 and 8 characters take 16, 12
        // and 18 bytes and start at 0x18, 0x28 and 0x34; with a pointerFlag of 0x80 the pointers
        // become 0x98, 0xA8 and 0xB4.
        const std::size_t at = kStringPointerBytes[i];
        const std::size_t length = writeStringDescriptor(out, pos, *texts[i]);
        out[at] = static_cast<std::uint8_t>(layout.pointerFlag | pos);
        out[at + 1] = static_cast<std::uint8_t>(length);
        pos += length;
    }
    for (std::size_t i = 0; i < layout.trailerBytes; ++i)
        out[pos++] = trailer[i];
    // Clears what is left of longer old strings. When the new data reaches as far as the old, the
    // loop does nothing, and bytes behind oldEnd keep their base values.
    for (std::size_t i = pos; i < oldEnd; ++i)
        out[i] = 0;
    return CodecStatus::Ok;
}

}  // namespace detail
}  // namespace eeprom
