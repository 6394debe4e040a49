/*
 * Checks how a designation is put together from device type, options, year, month and serial
 * number, and when it counts as complete. Each row of a case table goes through
 * composeDesignation, which returns the text even for unusable input and reports completeness
 * separately. A complete text has 22 characters: 6 for the type code, 7 option letters, 2 each for
 * year and month, 5 for the serial number. Separate tests cover the type tables and the filter for
 * keys typed into the serial number.
 */
#include "designation/designation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using designation::composeDesignation;
using designation::Options;

namespace {

constexpr Options kNone{};
// The flags are positional, one per option letter: all unset gives LOOOOOO, all set gives GHAERMV.
// Reordering the fields of Options would silently change which letter a row switches.
constexpr Options kAll{true, true, true, true, true, true, true};

// Rows fill this by position, so the field order must match kCases.
struct Case {
    const char *name;
    // Zero-based index into TypeCodes; -1 means nothing is selected, and 16 is the first index
    // past the table.
    int typeIndex;
    Options options;
    std::u32string year, month, serial;
    std::u32string text;
    bool complete;
};

class Compose : public testing::TestWithParam<Case> {};

TEST_P(Compose, TextAndCompleteness)
{
    const Case &c = GetParam();
    const auto d = composeDesignation(c.typeIndex, c.options, c.year, c.month, c.serial);
    EXPECT_EQ(designation::toLatin1(d.text), designation::toLatin1(c.text));
    // The Latin-1 comparison above gives readable failure output; this one compares the full code
    // points, which matters for characters such as U+0100 that Latin-1 cannot hold.
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.complete, c.complete);
}

// The year contributes its third and fourth characters: "2012" gives "12", "201" gives "1", "12"
// gives nothing. Length alone does not decide completeness: month "7" with serial "001170" also
// reaches 22 characters. Plain digit arithmetic would take "0:" as 10 and "1/" as 9, so both rows
// need a real digit check.
const Case kCases[] = {
    {"startValues", 0, kNone, U"2012", U"12", U"00100", U"KL1001LOOOOOO121200100", true},
    {"allOptions", 0, kAll, U"2012", U"12", U"00100", U"KL1001GHAERMV121200100", true},
    {"firstAndLastOption", 0, {true, false, false, false, false, false, true}, U"2012", U"12",
     U"00100", U"KL1001GOOOOOV121200100", true},
    {"lastType", 15, kNone, U"2025", U"01", U"99999", U"KL9003LOOOOOO250199999", true},
    {"fourDigitSerial", 0, kNone, U"2012", U"12", U"0010", U"KL1001LOOOOOO12120010", false},
    {"sixDigitSerial", 0, kNone, U"2012", U"12", U"001000", U"KL1001LOOOOOO1212001000", false},
    {"twoDigitYear", 0, kNone, U"12", U"12", U"00100", U"KL1001LOOOOOO1200100", false},
    {"threeDigitYear", 0, kNone, U"201", U"12", U"00100", U"KL1001LOOOOOO11200100", false},
    {"monthTakenAsTyped", 0, kNone, U"2012", U"7", U"00100", U"KL1001LOOOOOO12700100", false},
    // A year counts only as four digits and a month only as "01" to "12",
    // even where the parts add up to 22 characters.
    {"yearTypedBehindTheShownOne", 0, kNone, U"20252026", U"12", U"00100",
     U"KL1001LOOOOOO251200100", false},
    {"sixDigitYear", 0, kNone, U"201299", U"12", U"00100", U"KL1001LOOOOOO121200100", false},
    {"yearWithLetter", 0, kNone, U"20a6", U"12", U"00100", U"KL1001LOOOOOOa61200100", false},
    {"yearWithBlank", 0, kNone, U" 026", U"12", U"00100", U"KL1001LOOOOOO261200100", false},
    {"emptyYear", 0, kNone, U"", U"12", U"00100", U"KL1001LOOOOOO1200100", false},
    {"monthThirteen", 0, kNone, U"2026", U"13", U"00100", U"KL1001LOOOOOO261300100", false},
    {"monthZero", 0, kNone, U"2026", U"00", U"00100", U"KL1001LOOOOOO260000100", false},
    {"monthOneDigitLongSerial", 0, kNone, U"2026", U"7", U"001170", U"KL1001LOOOOOO267001170",
     false},
    {"monthThreeDigitsShortSerial", 0, kNone, U"2026", U"012", U"0117", U"KL1001LOOOOOO260120117",
     false},
    {"monthWithLetter", 0, kNone, U"2026", U"1a", U"00100", U"KL1001LOOOOOO261a00100", false},
    // Characters just past the digits would give a number from 1 to 12.
    {"monthWithColon", 0, kNone, U"2026", U"0:", U"00100", U"KL1001LOOOOOO260:00100", false},
    {"monthWithSlash", 0, kNone, U"2026", U"1/", U"00100", U"KL1001LOOOOOO261/00100", false},
    {"monthFirst", 0, kNone, U"2026", U"01", U"00100", U"KL1001LOOOOOO260100100", true},
    {"monthSeventh", 0, kNone, U"2026", U"07", U"00117", U"KL1001LOOOOOO260700117", true},
    {"monthTwelfth", 0, kNone, U"2026", U"12", U"00100", U"KL1001LOOOOOO261200100", true},
    // No entry selected in the device-type list: no code, never complete,
    // even when the other parts happen to add up to 22 characters.
    {"noTypeSelected", -1, kNone, U"2012", U"12", U"00100", U"LOOOOOO121200100", false},
    {"noTypeButLongSerial", -1, kNone, U"2012", U"12", U"00100123456", U"LOOOOOO121200100123456",
     false},
    {"typeIndexPastTable", 16, kNone, U"2012", U"12", U"00100", U"LOOOOOO121200100", false},
    // A character that one byte of the USB description cannot hold; U+00FF
    // is the last one it can.
    {"serialLastLatin1", 0, kNone, U"2012", U"12", U"0010\u00FF", U"KL1001LOOOOOO12120010\u00FF",
     true},
    {"serialFirstBeyondLatin1", 0, kNone, U"2012", U"12", U"0010\u0100",
     U"KL1001LOOOOOO12120010\u0100", false},
    {"serialOutsideLatin1", 0, kNone, U"2012", U"12", U"0010\u20AC",
     U"KL1001LOOOOOO12120010\u20AC", false},
};

