// Record fields <-> EEPROM bits: where each field lands, which values are
// refused, and that bits no field covers survive an encode.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "codec_test_support.h"

using namespace eeprom;
using namespace eeprom::testing;

namespace {

// Checks the codecs by round trip: a real adapter image is decoded into a record and strings, the
// record is edited, and the result is encoded on top of the same base image. Because the strings
// go back unchanged, a difference between base and output can come only from the edited fields and
// the checksum. Parameterised cases pin single fields to their bytes and list values that must be
// refused, while the last test changes the fields in bulk and looks at the bits around them.
// Images altered by hand need their checksum restored before they are decoded.
const char *const kR = "ft232r_pyftdi_um232r.bin";
const char *const kX = "ftx_pyftdi_ft230x.bin";

using Edit = std::function<void(AnyRecord &)>;

// Fills the three outputs in step, so that strings and record both belong to the image. A fatal
// assertion here leaves only this helper, not the test that called it. Callers therefore wrap the
// call in ASSERT_NO_FATAL_FAILURE, without which they would go on with an empty image or a
// half-filled record.
void decoded(const char *vector, Bytes &image, UsbStrings &strings, AnyRecord &record)
{
    ASSERT_TRUE(loaded(vector, image));
    ASSERT_EQ(decode(familyOf(vector), image, record, strings), CodecStatus::Ok);
}

// ---------------------------------------------------------------------------
// Each field, changed alone on a real image, changes exactly the expected
// bytes (besides the checksum word) to the expected values.

struct FieldCase {
    // Becomes the suffix of the generated test name, so it must be unique within the suite and
    // consist of letters, digits and underscores.
    const char *name;
    const char *vector;
    Edit edit;
    // The value is the whole new byte, including bits that belong to neighbouring fields. Cbus0 =
    // 0x0A turns byte 0x14 from 0x32 into 0x3A, because Cbus1 keeps its 3 in the high nibble.
    // Words are stored low byte first: VendorId 0x1234 gives 0x34 at 0x02 and 0x12 at 0x03.
    std::vector<std::pair<std::size_t, std::uint8_t>> changed;  // byte, new value
};

class FieldMap : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldMap, FieldLandsInItsBitsOnly)
{
    const FieldCase &c = GetParam();
    const Family family = familyOf(c.vector);
    Bytes base;
    UsbStrings strings;
    AnyRecord record;
    ASSERT_NO_FATAL_FAILURE(decoded(c.vector, base, strings, record));
    c.edit(record);
    Bytes out;
    // The strings are passed back as decoded, so this also requires that packing them again
    // reproduces the string area of the base image byte for byte.
    ASSERT_EQ(encode(base, record, strings, out), CodecStatus::Ok);

    Bytes expected = base;
    for (const auto &[at, value] : c.changed)
        expected[at] = value;
    // Must follow the edits above, since the checksum is computed from the bytes as they are now.
    // It also keeps the checksum word out of the case tables.
    fixChecksum(family, expected);
    // Comparing whole images catches a field that spills into a byte its case does not list, which
    // checking the listed bytes alone would miss.
    EXPECT_EQ(out, expected);

    // And it reads back as set.
    AnyRecord again;
    UsbStrings read;
    ASSERT_EQ(decode(family, out, again, read), CodecStatus::Ok);
    // The comparison is exact, so edits in the case table have to use the value that decoding
    // returns, such as 1 for a set flag.
    EXPECT_TRUE(sameRecord(again, record));
}

