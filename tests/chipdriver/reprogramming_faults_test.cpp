// One reprogramming as the program makes it (open by serial number, FT-X
// read, else FT232R read, new description, program, port cycle, close) over
// simulated chips, with a single fault at every transfer it makes: a failed
// transfer, a write acknowledged but not stored, or the adapter unplugged
// (and plugged in again). Transient faults must be healed; an unplugged
// adapter must be left unchanged, finished, or finishable by the next
// reprogramming, also after a second cut on the way to another designation.
// Images that are not our own unfinished work stay refused, and unfinished
// work is finished only on the adapter it belongs to.
#include "chipdriver/eeprom_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backends/sim/sim_chip.h"
#include "d2xx_reprogramming.h"
#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

using eeprom::Bytes;
using eeprom::Family;
using sim::SimBus;
using sim::SimChip;
using d2xxrun::decodes;
using d2xxrun::Outcome;
using d2xxrun::polledSerial;
using d2xxrun::reprogram;

namespace {

std::string vectorPath(const std::string &name) { return std::string(USBE_VECTORS_DIR) + "/" + name; }

const char *const kFt232rFile = "ft232r_ninjascan_factory_A6RHGU7S.bin";
const char *const kFtxFile = "ftx_forum_ft230x_DAWEG746.bin";
const char *const kDesignation = "GW-4711-AB-2403-01234X";
const char *const kOtherDesignation = "GW-0815-CD-2404-98765Y";

enum class Fault { FailedTransfer, WriteNotStored, Unplugged };

const char *nameOf(Fault fault)
{
    switch (fault) {
    case Fault::FailedTransfer:
        return "failed transfer";
    case Fault::WriteNotStored:
        return "write acknowledged, not stored";
    case Fault::Unplugged:
        return "unplugged";
    }
    return "";
}

// The image a fault-free reprogramming leaves, and how many transfers it makes.
struct Reference {
    Bytes original, intended;
    eeprom::UsbStrings strings;  // as enumerated before
    unsigned transfers = 0;
    unsigned firstWrite = 0;  // transfer that writes the first word
    unsigned writes = 0;
};

Reference referenceRun(const char *file, const char *designation = kDesignation)
{
    Reference ref;
    SimBus bus;
    EepromDriver d(bus);
    auto chip = SimChip::fromFile(vectorPath(file));
    bus.plug(chip);
    ref.original = chip->configImage();
    ref.strings = chip->liveStrings();
    const Outcome run = reprogram(d, ref.strings.serial, designation);
    EXPECT_FALSE(run.anyFailure());
    ref.intended = chip->configImage();
    const sim::TransferCounts counts = chip->counts();
    ref.transfers = counts.total();
    ref.writes = counts.eepromWrites;
    // Before the first write: the image read (as often as the program reads
    // it) and, on FT232R, the latency timer read and set to the write unlock.
    chip->resetCounts();
    FT_HANDLE h = nullptr;
    std::vector<char> serial(ref.strings.serial.begin(), ref.strings.serial.end());
    serial.push_back('\0');
    EXPECT_EQ(d.OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
    FT_EEPROM_X_SERIES x{};
    FT_EEPROM_232R r{};
    x.common.deviceType = FT_DEVICE_X_SERIES;
    r.common.deviceType = FT_DEVICE_232R;
    char m[64], mid[64], desc[64], sn[64];
    if (d.EEPROM_Read(h, &x, sizeof x, m, mid, desc, sn) != FT_OK) {
        EXPECT_EQ(d.EEPROM_Read(h, &r, sizeof r, m, mid, desc, sn), FT_OK);
    }
    ref.firstWrite = chip->counts().total() + (chip->family() == Family::FT232R ? 2 : 0) + 1;
    d.Close(h);
    return ref;
}

class EveryTransfer : public ::testing::TestWithParam<const char *> {};

TEST_P(EveryTransfer, ASingleFaultIsHealedOrLeavesAFinishableAdapter)
{
    const Reference ref = referenceRun(GetParam());
    ASSERT_NE(ref.intended, ref.original);
    ASSERT_GT(ref.transfers, 100u);
    for (Fault fault : {Fault::FailedTransfer, Fault::WriteNotStored, Fault::Unplugged}) {
        for (unsigned at = 1; at <= ref.transfers; ++at) {
            SCOPED_TRACE(std::string(nameOf(fault)) + " at transfer " + std::to_string(at) + " of " +
                         std::to_string(ref.transfers));
            SimBus bus;
            EepromDriver d(bus);
            auto chip = SimChip::fromFile(vectorPath(GetParam()));
            bus.plug(chip);
            const Family family = chip->family();
            switch (fault) {
            case Fault::FailedTransfer:
                chip->failTransferAt(at);
                break;
            case Fault::WriteNotStored:
                chip->ignoreWriteAt(at);
                break;
            case Fault::Unplugged:
                chip->dropOffBusAt(at);
                break;
            }
            const Outcome first = reprogram(d, ref.strings.serial, kDesignation);
            const Bytes after = chip->configImage();

            if (fault != Fault::Unplugged) {
                EXPECT_EQ(first.read, FT_OK);
                EXPECT_EQ(first.program, FT_OK);
                EXPECT_EQ(after, ref.intended);
                // The port reset is the last transfer; one that fails is
                // reported, and the adapter shows the new description once
                // it is plugged in again.
                const bool resetFailed = fault == Fault::FailedTransfer && at == ref.transfers;
                EXPECT_EQ(first.cycle, resetFailed ? FT_IO_ERROR : FT_OK);
                if (!resetFailed) {
                    EXPECT_EQ(chip->liveStrings().description, kDesignation);
                    EXPECT_EQ(chip->liveStrings().serial, ref.strings.serial);
                }
                continue;
            }

            // Unplugged: always reported, and the adapter holds the old image,
            // the new one, or a mix of both that it refuses at start-up.
            EXPECT_TRUE(first.anyFailure());
            if (after != ref.original && after != ref.intended) {
                EXPECT_FALSE(decodes(family, after));
                for (std::size_t b = 0; b < after.size(); b += 2)
                    EXPECT_TRUE((after[b] == ref.original[b] && after[b + 1] == ref.original[b + 1]) ||
                                (after[b] == ref.intended[b] && after[b + 1] == ref.intended[b + 1]))
                        << "word " << b / 2;
            }
            bus.plug(chip);
            const std::string serial = polledSerial(d);
            EXPECT_EQ(serial, decodes(family, after) ? ref.strings.serial : "");
            const Outcome second = reprogram(d, serial, kDesignation);
            EXPECT_FALSE(second.anyFailure());
            EXPECT_EQ(chip->configImage(), ref.intended);
            // The read hands out the image before the interrupted write.
            EXPECT_EQ(second.oldSerial, ref.strings.serial);
            EXPECT_TRUE(second.oldDescription == ref.strings.description ||
                        (after == ref.intended && second.oldDescription == kDesignation))
                << second.oldDescription;
            EXPECT_EQ(chip->liveStrings().description, kDesignation);
            EXPECT_EQ(chip->liveStrings().serial, ref.strings.serial);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, EveryTransfer, ::testing::Values(kFt232rFile, kFtxFile),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == kFt232rFile ? "FT232R" : "FTX";
                         });

// A fault that does not go away after every word is in place (FT232R: the
// latency timer put back; FT-X: the checksum's read-back): the status says
// so, the adapter holds the new image, and the next reprogramming finds
// nothing left to write.
TEST(FaultAfterTheLastWord, IsReportedAndTheNewImageStands)
{
    for (const char *file : {kFt232rFile, kFtxFile}) {
        SCOPED_TRACE(file);
        const Reference ref = referenceRun(file);
        SimBus bus;
        EepromDriver d(bus);
        auto chip = SimChip::fromFile(vectorPath(file));
        bus.plug(chip);
        // The transfer before the port reset, the last one of the sequence.
        chip->failTransferAt(ref.transfers - 1, chip::kTransferAttempts);
        const Outcome first = reprogram(d, ref.strings.serial, kDesignation);
        EXPECT_EQ(first.program, FT_IO_ERROR);
        EXPECT_EQ(first.cycle, FT_OK);
        EXPECT_EQ(chip->configImage(), ref.intended);
        EXPECT_EQ(chip->liveStrings().description, kDesignation);

        chip->resetCounts();
        const Outcome second = reprogram(d, ref.strings.serial, kDesignation);
        EXPECT_FALSE(second.anyFailure());
        EXPECT_EQ(second.oldDescription, kDesignation);
        EXPECT_EQ(chip->counts().eepromWrites, 0u);
    }
}

// Cuts a reprogramming off by unplugging the adapter at `transfer`, then
// plugs it in again; returns the image it is left with.
Bytes interruptMidway(EepromDriver &d, SimBus &bus, const std::shared_ptr<SimChip> &chip,
                      const std::string &serial, const char *designation, unsigned transfer)
{
    chip->dropOffBusAt(transfer);
    reprogram(d, serial, designation);
    bus.plug(chip);
    return chip->configImage();
}

class Unfinished : public ::testing::TestWithParam<const char *> {
protected:
    SimBus bus;
    EepromDriver driver{bus};
    std::shared_ptr<SimChip> chip;
    Reference ref;

    void SetUp() override
    {
        ref = referenceRun(GetParam());
        chip = SimChip::fromFile(vectorPath(GetParam()));
        bus.plug(chip);
    }
    // A transfer in the middle of the word writes of a reprogramming.
    unsigned midway() const { return ref.firstWrite + ref.writes / 2; }
};

// Interrupted twice, the second time on the way to another designation: the
// adapter holds words of three images, all of them ours, and the third
// reprogramming still finishes it.
TEST_P(Unfinished, InterruptedAgainOnTheWayToAnotherDesignation)
{
    const Bytes firstCut = interruptMidway(driver, bus, chip, ref.strings.serial, kDesignation, midway());
    ASSERT_FALSE(decodes(chip->family(), firstCut));
    const Bytes secondCut = interruptMidway(driver, bus, chip, "", kOtherDesignation, midway());
    ASSERT_FALSE(decodes(chip->family(), secondCut));
    ASSERT_NE(secondCut, firstCut);

    const Outcome run = reprogram(driver, polledSerial(driver), kOtherDesignation);
    EXPECT_FALSE(run.anyFailure());
    EXPECT_EQ(run.oldDescription, ref.strings.description);
    EXPECT_EQ(run.oldSerial, ref.strings.serial);
    EXPECT_EQ(chip->liveStrings().description, kOtherDesignation);
    EXPECT_EQ(chip->liveStrings().serial, ref.strings.serial);
    EXPECT_TRUE(decodes(chip->family(), chip->configImage()));
}

// The same, with the second run cut at each of its transfers in turn (its
// reads, the latency timer, the first word written, ..., the checksum, the
// port reset): wherever it stops, before any word of the second designation
// landed or after, pressing again finishes the adapter with the second
// designation and the serial number it had before both runs.
TEST_P(Unfinished, InterruptedAgainAtAnyTransferOnTheWayToAnotherDesignation)
{
    const Reference other = referenceRun(GetParam(), kOtherDesignation);
    // One interrupted run, then the second run's transfers counted without a cut.
    unsigned secondRun = 0;
    {
        SimBus b;
        EepromDriver d(b);
        auto c = SimChip::fromFile(vectorPath(GetParam()));
        b.plug(c);
        interruptMidway(d, b, c, ref.strings.serial, kDesignation, midway());
        c->resetCounts();
        ASSERT_FALSE(reprogram(d, "", kOtherDesignation).anyFailure());
        secondRun = c->counts().total();
        ASSERT_EQ(c->configImage(), other.intended);
    }
    ASSERT_GT(secondRun, 50u);
    for (unsigned at = 1; at <= secondRun; ++at) {
        SCOPED_TRACE("second run cut at transfer " + std::to_string(at) + " of " +
                     std::to_string(secondRun));
        SimBus b;
        EepromDriver d(b);
        auto c = SimChip::fromFile(vectorPath(GetParam()));
        b.plug(c);
        const Bytes firstCut = interruptMidway(d, b, c, ref.strings.serial, kDesignation, midway());
        ASSERT_FALSE(decodes(c->family(), firstCut));
        const Bytes secondCut = interruptMidway(d, b, c, "", kOtherDesignation, at);

        const Outcome run = reprogram(d, polledSerial(d), kOtherDesignation);
        EXPECT_FALSE(run.anyFailure());
        EXPECT_EQ(run.oldSerial, ref.strings.serial);
        EXPECT_TRUE(run.oldDescription == ref.strings.description ||
                    (secondCut == other.intended && run.oldDescription == kOtherDesignation))
            << run.oldDescription;
        EXPECT_EQ(c->configImage(), other.intended);
        EXPECT_EQ(c->liveStrings().description, kOtherDesignation);
        EXPECT_EQ(c->liveStrings().serial, ref.strings.serial);
    }
}

// A reprogramming that went through is forgotten: after the adapter was
// reprogrammed from its old description to a designation, a run back to the
// old description that is cut midway leaves words of both images, and
// pressing again still finishes it (had the first run been kept as
// unfinished, the mix would fit both runs and be refused as ambiguous).
TEST_P(Unfinished, AFinishedReprogrammingIsForgotten)
{
    ASSERT_FALSE(reprogram(driver, ref.strings.serial, kDesignation).anyFailure());
    ASSERT_EQ(chip->configImage(), ref.intended);
    const std::string back = ref.strings.description;
    const Bytes cut = interruptMidway(driver, bus, chip, ref.strings.serial, back.c_str(), midway());
    ASSERT_FALSE(decodes(chip->family(), cut));

    const Outcome run = reprogram(driver, polledSerial(driver), back);
    EXPECT_EQ(run.read, FT_OK);
    EXPECT_FALSE(run.anyFailure());
    EXPECT_EQ(run.oldDescription, kDesignation);
    EXPECT_EQ(run.oldSerial, ref.strings.serial);
    EXPECT_TRUE(decodes(chip->family(), chip->configImage()));
    EXPECT_EQ(chip->liveStrings().description, back);
    EXPECT_EQ(chip->liveStrings().serial, ref.strings.serial);
}

// Damaged images are refused and nothing is written, also while an
// unfinished programming is remembered: a word that is neither the old nor
// the new one, or another adapter whose checksum is wrong.
TEST_P(Unfinished, AnyOtherImageThatDoesNotDecodeIsRefused)
{
    const Bytes cut = interruptMidway(driver, bus, chip, ref.strings.serial, kDesignation, midway());
    ASSERT_FALSE(decodes(chip->family(), cut));
    bus.unplug(chip);

    Bytes foreignWord = cut;
    foreignWord[0x09] ^= 0x01;  // max power: differs from the old and the new image
    Bytes damagedOriginal = ref.original;
    damagedOriginal[0x09] ^= 0x01;
    Bytes otherAdapter;
    {
        auto other = SimChip::fromFile(vectorPath(GetParam() == std::string(kFt232rFile)
                                                      ? "ft232r_pyftdi_um232r.bin"
                                                      : "ftx_pyftdi_ft230x.bin"));
        otherAdapter = other->configImage();
        otherAdapter[0x09] ^= 0x01;
    }
    for (const Bytes &image : {foreignWord, damagedOriginal, otherAdapter}) {
        auto damaged = SimChip::fromImage(chip->family(), image);
        ASSERT_TRUE(damaged);
        bus.plug(damaged);
        const Outcome run = reprogram(driver, "", kDesignation);
        EXPECT_EQ(run.open, FT_OK);
        EXPECT_EQ(chip->family() == Family::FTX ? run.readX : run.read232R, FT_EEPROM_NOT_PROGRAMMED);
        EXPECT_FALSE(run.programmed);
        EXPECT_EQ(damaged->counts().eepromWrites, 0u);
        EXPECT_EQ(damaged->configImage(), image);

        // Programming without a read first is refused just the same.
        FT_HANDLE h = nullptr;
        char none[] = "";
        ASSERT_EQ(driver.OpenEx(none, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        FT_EEPROM_X_SERIES x{};
        FT_EEPROM_232R r{};
        x.common.deviceType = FT_DEVICE_X_SERIES;
        r.common.deviceType = FT_DEVICE_232R;
        char m[64] = "FTDI", mid[64] = "", desc[64] = "X", sn[64] = "S";
        const FT_STATUS status = chip->family() == Family::FTX
                                     ? driver.EEPROM_Program(h, &x, sizeof x, m, mid, desc, sn)
                                     : driver.EEPROM_Program(h, &r, sizeof r, m, mid, desc, sn);
        EXPECT_EQ(status, FT_EEPROM_NOT_PROGRAMMED);
        EXPECT_EQ(damaged->counts().eepromWrites, 0u);
        ASSERT_EQ(driver.Close(h), FT_OK);
        bus.unplug(damaged);
    }

    // The adapter that was being written is still recognised and finished.
    bus.plug(chip);
    const Outcome run = reprogram(driver, polledSerial(driver), kDesignation);
    EXPECT_FALSE(run.anyFailure());
    EXPECT_EQ(chip->configImage(), ref.intended);
}

// What is remembered lives in the driver: another driver (a restarted
// program) refuses the half-written adapter like any damaged one.
TEST_P(Unfinished, ANewDriverDoesNotKnowTheUnfinishedWork)
{
    const Bytes cut = interruptMidway(driver, bus, chip, ref.strings.serial, kDesignation, midway());
    ASSERT_FALSE(decodes(chip->family(), cut));
    EepromDriver restarted(bus);
    const Outcome run = reprogram(restarted, polledSerial(restarted), kDesignation);
    EXPECT_EQ(chip->family() == Family::FTX ? run.readX : run.read232R, FT_EEPROM_NOT_PROGRAMMED);
    EXPECT_FALSE(run.programmed);
    EXPECT_EQ(chip->configImage(), cut);
}

// Another adapter of the same kind whose image collides with `image`: two
// characters of its serial number are changed so that the checksum stays.
// Empty when there is no such pair.
template <typename Record, typename Decode, typename Encode>
Bytes collidingTwin(const Bytes &image, std::size_t checksumWord, Decode decode, Encode encode)
{
    Record record{};
    eeprom::UsbStrings strings;
    if (decode(image, record, strings) != eeprom::CodecStatus::Ok)
        return {};
    const std::string characters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string serial = strings.serial;
    for (std::size_t i = 0; i < serial.size(); ++i)
        for (std::size_t j = i + 1; j < serial.size(); ++j)
            for (char a : characters)
                for (char b : characters) {
                    if (a == serial[i] || b == serial[j])
                        continue;
                    strings.serial = serial;
                    strings.serial[i] = a;
                    strings.serial[j] = b;
                    Bytes twin;
                    if (encode(image, record, strings, twin) == eeprom::CodecStatus::Ok &&
                        eeprom::wordAt(twin, checksumWord) == eeprom::wordAt(image, checksumWord))
                        return twin;
                }
    return {};
}

Bytes collidingTwin(Family family, const Bytes &image)
{
    if (family == Family::FT232R)
        return collidingTwin<FT_EEPROM_232R>(image, eeprom::ft232r::kChecksumWord,
                                             eeprom::ft232r::decode, eeprom::ft232r::encode);
    return collidingTwin<FT_EEPROM_X_SERIES>(image, eeprom::ftx::kChecksumWord,
                                             eeprom::ftx::decode, eeprom::ftx::encode);
}

// Two adapters whose images collide (same checksum, serial numbers two
// characters apart), both cut off at the same transfer on their way to the
// same designation, then each plugged in alone and the button pressed again,
// the one cut last first. Each is finished with its own serial number, or,
// where its words no longer tell the two apart, refused ("EEPROM not
// programmed") with nothing written; never given the other's serial number.
TEST_P(Unfinished, TwoCollidingAdaptersAreEachFinishedOnlyAsThemselves)
{
    const Family family = chip->family();
    const Bytes twinImage = collidingTwin(family, ref.original);
    ASSERT_FALSE(twinImage.empty());
    Bytes twinIntended;
    std::string twinSerial;
    {
        SimBus b;
        EepromDriver d(b);
        auto twin = SimChip::fromImage(family, twinImage);
        ASSERT_TRUE(twin);
        b.plug(twin);
        twinSerial = twin->liveStrings().serial;
        ASSERT_FALSE(reprogram(d, twinSerial, kDesignation).anyFailure());
        twinIntended = twin->configImage();
    }
    ASSERT_NE(twinSerial, ref.strings.serial);

    unsigned refused = 0;
    for (unsigned at = 1; at <= ref.transfers; ++at) {
        SCOPED_TRACE("both cut at transfer " + std::to_string(at) + " of " +
                     std::to_string(ref.transfers));
        SimBus b;
        EepromDriver d(b);
        auto first = SimChip::fromFile(vectorPath(GetParam()));
        auto twin = SimChip::fromImage(family, twinImage);
        struct Adapter {
            std::shared_ptr<SimChip> chip;
            std::string serial, otherSerial;
            const Bytes &intended;
        };
        const Adapter adapters[] = {{first, ref.strings.serial, twinSerial, ref.intended},
                                    {twin, twinSerial, ref.strings.serial, twinIntended}};
        for (const Adapter &a : adapters) {
            b.plug(a.chip);
            a.chip->dropOffBusAt(at);
            reprogram(d, a.serial, kDesignation);
            a.chip->clearFaults();
            b.unplug(a.chip);
        }
        // The twin, cut last, first: a driver that took the first
        // unfinished programming that fits would give it the other's image.
        for (auto a = std::rbegin(adapters); a != std::rend(adapters); ++a) {
            SCOPED_TRACE("pressed again on " + a->serial);
            b.plug(a->chip);
            const Bytes cut = a->chip->configImage();
            a->chip->resetCounts();
            const Outcome run = reprogram(d, polledSerial(d), kDesignation);
            if (run.read == FT_OK) {
                EXPECT_FALSE(run.anyFailure());
                EXPECT_EQ(run.oldSerial, a->serial);
                EXPECT_EQ(a->chip->configImage(), a->intended);
                EXPECT_EQ(a->chip->liveStrings().serial, a->serial);
            } else {
                ++refused;
                EXPECT_EQ(family == Family::FTX ? run.readX : run.read232R, FT_EEPROM_NOT_PROGRAMMED);
                EXPECT_FALSE(run.programmed);
                EXPECT_EQ(a->chip->counts().eepromWrites, 0u);
                EXPECT_EQ(a->chip->configImage(), cut);
            }
            EXPECT_NE(a->chip->liveStrings().serial, a->otherSerial);
            b.unplug(a->chip);
        }
    }
    // Some cuts leave words that tell the two apart no more: the case above
    // that must be refused.
    EXPECT_GT(refused, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, Unfinished, ::testing::Values(kFt232rFile, kFtxFile),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == kFt232rFile ? "FT232R" : "FTX";
                         });

}  // namespace
