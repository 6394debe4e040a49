// FT-X EEPROM image (words 0x00..0x7F, 256 bytes) <-> FT_EEPROM_X_SERIES record.
#pragma once

#include "d2xx/d2xx_types.h"
#include "eeprom/eeprom_common.h"

namespace eeprom::ftx {

constexpr std::size_t kImageSize = 256;
constexpr std::size_t kWordCount = kImageSize / 2;
constexpr std::size_t kChecksumWord = 0x7F;
constexpr std::size_t kFactoryFirstWord = 0x40;  // words 0x40..0x4F are read-only
constexpr std::size_t kFactoryEndWord = 0x50;
constexpr std::size_t kUserAreaFirstWord = 0x12; // words 0x12..0x3F: not checksummed
constexpr std::size_t kStringsBegin = 0xA0;
constexpr std::size_t kStringsEnd = 0xFE;
constexpr std::size_t kMaxStringChars = 44;
constexpr std::size_t kMaxSerialChars = 16;

// Words the checksum covers: 0x00..0x11 and 0x40..0x7E (factory words included).
const WordRanges &checksumWords();
std::uint16_t checksum(const Bytes &image);

CodecStatus decode(const Bytes &image, FT_EEPROM_X_SERIES &record, UsbStrings &strings);

// As ft232r::encode; both user areas and the factory words stay as in `base`,
// strings are re-packed from 0xA0.
CodecStatus encode(const Bytes &base, const FT_EEPROM_X_SERIES &record, const UsbStrings &strings,
                   Bytes &out);

}  // namespace eeprom::ftx
