// The D2XX library loader: what happens without a library or with an old one,
// where the library is looked for, and that every call reaches the library
// and comes back with its arguments, records, buffers and status intact.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backends/sim/sim_chip.h"
#include "backends/vendor/ftd2xx_library.h"
#include "chipdriver/eeprom_driver.h"
#include "record_fields.h"
#include "standin_library.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

void *indexArg(std::uintptr_t index) { return reinterpret_cast<void *>(index); }

// --- no library ---------------------------------------------------------------

class MissingLibrary : public ::testing::TestWithParam<std::string> {};

TEST_P(MissingLibrary, EveryCallFailsAndTheOperatorIsToldInGerman)
{
    Ftd2xxLibraryDriver driver(GetParam());

    EXPECT_FALSE(driver.libraryLoaded());
    EXPECT_FALSE(driver.loadError().empty());
    EXPECT_TRUE(driver.missingCalls().empty());
    EXPECT_EQ(driver.notice(), Ftd2xxLibraryDriver::notInstalledNotice());
    EXPECT_NE(driver.notice().find(Ftd2xxLibraryDriver::libraryFileName()), std::string::npos);
    EXPECT_NE(driver.notice().find("ist nicht installiert"), std::string::npos);

    // Every call fails with the same status and leaves its outputs alone.
    constexpr FT_STATUS expected = Ftd2xxLibraryDriver::kNoLibraryStatus;
    std::uint32_t count = 77;
    EXPECT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), expected);
    EXPECT_EQ(count, 77u);
    char text[64] = "untouched";
    EXPECT_EQ(driver.ListDevices(indexArg(0), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
              expected);
    EXPECT_STREQ(text, "untouched");
    FT_HANDLE handle = indexArg(0x1234);
    char serial[] = "A6RHGU7S";
    EXPECT_EQ(driver.OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), expected);
    EXPECT_EQ(handle, indexArg(0x1234));
    FT_DEVICE type = 99;
    std::uint32_t id = 99;
    EXPECT_EQ(driver.GetDeviceInfo(handle, &type, &id, text, text, nullptr), expected);
    EXPECT_EQ(type, 99u);
    EXPECT_EQ(driver.CyclePort(handle), expected);
    FT_EEPROM_232R record{};
    record.common.deviceType = FT_DEVICE_232R;
    char m[64]{}, mid[64]{}, d[64]{}, s[64]{};
    EXPECT_EQ(driver.EEPROM_Read(handle, &record, sizeof record, m, mid, d, s), expected);
    EXPECT_EQ(driver.EEPROM_Program(handle, &record, sizeof record, m, mid, d, s), expected);
    EXPECT_EQ(driver.Close(handle), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, MissingLibrary,
    ::testing::Values(std::string(USBE_STANDIN_DIR) + "/no-such-library.dll",
                      // a file that is there but is no library
                      vectorPath("ft232r_pyftdi_um232r.bin")));

// No D2XX library is installed on the machines the tests run on.
TEST(LoaderDefaultPlaces, WithoutAnInstalledLibraryTheNoticeIsGiven)
{
    Ftd2xxLibraryDriver driver;
    if (driver.libraryLoaded())
        GTEST_SKIP() << "a D2XX library is installed on this machine";
    EXPECT_EQ(driver.notice(), Ftd2xxLibraryDriver::notInstalledNotice());
}

