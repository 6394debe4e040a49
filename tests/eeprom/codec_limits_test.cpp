// String-space limits, damaged images and how the string space is re-packed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "codec_test_support.h"

using namespace eeprom;
using namespace eeprom::testing;

namespace {

const char *const kR = "ft232r_pyftdi_um232r.bin";
const char *const kX = "ftx_pyftdi_ft230x.bin";

// ---------------------------------------------------------------------------
// Limits: FT232R 46 characters in all (plus its 4 trailer bytes), FT-X 44;
// serial at most 16 on both.

struct LimitCase {
    const char *vector;
    std::size_t manufacturer, description, serial;
    CodecStatus expected;
};

class StringLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(StringLimits, AcceptsUpToTheLimitAndWritesNothingBeyond)
{
    const LimitCase &c = GetParam();
    const Family family = familyOf(c.vector);
    Bytes base;
    ASSERT_TRUE(loaded(c.vector, base));
    AnyRecord record;
    UsbStrings original;
    ASSERT_EQ(decode(family, base, record, original), CodecStatus::Ok);

    const UsbStrings wanted{std::string(c.manufacturer, 'M'), std::string(c.description, 'D'),
                            std::string(c.serial, 'S')};
    Bytes out(3, 0xEE);
    ASSERT_EQ(encode(base, record, wanted, out), c.expected);
    if (c.expected != CodecStatus::Ok) {
        EXPECT_EQ(out, Bytes(3, 0xEE)) << "refusal must not produce an image";
        return;
    }
    AnyRecord again;
    UsbStrings read;
    ASSERT_EQ(decode(family, out, again, read), CodecStatus::Ok);
    EXPECT_EQ(read.manufacturer, wanted.manufacturer);
    EXPECT_EQ(read.description, wanted.description);
    EXPECT_EQ(read.serial, wanted.serial);
    if (family == Family::FT232R) {
        // The trailer follows the serial, inside the string space.
        const std::size_t serialEnd = (out[0x12] & 0x7F) + out[0x13];
        ASSERT_LE(serialEnd + 4, ft232r::kStringsEnd);
        EXPECT_THAT(std::vector<std::uint8_t>(out.begin() + serialEnd, out.begin() + serialEnd + 4),
                    ::testing::ElementsAre(0x02, 0x03, 0x00, 0x00));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, StringLimits,
    ::testing::Values(LimitCase{kR, 15, 15, 16, CodecStatus::Ok},              // 46
                      LimitCase{kR, 0, 46, 0, CodecStatus::Ok},
                      LimitCase{kR, 15, 16, 16, CodecStatus::StringsTooLong},  // 47
                      LimitCase{kR, 0, 47, 0, CodecStatus::StringsTooLong},
                      LimitCase{kR, 4, 8, 17, CodecStatus::SerialTooLong},
                      LimitCase{kR, 0, 0, 0, CodecStatus::Ok},
                      LimitCase{kX, 14, 14, 16, CodecStatus::Ok},              // 44
                      LimitCase{kX, 14, 15, 16, CodecStatus::StringsTooLong},  // 45
                      LimitCase{kX, 4, 8, 17, CodecStatus::SerialTooLong},
                      LimitCase{kX, 0, 0, 0, CodecStatus::Ok}));

// ---------------------------------------------------------------------------
// Damaged string pointers/lengths (checksum made valid again): anything leaving
// the string space is refused, anything inside it is read. A character beyond
// Latin-1 (U+0100 and up) cannot be one byte and reads as '?'.

struct DamageCase {
    const char *name;
    const char *vector;
    std::vector<std::pair<std::size_t, std::uint8_t>> edits;
    CodecStatus expected;
    UsbStrings strings;  // when Ok
};

class DamagedStrings : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStrings, RefusedOrReadWithinBounds)
{
    const DamageCase &c = GetParam();
    const Family family = familyOf(c.vector);
    Bytes image;
    ASSERT_TRUE(loaded(c.vector, image));
    AnyRecord valid;
    UsbStrings original;
    ASSERT_EQ(decode(family, image, valid, original), CodecStatus::Ok);
    for (const auto &[at, value] : c.edits)
        image[at] = value;
    fixChecksum(family, image);

