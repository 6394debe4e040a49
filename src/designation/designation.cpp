#include "designation/designation.h"

#include <algorithm>

namespace designation {

const std::array<const char *, kTypeCount> TypeCodes = {
    "KL1001", "KL1002", "KL1003", "KL2001", "KL2002", "KL3001", "KL3002", "KL3003",
    "KL3004", "KL4001", "KL4002", "KL5001", "KL6001", "KL9001", "KL9002", "KL9003",
};

const std::array<const char *, kTypeCount> TypeNames = {
    "Kalvora Würfel klein",
    "Kalvora Würfel groß",
    "Kalvora Stehleuchte",
    "Kegel klein",
    "Kegel groß",
    "Kalvora Lichtpaneel 300er",
    "Kalvora Lichtpaneel 600er",
    "Kalvora Lichtpaneel 1000er",
    "Kalvora Lichtpaneel 1400er",
    "Bodenleuchte",
    "Bodenleuchte Mobil",
    "Mess-Sonde",
    "Signal-Modul Alpha",
    "Signal-Modul Beta",
    "Signal-Modul Gamma",
    "Signal-Modul Delta mit Handsonde",
};

const std::array<OptionLetters, kOptionCount> OptionCodes = {{
    {'G', 'L'},  // Vergoldet
    {'H', 'O'},  // Handapplikator
    {'A', 'O'},  // Ausgangsbecher
    {'E', 'O'},  // Eingangsbecher
    {'R', 'O'},  // Rauschgenerator
    {'M', 'O'},  // Magnetkartenencoder
    {'V', 'O'},  // Kalvora Farblicht
}};

namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A year is four digits ("2026"); anything else, such as "20252026" from
// typing behind the text shown, would put two arbitrary digits into the
// designation.
bool isYear(const std::u32string &year)
{
    return year.size() == 4 && std::all_of(year.begin(), year.end(), isDigit);
}

// A month is "01" to "12", two digits as the list gives them.
bool isMonth(const std::u32string &month)
{
    if (month.size() != 2 || !isDigit(month[0]) || !isDigit(month[1]))
        return false;
    const int number = (month[0] - U'0') * 10 + (month[1] - U'0');
    return number >= 1 && number <= 12;
}

}  // namespace

Designation composeDesignation(int typeIndex, const Options &options, const std::u32string &year,
                               const std::u32string &month, const std::u32string &serial)
{
    Designation result;
    // An editable device-type list can be left without a selected entry;
    // there is no code for that, so the result cannot be complete.
    const bool knownType = typeIndex >= 0 && static_cast<std::size_t>(typeIndex) < kTypeCount;
    if (knownType)
        for (const char *c = TypeCodes[static_cast<std::size_t>(typeIndex)]; *c; ++c)
            result.text += static_cast<char32_t>(*c);

    for (std::size_t i = 0; i < kOptionCount; ++i)
        result.text += static_cast<char32_t>(options[i] ? OptionCodes[i].checked
                                                        : OptionCodes[i].unchecked);
    // "2012" gives "12"; a shorter year gives what it has from position 3 on.
    if (year.size() > 2)
        result.text += year.substr(2, 2);
    result.text += month;
    result.text += serial;

    bool singleBytes = true;
    for (char32_t c : result.text)
        singleBytes = singleBytes && c <= 0xFF;
    result.complete = knownType && isYear(year) && isMonth(month) && singleBytes &&
                      result.text.size() == kDesignationLength;
    return result;
}

std::string toLatin1(const std::u32string &text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (char32_t c : text)
        bytes += static_cast<char>(c <= 0xFF ? c : U'?');
    return bytes;
}

bool serialKeyAllowed(char32_t key) { return key == 8 || (key >= U'0' && key <= U'9'); }

}  // namespace designation
