// Loading FTDI's D2XX library: what the operator is told without it or with
// one that lacks calls, where the library is looked for, and that a library
// without the record-level EEPROM calls serves the program fully.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backends/ftd2xx/ftd2xx_bus.h"
#include "backends/ftd2xx/ftd2xx_library.h"
#include "d2xx_reprogramming.h"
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

const char *const kDesignation = "WS-00042-2406-A1B2C3XY";

// --- no library ---------------------------------------------------------------

class MissingLibrary : public ::testing::TestWithParam<std::string> {};

TEST_P(MissingLibrary, NothingIsFoundAndTheOperatorIsToldInGerman)
{
    const Ftd2xxLibrary library(GetParam());
    EXPECT_FALSE(library.loaded());
    EXPECT_FALSE(library.loadError().empty());
    EXPECT_TRUE(library.missingCalls().empty());
    EXPECT_EQ(library.notice(), Ftd2xxLibrary::notInstalledNotice());
    EXPECT_NE(library.notice().find(Ftd2xxLibrary::fileName()), std::string::npos);
    EXPECT_NE(library.notice().find("ist nicht installiert"), std::string::npos);

    // The driver over it lists no adapter and opens none.
    std::string notice;
    const auto driver = ftd2xx::makeFtd2xxDriver(GetParam(), notice);
    EXPECT_EQ(notice, Ftd2xxLibrary::notInstalledNotice());
    std::uint32_t count = 77;
    EXPECT_EQ(driver->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(count, 77u);
    char serial[] = "A6RHGU7S";
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(driver->OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, MissingLibrary,
    ::testing::Values(std::string(USBE_STANDIN_DIR) + "/no-such-library.dll",
                      // a file that is there but is no library
                      vectorPath("ft232r_pyftdi_um232r.bin")));

// No D2XX library is installed on the machines the tests run on.
TEST(LoaderDefaultPlaces, WithoutAnInstalledLibraryTheNoticeIsGiven)
{
    const Ftd2xxLibrary library;
    if (library.loaded())
        GTEST_SKIP() << "a D2XX library is installed on this machine";
    EXPECT_EQ(library.notice(), Ftd2xxLibrary::notInstalledNotice());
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
        const Ftd2xxLibrary library;
        loaded = library.loaded();
    }
    SetEnvironmentVariableW(L"PATH", oldPath.c_str());
    SetCurrentDirectoryW(previous);
    EXPECT_TRUE(naiveFound) << "the planted library should be visible to a plain search";
    EXPECT_FALSE(loaded);
#else
    ASSERT_EQ(dlopen(Ftd2xxLibrary::fileName(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "needs a process without the library loaded";
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(USBE_STANDIN_DIR), 0);
    bool loaded = true;
    {
        const Ftd2xxLibrary library;
        loaded = library.loaded();
    }
    ASSERT_EQ(chdir(previous), 0);
    if (loaded)
        GTEST_SKIP() << "a D2XX library is installed on this machine";
    SUCCEED();
#endif
}

#if defined(_WIN32)
// --- Windows without the LOAD_LIBRARY_SEARCH_* flags ----------------------------------

// Windows 7 and Vista without update KB2533623 refuse the flags with
// ERROR_INVALID_PARAMETER. Played by a LoadLibraryExW that refuses them with
// `refusal` and loads without them.
struct OldWindowsCase {
    const char *name;
    DWORD refusal;
    bool loaded;
    std::vector<DWORD> flagsTried;
};

void PrintTo(const OldWindowsCase &c, std::ostream *out) { *out << c.name; }

class OldWindows : public ::testing::TestWithParam<OldWindowsCase> {
protected:
    static DWORD refusal;
    static std::vector<DWORD> flagsTried;

    static HMODULE WINAPI refusingSearchFlags(LPCWSTR file, HANDLE reserved, DWORD flags)
    {
        flagsTried.push_back(flags);
        if (flags & (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            SetLastError(refusal);
            return nullptr;
        }
        return LoadLibraryExW(file, reserved, flags);
    }

    void SetUp() override
    {
        refusal = GetParam().refusal;
        flagsTried.clear();
        Ftd2xxLibrary::loadLibraryExW = &refusingSearchFlags;
    }
    void TearDown() override { Ftd2xxLibrary::loadLibraryExW = &LoadLibraryExW; }
};

DWORD OldWindows::refusal = 0;
std::vector<DWORD> OldWindows::flagsTried;

// Refused as an unknown parameter, the library is loaded with the older flag
// (its own folder first); any other refusal is the answer.
TEST_P(OldWindows, TheLibraryIsLoadedWithTheOlderFlagOnlyWhereTheFlagsAreUnknown)
{
    const OldWindowsCase &c = GetParam();
    const Ftd2xxLibrary library(USBE_STANDIN_LIBRARY);
    EXPECT_EQ(library.loaded(), c.loaded) << library.loadError();
    EXPECT_EQ(flagsTried, c.flagsTried);
    if (c.loaded) {
        EXPECT_EQ(library.notice(), "");
    } else {
        EXPECT_EQ(library.notice(), Ftd2xxLibrary::notInstalledNotice());
        EXPECT_NE(library.loadError().find("Windows-Fehler " + std::to_string(c.refusal)),
                  std::string::npos)
            << library.loadError();
    }
}

constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

INSTANTIATE_TEST_SUITE_P(
    Loader, OldWindows,
    ::testing::Values(
        OldWindowsCase{"flags_unknown", ERROR_INVALID_PARAMETER, true,
                       {kSearchFlags, LOAD_WITH_ALTERED_SEARCH_PATH}},
        OldWindowsCase{"access_denied", ERROR_ACCESS_DENIED, false, {kSearchFlags}}),
    [](const ::testing::TestParamInfo<OldWindowsCase> &info) { return std::string(info.param.name); });
#endif

// --- libraries of other versions -----------------------------------------------------

// A library without FT_EEPROM_Read / FT_EEPROM_Program lacks nothing the
// program uses: it reprograms an adapter of each family.
TEST(OlderLibrary, WithoutTheRecordLevelEepromCallsEverythingWorks)
{
    const Ftd2xxLibrary library(USBE_STANDIN_OLD_LIBRARY);
    ASSERT_TRUE(library.loaded()) << library.loadError();
    EXPECT_TRUE(library.missingCalls().empty());
    EXPECT_EQ(library.notice(), "");

    StandInLibrary standIn(USBE_STANDIN_OLD_LIBRARY);
    ASSERT_TRUE(standIn.ok());
    std::string notice;
    const auto driver = ftd2xx::makeFtd2xxDriver(USBE_STANDIN_OLD_LIBRARY, notice);
    EXPECT_EQ(notice, "");
    ASSERT_EQ(standIn.plugNew(0, "FTDI", "FT232R USB UART", "A1B2C3D4"), 0);
    ASSERT_EQ(standIn.plugNew(1, "FTDI", "FT230X Basic UART", "E5F6G7H8"), 1);
    for (const char *serial : {"A1B2C3D4", "E5F6G7H8"}) {
        SCOPED_TRACE(serial);
        const d2xxrun::Outcome run = d2xxrun::reprogram(*driver, serial, kDesignation);
        EXPECT_TRUE(run.programmed);
        EXPECT_FALSE(run.anyFailure());
    }
    EXPECT_GT(standIn.callCount("FT_WriteEE"), 0u);
}

// A library that lacks calls the program needs: the notice names them, and
// what does not need them still works.
TEST(OlderLibrary, MissingWordCallsAreNamedAndFailAlone)
{
    const Ftd2xxLibrary library(USBE_STANDIN_PARTIAL_LIBRARY);
    ASSERT_TRUE(library.loaded()) << library.loadError();
    EXPECT_EQ(library.missingCalls(),
              (std::vector<std::string>{"FT_GetLatencyTimer", "FT_SetLatencyTimer"}));

    StandInLibrary standIn(USBE_STANDIN_PARTIAL_LIBRARY);
    ASSERT_TRUE(standIn.ok());
    std::string notice;
    const auto driver = ftd2xx::makeFtd2xxDriver(USBE_STANDIN_PARTIAL_LIBRARY, notice);
    EXPECT_NE(notice.find("zu alt"), std::string::npos) << notice;
    EXPECT_NE(notice.find("FT_GetLatencyTimer, FT_SetLatencyTimer"), std::string::npos) << notice;

    // FT232R writes need the latency timer: refused before any word is
    // written. FT-X writes do not.
    ASSERT_EQ(standIn.plugNew(0, "FTDI", "FT232R USB UART", "A1B2C3D4"), 0);
    ASSERT_EQ(standIn.plugNew(1, "FTDI", "FT230X Basic UART", "E5F6G7H8"), 1);
    const std::vector<std::uint8_t> before = standIn.image(0);
    const d2xxrun::Outcome ft232r = d2xxrun::reprogram(*driver, "A1B2C3D4", kDesignation);
    EXPECT_EQ(ft232r.read232R, FT_OK);
    EXPECT_EQ(ft232r.program, FT_NOT_SUPPORTED);
    EXPECT_EQ(standIn.callCount("FT_WriteEE"), 0u);
    EXPECT_EQ(standIn.image(0), before);

    const d2xxrun::Outcome ftx = d2xxrun::reprogram(*driver, "E5F6G7H8", kDesignation);
    EXPECT_FALSE(ftx.anyFailure());
}

}  // namespace
