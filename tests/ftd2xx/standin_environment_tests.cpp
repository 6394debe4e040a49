// The stand-in library controlled through the environment, as an end-to-end
// run of the real program uses it: images plugged and faults armed when the
// library is loaded, every chip's image and the call counts written out when
// a handle is closed and at unloading, every call logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "backends/ftd2xx/ftd2xx_bus.h"
#include "d2xx_reprogramming.h"
#include "device_access/D2XXUnit.h"
#include "eeprom/ft232r_codec.h"
#include "standin_library.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

void setEnvironment(const char *name, const std::string &value)
{
#if defined(_WIN32)
    _putenv_s(name, value.c_str());  // empty: removed
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

std::vector<std::uint8_t> fileBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char *const kFt232r = "ft232r_pyftdi_um232r.bin";  // "UM232R USB <-> Serial", FTGXSYWJ
const char *const kFtx = "ftx_pyftdi_ft230x.bin";        // "LC231X", FT3KMGTL

// The library with both its interfaces, loaded for one scope.
struct LoadedStandIn {
    LoadedStandIn() { controls.keepAdaptersOnUnload(); }
    std::string notice;
    std::unique_ptr<D2xxDriver> driver = ftd2xx::makeFtd2xxDriver(USBE_STANDIN_LIBRARY, notice);
    StandInLibrary controls{USBE_STANDIN_LIBRARY};

    std::vector<std::string> descriptions()
    {
        std::vector<std::string> out;
        std::uint32_t count = 0;
        if (driver->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
            return out;
        for (std::uint32_t i = 0; i < count; ++i) {
            char text[64]{};
            driver->ListDevices(reinterpret_cast<void *>(static_cast<std::uintptr_t>(i)), text,
                               FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
            out.emplace_back(text);
        }
        return out;
    }
};

class StandInEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = fs::temp_directory_path() /
              ("usbe-standin-out-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(out);
        ASSERT_TRUE(fs::create_directories(out));
    }
    void TearDown() override
    {
        for (const char *name : {"USBE_STANDIN_IMAGES", "USBE_STANDIN_OUT", "USBE_STANDIN_FAULTS",
                                 "USBE_STANDIN_LOG"})
            setEnvironment(name, "");
        std::error_code ignored;
        fs::remove_all(out, ignored);
    }
    fs::path out;
};

TEST_F(StandInEnvironment, ListedImagesArePluggedInOrderWhenTheLibraryIsLoaded)
{
    // Empty entries are no images.
    setEnvironment("USBE_STANDIN_IMAGES",
                   vectorPath(kFt232r) + ";;" + vectorPath(kFtx) + ";");
    LoadedStandIn standIn;
    ASSERT_EQ(standIn.notice, "");
    ASSERT_TRUE(standIn.controls.ok());

    EXPECT_EQ(standIn.descriptions(),
              (std::vector<std::string>{"UM232R USB <-> Serial", "LC231X"}));
    EXPECT_EQ(standIn.controls.image(0), fileBytes(vectorPath(kFt232r)));
    EXPECT_EQ(standIn.controls.image(1), fileBytes(vectorPath(kFtx)));
    // Nothing is written before anything is programmed.
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(StandInEnvironment, ImagesAndCallCountsAreWrittenWhenClosedAndWhenUnloaded)
{
    setEnvironment("USBE_STANDIN_IMAGES", vectorPath(kFt232r) + ";" + vectorPath(kFtx));
    setEnvironment("USBE_STANDIN_OUT", out.string());
    std::vector<std::uint8_t> last0;
    std::vector<std::uint8_t> last1;
    {
        LoadedStandIn standIn;
        ASSERT_EQ(standIn.notice, "");
        ASSERT_TRUE(standIn.controls.ok());
        D2XXUnit::ResetState();
        D2XXUnit::SetDriver(standIn.driver.get());
        std::vector<std::string> boxes;
        D2XXUnit::SetErrorBoxHook([&](const std::string &text) { boxes.push_back(text); });

        // The FT232R's description becomes a designation.
        ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Serial_Number("FTGXSYWJ"), FT_OK);
        ASSERT_EQ(D2XXUnit::ReadEeprom232R(false), FT_OK);
        const char designation[] = "KL1001GOOOOOO121200100";
        std::memcpy(D2XXUnit::DescriptionBuf, designation, sizeof designation);
        ASSERT_EQ(D2XXUnit::ProgramEeprom232R(), FT_OK);
        EXPECT_EQ(D2XXUnit::CloseFTDevice(), FT_OK);
        D2XXUnit::SetErrorBoxHook(nullptr);
        D2XXUnit::SetDriver(nullptr);
        EXPECT_TRUE(boxes.empty());

        last0 = standIn.controls.image(0);
        last1 = standIn.controls.image(1);
        EXPECT_EQ(fileBytes(out / "adapter0.bin"), last0);
        EXPECT_EQ(fileBytes(out / "adapter1.bin"), last1);
        EXPECT_EQ(last1, fileBytes(vectorPath(kFtx)));
        FT_EEPROM_232R record{};
        eeprom::UsbStrings strings;
        ASSERT_EQ(eeprom::ft232r::decode(fileBytes(out / "adapter0.bin"), record, strings),
                  eeprom::CodecStatus::Ok);
        EXPECT_EQ(strings.description, designation);
        EXPECT_FALSE(fs::exists(out / "adapter0.bin.partial"));
        const std::vector<std::uint8_t> counts = fileBytes(out / "calls.txt");
        const std::string countsText(counts.begin(), counts.end());
        EXPECT_NE(countsText.find("FT_Close 1\n"), std::string::npos) << countsText;
        EXPECT_NE(countsText.find("FT_WriteEE " + std::to_string(standIn.controls.callCount("FT_WriteEE")) + "\n"),
                  std::string::npos)
            << countsText;
        EXPECT_EQ(countsText.find("FT_EEPROM_"), std::string::npos) << countsText;

        fs::remove(out / "adapter0.bin");
        fs::remove(out / "adapter1.bin");
    }
    // Unloading the library writes them again.
    EXPECT_EQ(fileBytes(out / "adapter0.bin"), last0);
    EXPECT_EQ(fileBytes(out / "adapter1.bin"), last1);
}

// Faults armed from the environment, for a program started with them: the
// second FT_WriteEE fails once (and is repeated), the adapter is pulled at
// the fourth and comes back at once; every call is in the log file.
TEST_F(StandInEnvironment, FaultsAreArmedAndCallsLogged)
{
    setEnvironment("USBE_STANDIN_IMAGES", vectorPath(kFtx));
    setEnvironment("USBE_STANDIN_FAULTS", "fail:FT_WriteEE:2;pull:FT_WriteEE:4:1:0");
    setEnvironment("USBE_STANDIN_LOG", (out / "calls.log").string());
    LoadedStandIn standIn;
    ASSERT_EQ(standIn.notice, "");
    const d2xxrun::Outcome run = d2xxrun::reprogram(*standIn.driver, "FT3KMGTL", "KL1001GOOOOOO121200100");
    EXPECT_EQ(run.program, FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(standIn.controls.callCount("FT_WriteEE"), 4u);

    const std::vector<std::uint8_t> logBytes = fileBytes(out / "calls.log");
    const std::string log(logBytes.begin(), logBytes.end());
    EXPECT_EQ(log, standIn.controls.callLog());
    EXPECT_NE(log.find(" FT_WriteEE word=0x"), std::string::npos) << log;
    EXPECT_NE(log.find("fault: failed -> 4\n"), std::string::npos) << log;
    // The pulled adapter's handle answers FT_IO_ERROR, as FTDI's library's
    // does; that the adapter left the list tells the engine it is gone.
    EXPECT_NE(log.find("fault: adapter 0 pulled -> 4\n"), std::string::npos) << log;
    // It came back (at a new location) and is finished by the next run.
    EXPECT_EQ(standIn.descriptions(), std::vector<std::string>{"FT230X Basic UART"});
    EXPECT_FALSE(d2xxrun::reprogram(*standIn.driver, "", "KL1001GOOOOOO121200100").anyFailure());
}

TEST_F(StandInEnvironment, FaultsThatCannotBeArmedAreReported)
{
    setEnvironment("USBE_STANDIN_FAULTS", "fail:FT_WriteEE;melt:FT_ReadEE:1;pull:*:0");
    ::testing::internal::CaptureStderr();
    {
        LoadedStandIn standIn;
        ASSERT_EQ(standIn.notice, "");
        EXPECT_EQ(standIn.descriptions(), std::vector<std::string>{});
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    for (const char *fault : {"fail:FT_WriteEE", "melt:FT_ReadEE:1", "pull:*:0"})
        EXPECT_NE(errors.find(std::string("cannot arm \"") + fault + "\""), std::string::npos)
            << errors;
}

TEST_F(StandInEnvironment, UnusableEntriesAreReportedAndTheOthersPlugged)
{
    const std::string missing = (out / "no-such-image.bin").string();
    setEnvironment("USBE_STANDIN_IMAGES", missing + ";" + vectorPath(kFtx));
    setEnvironment("USBE_STANDIN_OUT", (out / "no-such-folder").string());
    ::testing::internal::CaptureStderr();
    {
        LoadedStandIn standIn;
        ASSERT_EQ(standIn.notice, "");
        EXPECT_EQ(standIn.descriptions(), std::vector<std::string>{"LC231X"});
        EXPECT_EQ(standIn.controls.image(0), fileBytes(vectorPath(kFtx)));
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("cannot plug " + missing), std::string::npos) << errors;
    // The folder for the images is missing: said when they are written.
    EXPECT_NE(errors.find("no-such-folder"), std::string::npos) << errors;
    EXPECT_NE(errors.find("adapter0.bin"), std::string::npos) << errors;
}

}  // namespace