// A library planted in the current directory (and, on Windows, in a PATH
// folder) must not be picked up.
TEST(LoaderDefaultPlaces, CurrentDirectoryAndPathAreNotSearched)
{
#if defined(_WIN32)
    ASSERT_EQ(GetModuleHandleW(L"ftd2xx.dll"), nullptr) << "needs a process without ftd2xx.dll";
    wchar_t previous[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    const std::string dir = USBE_STANDIN_DIR;
    const std::wstring planted(dir.begin(), dir.end());
    ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));
    wchar_t path[32767];
    const DWORD pathLength = GetEnvironmentVariableW(L"PATH", path, 32767);
    const std::wstring oldPath(path, pathLength);
    SetEnvironmentVariableW(L"PATH", (planted + L";" + oldPath).c_str());

    // The plain search would have found the planted copy.
    HMODULE naive = LoadLibraryW(L"ftd2xx.dll");
    const bool naiveFound = naive != nullptr;
    if (naive)
        FreeLibrary(naive);

    bool loaded = true;
    {
        Ftd2xxLibraryDriver driver;
        loaded = driver.libraryLoaded();
    }
    SetEnvironmentVariableW(L"PATH", oldPath.c_str());
    SetCurrentDirectoryW(previous);
    EXPECT_TRUE(naiveFound) << "the planted library should be visible to a plain search";
    EXPECT_FALSE(loaded);
#else
    ASSERT_EQ(dlopen(Ftd2xxLibraryDriver::libraryFileName(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "needs a process without the library loaded";
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(USBE_STANDIN_DIR), 0);
    bool loaded = true;
    {
        Ftd2xxLibraryDriver driver;
        loaded = driver.libraryLoaded();
    }
    ASSERT_EQ(chdir(previous), 0);
    if (loaded)
        GTEST_SKIP() << "a D2XX library is installed on this machine";
    SUCCEED();
#endif
}

// --- an old library -------------------------------------------------------------

TEST(OldLibrary, MissingCallsFailAloneAndAreNamedInTheNotice)
{
    Ftd2xxLibraryDriver driver(USBE_STANDIN_OLD_LIBRARY);
    StandInLibrary standIn(USBE_STANDIN_OLD_LIBRARY);
    ASSERT_TRUE(driver.libraryLoaded()) << driver.loadError();
    ASSERT_TRUE(standIn.ok());

    EXPECT_EQ(driver.missingCalls(),
              (std::vector<std::string>{"FT_EEPROM_Read", "FT_EEPROM_Program"}));
    const std::string notice = driver.notice();
    EXPECT_NE(notice.find("zu alt"), std::string::npos) << notice;
    EXPECT_NE(notice.find("FT_EEPROM_Read, FT_EEPROM_Program"), std::string::npos) << notice;

    // The calls that are there still work.
    ASSERT_GE(standIn.plugNew(0, "FTDI", "FT232R USB UART", "A1B2C3D4"), 0);
    std::uint32_t count = 0;
    EXPECT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 1u);
    char serial[] = "A1B2C3D4";
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(driver.OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);

    FT_EEPROM_232R record{};
    record.common.deviceType = FT_DEVICE_232R;
    char m[64]{}, mid[64]{}, d[64]{}, s[64]{};
    EXPECT_EQ(driver.EEPROM_Read(handle, &record, sizeof record, m, mid, d, s),
              Ftd2xxLibraryDriver::kMissingCallStatus);
    EXPECT_EQ(driver.EEPROM_Program(handle, &record, sizeof record, m, mid, d, s),
              Ftd2xxLibraryDriver::kMissingCallStatus);
    EXPECT_EQ(driver.Close(handle), FT_OK);
}

// --- the calls across the boundary ----------------------------------------------

class ThroughTheLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(driver.libraryLoaded()) << driver.loadError();
        ASSERT_TRUE(driver.missingCalls().empty());
        ASSERT_EQ(driver.notice(), "");
        ASSERT_TRUE(standIn.ok());
        standIn.reset();
    }

    Ftd2xxLibraryDriver driver{USBE_STANDIN_LIBRARY};
    StandInLibrary standIn{USBE_STANDIN_LIBRARY};
};

