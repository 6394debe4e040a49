// The 22-character designation written as the adapter's USB description:
// device type code, seven option letters, year, month and serial number.
// Pure C++, no Qt; the window feeds it the current field texts.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace designation {

constexpr std::size_t kTypeCount = 16;
constexpr std::size_t kOptionCount = 7;
constexpr std::size_t kDesignationLength = 22;

// Six-character codes, indexed like the device-type list.
extern const std::array<const char *, kTypeCount> TypeCodes;
// Entries of the device-type list as the operator sees them (UTF-8).
extern const std::array<const char *, kTypeCount> TypeNames;

struct OptionLetters {
    char checked;
    char unchecked;
};
// Letters for CheckBox1 .. CheckBox7, in designation order.
extern const std::array<OptionLetters, kOptionCount> OptionCodes;

using Options = std::array<bool, kOptionCount>;

struct Designation {
    // The composed text; every character is one Unicode code point.
    std::u32string text;
    // True when the text can be written: a known device type, a year of four
    // digits, a month "01" to "12", exactly 22 characters, each of which fits
    // one byte of the USB description.
    bool complete = false;
};

// Type code at `typeIndex` (empty when no entry is selected or the index is
// out of range), the option letters, characters 3 and 4 of `year`, `month`
// and `serial` unchanged.
Designation composeDesignation(int typeIndex, const Options &options, const std::u32string &year,
                               const std::u32string &month, const std::u32string &serial);

// The text as single bytes (Latin-1); only meaningful for a complete result.
std::string toLatin1(const std::u32string &text);

// Whether a typed character may enter the serial-number field: backspace or
// a digit.
bool serialKeyAllowed(char32_t key);

}  // namespace designation
