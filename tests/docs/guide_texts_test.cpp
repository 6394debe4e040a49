// The operator's guide quotes every error box the program can show, in
// <span class="text">…</span>; the operator matches them character by
// character, so each quote must be a text the program builds. The other way
// round, every box the program can show at start and every report a
// reprogramming can show has its row (the refusal to write when several
// adapters carry the picked serial number among them), and the start values,
// option letters, completions and log lines the guide quotes are the
// program's own. README's troubleshooting table, the guide's cases in
// English, quotes the same boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "backends/ftd2xx/ftd2xx_library.h"
#include "designation/designation.h"
#include "device_access/D2XXUnit.h"
#include "fake_window.h"
#include "scripted_driver.h"
#include "ui/form/form1_table.h"

namespace {

// The names D2XXUnit's operations give their error boxes.
const std::vector<std::string> kReportNames = {
    "GetFTDeviceCount", "GetFTDeviceSerialNo", "GetFTDeviceDescription",
    "Open_USB_Device_By_Serial_Number", "FT_Close", "FT_GetDeviceInfo ",
    "FT_CyclePort", "FT_EEPROM_Read ", "FT_EEPROM_Program ",
};
constexpr FT_STATUS kLastStatus = 17;
const std::string kEllipsis = "\u2026";

// The boxes of a reprogramming that the guide must explain, the adapter
// pulled mid-write with both statuses a driver gives for it among them.
const std::vector<std::string> kReprogrammingBoxes = {
    "Open_USB_Device_By_Serial_Number - Device not opened...",
    "Open_USB_Device_By_Serial_Number - Device not found...",
    "FT_EEPROM_Program  - Device not found...",
    "FT_EEPROM_Program  - General IO error...",
    "FT_EEPROM_Program  - EEPROM write failed...",
    "FT_EEPROM_Program  - Invalid arguments...",
    "FT_EEPROM_Program  - Invalid parameter...",
    "FT_EEPROM_Program  - Other error ...",
    "FT_CyclePort - Device not found...",
    "FT_CyclePort - General IO error...",
};

std::string fileText(const char *path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "cannot read " << path;
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string guideHtml() { return fileText(USBE_GUIDE_HTML); }

// The guide writes <, > and & as HTML does.
std::string unescaped(std::string text)
{
    for (const auto &[entity, character] :
         {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at))
            text.replace(at, entity.size(), character);
    }
    return text;
}

std::vector<std::string> quotedTexts()
{
    const std::string html = guideHtml();
    const std::regex quote(R"(<span class="text">([\s\S]*?)</span>)");
    std::vector<std::string> texts;
    for (std::sregex_iterator it(html.begin(), html.end(), quote), end; it != end; ++it)
        texts.push_back(unescaped((*it)[1]));
    return texts;
}

// Whether the guide's quote stands for the text: equal, or equal where each
// "…" of the quote stands for any part of the text.
bool quoteMatches(const std::string &quote, const std::string &text)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at = quote.find(kEllipsis); at != std::string::npos;
         from = at + kEllipsis.size(), at = quote.find(kEllipsis, from))
        parts.push_back(quote.substr(from, at - from));
    parts.push_back(quote.substr(from));
    if (parts.size() == 1)
        return quote == text;
    if (text.compare(0, parts.front().size(), parts.front()) != 0 ||
        text.size() < parts.front().size() + parts.back().size() ||
        text.compare(text.size() - parts.back().size(), parts.back().size(), parts.back()) != 0)
        return false;
    std::size_t at = parts.front().size();
    const std::size_t end = text.size() - parts.back().size();
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        at = text.find(parts[i], at);
        if (at == std::string::npos || at + parts[i].size() > end)
            return false;
        at += parts[i].size();
    }
    return at <= end;
}

