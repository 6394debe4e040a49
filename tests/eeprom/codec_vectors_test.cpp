#include <gtest/gtest.h>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"
#include "vector_files.h"

using namespace eeprom;
using eeprom::testing::loadVector;

TEST(Quick, RoundTrip)
{
    for (const char *name : {"ft232r_lufa_factory_A600eOE7.bin", "ft232r_ninjascan_custom_10c4_0197.bin",
                             "ft232r_ninjascan_factory_A6RHGU7S.bin", "ft232r_pyftdi_um232r.bin",
                             "ft232r_shangdawei_ikda.bin"}) {
        Bytes img = loadVector(name);
        FT_EEPROM_232R r{};
        UsbStrings s;
        ASSERT_EQ(ft232r::decode(img, r, s), CodecStatus::Ok) << name;
        Bytes out;
        ASSERT_EQ(ft232r::encode(img, r, s, out), CodecStatus::Ok) << name;
        EXPECT_EQ(out, img) << name << " " << s.manufacturer << "/" << s.description << "/" << s.serial;
    }
    for (const char *name : {"ftx_ch2i_teleinfo.bin", "ftx_forum_ft230x_DAWEG746.bin", "ftx_pyftdi_ft230x.bin",
                             "ftx_pyftdi_ft230x_io.bin", "ftx_pyftdi_ft231x_cbus.bin",
                             "ftx_sq50re_ft240x_scanaquad.bin"}) {
        Bytes img = loadVector(name);
        FT_EEPROM_X_SERIES r{};
        UsbStrings s;
        ASSERT_EQ(ftx::decode(img, r, s), CodecStatus::Ok) << name;
        Bytes out;
        ASSERT_EQ(ftx::encode(img, r, s, out), CodecStatus::Ok) << name;
        EXPECT_EQ(out, img) << name << " " << s.manufacturer << "/" << s.description << "/" << s.serial;
    }
}
