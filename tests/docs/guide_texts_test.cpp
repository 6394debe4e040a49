// The operator's guide quotes every error box the program can show, in
// <span class="text">…</span>; the operator matches them character by
// character, so each quote must be a text the program builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backends/ftd2xx/ftd2xx_library.h"
#include "device_access/D2XXUnit.h"

namespace {

// The names D2XXUnit's operations give their error boxes.
const std::vector<std::string> kReportNames = {
    "GetFTDeviceCount", "GetFTDeviceSerialNo", "GetFTDeviceDescription",
    "Open_USB_Device_By_Serial_Number", "FT_Close", "FT_GetDeviceInfo ",
    "FT_CyclePort", "FT_EEPROM_Read ", "FT_EEPROM_Program ",
};
constexpr FT_STATUS kLastStatus = 17;
const std::string kEllipsis = "\u2026";

std::vector<std::string> quotedTexts()
{
    std::ifstream file(USBE_GUIDE_HTML, std::ios::binary);
    EXPECT_TRUE(file) << "cannot read " << USBE_GUIDE_HTML;
    const std::string html((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::regex quote(R"(<span class="text">([\s\S]*?)</span>)");
    std::vector<std::string> texts;
    for (std::sregex_iterator it(html.begin(), html.end(), quote), end; it != end; ++it)
        texts.push_back((*it)[1]);
    return texts;
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The guide's quote is a box of that report name: one with a real status,
// or "<name> - …" for any status.
bool isBoxOf(const std::string &quote, const std::string &name)
{
    if (quote == name + " - " + kEllipsis)
        return true;
    for (FT_STATUS status = 1; status <= kLastStatus; ++status)
        if (quote == D2XXUnit::StatusMessage(name, status))
            return true;
    return false;
}

}  // namespace

TEST(GuideTexts, EveryQuotedErrorBoxIsOneTheProgramShows)
{
    const std::regex reportLike(R"(^(FT_|Open_|GetFT)\w*)");
    std::set<std::string> boxes;
    for (const std::string &quote : quotedTexts()) {
        // The guide keeps the blanks as they are (white-space: pre-wrap), so
        // a line break inside a quote would show as one.
        EXPECT_EQ(quote.find('\n'), std::string::npos) << "a line break in \"" << quote << '"';
        if (!std::regex_search(quote, reportLike) || quote.find(" - ") == std::string::npos)
            continue;  // a file name, a call's name in passing, a window text
        bool known = false;
        for (const std::string &name : kReportNames)
            known = known || (startsWith(quote, name) && isBoxOf(quote, name));
        EXPECT_TRUE(known) << "the program shows no box \"" << quote << '"';
        boxes.insert(quote);
    }
    // The boxes of a reprogramming that the guide must explain, the adapter
    // pulled mid-write with both statuses a driver gives for it among them.
    for (const char *box : {
             "Open_USB_Device_By_Serial_Number - Device not opened...",
             "Open_USB_Device_By_Serial_Number - Device not found...",
             "FT_EEPROM_Program  - Device not found...",
             "FT_EEPROM_Program  - General IO error...",
             "FT_EEPROM_Program  - EEPROM write failed...",
             "FT_EEPROM_Program  - Invalid arguments...",
             "FT_CyclePort - Device not found...",
             "FT_CyclePort - General IO error...",
         })
        EXPECT_TRUE(boxes.count(box)) << "the guide does not explain \"" << box << '"';
}

TEST(GuideTexts, TheMissingDriverNoticeIsTheProgramsOnWindows)
{
    std::string notice = Ftd2xxLibrary::notInstalledNotice();
    const std::string here = Ftd2xxLibrary::fileName();
    notice.replace(notice.find(here), here.size(), "ftd2xx.dll");
    const std::vector<std::string> quotes = quotedTexts();
    EXPECT_NE(std::find(quotes.begin(), quotes.end(), notice), quotes.end())
        << "the guide does not quote \"" << notice << '"';
}
