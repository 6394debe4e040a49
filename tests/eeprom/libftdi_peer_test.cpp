// Images our encoder writes, read back by libftdi's own decoder: it must accept
// the checksum and find the strings we meant.
#include <gtest/gtest.h>

#include <ftdi.h>

#include <memory>

#include "codec_test_support.h"

using namespace eeprom;
using namespace eeprom::testing;

namespace {

struct FtdiFree {
    void operator()(ftdi_context *ctx) const { ftdi_free(ctx); }
};
using FtdiContext = std::unique_ptr<ftdi_context, FtdiFree>;

// A libftdi context that decodes a memory buffer as `family`.
//
// libftdi only learns the EEPROM size when it reads a chip or fills in its
// defaults, and the size cannot be set through ftdi_set_eeprom_value. Without it
// ftdi_eeprom_decode checks the wrong number of words. ftdi_eeprom_initdefaults
// sets the size for the chip type, but refuses to run without a USB handle; it
// only checks that the handle is not null and never uses it. So: set the chip
// type, hand it a placeholder handle with ftdi_set_usbdev, fill in the defaults,
// and take the placeholder away again before anything could touch it (in
// particular before ftdi_free, which would close it).
FtdiContext contextFor(Family family)
{
    FtdiContext ctx(ftdi_new());
    if (!ctx)
        return ctx;
    ctx->type = family == Family::FT232R ? TYPE_R : TYPE_230X;
    ftdi_set_usbdev(ctx.get(), reinterpret_cast<libusb_device_handle *>(ctx.get()));
    const int rc = ftdi_eeprom_initdefaults(ctx.get(), nullptr, nullptr, nullptr);
    ftdi_set_usbdev(ctx.get(), nullptr);
    if (rc != 0)
        ctx.reset();
    return ctx;
}

struct Decoded {
    int status = -100;
    std::string manufacturer, description, serial;
    int chipSize = 0;
};

Decoded libftdiDecode(Family family, Bytes image)
{
    Decoded d;
    FtdiContext ctx = contextFor(family);
    if (!ctx)
        return d;
    ftdi_get_eeprom_value(ctx.get(), CHIP_SIZE, &d.chipSize);
    if (ftdi_set_eeprom_buf(ctx.get(), image.data(), static_cast<int>(image.size())) != 0)
        return d;
    d.status = ftdi_eeprom_decode(ctx.get(), 0);
    char m[128] = {}, p[128] = {}, s[128] = {};
    if (d.status == 0 && ftdi_eeprom_get_strings(ctx.get(), m, sizeof m, p, sizeof p, s, sizeof s) == 0) {
        d.manufacturer = m;
        d.description = p;
        d.serial = s;
    }
    return d;
}

class LibftdiPeer : public ::testing::TestWithParam<const char *> {};

TEST_P(LibftdiPeer, AcceptsOurImageWithNewDescription)
{
    const Family family = familyOf(GetParam());
    Bytes base;
    ASSERT_TRUE(loaded(GetParam(), base));
    AnyRecord record;
    UsbStrings strings;
    ASSERT_EQ(decode(family, base, record, strings), CodecStatus::Ok);
    strings.description = "KL1001LOOOOOO121200100";
    Bytes out;
    ASSERT_EQ(encode(base, record, strings, out), CodecStatus::Ok);

    const Decoded d = libftdiDecode(family, out);
    EXPECT_EQ(d.chipSize, family == Family::FT232R ? 128 : 256);
    ASSERT_EQ(d.status, 0) << "libftdi refused our image";
    EXPECT_EQ(d.manufacturer, strings.manufacturer);
    EXPECT_EQ(d.description, "KL1001LOOOOOO121200100");
    EXPECT_EQ(d.serial, strings.serial);
}

INSTANTIATE_TEST_SUITE_P(
    RealImages, LibftdiPeer,
    ::testing::Values("ft232r_pyftdi_um232r.bin", "ft232r_shangdawei_ikda.bin",
                      "ft232r_ninjascan_factory_A6RHGU7S.bin", "ft232r_ninjascan_custom_10c4_0197.bin",
                      "ft232r_lufa_factory_A600eOE7.bin", "ftx_pyftdi_ft230x.bin",
                      "ftx_pyftdi_ft231x_cbus.bin", "ftx_pyftdi_ft230x_io.bin", "ftx_ch2i_teleinfo.bin",
                      "ftx_forum_ft230x_DAWEG746.bin", "ftx_sq50re_ft240x_scanaquad.bin"));

// The context really checks: a flipped bit in a checksummed word is refused.
TEST(LibftdiPeerContext, RefusesABadChecksum)
{
    for (const char *name : {"ft232r_pyftdi_um232r.bin", "ftx_pyftdi_ft230x.bin"}) {
        Bytes image;
        ASSERT_TRUE(loaded(name, image));
        EXPECT_EQ(libftdiDecode(familyOf(name), image).status, 0) << name;
        image[0x0B] ^= 0x01;
        EXPECT_NE(libftdiDecode(familyOf(name), image).status, 0) << name;
    }
}

}  // namespace
