/*
 * Converts between a 256-byte image and a record through tables of flags, drive strengths and CBUS
 * members that both directions share. Decode checks size, checksum and strings before it fills a
 * local record, and assigns the outputs last. Encode validates the record, edits a copy of the
 * base image and finishes with the checksum. The checksum leaves out the words from 0x12 to 0x3F,
 * so their content can change without making an image invalid.
 */
#include "eeprom/ftx_codec.h"

#include <iterator>

#include "eeprom/codec_detail.h"

namespace eeprom::ftx {

namespace {

using detail::FlagBit;

constexpr std::size_t kConfigByte = 0x00;
constexpr std::size_t kOptionsByte = 0x0A;
constexpr std::size_t kInvertByte = 0x0B;
constexpr std::size_t kDriveByte = 0x0C;
constexpr std::size_t kI2cAddressByte = 0x14;  // 16 bits
constexpr std::size_t kI2cDeviceIdByte = 0x16; // 24 bits
constexpr std::uint32_t kI2cDeviceIdMax = 0xFFFFFF;
constexpr std::size_t kCbusFirstByte = 0x1A;   // CBUS0..CBUS6, one byte each
constexpr unsigned kVcpBit = 7;

// The entries in kDriveByte use bits 2, 3, 6 and 7 and leave the other four to the drive codes in
// kDrive. DriverType can be a plain flag here because a set bit means VCP.
constexpr FlagBit<FT_EEPROM_X_SERIES> kFlags[] = {
    {&FT_EEPROM_X_SERIES::BCDEnable, kConfigByte, 0},
    {&FT_EEPROM_X_SERIES::BCDForceCbusPWREN, kConfigByte, 1},
    {&FT_EEPROM_X_SERIES::BCDDisableSleep, kConfigByte, 2},
    {&FT_EEPROM_X_SERIES::RS485EchoSuppress, kConfigByte, 3},
    {&FT_EEPROM_X_SERIES::PowerSaveEnable, kConfigByte, 6},
    {&FT_EEPROM_X_SERIES::FT1248Cpol, kOptionsByte, 4},
    {&FT_EEPROM_X_SERIES::FT1248Lsb, kOptionsByte, 5},
    {&FT_EEPROM_X_SERIES::FT1248FlowControl, kOptionsByte, 6},
    {&FT_EEPROM_X_SERIES::I2CDisableSchmitt, kOptionsByte, 7},
    {&FT_EEPROM_X_SERIES::InvertTXD, kInvertByte, 0},
    {&FT_EEPROM_X_SERIES::InvertRXD, kInvertByte, 1},
    {&FT_EEPROM_X_SERIES::InvertRTS, kInvertByte, 2},
    {&FT_EEPROM_X_SERIES::InvertCTS, kInvertByte, 3},
    {&FT_EEPROM_X_SERIES::InvertDTR, kInvertByte, 4},
    {&FT_EEPROM_X_SERIES::InvertDSR, kInvertByte, 5},
    {&FT_EEPROM_X_SERIES::InvertDCD, kInvertByte, 6},
    {&FT_EEPROM_X_SERIES::InvertRI, kInvertByte, 7},
    {&FT_EEPROM_X_SERIES::ADSlowSlew, kDriveByte, 2},
    {&FT_EEPROM_X_SERIES::ADSchmittInput, kDriveByte, 3},
    {&FT_EEPROM_X_SERIES::ACSlowSlew, kDriveByte, 6},
    {&FT_EEPROM_X_SERIES::ACSchmittInput, kDriveByte, 7},
    {&FT_EEPROM_X_SERIES::DriverType, kConfigByte, kVcpBit},  // 1 = VCP
};

// Drive strength: a 2-bit code in byte 0x0C, mA = (code + 1) * 4.
struct DriveCode {
    std::uint8_t FT_EEPROM_X_SERIES::*member;
    unsigned shift;
};

constexpr DriveCode kDrive[] = {
    {&FT_EEPROM_X_SERIES::ADDriveCurrent, 0},
    {&FT_EEPROM_X_SERIES::ACDriveCurrent, 4},
};

// The order matters: entry i belongs to byte kCbusFirstByte + i, so Cbus6 is at 0x20.
constexpr std::uint8_t FT_EEPROM_X_SERIES::*kCbus[] = {
    &FT_EEPROM_X_SERIES::Cbus0, &FT_EEPROM_X_SERIES::Cbus1, &FT_EEPROM_X_SERIES::Cbus2,
    &FT_EEPROM_X_SERIES::Cbus3, &FT_EEPROM_X_SERIES::Cbus4, &FT_EEPROM_X_SERIES::Cbus5,
    &FT_EEPROM_X_SERIES::Cbus6,
};

// Strings start at 0xA0, so a pointer needs all eight bits: there is no flag to add or mask off,
// and no trailer. Three 2-byte heads and 44 characters of 2 bytes make 94 bytes, exactly 0xA0 to
// 0xFE.
constexpr detail::StringLayout kStrings = {
    kStringsBegin, kStringsEnd, 0x00, 0xFF, 0, kMaxStringChars, kMaxSerialChars,
};

// These are the currents a 2-bit code can express. Others must be refused because encoding
// divides: 10 would be stored as 8, and 0 would give the code -1.
bool driveValid(std::uint8_t mA) { return mA == 4 || mA == 8 || mA == 12 || mA == 16; }

// CBUS values need no range check, since each has a whole byte in the image.
bool fieldsValid(const FT_EEPROM_X_SERIES &record)
{
    if (!detail::headerValid(record.common, FT_DEVICE_X_SERIES))
        return false;
    for (const auto &d : kDrive)
        if (!driveValid(record.*d.member))
            return false;
    return record.I2CDeviceId <= kI2cDeviceIdMax &&
           (record.DriverType == FT_DRIVER_TYPE_D2XX || record.DriverType == FT_DRIVER_TYPE_VCP);
}

}  // namespace

const WordRanges &checksumWords()
{
    // Built on the first call, so it is ready even if another static initializer asks for it, and
    // the returned reference stays valid while the program runs. Skipped words add no rotation
    // either: word 0x40 follows directly on word 0x11.
    static const WordRanges words = {{0, kUserAreaFirstWord}, {kFactoryFirstWord, kChecksumWord}};
    return words;
}

std::uint16_t checksum(const Bytes &image) { return eeprom::checksum(image, checksumWords()); }

CodecStatus decode(const Bytes &image, FT_EEPROM_X_SERIES &record, UsbStrings &strings)
{
    if (image.size() != kImageSize)
        return CodecStatus::WrongSize;
    // Needs the size test above, as wordAt does not check bounds.
    if (checksum(image) != wordAt(image, kChecksumWord))
        return CodecStatus::BadChecksum;
    UsbStrings text;
    if (!detail::decodeStrings(image, kStrings, text))
        return CodecStatus::CorruptStrings;

    FT_EEPROM_X_SERIES r{};
    detail::decodeHeader(image, FT_DEVICE_X_SERIES, r.common);
    detail::readFlags(image, kFlags, r);
    // With 0x31 in the drive byte, the AD code is 1, giving 8 mA, and the AC code is 3, giving 16
    // mA.
    for (const auto &d : kDrive)
        r.*d.member = static_cast<std::uint8_t>((((image[kDriveByte] >> d.shift) & 3u) + 1) * 4);
    for (std::size_t i = 0; i < std::size(kCbus); ++i)
        r.*kCbus[i] = image[kCbusFirstByte + i];
    // wordAt counts in words, so the byte position is halved: 0x14 becomes word 0x0A.
    r.I2CSlaveAddress = wordAt(image, kI2cAddressByte / 2);
    // The lowest byte comes first: 0x56, 0x34, 0x12 read as 0x123456.
    r.I2CDeviceId = image[kI2cDeviceIdByte] | (image[kI2cDeviceIdByte + 1] << 8) |
                    (static_cast<std::uint32_t>(image[kI2cDeviceIdByte + 2]) << 16);
    record = r;
    strings = std::move(text);
    return CodecStatus::Ok;
}

CodecStatus encode(const Bytes &base, const FT_EEPROM_X_SERIES &record, const UsbStrings &strings,
                   Bytes &out)
{
    if (base.size() != kImageSize)
        return CodecStatus::WrongSize;
    if (!fieldsValid(record))
        return CodecStatus::InvalidField;

    // Starting from the base keeps the bits and areas that nothing below writes, among them the
    // user areas and the factory words.
    Bytes image = base;
    const CodecStatus packed = detail::packStrings(base, kStrings, strings, image);
    if (packed != CodecStatus::Ok)
        return packed;

    detail::encodeHeader(image, record.common);
    detail::writeFlags(image, kFlags, record);
    // Reverses the decoding: 12 mA becomes 12 / 4 - 1 = 2. The mask limits the change to the two
    // code bits, so the flags just written to the same byte survive.
    for (const auto &d : kDrive)
        detail::setBits(image[kDriveByte], static_cast<std::uint8_t>(3u << d.shift),
                        static_cast<std::uint8_t>((record.*d.member / 4 - 1) << d.shift));
    for (std::size_t i = 0; i < std::size(kCbus); ++i)
        image[kCbusFirstByte + i] = record.*kCbus[i];
    setWord(image, kI2cAddressByte / 2, record.I2CSlaveAddress);
    for (std::size_t i = 0; i < 3; ++i)
        image[kI2cDeviceIdByte + i] = static_cast<std::uint8_t>(record.I2CDeviceId >> (8 * i));
    // Comes last, since it covers the strings and fields written above.
    setWord(image, kChecksumWord, checksum(image));
    out = std::move(image);
    return CodecStatus::Ok;
}

}  // namespace eeprom::ftx