bool guideQuotes(const std::vector<std::string> &quotes, const std::string &text)
{
    return std::any_of(quotes.begin(), quotes.end(),
                       [&](const std::string &quote) { return quoteMatches(quote, text); });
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
    for (const std::string &box : kReprogrammingBoxes)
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

TEST(GuideTexts, EllipsisStandsForAnyPartOfTheText)
{
    const struct {
        const char *quote;
        const char *text;
        bool matches;
    } cases[] = {
        {"Fehler ", "Fehler ", true},
        {"Fehler ", "Fehler", false},
        {"Start fehlgeschlagen: \u2026", "Start fehlgeschlagen: bad_alloc", true},
        {"Kein Zugriff (\u2026). Ende.", "Kein Zugriff (LIBUSB_ERROR_IO). Ende.", true},
        {"Kein Zugriff (\u2026). Ende.", "Kein Zugriff (x). Ende", false},
        {"\u2026: Unerwarteter Fehler", "Button3Click: Unerwarteter Fehler", true},
        {"\u2026: Unerwarteter Fehler", "Unerwarteter Fehler", false},
        {"a\u2026b\u2026c", "abc", true},
        {"ab\u2026bc", "abc", false},  // the parts must not overlap
    };
    for (const auto &c : cases)
        EXPECT_EQ(quoteMatches(c.quote, c.text), c.matches) << c.quote << " / " << c.text;
}

namespace {

// Every box the program can show before the operator reprograms anything,
// and the boxes of the window's own steps (Windows: the search timer).
void collectStartAndWindowBoxes(std::vector<std::string> &boxes)
{
    {
        SimAdapters adapters;
        useDriver(&adapters.driver);
        fake::Window w;
        w.activate();
        for (const fake::Box &box : w.boxes().shown)
            boxes.push_back(box.text);
        D2XXUnit::SetDriver(nullptr);
    }
    ASSERT_EQ(boxes.size(), 1u) << "the start warning";

    // FTDI's library on Windows: missing, or too old (a library without the
    // latency timer calls). The guide names the Windows file.
    const std::string here = Ftd2xxLibrary::fileName();
    const auto asOnWindows = [&](std::string notice) {
        for (std::size_t at = notice.find(here); at != std::string::npos; at = notice.find(here, at))
            notice.replace(at, here.size(), "ftd2xx.dll");
        return notice;
    };
    boxes.push_back(asOnWindows(Ftd2xxLibrary::notInstalledNotice()));
    const Ftd2xxLibrary tooOld(USBE_STANDIN_PARTIAL_LIBRARY);
    ASSERT_TRUE(tooOld.loaded()) << tooOld.loadError();
    ASSERT_FALSE(tooOld.notice().empty());
    boxes.push_back(asOnWindows(tooOld.notice()));

    // Texts the programs build in their start-up and event code, with a
    // reason of the kind they carry.
    boxes.push_back("Kein Zugriff auf USB möglich (LIBUSB_ERROR_OTHER). Es werden keine Adapter gefunden.");
    boxes.push_back("Start fehlgeschlagen: RegisterClassExW failed");
    boxes.push_back("SetTimer(Timer1) failed: Win32 error 8");
    boxes.push_back("Button3Click: Unerwarteter Fehler");
    boxes.push_back("Unerwarteter Fehler");
}

// Every report name a reprogramming can show, found by letting each call of
// the driver fail in turn, and the log's lines that stand for a whole
// outcome ("232R", "Fehler ").
void collectReprogrammingReports(std::set<std::string> &names, std::set<std::string> &logLines)
{
    const std::string suffix = D2XXUnit::StatusMessage("", FT_IO_ERROR);
    for (const char *call : {"count", "description", "serial", "open", "info", "readX",
                             "read232R", "program", "cycle", "close"}) {
        SCOPED_TRACE(call);
        ScriptedDriver driver;
        driver.devices = {{"Scripted", "S1"}};
        driver.status[call] = FT_IO_ERROR;
        useDriver(&driver);
        {
            fake::Window w;
            w.timer().tick();
            w.controls.button("Button1").click();
            for (const fake::Box &box : w.boxes().shown) {
                ASSERT_GE(box.text.size(), suffix.size());
                ASSERT_EQ(box.text.substr(box.text.size() - suffix.size()), suffix) << box.text;
                names.insert(box.text.substr(0, box.text.size() - suffix.size()));
            }
            for (const std::string &line : w.memo())
                if (line.find(": ") == std::string::npos)
                    logLines.insert(line);
        }
        D2XXUnit::SetDriver(nullptr);
    }
    EXPECT_TRUE(names.count("FT_EEPROM_Program ")) << "the failures reach the programming";
    EXPECT_TRUE(logLines.count("Fehler ")) << "a failed read reaches the log";
}

// The box and the log line of a reprogramming refused because the picked
// serial number is carried by more than one attached adapter: two adapters
// sharing one, and two without any. The serial number is one the guide
// cannot know, so its quotes must stand for any ("„…“").
void collectSharedSerialReports(std::vector<std::string> &boxes, std::vector<std::string> &logLines)
{
    for (const char *serial : {"Q7W3Z9", ""}) {
        SCOPED_TRACE(serial);
        SimAdapters adapters;
        ASSERT_TRUE(adapters.plug("Erster", serial));
        ASSERT_TRUE(adapters.plug("Zweiter", serial));
        useDriver(&adapters.driver);
        {
            fake::Window w;
            w.timer().tick();
            ASSERT_TRUE(w.form.DeviceFound);
            w.controls.button("Button1").click();
            ASSERT_EQ(w.boxes().shown.size(), 1u) << "the refusal";
            boxes.push_back(w.boxes().shown.front().text);
            ASSERT_EQ(w.memo().size(), 1u) << "the log's one line";
            logLines.push_back(w.memo().front());
        }
        D2XXUnit::SetDriver(nullptr);
    }
}

// The quotes of README's troubleshooting table ("…" in its rows).
std::vector<std::string> readmeTroubleshootingQuotes()
{
    const std::string readme = fileText(USBE_README_MD);
    const std::size_t begin = readme.find("**Troubleshooting on the bench.**");
    EXPECT_NE(begin, std::string::npos) << "README has no troubleshooting table";
    if (begin == std::string::npos)
        return {};
    // The table: its rows follow the heading's paragraph and end at the
    // first line that is not a row.
    std::size_t at = readme.find("\n|", begin);
    std::string table;
    while (at != std::string::npos && at + 1 < readme.size() && readme[at + 1] == '|') {
        const std::size_t end = readme.find('\n', at + 1);
        table += readme.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        table += '\n';
        at = end;
    }
    const std::regex quote(R"re("([^"\n]+)")re");
    std::vector<std::string> quotes;
    for (std::sregex_iterator it(table.begin(), table.end(), quote), end; it != end; ++it)
        quotes.push_back((*it)[1]);
    EXPECT_FALSE(quotes.empty()) << "README's troubleshooting table quotes nothing";
    return quotes;
}

}  // namespace

TEST(GuideTexts, EveryStartBoxHasItsRow)
{
    std::vector<std::string> boxes;
    ASSERT_NO_FATAL_FAILURE(collectStartAndWindowBoxes(boxes));
    const std::vector<std::string> quotes = quotedTexts();
    for (const std::string &box : boxes)
        EXPECT_TRUE(guideQuotes(quotes, box)) << "the guide has no row for \"" << box << '"';

    // A quote that begins like one of these boxes must be that box: a
    // retyped notice would not match what the operator sees.
    for (const std::string &quote : quotes) {
        std::vector<std::string> alike;
        for (const std::string &box : boxes)
            if (box.size() >= 12 && startsWith(quote, box.substr(0, 12)))
                alike.push_back(box);
        if (alike.empty())
            continue;
        EXPECT_TRUE(std::any_of(alike.begin(), alike.end(),
                                [&](const std::string &box) { return quoteMatches(quote, box); }))
            << "the guide quotes \"" << quote << "\", the program shows \"" << alike.front() << '"';
    }
}

TEST(GuideTexts, EveryReportOfAReprogrammingHasItsRow)
{
    std::set<std::string> names;
    std::set<std::string> logLines;
    ASSERT_NO_FATAL_FAILURE(collectReprogrammingReports(names, logLines));
    const std::vector<std::string> quotes = quotedTexts();
    for (const std::string &name : names) {
        const bool explained = std::any_of(quotes.begin(), quotes.end(), [&](const std::string &q) {
            return startsWith(q, name + " - ");
        });
        EXPECT_TRUE(explained) << "the guide has no row for the reports of \"" << name << '"';
    }
    for (const std::string &line : logLines)
        EXPECT_TRUE(guideQuotes(quotes, line)) << "the guide does not quote the log line \"" << line << '"';

    std::vector<std::string> sharedBoxes;
    std::vector<std::string> sharedLogLines;
    ASSERT_NO_FATAL_FAILURE(collectSharedSerialReports(sharedBoxes, sharedLogLines));
    for (const std::string &box : sharedBoxes)
        EXPECT_TRUE(guideQuotes(quotes, box)) << "the guide has no row for \"" << box << '"';
    for (const std::string &line : sharedLogLines)
        EXPECT_TRUE(guideQuotes(quotes, line)) << "the guide does not quote the log line \"" << line << '"';
}

// README's table says the guide's cases in English: every box the guide must
// explain is quoted there too, in full or with a "…".
TEST(GuideTexts, ReadmeTroubleshootingQuotesTheSameBoxes)
{
    std::vector<std::string> boxes;
    ASSERT_NO_FATAL_FAILURE(collectStartAndWindowBoxes(boxes));
    std::set<std::string> names;
    std::set<std::string> logLines;
    ASSERT_NO_FATAL_FAILURE(collectReprogrammingReports(names, logLines));
    boxes.insert(boxes.end(), kReprogrammingBoxes.begin(), kReprogrammingBoxes.end());
    // The log's line of a failed read, the one outcome without a box.
    ASSERT_TRUE(logLines.count("Fehler "));
    boxes.push_back("Fehler ");
    // The refusal when several adapters carry the picked serial number, box
    // and log line.
    std::vector<std::string> sharedLogLines;
    ASSERT_NO_FATAL_FAILURE(collectSharedSerialReports(boxes, sharedLogLines));
    boxes.insert(boxes.end(), sharedLogLines.begin(), sharedLogLines.end());

    const std::vector<std::string> readme = readmeTroubleshootingQuotes();
    for (const std::string &box : boxes)
        EXPECT_TRUE(guideQuotes(readme, box)) << "README's troubleshooting table has no row for \""
                                              << box << '"';
    for (const std::string &name : names) {
        const bool explained = std::any_of(readme.begin(), readme.end(), [&](const std::string &q) {
            return startsWith(q, name + " - ");
        });
        EXPECT_TRUE(explained) << "README's troubleshooting table has no row for the reports of \""
                               << name << '"';
    }
}

// The installer's notice of a missing driver, quoted in the IT appendix, is
// the one the installer shows.
TEST(GuideTexts, TheInstallersDriverNoticeIsQuotedAsShown)
{
    const std::string script = fileText(USBE_WINDOWS_PACKAGING);
    const std::string marker = "MessageBox MB_OK|MB_ICONEXCLAMATION \\\\\\\"";
    const std::size_t begin = script.find(marker);
    ASSERT_NE(begin, std::string::npos) << "the installer shows no notice of a missing driver";
    const std::size_t from = begin + marker.size();
    const std::size_t end = script.find("\\\\\\\"", from);
    ASSERT_NE(end, std::string::npos);
    const std::string notice = script.substr(from, end - from);
    const std::vector<std::string> quotes = quotedTexts();
    EXPECT_NE(std::find(quotes.begin(), quotes.end(), notice), quotes.end())
        << "the guide does not quote the installer's \"" << notice << '"';
}

// Text typed into a list is completed to the first entry that begins with
// it; each "<typed> … wird zu <completed>" example of the guide is what one
// of the window's editable lists gives.
TEST(GuideTexts, CompletionExamplesAreTheLists)
{
    const form::FormSpec &spec = form::Form1Spec();
    const std::string html = guideHtml();
    const std::regex example(
        R"re(<span class="text">([^<]+)</span>[^<]*wird zu\s+<span class="text">([^<]+)</span>)re");
    int seen = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), example), end; it != end; ++it) {
        ++seen;
        const std::string typed = (*it)[1];
        const std::string completed = (*it)[2];
        bool found = false;
        for (const form::ControlSpec &c : spec.controls) {
            if (c.kind != form::ControlKind::EditableList)
                continue;
            const int index = form::firstEntryBeginningWith(c.items, typed);
            found = found || (index >= 0 && c.items[static_cast<std::size_t>(index)] == completed);
        }
        EXPECT_TRUE(found) << "no list completes \"" << typed << "\" to \"" << completed << '"';
    }
    EXPECT_GT(seen, 0) << "the guide shows no completion";
}

