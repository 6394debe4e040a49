// Our EEPROM engine over FTDI's D2XX library: the bus made of the library's
// listing, open-by-location and word calls, proven against the stand-in
// library over simulated adapters. It must answer exactly as the engine does
// over simulated chips in this process, send the same EEPROM words, never use
// FTDI's record-level EEPROM calls, list only adapters it can reprogram, and
// turn the library's statuses into repeats or reports as the engine needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "backends/sim/sim_chip.h"
#include "backends/ftd2xx/ftd2xx_bus.h"
#include "chipdriver/eeprom_driver.h"
#include "d2xx_reprogramming.h"
#include "device_access/D2XXUnit.h"
#include "real_images.h"
#include "record_fields.h"
#include "standin_library.h"

namespace {

void *indexArg(std::uintptr_t index) { return reinterpret_cast<void *>(index); }

const char *const kDesignation = "WS-00042-2406-A1B2C3XY";

class OverTheLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standIn.ok());
        standIn.reset();
        driver = ftd2xx::makeFtd2xxDriver(USBE_STANDIN_LIBRARY, notice);
        ASSERT_EQ(notice, "");
    }

    std::vector<std::string> listed(std::uint32_t selector)
    {
        std::vector<std::string> out;
        std::uint32_t count = 0;
        if (driver->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
            return {"<listing failed>"};
        for (std::uint32_t i = 0; i < count; ++i) {
            char text[256] = {};
            driver->ListDevices(indexArg(i), text, FT_LIST_BY_INDEX | selector);
            out.emplace_back(text);
        }
        return out;
    }

    StandInLibrary standIn{USBE_STANDIN_LIBRARY};
    std::string notice;
    std::unique_ptr<D2xxDriver> driver;
};

// --- the same answers as in process, for every real image ---------------------------

struct ImageCase {
    const char *file;
    bool mueller;  // with the manufacturer "Müller" put in
};

void PrintTo(const ImageCase &c, std::ostream *out) { *out << c.file << (c.mueller ? " (Müller)" : ""); }

class SameAnswersAsInProcess : public OverTheLibrary,
                               public ::testing::WithParamInterface<ImageCase> {};

struct Side {
    D2xxDriver &driver;
    FT_HANDLE handle = nullptr;
};

template <typename Record>
struct EepromCall {
    FT_STATUS status = 0;
    Record record;
    char strings[4][FT_EEPROM_STRING_BUFFER];
};

template <typename Record>
EepromCall<Record> readEeprom(Side &side, FT_DEVICE type)
{
    EepromCall<Record> call;
    std::memset(&call.record, 0, sizeof call.record);
    call.record.common.deviceType = type;
    std::memset(call.strings, 0x5A, sizeof call.strings);
    call.status = side.driver.EEPROM_Read(side.handle, &call.record, sizeof call.record,
                                          call.strings[0], call.strings[1], call.strings[2],
                                          call.strings[3]);
    return call;
}

template <typename Record>
void expectSame(const EepromCall<Record> &a, const EepromCall<Record> &b, const char *what)
{
    EXPECT_EQ(a.status, b.status) << what;
    EXPECT_EQ(recordFields(a.record), recordFields(b.record)) << what << ": record";
    EXPECT_EQ(std::memcmp(a.strings, b.strings, sizeof a.strings), 0) << what << ": strings";
}

template <typename Record>
void readAndProgram(Side &library, Side &local, FT_DEVICE type, const std::string &manufacturer)
{
    EepromCall<Record> viaLibrary = readEeprom<Record>(library, type);
    EepromCall<Record> inProcess = readEeprom<Record>(local, type);
    ASSERT_EQ(viaLibrary.status, FT_OK);
    expectSame(viaLibrary, inProcess, "FT_EEPROM_Read");
    EXPECT_EQ(std::string(viaLibrary.strings[0]), manufacturer);

    for (auto *call : {&viaLibrary, &inProcess}) {
        Side &side = call == &viaLibrary ? library : local;
        std::strcpy(call->strings[2], kDesignation);
        call->record.common.SerNumEnable = 1;
        call->status = side.driver.EEPROM_Program(side.handle, &call->record, sizeof call->record,
                                                  call->strings[0], call->strings[1],
                                                  call->strings[2], call->strings[3]);
    }
    EXPECT_EQ(viaLibrary.status, FT_OK);
    EXPECT_EQ(viaLibrary.status, inProcess.status) << "FT_EEPROM_Program";
}

