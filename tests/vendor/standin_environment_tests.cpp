// The stand-in library controlled through the environment, as an end-to-end
// run of the real program uses it: images plugged when the library is loaded,
// every chip's image written out after each programming and at unloading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "backends/vendor/ftd2xx_library.h"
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
    Ftd2xxLibraryDriver driver{USBE_STANDIN_LIBRARY};
    StandInLibrary controls{USBE_STANDIN_LIBRARY};

    std::vector<std::string> descriptions()
    {
        std::vector<std::string> out;
        std::uint32_t count = 0;
        if (driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
            return out;
        for (std::uint32_t i = 0; i < count; ++i) {
            char text[64]{};
            driver.ListDevices(reinterpret_cast<void *>(static_cast<std::uintptr_t>(i)), text,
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
        setEnvironment("USBE_STANDIN_IMAGES", "");
        setEnvironment("USBE_STANDIN_OUT", "");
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
    ASSERT_TRUE(standIn.driver.libraryLoaded()) << standIn.driver.loadError();
    ASSERT_TRUE(standIn.controls.ok());

    EXPECT_EQ(standIn.descriptions(),
              (std::vector<std::string>{"UM232R USB <-> Serial", "LC231X"}));
    EXPECT_EQ(standIn.controls.image(0), fileBytes(vectorPath(kFt232r)));
    EXPECT_EQ(standIn.controls.image(1), fileBytes(vectorPath(kFtx)));
    // Nothing is written before anything is programmed.
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(StandInEnvironment, ImagesAreWrittenAfterEveryProgrammingAndWhenUnloaded)
{
    setEnvironment("USBE_STANDIN_IMAGES", vectorPath(kFt232r) + ";" + vectorPath(kFtx));
    setEnvironment("USBE_STANDIN_OUT", out.string());
    std::vector<std::uint8_t> last0;
    std::vector<std::uint8_t> last1;
    {
        LoadedStandIn standIn;
        ASSERT_TRUE(standIn.driver.libraryLoaded()) << standIn.driver.loadError();
        ASSERT_TRUE(standIn.controls.ok());
        D2XXUnit::ResetState();
        D2XXUnit::SetDriver(&standIn.driver);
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

        fs::remove(out / "adapter0.bin");
        fs::remove(out / "adapter1.bin");
    }
    // Unloading the library writes them again.
    EXPECT_EQ(fileBytes(out / "adapter0.bin"), last0);
    EXPECT_EQ(fileBytes(out / "adapter1.bin"), last1);
}

TEST_F(StandInEnvironment, UnusableEntriesAreReportedAndTheOthersPlugged)
{
    const std::string missing = (out / "no-such-image.bin").string();
    setEnvironment("USBE_STANDIN_IMAGES", missing + ";" + vectorPath(kFtx));
    setEnvironment("USBE_STANDIN_OUT", (out / "no-such-folder").string());
    ::testing::internal::CaptureStderr();
    {
        LoadedStandIn standIn;
        ASSERT_TRUE(standIn.driver.libraryLoaded()) << standIn.driver.loadError();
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
