// Compares an adapter's EEPROM image after a reprogramming with the image it
// had before, for the end-to-end run:
//
//   eeprom_image_check <before.bin> <after.bin> <description>
//
// Passes (exit code 0) when the image after holds `description` as its USB
// description with the serial number enabled, and nothing else changed:
// every byte outside the string space is the same but the checksum word, the
// description's length and the serial string's pointer (which moves by what
// the description grew or shrank), and the serial-number-enable bit (bit 3
// of byte 0x0A); in the string space the manufacturer string stays where it
// was, byte for byte, the serial string (on FT232R with the four bytes behind
// it) moves unchanged, what the strings no longer cover is cleared, and the
// bytes behind what they ever covered are kept. Prints what differs; exit
// code 1 when anything does, 2 when an image cannot be read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"
#include "record_fields.h"

namespace {

using eeprom::Bytes;

struct Decoded {
    bool ok = false;
    std::vector<unsigned long> fields;  // serial-number enable left out
    unsigned serialEnable = 0;
    eeprom::UsbStrings strings;
};

template <class Record, class Decode>
Decoded decodeWith(const Bytes &image, Decode decode)
{
    Decoded out;
    Record record{};
    out.ok = decode(image, record, out.strings) == eeprom::CodecStatus::Ok;
    out.serialEnable = record.common.SerNumEnable;
    record.common.SerNumEnable = 0;
    out.fields = recordFields(record);
    return out;
}

bool readFile(const char *path, Bytes &bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int problems = 0;

void problem(const std::string &text)
{
    std::printf("DIFFERS: %s\n", text.c_str());
    ++problems;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: eeprom_image_check <before.bin> <after.bin> <description>\n");
        return 2;
    }
    Bytes before;
    Bytes after;
    if (!readFile(argv[1], before) || !readFile(argv[2], after)) {
        std::fprintf(stderr, "eeprom_image_check: cannot read %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    const std::string wanted = argv[3];
    const bool ft232r = before.size() == eeprom::ft232r::kImageSize;
    if (!ft232r && before.size() != eeprom::ftx::kImageSize) {
        std::fprintf(stderr, "eeprom_image_check: %zu bytes is no FT232R or FT-X image\n",
                     before.size());
        return 2;
    }
    if (after.size() != before.size()) {
        problem("size " + std::to_string(after.size()) + " instead of " +
                std::to_string(before.size()));
        return 1;
    }

    const auto decode = [&](const Bytes &image) {
        return ft232r ? decodeWith<FT_EEPROM_232R>(image, eeprom::ft232r::decode)
                      : decodeWith<FT_EEPROM_X_SERIES>(image, eeprom::ftx::decode);
    };
    const Decoded old = decode(before);
    const Decoded now = decode(after);
    if (!old.ok || !now.ok) {
        std::fprintf(stderr, "eeprom_image_check: an image does not decode\n");
        return 2;
    }
    std::printf("family %s, description before \"%s\", after \"%s\"\n",
                ft232r ? "FT232R" : "FT-X", old.strings.description.c_str(),
                now.strings.description.c_str());

    if (now.strings.description != wanted)
        problem("description \"" + now.strings.description + "\", wanted \"" + wanted + "\"");
    if (now.strings.manufacturer != old.strings.manufacturer)
        problem("manufacturer \"" + now.strings.manufacturer + "\"");
    if (now.strings.serial != old.strings.serial)
        problem("serial number \"" + now.strings.serial + "\"");
    if (now.serialEnable != 1)
        problem("serial number not enabled");
    if (now.fields != old.fields)
        problem("record fields other than the serial-number enable");

    const std::size_t stringsBegin = ft232r ? eeprom::ft232r::kStringsBegin : eeprom::ftx::kStringsBegin;
    const std::size_t stringsEnd = ft232r ? eeprom::ft232r::kStringsEnd : eeprom::ftx::kStringsEnd;
    const std::size_t checksumByte =
        2 * (ft232r ? eeprom::ft232r::kChecksumWord : eeprom::ftx::kChecksumWord);
    const std::size_t pointerMask = ft232r ? 0x7F : 0xFF;
    const std::size_t trailerBytes = ft232r ? eeprom::ft232r::kTrailerBytes : 0;

    // Outside the string space.
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool mayChange = i == 0x11 || i == 0x12 || (i >= stringsBegin && i < stringsEnd) ||
                               i == checksumByte || i == checksumByte + 1;
        if (mayChange)
            continue;
        const unsigned mask = i == 0x0A ? 0xF7u : 0xFFu;
        if ((before[i] & mask) != (after[i] & mask)) {
            char text[64];
            std::snprintf(text, sizeof text, "byte 0x%02zX: 0x%02X -> 0x%02X", i, before[i],
                          after[i]);
            problem(text);
        }
    }
    if (!(after[0x0A] & 0x08))
        problem("bit 3 of byte 0x0A (serial number enable) not set");
    const std::size_t newLength = 2 + 2 * wanted.size();
    if (after[0x11] != newLength)
        problem("description length byte 0x" + std::to_string(after[0x11]));
    if ((after[0x12] & pointerMask) != (after[0x10] & pointerMask) + newLength ||
        (after[0x12] & ~pointerMask) != (before[0x12] & ~pointerMask))
        problem("serial string pointer byte 0x12");

    // In the string space: where each string lies before and after.
    const auto span = [&](const Bytes &image, std::size_t pointerByte, std::size_t extra) {
        const std::size_t at = image[pointerByte] & pointerMask;
        return std::make_pair(at, at + image[pointerByte + 1] + extra);
    };
    const auto bytesOf = [](const Bytes &image, std::pair<std::size_t, std::size_t> range) {
        if (range.second > image.size())
            return Bytes();
        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(range.first),
                     image.begin() + static_cast<std::ptrdiff_t>(range.second));
    };
    const auto manufacturerBefore = span(before, 0x0E, 0);
    const auto serialBefore = span(before, 0x12, trailerBytes);
    const auto serialAfter = span(after, 0x12, trailerBytes);
    if (bytesOf(after, span(after, 0x0E, 0)) != bytesOf(before, manufacturerBefore) ||
        span(after, 0x0E, 0) != manufacturerBefore)
        problem("manufacturer string moved or changed");
    if (bytesOf(after, serialAfter) != bytesOf(before, serialBefore) ||
        bytesOf(after, serialAfter).empty())
        problem(ft232r ? "serial string or the four bytes behind it" : "serial string");
    const std::size_t usedBefore = std::max({manufacturerBefore.second, serialBefore.second,
                                             span(before, 0x10, 0).second});
    for (std::size_t i = serialAfter.second; i < stringsEnd; ++i) {
        const std::uint8_t expected = i < usedBefore ? 0 : before[i];
        if (after[i] != expected) {
            char text[80];
            std::snprintf(text, sizeof text, "string space byte 0x%02zX: 0x%02X, expected 0x%02X",
                          i, after[i], expected);
            problem(text);
        }
    }

    if (problems)
        return 1;
    std::printf("ok: only the description and the serial-number enable changed\n");
    return 0;
}