// um232r: 0x00 = 00, 0x08 = A0, 0x09 = 32, 0x0A = 08, 0x0B = 00, CBUS 32 11 05.
// ft230x: 0x00 = 80, 0x08 = 80, 0x0A = 08, 0x0B = 00, 0x0C = 00, CBUS 00 02 01 00.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldMap,
    ::testing::Values(
        FieldCase{"Common_Vid", kR, [](AnyRecord &a) { a.r.common.VendorId = 0x1234; }, {{0x02, 0x34}, {0x03, 0x12}}},
        FieldCase{"Common_Pid", kX, [](AnyRecord &a) { a.x.common.ProductId = 0xBEEF; }, {{0x04, 0xEF}, {0x05, 0xBE}}},
        FieldCase{"Common_MaxPower510", kR, [](AnyRecord &a) { a.r.common.MaxPower = 510; }, {{0x09, 0xFF}}},
        FieldCase{"Common_SelfPowered", kR, [](AnyRecord &a) { a.r.common.SelfPowered = 1; }, {{0x08, 0xE0}}},
        FieldCase{"Common_NoRemoteWakeup", kR, [](AnyRecord &a) { a.r.common.RemoteWakeup = 0; }, {{0x08, 0x80}}},
        FieldCase{"Common_PullDown", kX, [](AnyRecord &a) { a.x.common.PullDownEnable = 1; }, {{0x0A, 0x0C}}},
        FieldCase{"Common_NoSerial", kX, [](AnyRecord &a) { a.x.common.SerNumEnable = 0; }, {{0x0A, 0x00}}},
        FieldCase{"R_UseExtOsc", kR, [](AnyRecord &a) { a.r.UseExtOsc = 1; }, {{0x00, 0x02}}},
        FieldCase{"R_IsHighCurrent", kR, [](AnyRecord &a) { a.r.IsHighCurrent = 1; }, {{0x00, 0x04}}},
        FieldCase{"R_D2xxSetsBit3", kR, [](AnyRecord &a) { a.r.DriverType = FT_DRIVER_TYPE_D2XX; }, {{0x00, 0x08}}},
        FieldCase{"R_InvertTxd", kR, [](AnyRecord &a) { a.r.InvertTXD = 1; }, {{0x0B, 0x01}}},
        FieldCase{"R_InvertCts", kR, [](AnyRecord &a) { a.r.InvertCTS = 1; }, {{0x0B, 0x08}}},
        FieldCase{"R_InvertRi", kR, [](AnyRecord &a) { a.r.InvertRI = 1; }, {{0x0B, 0x80}}},
        FieldCase{"R_Cbus0", kR, [](AnyRecord &a) { a.r.Cbus0 = 0x0A; }, {{0x14, 0x3A}}},
        FieldCase{"R_Cbus1", kR, [](AnyRecord &a) { a.r.Cbus1 = 0x0F; }, {{0x14, 0xF2}}},
        FieldCase{"R_Cbus2", kR, [](AnyRecord &a) { a.r.Cbus2 = 0x0C; }, {{0x15, 0x1C}}},
        FieldCase{"R_Cbus3", kR, [](AnyRecord &a) { a.r.Cbus3 = 0x04; }, {{0x15, 0x41}}},
        FieldCase{"R_Cbus4", kR, [](AnyRecord &a) { a.r.Cbus4 = 0x09; }, {{0x16, 0x09}}},
        FieldCase{"X_D2xxClearsBit7", kX, [](AnyRecord &a) { a.x.DriverType = FT_DRIVER_TYPE_D2XX; }, {{0x00, 0x00}}},
        FieldCase{"X_BcdFlags", kX, [](AnyRecord &a) { a.x.BCDEnable = a.x.BCDForceCbusPWREN = a.x.BCDDisableSleep = 1; }, {{0x00, 0x87}}},
        FieldCase{"X_Rs485Echo", kX, [](AnyRecord &a) { a.x.RS485EchoSuppress = 1; }, {{0x00, 0x88}}},
        FieldCase{"X_PowerSave", kX, [](AnyRecord &a) { a.x.PowerSaveEnable = 1; }, {{0x00, 0xC0}}},
        FieldCase{"X_Ft1248AndI2cSchmitt", kX, [](AnyRecord &a) { a.x.FT1248Cpol = a.x.FT1248Lsb = a.x.FT1248FlowControl = a.x.I2CDisableSchmitt = 1; }, {{0x0A, 0xF8}}},
        FieldCase{"X_InvertRxdDsr", kX, [](AnyRecord &a) { a.x.InvertRXD = a.x.InvertDSR = 1; }, {{0x0B, 0x22}}},
        FieldCase{"X_AdDrive16SlewSchmitt", kX, [](AnyRecord &a) { a.x.ADDriveCurrent = 16; a.x.ADSlowSlew = a.x.ADSchmittInput = 1; }, {{0x0C, 0x0F}}},
        FieldCase{"X_AcDrive8SlewSchmitt", kX, [](AnyRecord &a) { a.x.ACDriveCurrent = 8; a.x.ACSlowSlew = a.x.ACSchmittInput = 1; }, {{0x0C, 0xD0}}},
        FieldCase{"X_I2cSlaveAddress", kX, [](AnyRecord &a) { a.x.I2CSlaveAddress = 0x1234; }, {{0x14, 0x34}, {0x15, 0x12}}},
        FieldCase{"X_I2cDeviceId", kX, [](AnyRecord &a) { a.x.I2CDeviceId = 0xFFFFFF; }, {{0x16, 0xFF}, {0x17, 0xFF}, {0x18, 0xFF}}},
        FieldCase{"X_Cbus0", kX, [](AnyRecord &a) { a.x.Cbus0 = 0x11; }, {{0x1A, 0x11}}},
        FieldCase{"X_Cbus6", kX, [](AnyRecord &a) { a.x.Cbus6 = 0x15; }, {{0x20, 0x15}}}),
    [](const ::testing::TestParamInfo<FieldCase> &info) { return std::string(info.param.name); });