TEST_P(SameAnswersAsInProcess, EveryCallAndEveryWord)
{
    const ImageCase &c = GetParam();
    const bool ft232r = realimages::familyOf(c.file) == eeprom::Family::FT232R;
    const eeprom::Bytes image = c.mueller ? realimages::withManufacturer(c.file, realimages::kMueller)
                                          : realimages::load(c.file);
    ASSERT_FALSE(image.empty());

    sim::SimBus bus;
    EepromDriver localDriver(bus);
    const auto localChip = sim::SimChip::fromImage(realimages::familyOf(c.file), image);
    ASSERT_NE(localChip, nullptr);
    bus.plug(localChip);
    ASSERT_EQ(standIn.plugImage(image), 0);
    const std::string manufacturer = localChip->liveStrings().manufacturer;

    Side library{*driver};
    Side local{localDriver};

    std::uint32_t counts[2] = {0, 0};
    EXPECT_EQ(library.driver.ListDevices(&counts[0], nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(local.driver.ListDevices(&counts[1], nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 1u);

    auto listText = [](Side &side, std::uint32_t selector, char (&text)[256]) {
        std::memset(text, 0x5A, sizeof text);
        return side.driver.ListDevices(indexArg(0), text, FT_LIST_BY_INDEX | selector);
    };
    char a[256], b[256];
    for (std::uint32_t selector : {FT_OPEN_BY_SERIAL_NUMBER, FT_OPEN_BY_DESCRIPTION}) {
        EXPECT_EQ(listText(library, selector, a), FT_OK);
        EXPECT_EQ(listText(local, selector, b), FT_OK);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "by index, selector " << selector;
    }

    ASSERT_EQ(listText(local, FT_OPEN_BY_SERIAL_NUMBER, a), FT_OK);
    ASSERT_EQ(library.driver.OpenEx(a, FT_OPEN_BY_SERIAL_NUMBER, &library.handle), FT_OK);
    ASSERT_EQ(local.driver.OpenEx(a, FT_OPEN_BY_SERIAL_NUMBER, &local.handle), FT_OK);

    FT_DEVICE types[2] = {0, 0};
    std::uint32_t ids[2] = {0, 0};
    char serials[2][256], descriptions[2][256];
    std::memset(serials, 0x5A, sizeof serials);
    std::memset(descriptions, 0x5A, sizeof descriptions);
    EXPECT_EQ(library.driver.GetDeviceInfo(library.handle, &types[0], &ids[0], serials[0],
                                           descriptions[0], nullptr),
              FT_OK);
    EXPECT_EQ(local.driver.GetDeviceInfo(local.handle, &types[1], &ids[1], serials[1],
                                         descriptions[1], nullptr),
              FT_OK);
    EXPECT_EQ(types[0], ft232r ? FT_DEVICE_232R : FT_DEVICE_X_SERIES);
    EXPECT_EQ(types[0], types[1]);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(std::memcmp(serials[0], serials[1], sizeof serials[0]), 0);
    EXPECT_EQ(std::memcmp(descriptions[0], descriptions[1], sizeof descriptions[0]), 0);

    // The wrong family's record first, as the reprogramming does for FT232R.
    localChip->resetCounts();
    standIn.resetCalls();
    if (ft232r) {
        expectSame(readEeprom<FT_EEPROM_X_SERIES>(library, FT_DEVICE_X_SERIES),
                   readEeprom<FT_EEPROM_X_SERIES>(local, FT_DEVICE_X_SERIES), "wrong family");
        readAndProgram<FT_EEPROM_232R>(library, local, FT_DEVICE_232R, manufacturer);
    } else {
        expectSame(readEeprom<FT_EEPROM_232R>(library, FT_DEVICE_232R),
                   readEeprom<FT_EEPROM_232R>(local, FT_DEVICE_232R), "wrong family");
        readAndProgram<FT_EEPROM_X_SERIES>(library, local, FT_DEVICE_X_SERIES, manufacturer);
    }
    EXPECT_EQ(standIn.image(0), localChip->configImage()) << "programmed images differ";
    EXPECT_EQ(localChip->liveStrings().manufacturer, manufacturer);

    // The same EEPROM traffic, word by word, and none of FTDI's record-level calls.
    const sim::TransferCounts transfers = localChip->counts();
    EXPECT_EQ(standIn.callCount("FT_ReadEE"), transfers.eepromReads);
    EXPECT_EQ(standIn.callCount("FT_WriteEE"), transfers.eepromWrites);
    EXPECT_EQ(standIn.callCount("FT_GetLatencyTimer") + standIn.callCount("FT_SetLatencyTimer"),
              transfers.latency);
    EXPECT_EQ(standIn.callCount("FT_EEPROM_Read"), 0u);
    EXPECT_EQ(standIn.callCount("FT_EEPROM_Program"), 0u);

    EXPECT_EQ(library.driver.CyclePort(library.handle), FT_OK);
    EXPECT_EQ(local.driver.CyclePort(local.handle), FT_OK);
    EXPECT_EQ(library.driver.Close(library.handle), FT_OK);
    EXPECT_EQ(local.driver.Close(local.handle), FT_OK);

    // After the port cycle the adapter enumerates with its new description.
    EXPECT_EQ(library.driver.ListDevices(&counts[0], nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(local.driver.ListDevices(&counts[1], nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(listText(library, FT_OPEN_BY_DESCRIPTION, a), FT_OK);
    EXPECT_EQ(listText(local, FT_OPEN_BY_DESCRIPTION, b), FT_OK);
    EXPECT_STREQ(a, kDesignation);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

const ImageCase kImages[] = {
    {"ft232r_pyftdi_um232r.bin", false},
    {"ft232r_shangdawei_ikda.bin", false},
    {"ft232r_ninjascan_factory_A6RHGU7S.bin", false},
    {"ft232r_ninjascan_custom_10c4_0197.bin", false},
    {"ft232r_lufa_factory_A600eOE7.bin", false},
    {"ftx_pyftdi_ft230x.bin", false},
    {"ftx_pyftdi_ft231x_cbus.bin", false},
    {"ftx_pyftdi_ft230x_io.bin", false},
    {"ftx_ch2i_teleinfo.bin", false},
    {"ftx_forum_ft230x_DAWEG746.bin", false},
    {"ftx_sq50re_ft240x_scanaquad.bin", false},
    {"ft232r_ninjascan_factory_A6RHGU7S.bin", true},
    {"ftx_forum_ft230x_DAWEG746.bin", true},
};

INSTANTIATE_TEST_SUITE_P(RealImages, SameAnswersAsInProcess, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageCase> &info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.size() - 4);
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return info.param.mueller ? name + "_Mueller" : name;
                         });

// --- which adapters are listed ------------------------------------------------------

// An FTDI chip of another family can never be reprogrammed here; listed after
// the FT-X adapter it would be the one detection picks (the last one).
TEST_F(OverTheLibrary, AChipOfAnotherFamilyIsNotListed)
{
    ASSERT_EQ(standIn.plugFile(vectorPath("ftx_forum_ft230x_DAWEG746.bin")), 0);
    ASSERT_EQ(standIn.plugOther(FT_DEVICE_232H, "Single RS232-HS", "FT9XYZ01"), 1);
    ASSERT_EQ(standIn.plugOther(FT_DEVICE_2232H, "Dual RS232-HS A", "FT9XYZ02A"), 2);

    EXPECT_EQ(listed(FT_OPEN_BY_DESCRIPTION), (std::vector<std::string>{"FT230X Basic UART"}));
    EXPECT_EQ(listed(FT_OPEN_BY_SERIAL_NUMBER), (std::vector<std::string>{"DAWEG746"}));
    const d2xxrun::Outcome run = d2xxrun::reprogram(*driver, d2xxrun::polledSerial(*driver), kDesignation);
    EXPECT_FALSE(run.anyFailure());
    EXPECT_EQ(listed(FT_OPEN_BY_DESCRIPTION), (std::vector<std::string>{kDesignation}));
}

// Another program has the adapter open (its COM port, say): the library gives
// neither serial number nor description, so detection passes it over, and
// opening it is refused as "not opened".
TEST_F(OverTheLibrary, AnAdapterAnotherProgramHoldsIsListedWithoutStringsAndNotOpened)
{
    ASSERT_EQ(standIn.plugFile(vectorPath("ft232r_pyftdi_um232r.bin")), 0);
    ASSERT_EQ(standIn.holdElsewhere(0, true), 0);
    EXPECT_EQ(listed(FT_OPEN_BY_DESCRIPTION), (std::vector<std::string>{""}));
    EXPECT_EQ(listed(FT_OPEN_BY_SERIAL_NUMBER), (std::vector<std::string>{""}));
    char none[] = "";
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(driver->OpenEx(none, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_OPENED);

    ASSERT_EQ(standIn.holdElsewhere(0, false), 0);
    EXPECT_EQ(listed(FT_OPEN_BY_DESCRIPTION), (std::vector<std::string>{"UM232R USB <-> Serial"}));
}

// A chip whose checksum is wrong enumerates with its built-in strings and no
// serial number; FTDI's open by an empty serial number finds nothing, ours
// goes by location and reaches it, and the engine refuses the damaged image.
TEST_F(OverTheLibrary, AnAdapterWithoutSerialNumberIsOpenedByLocation)
{
    eeprom::Bytes image = realimages::load("ft232r_pyftdi_um232r.bin");
    ASSERT_FALSE(image.empty()) << "cannot read " << realimages::path("ft232r_pyftdi_um232r.bin");
    image[0x09] ^= 0x01;  // max power changed, checksum left as it was
    ASSERT_EQ(standIn.plugImage(image), 0);
    EXPECT_EQ(listed(FT_OPEN_BY_DESCRIPTION), (std::vector<std::string>{"FT232R USB UART"}));
    EXPECT_EQ(listed(FT_OPEN_BY_SERIAL_NUMBER), (std::vector<std::string>{""}));

    // What FTDI's library does with an empty serial number.
    const Ftd2xxLibrary library(USBE_STANDIN_LIBRARY);
    ASSERT_TRUE(library.loaded());
    char none[] = "";
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(library.calls().openEx(none, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_FOUND);

    const d2xxrun::Outcome run = d2xxrun::reprogram(*driver, "", kDesignation);
    EXPECT_EQ(run.open, FT_OK);
    EXPECT_NE(standIn.callLog().find("FT_OpenEx flags=4 location="), std::string::npos);
    EXPECT_EQ(run.read232R, FT_EEPROM_NOT_PROGRAMMED);
    EXPECT_FALSE(run.programmed);
    EXPECT_EQ(standIn.callCount("FT_WriteEE"), 0u);
    EXPECT_EQ(standIn.image(0), image);
}

// --- statuses ---------------------------------------------------------------------

struct StatusCase {
    const char *call;
    FT_STATUS libraryStatus;  // what the call keeps answering
    const char *step;         // the step of the reprogramming that reports it
    FT_STATUS reported;
    unsigned calls;           // how often the call was made
};

void PrintTo(const StatusCase &c, std::ostream *out)
{
    *out << c.call << " answering " << c.libraryStatus;
}

class Statuses : public OverTheLibrary, public ::testing::WithParamInterface<StatusCase> {};

// A failed transfer is made three times in all, an adapter that is gone or a
// call the library refuses once; the engine reports the status that names it.
TEST_P(Statuses, FailedCallsAreRepeatedOrReportedAsTheyMustBe)
{
    const StatusCase &c = GetParam();
    ASSERT_EQ(standIn.plugFile(vectorPath("ft232r_pyftdi_um232r.bin")), 0);
    const std::vector<std::uint8_t> before = standIn.image(0);
    standIn.resetCalls();
    ASSERT_EQ(standIn.failCall(c.call, 1, 100, c.libraryStatus), 0);
    const d2xxrun::Outcome run = d2xxrun::reprogram(*driver, "FTGXSYWJ", kDesignation);

    const std::string step = c.step;
    const FT_STATUS reported = step == "open"      ? run.open
                               : step == "read"    ? run.read232R
                               : step == "program" ? run.program
                                                   : run.cycle;
    EXPECT_EQ(reported, c.reported) << standIn.callLog();
    EXPECT_EQ(standIn.callCount(c.call), c.calls) << standIn.callLog();
    if (step != "cycle") {
        EXPECT_EQ(standIn.image(0), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Library, Statuses,
    ::testing::Values(
        StatusCase{"FT_CreateDeviceInfoList", FT_IO_ERROR, "open", FT_IO_ERROR, 3},
        StatusCase{"FT_GetDeviceInfoDetail", FT_OTHER_ERROR, "open", FT_IO_ERROR, 3},
        StatusCase{"FT_OpenEx", FT_IO_ERROR, "open", FT_IO_ERROR, 3},
        StatusCase{"FT_OpenEx", FT_DEVICE_NOT_OPENED, "open", FT_DEVICE_NOT_OPENED, 1},
        StatusCase{"FT_OpenEx", FT_DEVICE_NOT_FOUND, "open", FT_DEVICE_NOT_FOUND, 1},
        StatusCase{"FT_ReadEE", FT_IO_ERROR, "read", FT_IO_ERROR, 3},
        StatusCase{"FT_ReadEE", FT_EEPROM_READ_FAILED, "read", FT_IO_ERROR, 3},
        StatusCase{"FT_ReadEE", FT_DEVICE_NOT_FOUND, "read", FT_DEVICE_NOT_FOUND, 1},
        StatusCase{"FT_ReadEE", FT_INVALID_HANDLE, "read", FT_DEVICE_NOT_FOUND, 1},
        // A handle the library no longer holds open: the adapter is gone,
        // although it may still be listed.
        StatusCase{"FT_ReadEE", FT_DEVICE_NOT_OPENED, "read", FT_DEVICE_NOT_FOUND, 1},
        StatusCase{"FT_ReadEE", FT_NOT_SUPPORTED, "read", FT_NOT_SUPPORTED, 1},
        StatusCase{"FT_GetLatencyTimer", FT_IO_ERROR, "program", FT_IO_ERROR, 3},
        StatusCase{"FT_WriteEE", FT_EEPROM_WRITE_FAILED, "program", FT_IO_ERROR, 3},
        StatusCase{"FT_WriteEE", FT_DEVICE_NOT_FOUND, "program", FT_DEVICE_NOT_FOUND, 1},
        StatusCase{"FT_WriteEE", FT_DEVICE_NOT_OPENED, "program", FT_DEVICE_NOT_FOUND, 1},
        StatusCase{"FT_CyclePort", FT_IO_ERROR, "cycle", FT_IO_ERROR, 1}),
    [](const ::testing::TestParamInfo<StatusCase> &info) {
        return std::string(info.param.call + 3) + "_" + std::to_string(info.param.libraryStatus);
    });

// The handle is closed even after the adapter is gone, and a close that
// fails is made again.
TEST_F(OverTheLibrary, EveryHandleIsClosed)
{
    ASSERT_EQ(standIn.plugFile(vectorPath("ftx_pyftdi_ft230x.bin")), 0);
    ASSERT_EQ(standIn.pullAdapter("FT_ReadEE", 5, -1), 0);
    ASSERT_EQ(standIn.failCall("FT_Close", 1), 0);
    const d2xxrun::Outcome run = d2xxrun::reprogram(*driver, "FT3KMGTL", kDesignation);
    EXPECT_EQ(run.readX, FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(standIn.callCount("FT_OpenEx"), 1u);
    EXPECT_EQ(standIn.callCount("FT_Close"), 2u) << standIn.callLog();
    ASSERT_EQ(standIn.replug(0), 0);
    EXPECT_FALSE(d2xxrun::reprogram(*driver, "FT3KMGTL", kDesignation).anyFailure());
}

// --- an adapter pulled, an entry gone ---------------------------------------------

// The calls of the log from the line that holds `marker` on, by call name.
std::map<std::string, unsigned> callsFrom(const std::string &log, const std::string &marker)
{
    std::map<std::string, unsigned> calls;
    std::istringstream lines(log.substr(std::min(log.size(), log.rfind('\n', log.find(marker)) + 1)));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string number, call;
        if (words >> number >> call)
            ++calls[call];
    }
    return calls;
}

struct WriteFaultCase {
    const char *name;
    const char *file;
    bool pulled;           // pulled at the write, or the write refused once
    FT_STATUS deadHandle;  // what the pulled adapter's handle answers
    // Another adapter made from the same image (same serial number) is
    // attached, as in a batch cloned from one adapter.
    bool twinAttached = false;
    // Right after the fault, the library's list cannot be taken (every
    // attempt fails).
    bool listingFails = false;
};

void PrintTo(const WriteFaultCase &c, std::ostream *out) { *out << c.name; }

class WriteFault : public OverTheLibrary, public ::testing::WithParamInterface<WriteFaultCase> {};

// Pulled at its tenth word write, the adapter is asked nothing more: the
// write is not repeated, the latency timer is not put back, the port is not
// cycled; its handle is only closed. FTDI's library answers FT_IO_ERROR on
// that handle, as for a transfer the adapter refuses; the adapter having
// left the library's list (at its location: a twin elsewhere does not count)
// tells the two apart, and a refused write is still made again and the
// reprogramming finished, also when the list cannot be taken just then.
TEST_P(WriteFault, APulledAdapterIsAskedNothingMoreARefusedWriteIsRepeated)
{
    const WriteFaultCase &c = GetParam();
    const bool ft232r = realimages::familyOf(c.file) == eeprom::Family::FT232R;
    ASSERT_EQ(standIn.plugFile(vectorPath(c.file)), 0);
    if (c.twinAttached) {
        ASSERT_EQ(standIn.plugFile(vectorPath(c.file)), 1);
    }
    const std::vector<std::uint8_t> before = standIn.image(0);
    const std::string serial = d2xxrun::polledSerial(*driver);
    standIn.setDeadHandleStatus(c.deadHandle);
    if (c.pulled)
        ASSERT_EQ(standIn.pullAdapter("FT_WriteEE", 10, -1), 0);
    else
        ASSERT_EQ(standIn.failCall("FT_WriteEE", 10, 1, FT_IO_ERROR), 0);
    // The list taken by the open comes first.
    if (c.listingFails) {
        ASSERT_EQ(standIn.failCall("FT_CreateDeviceInfoList", 2, chip::kTransferAttempts), 0);
    }
    const d2xxrun::Outcome run = d2xxrun::reprogram(*driver, serial, kDesignation);
    const std::string log = standIn.callLog();
    const auto after = callsFrom(log, c.pulled ? "pulled" : "fault: failed");

    if (c.pulled) {
        EXPECT_EQ(run.program, FT_DEVICE_NOT_FOUND) << log;
        EXPECT_EQ(run.cycle, FT_DEVICE_NOT_FOUND);
        EXPECT_EQ(run.close, FT_OK);
        // The write that found it gone, the library's list asked once when
        // the status alone does not tell, and the close.
        std::map<std::string, unsigned> expected{{"FT_WriteEE", 1}, {"FT_Close", 1}};
        if (c.deadHandle == FT_IO_ERROR) {
            expected["FT_CreateDeviceInfoList"] = 1;
            if (c.twinAttached)
                expected["FT_GetDeviceInfoDetail"] = 1;
        }
        EXPECT_EQ(after, expected) << log;
    } else {
        const auto calls = [&](const char *call) {
            const auto found = after.find(call);
            return found == after.end() ? 0u : found->second;
        };
        EXPECT_FALSE(run.anyFailure()) << log;
        EXPECT_EQ(calls("FT_CreateDeviceInfoList"),
                  c.listingFails ? unsigned(chip::kTransferAttempts) : 1u)
            << log;
        EXPECT_GE(calls("FT_WriteEE"), 2u) << log;
        EXPECT_EQ(calls("FT_SetLatencyTimer"), ft232r ? 1u : 0u) << log;
        EXPECT_EQ(calls("FT_CyclePort"), 1u) << log;
    }
    if (c.twinAttached) {
        EXPECT_EQ(standIn.image(1), before) << "the twin was written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    AtTheTenthWordWrite, WriteFault,
    ::testing::Values(
        WriteFaultCase{"FT232R_pulled_IO_ERROR", "ft232r_pyftdi_um232r.bin", true, FT_IO_ERROR},
        WriteFaultCase{"FT232R_pulled_DEVICE_NOT_FOUND", "ft232r_pyftdi_um232r.bin", true,
                       FT_DEVICE_NOT_FOUND},
        WriteFaultCase{"FTX_pulled_IO_ERROR", "ftx_pyftdi_ft230x.bin", true, FT_IO_ERROR},
        WriteFaultCase{"FTX_pulled_DEVICE_NOT_FOUND", "ftx_pyftdi_ft230x.bin", true,
                       FT_DEVICE_NOT_FOUND},
        WriteFaultCase{"FT232R_pulled_twin_attached", "ft232r_pyftdi_um232r.bin", true,
                       FT_IO_ERROR, true},
        WriteFaultCase{"FTX_pulled_twin_attached", "ftx_pyftdi_ft230x.bin", true, FT_IO_ERROR,
                       true},
        WriteFaultCase{"FT232R_refused", "ft232r_pyftdi_um232r.bin", false, FT_IO_ERROR},
        WriteFaultCase{"FTX_refused", "ftx_pyftdi_ft230x.bin", false, FT_IO_ERROR},
        WriteFaultCase{"FT232R_refused_listing_fails", "ft232r_pyftdi_um232r.bin", false,
                       FT_IO_ERROR, false, true},
        WriteFaultCase{"FTX_refused_listing_fails", "ftx_pyftdi_ft230x.bin", false, FT_IO_ERROR,
                       false, true}),
    [](const ::testing::TestParamInfo<WriteFaultCase> &info) { return std::string(info.param.name); });

// An entry that answers FT_DEVICE_NOT_FOUND between the count and the
// question (another FTDI device pulled on the bench) is passed over: the
// listing still succeeds with the others, which can be opened.
TEST_F(OverTheLibrary, AnEntryThatLeftBetweenCountingAndAskingIsPassedOver)
{
    ASSERT_EQ(standIn.plugNew(0, "FTDI", "FT232R USB UART", "A6RHGU7S"), 0);
    ASSERT_EQ(standIn.plugNew(1, "FTDI", "FT230X Basic UART", "DAWEG746"), 1);
    standIn.resetCalls();
    ASSERT_EQ(standIn.failCall("FT_GetDeviceInfoDetail", 1, 1, FT_DEVICE_NOT_FOUND), 0);
    EXPECT_EQ(listed(FT_OPEN_BY_SERIAL_NUMBER), std::vector<std::string>{"DAWEG746"});
    EXPECT_EQ(standIn.callCount("FT_GetDeviceInfoDetail"), 2u) << standIn.callLog();

    D2XXUnit::ResetState();
    D2XXUnit::SetDriver(driver.get());
    std::vector<std::string> boxes;
    D2XXUnit::SetErrorBoxHook([&](const std::string &text) { boxes.push_back(text); });
    D2XXUnit::ErrorReportEnabled = true;
    ASSERT_EQ(standIn.failCall("FT_GetDeviceInfoDetail", 1, 1, FT_DEVICE_NOT_FOUND), 0);
    EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Serial_Number("DAWEG746"), FT_OK);
    EXPECT_EQ(D2XXUnit::CloseFTDevice(), FT_OK);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    D2XXUnit::SetErrorBoxHook(nullptr);
    D2XXUnit::SetDriver(nullptr);
    D2XXUnit::ResetState();
}

}  // namespace