// Whatever status the library returns reaches the caller unchanged, for each
// of the seven calls.
TEST_F(ThroughTheLibrary, StatusesPassUnchanged)
{
    char m[64]{}, mid[64]{}, d[64]{}, s[64]{};
    FT_EEPROM_X_SERIES record{};
    const std::vector<std::pair<const char *, std::function<FT_STATUS()>>> calls = {
        {"FT_ListDevices", [&] { return driver.ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY); }},
        {"FT_OpenEx", [&] { return driver.OpenEx(s, FT_OPEN_BY_SERIAL_NUMBER, nullptr); }},
        {"FT_Close", [&] { return driver.Close(nullptr); }},
        {"FT_GetDeviceInfo",
         [&] { return driver.GetDeviceInfo(nullptr, nullptr, nullptr, s, d, nullptr); }},
        {"FT_CyclePort", [&] { return driver.CyclePort(nullptr); }},
        {"FT_EEPROM_Read",
         [&] { return driver.EEPROM_Read(nullptr, &record, sizeof record, m, mid, d, s); }},
        {"FT_EEPROM_Program",
         [&] { return driver.EEPROM_Program(nullptr, &record, sizeof record, m, mid, d, s); }},
    };
    for (const auto &[name, call] : calls) {
        const FT_STATUS statuses[] = {FT_OK, FT_IO_ERROR, FT_DEVICE_LIST_NOT_READY, 0x89ABCDEFu};
        for (FT_STATUS status : statuses) {
            standIn.forceStatus(name, status);
            EXPECT_EQ(call(), status) << name;
        }
    }
}

