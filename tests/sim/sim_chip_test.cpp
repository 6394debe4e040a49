// The simulated chips keep the EEPROM rules of the real ones; these tests
// drive them word by word through a ChipPort.
#include "backends/sim/sim_chip.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

using chip::ChipResult;
using sim::SimBus;
using sim::SimChip;

namespace {

std::string vector(const std::string &name) { return std::string(USBE_VECTORS_DIR) + "/" + name; }

const char *const kFt232rFile = "ft232r_pyftdi_um232r.bin";
const char *const kFtxFile = "ftx_forum_ft230x_DAWEG746.bin";

struct Plugged {
    SimBus bus;
    std::shared_ptr<SimChip> chip;
    std::unique_ptr<chip::ChipPort> port;

    explicit Plugged(std::shared_ptr<SimChip> c) : chip(std::move(c))
    {
        EXPECT_TRUE(chip);
        bus.plug(chip);
        std::vector<chip::ChipInfo> chips;
        EXPECT_EQ(bus.enumerate(chips), ChipResult::Ok);
        EXPECT_EQ(bus.open(chips.at(0), port), ChipResult::Ok);
    }
};

// FT232R: what each write sequence leaves in words 0x10/0x11/0x12/0x13/0x40/0x41.
TEST(SimFt232r, WritesNeedUnlockAndWholePairs)
{
    struct Case {
        const char *name;
        std::uint8_t latency;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> writes;
        std::map<std::uint16_t, std::uint16_t> changed;  // words expected to differ
    };
    const Case cases[] = {
        {"locked pair", 16, {{0x10, 0x1111}, {0x11, 0x2222}}, {}},
        {"pair written odd first", 0x77, {{0x11, 0x2222}, {0x10, 0x1111}}, {{0x11, 0x2222}}},
        {"even word alone", 0x77, {{0x10, 0x1111}}, {}},
        {"unlocked pair", 0x77, {{0x10, 0x1111}, {0x11, 0x2222}}, {{0x10, 0x1111}, {0x11, 0x2222}}},
        {"second even write replaces the latch", 0x77,
         {{0x10, 0x1111}, {0x10, 0x3333}, {0x11, 0x2222}}, {{0x10, 0x3333}, {0x11, 0x2222}}},
        {"latch lands in the odd word's partner", 0x77,
         {{0x10, 0x1111}, {0x13, 0x2222}}, {{0x12, 0x1111}, {0x13, 0x2222}}},
        {"a committed pair leaves nothing latched", 0x77,
         {{0x10, 0x1111}, {0x11, 0x2222}, {0x13, 0x4444}},
         {{0x10, 0x1111}, {0x11, 0x2222}, {0x13, 0x4444}}},
        {"factory words", 0x77, {{0x40, 0x1111}, {0x41, 0x2222}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Plugged p(SimChip::fromFile(vector(kFt232rFile)));
        ASSERT_EQ(p.port->setLatency(c.latency), ChipResult::Ok);
        std::map<std::uint16_t, std::uint16_t> before;
        for (std::uint16_t w : {0x10, 0x11, 0x12, 0x13, 0x40, 0x41})
            before[w] = p.chip->word(w);
        for (const auto &[address, value] : c.writes)
            EXPECT_EQ(p.port->writeWord(address, value), ChipResult::Ok);  // always acknowledged
        for (const auto &[w, old] : before) {
            const auto it = c.changed.find(w);
            EXPECT_EQ(p.chip->word(w), it == c.changed.end() ? old : it->second) << "word " << w;
        }
    }
}

TEST(SimFt232r, ReadsPastFactoryWordsAreErased)
{
    Plugged p(SimChip::fromFile(vector(kFt232rFile)));
    std::uint16_t value = 0;
    EXPECT_EQ(p.port->readWord(0x50, value), ChipResult::Ok);
    EXPECT_EQ(value, 0xFFFF);
    EXPECT_EQ(p.port->readWord(0x4F, value), ChipResult::Ok);
}

TEST(SimFt232r, FactoryWordsFromSideFileOrMadeUp)
{
    // The side file of this image starts with 0x0429, 0xFBD6.
    auto withSide = SimChip::fromFile(vector("ft232r_ninjascan_factory_A6RHGU7S.bin"));
    ASSERT_TRUE(withSide);
    EXPECT_EQ(withSide->word(0x40), 0x0429);
    EXPECT_EQ(withSide->word(0x41), 0xFBD6);
    auto without = SimChip::fromFile(vector(kFt232rFile));
    ASSERT_TRUE(without);
    EXPECT_EQ(without->word(0x41), static_cast<std::uint16_t>(~without->word(0x40)));
}

TEST(SimFtx, FactoryWordsRefuseWritesOtherWordsNeedNoUnlock)
{
    Plugged p(SimChip::fromFile(vector(kFtxFile)));
    const std::uint16_t factory = p.chip->word(0x40);
    EXPECT_EQ(p.port->writeWord(0x40, 0x1234), ChipResult::IoError);
    EXPECT_EQ(p.port->writeWord(0x4F, 0x1234), ChipResult::IoError);
    EXPECT_EQ(p.chip->word(0x40), factory);

    std::uint16_t value = 0;
    EXPECT_EQ(p.port->readWord(0x80, value), ChipResult::Ok);
    EXPECT_EQ(value, 0xFFFF);  // second user area blank
    EXPECT_EQ(p.port->writeWord(0x80, 0x0102), ChipResult::Ok);  // single word, no unlock
    EXPECT_EQ(p.port->writeWord(0x12, 0x0304), ChipResult::Ok);
    EXPECT_EQ(p.chip->word(0x80), 0x0102);
    EXPECT_EQ(p.chip->word(0x12), 0x0304);
    EXPECT_EQ(p.port->readWord(0x400, value), ChipResult::IoError);  // past the 2 KiB memory
}

// The chip serves the strings it enumerated with until a port reset; an
// EEPROM that no longer checks out gives the family's defaults.
TEST(SimChipStrings, LoadedAtPlugAndResetOnly)
{
    struct Case {
        const char *file;
        eeprom::UsbStrings before;
        eeprom::UsbStrings fallback;
    };
    const Case cases[] = {
        {kFt232rFile, {"FTDI", "UM232R USB <-> Serial", "FTGXSYWJ"}, {"FTDI", "FT232R USB UART", ""}},
        {kFtxFile, {"FTDI", "FT230X Basic UART", "DAWEG746"}, {"FTDI", "FT230X Basic UART", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Plugged p(SimChip::fromFile(vector(c.file)));
        EXPECT_EQ(p.chip->liveStrings().description, c.before.description);
        EXPECT_EQ(p.chip->liveStrings().serial, c.before.serial);
        EXPECT_EQ(p.port->info().serial, c.before.serial);

        // Change the vendor ID word (and its pair partner as it is): checksum now wrong.
        ASSERT_EQ(p.port->setLatency(0x77), ChipResult::Ok);
        ASSERT_EQ(p.port->writeWord(0x02, 0x0000), ChipResult::Ok);
        ASSERT_EQ(p.port->writeWord(0x03, p.chip->word(0x03)), ChipResult::Ok);
        ASSERT_EQ(p.chip->word(0x02), 0x0000);
        EXPECT_EQ(p.chip->liveStrings().serial, c.before.serial);
        EXPECT_EQ(p.chip->liveVendorId(), 0x0403);

        ASSERT_EQ(p.port->resetPort(), ChipResult::Ok);
        const eeprom::UsbStrings now = p.chip->liveStrings();
        EXPECT_EQ(now.manufacturer, c.fallback.manufacturer);
        EXPECT_EQ(now.description, c.fallback.description);
        EXPECT_EQ(now.serial, "");
        EXPECT_EQ(p.chip->liveVendorId(), 0x0403);
        std::vector<chip::ChipInfo> chips;
        ASSERT_EQ(p.bus.enumerate(chips), ChipResult::Ok);
        ASSERT_EQ(chips.size(), 1u);
        EXPECT_EQ(chips[0].serial, "");
        // The port is still usable after the reset.
        std::uint16_t value = 0;
        EXPECT_EQ(p.port->readWord(0, value), ChipResult::Ok);
    }
}

// A port reset sets the latency timer back to the chips' default (16 ms),
// whatever a program set it to, the FT232R's write unlock included; so does
// plugging in.
TEST(SimChipReset, LatencyTimerGoesBackToItsDefault)
{
    for (const char *file : {kFt232rFile, kFtxFile}) {
        for (const std::uint8_t set : {std::uint8_t{0x77}, std::uint8_t{1}}) {
            SCOPED_TRACE(std::string(file) + ", set to " + std::to_string(set));
            Plugged p(SimChip::fromFile(vector(file)));
            std::uint8_t latency = 0;
            ASSERT_EQ(p.port->getLatency(latency), ChipResult::Ok);
            EXPECT_EQ(latency, 16);
            ASSERT_EQ(p.port->setLatency(set), ChipResult::Ok);
            ASSERT_EQ(p.port->resetPort(), ChipResult::Ok);
            ASSERT_EQ(p.port->getLatency(latency), ChipResult::Ok);
            EXPECT_EQ(latency, 16);
            EXPECT_EQ(p.chip->latency(), 16);
        }
    }
}

// With the serial-number enable bit clear, a chip enumerates without a
// serial number, although its EEPROM holds one: at plug-in and after a reset.
TEST(SimChipStrings, NoSerialNumberWhileItsEnableBitIsClear)
{
    for (const char *file : {kFt232rFile, kFtxFile}) {
        SCOPED_TRACE(file);
        auto original = SimChip::fromFile(vector(file));
        ASSERT_TRUE(original);
        const eeprom::Family family = original->family();
        eeprom::Bytes image = original->configImage();
        image[0x0A] &= static_cast<std::uint8_t>(~0x08);
        const bool ft232r = family == eeprom::Family::FT232R;
        eeprom::setWord(image, ft232r ? eeprom::ft232r::kChecksumWord : eeprom::ftx::kChecksumWord,
                        ft232r ? eeprom::ft232r::checksum(image) : eeprom::ftx::checksum(image));

        Plugged p(SimChip::fromImage(family, image));
        EXPECT_EQ(p.chip->liveStrings().serial, "");
        EXPECT_EQ(p.port->info().serial, "");
        EXPECT_EQ(p.chip->liveStrings().description, original->liveStrings().description);
        ASSERT_EQ(p.port->resetPort(), ChipResult::Ok);
        std::vector<chip::ChipInfo> chips;
        ASSERT_EQ(p.bus.enumerate(chips), ChipResult::Ok);
        ASSERT_EQ(chips.size(), 1u);
        EXPECT_EQ(chips[0].serial, "");
        EXPECT_EQ(chips[0].description, original->liveStrings().description);
    }
}

TEST(SimChipFactory, FreshChipsOfBothFamilies)
{
    for (auto family : {eeprom::Family::FT232R, eeprom::Family::FTX}) {
        auto chip = SimChip::factoryNew(family, {"Maker", "Widget", "SN0001"});
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->family(), family);
        EXPECT_EQ(chip->bcdDevice(), family == eeprom::Family::FT232R ? 0x0600 : 0x1000);
        EXPECT_EQ(chip->liveStrings().manufacturer, "Maker");
        EXPECT_EQ(chip->liveStrings().description, "Widget");
        EXPECT_EQ(chip->liveStrings().serial, "SN0001");
        EXPECT_EQ(chip->liveVendorId(), 0x0403);
        EXPECT_EQ(chip->liveProductId(), family == eeprom::Family::FT232R ? 0x6001 : 0x6015);
        EXPECT_EQ(chip->word(0x41), static_cast<std::uint16_t>(~chip->word(0x40)));
        EXPECT_EQ(chip->configImage().size(), family == eeprom::Family::FT232R ? 128u : 256u);
    }
    EXPECT_FALSE(SimChip::factoryNew(eeprom::Family::FTX, {"M", std::string(60, 'D'), "S"}));
    // The made-up FT-X factory words are covered by the checksum, which checks out.
    auto ftx = SimChip::factoryNew(eeprom::Family::FTX, {"M", "D", "S"});
    FT_EEPROM_X_SERIES record{};
    eeprom::UsbStrings strings;
    EXPECT_EQ(eeprom::ftx::decode(ftx->configImage(), record, strings), eeprom::CodecStatus::Ok);
}

TEST(SimChipFiles, RejectsWrongSizes)
{
    EXPECT_FALSE(SimChip::fromFile(vector("no-such-file.bin")));
    EXPECT_FALSE(SimChip::fromFile(vector("ft232r_ninjascan_factory_A6RHGU7S.words40-4f.bin")));
    EXPECT_FALSE(SimChip::fromImage(eeprom::Family::FT232R, eeprom::Bytes(256, 0)));
    EXPECT_FALSE(SimChip::fromImage(eeprom::Family::FTX, eeprom::Bytes(128, 0)));
}

TEST(SimBusTest, EnumeratesInPlugOrderAndOpensByLocation)
{
    SimBus bus;
    auto a = SimChip::factoryNew(eeprom::Family::FTX, {"FTDI", "A", "SA"});
    auto b = SimChip::factoryNew(eeprom::Family::FT232R, {"FTDI", "B", "SB"});
    auto c = SimChip::factoryNew(eeprom::Family::FTX, {"FTDI", "C", "SC"});
    const std::string la = bus.plug(a), lb = bus.plug(b), lc = bus.plug(c);
    EXPECT_NE(la, lb);
    EXPECT_NE(lb, lc);
    std::vector<chip::ChipInfo> chips;
    ASSERT_EQ(bus.enumerate(chips), ChipResult::Ok);
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0].serial, "SA");
    EXPECT_EQ(chips[1].serial, "SB");
    EXPECT_EQ(chips[1].family, eeprom::Family::FT232R);
    EXPECT_EQ(chips[1].bcdDevice, 0x0600);
    EXPECT_EQ(chips[2].location, lc);

    std::unique_ptr<chip::ChipPort> port, second;
    ASSERT_EQ(bus.open(chips[1], port), ChipResult::Ok);
    EXPECT_EQ(port->info().serial, "SB");
    EXPECT_EQ(bus.open(chips[1], second), ChipResult::Busy);
    port.reset();
    EXPECT_EQ(bus.open(chips[1], second), ChipResult::Ok);

    bus.unplug(b);
    std::uint16_t value = 0;
    std::uint8_t latency = 0;
    EXPECT_EQ(second->readWord(0, value), ChipResult::Gone);
    EXPECT_EQ(second->writeWord(0, 0), ChipResult::Gone);
    EXPECT_EQ(second->getLatency(latency), ChipResult::Gone);
    EXPECT_EQ(second->setLatency(1), ChipResult::Gone);
    EXPECT_EQ(second->resetPort(), ChipResult::Gone);
    EXPECT_EQ(bus.open(chips[1], port), ChipResult::NotFound);
    ASSERT_EQ(bus.enumerate(chips), ChipResult::Ok);
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[1].serial, "SC");

    // Plugged in again: a new attachment; the old port stays dead.
    const std::string again = bus.plug(b);
    EXPECT_NE(again, lb);
    EXPECT_EQ(second->readWord(0, value), ChipResult::Gone);
    ASSERT_EQ(bus.enumerate(chips), ChipResult::Ok);
    EXPECT_EQ(chips.back().serial, "SB");
}

TEST(SimFaults, FailDropAndWritesThatDoNotStick)
{
    Plugged p(SimChip::fromFile(vector(kFtxFile)));
    std::uint16_t value = 0;
    std::uint8_t latency = 0;

    p.chip->failTransferAt(2);
    EXPECT_EQ(p.port->readWord(0, value), ChipResult::Ok);
    EXPECT_EQ(p.port->readWord(0, value), ChipResult::IoError);
    EXPECT_EQ(p.port->readWord(0, value), ChipResult::Ok);

    const std::uint16_t old = p.chip->word(0x05);
    p.chip->setWritesStick(false);
    EXPECT_EQ(p.port->writeWord(0x05, old ^ 0xFFFF), ChipResult::Ok);
    EXPECT_EQ(p.chip->word(0x05), old);
    p.chip->clearFaults();
    EXPECT_EQ(p.port->writeWord(0x05, old), ChipResult::Ok);

    p.chip->resetCounts();
    p.chip->dropOffBusAt(3);
    EXPECT_EQ(p.port->getLatency(latency), ChipResult::Ok);
    EXPECT_EQ(p.port->writeWord(0x05, old), ChipResult::Ok);
    EXPECT_EQ(p.port->readWord(0, value), ChipResult::Gone);
    EXPECT_EQ(p.port->readWord(0, value), ChipResult::Gone);
    std::vector<chip::ChipInfo> chips;
    ASSERT_EQ(p.bus.enumerate(chips), ChipResult::Ok);
    EXPECT_TRUE(chips.empty());
    EXPECT_TRUE(p.bus.chips().empty());

    const sim::TransferCounts counts = p.chip->counts();
    EXPECT_EQ(counts.latency, 1u);
    EXPECT_EQ(counts.eepromWrites, 1u);
    EXPECT_EQ(counts.eepromReads, 0u);  // transfers to a chip that is gone never reach it
    EXPECT_EQ(counts.total(), 2u);
}

}  // namespace

TEST(SimFaults, RunOfFailedTransfersReachesNothing)
{
    Plugged p(SimChip::fromFile(vector(kFtxFile)));
    const std::uint16_t old = p.chip->word(0x05);
    std::uint16_t value = 0;
    p.chip->failTransferAt(2, 3);
    EXPECT_EQ(p.port->readWord(0, value), ChipResult::Ok);
    EXPECT_EQ(p.port->writeWord(0x05, old ^ 1), ChipResult::IoError);
    EXPECT_EQ(p.port->writeWord(0x05, old ^ 2), ChipResult::IoError);
    EXPECT_EQ(p.port->readWord(0x05, value), ChipResult::IoError);
    EXPECT_EQ(p.chip->word(0x05), old);
    EXPECT_EQ(p.port->readWord(0x05, value), ChipResult::Ok);
    EXPECT_EQ(value, old);
    EXPECT_EQ(p.chip->counts().total(), 5u);
}

// A write that is acknowledged but not stored, in each position it can take.
TEST(SimFaults, IgnoredWrite)
{
    struct Case {
        const char *name;
        const char *file;
        unsigned at;  // transfer of the sequence below that is ignored
        std::map<std::uint16_t, std::uint16_t> changed;
    };
    // FT232R sequence: unlock, 0x10, 0x11, 0x12, 0x13. FT-X: the same without pairing.
    const Case cases[] = {
        {"FT232R even word: odd word commits the old partner", kFt232rFile, 2,
         {{0x11, 0x2222}, {0x12, 0x3333}, {0x13, 0x4444}}},
        {"FT232R odd word: pair not committed", kFt232rFile, 3, {{0x12, 0x3333}, {0x13, 0x4444}}},
        {"FT232R unlock is no write", kFt232rFile, 1,
         {{0x10, 0x1111}, {0x11, 0x2222}, {0x12, 0x3333}, {0x13, 0x4444}}},
        {"FT-X word", kFtxFile, 3, {{0x10, 0x1111}, {0x12, 0x3333}, {0x13, 0x4444}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Plugged p(SimChip::fromFile(vector(c.file)));
        std::map<std::uint16_t, std::uint16_t> before;
        for (std::uint16_t w : {0x10, 0x11, 0x12, 0x13})
            before[w] = p.chip->word(w);
        p.chip->ignoreWriteAt(c.at);
        EXPECT_EQ(p.port->setLatency(0x77), ChipResult::Ok);
        const std::pair<std::uint16_t, std::uint16_t> writes[] = {
            {0x10, 0x1111}, {0x11, 0x2222}, {0x12, 0x3333}, {0x13, 0x4444}};
        for (const auto &[address, value] : writes)
            EXPECT_EQ(p.port->writeWord(address, value), ChipResult::Ok);
        for (const auto &[w, old] : before) {
            const auto it = c.changed.find(w);
            EXPECT_EQ(p.chip->word(w), it == c.changed.end() ? old : it->second) << "word " << w;
        }
    }
}
