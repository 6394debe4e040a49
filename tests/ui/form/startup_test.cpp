// The window's behaviour at start-up, without a toolkit: the warning, the
// start-up notice, the running timer, and the text rules every toolkit's
// controls apply.
#include <gtest/gtest.h>

#include <string>

#include "fake_window.h"
#include "scripted_driver.h"

namespace {

const char *const kWarning =
    "Mit dieser Software kann die Bezeichnung des USB-Adapters verändert werden. "
    "Da diese Bezeichnung vom PC-Programm ausgewertet wird, kann eine falsche Einstellung "
    "dazu führen, dass das Gerät falsch erkannt und nicht mehr richtig angesteuert wird.";

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { useDriver(&adapters.driver); }
    void TearDown() override { D2XXUnit::SetDriver(nullptr); }
    SimAdapters adapters;
};

TEST_F(StartupTest, StartValuesComeFromTheTableAndTheTimerRuns)
{
    fake::Window w;
    EXPECT_EQ(w.caption("Label1"), "Label1");
    EXPECT_EQ(w.controls.comboBox("ComboBox1").itemIndex(), 0);
    EXPECT_EQ(w.controls.comboBox("ComboBox2").text(), "Kalvora Würfel klein");
    EXPECT_EQ(w.form.selectedTypeIndex(), 0);
    EXPECT_EQ(w.controls.edit("Edit1").text(), "Kalvora");
    EXPECT_EQ(w.memo(), std::vector<std::string>{"Memo1"});
    EXPECT_TRUE(w.timer().running);
    EXPECT_TRUE(w.boxes().shown.empty());
}

// The year list reaches the year of the PC's clock and starts on it.
TEST(YearList, ReachesAndPreselectsTheCurrentYear)
{
    const struct {
        int clockYear;
        const char *last;
        std::size_t count;
        int index;
        const char *text;
    } cases[] = {
        {2026, "2026", 17, 16, "2026"},
        {2027, "2027", 18, 17, "2027"},
        {2024, "2025", 16, 14, "2024"},  // never shorter than 2010 to 2025
        {2025, "2025", 16, 15, "2025"},
        {2010, "2025", 16, 0, "2010"},
        // A clock before the first year picks nothing: the designation stays
        // incomplete until a year is chosen.
        {1980, "2025", 16, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clockYear);
        const form::FormSpec spec = form::makeForm1(c.clockYear);
        const form::ControlSpec &years = spec.control("ComboBox3");
        ASSERT_EQ(years.items.size(), c.count);
        EXPECT_EQ(years.items.front(), "2010");
        EXPECT_EQ(years.items.back(), c.last);
        EXPECT_EQ(years.itemIndex, c.index);
        EXPECT_EQ(years.text, c.text);
    }
    EXPECT_EQ(form::Form1Spec().control("ComboBox3").text, std::to_string(form::currentYear()));
}

TEST_F(StartupTest, WarningOnFirstActivationOnly)
{
    fake::Window w;
    w.activate();
    ASSERT_EQ(w.boxes().shown.size(), 1u);
    EXPECT_EQ(w.boxes().shown[0], (fake::Box{fake::Box::Warning, kWarning}));

    // Coming back from another program, or from one of the program's own
    // boxes, activates the window again without a second warning.
    D2XXUnit::ErrorReportEnabled = true;
    D2XXUnit::ReportFTStatus("FT_Close", FT_INVALID_HANDLE);
    w.activate();
    w.activate();
    ASSERT_EQ(w.boxes().shown.size(), 2u);
    EXPECT_EQ(w.boxes().shown[1], (fake::Box{fake::Box::Error, "FT_Close - Invalid handle..."}));
}

TEST_F(StartupTest, ActivationWhileTheWarningIsOpenShowsNoSecondOne)
{
    fake::Window w;
    int nested = 0;
    w.boxes().whileOpen = [&](const fake::Box &) {
        if (nested++ == 0)
            w.activate();
    };
    w.activate();
    EXPECT_EQ(w.boxes().shown.size(), 1u);
}

TEST_F(StartupTest, StartupNoticeFollowsTheWarningOnce)
{
    fake::Window w;
    w.form.setStartupNotice("Der FTDI-Treiber ist nicht installiert.");
    w.activate();
    w.activate();
    const std::vector<fake::Box> expected = {
        {fake::Box::Warning, kWarning},
        {fake::Box::Error, "Der FTDI-Treiber ist nicht installiert."}};
    EXPECT_EQ(w.boxes().shown, expected);
}