// A log line the guide quotes ("Desc:  " for the line with the old
// description, "VendID: 0403") is one a reprogramming writes, or its label.
TEST(GuideTexts, QuotedLogLinesAreTheProgramsOwn)
{
    std::set<std::string> lines;
    for (const sim::Family family : {sim::Family::FT232R, sim::Family::FTX}) {
        SimAdapters adapters;
        ASSERT_TRUE(adapters.plug("FT232R USB UART", "A200", family));
        useDriver(&adapters.driver);
        {
            fake::Window w;
            w.timer().tick();
            w.controls.button("Button1").click();
            ASSERT_TRUE(w.boxes().shown.empty()) << w.boxes().shown.front().text;
            lines.insert(w.memo().begin(), w.memo().end());
        }
        D2XXUnit::SetDriver(nullptr);
    }
    const std::regex labelled(R"(^([A-Za-z]+: +))");
    int seen = 0;
    for (const std::string &quote : quotedTexts()) {
        std::smatch label;
        if (!std::regex_search(quote, label, labelled))
            continue;
        ++seen;
        const bool known = std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
            std::smatch own;
            return line == quote ||
                   (quote == label[1].str() && std::regex_search(line, own, labelled) &&
                    own[1].str() == quote);
        });
        EXPECT_TRUE(known) << "no reprogramming logs \"" << quote << '"';
    }
    EXPECT_GT(seen, 0) << "the guide quotes no log line";
}

