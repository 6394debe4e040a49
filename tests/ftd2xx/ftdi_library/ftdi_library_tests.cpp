// Our Windows engine over FTDI's own D2XX library for Linux: the window's
// poll and "Umprogrammieren" (TForm1 through D2XXUnit, the driver
// makeFtd2xxDriver builds: EepromDriver over Ftd2xxBus over FTDI's library)
// against our emulated FT232R and FT-X adapters under umockdev. FTDI's
// library runs its own libusb against them, as it does on a bench PC.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backends/sim/sim_chip.h"
#include "chipdriver/eeprom_driver.h"
#include "device_access/D2XXUnit.h"
#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"
#include "ftdi_library_harness.h"
#include "real_images.h"
#include "record_fields.h"
#include "reprogramming_sequence.h"

using ftdiemu::Chip;
using ftdilib::library;
using ftdilib::testbed;

namespace {

const char *const kDesignation = "KL3004GOAOROV231100042";  // 22 characters

struct ImageCase {
    const char *file;
    bool mueller;  // with the manufacturer "Müller"
};

void PrintTo(const ImageCase &c, std::ostream *out) { *out << c.file << (c.mueller ? " Müller" : ""); }

std::string caseName(const ::testing::TestParamInfo<ImageCase> &info)
{
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    if (info.param.mueller)
        name += "_Mueller";
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

const std::vector<ImageCase> kRealImages = {
    {"ft232r_lufa_factory_A600eOE7.bin", false},
    {"ft232r_ninjascan_custom_10c4_0197.bin", false},
    {"ft232r_ninjascan_factory_A6RHGU7S.bin", false},
    {"ft232r_pyftdi_um232r.bin", false},
    {"ft232r_shangdawei_ikda.bin", false},
    {"ftx_ch2i_teleinfo.bin", false},
    {"ftx_forum_ft230x_DAWEG746.bin", false},
    {"ftx_pyftdi_ft230x.bin", false},
    {"ftx_pyftdi_ft230x_io.bin", false},
    {"ftx_pyftdi_ft231x_cbus.bin", false},
    {"ftx_sq50re_ft240x_scanaquad.bin", false},
    {"ft232r_pyftdi_um232r.bin", true},
    {"ftx_pyftdi_ft230x.bin", true},
};

eeprom::Bytes imageOf(const ImageCase &c)
{
    return c.mueller ? realimages::withManufacturer(c.file, realimages::kMueller)
                     : realimages::load(c.file);
}

// The FT232R words 0x40..0x4F kept beside an image, if any.
eeprom::Bytes factoryWordsOf(const std::string &file)
{
    const std::string name = realimages::path(file);
    std::ifstream in(name.substr(0, name.size() - 4) + ".words40-4f.bin", std::ios::binary);
    return eeprom::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the image says about itself, through our codecs.
struct Decoded {
    bool ok = false;
    std::uint16_t vendorId = 0, productId = 0;
    eeprom::UsbStrings strings;
};

Decoded decode(eeprom::Family family, const eeprom::Bytes &image)
{
    Decoded d;
    FT_EEPROM_HEADER header{};
    if (family == eeprom::Family::FT232R) {
        FT_EEPROM_232R r{};
        d.ok = eeprom::ft232r::decode(image, r, d.strings) == eeprom::CodecStatus::Ok;
        header = r.common;
    } else {
        FT_EEPROM_X_SERIES x{};
        d.ok = eeprom::ftx::decode(image, x, d.strings) == eeprom::CodecStatus::Ok;
        header = x.common;
    }
    d.vendorId = header.VendorId;
    d.productId = header.ProductId;
    return d;
}

ftdiemu::Family emulatedFamily(eeprom::Family family)
{
    return family == eeprom::Family::FT232R ? ftdiemu::Family::FT232R : ftdiemu::Family::FTX;
}

// The image the same press of "Umprogrammieren" leaves on a simulated chip.
eeprom::Bytes simulatedResult(eeprom::Family family, const eeprom::Bytes &image,
                              const eeprom::Bytes &factoryWords, const std::string &serial)
{
    sim::SimBus bus;
    EepromDriver driver(bus);
    const auto chip = sim::SimChip::fromImage(family, image, factoryWords);
    if (!chip)
        return {};
    bus.plug(chip);
    D2xxDriver *const previous = D2XXUnit::Driver();
    D2XXUnit::SetDriver(&driver);
    const sequence::Outcome run = sequence::runReprogrammingSequence(serial, kDesignation);
    D2XXUnit::SetDriver(previous);
    if (!run.errorBoxes.empty() || !run.programmed)
        return {};
    return chip->configImage();
}

// The first listed adapter as FTDI's own FT_EEPROM_Read decodes it.
struct FtdiDecoded {
    FT_STATUS status = FT_OTHER_ERROR;
    std::vector<unsigned long> fields;  // every record field
    std::string manufacturer, manufacturerId, description, serial;
};

FtdiDecoded ftdiRead(eeprom::Family family)
{
    FtdiDecoded d;
    FT_HANDLE handle = nullptr;
    d.status = library().open(0, &handle);
    if (d.status != FT_OK)
        return d;
    char strings[4][FT_EEPROM_STRING_BUFFER] = {};
    if (family == eeprom::Family::FT232R) {
        FT_EEPROM_232R record{};
        record.common.deviceType = FT_DEVICE_232R;
        d.status = library().eepromRead(handle, &record, sizeof record, strings[0], strings[1],
                                        strings[2], strings[3]);
        d.fields = recordFields(record);
    } else {
        FT_EEPROM_X_SERIES record{};
        record.common.deviceType = FT_DEVICE_X_SERIES;
        d.status = library().eepromRead(handle, &record, sizeof record, strings[0], strings[1],
                                        strings[2], strings[3]);
        d.fields = recordFields(record);
    }
    library().close(handle);
    d.manufacturer = strings[0];
    d.manufacturerId = strings[1];
    d.description = strings[2];
    d.serial = strings[3];
    return d;
}

// Index of SerNumEnable among the record fields.
constexpr std::size_t kSerNumEnableField = 3;

class OverFtdiLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        FTDILIB_REQUIRE_LIBRARY();
        D2XXUnit::ResetState();
        D2XXUnit::SetDriver(library().driver);
    }

    void TearDown() override
    {
        if (chip_) {
            testbed().unplug(chip_);
            // The next test starts with no adapter listed.
            EXPECT_TRUE(ftdilib::eventually([] { return !sequence::detectAdapter().found; }));
        }
        D2XXUnit::SetDriver(nullptr);
        D2XXUnit::ResetState();
    }

    // Plugs the image in and waits until a poll picks it.
    void plug(eeprom::Family family, const eeprom::Bytes &image, const eeprom::Bytes &factoryWords)
    {
        const Decoded d = decode(family, image);
        ASSERT_TRUE(d.ok);
        // FTDI's library for Linux lists other vendor and product IDs only
        // when told (on Windows FTDI's driver binds by its INF instead).
        ASSERT_EQ(library().setVidPid(d.vendorId, d.productId), FT_OK);
        chip_ = std::make_shared<Chip>(emulatedFamily(family), image, factoryWords);
        ftdilib::plug(chip_);
        sequence::Detected detected;
        ASSERT_TRUE(ftdilib::eventually([&] {
            detected = sequence::detectAdapter();
            return detected.found && detected.serial == d.strings.serial;
        })) << "not picked: '" << detected.description << "' '" << detected.serial << "'";
        serial_ = d.strings.serial;
    }

    // Presses "Umprogrammieren" for kDesignation and judges the result
    // twice: the image the simulated chips end with, and FTDI's own decoder,
    // which must read the new description, the old serial number,
    // SerNumEnable 1 and every other field as it decodes the original.
    void reprogramAndJudge(eeprom::Family family, const eeprom::Bytes &expected)
    {
        const FtdiDecoded original = ftdiRead(family);
        ASSERT_EQ(original.status, FT_OK);

        const sequence::Outcome run = sequence::runReprogrammingSequence(serial_, kDesignation);
        EXPECT_TRUE(run.errorBoxes.empty()) << run.errorBoxes.front();
        EXPECT_TRUE(run.programmed);
        EXPECT_EQ(chip_->image(), expected);
        EXPECT_EQ(chip_->liveDescription(), kDesignation);

        const FtdiDecoded now = ftdiRead(family);
        ASSERT_EQ(now.status, FT_OK);
        EXPECT_EQ(now.description, kDesignation);
        EXPECT_EQ(now.serial, original.serial);
        EXPECT_EQ(now.manufacturer, original.manufacturer);
        EXPECT_EQ(now.manufacturerId, original.manufacturerId);
        std::vector<unsigned long> fields = original.fields;
        fields[kSerNumEnableField] = 1;
        EXPECT_EQ(now.fields, fields);
    }

    std::shared_ptr<Chip> chip_;
    std::string serial_;
};

class RealImage : public OverFtdiLibrary, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(RealImage, ReprogrammedAsOverTheSimulatedChips)
{
    const ImageCase &c = GetParam();
    const eeprom::Family family = realimages::familyOf(c.file);
    const eeprom::Bytes image = imageOf(c);
    const eeprom::Bytes factoryWords =
        family == eeprom::Family::FT232R ? factoryWordsOf(c.file) : eeprom::Bytes{};
    ASSERT_FALSE(image.empty());
    ASSERT_NO_FATAL_FAILURE(plug(family, image, factoryWords));
    const eeprom::Bytes expected = simulatedResult(family, image, factoryWords, serial_);
    ASSERT_FALSE(expected.empty());

