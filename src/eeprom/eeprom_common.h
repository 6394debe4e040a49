// Helpers shared by the FT232R and FT-X codecs: the image type, result codes,
// the rotate-xor checksum and USB string descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace eeprom {

using Bytes = std::vector<std::uint8_t>;

enum class Family { FT232R, FTX };

// The three USB strings of an image. Each character is one byte (Latin-1);
// a UTF-16 code unit above 0xFF reads as '?'.
struct UsbStrings {
    std::string manufacturer;
    std::string description;
    std::string serial;
};

enum class CodecStatus {
    Ok,
    WrongSize,       // image is not the family's size
    BadChecksum,     // checksum word does not match (blank images included)
    CorruptStrings,  // a string pointer or length leaves the string space
    InvalidField,    // a record field has a value the EEPROM cannot hold
    StringsTooLong,  // strings do not fit the family's string space
    SerialTooLong,   // serial number longer than the family allows
};

const char *toString(CodecStatus status);

inline std::uint16_t wordAt(const Bytes &image, std::size_t word)
{
    return static_cast<std::uint16_t>(image[2 * word] | (image[2 * word + 1] << 8));
}

inline void setWord(Bytes &image, std::size_t word, std::uint16_t value)
{
    image[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
    image[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Half-open word ranges [first, last) covered by a checksum.
using WordRanges = std::vector<std::pair<std::size_t, std::size_t>>;

// Xor / rotate-left-by-one checksum starting from 0xAAAA, over the given
// words in ascending order.
std::uint16_t checksum(const Bytes &image, const WordRanges &covered);

// Reads the string descriptor of `length` bytes at byte `offset`. Fails (and
// leaves `out` empty) when the descriptor does not lie wholly inside
// [regionBegin, regionEnd). A length below 2 is an empty string; an odd length
// drops its last byte.
bool readStringDescriptor(const Bytes &image, std::size_t offset, std::size_t length,
                          std::size_t regionBegin, std::size_t regionEnd, std::string &out);

// Writes `text` as a string descriptor at `offset` and returns its length in
// bytes (2 + 2 * characters). The caller has checked that it fits.
std::size_t writeStringDescriptor(Bytes &image, std::size_t offset, const std::string &text);

inline std::size_t descriptorLength(const std::string &text) { return 2 + 2 * text.size(); }

}  // namespace eeprom
