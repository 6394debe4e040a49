// The program's whole reprogramming sequence, run by the device-access module
// over our EEPROM engine over the loaded D2XX library: detection, open, the
// FT-X-then-FT232R read, the new description, program, port cycle, close, and
// detection again.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "backends/ftd2xx/ftd2xx_bus.h"
#include "chipdriver/chip_access.h"
#include "device_access/D2XXUnit.h"
#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"
#include "record_fields.h"
#include "standin_library.h"

namespace {

// Exercises the D2XXUnit calls against simulated chips: a test plugs a chip through standIn,
// drives D2XXUnit in the program's order, then reads the chip's image back to see what really
// changed. D2XXUnit keeps its state in globals (DeviceString, the text buffers, the EEPROM
// records), so the fixture resets them around each test and collects the error texts in boxes. The
// parameterized test covers successful reprogramming; the two others cover an adapter that
// vanishes and a program call that fails.
const std::string kDesignation = "WS-00042-2406-A1B2C3XY";

class ReprogrammingThroughLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The driver was already made by the member initializers, so a load failure shows up here
        // as a notice. A fatal assertion in SetUp keeps the test body from running without a
        // driver.
        ASSERT_EQ(notice, "");
        ASSERT_TRUE(standIn.ok());
        standIn.reset();
        D2XXUnit::ResetState();
        D2XXUnit::SetDriver(driver.get());
        D2XXUnit::SetErrorBoxHook([this](const std::string &text) { boxes.push_back(text); });
    }

    void TearDown() override
    {
        // The hook captures this fixture and the driver belongs to it, so both must be taken out
        // of the global state before the fixture is destroyed.
        D2XXUnit::SetErrorBoxHook(nullptr);
        D2XXUnit::SetDriver(nullptr);
        D2XXUnit::ResetState();
    }

    // What a detection poll does: quietly count, then take the first adapter.
    std::string pollFirstSerial()
    {
        D2XXUnit::ErrorReportEnabled = false;
        if (D2XXUnit::GetFTDeviceCount() != FT_OK || D2XXUnit::DeviceCount == 0)
            return {};
        if (D2XXUnit::GetFTDeviceSerialNo(0) != FT_OK)
            return {};
        // DeviceString is shared by the serial number and description queries, so it is copied out
        // before the next query can replace it.
        return D2XXUnit::DeviceString;
    }

    std::string pollFirstDescription()
    {
        D2XXUnit::ErrorReportEnabled = false;
        if (D2XXUnit::GetFTDeviceCount() != FT_OK || D2XXUnit::DeviceCount == 0 ||
            D2XXUnit::GetFTDeviceDescription(0) != FT_OK)
            return {};
        return D2XXUnit::DeviceString;
    }

    // Declared before driver because members are initialized in this order and makeFtd2xxDriver
    // receives notice as an argument.
    std::string notice;
    std::unique_ptr<D2xxDriver> driver = ftd2xx::makeFtd2xxDriver(USBE_STANDIN_LIBRARY, notice);
    // Opened by the same path as the driver. The tests rely on both reaching one loaded library,
    // so that a chip plugged here is seen by D2XXUnit.
    StandInLibrary standIn{USBE_STANDIN_LIBRARY};
    std::vector<std::string> boxes;
};

struct Adapter {
    const char *file;
    bool ft232r;
    const char *manufacturer;
    const char *description;
    const char *serial;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t maxPower;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name in place of the
// struct's raw bytes.
void PrintTo(const Adapter &adapter, std::ostream *out) { *out << adapter.file; }

class FullSequence : public ReprogrammingThroughLibrary,
                     public ::testing::WithParamInterface<Adapter> {};

TEST_P(FullSequence, NewDescriptionIsProgrammedAndEverythingElseKept)
{
    const Adapter &adapter = GetParam();
    const int chip = standIn.plugFile(vectorPath(adapter.file));
    // Numbering starts again at 0 after the reset in SetUp, so any other number means the file was
    // refused or an earlier chip is still known.
    ASSERT_EQ(chip, 0);
    const std::vector<std::uint8_t> before = standIn.image(chip);

    const std::string serial = pollFirstSerial();
    ASSERT_EQ(serial, adapter.serial);

    D2XXUnit::ErrorReportEnabled = true;
    ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Serial_Number(serial), FT_OK);
    EXPECT_EQ(D2XXUnit::GetFTDeviceInfo(), FT_OK);

