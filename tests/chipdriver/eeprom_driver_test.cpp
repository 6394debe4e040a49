// EepromDriver over simulated chips: the D2XX calls as the program makes them,
// with the chips' write rules and injected faults underneath.
#include "chipdriver/eeprom_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backends/sim/sim_chip.h"
#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

using chip::ChipResult;
using eeprom::Bytes;
using eeprom::Family;
using sim::SimBus;
using sim::SimChip;

namespace {

std::string vectorPath(const std::string &name) { return std::string(USBE_VECTORS_DIR) + "/" + name; }

const char *const kVectors[] = {
    "ft232r_lufa_factory_A600eOE7.bin",   "ft232r_ninjascan_custom_10c4_0197.bin",
    "ft232r_ninjascan_factory_A6RHGU7S.bin", "ft232r_pyftdi_um232r.bin",
    "ft232r_shangdawei_ikda.bin",         "ftx_ch2i_teleinfo.bin",
    "ftx_forum_ft230x_DAWEG746.bin",      "ftx_pyftdi_ft230x.bin",
    "ftx_pyftdi_ft230x_io.bin",           "ftx_pyftdi_ft231x_cbus.bin",
    "ftx_sq50re_ft240x_scanaquad.bin",
};

const char *const kDesignation = "GW-4711-AB-2403-01234X";  // 22 characters

// The program's view: a record of either family plus the four string buffers.
struct Eeprom {
    FT_EEPROM_232R r232{};
    FT_EEPROM_X_SERIES x{};
    char manufacturer[FT_EEPROM_STRING_BUFFER]{};
    char manufacturerId[FT_EEPROM_STRING_BUFFER]{};
    char description[FT_EEPROM_STRING_BUFFER]{};
    char serial[FT_EEPROM_STRING_BUFFER]{};
    Family family = Family::FT232R;

    FT_EEPROM_HEADER &common() { return family == Family::FT232R ? r232.common : x.common; }

    FT_STATUS read(D2xxDriver &d, FT_HANDLE h, Family f)
    {
        family = f;
        if (f == Family::FT232R) {
            r232.common.deviceType = FT_DEVICE_232R;
            return d.EEPROM_Read(h, &r232, sizeof r232, manufacturer, manufacturerId, description, serial);
        }
        x.common.deviceType = FT_DEVICE_X_SERIES;
        return d.EEPROM_Read(h, &x, sizeof x, manufacturer, manufacturerId, description, serial);
    }

    FT_STATUS program(D2xxDriver &d, FT_HANDLE h)
    {
        if (family == Family::FT232R)
            return d.EEPROM_Program(h, &r232, sizeof r232, manufacturer, manufacturerId, description, serial);
        return d.EEPROM_Program(h, &x, sizeof x, manufacturer, manufacturerId, description, serial);
    }

    void setDescription(const std::string &text)
    {
        std::memset(description, 0, sizeof description);
        std::memcpy(description, text.data(), std::min(text.size(), sizeof description));
    }
};

class DriverTest : public ::testing::Test {
protected:
    SimBus bus;
    EepromDriver driver{bus};

    std::shared_ptr<SimChip> plugFile(const std::string &name)
    {
        auto chip = SimChip::fromFile(vectorPath(name));
        EXPECT_TRUE(chip) << name;
        bus.plug(chip);
        return chip;
    }