// Any non-zero flag value means "set"; it reads back as 1.
TEST(FieldMap, NonZeroFlagIsSet)
{
    Bytes base;
    UsbStrings strings;
    AnyRecord one;
    ASSERT_NO_FATAL_FAILURE(decoded(kX, base, strings, one));
    // Copied before either record is edited, so the two differ only in how the same two flags are
    // spelled.
    AnyRecord other = one;
    one.x.common.PullDownEnable = 1;
    one.x.InvertRI = 1;
    // 0x40 has bit 0 clear, so an encoder that masked the flag with 1 would lose it. 0xFF would
    // spill into neighbouring bits if it were shifted into place without being reduced to one bit
    // first.
    other.x.common.PullDownEnable = 0x40;
    other.x.InvertRI = 0xFF;
    Bytes a, b;
    ASSERT_EQ(encode(base, one, strings, a), CodecStatus::Ok);
    ASSERT_EQ(encode(base, other, strings, b), CodecStatus::Ok);
    EXPECT_EQ(a, b);
    AnyRecord read;
    ASSERT_EQ(decode(Family::FTX, b, read, strings), CodecStatus::Ok);
    EXPECT_EQ(read.x.common.PullDownEnable, 1);
    EXPECT_EQ(read.x.InvertRI, 1);
}

// ---------------------------------------------------------------------------
// Values the EEPROM cannot hold: refused, nothing produced.

struct InvalidCase {
    const char *name;
    const char *vector;
    Edit edit;
};

class InvalidFields : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidFields, AreRefused)
{
    const InvalidCase &c = GetParam();
    Bytes base;
    UsbStrings strings;
    AnyRecord record;
    ASSERT_NO_FATAL_FAILURE(decoded(c.vector, base, strings, record));
    c.edit(record);
    // A one-byte marker that no encoder would produce as an image. If it is still there
    // afterwards, the refusal neither cleared nor partly filled the output.
    Bytes out(1, 0xEE);
    EXPECT_EQ(encode(base, record, strings, out), CodecStatus::InvalidField);
    EXPECT_EQ(out, Bytes(1, 0xEE));
}

