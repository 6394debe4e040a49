// The half-second poll: which adapter is picked and what the window shows.
#include <gtest/gtest.h>

#include "fake_window.h"
#include "scripted_driver.h"

namespace {

// Checks the poll through the fake window, where a tick of the fake timer runs the handler at
// once, so nothing waits and the number of polls is exact. Each test installs a simulated bus or a
// scripted driver, builds the window over it, ticks or calls getusbdev, and then reads captions,
// the status list and the form's fields. The driver and the device count are global to D2XXUnit,
// so the fixture resets the unit before each test and detaches the driver afterwards. Some tests
// set DeviceCount by hand to have the loop visit an adapter although the count itself fails.
class DetectionTest : public ::testing::Test {
protected:
    void SetUp() override { D2XXUnit::ResetState(); }
    void TearDown() override { D2XXUnit::SetDriver(nullptr); }
};

struct PickCase {
    const char *name;
    std::vector<std::string> descriptions;  // adapters in bus order
    std::string shown;
    std::string serial;  // empty: nothing picked
};

// SetUp runs once for the whole table, so the unit's global state carries over from row to row.
// Driver and window are made anew for each.
TEST_F(DetectionTest, WhichAdapterIsPicked)
{
    const PickCase cases[] = {
        {"none", {}, "--", ""},
        {"one", {"FT232R USB UART"}, "FT232R USB UART", "SN0"},
        {"two: the last wins", {"Erster", "Zweiter"}, "Zweiter", "SN1"},
        {"excluded only", {"FTFD9HFV"}, "--", ""},
        {"excluded after a qualifying one",
         {"KL1001LOOOOOO121200100", "FTFD9HFV"},
         "KL1001LOOOOOO121200100",
         "SN0"},
        {"excluded before a qualifying one", {"FTFD9HFV", "FT232R USB UART"}, "FT232R USB UART",
         "SN1"},
        {"exclusion is case-sensitive", {"ftfd9hfv"}, "ftfd9hfv", "SN0"},
        {"empty description", {""}, "--", ""},
        {"empty after a qualifying one", {"Erster", ""}, "Erster", "SN0"},
    };
    for (const PickCase &c : cases) {
        SCOPED_TRACE(c.name);
        SimAdapters adapters;
        // The serial is built from the bus position and so tells which adapter was picked. A
        // failed ASSERT ends the whole test, not just this row.
        for (std::size_t i = 0; i < c.descriptions.size(); ++i)
            ASSERT_TRUE(adapters.plug(c.descriptions[i], "SN" + std::to_string(i),
                                      i % 2 ? sim::Family::FTX : sim::Family::FT232R));
        useDriver(&adapters.driver);
        fake::Window w;
        w.timer().tick();
        EXPECT_EQ(w.caption("Label1"), c.shown);
        EXPECT_EQ(w.form.FoundDescription, c.shown);
        EXPECT_EQ(w.form.DeviceFound, !c.serial.empty());
        // A serial may be left from an earlier pick, so it means something only when a device was
        // found.
        if (!c.serial.empty()) {
            EXPECT_EQ(w.form.FoundSerial, c.serial);
        }
        const fake::ComboBox &status = w.controls.comboBox("ComboBox1");
        EXPECT_EQ(status.itemIndex(), c.serial.empty() ? 0 : 1);
        EXPECT_EQ(status.text(), c.serial.empty() ? "Keine Verbindung" : "USB Gerät gefunden");
        // This row's driver is destroyed at the end of the loop body, and TearDown would detach it
        // too late.
        D2XXUnit::SetDriver(nullptr);
    }
}

TEST_F(DetectionTest, DescriptionIsShownAsSingleByteText)
{
    ScriptedDriver driver;
    // E4 and B5 are the Latin-1 bytes for ä and µ. The t after E4 is no hex digit, so the escape
    // ends there.
    driver.devices = {{"Ger\xE4t \xB5", "S1"}};
    useDriver(&driver);
    fake::Window w;
    w.timer().tick();
    EXPECT_EQ(w.form.FoundDescription, "Ger\xE4t \xB5");
    // The field keeps the raw bytes, while the caption is UTF-8: E4 becomes C3 A4 and B5 becomes
    // C2 B5.
    EXPECT_EQ(w.caption("Label1"), "Gerät µ");
}

TEST_F(DetectionTest, UnpluggedAdapterIsGoneAtTheNextPoll)
{
    SimAdapters adapters;
    auto chip = adapters.plug("FT232R USB UART", "A1");
    useDriver(&adapters.driver);
    fake::Window w;
    w.timer().tick();
    EXPECT_EQ(w.caption("Label1"), "FT232R USB UART");
    EXPECT_TRUE(w.form.DeviceFound);

    adapters.bus.unplug(chip);
    // A single tick must be enough to drop the adapter.
    w.timer().tick();
    EXPECT_EQ(w.caption("Label1"), "--");
    EXPECT_FALSE(w.form.DeviceFound);
    EXPECT_EQ(w.controls.comboBox("ComboBox1").itemIndex(), 0);
    // The serial number of the last pick is kept, but not used.
    EXPECT_EQ(w.form.FoundSerial, "A1");
}

TEST_F(DetectionTest, PollIsSilent)
{
    ScriptedDriver driver;
    driver.countStatus = FT_IO_ERROR;
    driver.devices = {{"Erster", "S1", FT_IO_ERROR}};
    useDriver(&driver);
    // Switched on so that the check for false below proves the flag was cleared.
    D2XXUnit::ErrorReportEnabled = true;
    // The count query fails and leaves this value standing. With 0 the loop would visit no
    // adapter, and the failing device query would go untested.
    D2XXUnit::DeviceCount = 1;
    fake::Window w;
    w.timer().tick();
    EXPECT_TRUE(w.boxes().shown.empty());
    EXPECT_FALSE(D2XXUnit::ErrorReportEnabled);
    EXPECT_FALSE(w.form.DeviceFound);
    // Shows that the loop did reach the adapter, so the silence covers a failed device query as
    // well as the failed count.
    EXPECT_EQ(driver.count("description"), 1);
}

TEST_F(DetectionTest, AdapterWithUnreadableSerialIsPassedOver)
{
    // The adapter would be opened by its serial number; without one it cannot
    // be worked on, and its description must never stand in for the serial.
    ScriptedDriver driver;
    driver.devices = {{"Erster", "S1"}, {"Zweiter", "S2", FT_OK, FT_IO_ERROR}};
    useDriver(&driver);
    fake::Window w;
    w.timer().tick();
    EXPECT_EQ(w.caption("Label1"), "Erster");
    EXPECT_EQ(w.form.FoundSerial, "S1");

    // The unreadable adapter is now alone, so the earlier pick has to go and not linger.
    driver.devices = {{"Zweiter", "S2", FT_OK, FT_IO_ERROR}};
    w.timer().tick();
    EXPECT_FALSE(w.form.DeviceFound);
    EXPECT_EQ(w.caption("Label1"), "--");
    w.controls.button("Button1").click();
    // FoundSerial can still hold an old number, but without a found device the click must not open
    // it.
    EXPECT_EQ(driver.count("open"), 0);
    EXPECT_TRUE(w.boxes().shown.empty());
}

TEST_F(DetectionTest, FailingQueriesArePassedOver)
{
    ScriptedDriver driver;
    driver.devices = {{"Erster", "S1"}, {"Zweiter", "S2", FT_DEVICE_NOT_FOUND}};
    useDriver(&driver);
    fake::Window w;
    w.form.getusbdev();
    EXPECT_EQ(w.form.FoundDescription, "Erster");

    // A failed count leaves the count of the previous poll; indexes that no
    // longer exist fail and are passed over.
    driver.countStatus = FT_IO_ERROR;
    driver.devices = {{"Erster", "S1"}};
    w.form.getusbdev();
    EXPECT_EQ(D2XXUnit::DeviceCount, 2u);
    EXPECT_EQ(w.form.FoundDescription, "Erster");
    // Two polls over a count of 2 make four queries. The second poll still asks for index 1,
    // although only one adapter is left.
    EXPECT_EQ(driver.count("description"), 4);
}

TEST_F(DetectionTest, ErrorInTheLoopKeepsTheEarlierPick)
{
    ScriptedDriver driver;
    driver.devices = {{"Erster", "S1"}, {"Zweiter", "S2"}};
    useDriver(&driver);
    fake::Window w;
    w.form.getusbdev();
    EXPECT_EQ(w.form.FoundDescription, "Zweiter");

    // The second description query throws: the poll ends there, quietly,
    // with the first adapter picked.
    driver.calls.clear();
    driver.throwIn = "description";
    // Counted from the cleared calls, so the throw hits the second adapter of this poll.
    driver.throwAt = 2;
    w.timer().tick();
    EXPECT_EQ(w.caption("Label1"), "Erster");
    EXPECT_EQ(w.form.FoundSerial, "S1");
    EXPECT_EQ(w.controls.comboBox("ComboBox1").itemIndex(), 1);
    // The one serial query belongs to "Erster"; the throw came before the second adapter's serial
    // was asked for.
    EXPECT_EQ(driver.count("serial"), 1);

    // The first one throws: nothing is picked.
    driver.calls.clear();
    driver.throwAt = 1;
    w.timer().tick();
    EXPECT_FALSE(w.form.DeviceFound);
    EXPECT_EQ(w.caption("Label1"), "--");
    EXPECT_EQ(w.controls.comboBox("ComboBox1").itemIndex(), 0);
    EXPECT_TRUE(w.boxes().shown.empty());
}

TEST_F(DetectionTest, CountThatThrowsStillPolls)
{
    ScriptedDriver driver;
    driver.devices = {{"Erster", "S1"}};
    driver.throwIn = "count";
    useDriver(&driver);
    // The throw leaves this count in place, so the loop still asks for index 0 and finds "Erster".
    D2XXUnit::DeviceCount = 1;
    fake::Window w;
    w.timer().tick();
    EXPECT_EQ(w.caption("Label1"), "Erster");
    EXPECT_TRUE(w.boxes().shown.empty());
}

TEST_F(DetectionTest, ObserverHearsOfEveryPoll)
{
    ScriptedDriver driver;
    useDriver(&driver);
    fake::Window w;
    int polls = 0;
    // The driver has no devices, so this also shows that a poll without a pick is reported.
    w.form.setPollObserver([&] { ++polls; });
    w.timer().tick();
    w.timer().tick();
    EXPECT_EQ(polls, 2);
}

}  // namespace