// The start values the guide names are the window's, and its table of
// option letters is the composer's, row for row. The year starts on the
// current one, so the guide names no year, and its quote of the start
// designation must hold in any year: it is checked for two.
TEST(GuideTexts, StartValuesAndOptionLettersAreTheProgramsOwn)
{
    const form::FormSpec &spec = form::Form1Spec();
    const std::vector<std::string> quotes = quotedTexts();
    const auto text = [&](const char *name) { return spec.control(name).text; };
    for (const std::string &value :
         {text("ComboBox2"), text("ComboBox4"), text("Edit2"), text("Edit1"), text("Label1")})
        EXPECT_TRUE(guideQuotes(quotes, value)) << "the guide does not quote the start value \""
                                                << value << '"';
    for (const int year : {2026, 2031}) {
        const form::FormSpec then = form::makeForm1(year);
        const auto start = [&](const char *name) { return form::toCodePoints(then.control(name).text); };
        const std::string startDesignation = form::toUtf8(
            designation::composeDesignation(then.control("ComboBox2").itemIndex, designation::Options{},
                                            start("ComboBox3"), start("ComboBox4"), start("Edit2"))
                .text);
        EXPECT_TRUE(guideQuotes(quotes, startDesignation))
            << "the guide does not quote the start designation of " << year << ", \""
            << startDesignation << '"';
    }

    std::map<std::string, std::pair<std::string, std::string>> program;
    for (std::size_t i = 0; i < designation::kOptionCount; ++i)
        program[spec.control("CheckBox" + std::to_string(i + 1)).text] = {
            std::string(1, designation::OptionCodes[i].checked),
            std::string(1, designation::OptionCodes[i].unchecked)};

    const std::string html = guideHtml();
    const std::size_t begin = html.find("<table class=\"optionen\"");
    ASSERT_NE(begin, std::string::npos) << "the guide has no table of option letters";
    const std::string table = html.substr(begin, html.find("</table>", begin) - begin);
    const std::regex row(
        R"(<tr><td>([^<]+)</td><td[^>]*><span class="text">([^<]*)</span></td>)"
        R"(<td[^>]*><span class="text">([^<]*)</span></td></tr>)");
    std::map<std::string, std::pair<std::string, std::string>> guide;
    for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it)
        guide[(*it)[1]] = {(*it)[2], (*it)[3]};
    EXPECT_EQ(guide, program);
}