INSTANTIATE_TEST_SUITE_P(Designation, Compose, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique.
                             return std::string(info.param.name);
                         });

TEST(TypeCodes, SixCharactersAndUnique)
{
    std::set<std::string> seen;
    for (const char *code : designation::TypeCodes) {
        const std::string s(code);
        ASSERT_EQ(s.size(), 6u) << s;
        EXPECT_EQ(s.substr(0, 2), "KL");
        EXPECT_TRUE(seen.insert(s).second) << s << " twice";
    }
    // Spot checks pin the order, because callers select by index; TypeNames must stay parallel to
    // TypeCodes, where index 15 is KL9003.
    EXPECT_STREQ(designation::TypeCodes[0], "KL1001");
    EXPECT_STREQ(designation::TypeCodes[13], "KL9001");
    EXPECT_STREQ(designation::TypeNames[15], "Signal-Modul Delta mit Handsonde");
}

TEST(SerialKey, DigitsAndBackspaceOnly)
{
    for (char32_t c = U'0'; c <= U'9'; ++c)
        EXPECT_TRUE(designation::serialKeyAllowed(c));
    // 8 is the backspace control character; without it a typed digit could not be deleted.
    EXPECT_TRUE(designation::serialKeyAllowed(8));
    // '/' and ':' sit directly beside '0' and '9' and catch a range that is off by one. U+00B2 and
    // U+0663 have digit values in Unicode, so a general Unicode digit test could let them through.
    for (char32_t c : {U'a', U'Z', U' ', U'-', U'/', U':', U'\t', U'\r', char32_t(127),
                       U'\u00B2', U'\u0663'})
        EXPECT_FALSE(designation::serialKeyAllowed(c)) << static_cast<unsigned>(c);
}

}  // namespace
