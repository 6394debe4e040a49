// Adapters that share a serial number, over the real Linux driver
// (libftdi/libusb) against emulated adapters: the open would take whichever
// is listed first, so the window's flow writes into neither and says why.
// One adapter without a serial number is reprogrammed as any other.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backends/platform/platform_driver.h"
#include "device_access/D2XXUnit.h"
#include "emulator_main.h"
#include "real_images.h"
#include "reprogramming_sequence.h"

using ftdiemu::Chip;

namespace {

const char *const kDesignation = "KL3004GOAOROV231100042";

class SharedSerial : public ::testing::Test {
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
        for (const auto &chip : chips_)
            testbed().unplug(chip);
    }
    void plug(ftdiemu::Family family, const eeprom::Bytes &image, int times)
    {
        ASSERT_FALSE(image.empty());
        for (int i = 0; i < times; ++i) {
            chips_.push_back(std::make_shared<Chip>(family, image));
            testbed().plug(chips_.back());
        }
    }

    PlatformDriver platform_;
    std::vector<std::shared_ptr<Chip>> chips_;
};

TEST_F(SharedSerial, TwoAdaptersWithOneSerialNumberAreBothLeftAsTheyWere)
{
    plug(ftdiemu::Family::FT232R, realimages::load("ft232r_pyftdi_um232r.bin"), 2);
    const auto original = chips_[0]->image();
    ASSERT_TRUE(eventually([] { return sequence::detectAdapter().serial == "FTGXSYWJ"; }));

    const sequence::Outcome run = sequence::runReprogrammingSequence("FTGXSYWJ", kDesignation);
    EXPECT_FALSE(run.programmed);
    ASSERT_EQ(run.errorBoxes.size(), 1u);
    EXPECT_NE(run.errorBoxes[0].find("mehrere USB-Adapter mit derselben Seriennummer „FTGXSYWJ“"),
              std::string::npos)
        << run.errorBoxes[0];
    // The log as single bytes: the quotation marks have none and read "?".
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           "Mehrere Adapter mit Seriennummer ?FTGXSYWJ?: nichts geschrieben"}));
    for (const auto &chip : chips_) {
        EXPECT_EQ(chip->image(), original);
        EXPECT_EQ(chip->writeLog().size(), 0u);
    }
}

TEST_F(SharedSerial, AdaptersWithoutSerialNumber)
{
    const eeprom::Bytes image = realimages::withSerialNumberOff("ftx_pyftdi_ft230x.bin");

    // One: opened by its empty serial number and reprogrammed as any other.
    plug(ftdiemu::Family::FTX, image, 1);
    sequence::Detected detected;
    ASSERT_TRUE(eventually([&] {
        detected = sequence::detectAdapter();
        return detected.found;
    }));
    EXPECT_EQ(detected.serial, "");
    sequence::Outcome run = sequence::runReprogrammingSequence("", kDesignation);
    EXPECT_TRUE(run.errorBoxes.empty()) << run.errorBoxes.front();
    EXPECT_TRUE(run.programmed);
    EXPECT_EQ(chips_[0]->eepromDescription(), kDesignation);

    // Two: neither is written.
    plug(ftdiemu::Family::FTX, image, 1);
    ASSERT_TRUE(eventually([] {
        D2XXUnit::GetFTDeviceCount();
        return D2XXUnit::DeviceCount == 2;
    }));
    const auto first = chips_[0]->image();
    const auto second = chips_[1]->image();
    run = sequence::runReprogrammingSequence("", kDesignation);
    EXPECT_FALSE(run.programmed);
    ASSERT_EQ(run.errorBoxes.size(), 1u);
    EXPECT_NE(run.errorBoxes[0].find("mehrere USB-Adapter ohne Seriennummer"), std::string::npos)
        << run.errorBoxes[0];
    EXPECT_EQ(chips_[0]->image(), first);
    EXPECT_EQ(chips_[1]->image(), second);
}

}  // namespace
