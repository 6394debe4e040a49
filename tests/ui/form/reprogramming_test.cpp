// Reprogramming: the log, the adapter's EEPROM before and after, and every
// way the flow can fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"
#include "fake_window.h"
#include "scripted_driver.h"

namespace {

using Lines = std::vector<std::string>;

// Plain ASCII, so the UTF-8 text put into Edit1 and the single-byte description read back from the
// chip are the same bytes, and the tests compare them without converting.
const char *const kDesignation = "KL3004GOAOROV231100042";

// `digits` is the least width, filled with zeros: hexText(90, 4) gives "005A". A longer value is
// not cut, and 16 characters hold the eight digits of a 32-bit value with its end zero.
std::string hexText(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string utf8(const std::string &latin1) { return form::latin1ToUtf8(latin1); }

// Only the record of the decoded family is filled; the other stays zeroed. `header` is a copy of
// that record's common part, so a test can read the shared fields without asking for the family,
// but changing it does not change `r` or `x`.
struct Decoded {
    eeprom::CodecStatus status;
    FT_EEPROM_HEADER header{};
    FT_EEPROM_232R r{};
    FT_EEPROM_X_SERIES x{};
    eeprom::UsbStrings strings;
};

Decoded decode(sim::Family family, const eeprom::Bytes &image)
{
    // `status` has no start value; both branches below set it. Callers check it for Ok before they
    // use the other fields.
    Decoded d;
    if (family == sim::Family::FT232R) {
        d.status = eeprom::ft232r::decode(image, d.r, d.strings);
        d.header = d.r.common;
    } else {
        d.status = eeprom::ftx::decode(image, d.x, d.strings);
        d.header = d.x.common;
    }
    return d;
}

// Bytes a reprogramming may change: serial-enable byte (bit 3 only), string
// pointers and lengths, the string space and the checksum.
std::set<std::size_t> changeableBytes(sim::Family family)
{
    // The whole byte is let through here, so a comparison that skips this set must check the other
    // seven bits of 0x0A by itself, as RealImages does.
    std::set<std::size_t> bytes = {0x0A};
    for (std::size_t b = 0x0E; b <= 0x13; ++b)
        bytes.insert(b);
    // Both ranges run to the end of the configuration area, 0x80 or 0x100 bytes, which is how the
    // checksum behind the strings comes to be included.
    const std::size_t first = family == sim::Family::FT232R ? 0x18 : 0xA0;
    const std::size_t end = family == sim::Family::FT232R ? 0x80 : 0x100;
    for (std::size_t b = first; b < end; ++b)
        bytes.insert(b);
    return bytes;
}

class ReprogrammingTest : public ::testing::Test {
protected:
    // The device-access module keeps its driver and flags globally, while the drivers are locals
    // of the tests. Each test therefore starts from the reset state and leaves no driver set for
    // the next one.
    void SetUp() override { D2XXUnit::ResetState(); }
    void TearDown() override { D2XXUnit::SetDriver(nullptr); }
};

// A window over one simulated adapter from a real image, polled once.
struct OnRealImage {
    // The order of the members matters: they are destroyed from the last to the first, so the
    // window goes before the chip and the driver it was working with.
    SimAdapters adapters;
    std::shared_ptr<sim::SimChip> chip;
    std::unique_ptr<fake::Window> w;

    explicit OnRealImage(const std::string &file)
    {
        // A missing file gives a null chip. The constructor throws because the fatal ASSERT macros
        // cannot be used in one; the test framework reports the exception as a failure of the
        // test.
        chip = sim::SimChip::fromFile(USBE_VECTORS_DIR "/" + file);
        if (!chip)
            throw std::runtime_error("cannot load " + file);
        adapters.bus.plug(chip);
        // The adapter is on the bus and the driver is set before the window exists, so the single
        // tick afterwards already finds the adapter and sets DeviceFound.
        useDriver(&adapters.driver);
        w = std::make_unique<fake::Window>();
        w->timer().tick();
    }
};

TEST_F(ReprogrammingTest, ExactLog)
{
    // The lines are written out in full, which pins the format itself: MaxPow is hexadecimal, so
    // 0064 is 100 and 005A is 90. The line "232R" leads the log for an FT232R only, so the second
    // log has nine lines instead of ten.
    const struct {
        const char *file;
        Lines log;
    } cases[] = {
        {"ft232r_pyftdi_um232r.bin",
         {"232R", "Manuf: FTDI", "ManID: FT", "Desc:  UM232R USB <-> Serial", "Sernr: FTGXSYWJ",
          "VendID: 0403", "ProdID: 6001", "SerNrEN: 1", "MaxPow: 0064", "SelfPow: 00"}},
        {"ftx_pyftdi_ft230x.bin",
         {"Manuf: FTDI", "ManID: FT", "Desc:  LC231X", "Sernr: FT3KMGTL", "VendID: 0403",
          "ProdID: 6015", "SerNrEN: 1", "MaxPow: 005A", "SelfPow: 00"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        OnRealImage on(c.file);
        fake::Window &w = *on.w;
        ASSERT_TRUE(w.form.DeviceFound);
        w.controls.edit("Edit1").setText(kDesignation);
        w.controls.button("Button3").click();
        EXPECT_EQ(w.memo(), c.log);
        EXPECT_TRUE(w.boxes().shown.empty());
        // The driver lives inside `on`, which is destroyed at the end of this pass, so the module
        // has to let go of it first.
        D2XXUnit::SetDriver(nullptr);
    }
}

// Every real image, reprogrammed through Button1 or Button3; a text shorter
// than the old description ends where it ends, an empty Edit1 programs an
// empty description.
TEST_F(ReprogrammingTest, RealImages)
{
    const char *const files[] = {
        "ft232r_lufa_factory_A600eOE7.bin",      "ft232r_ninjascan_custom_10c4_0197.bin",
        "ft232r_ninjascan_factory_A6RHGU7S.bin", "ft232r_pyftdi_um232r.bin",
        "ft232r_shangdawei_ikda.bin",            "ftx_ch2i_teleinfo.bin",
        "ftx_forum_ft230x_DAWEG746.bin",         "ftx_pyftdi_ft230x.bin",
        "ftx_pyftdi_ft230x_io.bin",              "ftx_pyftdi_ft231x_cbus.bin",
        "ftx_sq50re_ft240x_scanaquad.bin",
    };
    struct Case {
        std::string file;
        std::string text;
        const char *button;
    };
    std::vector<Case> cases;
    // The buttons alternate over the list. Five FT232R images are followed by six FT-X ones, so
    // each family is programmed through both buttons.
    bool button3 = false;
    for (const char *file : files) {
        cases.push_back({file, kDesignation, button3 ? "Button3" : "Button1"});
        button3 = !button3;
    }
    cases.push_back({"ft232r_pyftdi_um232r.bin", "Kurz", "Button1"});
    cases.push_back({"ftx_sq50re_ft240x_scanaquad.bin", "Kurz", "Button3"});
    cases.push_back({"ft232r_shangdawei_ikda.bin", "", "Button1"});
    cases.push_back({"ftx_ch2i_teleinfo.bin", "", "Button3"});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.file + " / \"" + c.text + "\"");
        OnRealImage on(c.file);
        fake::Window &w = *on.w;
        ASSERT_TRUE(w.form.DeviceFound);
        const sim::Family family = on.chip->family();
        // Both the raw bytes and their decoded form are kept from before the click, since the
        // click rewrites the chip. All later expectations are built from these two.
        const eeprom::Bytes before = on.chip->configImage();
        const Decoded old = decode(family, before);
        ASSERT_EQ(old.status, eeprom::CodecStatus::Ok);

        w.controls.edit("Edit1").setText(c.text);
        w.controls.button(c.button).click();
        EXPECT_EQ(w.boxes().texts(), Lines{});
        EXPECT_TRUE(w.timer().running);

        // The log shows the old values.
        Lines log;
        if (family == sim::Family::FT232R)
            log.push_back("232R");
        // ManID is not a value of its own in the image: it is the first two characters of the
        // serial number, so FT3KMGTL gives "FT". The strings are single-byte text and the memo is
        // UTF-8, hence the conversion.
        log.insert(log.end(),
                   {"Manuf: " + utf8(old.strings.manufacturer),
                    "ManID: " + utf8(old.strings.serial.substr(0, 2)),
                    "Desc:  " + utf8(old.strings.description), "Sernr: " + utf8(old.strings.serial),
                    "VendID: " + hexText(old.header.VendorId, 4),
                    "ProdID: " + hexText(old.header.ProductId, 4),
                    "SerNrEN: " + hexText(old.header.SerNumEnable, 1),
                    "MaxPow: " + hexText(old.header.MaxPower, 4),
                    "SelfPow: " + hexText(old.header.SelfPowered, 2)});
        EXPECT_EQ(w.memo(), log);

        // Only the description, its pointers and lengths, the serial-enable
        // bit and the checksum changed.
        const eeprom::Bytes after = on.chip->configImage();
        ASSERT_EQ(after.size(), before.size());
        const std::set<std::size_t> changeable = changeableBytes(family);
        // Comparing byte by byte, instead of only the decoded fields, also catches a change in
        // bytes that the codec does not report.
        for (std::size_t b = 0; b < after.size(); ++b) {
            if (!changeable.count(b)) {
                EXPECT_EQ(after[b], before[b]) << "byte " << b;
            }
        }
        // Masks out bit 3 and compares the rest: 0xA0 may become 0xA8, but 0xAC would fail. The
        // next check then requires bit 3 to be set, whatever it was before.
        EXPECT_EQ(after[0x0A] & ~0x08, before[0x0A] & ~0x08);
        EXPECT_TRUE(after[0x0A] & 0x08);

        const Decoded now = decode(family, after);
        ASSERT_EQ(now.status, eeprom::CodecStatus::Ok);
        EXPECT_EQ(now.strings.manufacturer, old.strings.manufacturer);
        EXPECT_EQ(now.strings.serial, old.strings.serial);
        EXPECT_EQ(now.strings.description, c.text);
        // The old record with the flag set is the whole expectation, so any other setting that
        // changed makes the comparison fail. The flag is set in both records, but only the one of
        // the chip's family is compared.
        Decoded expected = old;
        expected.r.common.SerNumEnable = 1;
        expected.x.common.SerNumEnable = 1;
        if (family == sim::Family::FT232R)
            EXPECT_EQ(std::memcmp(&now.r, &expected.r, sizeof now.r), 0);
        else
            EXPECT_EQ(std::memcmp(&now.x, &expected.x, sizeof now.x), 0);

        // The port cycle made the adapter come back with the new description.
        EXPECT_EQ(on.chip->liveStrings().description, c.text);
        // The caption changes with a poll, not with the click, so one more tick is needed. An
        // empty description is shown as "--".
        w.timer().tick();
        EXPECT_EQ(w.caption("Label1"), c.text.empty() ? "--" : c.text);
        D2XXUnit::SetDriver(nullptr);
    }
}

TEST_F(ReprogrammingTest, DescriptionBufferAndFlag)
{
    ScriptedDriver driver;
    driver.devices = {{"Scripted", "FT000001"}};
    // Starting from 0 separates the two sides of the flow: the log must show the old 0, while the
    // record handed to the driver must hold 1.
    driver.record232R.common.SerNumEnable = 0;
    useDriver(&driver);
    fake::Window w;
    w.timer().tick();
    // The character ä is two bytes in UTF-8 and one, E4, in the buffer. The read left "Scripted"
    // there; five characters and a zero cover its first six bytes, so "ed" remains at positions 6
    // and 7. The expected string needs its explicit length of 10 because of the zeros inside it.
    w.controls.edit("Edit1").setText("Kurz\xC3\xA4");  // "Kurzä"
    w.controls.button("Button1").click();

    EXPECT_EQ(driver.openedWith, "FT000001");
    EXPECT_EQ(driver.record232R.common.SerNumEnable, 1);
    // One byte per character, a zero behind it, the old bytes after that.
    EXPECT_EQ(std::string(driver.description, 10), std::string("Kurz\xE4\0ed\0\0", 10));
    // Fatal, because the checks after it index into the log.
    ASSERT_EQ(w.memo().size(), 10u);
    EXPECT_EQ(w.memo()[0], "232R");
    EXPECT_EQ(w.memo()[7], "SerNrEN: 0");
    EXPECT_EQ(w.memo()[8], "MaxPow: 005A");
}

TEST_F(ReprogrammingTest, OldValuesAreLoggedAsSingleByteText)
{
    ScriptedDriver driver;
    driver.devices = {{"Scripted", "FT000001"}};
    // The driver returns E4 and B5 as single bytes, and the log must show them as ä and µ. Entry 3
    // is the description, because "232R" takes entry 0.
    driver.readDescription = "Ger\xE4t \xB5";
    useDriver(&driver);
    fake::Window w;
    w.timer().tick();
    w.controls.button("Button1").click();
    EXPECT_EQ(w.memo().at(3), "Desc:  Gerät µ");
}

// Failures during the flow: the boxes shown, the log, the calls made. In
// every case the adapter ends closed (when it was opened) and the timer runs.
TEST_F(ReprogrammingTest, Failures)
{
    // Both reads appear even in a run without failures: the scripted driver refuses the X-series
    // record with FT_INVALID_PARAMETER, and the flow then tries the FT232R one.
    const Lines all = {"open", "info", "readX", "read232R", "program", "cycle", "close"};
    // A failing status and an exception lead to different paths. After a failed info, program or
    // cycle the flow reports and goes on to the close; an exception in program skips the port
    // cycle but still closes. A failed open is not followed by a close. When neither read works
    // there is no box, only the log line.
    const struct {
        const char *name;
        std::string failingCall;
        FT_STATUS status;  // 0: the call throws instead
        Lines boxes;
        std::string firstLogLine;  // empty: the log is empty
        Lines calls;
    } cases[] = {
        {"open fails", "open", FT_DEVICE_NOT_FOUND,
         {"Open_USB_Device_By_Serial_Number - Device not found..."}, "", {"open"}},
        {"open, status 8", "open", FT_DEVICE_NOT_OPENED_FOR_ERASE,
         {"Open_USB_Device_By_Serial_Number Device not opened for erase..."}, "", {"open"}},
        {"device info fails", "info", FT_IO_ERROR, {"FT_GetDeviceInfo  - General IO error..."},
         "232R", all},
        {"neither read works", "read232R", FT_EEPROM_READ_FAILED, {}, "Fehler ",
         {"open", "info", "readX", "read232R", "close"}},
        {"program fails", "program", FT_EEPROM_WRITE_FAILED,
         {"FT_EEPROM_Program  - EEPROM write failed..."}, "232R", all},
        {"port cycle fails", "cycle", FT_IO_ERROR, {"FT_CyclePort - General IO error..."}, "232R",
         all},
        {"close fails", "close", FT_INVALID_HANDLE, {"FT_Close - Invalid handle..."}, "232R", all},
        {"status without a text", "program", 42, {"FT_EEPROM_Program  - Unknown status 42..."},
         "232R", all},
        {"read throws", "read232R", 0, {"scripted failure in read232R"}, "",
         {"open", "info", "readX", "read232R", "close"}},
        {"program throws", "program", 0, {"scripted failure in program"}, "232R",
         {"open", "info", "readX", "read232R", "program", "close"}},
        {"close throws", "close", 0, {"scripted failure in close"}, "232R", all},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDriver driver;
        driver.devices = {{"Scripted", "S1"}};
        // FT_OK is 0, so 0 can never stand for a failing status and is free to select the throwing
        // cases.
        if (c.status)
            driver.status[c.failingCall] = c.status;
        else
            driver.throwIn = c.failingCall;
        useDriver(&driver);
        fake::Window w;
        w.timer().tick();
        ASSERT_TRUE(w.form.DeviceFound);
        // Drops the calls of the first poll, so that the list compared below holds only what the
        // click caused.
        driver.calls.clear();

        w.controls.button("Button1").click();
        EXPECT_EQ(w.boxes().texts(), c.boxes);
        for (const fake::Box &box : w.boxes().shown)
            EXPECT_EQ(box.kind, fake::Box::Error);
        // Before the open, a listing of the serial numbers: is the picked one unique?
        Lines calls = {"count", "serial"};
        // One device is attached, so the listing before the open is one count and one serial
        // number.
        calls.insert(calls.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(driver.calls, calls);
        EXPECT_EQ(w.memo().empty() ? std::string() : w.memo()[0], c.firstLogLine);
        EXPECT_TRUE(w.timer().running);
        EXPECT_TRUE(D2XXUnit::ErrorReportEnabled);
        D2XXUnit::SetDriver(nullptr);
    }
}

TEST_F(ReprogrammingTest, TimerIsStoppedWhileTheFlowRuns)
{
    ScriptedDriver driver;
    driver.devices = {{"Scripted", "S1"}};
    // The failing program call is what brings up a box in the middle of the flow, and with it the
    // moment to look at the timer.
    driver.status["program"] = FT_EEPROM_WRITE_FAILED;
    useDriver(&driver);
    fake::Window w;
    w.timer().tick();
    // A tick while the error box is open would poll in the middle of the flow.
    bool runningDuringBox = true;
    w.boxes().whileOpen = [&](const fake::Box &) {
        runningDuringBox = w.timer().running;
        w.timer().tick();
    };
    driver.calls.clear();
    w.controls.button("Button1").click();
    // The variable starts as true, so this also fails if no box was opened and the hook never ran.
    EXPECT_FALSE(runningDuringBox);
    EXPECT_EQ(driver.count("count"), 1) << "only the flow's own listing, before the open";
    EXPECT_TRUE(w.timer().running);
}

TEST_F(ReprogrammingTest, NoAdapterPicked)
{
    ScriptedDriver driver;
    useDriver(&driver);
    fake::Window w;
    w.timer().tick();
    ASSERT_FALSE(w.form.DeviceFound);
    // The poll has already asked for the device count; without this the check for no calls at all
    // would fail.
    driver.calls.clear();

    w.controls.button("Button1").click();
    w.controls.button("Button3").click();
    EXPECT_TRUE(w.boxes().shown.empty());
    EXPECT_TRUE(driver.calls.empty());
    // The memo still has its start text: without a picked adapter the click returns before the log
    // is cleared. Error reporting stays off for the same reason, whereas it is on after a flow
    // that ran.
    EXPECT_EQ(w.memo(), Lines{"Memo1"});
    EXPECT_TRUE(w.timer().running);
    EXPECT_FALSE(D2XXUnit::ErrorReportEnabled);
}

TEST_F(ReprogrammingTest, AdapterGoneBeforeTheClick)
{
    SimAdapters adapters;
    auto chip = adapters.plug("FT232R USB UART", "A9");
    useDriver(&adapters.driver);
    fake::Window w;
    w.timer().tick();
    // No tick follows, so the window still holds the serial number A9 and the click gets as far as
    // the open. The listing finds no second A9, and it is the open that fails. By then the log has
    // been cleared, so it is empty and no longer "Memo1".
    adapters.bus.unplug(chip);

    w.controls.button("Button1").click();
    EXPECT_EQ(w.boxes().texts(), Lines{"Open_USB_Device_By_Serial_Number - Device not found..."});
    EXPECT_EQ(w.memo(), Lines{});
    EXPECT_TRUE(w.timer().running);
}

TEST_F(ReprogrammingTest, WritesThatDoNotStick)
{
    SimAdapters adapters;
    auto chip = adapters.plug("FT232R USB UART", "A9");
    useDriver(&adapters.driver);
    fake::Window w;
    w.timer().tick();
    const eeprom::Bytes before = chip->configImage();
    // From here on the chip keeps its old contents, and the program call has to report that as a
    // failed write.
    chip->setWritesStick(false);

    w.controls.edit("Edit1").setText(kDesignation);
    w.controls.button("Button1").click();
    EXPECT_EQ(w.boxes().texts(), Lines{"FT_EEPROM_Program  - EEPROM write failed..."});
    EXPECT_TRUE(chip->configImage() == before);
    EXPECT_TRUE(w.timer().running);
    // The adapter was closed: it opens again.
    EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Serial_Number("A9"), FT_STATUS(FT_OK));
    // Closed again before the tick, so the poll meets the adapter in the same state as after the
    // click. It must still show the old description.
    EXPECT_EQ(D2XXUnit::CloseFTDevice(), FT_STATUS(FT_OK));
    w.timer().tick();
    EXPECT_EQ(w.caption("Label1"), "FT232R USB UART");
}

// The open takes the first adapter listed with the picked serial number.
// When another attached adapter carries it too (an empty one included), the
// flow writes nothing, says why, and opens nothing.
TEST_F(ReprogrammingTest, SerialNumberCarriedByMoreThanOneAdapter)
{
    const char *const sharedBox =
        "Es sind mehrere USB-Adapter mit derselben Seriennummer „A9“ angeschlossen. Das "
        "Programm kann nicht erkennen, welcher davon zum angezeigten Gerät gehört, und hat "
        "nichts geschrieben.\n\nSchließen Sie nur dieses eine Gerät an und drücken Sie dann "
        "erneut „Umprogrammieren“.";
    const char *const emptyBox =
        "Es sind mehrere USB-Adapter ohne Seriennummer angeschlossen. Das Programm kann nicht "
        "erkennen, welcher davon zum angezeigten Gerät gehört, und hat nichts geschrieben.\n\n"
        "Schließen Sie nur dieses eine Gerät an und drücken Sie dann erneut "
        "„Umprogrammieren“.";
    // An empty `log` marks the cases in which writing is expected; the others must leave every
    // chip untouched.
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> adapters;  // description, serial
        Lines boxes;
        Lines log;  // empty: reprogrammed
    } cases[] = {
        {"two share one", {{"Erster", "A9"}, {"Zweiter", "A9"}}, {sharedBox},
         {"Mehrere Adapter mit Seriennummer „A9“: nichts geschrieben"}},
        // An adapter the poll passes over can still be the one the open takes.
        {"one passed over shares it", {{"FTFD9HFV", "A9"}, {"Zweiter", "A9"}}, {sharedBox},
         {"Mehrere Adapter mit Seriennummer „A9“: nichts geschrieben"}},
        {"two without serial", {{"Erster", ""}, {"Zweiter", ""}}, {emptyBox},
         {"Mehrere Adapter ohne Seriennummer: nichts geschrieben"}},
        {"one without serial", {{"Erster", ""}}, {}, {}},
        {"one without serial beside another", {{"Erster", ""}, {"Zweiter", "B7"}}, {}, {}},
        {"two different", {{"Erster", "A9"}, {"Zweiter", "A8"}}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimAdapters adapters;
        std::vector<std::shared_ptr<sim::SimChip>> chips;
        std::vector<eeprom::Bytes> before;
        for (const auto &[description, serial] : c.adapters) {
            chips.push_back(adapters.plug(description, serial));
            // A null chip means the simulated adapter could not be made; stopping here keeps the
            // next line from using it.
            ASSERT_TRUE(chips.back());
            before.push_back(chips.back()->configImage());
        }
        useDriver(&adapters.driver);
        fake::Window w;
        w.timer().tick();
        ASSERT_TRUE(w.form.DeviceFound);
        // The poll shows the last adapter listed, while the open takes the first with the serial
        // number. With "Erster" and "Zweiter" both on A9, the window shows "Zweiter" but the open
        // would reach "Erster", which is why the flow has to refuse.
        ASSERT_EQ(w.caption("Label1"), c.adapters.back().first);

        w.controls.edit("Edit1").setText(kDesignation);
        w.controls.button("Button1").click();
        EXPECT_EQ(w.boxes().texts(), c.boxes);
        EXPECT_TRUE(w.timer().running);
        if (!c.log.empty()) {
            EXPECT_EQ(w.memo(), c.log);
            for (std::size_t i = 0; i < chips.size(); ++i)
                EXPECT_TRUE(chips[i]->configImage() == before[i]) << "adapter " << i;
        } else {
            // The one shown was written, and only that one.
            EXPECT_EQ(chips.back()->liveStrings().description, kDesignation);
            // Stops before the last chip, the one that was written. Written as i + 1 < size, it
            // makes no pass at all for a single adapter.
            for (std::size_t i = 0; i + 1 < chips.size(); ++i)
                EXPECT_TRUE(chips[i]->configImage() == before[i]) << "adapter " << i;
        }
        D2XXUnit::SetDriver(nullptr);
    }
}

}  // namespace