    AnyRecord record;
    UsbStrings read{"unchanged", "unchanged", "unchanged"};
    ASSERT_EQ(decode(family, image, record, read), c.expected);
    if (c.expected == CodecStatus::Ok) {
        EXPECT_EQ(read.manufacturer, c.strings.manufacturer);
        EXPECT_EQ(read.description, c.strings.description);
        EXPECT_EQ(read.serial, c.strings.serial);
    } else {
        EXPECT_EQ(read.manufacturer, "unchanged") << "nothing written on refusal";
        // The encoder refuses to re-pack around such a layout as well.
        Bytes out;
        EXPECT_EQ(encode(image, valid, UsbStrings{"a", "b", "c"}, out),
                  CodecStatus::CorruptStrings);
        EXPECT_TRUE(out.empty());
    }
}

const UsbStrings kUm232r{"FTDI", "UM232R USB <-> Serial", "FTGXSYWJ"};
const UsbStrings kLc231x{"FTDI", "LC231X", "FT3KMGTL"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStrings,
    ::testing::Values(
        // FT232R: pointer byte = 0x80 | offset, string space 0x18..0x7D.
        DamageCase{"R_PointerPastEnd", kR, {{0x12, 0x80 | 0x7E}, {0x13, 2}}, CodecStatus::CorruptStrings, {}},
        DamageCase{"R_LengthPastEnd", kR, {{0x13, 0x40}}, CodecStatus::CorruptStrings, {}},
        DamageCase{"R_LengthEndsOnChecksum", kR, {{0x12, 0x80 | 0x7C}, {0x13, 4}}, CodecStatus::CorruptStrings, {}},
        DamageCase{"R_MaxLength", kR, {{0x0F, 0xFF}}, CodecStatus::CorruptStrings, {}},
        DamageCase{"R_PointerBeforeStrings", kR, {{0x0E, 0x80 | 0x10}}, CodecStatus::CorruptStrings, {}},
        DamageCase{"R_LastDescriptorEndsAt7D", kR, {{0x12, 0x80 | 0x7C}, {0x13, 2}}, CodecStatus::Ok,
                   {"FTDI", "UM232R USB <-> Serial", ""}},
        DamageCase{"R_OddLengthDropsLastByte", kR, {{0x13, 0x11}}, CodecStatus::Ok,
                   {"FTDI", "UM232R USB <-> Serial", "FTGXSYW"}},
        DamageCase{"R_ZeroAndOneLengthAreEmpty", kR, {{0x0F, 0}, {0x13, 1}}, CodecStatus::Ok,
                   {"", "UM232R USB <-> Serial", ""}},
        DamageCase{"R_CharBeyondLatin1IsQuestionMark", kR, {{0x1A, 0xE9}, {0x1B, 0x01}}, CodecStatus::Ok,
                   {"?TDI", "UM232R USB <-> Serial", "FTGXSYWJ"}},
        DamageCase{"R_OverlappingStrings", kR, {{0x10, 0x98}, {0x11, 0x0A}, {0x12, 0x9A}, {0x13, 0x04}},
                   CodecStatus::Ok, {"FTDI", "FTDI", "T"}},
        // FT-X: plain pointers, string space 0xA0..0xFD.
        DamageCase{"X_PointerPastEnd", kX, {{0x12, 0xFE}, {0x13, 2}}, CodecStatus::CorruptStrings, {}},
        DamageCase{"X_LengthPastEnd", kX, {{0x13, 0x50}}, CodecStatus::CorruptStrings, {}},
        DamageCase{"X_PointerIntoFactoryArea", kX, {{0x0E, 0x90}}, CodecStatus::CorruptStrings, {}},
        DamageCase{"X_Ft232rStylePointer", kX, {{0x0E, 0x18}}, CodecStatus::CorruptStrings, {}},
        DamageCase{"X_LastDescriptorEndsAtFD", kX, {{0x12, 0xFC}, {0x13, 2}}, CodecStatus::Ok,
                   {"FTDI", "LC231X", ""}},
        DamageCase{"X_OddLength", kX, {{0x0F, 0x07}}, CodecStatus::Ok, {"FT", "LC231X", "FT3KMGTL"}},
        DamageCase{"X_CharBeyondLatin1IsQuestionMark", kX, {{0xAC, 0x41}, {0xAD, 0x01}}, CodecStatus::Ok,
                   {"FTDI", "?C231X", "FT3KMGTL"}},
        DamageCase{"X_OverlappingStrings", kX, {{0x12, 0xAA}, {0x13, 0x0E}}, CodecStatus::Ok,
                   {"FTDI", "LC231X", "LC231X"}}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Whole images the decoder refuses before looking at the strings.

TEST(WholeImage, BlankWrongSizeAndBadChecksumAreRefused)
{
    struct Case {
        Family family;
        Bytes image;
        CodecStatus expected;
    };
    Bytes x, r;
    ASSERT_TRUE(loaded(kX, x));
    ASSERT_TRUE(loaded(kR, r));
    Bytes flipped = x;
    flipped[0x30] ^= 0x01;  // user area: not covered, still fine
    Bytes factoryFlipped = x;
    factoryFlipped[0x94] ^= 0x01;  // factory area: covered
    Bytes rFlipped = r;
    rFlipped[0x70] ^= 0x01;
    const Case cases[] = {
        {Family::FT232R, Bytes(128, 0xFF), CodecStatus::BadChecksum},
        {Family::FT232R, Bytes(128, 0x00), CodecStatus::BadChecksum},
        {Family::FT232R, Bytes(127, 0x00), CodecStatus::WrongSize},
        {Family::FT232R, x, CodecStatus::WrongSize},
        {Family::FT232R, rFlipped, CodecStatus::BadChecksum},
        {Family::FTX, Bytes(256, 0xFF), CodecStatus::BadChecksum},
        {Family::FTX, Bytes(256, 0x00), CodecStatus::BadChecksum},
        {Family::FTX, r, CodecStatus::WrongSize},
        {Family::FTX, Bytes(), CodecStatus::WrongSize},
        {Family::FTX, factoryFlipped, CodecStatus::BadChecksum},
        {Family::FTX, flipped, CodecStatus::Ok},
    };
    for (const auto &c : cases) {
        AnyRecord record;
        UsbStrings strings;
        EXPECT_EQ(decode(c.family, c.image, record, strings), c.expected)
            << familyName(c.family) << " image of " << c.image.size() << " bytes";
    }
}

TEST(WholeImage, EncodeRefusesBaseOfWrongSize)
{
    AnyRecord record;
    UsbStrings strings;
    ASSERT_EQ(decode(Family::FT232R, loadVector(kR), record, strings), CodecStatus::Ok);
    Bytes out;
    EXPECT_EQ(encode(Bytes(256, 0), record, strings, out), CodecStatus::WrongSize);
    ASSERT_EQ(decode(Family::FTX, loadVector(kX), record, strings), CodecStatus::Ok);
    EXPECT_EQ(encode(Bytes(128, 0), record, strings, out), CodecStatus::WrongSize);
    EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------------------
// Re-packing: the part the old strings used and the new ones no longer need
// becomes 0; bytes behind the old strings (user data) stay.

TEST(Repacking, ClearsFreedBytesAndKeepsUserDataBehindOldStrings)
{
    struct Case {
        const char *vector;
        std::size_t oldEnd;    // end of strings (+ trailer) in the image
        std::size_t userData;  // where the test puts user data
        std::size_t spaceEnd;
    };
    const Case cases[] = {
        {kR, 0x64, 0x70, ft232r::kStringsEnd},  // serial ends 0x60, trailer 02 03 00 00
        // serial ends 0x54, trailer 81 E1 35 60: its last byte is not 0
        {"ft232r_lufa_factory_A600eOE7.bin", 0x58, 0x70, ft232r::kStringsEnd},
        {kX, 0xCA, 0xE0, ftx::kStringsEnd},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vector);
        const Family family = familyOf(c.vector);
        Bytes base;
        ASSERT_TRUE(loaded(c.vector, base));
        for (std::size_t i = 0; i < 4; ++i)
            base[c.userData + i] = static_cast<std::uint8_t>(0xA1 + i);
        fixChecksum(family, base);
        AnyRecord record;
        UsbStrings strings;
        ASSERT_EQ(decode(family, base, record, strings), CodecStatus::Ok);

        strings = {"A", "B", "C"};
        Bytes out;
        ASSERT_EQ(encode(base, record, strings, out), CodecStatus::Ok);
        const std::size_t serialEnd = (out[0x12] & (family == Family::FT232R ? 0x7F : 0xFF)) + out[0x13];
        const std::size_t newEnd = serialEnd + (family == Family::FT232R ? 4 : 0);
        for (std::size_t i = newEnd; i < c.oldEnd; ++i)
            EXPECT_EQ(out[i], 0) << "byte 0x" << std::hex << i;
        for (std::size_t i = c.oldEnd; i < c.spaceEnd; ++i)
            EXPECT_EQ(out[i], base[i]) << "byte 0x" << std::hex << i;

        AnyRecord again;
        UsbStrings read;
        ASSERT_EQ(decode(family, out, again, read), CodecStatus::Ok);
        EXPECT_EQ(read.serial, "C");
    }
}

// FT232R: the trailer behind the serial is carried only as far as the string
// space reaches. An image whose strings end close to the checksum (written by
// a tool that allows 48 characters) has a shorter trailer or none; what lies
// beyond the string space, the checksum, never travels with it.
TEST(Repacking, Ft232rTrailerEndsWithTheStringSpace)
{
    struct Case {
        std::size_t serialEnd;
        std::vector<std::uint8_t> carried;  // the trailer in the new image
    };
    const Case cases[] = {
        {0x7A, {0x02, 0x03, 0x00, 0x00}},
        {0x7C, {0x02, 0x03, 0x00, 0x00}},  // only 02 03 fit before the checksum
        {0x7E, {0x00, 0x00, 0x00, 0x00}},  // no room for a trailer at all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "serial ends at 0x" << std::hex << c.serialEnd);
        Bytes base;
        ASSERT_TRUE(loaded(kR, base));
        // Manufacturer and serial as they are, the description as long as
        // it takes for the serial to end at c.serialEnd, then 02 03 00 00 as
        // far as it fits.
        const std::string serial = "FTGXSYWJ";
        const std::size_t descriptionChars =
            (c.serialEnd - ft232r::kStringsBegin - descriptorLength("FTDI") -
             descriptorLength(serial) - 2) / 2;
        const std::string texts[3] = {"FTDI", std::string(descriptionChars, 'D'), serial};
        std::fill(base.begin() + ft232r::kStringsBegin, base.begin() + ft232r::kStringsEnd, 0);
        std::size_t at = ft232r::kStringsBegin;
        for (int i = 0; i < 3; ++i) {
            const std::size_t length = descriptorLength(texts[i]);
            base[0x0E + 2 * i] = static_cast<std::uint8_t>(0x80 | at);
            base[0x0F + 2 * i] = static_cast<std::uint8_t>(length);
            base[at] = static_cast<std::uint8_t>(length);
            base[at + 1] = 0x03;
            for (std::size_t k = 0; k < texts[i].size(); ++k)
                base[at + 2 + 2 * k] = static_cast<std::uint8_t>(texts[i][k]);
            at += length;
        }
        ASSERT_EQ(at, c.serialEnd);
        const std::uint8_t trailer[4] = {0x02, 0x03, 0x00, 0x00};
        for (std::size_t k = 0; k < 4 && at + k < ft232r::kStringsEnd; ++k)
            base[at + k] = trailer[k];
        fixChecksum(Family::FT232R, base);
        ASSERT_NE(base[ft232r::kStringsEnd], 0) << "the checksum's low byte must show when carried";
        AnyRecord record;
        UsbStrings strings;
        ASSERT_EQ(decode(Family::FT232R, base, record, strings), CodecStatus::Ok);
        ASSERT_EQ(strings.serial, serial);

        strings.description = "KL1001LOOOOOO121200100";
        Bytes out;
        ASSERT_EQ(encode(base, record, strings, out), CodecStatus::Ok);
        const std::size_t newEnd = (out[0x12] & 0x7F) + out[0x13];
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + newEnd, out.begin() + newEnd + 4),
                  c.carried);
        for (std::size_t i = newEnd + 4; i < ft232r::kStringsEnd; ++i)
            EXPECT_EQ(out[i], 0) << "byte 0x" << std::hex << i;
        UsbStrings read;
        ASSERT_EQ(decode(Family::FT232R, out, record, read), CodecStatus::Ok);
        EXPECT_EQ(read.description, strings.description);
    }
}

}  // namespace
