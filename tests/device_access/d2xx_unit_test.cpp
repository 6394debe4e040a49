// D2XXUnit over a mock driver: which call each operation makes with which
// flags and buffers, how texts are taken from the buffers, and what the error
// box says.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_access/D2XXUnit.h"

using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrEq;

namespace {

// Stands in for the driver so that a test can fix each status and inspect the exact arguments. The
// signatures must match D2xxDriver, which override enforces at compile time.
class MockDriver : public D2xxDriver {
public:
    MOCK_METHOD(FT_STATUS, ListDevices, (void *, void *, std::uint32_t), (override));
    MOCK_METHOD(FT_STATUS, OpenEx, (void *, std::uint32_t, FT_HANDLE *), (override));
    MOCK_METHOD(FT_STATUS, Close, (FT_HANDLE), (override));
    MOCK_METHOD(FT_STATUS, GetDeviceInfo,
                (FT_HANDLE, FT_DEVICE *, std::uint32_t *, char *, char *, void *), (override));
    MOCK_METHOD(FT_STATUS, CyclePort, (FT_HANDLE), (override));
    MOCK_METHOD(FT_STATUS, EEPROM_Read,
                (FT_HANDLE, void *, std::uint32_t, char *, char *, char *, char *), (override));
    MOCK_METHOD(FT_STATUS, EEPROM_Program,
                (FT_HANDLE, void *, std::uint32_t, char *, char *, char *, char *), (override));
};

// Connects the static D2XXUnit to a mock and collects error box texts instead of showing them. The
// mock is strict, so a driver call without an expectation fails the test.
class D2XXUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The module's state is static and outlives a test: one test leaves ErrorReportEnabled
        // false, others leave DeviceHandle set. Resetting first keeps the tests independent of
        // their order.
        D2XXUnit::ResetState();
        D2XXUnit::SetDriver(&driver);
        D2XXUnit::SetErrorBoxHook([this](const std::string &text) { boxes.push_back(text); });
    }
    void TearDown() override
    {
        // The mock and the hook's captured this belong to the fixture, which is destroyed after
        // each test, so the static module must let go of both here.
        D2XXUnit::SetDriver(nullptr);
        D2XXUnit::SetErrorBoxHook(nullptr);
    }

    // A ListDevices action that writes `text` into the caller's buffer.
    static auto writesText(std::string text)
    {
        // The text is captured by value because the action runs after writesText has returned.
        return [text](void *, void *buffer, std::uint32_t) {
            // The extra byte copies the terminating zero. ListDevices passes no buffer size, so
            // the text is written at full length whatever room the module has.
            std::memcpy(buffer, text.c_str(), text.size() + 1);
            return FT_STATUS{FT_OK};
        };
    }

    ::testing::StrictMock<MockDriver> driver;
    std::vector<std::string> boxes;
};

// For lookups by index, D2XX takes the device number itself in the pointer argument; it is never
// dereferenced.
void *asIndex(std::uintptr_t index) { return reinterpret_cast<void *>(index); }

TEST_F(D2XXUnitTest, ErrorBoxTextForEveryStatus)
{
    // The texts are compared exactly, irregularities included: 8 and 9 have no hyphen, and 17 has
    // a blank before its dots. The last row shows that the status is printed unsigned, not as -1.
    const std::vector<std::pair<FT_STATUS, std::string>> cases = {
        {1, "Op - Invalid handle..."},
        {2, "Op - Device not found..."},
        {3, "Op - Device not opened..."},
        {4, "Op - General IO error..."},
        {5, "Op - Insufficient resources..."},
        {6, "Op - Invalid parameter..."},
        {7, "Op - Invalid baud rate..."},
        {8, "Op Device not opened for erase..."},
        {9, "Op Device not opened for write..."},
        {10, "Op - Failed to write..."},
        {11, "Op - EEPROM read failed..."},
        {12, "Op - EEPROM write failed..."},
        {13, "Op - EEPROM erase failed..."},
        {14, "Op - EEPROM not present..."},
        {15, "Op - EEPROM not programmed..."},
        {16, "Op - Invalid arguments..."},
        {17, "Op - Other error ..."},
        // Past the table the box still names the operation and the status.
        {18, "Op - Unknown status 18..."},
        {0xFFFFFFFFu, "Op - Unknown status 4294967295..."},
    };
    for (const auto &[status, text] : cases) {
        boxes.clear();
        D2XXUnit::ReportFTStatus("Op", status);
        // Must be an ASSERT, since boxes[0] below would be out of range if no box had appeared.
        ASSERT_EQ(boxes.size(), 1u) << status;
        EXPECT_EQ(boxes[0], text);
    }
}

TEST_F(D2XXUnitTest, ReporterIsSilentForSuccessAndWhenSwitchedOff)
{
    D2XXUnit::ReportFTStatus("Op", FT_OK);
    // Switched off only after the FT_OK call, so that call proves success is silent even with
    // reporting on.
    D2XXUnit::ErrorReportEnabled = false;
    D2XXUnit::ReportFTStatus("Op", FT_IO_ERROR);
    EXPECT_TRUE(boxes.empty());

    EXPECT_CALL(driver, OpenEx(_, _, _)).WillOnce(Return(FT_DEVICE_NOT_FOUND));
    // Switching off the reporter suppresses just the box; the caller still gets the status.
    EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Serial_Number("A1"), FT_DEVICE_NOT_FOUND);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(D2XXUnitTest, CountQueryPassesTheCountAddressAndNumberOnlyFlag)
{
    // The module hands over the address of its own DeviceCount, so the driver writes the count
    // straight into it. The two actions run in order: the first stores 3, the second fails without
    // touching it.
    EXPECT_CALL(driver, ListDevices(&D2XXUnit::DeviceCount, nullptr, 0x80000000u))
        .WillOnce(Invoke([](void *count, void *, std::uint32_t) {
            *static_cast<std::uint32_t *>(count) = 3;
            return FT_STATUS{FT_OK};
        }))
        .WillOnce(Return(FT_IO_ERROR));
    EXPECT_EQ(D2XXUnit::GetFTDeviceCount(), FT_OK);
    EXPECT_EQ(D2XXUnit::DeviceCount, 3u);
    EXPECT_EQ(D2XXUnit::GetFTDeviceCount(), FT_IO_ERROR);
    EXPECT_EQ(D2XXUnit::DeviceCount, 3u);  // never reset by the module
    EXPECT_EQ(boxes, std::vector<std::string>{"GetFTDeviceCount - General IO error..."});
}

TEST_F(D2XXUnitTest, ByIndexQueriesUseTheirFlagsAndKeepTheLastResultOnFailure)
{
    // The high bit of the flags selects lookup by index, the low digit selects the text: 2 for the
    // description, 1 for the serial number.
    EXPECT_CALL(driver, ListDevices(asIndex(2), _, 0x40000002u)).WillOnce(Invoke(writesText("Desc A")));
    EXPECT_CALL(driver, ListDevices(asIndex(2), _, 0x40000001u)).WillOnce(Invoke(writesText("SER1")));
    EXPECT_CALL(driver, ListDevices(asIndex(5), _, 0x40000002u)).WillOnce(Return(FT_DEVICE_NOT_FOUND));

    EXPECT_EQ(D2XXUnit::GetFTDeviceDescription(2), FT_OK);
    EXPECT_EQ(D2XXUnit::DeviceString, "Desc A");
    EXPECT_EQ(D2XXUnit::GetFTDeviceSerialNo(2), FT_OK);
    EXPECT_EQ(D2XXUnit::DeviceString, "SER1");
    EXPECT_EQ(D2XXUnit::GetFTDeviceDescription(5), FT_DEVICE_NOT_FOUND);
    // Both queries share DeviceString, so after the failed description query it still holds the
    // serial number read before. Callers must check the status before using the text.
    EXPECT_EQ(D2XXUnit::DeviceString, "SER1");
    EXPECT_EQ(boxes, std::vector<std::string>{"GetFTDeviceDescription - Device not found..."});
}

TEST_F(D2XXUnitTest, OverlongDriverTextsAreCutNotOverflowed)
{
    // A driver that writes more than the longest documented text must neither
    // overrun the module's buffers nor hand back more than the callers rely on.
    const std::string longSerial(40, 'S');
    // With the terminating zero, the mock writes 121 bytes here and 41 for the serial number, so
    // the receiving buffers need at least that much room.
    const std::string longDescription(120, 'D');
    EXPECT_CALL(driver, ListDevices(_, _, 0x40000001u)).WillOnce(Invoke(writesText(longSerial)));
    EXPECT_CALL(driver, ListDevices(_, _, 0x40000002u)).WillOnce(Invoke(writesText(longDescription)));

    D2XXUnit::GetFTDeviceSerialNo(0);
    // The cut happens when the text is taken from the buffer: 40 characters become 16 for a serial
    // number, 120 become 64 for a description.
    EXPECT_EQ(D2XXUnit::DeviceString, std::string(16, 'S'));
    D2XXUnit::GetFTDeviceDescription(0);
    EXPECT_EQ(D2XXUnit::DeviceString, std::string(64, 'D'));
}

TEST_F(D2XXUnitTest, OpenCopiesAtMost49CharactersAndWritesTheHandle)
{
    // Only the address matters, as a recognisable handle. It is static because the module's
    // DeviceHandle outlives the test body.
    static int device;
    // 60 characters are cut to 49, while exactly 49 pass unchanged, which pins the limit from both
    // sides.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A6RHGU7S", "A6RHGU7S"},
        {std::string(60, 'x'), std::string(49, 'x')},
        {std::string(49, 'y'), std::string(49, 'y')},
        {"", ""},  // the open is still attempted
    };
    for (const auto &[serial, handed] : cases) {
        // Each round adds an expectation, and gMock tries the newest first, so the call reaches
        // the lambda with this round's text. The init-capture is needed because C++17 does not
        // allow capturing a structured binding directly.
        EXPECT_CALL(driver, OpenEx(_, 1u, &D2XXUnit::DeviceHandle))
            .WillOnce(Invoke([&handed = handed](void *arg, std::uint32_t, FT_HANDLE *handle) {
                // Compared inside the call, while the argument is certain to be valid; the matcher
                // above accepts any pointer.
                EXPECT_STREQ(static_cast<const char *>(arg), handed.c_str());
                *handle = &device;
                return FT_STATUS{FT_OK};
            }));
        EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Serial_Number(serial), FT_OK);
        EXPECT_EQ(D2XXUnit::DeviceHandle, &device);
    }
}

TEST_F(D2XXUnitTest, ReportNamesOfDeviceOperations)
{
    static int device;
    D2XXUnit::DeviceHandle = &device;
    // The failed open writes no handle, so DeviceHandle keeps the value set above, and the three
    // calls that follow must pass exactly that one on.
    EXPECT_CALL(driver, OpenEx(_, _, _)).WillOnce(Return(8));
    EXPECT_CALL(driver, GetDeviceInfo(&device, _, _, _, _, nullptr)).WillOnce(Return(FT_INVALID_HANDLE));
    EXPECT_CALL(driver, CyclePort(&device)).WillOnce(Return(FT_IO_ERROR));
    EXPECT_CALL(driver, Close(&device)).WillOnce(Return(FT_INVALID_HANDLE));

    D2XXUnit::Open_USB_Device_By_Serial_Number("X");
    D2XXUnit::GetFTDeviceInfo();
    D2XXUnit::CycleFTDevicePort();
    D2XXUnit::CloseFTDevice();
    // The expectations set no order among themselves; this list does, and it also fixes the
    // spelling of each operation name, including the double blank after FT_GetDeviceInfo.
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Open_USB_Device_By_Serial_Number Device not opened for erase...",
                         "FT_GetDeviceInfo  - Invalid handle...",
                         "FT_CyclePort - General IO error...",
                         "FT_Close - Invalid handle...",
                     }));
}

TEST_F(D2XXUnitTest, EepromCallsPassTheFamilyRecordAndTheFourBuffers)
{
    static int device;
    D2XXUnit::DeviceHandle = &device;
    // Cleared so that the 9 and 5 seen by the mock can only come from the module, which must fill
    // in the device type before it calls the driver.
    D2XXUnit::EepromX.common.deviceType = 0;
    D2XXUnit::Eeprom232R.common.deviceType = 0;

    // Size and record go together: 56 bytes for the X series, 32 for the FT232R. The two actions
    // serve the silent read and the reported one.
    EXPECT_CALL(driver, EEPROM_Read(&device, &D2XXUnit::EepromX, 56u, D2XXUnit::ManufacturerBuf,
                                    D2XXUnit::ManufacturerIdBuf, D2XXUnit::DescriptionBuf,
                                    D2XXUnit::SerialNumberBuf))
        .WillOnce(Invoke([](FT_HANDLE, void *data, std::uint32_t, char *, char *, char *, char *) {
            // The cast works because the record begins with its common header.
            EXPECT_EQ(static_cast<FT_EEPROM_HEADER *>(data)->deviceType, 9u);
            return FT_STATUS{FT_INVALID_PARAMETER};
        }))
        .WillOnce(Return(FT_INVALID_PARAMETER));
    EXPECT_CALL(driver, EEPROM_Read(&device, &D2XXUnit::Eeprom232R, 32u, D2XXUnit::ManufacturerBuf,
                                    D2XXUnit::ManufacturerIdBuf, D2XXUnit::DescriptionBuf,
                                    D2XXUnit::SerialNumberBuf))
        .WillOnce(Invoke([](FT_HANDLE, void *data, std::uint32_t, char *, char *, char *, char *) {
            EXPECT_EQ(static_cast<FT_EEPROM_HEADER *>(data)->deviceType, 5u);
            return FT_STATUS{FT_OK};
        }));
    EXPECT_CALL(driver, EEPROM_Program(&device, &D2XXUnit::Eeprom232R, 32u, D2XXUnit::ManufacturerBuf,
                                       D2XXUnit::ManufacturerIdBuf, D2XXUnit::DescriptionBuf,
                                       D2XXUnit::SerialNumberBuf))
        .WillOnce(Return(FT_EEPROM_WRITE_FAILED));
    EXPECT_CALL(driver, EEPROM_Program(&device, &D2XXUnit::EepromX, 56u, _, _, _, _))
        .WillOnce(Return(FT_OK));

    EXPECT_EQ(D2XXUnit::ReadEepromXSeries(true), FT_INVALID_PARAMETER);  // silent
    EXPECT_TRUE(boxes.empty());
    // The same failure as before, now not silent: the flag changes whether a box appears, never
    // the returned status.
    EXPECT_EQ(D2XXUnit::ReadEepromXSeries(false), FT_INVALID_PARAMETER);
    EXPECT_EQ(D2XXUnit::ReadEeprom232R(true), FT_OK);
    EXPECT_EQ(D2XXUnit::ProgramEeprom232R(), FT_EEPROM_WRITE_FAILED);
    EXPECT_EQ(D2XXUnit::ProgramEepromXSeries(), FT_OK);
    // Two boxes from five calls: the silent failure and the two successes add none.
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "FT_EEPROM_Read  - Invalid parameter...",
                         "FT_EEPROM_Program  - EEPROM write failed...",
                     }));
}

// With no driver set, the module answers FT_DEVICE_NOT_FOUND itself and reports it like a driver
// failure, so two calls give two boxes.
TEST_F(D2XXUnitTest, WithoutADriverEveryCallFailsVisibly)
{
    D2XXUnit::SetDriver(nullptr);
    EXPECT_EQ(D2XXUnit::GetFTDeviceCount(), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(D2XXUnit::ReadEeprom232R(false), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(boxes.size(), 2u);
}

TEST(BufferText, StopsAtTheZeroOrTheBufferEnd)
{
    // Has no terminating zero, so reading must stop at the given size; a plain C string conversion
    // would run past the array.
    const char full[4] = {'a', 'b', 'c', 'd'};
    // Bytes after the zero, such as leftovers of a longer text, must not appear in the result.
    const char shortText[4] = {'a', 0, 'c', 'd'};
    EXPECT_EQ(D2XXUnit::BufferText(full, sizeof full), "abcd");
    EXPECT_EQ(D2XXUnit::BufferText(shortText, sizeof shortText), "a");
}

}  // namespace
