// The composer as the window runs it: inputs, Edit1, the yellow mark, and the
// serial-number field's key filter, reached through the events the control
// table wires.
#include <gtest/gtest.h>

#include "fake_window.h"
#include "scripted_driver.h"
#include "start_values.h"

namespace {

using form::Color;

class ComposerTest : public ::testing::Test {
protected:
    void SetUp() override { useDriver(&driver); }
    void TearDown() override { D2XXUnit::SetDriver(nullptr); }

    fake::CheckBox &box(int n) { return w.controls.checkBox("CheckBox" + std::to_string(n)); }
    fake::ComboBox &list(const char *name) { return w.controls.comboBox(name); }
    fake::Edit &edit1() { return w.controls.edit("Edit1"); }
    fake::Edit &edit2() { return w.controls.edit("Edit2"); }

    ScriptedDriver driver;
    fake::Window w;
};

TEST_F(ComposerTest, NotRunAtStartUpThenFromTheStartValues)
{
    EXPECT_EQ(edit1().text(), "Kalvora");
    EXPECT_EQ(edit2().color, Color::Window);
    // Checking a box and unchecking it again composes from the start values.
    box(3).click();
    box(3).click();
    EXPECT_EQ(edit1().text(), startDesignation());
    EXPECT_EQ(edit2().color, Color::Window);
}

struct InputCase {
    const char *name;
    int type;             // -1: leave; -2: type a text that is no entry
    const char *options;  // 'x' checks that box
    const char *year;     // nullptr: leave
    const char *month;
    const char *serial;
    std::string edit1;
    bool yellow;
};

// Each row changes the start values through the controls; every change runs
// the composer. An incomplete result leaves Edit1 at its previous text.
TEST(ComposerInputs, EachRowThroughTheControls)
{
    const InputCase cases[] = {
        {"all options", -1, "xxxxxxx", nullptr, nullptr, nullptr, startDesignation("GHAERMV"),
         false},
        {"every second", -1, "x.x.x.x", nullptr, nullptr, nullptr, startDesignation("GOAOROV"),
         false},
        {"other type and date", 13, ".......", "2019", "07", "12345", "KL9001LOOOOOO190712345",
         false},
        {"last type", 15, ".......", nullptr, nullptr, nullptr,
         startDesignation("LOOOOOO", "KL9003"), false},
        {"four digit serial", -1, ".......", nullptr, nullptr, "0010", "Kalvora", true},
        {"six digit serial", -1, ".......", nullptr, nullptr, "001000", "Kalvora", true},
        {"two digit year", -1, ".......", "12", nullptr, nullptr, "Kalvora", true},
        {"type text no entry", -2, ".......", nullptr, nullptr, nullptr, "Kalvora", true},
        // No device type selected, yet month and serial fill 22 characters.
        {"no type, long month", -2, ".......", nullptr, "12345678", nullptr, "Kalvora", true},
        {"month outside single bytes", -1, ".......", nullptr, "1\xE2\x82\xAC", nullptr, "Kalvora",
         true},
        {"type typed in other case", -3, ".......", nullptr, nullptr, nullptr,
         startDesignation("LOOOOOO", "KL1002"), false},
        // A year or month that is none, although the parts make 22 characters.
        {"year typed behind the shown one", -1, ".......", "20252026", nullptr, nullptr, "Kalvora",
         true},
        {"month 13", -1, ".......", "2026", "13", nullptr, "Kalvora", true},
        {"month 7 with a six-digit serial", -1, ".......", "2026", "7", "001170", "Kalvora", true},
        {"month 07", -1, ".......", "2026", "07", "00117", "KL1001LOOOOOO260700117", false},
    };
    for (const InputCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDriver driver;
        useDriver(&driver);
        fake::Window w;
        fake::ComboBox &type = w.controls.comboBox("ComboBox2");
        if (c.type >= 0)
            type.select(c.type);
        if (c.type == -2) {
            type.type("Kalvora Würfel klei");
            EXPECT_EQ(w.form.selectedTypeIndex(), -1);
        }
        if (c.type == -3)
            type.type("KALVORA WÜRFEL GROß");
        for (int i = 0; i < 7; ++i)
            w.controls.checkBox("CheckBox" + std::to_string(i + 1)).setChecked(c.options[i] == 'x');
        if (c.year)
            w.controls.comboBox("ComboBox3").type(c.year);
        if (c.month)
            w.controls.comboBox("ComboBox4").type(c.month);
        if (c.serial)
            w.controls.edit("Edit2").setText(c.serial);

        EXPECT_EQ(w.controls.edit("Edit1").text(), c.edit1);
        EXPECT_EQ(w.controls.edit("Edit2").color, c.yellow ? Color::Yellow : Color::Window);
        D2XXUnit::SetDriver(nullptr);
    }
}

TEST_F(ComposerTest, FifthDigitClearsTheMark)
{
    edit2().setText("0010");
    EXPECT_EQ(edit1().text(), "Kalvora");
    EXPECT_EQ(edit2().color, Color::Yellow);

    edit2().typeKeys(U"7");
    EXPECT_EQ(edit2().text(), "00107");
    EXPECT_EQ(edit1().text(), startDesignation("LOOOOOO", "KL1001", "12", "00107"));
    EXPECT_EQ(edit2().color, Color::Window);
}

TEST_F(ComposerTest, SerialKeyFilter)
{
    // The handler itself: digits and backspace pass, everything else is cleared.
    for (char32_t allowed : {U'0', U'5', U'9', char32_t(8)}) {
        char32_t key = allowed;
        w.form.Edit2KeyPress(key);
        EXPECT_EQ(key, allowed);
    }
    for (char32_t refused : {U'a', U'Z', U' ', U'-', char32_t(0xB2), char32_t(0x0663)}) {
        char32_t key = refused;
        w.form.Edit2KeyPress(key);
        EXPECT_EQ(key, 0u) << static_cast<unsigned>(refused);
    }

    // Typed into the field: letters do not appear, backspace works.
    edit2().setText("");
    edit2().typeKeys(U"1a2B-3 4x5");
    EXPECT_EQ(edit2().text(), "12345");
    edit2().typeKeys(U"\b");
    EXPECT_EQ(edit2().text(), "1234");
    EXPECT_EQ(edit2().color, Color::Yellow);
}

TEST_F(ComposerTest, OtherFieldsTakeEveryKey)
{
    // Only the serial-number field has a key filter.
    fake::Edit &designation = edit1();
    designation.setText("");
    designation.typeKeys(U"Ab-1 x");
    EXPECT_EQ(designation.text(), "Ab-1 x");
}

}  // namespace