TEST_F(StartupTest, FirstPollRunsWhileTheWarningIsOpen)
{
    adapters.plug("FT232R USB UART", "A100");
    fake::Window w;
    std::string captionDuringWarning;
    w.boxes().whileOpen = [&](const fake::Box &) {
        w.timer().tick();
        captionDuringWarning = w.caption("Label1");
    };
    w.activate();
    EXPECT_EQ(captionDuringWarning, "FT232R USB UART");
    EXPECT_EQ(w.controls.comboBox("ComboBox1").itemIndex(), 1);
}

// --- text rules ----------------------------------------------------------------

struct FilterCase {
    form::TextFilter filter;
    std::u32string text;
    bool accepted;
};

TEST(TextRules, WhatEachFilterTakes)
{
    using form::TextFilter;
    using namespace std::string_literals;
    const FilterCase cases[] = {
        {TextFilter::Any, U"\u20AC\n", true},
        {TextFilter::SingleByte, U"Gr\u00F6\u00DFe ~\u00FF", true},
        {TextFilter::SingleByte, U"", true},
        {TextFilter::SingleByte, U"a\u20AC", false},   // euro sign: no single byte
        {TextFilter::SingleByte, U"a\u0141", false},
        {TextFilter::SingleByte, U"a\tb", false},      // control characters
        {TextFilter::SingleByte, U"a\0b"s, false},  // would end the description
        {TextFilter::SingleByte, U"a\u007F", false},
        {TextFilter::SingleByte, U"a\u0085", false},
        {TextFilter::Digits, U"0123456789", true},
        {TextFilter::Digits, U"0a", false},
        {TextFilter::Digits, U"1 2", false},
        {TextFilter::Digits, U"\u00B2", false},  // superscript two is no digit here
    };
    for (const FilterCase &c : cases)
        EXPECT_EQ(form::textAccepted(c.filter, c.text), c.accepted)
            << form::toUtf8(c.text) << " with filter " << static_cast<int>(c.filter);
}

TEST(TextRules, ListEntriesMatchIgnoringCase)
{
    const std::vector<std::string> items = {"Kalvora Würfel klein", "Kalvora Würfel groß",
                                            "Kegel klein", "Kegel groß"};
    EXPECT_EQ(form::matchingEntry(items, "Kegel groß"), 3);
    EXPECT_EQ(form::matchingEntry(items, "KALVORA WÜRFEL GROß"), 1);
    EXPECT_EQ(form::matchingEntry(items, "Kegel"), -1);
    EXPECT_EQ(form::matchingEntry(items, ""), -1);
    EXPECT_EQ(form::firstEntryBeginningWith(items, "keg"), 2);
    EXPECT_EQ(form::firstEntryBeginningWith(items, "Kalvora WÜ"), 0);
    EXPECT_EQ(form::firstEntryBeginningWith(items, "Kegel g"), 3);
    EXPECT_EQ(form::firstEntryBeginningWith(items, "x"), -1);
    EXPECT_EQ(form::firstEntryBeginningWith(items, ""), -1);
}

TEST(TextRules, ConversionsBetweenUtf8CodePointsAndSingleBytes)
{
    EXPECT_EQ(form::toCodePoints("Gr\xC3\xB6\xC3\x9F" "e\xE2\x82\xAC\xF0\x9F\x98\x80"),
              U"Gr\u00F6\u00DFe\u20AC\U0001F600");
    EXPECT_EQ(form::toUtf8(U"Gr\u00F6\u00DFe\u20AC\U0001F600"),
              "Gr\xC3\xB6\xC3\x9F" "e\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Malformed UTF-8: a cut sequence, a stray continuation byte, overlong
    // forms of every length, an encoded surrogate and a value past U+10FFFF
    // each become U+FFFD per bad byte.
    const struct {
        const char *utf8;
        std::u32string points;
    } malformed[] = {
        {"a\xC3", U"a\uFFFD"},
        {"\x80z", U"\uFFFDz"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                         // '/' in two bytes
        {"\xE0\x9F\xBF", U"\uFFFD\uFFFD\uFFFD"},                // U+07FF in three bytes
        {"\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},       // U+FFFF in four bytes
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},                // U+D800
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},       // U+110000
    };
    for (const auto &c : malformed)
        EXPECT_EQ(form::toCodePoints(c.utf8), c.points) << ::testing::PrintToString(c.utf8);

    EXPECT_EQ(form::latin1ToUtf8("Gr\xF6\xDF" "e"), "Gr\xC3\xB6\xC3\x9F" "e");
    EXPECT_EQ(form::utf8ToLatin1("Gr\xC3\xB6\xC3\x9F" "e\xE2\x82\xAC"), "Gr\xF6\xDF" "e?");
}

}  // namespace