// The cases sit just outside what the bits can hold. MaxPower is stored halved, so 510 gives 0xFF
// and 511 is the first value above it. An FT232R CBUS value has four bits, so 16 needs a fifth.
// Drive currents 4, 8 and 16 are stored as codes 0, 1 and 3: 3 is therefore a stored code and not
// a current, and 20 would need code 4, which two bits cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Values, InvalidFields,
    ::testing::Values(
        InvalidCase{"R_DeviceTypeX", kR, [](AnyRecord &a) { a.r.common.deviceType = FT_DEVICE_X_SERIES; }},
        InvalidCase{"R_MaxPower511", kR, [](AnyRecord &a) { a.r.common.MaxPower = 511; }},
        InvalidCase{"R_Cbus0_16", kR, [](AnyRecord &a) { a.r.Cbus0 = 16; }},
        InvalidCase{"R_Cbus4_FF", kR, [](AnyRecord &a) { a.r.Cbus4 = 0xFF; }},
        InvalidCase{"R_DriverType2", kR, [](AnyRecord &a) { a.r.DriverType = 2; }},
        InvalidCase{"X_DeviceType232R", kX, [](AnyRecord &a) { a.x.common.deviceType = FT_DEVICE_232R; }},
        InvalidCase{"X_MaxPower1000", kX, [](AnyRecord &a) { a.x.common.MaxPower = 1000; }},
        InvalidCase{"X_AcDrive0", kX, [](AnyRecord &a) { a.x.ACDriveCurrent = 0; }},
        InvalidCase{"X_AdDrive6", kX, [](AnyRecord &a) { a.x.ADDriveCurrent = 6; }},
        InvalidCase{"X_AcDrive20", kX, [](AnyRecord &a) { a.x.ACDriveCurrent = 20; }},
        InvalidCase{"X_AdDriveCode3", kX, [](AnyRecord &a) { a.x.ADDriveCurrent = 3; }},
        InvalidCase{"X_I2cDeviceId25Bits", kX, [](AnyRecord &a) { a.x.I2CDeviceId = 0x1000000; }},
        InvalidCase{"X_DriverTypeFF", kX, [](AnyRecord &a) { a.x.DriverType = 0xFF; }}),
    [](const ::testing::TestParamInfo<InvalidCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Bits no record field covers keep their value from the base image, whatever
// the record says, both when they are set and when they are clear.

struct KeptBits {
    std::size_t byte;
    // A set bit marks a position that no record field owns; the test forces and compares these
    // positions only.
    std::uint8_t mask;
};

// Each mask is the complement of the field bits in that byte. In 0x00 the fields use 0x02, 0x04
// and 0x08, which leaves 0xF1. Bytes made up entirely of fields, such as 0x14 and 0x15, are
// absent, and so are the string pointers and lengths at 0x0E to 0x13. A new field must have its
// bits taken out of the mask here.
const std::vector<KeptBits> kKeptR = {
    {0x00, 0xF1}, {0x01, 0xFF}, {0x06, 0xFF}, {0x07, 0xFF}, {0x08, 0x9F},
    {0x0A, 0xF3}, {0x0C, 0xFF}, {0x0D, 0xFF}, {0x16, 0xF0}, {0x17, 0xFF},
};

std::vector<KeptBits> keptX()
{
    std::vector<KeptBits> kept = {
        {0x00, 0x30}, {0x01, 0xFF}, {0x06, 0xFF}, {0x07, 0xFF}, {0x08, 0x9F}, {0x0A, 0x03},
        {0x0D, 0xFF}, {0x19, 0xFF}, {0x21, 0xFF}, {0x22, 0xFF}, {0x23, 0xFF},
    };
    // Stops before 0xA0, where the string space begins, because encoding rewrites that part.
    for (std::size_t i = 0x24; i < 0xA0; ++i)  // user area and factory words
        kept.push_back({i, 0xFF});
    return kept;
}

// Moves each field to a different value that the encoder still accepts, so the encoder has to
// rewrite all field bits next to the kept ones. deviceType stays as it is, because a type of the
// other family is refused.
void flipEveryField(AnyRecord &a)
{
    auto flip = [](std::uint8_t &v) { v = v ? 0 : 1; };
    FT_EEPROM_HEADER &h = a.common();
    flip(h.SerNumEnable);
    flip(h.SelfPowered);
    flip(h.RemoteWakeup);
    flip(h.PullDownEnable);
    h.VendorId ^= 0xFFFF;
    h.ProductId ^= 0xFFFF;
    // Both values are even and at most 510, so they survive being halved for storage and doubled
    // again.
    h.MaxPower = h.MaxPower == 500 ? 2 : 500;
    if (a.family == Family::FT232R) {
        for (std::uint8_t *f : {&a.r.IsHighCurrent, &a.r.UseExtOsc, &a.r.InvertTXD, &a.r.InvertRXD,
                                &a.r.InvertRTS, &a.r.InvertCTS, &a.r.InvertDTR, &a.r.InvertDSR,
                                &a.r.InvertDCD, &a.r.InvertRI, &a.r.DriverType})
            flip(*f);
        for (std::uint8_t *c : {&a.r.Cbus0, &a.r.Cbus1, &a.r.Cbus2, &a.r.Cbus3, &a.r.Cbus4})
            *c ^= 0x0F;
    } else {
        for (std::uint8_t *f : {&a.x.ACSlowSlew, &a.x.ACSchmittInput, &a.x.ADSlowSlew,
                                &a.x.ADSchmittInput, &a.x.InvertTXD, &a.x.InvertRXD, &a.x.InvertRTS,
                                &a.x.InvertCTS, &a.x.InvertDTR, &a.x.InvertDSR, &a.x.InvertDCD,
                                &a.x.InvertRI, &a.x.BCDEnable, &a.x.BCDForceCbusPWREN,
                                &a.x.BCDDisableSleep, &a.x.I2CDisableSchmitt, &a.x.FT1248Cpol,
                                &a.x.FT1248Lsb, &a.x.FT1248FlowControl, &a.x.RS485EchoSuppress,
                                &a.x.PowerSaveEnable, &a.x.DriverType})
            flip(*f);
        // Switches between codes 3 and 0, both valid. Inverting the number itself would give a
        // current that is refused.
        a.x.ACDriveCurrent = a.x.ACDriveCurrent == 16 ? 4 : 16;
        a.x.ADDriveCurrent = a.x.ADDriveCurrent == 16 ? 4 : 16;
        for (std::uint8_t *c : {&a.x.Cbus0, &a.x.Cbus1, &a.x.Cbus2, &a.x.Cbus3, &a.x.Cbus4,
                                &a.x.Cbus5, &a.x.Cbus6})
            *c ^= 0xFF;
        a.x.I2CSlaveAddress ^= 0xFFFF;
        // Limited to 24 bits, because the device id occupies three bytes and a higher bit would be
        // refused.
        a.x.I2CDeviceId ^= 0xFFFFFF;
    }
}

TEST(KeptBits, SurviveEncodeSetOrClear)
{
    struct Case {
        const char *vector;
        std::vector<KeptBits> kept;
    };
    const Case cases[] = {{kR, kKeptR}, {kX, keptX()}, {"ftx_sq50re_ft240x_scanaquad.bin", keptX()}};
    for (const auto &c : cases) {
        const Family family = familyOf(c.vector);
        // Both states are needed: an encoder that writes zeros to these bits would pass with them
        // clear, and one that writes ones would pass with them set.
        for (const bool set : {true, false}) {
            SCOPED_TRACE(std::string(c.vector) + (set ? " kept bits set" : " kept bits clear"));
            Bytes base;
            ASSERT_TRUE(loaded(c.vector, base));
            // Only masked bits are forced. With byte 0x08 at 0xA0 and mask 0x9F, setting gives
            // 0xBF and clearing gives 0x20, so the field bits 0x40 and 0x20 keep their values.
            for (const auto &k : c.kept)
                base[k.byte] = static_cast<std::uint8_t>(set ? base[k.byte] | k.mask
                                                             : base[k.byte] & ~k.mask);
            // Without this the decoder would reject the altered image with BadChecksum.
            fixChecksum(family, base);
            AnyRecord record;
            UsbStrings strings;
            ASSERT_EQ(decode(family, base, record, strings), CodecStatus::Ok);
            flipEveryField(record);
            Bytes out;
            ASSERT_EQ(encode(base, record, strings, out), CodecStatus::Ok);
            for (const auto &k : c.kept)
                EXPECT_EQ(out[k.byte] & k.mask, base[k.byte] & k.mask) << "byte 0x" << std::hex << k.byte;

            AnyRecord again;
            UsbStrings read;
            ASSERT_EQ(decode(family, out, again, read), CodecStatus::Ok);
            // Shows that the kept bits do not leak into the fields when read, whichever state they
            // were forced into.
            EXPECT_TRUE(sameRecord(again, record));
        }
    }
}

}  // namespace
