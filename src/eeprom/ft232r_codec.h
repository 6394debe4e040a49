// FT232R EEPROM image (words 0x00..0x3F, 128 bytes) <-> FT_EEPROM_232R record.
#pragma once

#include "d2xx/d2xx_types.h"
#include "eeprom/eeprom_common.h"

namespace eeprom::ft232r {

constexpr std::size_t kImageSize = 128;
constexpr std::size_t kWordCount = kImageSize / 2;
constexpr std::size_t kChecksumWord = 0x3F;
constexpr std::size_t kStringsBegin = 0x18;
constexpr std::size_t kStringsEnd = 0x7E;   // first byte after the string space
constexpr std::size_t kTrailerBytes = 4;    // kept right behind the serial descriptor
constexpr std::size_t kMaxStringChars = 46; // manufacturer + description + serial
constexpr std::size_t kMaxSerialChars = 16;

std::uint16_t checksum(const Bytes &image);

// Refuses images of the wrong size, with a bad checksum or with strings that
// leave the string space; `record` and `strings` are only written on Ok.
CodecStatus decode(const Bytes &image, FT_EEPROM_232R &record, UsbStrings &strings);

// Builds `out` from `base` (an image read from the chip): every bit the record
// and strings do not cover stays as in `base`; strings are re-packed from 0x18
// followed by the 4 bytes that followed the old serial descriptor; checksum
// recomputed. `out` is only written on Ok.
CodecStatus encode(const Bytes &base, const FT_EEPROM_232R &record, const UsbStrings &strings,
                   Bytes &out);

}  // namespace eeprom::ft232r
