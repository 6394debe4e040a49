// The reprogramming as the operator does it in the Win32 window, through
// our engine over the stand-in D2XX library over simulated FT232R and FT-X
// adapters: the poll finds the adapter, a ticked box composes the
// designation, Button1 is pressed, the adapter's EEPROM holds the designation
// and the next polls show it. An adapter pulled midway is finished by
// pressing again; a chip of another family beside it is passed over.
#include <cctype>

#include "real_images.h"

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"
#include "record_fields.h"
#include "win32_test_support.h"

namespace win32test {
namespace {

struct Adapter {
    const char *file;
    bool ft232r;
    const wchar_t *description;
    const char *manufacturer;  // single bytes, as in the EEPROM
    const char *serial;
    const wchar_t *loggedManufacturer;
    bool mueller = false;  // the file's image with the manufacturer "Müller"
};

void PrintTo(const Adapter &adapter, std::ostream *out)
{
    *out << adapter.file << (adapter.mueller ? " (Müller)" : "");
}

// Every record field and the three strings of an image.
struct Decoded {
    std::vector<unsigned long> fields;
    eeprom::UsbStrings strings;
};

bool decode(const std::vector<std::uint8_t> &image, bool ft232r, Decoded &out)
{
    if (ft232r) {
        FT_EEPROM_232R record{};
        if (eeprom::ft232r::decode(image, record, out.strings) != eeprom::CodecStatus::Ok)
            return false;
        record.common.SerNumEnable = 0;  // compared on its own
        out.fields = recordFields(record);
        return true;
    }
    FT_EEPROM_X_SERIES record{};
    if (eeprom::ftx::decode(image, record, out.strings) != eeprom::CodecStatus::Ok)
        return false;
    record.common.SerNumEnable = 0;
    out.fields = recordFields(record);
    return true;
}

class Reprogramming : public WindowTest, public ::testing::WithParamInterface<Adapter> {};

TEST_P(Reprogramming, ButtonWritesTheComposedDesignationAndThePollShowsIt)
{
    const Adapter &adapter = GetParam();
    ASSERT_EQ(adapter.mueller
                  ? standIn.plugImage(realimages::withManufacturer(adapter.file, realimages::kMueller))
                  : standIn.plugFile(vectorPath(adapter.file)),
              0);
    const std::vector<std::uint8_t> before = standIn.image(0);
    open();
    ASSERT_TRUE(pumpUntil(*window, [&] { return textOf("Label1") == adapter.description; }));
    EXPECT_EQ(SendMessageW(control("ComboBox1"), CB_GETCURSEL, 0, 0), 1);

    SendMessageW(control("CheckBox1"), BM_CLICK, 0, 0);
    const std::wstring designation = startDesignationW("GOOOOOO");
    ASSERT_EQ(textOf("Edit1"), designation);
    SendMessageW(control("Button1"), BM_CLICK, 0, 0);

    // The adapter re-enumerates; a later poll shows its new description.
    EXPECT_TRUE(pumpUntil(*window, [&] { return textOf("Label1") == designation; }));
    EXPECT_EQ(boxes.count(), 1u) << "only the warning";
    EXPECT_TRUE(window->timerRunning("Timer1"));

    const std::vector<std::wstring> log = lines(control("Memo1"));
    const std::size_t first = adapter.ft232r ? 1 : 0;
    ASSERT_EQ(log.size(), first + 9);
    if (adapter.ft232r) {
        EXPECT_EQ(log[0], L"232R");
    }
    EXPECT_EQ(log[first + 0], std::wstring(L"Manuf: ") + adapter.loggedManufacturer);
    EXPECT_EQ(log[first + 2], std::wstring(L"Desc:  ") + adapter.description);
    EXPECT_EQ(log[first + 4], L"VendID: 0403");

    // In the EEPROM: the designation, serial number enabled, the rest kept.
    Decoded old;
    Decoded now;
    ASSERT_TRUE(decode(before, adapter.ft232r, old));
    ASSERT_TRUE(decode(standIn.image(0), adapter.ft232r, now));
    EXPECT_EQ(now.strings.description, startDesignation("GOOOOOO"));
    EXPECT_EQ(now.strings.manufacturer, adapter.manufacturer);
    EXPECT_EQ(now.strings.serial, adapter.serial);
    EXPECT_EQ(now.fields, old.fields);
    EXPECT_TRUE(standIn.image(0)[0x0A] & 0x08) << "serial number enabled";
    // Our engine did the EEPROM work, word by word.
    EXPECT_EQ(standIn.callCount("FT_EEPROM_Read"), 0u);
    EXPECT_EQ(standIn.callCount("FT_EEPROM_Program"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, Reprogramming,
    ::testing::Values(Adapter{"ft232r_pyftdi_um232r.bin", true, L"UM232R USB <-> Serial", "FTDI",
                              "FTGXSYWJ", L"FTDI"},
                      Adapter{"ftx_pyftdi_ft230x.bin", false, L"LC231X", "FTDI", "FT3KMGTL",
                              L"FTDI"},
                      Adapter{"ft232r_ninjascan_factory_A6RHGU7S.bin", true, L"FT232R USB UART",
                              "M\xFCller", "A6RHGU7S", L"M\u00FCller", true},
                      Adapter{"ftx_forum_ft230x_DAWEG746.bin", false, L"FT230X Basic UART",
                              "M\xFCller", "DAWEG746", L"M\u00FCller", true}),
    [](const ::testing::TestParamInfo<Adapter> &info) {
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return info.param.mueller ? name + "_Mueller" : name;
    });

TEST_F(WindowTest, AFailingDriverCallShowsAnErrorBoxAndTheFlowGoesOn)
{
    ASSERT_EQ(standIn.plugNew(1, "FTDI", "FT230X Basic UART", "DAWEG746"), 0);
    open();
    ASSERT_TRUE(pumpUntil(*window, [&] { return textOf("Label1") == L"FT230X Basic UART"; }));
    SetWindowTextW(control("Edit1"), L"KL9003GHAERMV251200001");
    standIn.failCall("FT_CyclePort", 1);
    SendMessageW(control("Button1"), BM_CLICK, 0, 0);

    const std::vector<SeenBox> seen = boxes.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, L"Fehler");
    EXPECT_EQ(seen[1].text, L"FT_CyclePort - General IO error...");
    EXPECT_EQ(seen[1].icon, LoadIconW(nullptr, IDI_ERROR));
    EXPECT_TRUE(window->timerRunning("Timer1"));
    EXPECT_TRUE(pumpUntil(*window, [&] { return focusIsOn("Button1"); }, 1000ms));
    // Programmed all the same; the port was not cycled, so the adapter still
    // shows its old description until it is plugged in again.
    Decoded now;
    ASSERT_TRUE(decode(standIn.image(0), false, now));
    EXPECT_EQ(now.strings.description, "KL9003GHAERMV251200001");
    pumpUntil(*window, [] { return false; }, 700ms);
    EXPECT_EQ(textOf("Label1"), L"FT230X Basic UART");
}

// An error box of the flow runs a message loop of its own, which delivers
// timer messages: the poll timer is stopped for the whole flow, so no poll
// lists the adapters while the box is open (held for more than two poll
// periods), and it runs again once the flow is over.
TEST_F(WindowTest, NoPollRunsWhileABoxOfTheFlowIsOpen)
{
    ASSERT_EQ(standIn.plugNew(1, "FTDI", "FT230X Basic UART", "DAWEG746"), 0);
    open();
    ASSERT_TRUE(pumpUntil(*window, [&] { return textOf("Label1") == L"FT230X Basic UART"; }));
    ASSERT_TRUE(window->timerRunning("Timer1"));
    standIn.resetCalls();
    ASSERT_EQ(standIn.failCall("FT_OpenEx", 1, 1, FT_DEVICE_NOT_OPENED), 0);
    // Looked at from the box closer's thread while the window's thread waits
    // in the box's loop (where only a poll could run).
    std::atomic<bool> looked{false}, runningDuringBox{false};
    boxes.hold(
        [&] {
            if (window->timerRunning("Timer1"))
                runningDuringBox = true;
            looked = true;
            return false;
        },
        1200ms);
    SendMessageW(control("Button1"), BM_CLICK, 0, 0);
    boxes.hold(nullptr);

    const std::vector<SeenBox> seen = boxes.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, L"Open_USB_Device_By_Serial_Number - Device not opened...");
    EXPECT_TRUE(looked);
    EXPECT_FALSE(runningDuringBox);
    const std::string log = standIn.callLog();
    const std::size_t refused = log.find("FT_OpenEx");
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_EQ(log.find("FT_CreateDeviceInfoList", refused), std::string::npos)
        << "polled while the box was open:\n" << log;
    EXPECT_TRUE(window->timerRunning("Timer1"));
    EXPECT_TRUE(pumpUntil(*window, [&] { return standIn.callCount("FT_CreateDeviceInfoList") > 1; }));
}

// The adapter is pulled at its tenth word write and is back at once: the
// failures are shown, the adapter comes up with its built-in description and
// no serial number, and pressing again finishes the designation with the old
// serial number, without a box.
class PulledMidway : public WindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PulledMidway, TheAdapterIsFinishedByPressingAgain)
{
    const bool ft232r = GetParam();
    ASSERT_EQ(standIn.plugFile(vectorPath(ft232r ? "ft232r_pyftdi_um232r.bin"
                                                 : "ftx_pyftdi_ft230x.bin")),
              0);
    Decoded old;
    ASSERT_TRUE(decode(standIn.image(0), ft232r, old));
    open();
    ASSERT_TRUE(pumpUntil(*window, [&] {
        return win32ui::toUtf8(textOf("Label1")) == old.strings.description;
    }));
    const std::wstring designation = L"KL9003GHAERMV251200001";
    SetWindowTextW(control("Edit1"), designation.c_str());
    ASSERT_EQ(standIn.pullAdapter("FT_WriteEE", 10, 0), 0);
    SendMessageW(control("Button1"), BM_CLICK, 0, 0);