    reprogramAndJudge(family, expected);
}

INSTANTIATE_TEST_SUITE_P(Images, RealImage, ::testing::ValuesIn(kRealImages), caseName);


// --- faults ----------------------------------------------------------------

struct PulledCase {
    const char *name;
    const char *file;
    const char *builtInDescription;  // what the chip shows while its checksum is wrong
};

void PrintTo(const PulledCase &c, std::ostream *out) { *out << c.file; }

class PulledAdapter : public OverFtdiLibrary, public ::testing::WithParamInterface<PulledCase> {};

// Pulled at its tenth word write: the operator is told the adapter is gone,
// plugs it in again (it now shows the chip's built-in description and no
// serial number) and presses again, which finishes the image.
TEST_P(PulledAdapter, ReportedAndFinishedByPressingAgainAfterReplug)
{
    const PulledCase &c = GetParam();
    const eeprom::Family family = realimages::familyOf(c.file);
    const eeprom::Bytes image = realimages::load(c.file);
    ASSERT_NO_FATAL_FAILURE(plug(family, image, factoryWordsOf(c.file)));
    const Decoded old = decode(family, image);
    const eeprom::Bytes expected = simulatedResult(family, image, factoryWordsOf(c.file), serial_);
    ASSERT_FALSE(expected.empty());

    ftdilib::pullAtWrite(chip_, 10);
    sequence::Outcome run = sequence::runReprogrammingSequence(serial_, kDesignation);
    EXPECT_EQ(run.program, FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(run.errorBoxes, (std::vector<std::string>{"FT_EEPROM_Program  - Device not found...",
                                                        "FT_CyclePort - Device not found..."}));

    ftdilib::replug(chip_);
    sequence::Detected detected;
    ASSERT_TRUE(ftdilib::eventually([&] {
        detected = sequence::detectAdapter();
        return detected.found && detected.description == c.builtInDescription;
    })) << detected.description;
    EXPECT_EQ(detected.serial, "");

    run = sequence::runReprogrammingSequence(detected.serial, kDesignation);
    // The serial number appears again with the finished image, so the port
    // cycle's reset finds the descriptors changed: the kernel enumerates the
    // adapter anew, and FTDI's library for Linux answers that reset with
    // FT_IO_ERROR. (On Windows, FTDI's driver cycles the port itself.)
    EXPECT_EQ(run.cycle, FT_IO_ERROR);
    EXPECT_EQ(run.errorBoxes, (std::vector<std::string>{"FT_CyclePort - General IO error..."}));
    EXPECT_TRUE(run.programmed);
    const auto logged = [&](const std::string &line) {
        return std::find(run.log.begin(), run.log.end(), line) != run.log.end();
    };
    EXPECT_TRUE(logged("Desc:  " + old.strings.description));
    EXPECT_TRUE(logged("Sernr: " + old.strings.serial));
    EXPECT_EQ(chip_->image(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    AtTheTenthWordWrite, PulledAdapter,
    ::testing::Values(PulledCase{"FT232R", "ft232r_pyftdi_um232r.bin", "FT232R USB UART"},
                      PulledCase{"FTX", "ftx_ch2i_teleinfo.bin", "FT230X Basic UART"}),
    [](const ::testing::TestParamInfo<PulledCase> &info) { return std::string(info.param.name); });

enum class Passing { Refused, NotTaken };

struct PassingCase {
    const char *name;
    const char *file;
    Passing fault;
};

void PrintTo(const PassingCase &c, std::ostream *out) { *out << c.name; }

class PassingFault : public OverFtdiLibrary, public ::testing::WithParamInterface<PassingCase> {};

// A word write the chip refuses once (FTDI's library answers FT_IO_ERROR, as
// for a pulled adapter) is made again; a word that does not take is written
// again after its read-back. Either way the operator sees no box and the
// adapter ends with the same image as without the fault.
TEST_P(PassingFault, HealedWithNoBox)
{
    const PassingCase &c = GetParam();
    const eeprom::Family family = realimages::familyOf(c.file);
    const eeprom::Bytes image = realimages::load(c.file);
    ASSERT_NO_FATAL_FAILURE(plug(family, image, factoryWordsOf(c.file)));
    const eeprom::Bytes expected = simulatedResult(family, image, factoryWordsOf(c.file), serial_);
    ASSERT_FALSE(expected.empty());

    if (c.fault == Passing::Refused)
        chip_->stallWriteAt(10);
    else
        chip_->ignoreWriteAt(10);
    reprogramAndJudge(family, expected);
}

INSTANTIATE_TEST_SUITE_P(
    AtTheTenthWordWrite, PassingFault,
    ::testing::Values(PassingCase{"FT232R_refused", "ft232r_pyftdi_um232r.bin", Passing::Refused},
                      PassingCase{"FT232R_not_taken", "ft232r_pyftdi_um232r.bin", Passing::NotTaken},
                      PassingCase{"FTX_refused", "ftx_ch2i_teleinfo.bin", Passing::Refused},
                      PassingCase{"FTX_not_taken", "ftx_ch2i_teleinfo.bin", Passing::NotTaken}),
    [](const ::testing::TestParamInfo<PassingCase> &info) { return std::string(info.param.name); });


// --- an adapter FTDI's library cannot open -----------------------------------------

// While the kernel's serial driver has the adapter (on a bench PC: the VCP
// driver, or a terminal on its port), FTDI's library lists it without type,
// strings or location: the poll passes it over ("--", "Keine Verbindung")
// and picks it once it is free.
TEST_F(OverFtdiLibrary, AnAdapterHeldElsewhereIsPassedOverUntilFree)
{
    const eeprom::Bytes image = realimages::load("ftx_pyftdi_ft230x.bin");
    chip_ = std::make_shared<Chip>(ftdiemu::Family::FTX, image);
    testbed().plug(chip_);
    std::uint32_t count = 0;
    ASSERT_TRUE(ftdilib::eventually(
        [&] { return library().createDeviceInfoList(&count) == FT_OK && count == 1; }));
    EXPECT_FALSE(sequence::detectAdapter().found);
    D2XXUnit::ErrorReportEnabled = false;
    EXPECT_EQ(D2XXUnit::GetFTDeviceCount(), FT_OK);
    EXPECT_EQ(D2XXUnit::DeviceCount, 0u);

    ftdilib::detachKernelDriver(*chip_);
    sequence::Detected detected;
    EXPECT_TRUE(ftdilib::eventually([&] {
        detected = sequence::detectAdapter();
        return detected.found;
    }));
    EXPECT_EQ(detected.serial, "FT3KMGTL");
}

// --- FTDI's own programmer beside ours ---------------------------------------------

std::string countsText(const ftdiemu::Counts &c)
{
    return std::to_string(c.controlTransfers()) + " control transfers: " +
           std::to_string(c.eepromReads) + " EEPROM word reads, " +
           std::to_string(c.eepromWrites) + " word writes, " + std::to_string(c.latencyGets) +
           " latency reads, " + std::to_string(c.latencySets) + " latency sets, " +
           std::to_string(c.sioOther + c.stringDescriptors + c.otherStandard) + " other";
}

class BesideFtdiProgrammer : public OverFtdiLibrary,
                             public ::testing::WithParamInterface<const char *> {};

// The same change (new description, SerNumEnable 1) programmed once with
// FTDI's FT_EEPROM_Program and once with our engine, from the same image:
// both leave the same bytes, which FTDI's decoder reads back alike. The
// transfers each one costs are printed and recorded (test properties "ftdi"
// and "ours").
TEST_P(BesideFtdiProgrammer, BothLeaveTheSameImage)
{
    const std::string file = GetParam();
    const eeprom::Family family = realimages::familyOf(file);
    const eeprom::Bytes image = realimages::load(file);
    ASSERT_NO_FATAL_FAILURE(plug(family, image, factoryWordsOf(file)));

    // FTDI's programmer.
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(library().open(0, &handle), FT_OK);
    char strings[4][FT_EEPROM_STRING_BUFFER] = {};
    FT_EEPROM_232R r{};
    FT_EEPROM_X_SERIES x{};
    r.common.deviceType = FT_DEVICE_232R;
    x.common.deviceType = FT_DEVICE_X_SERIES;
    void *record = family == eeprom::Family::FT232R ? static_cast<void *>(&r) : &x;
    const std::uint32_t size = family == eeprom::Family::FT232R ? sizeof r : sizeof x;
    ASSERT_EQ(library().eepromRead(handle, record, size, strings[0], strings[1], strings[2],
                                   strings[3]),
              FT_OK);
    std::strcpy(strings[2], kDesignation);
    r.common.SerNumEnable = x.common.SerNumEnable = 1;
    chip_->resetCounts();
    EXPECT_EQ(library().eepromProgram(handle, record, size, strings[0], strings[1], strings[2],
                                      strings[3]),
              FT_OK);
    const ftdiemu::Counts ftdi = chip_->counts();
    library().close(handle);
    const eeprom::Bytes ftdiImage = chip_->image();
    const FtdiDecoded byFtdi = ftdiRead(family);

    // Ours, from the same image.
    chip_->setImage(image);
    ftdilib::replug(chip_);
    ASSERT_TRUE(ftdilib::eventually([&] { return sequence::detectAdapter().serial == serial_; }));
    D2XXUnit::ErrorReportEnabled = true;
    ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Serial_Number(serial_), FT_OK);
    FT_EEPROM_HEADER *header = &D2XXUnit::EepromX.common;
    if (family == eeprom::Family::FT232R) {
        ASSERT_EQ(D2XXUnit::ReadEeprom232R(true), FT_OK);
        header = &D2XXUnit::Eeprom232R.common;
    } else {
        ASSERT_EQ(D2XXUnit::ReadEepromXSeries(true), FT_OK);
    }
    std::strcpy(D2XXUnit::DescriptionBuf, kDesignation);
    header->SerNumEnable = 1;
    chip_->resetCounts();
    EXPECT_EQ(family == eeprom::Family::FT232R ? D2XXUnit::ProgramEeprom232R()
                                               : D2XXUnit::ProgramEepromXSeries(),
              FT_OK);
    const ftdiemu::Counts ours = chip_->counts();
    EXPECT_EQ(D2XXUnit::CloseFTDevice(), FT_OK);
    const FtdiDecoded byUs = ftdiRead(family);
    const eeprom::Bytes ourImage = chip_->image();

    EXPECT_EQ(ourImage, ftdiImage);
    ASSERT_EQ(byFtdi.status, FT_OK);
    ASSERT_EQ(byUs.status, FT_OK);
    EXPECT_EQ(byUs.fields, byFtdi.fields);
    EXPECT_EQ(byUs.manufacturer, byFtdi.manufacturer);
    EXPECT_EQ(byUs.description, byFtdi.description);
    EXPECT_EQ(byUs.serial, byFtdi.serial);
    RecordProperty("ftdi", countsText(ftdi));
    RecordProperty("ours", countsText(ours));
    std::printf("%s\n  FTDI's FT_EEPROM_Program: %s\n  ours:                     %s\n",
                file.c_str(), countsText(ftdi).c_str(), countsText(ours).c_str());
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, BesideFtdiProgrammer,
                         ::testing::Values("ft232r_pyftdi_um232r.bin", "ftx_pyftdi_ft230x.bin"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param).rfind("ft232r", 0) == 0 ? "FT232R"
                                                                                   : "FTX";
                         });

}  // namespace