    FT_EEPROM_HEADER *header = nullptr;
    if (adapter.ft232r) {
        // The FT-X read comes first in the program's sequence and has to fail on an FT232R before
        // the FT232R read is tried.
        EXPECT_NE(D2XXUnit::ReadEepromXSeries(true), FT_OK);
        ASSERT_EQ(D2XXUnit::ReadEeprom232R(true), FT_OK);
        header = &D2XXUnit::Eeprom232R.common;
    } else {
        ASSERT_EQ(D2XXUnit::ReadEepromXSeries(true), FT_OK);
        header = &D2XXUnit::EepromX.common;
    }
    using D2XXUnit::BufferText;
    EXPECT_EQ(BufferText(D2XXUnit::ManufacturerBuf, 64), adapter.manufacturer);
    EXPECT_EQ(BufferText(D2XXUnit::DescriptionBuf, 64), adapter.description);
    EXPECT_EQ(BufferText(D2XXUnit::SerialNumberBuf, 64), adapter.serial);
    EXPECT_EQ(header->VendorId, adapter.vendorId);
    EXPECT_EQ(header->ProductId, adapter.productId);
    EXPECT_EQ(header->MaxPower, adapter.maxPower);
    // Copies taken before the edit below. They are the reference for "all else kept", since the
    // global records are changed in place.
    const FT_EEPROM_232R old232R = D2XXUnit::Eeprom232R;
    const FT_EEPROM_X_SERIES oldX = D2XXUnit::EepromX;

    // The added 1 copies the terminating zero too: 22 characters, 23 bytes. Without it the tail of
    // a longer old description would remain part of the text.
    std::memcpy(D2XXUnit::DescriptionBuf, kDesignation.c_str(), kDesignation.size() + 1);
    // header points into the global record that the program call below uses, so this edit reaches
    // the chip without another copy.
    header->SerNumEnable = 1;
    EXPECT_EQ(adapter.ft232r ? D2XXUnit::ProgramEeprom232R() : D2XXUnit::ProgramEepromXSeries(),
              FT_OK);
    EXPECT_EQ(D2XXUnit::CycleFTDevicePort(), FT_OK);
    EXPECT_EQ(D2XXUnit::CloseFTDevice(), FT_OK);
    EXPECT_TRUE(boxes.empty()) << boxes.front();

    // Detection sees the new description.
    EXPECT_EQ(pollFirstDescription(), kDesignation);