TEST_F(ThroughTheLibrary, IndexesSerialsAndHandlesReachTheRightAdapter)
{
    ASSERT_EQ(standIn.plugNew(0, "FTDI", "FT232R USB UART", "AAAA0001"), 0);
    ASSERT_EQ(standIn.plugNew(1, "FTDI", "FT230X Basic UART", "BBBB0002"), 1);

    std::uint32_t count = 0;
    ASSERT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 2u);
    const std::array<std::string, 2> serials = {"AAAA0001", "BBBB0002"};
    const std::array<std::string, 2> descriptions = {"FT232R USB UART", "FT230X Basic UART"};
    for (std::uintptr_t index = 0; index < 2; ++index) {
        char text[256];
        std::memset(text, 0x55, sizeof text);
        ASSERT_EQ(driver.ListDevices(indexArg(index), text,
                                     FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
                  FT_OK);
        EXPECT_EQ(std::string(text), serials[index]);
        ASSERT_EQ(driver.ListDevices(indexArg(index), text,
                                     FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
                  FT_OK);
        EXPECT_EQ(std::string(text), descriptions[index]);
    }

    // Open the second one by its serial; the handle addresses that adapter.
    char wanted[] = "BBBB0002";
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(driver.OpenEx(wanted, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    ASSERT_NE(handle, nullptr);
    FT_DEVICE type = 0;
    std::uint32_t id = 0;
    char serial[FT_SERIAL_TEXT_MAX + 1]{};
    char description[FT_DESCRIPTION_TEXT_MAX + 1]{};
    ASSERT_EQ(driver.GetDeviceInfo(handle, &type, &id, serial, description, nullptr), FT_OK);
    EXPECT_EQ(type, FT_DEVICE_X_SERIES);
    EXPECT_EQ(id, 0x04036015u);
    EXPECT_STREQ(serial, "BBBB0002");
    EXPECT_STREQ(description, "FT230X Basic UART");

    char unknown[] = "NOSUCHSN";
    FT_HANDLE other = nullptr;
    EXPECT_EQ(driver.OpenEx(unknown, FT_OPEN_BY_SERIAL_NUMBER, &other), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(driver.Close(handle), FT_OK);
}

// Each real image: the library answers every call exactly as our EEPROM driver
// answers it in this process for the same adapter, down to the last byte of
// every field and buffer (the buffers start filled with a pattern, so bytes
// written beyond the texts show as well).
class SameAnswersAsInProcess : public ThroughTheLibrary,
                               public ::testing::WithParamInterface<const char *> {};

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
void readAndProgram(Side &library, Side &local, FT_DEVICE type)
{
    EepromCall<Record> viaLibrary = readEeprom<Record>(library, type);
    EepromCall<Record> inProcess = readEeprom<Record>(local, type);
    ASSERT_EQ(viaLibrary.status, FT_OK);
    expectSame(viaLibrary, inProcess, "FT_EEPROM_Read");

    for (auto *call : {&viaLibrary, &inProcess}) {
        std::strcpy(call->strings[2], "WS-00042-2406-A1B2C3XY");
        call->record.common.SerNumEnable = 1;
        call->status = (call == &viaLibrary ? library : local)
                           .driver.EEPROM_Program((call == &viaLibrary ? library : local).handle,
                                                  &call->record, sizeof call->record,
                                                  call->strings[0], call->strings[1],
                                                  call->strings[2], call->strings[3]);
    }
    EXPECT_EQ(viaLibrary.status, FT_OK);
    EXPECT_EQ(viaLibrary.status, inProcess.status) << "FT_EEPROM_Program";
}

TEST_P(SameAnswersAsInProcess, EveryCall)
{
    const std::string file = vectorPath(GetParam());
    const bool ft232r = std::string(GetParam()).rfind("ft232r_", 0) == 0;

    sim::SimBus bus;
    EepromDriver localDriver(bus);
    const auto localChip = sim::SimChip::fromFile(file);
    ASSERT_NE(localChip, nullptr);
    bus.plug(localChip);
    ASSERT_EQ(standIn.plugFile(file), 0);

    Side library{driver};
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
    if (ft232r) {
        expectSame(readEeprom<FT_EEPROM_X_SERIES>(library, FT_DEVICE_X_SERIES),
                   readEeprom<FT_EEPROM_X_SERIES>(local, FT_DEVICE_X_SERIES), "wrong family");
        readAndProgram<FT_EEPROM_232R>(library, local, FT_DEVICE_232R);
    } else {
        expectSame(readEeprom<FT_EEPROM_232R>(library, FT_DEVICE_232R),
                   readEeprom<FT_EEPROM_232R>(local, FT_DEVICE_232R), "wrong family");
        readAndProgram<FT_EEPROM_X_SERIES>(library, local, FT_DEVICE_X_SERIES);
    }
    EXPECT_EQ(standIn.image(0), localChip->configImage()) << "programmed images differ";

    EXPECT_EQ(library.driver.CyclePort(library.handle), FT_OK);
    EXPECT_EQ(local.driver.CyclePort(local.handle), FT_OK);
    EXPECT_EQ(library.driver.Close(library.handle), FT_OK);
    EXPECT_EQ(local.driver.Close(local.handle), FT_OK);

    // After the port cycle the adapter enumerates with its new description
    // (a by-index query answers from the listing the last count took).
    EXPECT_EQ(library.driver.ListDevices(&counts[0], nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(local.driver.ListDevices(&counts[1], nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(listText(library, FT_OPEN_BY_DESCRIPTION, a), FT_OK);
    EXPECT_EQ(listText(local, FT_OPEN_BY_DESCRIPTION, b), FT_OK);
    EXPECT_STREQ(a, "WS-00042-2406-A1B2C3XY");
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

INSTANTIATE_TEST_SUITE_P(RealImages, SameAnswersAsInProcess,
                         ::testing::Values("ft232r_pyftdi_um232r.bin",
                                           "ft232r_shangdawei_ikda.bin",
                                           "ft232r_ninjascan_factory_A6RHGU7S.bin",
                                           "ft232r_ninjascan_custom_10c4_0197.bin",
                                           "ft232r_lufa_factory_A600eOE7.bin",
                                           "ftx_pyftdi_ft230x.bin",
                                           "ftx_pyftdi_ft231x_cbus.bin",
                                           "ftx_pyftdi_ft230x_io.bin",
                                           "ftx_ch2i_teleinfo.bin",
                                           "ftx_forum_ft230x_DAWEG746.bin",
                                           "ftx_sq50re_ft240x_scanaquad.bin"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             name = name.substr(0, name.size() - 4);
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace
