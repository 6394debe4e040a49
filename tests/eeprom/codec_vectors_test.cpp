// The codecs on the real adapter images: what they decode to, that an unchanged
// record re-encodes to the very same image, and what a new description changes.
// Two rows carry a manufacturer with a letter beyond ASCII ("Müller", made
// from a real image of each family): such a letter must come out of the
// EEPROM and go back into it as the same single byte, never as '?'.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "codec_test_support.h"
#include "real_images.h"

using namespace eeprom;
using namespace eeprom::testing;

namespace {

struct VectorCase {
    const char *file;
    const char *manufacturer;
    const char *description;
    const char *serial;
    std::uint16_t vid, pid;
    std::uint16_t maxPower;
    std::uint8_t remoteWakeup;
    std::uint8_t driverType;
    std::array<std::uint8_t, 7> cbus;  // FT232R: CBUS0..4 only
    // The image is the file's with this manufacturer put in (see below).
    bool mueller = false;
};

constexpr std::uint8_t VCP = FT_DRIVER_TYPE_VCP;
constexpr std::uint8_t D2XX = FT_DRIVER_TYPE_D2XX;

const VectorCase kVectors[] = {
    {"ft232r_pyftdi_um232r.bin", "FTDI", "UM232R USB <-> Serial", "FTGXSYWJ", 0x0403, 0x6001, 100,
     1, VCP, {2, 3, 1, 1, 5}},
    {"ft232r_shangdawei_ikda.bin", "IKDA", "LLBBC_CONN", "0002", 0x0403, 0x6001, 90, 0, VCP,
     {3, 2, 0, 1, 5}},
    {"ft232r_ninjascan_factory_A6RHGU7S.bin", "FTDI", "FT232R USB UART", "A6RHGU7S", 0x0403, 0x6001,
     90, 1, VCP, {3, 2, 0, 1, 5}},
    {"ft232r_ninjascan_custom_10c4_0197.bin", "fenrir", "Sylphide", "A6RHG7S", 0x10C4, 0x0197, 90,
     1, VCP, {3, 2, 0, 1, 5}},
    {"ft232r_lufa_factory_A600eOE7.bin", "FTDI", "FT232R USB UART", "A600eOE7", 0x0403, 0x6001, 90,
     1, VCP, {3, 2, 0, 1, 5}},
    {"ftx_pyftdi_ft230x.bin", "FTDI", "LC231X", "FT3KMGTL", 0x0403, 0x6015, 90, 0, VCP,
     {0x00, 0x02, 0x01, 0x00}},
    {"ftx_pyftdi_ft231x_cbus.bin", "FTDI", "LC231X", "ABCDE", 0x0403, 0x6015, 90, 0, VCP,
     {0x08, 0x01, 0x06, 0x08}},
    {"ftx_pyftdi_ft230x_io.bin", "FTDI", "LC231X", "ABCDE", 0x0403, 0x6015, 90, 0, VCP,
     {0x08, 0x08, 0x07, 0x01}},
    {"ftx_ch2i_teleinfo.bin", "FTDI", "Teleinfo", "TINFO-0000", 0x0403, 0x6015, 90, 0, VCP,
     {0x09, 0x02, 0x04, 0x05}},
    {"ftx_forum_ft230x_DAWEG746.bin", "FTDI", "FT230X Basic UART", "DAWEG746", 0x0403, 0x6015, 90,
     0, VCP, {0x09, 0x01, 0x02, 0x05}},
    {"ftx_sq50re_ft240x_scanaquad.bin", "IKALOGIC", "ScanaQuad SQ50", "1003050005482", 0x0403,
     0x7FD0, 400, 0, D2XX, {0, 0, 0, 0, 0, 0, 0x04}},
    {"ft232r_ninjascan_factory_A6RHGU7S.bin", "M\xFCller", "FT232R USB UART", "A6RHGU7S", 0x0403,
     0x6001, 90, 1, VCP, {3, 2, 0, 1, 5}, true},
    {"ftx_forum_ft230x_DAWEG746.bin", "M\xFCller", "FT230X Basic UART", "DAWEG746", 0x0403, 0x6015,
     90, 0, VCP, {0x09, 0x01, 0x02, 0x05}, true},
};

std::array<std::uint8_t, 7> cbusOf(const AnyRecord &rec)
{
    if (rec.family == Family::FT232R)
        return {rec.r.Cbus0, rec.r.Cbus1, rec.r.Cbus2, rec.r.Cbus3, rec.r.Cbus4, 0, 0};
    return {rec.x.Cbus0, rec.x.Cbus1, rec.x.Cbus2, rec.x.Cbus3, rec.x.Cbus4, rec.x.Cbus5, rec.x.Cbus6};
}

std::uint8_t driverTypeOf(const AnyRecord &rec)
{
    return rec.family == Family::FT232R ? rec.r.DriverType : rec.x.DriverType;
}

class VectorTest : public ::testing::TestWithParam<VectorCase> {
protected:
    void SetUp() override
    {
        family = familyOf(GetParam().file);
        image = GetParam().mueller
                    ? realimages::withManufacturer(GetParam().file, realimages::kMueller)
                    : loadVector(GetParam().file);
        ASSERT_EQ(image.size(), family == Family::FT232R ? 128u : 256u) << "vector missing?";
        ASSERT_EQ(decode(family, image, record, strings), CodecStatus::Ok);
    }