    FT_HANDLE open(const std::string &serial)
    {
        std::vector<char> text(serial.begin(), serial.end());
        text.push_back('\0');
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(driver.OpenEx(text.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK) << serial;
        return handle;
    }

    // Opens the only chip on the bus by its listed serial number.
    FT_HANDLE openOnly(const std::shared_ptr<SimChip> &chip) { return open(chip->liveStrings().serial); }
};

// Bytes of an image that may change when the description and the serial
// number enable flag change.
bool mayChange(Family family, std::size_t byte, std::uint8_t before, std::uint8_t after)
{
    if (byte >= 0x0E && byte <= 0x13)  // string pointers and lengths
        return true;
    if (byte == 0x0A)
        return ((before ^ after) & ~0x08) == 0;
    const bool strings = family == Family::FT232R
                             ? byte >= eeprom::ft232r::kStringsBegin && byte < eeprom::ft232r::kStringsEnd
                             : byte >= eeprom::ftx::kStringsBegin && byte < eeprom::ftx::kStringsEnd;
    const std::size_t checksum = 2 * (family == Family::FT232R ? eeprom::ft232r::kChecksumWord
                                                               : eeprom::ftx::kChecksumWord);
    return strings || byte == checksum || byte == checksum + 1;
}

TEST_F(DriverTest, EveryVectorUnchangedProgramWritesNothingAndDesignationChangesOnlyStrings)
{
    for (const char *name : kVectors) {
        SCOPED_TRACE(name);
        SimBus localBus;
        EepromDriver d(localBus);
        auto chip = SimChip::fromFile(vectorPath(name));
        ASSERT_TRUE(chip);
        localBus.plug(chip);
        const Bytes original = chip->configImage();
        const eeprom::UsbStrings live = chip->liveStrings();
        const std::uint8_t latency = chip->latency();

        std::vector<char> serialText(live.serial.begin(), live.serial.end());
        serialText.push_back('\0');
        FT_HANDLE h = nullptr;
        ASSERT_EQ(d.OpenEx(serialText.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);

        Eeprom e;
        // The program tries FT-X first on every adapter.
        const FT_STATUS asFtx = e.read(d, h, Family::FTX);
        if (chip->family() == Family::FT232R) {
            ASSERT_EQ(asFtx, FT_INVALID_PARAMETER);
            ASSERT_EQ(e.read(d, h, Family::FT232R), FT_OK);
        } else {
            ASSERT_EQ(asFtx, FT_OK);
        }
        EXPECT_EQ(std::string(e.description), live.description);
        EXPECT_EQ(std::string(e.manufacturer), live.manufacturer);
        EXPECT_EQ(std::string(e.manufacturerId), live.serial.substr(0, 2));

        // Nothing differs: no transfer at all, not even the FT232R's unlock,
        // so a fault there cannot fail a program that has nothing to write.
        chip->resetCounts();
        chip->failTransferAt(1, chip::kTransferAttempts);
        ASSERT_EQ(e.program(d, h), FT_OK);
        EXPECT_EQ(chip->counts().total(), 0u);
        EXPECT_EQ(chip->configImage(), original);
        chip->clearFaults();

        e.setDescription(kDesignation);
        e.common().SerNumEnable = 1;
        ASSERT_EQ(e.program(d, h), FT_OK);
        const Bytes after = chip->configImage();
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_TRUE(mayChange(chip->family(), i, original[i], after[i]) || original[i] == after[i])
                << "byte " << i;
        EXPECT_EQ(chip->latency(), latency);
        if (chip->family() == Family::FT232R) {
            EXPECT_EQ(after[0x0A] & 0x08, 0x08);
        } else {
            EXPECT_EQ(std::memcmp(after.data() + 0x80, original.data() + 0x80, 0x20), 0);
            EXPECT_EQ(after[0x0A] & 0x08, 0x08);
        }

        // The chip keeps its old description until its port is cycled.
        EXPECT_EQ(chip->liveStrings().description, live.description);
        ASSERT_EQ(d.CyclePort(h), FT_OK);
        EXPECT_EQ(chip->liveStrings().description, kDesignation);
        EXPECT_EQ(chip->liveStrings().serial, live.serial);

        Eeprom again;
        ASSERT_EQ(again.read(d, h, chip->family()), FT_OK);
        EXPECT_EQ(std::string(again.description), kDesignation);
        EXPECT_EQ(std::string(again.serial), live.serial);
        EXPECT_EQ(std::string(again.manufacturer), live.manufacturer);
        EXPECT_EQ(d.Close(h), FT_OK);
    }
}

TEST_F(DriverTest, WrongFamilyReadFailsWithoutTouchingTheChip)
{
    struct Case {
        const char *file;
        FT_DEVICE type;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"ft232r_pyftdi_um232r.bin", FT_DEVICE_X_SERIES, sizeof(FT_EEPROM_X_SERIES)},
        {"ftx_pyftdi_ft230x.bin", FT_DEVICE_232R, sizeof(FT_EEPROM_232R)},
        {"ft232r_pyftdi_um232r.bin", FT_DEVICE_232R, sizeof(FT_EEPROM_X_SERIES)},  // size of the other record
        {"ftx_pyftdi_ft230x.bin", FT_DEVICE_X_SERIES, sizeof(FT_EEPROM_232R)},
        {"ftx_pyftdi_ft230x.bin", 0, sizeof(FT_EEPROM_X_SERIES)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        SimBus localBus;
        EepromDriver d(localBus);
        auto chip = SimChip::fromFile(vectorPath(c.file));
        localBus.plug(chip);
        std::vector<char> serial(chip->liveStrings().serial.begin(), chip->liveStrings().serial.end());
        serial.push_back('\0');
        FT_HANDLE h = nullptr;
        ASSERT_EQ(d.OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        chip->resetCounts();
        alignas(8) unsigned char record[sizeof(FT_EEPROM_X_SERIES)]{};
        std::memcpy(record, &c.type, sizeof c.type);
        char m[64]{}, mid[64]{}, desc[64]{}, sn[64]{};
        EXPECT_EQ(d.EEPROM_Read(h, record, c.size, m, mid, desc, sn), FT_INVALID_PARAMETER);
        EXPECT_EQ(d.EEPROM_Program(h, record, c.size, m, mid, desc, sn), FT_INVALID_PARAMETER);
        EXPECT_EQ(chip->counts().total(), 0u);
    }
}

// A simulated FT232R drops unpaired and locked writes, so only a driver that
// unlocks and writes whole pairs gets through its own read-back.
TEST_F(DriverTest, WritesThatDoNotStickAreReportedAsFailed)
{
    for (const char *name : {"ft232r_shangdawei_ikda.bin", "ftx_ch2i_teleinfo.bin"}) {
        SCOPED_TRACE(name);
        SimBus localBus;
        EepromDriver d(localBus);
        auto chip = SimChip::fromFile(vectorPath(name));
        localBus.plug(chip);
        std::vector<char> serial(chip->liveStrings().serial.begin(), chip->liveStrings().serial.end());
        serial.push_back('\0');
        FT_HANDLE h = nullptr;
        ASSERT_EQ(d.OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        Eeprom e;
        ASSERT_EQ(e.read(d, h, chip->family()), FT_OK);
        const Bytes original = chip->configImage();
        chip->setWritesStick(false);
        e.setDescription(kDesignation);
        EXPECT_EQ(e.program(d, h), FT_EEPROM_WRITE_FAILED);
        EXPECT_EQ(chip->configImage(), original);
        EXPECT_GT(chip->counts().eepromWrites, 0u);
        // Once the chip takes writes again, the same program goes through.
        chip->clearFaults();
        EXPECT_EQ(e.program(d, h), FT_OK);
        EXPECT_EQ(chip->liveStrings().description, std::string(chip->liveStrings().description));
        ASSERT_EQ(d.CyclePort(h), FT_OK);
        EXPECT_EQ(chip->liveStrings().description, kDesignation);
    }
}

// Faults in the middle of programming that a repeat cannot heal: the status
// names the fault, the FT232R latency timer is put back, and a later program
// starts from what the chip really holds.
TEST_F(DriverTest, FaultsWhileProgramming)
{
    struct Case {
        const char *file;
        unsigned at;  // transfer of the program call that goes wrong
        bool drop;
        FT_STATUS expected;
    };
    // FT232R: transfer 1 reads the latency, 2 unlocks, 3.. write pairs.
    const Case cases[] = {
        {"ft232r_pyftdi_um232r.bin", 1, false, FT_IO_ERROR},
        {"ft232r_pyftdi_um232r.bin", 2, false, FT_IO_ERROR},
        {"ft232r_pyftdi_um232r.bin", 6, false, FT_IO_ERROR},
        {"ft232r_pyftdi_um232r.bin", 6, true, FT_DEVICE_NOT_FOUND},
        {"ftx_pyftdi_ft230x.bin", 4, false, FT_IO_ERROR},
        {"ftx_pyftdi_ft230x.bin", 4, true, FT_DEVICE_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.at) + (c.drop ? " drop" : " fail"));
        SimBus localBus;
        EepromDriver d(localBus);
        auto chip = SimChip::fromFile(vectorPath(c.file));
        localBus.plug(chip);
        std::vector<char> serial(chip->liveStrings().serial.begin(), chip->liveStrings().serial.end());
        serial.push_back('\0');
        FT_HANDLE h = nullptr;
        ASSERT_EQ(d.OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        Eeprom e;
        ASSERT_EQ(e.read(d, h, chip->family()), FT_OK);
        const std::uint8_t latency = chip->latency();
        const Bytes original = chip->configImage();
        const eeprom::UsbStrings live = chip->liveStrings();
        const std::uint8_t serNumEnable = e.common().SerNumEnable;
        e.setDescription(kDesignation);
        e.common().SerNumEnable = 1;
        if (c.drop)
            chip->dropOffBusAt(c.at);
        else
            chip->failTransferAt(c.at, chip::kTransferAttempts);  // every attempt of that transfer
        EXPECT_EQ(e.program(d, h), c.expected);
        if (c.drop) {
            std::uint32_t count = 99;
            EXPECT_EQ(d.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(e.read(d, h, chip->family()), FT_DEVICE_NOT_FOUND);
        } else {
            EXPECT_EQ(chip->latency(), latency);
            // Going back to the old description must undo whatever the
            // failed attempt left half written.
            e.setDescription(live.description);
            e.common().SerNumEnable = serNumEnable;
            EXPECT_EQ(e.program(d, h), FT_OK);
            EXPECT_EQ(chip->configImage(), original);
            EXPECT_EQ(chip->latency(), latency);
        }
        EXPECT_EQ(d.Close(h), FT_OK);
    }
}

// The FT232R's latency timer is set to the write unlock while programming
// and put back to the value it had before, which need not be the default (a
// program that used the adapter before may have set it): with a fault at
// any transfer of the program call, healed by a repeat or not, and with
// writes that never take. Only when putting it back fails itself is the
// unlock left on, and that is reported. FT-X has no unlock and keeps its
// timer untouched.
TEST_F(DriverTest, LatencyTimerIsPutBackToTheValueItHad)
{
    enum class Fault { None, Healed, Lasting, WritesDoNotStick };
    struct Result {
        FT_STATUS status;
        int latency;  // ms
        unsigned transfers, latencyTransfers;
    };
    // One program call of the designation on a chip whose timer is `start`,
    // with `fault` at its transfer `at`; the timer as the call leaves it.
    const auto program = [](const char *file, int start, Fault fault, unsigned at) {
        SimBus localBus;
        EepromDriver d(localBus);
        auto chip = SimChip::fromFile(vectorPath(file));
        localBus.plug(chip);
        chip->setLatency(static_cast<std::uint8_t>(start));
        std::vector<char> serial(chip->liveStrings().serial.begin(), chip->liveStrings().serial.end());
        serial.push_back('\0');
        FT_HANDLE h = nullptr;
        EXPECT_EQ(d.OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        Eeprom e;
        EXPECT_EQ(e.read(d, h, chip->family()), FT_OK);
        e.setDescription(kDesignation);
        e.common().SerNumEnable = 1;
        chip->resetCounts();
        switch (fault) {
        case Fault::None:
            break;
        case Fault::Healed:
            chip->failTransferAt(at);
            break;
        case Fault::Lasting:
            chip->failTransferAt(at, chip::kTransferAttempts);  // every attempt of that transfer
            break;
        case Fault::WritesDoNotStick:
            chip->setWritesStick(false);
            break;
        }
        const FT_STATUS status = e.program(d, h);
        const Result result{status, chip->latency(), chip->counts().total(), chip->counts().latency};
        EXPECT_EQ(d.Close(h), FT_OK);
        return result;
    };

    const char *const ft232r = "ft232r_pyftdi_um232r.bin";
    for (const int start : {2, 1, 255}) {
        const Result clean = program(ft232r, start, Fault::None, 0);
        EXPECT_EQ(clean.status, FT_OK) << "timer at " << start;
        EXPECT_EQ(clean.latency, start) << "timer at " << start;
        EXPECT_EQ(clean.latencyTransfers, 3u);  // read, unlock, put back
    }

    const int start = 2;
    const unsigned transfers = program(ft232r, start, Fault::None, 0).transfers;
    ASSERT_GT(transfers, 10u);
    const Result stuck = program(ft232r, start, Fault::WritesDoNotStick, 0);
    EXPECT_EQ(stuck.status, FT_EEPROM_WRITE_FAILED);
    EXPECT_EQ(stuck.latency, start);
    for (unsigned at = 1; at <= transfers; ++at) {
        SCOPED_TRACE("fault at transfer " + std::to_string(at) + " of " + std::to_string(transfers));
        const Result healed = program(ft232r, start, Fault::Healed, at);
        EXPECT_EQ(healed.status, FT_OK);
        EXPECT_EQ(healed.latency, start);
        // The last transfer puts the timer back: when that fails for good,
        // the unlock stays on and the call says so.
        const bool restoreFails = at == transfers;
        const Result lasting = program(ft232r, start, Fault::Lasting, at);
        EXPECT_EQ(lasting.status, FT_IO_ERROR);
        EXPECT_EQ(lasting.latency, restoreFails ? 0x77 : start);
    }

    const Result ftx = program("ftx_pyftdi_ft230x.bin", start, Fault::None, 0);
    EXPECT_EQ(ftx.status, FT_OK);
    EXPECT_EQ(ftx.latency, start);
    EXPECT_EQ(ftx.latencyTransfers, 0u);
}

// A bus over the simulated one whose ports log every word transfer, and whose
// writes to chosen words are acknowledged but never stored.
struct Transfer {
    bool write;
    std::uint16_t address;
};

class RecordingBus : public chip::ChipBus {
public:
    explicit RecordingBus(SimBus &inner) : inner_(inner) {}
    std::vector<Transfer> log;
    std::vector<std::uint16_t> deafWords;

    ChipResult enumerate(std::vector<chip::ChipInfo> &chips) override { return inner_.enumerate(chips); }
    ChipResult open(const chip::ChipInfo &info, std::unique_ptr<chip::ChipPort> &port) override
    {
        std::unique_ptr<chip::ChipPort> inner;
        const ChipResult r = inner_.open(info, inner);
        if (r == ChipResult::Ok)
            port = std::make_unique<Port>(*this, std::move(inner));
        return r;
    }

private:
    class Port : public chip::ChipPort {
    public:
        Port(RecordingBus &bus, std::unique_ptr<chip::ChipPort> inner)
            : bus_(bus), inner_(std::move(inner))
        {
        }
        const chip::ChipInfo &info() const override { return inner_->info(); }
        ChipResult readWord(std::uint16_t address, std::uint16_t &value) override
        {
            bus_.log.push_back({false, address});
            return inner_->readWord(address, value);
        }
        ChipResult writeWord(std::uint16_t address, std::uint16_t value) override
        {
            bus_.log.push_back({true, address});
            const auto &deaf = bus_.deafWords;
            if (std::find(deaf.begin(), deaf.end(), address) != deaf.end())
                return ChipResult::Ok;
            return inner_->writeWord(address, value);
        }
        ChipResult getLatency(std::uint8_t &ms) override { return inner_->getLatency(ms); }
        ChipResult setLatency(std::uint8_t ms) override { return inner_->setLatency(ms); }
        ChipResult resetPort() override { return inner_->resetPort(); }

    private:
        RecordingBus &bus_;
        std::unique_ptr<chip::ChipPort> inner_;
    };
    SimBus &inner_;
};

std::uint16_t checksumWordOf(Family family)
{
    return static_cast<std::uint16_t>(family == Family::FT232R ? eeprom::ft232r::kChecksumWord
                                                               : eeprom::ftx::kChecksumWord);
}

// The checksum's unit is written only after every other written word has
// been read back as intended, and is read back itself.
TEST_F(DriverTest, ChecksumIsWrittenOnlyAfterEveryOtherWordReadsBack)
{
    for (const char *name : {"ft232r_pyftdi_um232r.bin", "ftx_pyftdi_ft230x.bin"}) {
        SCOPED_TRACE(name);
        SimBus sims;
        RecordingBus bus(sims);
        EepromDriver d(bus);
        auto chip = SimChip::fromFile(vectorPath(name));
        sims.plug(chip);
        std::string serial = chip->liveStrings().serial;
        FT_HANDLE h = nullptr;
        ASSERT_EQ(d.OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        Eeprom e;
        ASSERT_EQ(e.read(d, h, chip->family()), FT_OK);
        e.setDescription(kDesignation);
        bus.log.clear();
        ASSERT_EQ(e.program(d, h), FT_OK);

        const std::uint16_t sum = checksumWordOf(chip->family());
        const std::uint16_t sumUnit = chip->family() == Family::FT232R ? sum - 1 : sum;
        auto firstWriteOf = [&](std::uint16_t w) {
            for (std::size_t i = 0; i < bus.log.size(); ++i)
                if (bus.log[i].write && bus.log[i].address == w)
                    return i;
            return bus.log.size();
        };
        const std::size_t sumWrite = firstWriteOf(sumUnit);
        ASSERT_LT(sumWrite, bus.log.size());
        std::size_t bodyWords = 0;
        for (std::uint16_t w = 0; w < sumUnit; ++w) {
            const std::size_t written = firstWriteOf(w);
            if (written == bus.log.size())
                continue;
            ++bodyWords;
            bool readBack = false;
            for (std::size_t i = written + 1; i < sumWrite; ++i)
                readBack = readBack || (!bus.log[i].write && bus.log[i].address == w);
            EXPECT_TRUE(readBack) << "word " << w << " not read back before the checksum";
        }
        EXPECT_GT(bodyWords, 4u);
        ASSERT_FALSE(bus.log.empty());
        EXPECT_FALSE(bus.log.back().write);
        EXPECT_EQ(bus.log.back().address, sum);
        EXPECT_EQ(std::count_if(bus.log.begin(), bus.log.end(), [](const Transfer &t) { return t.write; }),
                  static_cast<long>(bodyWords + (chip->family() == Family::FT232R ? 2 : 1)))
            << "a word written twice without a fault";
        ASSERT_EQ(d.CyclePort(h), FT_OK);
        EXPECT_EQ(chip->liveStrings().description, kDesignation);
    }
}

// Only the units with a word that changes are written, each once: every
// other unit keeps its words without a write (an EEPROM wears with writes).
TEST_F(DriverTest, OnlyTheUnitsThatChangeAreWritten)
{
    for (const char *name : kVectors) {
        SCOPED_TRACE(name);
        SimBus sims;
        RecordingBus bus(sims);
        EepromDriver d(bus);
        auto chip = SimChip::fromFile(vectorPath(name));
        ASSERT_TRUE(chip);
        sims.plug(chip);
        const Bytes before = chip->configImage();
        std::string serial = chip->liveStrings().serial;
        FT_HANDLE h = nullptr;
        ASSERT_EQ(d.OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        Eeprom e;
        ASSERT_EQ(e.read(d, h, chip->family()), FT_OK);
        e.setDescription(kDesignation);
        e.common().SerNumEnable = 1;
        bus.log.clear();
        ASSERT_EQ(e.program(d, h), FT_OK);
        const Bytes after = chip->configImage();

        // FT232R stores aligned pairs, FT-X single words.
        const std::size_t unit = chip->family() == Family::FT232R ? 2 : 1;
        std::vector<std::uint16_t> changedUnits;
        for (std::size_t first = 0; first < before.size() / 2; first += unit) {
            bool differs = false;
            for (std::size_t w = first; w < first + unit; ++w)
                differs = differs || eeprom::wordAt(before, w) != eeprom::wordAt(after, w);
            for (std::size_t w = first; differs && w < first + unit; ++w)
                changedUnits.push_back(static_cast<std::uint16_t>(w));
        }
        std::vector<std::uint16_t> written;
        for (const Transfer &t : bus.log)
            if (t.write)
                written.push_back(t.address);
        std::sort(written.begin(), written.end());
        EXPECT_FALSE(changedUnits.empty());
        EXPECT_EQ(written, changedUnits);
        EXPECT_EQ(d.Close(h), FT_OK);
    }
}

// A word that never takes: written three times, then the programming fails
// without ever writing the checksum, and once the word takes again the same
// program finishes the image.
TEST_F(DriverTest, AWordThatNeverTakesLeavesTheChecksumUnwritten)
{
    struct Case {
        const char *file;
        std::uint16_t deaf;
        std::vector<std::uint16_t> rewritten;  // the words written again with it
    };
    const Case cases[] = {
        {"ft232r_pyftdi_um232r.bin", 0x08, {0x08, 0x09}},  // description and serial pointers
        {"ft232r_pyftdi_um232r.bin", 0x11, {0x10, 0x11}},  // start of the description
        {"ftx_pyftdi_ft230x.bin", 0x08, {0x08}},  // description pointer and length
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " word " + std::to_string(c.deaf));
        SimBus sims;
        RecordingBus bus(sims);
        EepromDriver d(bus);
        auto chip = SimChip::fromFile(vectorPath(c.file));
        sims.plug(chip);
        const Bytes original = chip->configImage();
        std::string serial = chip->liveStrings().serial;
        FT_HANDLE h = nullptr;
        ASSERT_EQ(d.OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        Eeprom e;
        ASSERT_EQ(e.read(d, h, chip->family()), FT_OK);
        e.setDescription(kDesignation);
        e.common().SerNumEnable = 1;
        bus.deafWords = {c.deaf};
        bus.log.clear();
        EXPECT_EQ(e.program(d, h), FT_EEPROM_WRITE_FAILED);

        const std::uint16_t sum = checksumWordOf(chip->family());
        EXPECT_EQ(chip->word(sum), eeprom::wordAt(original, sum));
        std::map<std::uint16_t, int> writes;
        for (const Transfer &t : bus.log)
            if (t.write)
                ++writes[t.address];
        EXPECT_EQ(writes.count(sum), 0u);
        for (const auto &[w, n] : writes) {
            const bool rewritten = std::find(c.rewritten.begin(), c.rewritten.end(), w) != c.rewritten.end();
            EXPECT_EQ(n, rewritten ? 3 : 1) << "word " << w;
        }

        bus.deafWords.clear();
        ASSERT_EQ(e.program(d, h), FT_OK);
        ASSERT_EQ(d.CyclePort(h), FT_OK);
        EXPECT_EQ(chip->liveStrings().description, kDesignation);
        EXPECT_EQ(chip->liveStrings().serial, serial);
    }
}

// The program carries the record from the read to the program and compares
// records byte for byte: a read writes the fields and leaves the padding.
TEST_F(DriverTest, ReadLeavesRecordPaddingAlone)
{
    auto ftx = plugFile("ftx_pyftdi_ft230x.bin");
    auto r232 = plugFile("ft232r_pyftdi_um232r.bin");
    char m[64], mid[64], desc[64], sn[64];

    FT_EEPROM_X_SERIES x;
    std::memset(&x, 0x5A, sizeof x);
    x.common.deviceType = FT_DEVICE_X_SERIES;
    FT_HANDLE h = openOnly(ftx);
    ASSERT_EQ(driver.EEPROM_Read(h, &x, sizeof x, m, mid, desc, sn), FT_OK);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&x);
    for (std::size_t pad : {std::size_t{9}, std::size_t{15}, std::size_t{42}, std::size_t{43}, std::size_t{55}})
        EXPECT_EQ(bytes[pad], 0x5A) << pad;
    EXPECT_EQ(x.common.MaxPower, 90);
    EXPECT_EQ(x.I2CDeviceId, 0u);
    EXPECT_EQ(x.DriverType, FT_DRIVER_TYPE_VCP);
    ASSERT_EQ(driver.Close(h), FT_OK);

    FT_EEPROM_232R r;
    std::memset(&r, 0x5A, sizeof r);
    r.common.deviceType = FT_DEVICE_232R;
    h = openOnly(r232);
    ASSERT_EQ(driver.EEPROM_Read(h, &r, sizeof r, m, mid, desc, sn), FT_OK);
    bytes = reinterpret_cast<const unsigned char *>(&r);
    EXPECT_EQ(bytes[9], 0x5A);
    EXPECT_EQ(bytes[15], 0x5A);
    EXPECT_EQ(r.common.MaxPower, 100);
    EXPECT_EQ(r.DriverType, FT_DRIVER_TYPE_VCP);
    ASSERT_EQ(driver.Close(h), FT_OK);
}

TEST_F(DriverTest, ReadFailures)
{
    Bytes bad;
    {
        auto good = SimChip::fromFile(vectorPath("ftx_pyftdi_ft230x.bin"));
        bad = good->configImage();
        bad[0x09] ^= 0x01;  // max power: checksum no longer matches
    }
    auto badChip = SimChip::fromImage(Family::FTX, bad);
    bus.plug(badChip);
    Eeprom e;
    FT_HANDLE h = open("");  // the chip fell back to defaults without a serial number
    EXPECT_EQ(e.read(driver, h, Family::FTX), FT_EEPROM_NOT_PROGRAMMED);
    // Neither after the failed read nor on a fresh handle is a configuration
    // that does not decode programmed over.
    e.setDescription(kDesignation);
    EXPECT_EQ(e.program(driver, h), FT_EEPROM_NOT_PROGRAMMED);
    ASSERT_EQ(driver.Close(h), FT_OK);
    h = open("");
    EXPECT_EQ(e.program(driver, h), FT_EEPROM_NOT_PROGRAMMED);
    EXPECT_EQ(badChip->counts().eepromWrites, 0u);
    EXPECT_EQ(badChip->configImage(), bad);

    auto blank = SimChip::fromImage(Family::FT232R, Bytes(128, 0xFF));
    bus.unplug(badChip);
    ASSERT_EQ(driver.Close(h), FT_OK);
    bus.plug(blank);
    h = open("");
    EXPECT_EQ(e.read(driver, h, Family::FT232R), FT_EEPROM_NOT_PROGRAMMED);

    blank->failTransferAt(10, chip::kTransferAttempts);
    EXPECT_EQ(e.read(driver, h, Family::FT232R), FT_IO_ERROR);
    blank->failTransferAt(10, chip::kTransferAttempts - 1);  // the last attempt gets through
    EXPECT_EQ(e.read(driver, h, Family::FT232R), FT_EEPROM_NOT_PROGRAMMED);
    blank->dropOffBusAt(3);
    EXPECT_EQ(e.read(driver, h, Family::FT232R), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(driver.CyclePort(h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(driver.Close(h), FT_OK);
}

TEST_F(DriverTest, RefusedRecordsWriteNothing)
{
    struct Case {
        const char *file;
        std::string description;
        std::string serial;
        void (*spoil)(Eeprom &);  // makes a record field invalid, or nullptr
        FT_STATUS expected;
        int nullString = -1;  // string passed as a null pointer: 0 manufacturer, 1 description, 2 serial
    };
    const Case cases[] = {
        {"ft232r_pyftdi_um232r.bin", std::string(40, 'D'), "FTGXSYWJ", nullptr, FT_INVALID_ARGS},
        {"ft232r_pyftdi_um232r.bin", "D", std::string(17, 'S'), nullptr, FT_INVALID_ARGS},
        {"ftx_pyftdi_ft230x.bin", std::string(40, 'D'), "FT3KMGTL", nullptr, FT_INVALID_ARGS},
        {"ftx_pyftdi_ft230x.bin", "D", std::string(17, 'S'), nullptr, FT_INVALID_ARGS},
        {"ftx_pyftdi_ft230x.bin", std::string(64, 'D'), "FT3KMGTL", nullptr, FT_INVALID_ARGS},  // no zero in the buffer
        {"ftx_pyftdi_ft230x.bin", "D", "FT3KMGTL", [](Eeprom &e) { e.x.ADDriveCurrent = 5; },
         FT_INVALID_PARAMETER},
        {"ft232r_pyftdi_um232r.bin", "D", "FTGXSYWJ", [](Eeprom &e) { e.r232.Cbus0 = 0x10; },
         FT_INVALID_PARAMETER},
        {"ft232r_pyftdi_um232r.bin", "D", "FTGXSYWJ", nullptr, FT_INVALID_PARAMETER, 0},
        {"ftx_pyftdi_ft230x.bin", "D", "FT3KMGTL", nullptr, FT_INVALID_PARAMETER, 1},
        {"ft232r_pyftdi_um232r.bin", "D", "FTGXSYWJ", nullptr, FT_INVALID_PARAMETER, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.description.substr(0, 4) + " / " + c.serial +
                     " / null string " + std::to_string(c.nullString));
        SimBus localBus;
        EepromDriver d(localBus);
        auto chip = SimChip::fromFile(vectorPath(c.file));
        localBus.plug(chip);
        std::vector<char> serial(chip->liveStrings().serial.begin(), chip->liveStrings().serial.end());
        serial.push_back('\0');
        FT_HANDLE h = nullptr;
        ASSERT_EQ(d.OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        Eeprom e;
        ASSERT_EQ(e.read(d, h, chip->family()), FT_OK);
        const Bytes original = chip->configImage();
        chip->resetCounts();
        e.setDescription(c.description);
        std::memset(e.serial, 0, sizeof e.serial);
        std::memcpy(e.serial, c.serial.data(), c.serial.size());
        if (c.spoil)
            c.spoil(e);
        char *strings[] = {e.manufacturer, e.description, e.serial};
        if (c.nullString >= 0)
            strings[c.nullString] = nullptr;
        void *record = chip->family() == Family::FT232R ? static_cast<void *>(&e.r232) : &e.x;
        const std::uint32_t size = chip->family() == Family::FT232R ? sizeof e.r232 : sizeof e.x;
        EXPECT_EQ(d.EEPROM_Program(h, record, size, strings[0], e.manufacturerId, strings[1], strings[2]),
                  c.expected);
        EXPECT_EQ(chip->counts().total(), 0u);
        EXPECT_EQ(chip->configImage(), original);
    }
}

// Programming without a read first reads the chip itself.
TEST_F(DriverTest, ProgramWithoutEarlierReadKeepsTheRestOfTheImage)
{
    auto chip = plugFile("ftx_sq50re_ft240x_scanaquad.bin");
    const Bytes original = chip->configImage();
    FT_HANDLE h = openOnly(chip);
    Eeprom e;
    ASSERT_EQ(e.read(driver, h, Family::FTX), FT_OK);
    ASSERT_EQ(driver.Close(h), FT_OK);

    h = openOnly(chip);  // a new handle has no image yet
    e.setDescription(kDesignation);
    ASSERT_EQ(e.program(driver, h), FT_OK);
    const Bytes after = chip->configImage();
    EXPECT_EQ(std::memcmp(after.data() + 0x24, original.data() + 0x24, 0x7C), 0);  // user and factory areas
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_TRUE(mayChange(Family::FTX, i, original[i], after[i]) || original[i] == after[i]) << i;
}

// An FT-X chip whose EEPROM holds a serial number longer than the 16
// characters a listing hands back (FTDI's tools would not write one).
std::shared_ptr<SimChip> withLongSerial(const std::string &serial)
{
    auto base = SimChip::factoryNew(Family::FTX, {"FTDI", "Long serial", "S"});
    Bytes image = base->configImage();
    const std::size_t at = image[0x12];  // the serial descriptor comes last
    image[0x13] = static_cast<std::uint8_t>(eeprom::writeStringDescriptor(image, at, serial));
    eeprom::setWord(image, eeprom::ftx::kChecksumWord, eeprom::ftx::checksum(image));
    return SimChip::fromImage(Family::FTX, image);
}

class ListingTest : public DriverTest {
protected:
    std::shared_ptr<SimChip> r232, longSerial, noSerial;

    void SetUp() override
    {
        r232 = plugFile("ft232r_pyftdi_um232r.bin");
        longSerial = withLongSerial("ABCDEFGHIJKLMNOPQRST");
        noSerial = SimChip::factoryNew(Family::FTX, {"FTDI", std::string(44 - 4, 'N'), ""});
        ASSERT_TRUE(longSerial);
        ASSERT_TRUE(noSerial);
        bus.plug(longSerial);
        bus.plug(noSerial);
    }

    std::uint64_t transfers() const
    {
        return r232->counts().total() + longSerial->counts().total() + noSerial->counts().total();
    }

    std::string byIndex(std::uintptr_t index, std::uint32_t selector, FT_STATUS expected = FT_OK)
    {
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(driver.ListDevices(reinterpret_cast<void *>(index), buffer, FT_LIST_BY_INDEX | selector),
                  expected);
        return expected == FT_OK ? std::string(buffer) : std::string();
    }
};

TEST_F(ListingTest, CountAndTextsByIndex)
{
    std::uint32_t count = 0;
    ASSERT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(byIndex(0, FT_OPEN_BY_SERIAL_NUMBER), "FTGXSYWJ");
    EXPECT_EQ(byIndex(1, FT_OPEN_BY_SERIAL_NUMBER), "ABCDEFGHIJKLMNOP");  // cut to 16
    EXPECT_EQ(byIndex(2, FT_OPEN_BY_SERIAL_NUMBER), "");
    EXPECT_EQ(byIndex(0, FT_OPEN_BY_DESCRIPTION), "UM232R USB <-> Serial");
    EXPECT_EQ(byIndex(2, FT_OPEN_BY_DESCRIPTION), std::string(40, 'N'));
    byIndex(3, FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_FOUND);

    // By-index answers come from the last count, not from the bus now.
    bus.unplug(r232);
    EXPECT_EQ(byIndex(0, FT_OPEN_BY_SERIAL_NUMBER), "FTGXSYWJ");
    ASSERT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(byIndex(0, FT_OPEN_BY_SERIAL_NUMBER), "ABCDEFGHIJKLMNOP");
}

TEST_F(ListingTest, InvalidListingArguments)
{
    char buffer[64];
    EXPECT_EQ(driver.ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY), FT_INVALID_PARAMETER);
    EXPECT_EQ(driver.ListDevices(nullptr, nullptr, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
              FT_INVALID_PARAMETER);
    EXPECT_EQ(driver.ListDevices(nullptr, buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION), FT_INVALID_PARAMETER);
    EXPECT_EQ(driver.ListDevices(nullptr, buffer, FT_LIST_BY_INDEX), FT_INVALID_PARAMETER);
    EXPECT_EQ(driver.ListDevices(nullptr, buffer, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(driver.ListDevices(nullptr, buffer, 0x12345678u & ~FT_LIST_MASK), FT_INVALID_PARAMETER);
}

TEST_F(ListingTest, SteadyStatePollingMakesNoChipTransfers)
{
    for (int poll = 0; poll < 4; ++poll) {
        std::uint32_t count = 0;
        ASSERT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
        for (std::uint32_t i = 0; i < count; ++i) {
            byIndex(i, FT_OPEN_BY_DESCRIPTION);
            byIndex(i, FT_OPEN_BY_SERIAL_NUMBER);
        }
    }
    EXPECT_EQ(transfers(), 0u);
}

TEST_F(ListingTest, OpenInfoAndClose)
{
    // An empty serial number opens the chip that has none.
    FT_HANDLE none = open("");
    ASSERT_NE(none, nullptr);
    FT_DEVICE type = 0;
    std::uint32_t id = 0;
    char serial[FT_SERIAL_TEXT_MAX + 1];
    char description[FT_DESCRIPTION_TEXT_MAX + 1];
    ASSERT_EQ(driver.GetDeviceInfo(none, &type, &id, serial, description, nullptr), FT_OK);
    EXPECT_EQ(type, FT_DEVICE_X_SERIES);
    EXPECT_EQ(id, 0x04036015u);
    EXPECT_STREQ(serial, "");
    EXPECT_EQ(std::string(description), std::string(40, 'N'));

    // The listed (cut) serial number and the full one both open the chip.
    FT_HANDLE cutOpen = open("ABCDEFGHIJKLMNOP");
    ASSERT_EQ(driver.GetDeviceInfo(cutOpen, &type, nullptr, serial, nullptr, nullptr), FT_OK);
    EXPECT_STREQ(serial, "ABCDEFGHIJKLMNOP");
    ASSERT_EQ(driver.Close(cutOpen), FT_OK);
    FT_HANDLE full = open("ABCDEFGHIJKLMNOPQRST");
    ASSERT_EQ(driver.Close(full), FT_OK);

    FT_HANDLE r = nullptr;
    char byDescription[] = "UM232R USB <-> Serial";
    ASSERT_EQ(driver.OpenEx(byDescription, FT_OPEN_BY_DESCRIPTION, &r), FT_OK);
    ASSERT_EQ(driver.GetDeviceInfo(r, &type, &id, nullptr, nullptr, nullptr), FT_OK);
    EXPECT_EQ(type, FT_DEVICE_232R);
    EXPECT_EQ(id, 0x04036001u);
    // The chip is held by r: opening it again is refused.
    FT_HANDLE twice = nullptr;
    char r232Serial[] = "FTGXSYWJ";
    EXPECT_EQ(driver.OpenEx(r232Serial, FT_OPEN_BY_SERIAL_NUMBER, &twice), FT_DEVICE_NOT_OPENED);

    FT_HANDLE other = nullptr;
    char unknown[] = "NOPE";
    EXPECT_EQ(driver.OpenEx(unknown, FT_OPEN_BY_SERIAL_NUMBER, &other), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(driver.OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &other), FT_INVALID_PARAMETER);
    EXPECT_EQ(driver.OpenEx(unknown, FT_OPEN_BY_SERIAL_NUMBER, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(driver.OpenEx(unknown, FT_OPEN_BY_LOCATION, &other), FT_INVALID_PARAMETER);

    ASSERT_EQ(driver.Close(r), FT_OK);
    ASSERT_EQ(driver.Close(none), FT_OK);
    EXPECT_EQ(transfers(), 0u);

    // Closed, null and made-up handles are refused by every call.
    int notAHandle = 0;
    for (FT_HANDLE bad : {r, static_cast<FT_HANDLE>(nullptr), static_cast<FT_HANDLE>(&notAHandle)}) {
        Eeprom e;
        EXPECT_EQ(driver.Close(bad), FT_INVALID_HANDLE);
        EXPECT_EQ(driver.CyclePort(bad), FT_INVALID_HANDLE);
        EXPECT_EQ(driver.GetDeviceInfo(bad, &type, &id, serial, description, nullptr), FT_INVALID_HANDLE);
        EXPECT_EQ(e.read(driver, bad, Family::FTX), FT_INVALID_HANDLE);
        EXPECT_EQ(e.program(driver, bad), FT_INVALID_HANDLE);
    }
}

TEST(StatusOf, ChipResultsMapToD2xxStatuses)
{
    const std::pair<ChipResult, FT_STATUS> cases[] = {
        {ChipResult::Ok, FT_OK},
        {ChipResult::IoError, FT_IO_ERROR},
        {ChipResult::Gone, FT_DEVICE_NOT_FOUND},
        {ChipResult::NotFound, FT_DEVICE_NOT_FOUND},
        {ChipResult::AccessDenied, FT_DEVICE_NOT_OPENED},
        {ChipResult::Busy, FT_DEVICE_NOT_OPENED},
    };
    for (const auto &[result, status] : cases) {
        EXPECT_EQ(EepromDriver::statusOf(result), status) << chip::toString(result);
        EXPECT_STRNE(chip::toString(result), "");
    }
}

}  // namespace
