// Pieces both codecs share: the header fields (same bytes in both families),
// bit tables and the string-space packing. Internal to the codecs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d2xx/d2xx_types.h"
#include "eeprom/eeprom_common.h"

namespace eeprom::detail {

// One boolean record member stored in one bit of the image.
template <typename Record>
struct FlagBit {
    std::uint8_t Record::*member;
    std::size_t byte;
    unsigned bit;
};

template <typename Record, std::size_t N>
void readFlags(const Bytes &image, const FlagBit<Record> (&table)[N], Record &record)
{
    for (const auto &f : table)
        record.*f.member = static_cast<std::uint8_t>((image[f.byte] >> f.bit) & 1u);
}

template <typename Record, std::size_t N>
void writeFlags(Bytes &image, const FlagBit<Record> (&table)[N], const Record &record)
{
    for (const auto &f : table) {
        const auto mask = static_cast<std::uint8_t>(1u << f.bit);
        if (record.*f.member)
            image[f.byte] = static_cast<std::uint8_t>(image[f.byte] | mask);
        else
            image[f.byte] = static_cast<std::uint8_t>(image[f.byte] & ~mask);
    }
}

// Replaces the bits of `mask` in `byte` with `value` (already shifted).
inline void setBits(std::uint8_t &byte, std::uint8_t mask, std::uint8_t value)
{
    byte = static_cast<std::uint8_t>((byte & ~mask) | (value & mask));
}

// VID, PID, power and the four header flags sit at the same place in both families.
void decodeHeader(const Bytes &image, FT_DEVICE deviceType, FT_EEPROM_HEADER &header);
bool headerValid(const FT_EEPROM_HEADER &header, FT_DEVICE deviceType);
void encodeHeader(Bytes &image, const FT_EEPROM_HEADER &header);

// Where and how a family keeps its three string descriptors.
struct StringLayout {
    std::size_t begin;         // first byte of the string space
    std::size_t end;           // first byte after it
    std::uint8_t pointerFlag;  // or-ed into the pointer bytes when writing
    std::uint8_t pointerMask;  // applied to the pointer bytes when reading
    std::size_t trailerBytes;  // carried along right behind the serial descriptor
    std::size_t maxChars;      // all three strings together
    std::size_t maxSerialChars;
};

// Pointer/length bytes of manufacturer, description and serial.
constexpr std::size_t kStringPointerBytes[3] = {0x0E, 0x10, 0x12};

bool decodeStrings(const Bytes &image, const StringLayout &layout, UsbStrings &strings);

// Checks the string limits only.
CodecStatus checkStrings(const StringLayout &layout, const UsbStrings &strings);

// Re-packs the strings of `out` (a copy of `base`) from layout.begin, after
// checkStrings. Fails with CorruptStrings when base's own descriptors leave the
// string space; `out` is untouched on failure.
CodecStatus packStrings(const Bytes &base, const StringLayout &layout, const UsbStrings &strings,
                        Bytes &out);

}  // namespace eeprom::detail