    Family family{};
    Bytes image;
    AnyRecord record;
    UsbStrings strings;
};

TEST_P(VectorTest, DecodesStringsAndKeySettings)
{
    const VectorCase &v = GetParam();
    EXPECT_EQ(strings.manufacturer, v.manufacturer);
    EXPECT_EQ(strings.description, v.description);
    EXPECT_EQ(strings.serial, v.serial);

    if (v.mueller) {
        // The descriptor holds the letter as UTF-16 0x00FC.
        const std::size_t at = family == Family::FT232R ? (image[0x0E] & 0x7F) : image[0x0E];
        EXPECT_EQ(image[at + 2 + 2], 0xFC);
        EXPECT_EQ(image[at + 2 + 3], 0x00);
    }

    FT_EEPROM_HEADER &h = record.common();
    EXPECT_EQ(h.deviceType, family == Family::FT232R ? FT_DEVICE_232R : FT_DEVICE_X_SERIES);
    EXPECT_EQ(h.VendorId, v.vid);
    EXPECT_EQ(h.ProductId, v.pid);
    EXPECT_EQ(h.MaxPower, v.maxPower);
    EXPECT_EQ(h.SerNumEnable, 1);
    EXPECT_EQ(h.SelfPowered, 0);
    EXPECT_EQ(h.RemoteWakeup, v.remoteWakeup);
    EXPECT_EQ(h.PullDownEnable, 0);
    EXPECT_EQ(driverTypeOf(record), v.driverType);
    EXPECT_EQ(cbusOf(record), v.cbus);
}

TEST_P(VectorTest, UnchangedRecordReencodesToTheSameImage)
{
    Bytes out;
    ASSERT_EQ(encode(image, record, strings, out), CodecStatus::Ok);
    EXPECT_EQ(out, image);
}

// A 22-character description touches the string space, the pointer/length
// bytes and the checksum word, nothing else.
TEST_P(VectorTest, NewDescriptionChangesOnlyStringsPointersAndChecksum)
{
    UsbStrings wanted = strings;
    wanted.description = "KL1001LOOOOOO121200100";
    Bytes out;
    ASSERT_EQ(encode(image, record, wanted, out), CodecStatus::Ok);
    ASSERT_EQ(out.size(), image.size());

    const bool r = family == Family::FT232R;
    const std::size_t stringsBegin = r ? ft232r::kStringsBegin : ftx::kStringsBegin;
    const std::size_t stringsEnd = r ? ft232r::kStringsEnd : ftx::kStringsEnd;
    const std::size_t checksumByte = 2 * checksumWord(family);
    for (std::size_t i = 0; i < image.size(); ++i) {
        const bool mayChange = (i >= 0x0E && i <= 0x13) || (i >= stringsBegin && i < stringsEnd) ||
                               i == checksumByte || i == checksumByte + 1;
        if (!mayChange) {
            EXPECT_EQ(out[i], image[i]) << "byte 0x" << std::hex << i;
        }
    }

    AnyRecord again;
    UsbStrings read;
    ASSERT_EQ(decode(family, out, again, read), CodecStatus::Ok);
    EXPECT_EQ(read.manufacturer, strings.manufacturer);
    EXPECT_EQ(read.description, "KL1001LOOOOOO121200100");
    EXPECT_EQ(read.serial, strings.serial);

    // Packed from the start of the string space in the family's pointer style.
    const std::uint8_t pointerFlag = r ? 0x80 : 0x00;
    EXPECT_EQ(out[0x0E], pointerFlag | stringsBegin);
    EXPECT_EQ(out[0x10], out[0x0E] + out[0x0F]);
    EXPECT_EQ(out[0x12], out[0x10] + out[0x11]);
}

INSTANTIATE_TEST_SUITE_P(RealImages, VectorTest, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<VectorCase> &info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.size() - 4);
                             if (info.param.mueller)
                                 name += "_Mueller";
                             std::replace_if(name.begin(), name.end(),
                                             [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

// Every image in the vector folder is covered by the table above.
TEST(VectorSet, TableCoversEveryImage)
{
    std::set<std::string> onDisk;
    for (const auto &entry : std::filesystem::directory_iterator(USBE_VECTORS_DIR)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".bin" && name.find(".words40-4f") == std::string::npos)
            onDisk.insert(name);
    }
    std::set<std::string> inTable;
    for (const auto &v : kVectors)
        inTable.insert(v.file);
    EXPECT_EQ(onDisk, inTable);
}

// Settings of single images that the table does not show.
TEST(VectorDetails, TeleinfoInvertsRxdAndDrivesDbusWith12mA)
{
    FT_EEPROM_X_SERIES x{};
    UsbStrings s;
    ASSERT_EQ(ftx::decode(loadVector("ftx_ch2i_teleinfo.bin"), x, s), CodecStatus::Ok);
    EXPECT_EQ(x.InvertRXD, 1);
    EXPECT_EQ(x.InvertTXD, 0);
    EXPECT_EQ(x.ADDriveCurrent, 12);
    EXPECT_EQ(x.ACDriveCurrent, 4);
}

// A factory FT232R image keeps its per-chip bytes behind the serial even
// when the strings move.
TEST(VectorDetails, Ft232rBytesAfterSerialTravelWithIt)
{
    const Bytes base = loadVector("ft232r_lufa_factory_A600eOE7.bin");
    FT_EEPROM_232R r{};
    UsbStrings s;
    ASSERT_EQ(ft232r::decode(base, r, s), CodecStatus::Ok);
    s.description = "KL1001LOOOOOO121200100";
    Bytes out;
    ASSERT_EQ(ft232r::encode(base, r, s, out), CodecStatus::Ok);
    const std::size_t serialEnd = (out[0x12] & 0x7F) + out[0x13];
    EXPECT_THAT(std::vector<std::uint8_t>(out.begin() + serialEnd, out.begin() + serialEnd + 4),
                ::testing::ElementsAre(0x81, 0xE1, 0x35, 0x60));
}

}  // namespace