// A designation the guide shows as an example is one the composer gives:
// a type code, seven option letters, year, month of the list and a
// five-digit serial number (an "0" for an "O" would not pass).
TEST(GuideTexts, EveryDesignationQuotedIsOneTheComposerGives)
{
    const form::FormSpec &spec = form::Form1Spec();
    const std::vector<std::string> &months = spec.control("ComboBox4").items;
    int seen = 0;
    for (const std::string &quote : quotedTexts()) {
        if (quote.size() != designation::kDesignationLength)
            continue;
        const auto code = std::find_if(designation::TypeCodes.begin(), designation::TypeCodes.end(),
                                       [&](const char *c) { return startsWith(quote, c); });
        if (code == designation::TypeCodes.end())
            continue;
        ++seen;
        SCOPED_TRACE(quote);
        designation::Options options{};
        for (std::size_t i = 0; i < designation::kOptionCount; ++i) {
            const char letter = quote[6 + i];
            EXPECT_TRUE(letter == designation::OptionCodes[i].checked ||
                        letter == designation::OptionCodes[i].unchecked)
                << "option " << i + 1 << " is \"" << letter << '"';
            options[i] = letter == designation::OptionCodes[i].checked;
        }
        const std::string month = quote.substr(15, 2);
        EXPECT_NE(std::find(months.begin(), months.end(), month), months.end()) << month;
        const designation::Designation composed = designation::composeDesignation(
            static_cast<int>(code - designation::TypeCodes.begin()), options,
            form::toCodePoints("20" + quote.substr(13, 2)), form::toCodePoints(month),
            form::toCodePoints(quote.substr(17)));
        EXPECT_TRUE(composed.complete);
        EXPECT_EQ(form::toUtf8(composed.text), quote);
        EXPECT_EQ(quote.find_first_not_of("0123456789", 17), std::string::npos) << "serial number";
    }
    EXPECT_GT(seen, 0) << "the guide shows no designation";
}