    const std::vector<SeenBox> seen = boxes.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].text, L"FT_EEPROM_Program  - Device not found...");
    EXPECT_EQ(seen[2].text, L"FT_CyclePort - Device not found...");
    const wchar_t *builtIn = ft232r ? L"FT232R USB UART" : L"FT230X Basic UART";
    ASSERT_TRUE(pumpUntil(*window, [&] { return textOf("Label1") == builtIn; }));

    SendMessageW(control("Button1"), BM_CLICK, 0, 0);
    EXPECT_EQ(boxes.count(), 3u) << "no box the second time";
    EXPECT_TRUE(pumpUntil(*window, [&] { return textOf("Label1") == designation; }));
    Decoded now;
    ASSERT_TRUE(decode(standIn.image(0), ft232r, now));
    EXPECT_EQ(now.strings.description, win32ui::toUtf8(designation));
    EXPECT_EQ(now.strings.serial, old.strings.serial);
    EXPECT_EQ(now.strings.manufacturer, old.strings.manufacturer);
    EXPECT_EQ(now.fields, old.fields);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, PulledMidway, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "FT232R" : "FTX";
                         });

// An FTDI chip of another family plugged after the FT-X adapter would be the
// one detection picks if it were listed.
TEST_F(WindowTest, AChipOfAnotherFamilyBesideTheAdapterIsPassedOver)
{
    ASSERT_EQ(standIn.plugNew(1, "FTDI", "FT230X Basic UART", "DAWEG746"), 0);
    ASSERT_EQ(standIn.plugOther(FT_DEVICE_232H, "Single RS232-HS", "FT9XYZ01"), 1);
    open();
    ASSERT_TRUE(pumpUntil(*window, [&] { return textOf("Label1") == L"FT230X Basic UART"; }));
    pumpUntil(*window, [] { return false; }, 700ms);
    EXPECT_EQ(textOf("Label1"), L"FT230X Basic UART");
    SetWindowTextW(control("Edit1"), L"KL9003GHAERMV251200001");
    SendMessageW(control("Button1"), BM_CLICK, 0, 0);
    EXPECT_TRUE(pumpUntil(*window, [&] { return textOf("Label1") == L"KL9003GHAERMV251200001"; }));
    EXPECT_EQ(boxes.count(), 1u) << "only the warning";
}

TEST_F(WindowTest, WithoutAnAdapterTheButtonDoesNothingVisible)
{
    open();
    ASSERT_TRUE(pumpUntil(*window, [&] { return textOf("Label1") == L"--"; }));
    EXPECT_EQ(SendMessageW(control("ComboBox1"), CB_GETCURSEL, 0, 0), 0);
    SendMessageW(control("Button1"), BM_CLICK, 0, 0);
    EXPECT_EQ(textOf("Memo1"), L"Memo1");
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_TRUE(window->timerRunning("Timer1"));
}

}  // namespace
}  // namespace win32test
