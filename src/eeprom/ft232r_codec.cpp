/*
 * Converts between a 128-byte image and a record, using tables that tie record members to bit
 * positions. Decode and encode walk the same tables, so a new entry takes effect in both
 * directions. Each builds its result in locals and assigns the caller's outputs at the end. Encode
 * starts from a copy of the base image, changes the mapped bits and strings, and computes the
 * checksum last.
 */
#include "eeprom/ft232r_codec.h"

#include "eeprom/codec_detail.h"

namespace eeprom::ft232r {

namespace {

using detail::FlagBit;

constexpr std::size_t kConfigByte = 0x00;
constexpr std::size_t kInvertByte = 0x0B;

// Byte 0x00 bit 3 set means "D2XX only"; clear means the VCP driver loads.
constexpr unsigned kD2xxOnlyBit = 3;

constexpr FlagBit<FT_EEPROM_232R> kFlags[] = {
    {&FT_EEPROM_232R::UseExtOsc, kConfigByte, 1},
    {&FT_EEPROM_232R::IsHighCurrent, kConfigByte, 2},
    {&FT_EEPROM_232R::InvertTXD, kInvertByte, 0},
    {&FT_EEPROM_232R::InvertRXD, kInvertByte, 1},
    {&FT_EEPROM_232R::InvertRTS, kInvertByte, 2},
    {&FT_EEPROM_232R::InvertCTS, kInvertByte, 3},
    {&FT_EEPROM_232R::InvertDTR, kInvertByte, 4},
    {&FT_EEPROM_232R::InvertDSR, kInvertByte, 5},
    {&FT_EEPROM_232R::InvertDCD, kInvertByte, 6},
    {&FT_EEPROM_232R::InvertRI, kInvertByte, 7},
};

// CBUS functions: one nibble each.
struct CbusNibble {
    std::uint8_t FT_EEPROM_232R::*member;
    std::size_t byte;
    unsigned shift;
};

// Byte 0x14 holding 0x32 means Cbus0 = 2 and Cbus1 = 3. The high nibble of 0x16 has no entry, so
// encoding keeps it as in the base.
constexpr CbusNibble kCbus[] = {
    {&FT_EEPROM_232R::Cbus0, 0x14, 0},
    {&FT_EEPROM_232R::Cbus1, 0x14, 4},
    {&FT_EEPROM_232R::Cbus2, 0x15, 0},
    {&FT_EEPROM_232R::Cbus3, 0x15, 4},
    {&FT_EEPROM_232R::Cbus4, 0x16, 0},
};

// The limits fill the space exactly: three 2-byte descriptor heads, 46 characters of 2 bytes and 4
// trailer bytes make 102, the distance from 0x18 to 0x7E.
constexpr detail::StringLayout kStrings = {
    kStringsBegin, kStringsEnd, 0x80, 0x7F, kTrailerBytes, kMaxStringChars, kMaxSerialChars,
};

// Covers words 0x00 to 0x3E; the checksum word itself stays out.
const WordRanges kChecksumWords = {{0, kChecksumWord}};

bool fieldsValid(const FT_EEPROM_232R &record)
{
    if (!detail::headerValid(record.common, FT_DEVICE_232R))
        return false;
    // A larger value does not fit the four bits a function has in the image.
    for (const auto &c : kCbus)
        if (record.*c.member > 0x0F)
            return false;
    return record.DriverType == FT_DRIVER_TYPE_D2XX || record.DriverType == FT_DRIVER_TYPE_VCP;
}

}  // namespace

// The qualified name is needed: inside this namespace the one-argument checksum hides the shared
// one.
std::uint16_t checksum(const Bytes &image) { return eeprom::checksum(image, kChecksumWords); }

CodecStatus decode(const Bytes &image, FT_EEPROM_232R &record, UsbStrings &strings)
{
    // The size test comes first because wordAt and the header helpers do not check bounds.
    if (image.size() != kImageSize)
        return CodecStatus::WrongSize;
    if (checksum(image) != wordAt(image, kChecksumWord))
        return CodecStatus::BadChecksum;
    UsbStrings text;
    if (!detail::decodeStrings(image, kStrings, text))
        return CodecStatus::CorruptStrings;

    FT_EEPROM_232R r{};
    detail::decodeHeader(image, FT_DEVICE_232R, r.common);
    detail::readFlags(image, kFlags, r);
    for (const auto &c : kCbus)
        r.*c.member = static_cast<std::uint8_t>((image[c.byte] >> c.shift) & 0x0F);
    // A set bit selects D2XX, the reverse of a plain flag, so the driver type is handled apart
    // from kFlags.
    r.DriverType = (image[kConfigByte] >> kD2xxOnlyBit) & 1u ? FT_DRIVER_TYPE_D2XX
                                                             : FT_DRIVER_TYPE_VCP;
    record = r;
    strings = std::move(text);
    return CodecStatus::Ok;
}

CodecStatus encode(const Bytes &base, const FT_EEPROM_232R &record, const UsbStrings &strings,
                   Bytes &out)
{
    if (base.size() != kImageSize)
        return CodecStatus::WrongSize;
    if (!fieldsValid(record))
        return CodecStatus::InvalidField;

    Bytes image = base;
    // Positions are read from `base` while `image` is overwritten; passing the same buffer twice
    // would let new strings destroy the old trailer.
    const CodecStatus packed = detail::packStrings(base, kStrings, strings, image);
    if (packed != CodecStatus::Ok)
        return packed;

    detail::encodeHeader(image, record.common);
    detail::writeFlags(image, kFlags, record);
    for (const auto &c : kCbus)
        detail::setBits(image[c.byte], static_cast<std::uint8_t>(0x0F << c.shift),
                        static_cast<std::uint8_t>(record.*c.member << c.shift));
    detail::setBits(image[kConfigByte], 1u << kD2xxOnlyBit,
                    record.DriverType == FT_DRIVER_TYPE_VCP ? 0 : 1u << kD2xxOnlyBit);
    // Has to follow the other writes, because the checksum covers the bytes they change.
    setWord(image, kChecksumWord, checksum(image));
    out = std::move(image);
    return CodecStatus::Ok;
}

}  // namespace eeprom::ft232r