    // The chip's EEPROM: new description, serial number enabled, all else kept.
    const std::vector<std::uint8_t> after = standIn.image(chip);
    // Guards against a program call that reports success but stores nothing.
    EXPECT_NE(after, before);
    eeprom::UsbStrings strings;
    if (adapter.ft232r) {
        FT_EEPROM_232R record{};
        ASSERT_EQ(eeprom::ft232r::decode(after, record, strings), eeprom::CodecStatus::Ok);
        // Only SerNumEnable may differ from the record read at the start, so any other changed
        // field fails the comparison.
        FT_EEPROM_232R expected = old232R;
        expected.common.SerNumEnable = 1;
        EXPECT_EQ(recordFields(record), recordFields(expected));
    } else {
        FT_EEPROM_X_SERIES record{};
        ASSERT_EQ(eeprom::ftx::decode(after, record, strings), eeprom::CodecStatus::Ok);
        FT_EEPROM_X_SERIES expected = oldX;
        expected.common.SerNumEnable = 1;
        EXPECT_EQ(recordFields(record), recordFields(expected));
    }
    EXPECT_EQ(strings.description, kDesignation);
    EXPECT_EQ(strings.manufacturer, adapter.manufacturer);
    EXPECT_EQ(strings.serial, adapter.serial);
    // Our engine did the EEPROM work, word by word.
    EXPECT_EQ(standIn.callCount("FT_EEPROM_Read"), 0u);
    EXPECT_EQ(standIn.callCount("FT_EEPROM_Program"), 0u);
    // Together with the two zero counts this shows that the new content went out through single
    // word writes.
    EXPECT_GT(standIn.callCount("FT_WriteEE"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, FullSequence,
    ::testing::Values(
        Adapter{"ft232r_pyftdi_um232r.bin", true, "FTDI", "UM232R USB <-> Serial", "FTGXSYWJ",
                0x0403, 0x6001, 100},
        Adapter{"ft232r_ninjascan_custom_10c4_0197.bin", true, "fenrir", "Sylphide", "A6RHG7S",
                0x10C4, 0x0197, 90},
        Adapter{"ftx_pyftdi_ft230x.bin", false, "FTDI", "LC231X", "FT3KMGTL", 0x0403, 0x6015, 90},
        Adapter{"ftx_sq50re_ft240x_scanaquad.bin", false, "IKALOGIC", "ScanaQuad SQ50",
                "1003050005482", 0x0403, 0x7FD0, 400}),
    [](const ::testing::TestParamInfo<Adapter> &info) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so the extension
        // is cut off and anything else replaced: ft232r_pyftdi_um232r.bin becomes
        // ft232r_pyftdi_um232r.
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(ReprogrammingThroughLibrary, AdapterGoneBeforeOpenIsReportedAndNotTouched)
{
    ASSERT_EQ(standIn.plugNew(1, "FTDI", "FT230X Basic UART", "DAWEG746"), 0);
    const std::string serial = pollFirstSerial();
    ASSERT_EQ(serial, "DAWEG746");
    // Pulled after its serial number was polled, so the open below works with a serial number that
    // was valid a moment ago.
    ASSERT_EQ(standIn.unplug(0), 0);

    D2XXUnit::ErrorReportEnabled = true;
    EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Serial_Number(serial), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Open_USB_Device_By_Serial_Number - Device not found..."}));
}

TEST_F(ReprogrammingThroughLibrary, FailedProgramIsReportedAndThePortStillCycledAndClosed)
{
    ASSERT_EQ(standIn.plugNew(0, "FTDI", "FT232R USB UART", "A6RHGU7S"), 0);
    D2XXUnit::ErrorReportEnabled = true;
    ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Serial_Number("A6RHGU7S"), FT_OK);
    ASSERT_EQ(D2XXUnit::ReadEeprom232R(true), FT_OK);
    const std::vector<std::uint8_t> before = standIn.image(0);

    std::memcpy(D2XXUnit::DescriptionBuf, kDesignation.c_str(), kDesignation.size() + 1);
    D2XXUnit::Eeprom232R.common.SerNumEnable = 1;
    // The first transfer, the latency timer read, fails however often it is
    // repeated (the adapter stays listed: a failed transfer, not a pulled
    // adapter).
    ASSERT_EQ(standIn.failCall("FT_GetLatencyTimer", 1, chip::kTransferAttempts), 0);
    // The armed fault covers as many calls as there are transfer attempts, so every repetition
    // fails and the error has to come out.
    const FT_STATUS status = D2XXUnit::ProgramEeprom232R();
    EXPECT_NE(status, FT_OK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], D2XXUnit::StatusMessage("FT_EEPROM_Program ", status));
    // A search by rfind from position 0 can match only at the start, so this tests the beginning
    // of the text, two spaces included.
    EXPECT_EQ(boxes[0].rfind("FT_EEPROM_Program  ", 0), 0u) << boxes[0];

    EXPECT_EQ(D2XXUnit::CycleFTDevicePort(), FT_OK);
    EXPECT_EQ(D2XXUnit::CloseFTDevice(), FT_OK);
    // Still the one box from the failed program call; cycling and closing added none.
    EXPECT_EQ(boxes.size(), 1u);
    // The first transfer failed, so nothing was written.
    EXPECT_EQ(standIn.image(0), before);
}

}  // namespace
