// The window's reprogramming over the real Linux driver (libftdi/libusb)
// against emulated adapters that are pulled in the middle of the word writes
// and plugged in again: the first run reports the lost adapter, and pressing
// "Umprogrammieren" once more on the adapter as it is detected now leaves
// exactly the intended image in its EEPROM, its serial number included.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backends/platform/platform_driver.h"
#include "device_access/D2XXUnit.h"
#include "emulator_main.h"
#include "reprogramming_sequence.h"

using ftdiemu::Chip;

namespace {

const std::string kVectors = USBE_VECTORS_DIR;
const char *const kDesignation = "KL3004GOAOROV231100042";  // 22 characters

enum class Cut { FirstWrite, Midway, LastWrite };

struct Case {
    const char *name;
    const char *file;
    const char *serial;
    const char *description;
    const char *builtInDescription;  // what the chip shows while its checksum is wrong
    Cut cut;
};

class InterruptedReprogramming : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        platform_ = makePlatformDriver();
        ASSERT_TRUE(platform_.notice.empty()) << platform_.notice;
        D2XXUnit::ResetState();
        D2XXUnit::SetDriver(platform_.driver.get());
    }
    void TearDown() override
    {
        D2XXUnit::SetDriver(nullptr);
        platform_.driver.reset();
        if (chip_)
            testbed().unplug(chip_);
    }

    PlatformDriver platform_;
    std::shared_ptr<Chip> chip_;
};

TEST_P(InterruptedReprogramming, PressingAgainAfterReplugFinishesTheImage)
{
    const Case &c = GetParam();
    chip_ = Chip::fromFile(kVectors + "/" + c.file);
    testbed().plug(chip_);
    const auto original = chip_->image();

    // The image a reprogramming without faults leaves, and its word writes.
    ASSERT_TRUE(eventually([&] { return sequence::detectAdapter().serial == c.serial; }));
    sequence::Outcome run = sequence::runReprogrammingSequence(c.serial, kDesignation);
    ASSERT_TRUE(run.errorBoxes.empty()) << run.errorBoxes.front();
    const auto intended = chip_->image();
    const unsigned writes = static_cast<unsigned>(chip_->writeLog().size());
    ASSERT_GT(writes, 10u);
    chip_->setImage(original);
    testbed().replug(chip_);
    ASSERT_TRUE(eventually([&] { return sequence::detectAdapter().description == c.description; }));

    // Pressed once: the adapter is pulled at one of its word writes.
    const unsigned at = c.cut == Cut::FirstWrite ? 1 : c.cut == Cut::Midway ? writes / 2 : writes;
    chip_->dropOffBusAtWrite(at);
    run = sequence::runReprogrammingSequence(c.serial, kDesignation);
    EXPECT_EQ(run.program, FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(run.errorBoxes, (std::vector<std::string>{"FT_EEPROM_Program  - Device not found...",
                                                        "FT_CyclePort - Device not found..."}));

    // Plugged in again. Cut before anything was stored, it is unchanged;
    // otherwise its checksum is wrong and it shows its built-in descriptors,
    // without a serial number.
    testbed().replug(chip_);
    const bool unchanged = chip_->image() == original;
    EXPECT_EQ(unchanged, c.cut == Cut::FirstWrite);
    const std::string shown = unchanged ? c.description : c.builtInDescription;
    sequence::Detected detected;
    ASSERT_TRUE(eventually([&] {
        detected = sequence::detectAdapter();
        return detected.found && detected.description == shown;
    })) << detected.description;
    EXPECT_EQ(detected.serial, unchanged ? c.serial : "");

    // Pressed again: the old values are read, and the image is finished.
    run = sequence::runReprogrammingSequence(detected.serial, kDesignation);
    EXPECT_TRUE(run.errorBoxes.empty()) << run.errorBoxes.front();
    EXPECT_TRUE(run.programmed);
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), std::string("Desc:  ") + c.description),
              run.log.end());
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), std::string("Sernr: ") + c.serial), run.log.end());
    EXPECT_EQ(chip_->image(), intended);
    EXPECT_EQ(chip_->liveDescription(), kDesignation);

    // Seen afresh (as after the next re-plug): new description, old serial.
    testbed().replug(chip_);
    ASSERT_TRUE(eventually([&] {
        detected = sequence::detectAdapter();
        return detected.description == kDesignation;
    })) << detected.description;
    EXPECT_EQ(detected.serial, c.serial);
}

INSTANTIATE_TEST_SUITE_P(
    PulledAtAWrite, InterruptedReprogramming,
    ::testing::Values(
        Case{"FT232R_first_write", "ft232r_ninjascan_factory_A6RHGU7S.bin", "A6RHGU7S", "FT232R USB UART",
             "FT232R USB UART", Cut::FirstWrite},
        Case{"FT232R_midway", "ft232r_pyftdi_um232r.bin", "FTGXSYWJ", "UM232R USB <-> Serial",
             "FT232R USB UART", Cut::Midway},
        Case{"FT232R_checksum", "ft232r_pyftdi_um232r.bin", "FTGXSYWJ", "UM232R USB <-> Serial",
             "FT232R USB UART", Cut::LastWrite},
        Case{"FTX_midway", "ftx_ch2i_teleinfo.bin", "TINFO-0000", "Teleinfo", "FT230X Basic UART",
             Cut::Midway},
        Case{"FTX_checksum", "ftx_ch2i_teleinfo.bin", "TINFO-0000", "Teleinfo", "FT230X Basic UART",
             Cut::LastWrite}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
