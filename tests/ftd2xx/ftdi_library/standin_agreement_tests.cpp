// Where our stand-in library must answer as FTDI's own does, the two side by
// side: the same image behind each (an emulated chip under FTDI's library, a
// simulated one under the stand-in), the same calls, the same answers. These
// are the places the two were found to differ: an image whose checksum is
// wrong, a blank one, a record of the other family, and the handle of an
// adapter that was pulled.
#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "eeprom/eeprom_common.h"
#include "ftdi_library_harness.h"
#include "real_images.h"
#include "record_fields.h"
#include "standin_library.h"

using ftdilib::library;

namespace {

using ReadEEFn = FT_STATUS (*)(FT_HANDLE, std::uint32_t, std::uint16_t *);
using WriteEEFn = FT_STATUS (*)(FT_HANDLE, std::uint32_t, std::uint16_t);

// The calls of one library, looked up by name.
struct Calls {
    explicit Calls(const std::string &path) : module(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!module)
            return;
        open = reinterpret_cast<ftdilib::OpenFn>(dlsym(module, "FT_Open"));
        openEx = reinterpret_cast<ftdilib::OpenExFn>(dlsym(module, "FT_OpenEx"));
        close = reinterpret_cast<ftdilib::CloseFn>(dlsym(module, "FT_Close"));
        eepromRead = reinterpret_cast<ftdilib::EepromReadFn>(dlsym(module, "FT_EEPROM_Read"));
        readEE = reinterpret_cast<ReadEEFn>(dlsym(module, "FT_ReadEE"));
        writeEE = reinterpret_cast<WriteEEFn>(dlsym(module, "FT_WriteEE"));
        createDeviceInfoList = reinterpret_cast<ftdilib::CreateDeviceInfoListFn>(
            dlsym(module, "FT_CreateDeviceInfoList"));
    }
    void *module = nullptr;
    ftdilib::OpenFn open = nullptr;
    ftdilib::OpenExFn openEx = nullptr;
    ftdilib::CloseFn close = nullptr;
    ftdilib::EepromReadFn eepromRead = nullptr;
    ReadEEFn readEE = nullptr;
    WriteEEFn writeEE = nullptr;
    ftdilib::CreateDeviceInfoListFn createDeviceInfoList = nullptr;

    // The first listed adapter, opened by location as our program opens it
    // (the stand-in has no FT_Open).
    FT_STATUS openFirst(FT_HANDLE &handle) const
    {
        std::uint32_t count = 0;
        if (createDeviceInfoList(&count) != FT_OK || count == 0)
            return FT_DEVICE_NOT_FOUND;
        return open ? open(0, &handle) : FT_OTHER_ERROR;
    }
};

// What FT_EEPROM_Read answered.
struct Read {
    FT_STATUS status = FT_OTHER_ERROR;
    std::vector<unsigned long> fields;
    std::string strings[4];
};

bool operator==(const Read &a, const Read &b)
{
    return a.status == b.status && a.fields == b.fields && a.strings[0] == b.strings[0] &&
           a.strings[1] == b.strings[1] && a.strings[2] == b.strings[2] &&
           a.strings[3] == b.strings[3];
}

void PrintTo(const Read &r, std::ostream *out)
{
    *out << "status " << r.status << ", strings '" << r.strings[0] << "' '" << r.strings[1]
         << "' '" << r.strings[2] << "' '" << r.strings[3] << "', fields";
    for (unsigned long f : r.fields)
        *out << " " << f;
}

Read eepromRead(const Calls &calls, FT_HANDLE handle, bool ft232r)
{
    Read r;
    char strings[4][FT_EEPROM_STRING_BUFFER] = {};
    if (ft232r) {
        FT_EEPROM_232R record{};
        record.common.deviceType = FT_DEVICE_232R;
        r.status = calls.eepromRead(handle, &record, sizeof record, strings[0], strings[1],
                                    strings[2], strings[3]);
        if (r.status == FT_OK)
            r.fields = recordFields(record);
    } else {
        FT_EEPROM_X_SERIES record{};
        record.common.deviceType = FT_DEVICE_X_SERIES;
        r.status = calls.eepromRead(handle, &record, sizeof record, strings[0], strings[1],
                                    strings[2], strings[3]);
        if (r.status == FT_OK)
            r.fields = recordFields(record);
    }
    if (r.status == FT_OK)
        for (int i = 0; i < 4; ++i)
            r.strings[i] = strings[i];
    return r;
}

enum class Damage { WrongChecksum, Blank };

struct ReadCase {
    const char *name;
    const char *file;
    Damage damage;
};

void PrintTo(const ReadCase &c, std::ostream *out) { *out << c.name; }

class StandInBesideFtdi : public ::testing::Test {
protected:
    void SetUp() override
    {
        FTDILIB_REQUIRE_LIBRARY();
        ASSERT_TRUE(standIn.ok());
        standIn.reset();
        ASSERT_NE(ftdi.eepromRead, nullptr);
        ASSERT_NE(ours.eepromRead, nullptr);
    }

    void TearDown() override
    {
        standIn.reset();
        if (chip_) {
            ftdilib::testbed().unplug(chip_);
            std::uint32_t count = 1;
            EXPECT_TRUE(ftdilib::eventually(
                [&] { return ftdi.createDeviceInfoList(&count) == FT_OK && count == 0; }));
        }
    }

    // The image behind both libraries; false when either does not list it.
    bool plugBoth(bool ft232r, const eeprom::Bytes &image)
    {
        chip_ = std::make_shared<ftdiemu::Chip>(
            ft232r ? ftdiemu::Family::FT232R : ftdiemu::Family::FTX, image);
        ftdilib::plug(chip_);
        if (standIn.plugImage(image) != 0)
            return false;
        std::uint32_t count = 0;
        return ftdilib::eventually(
            [&] { return ftdi.createDeviceInfoList(&count) == FT_OK && count == 1; });
    }

    Calls ftdi{library().path};
    Calls ours{USBE_STANDIN_LIBRARY};
    StandInLibrary standIn{USBE_STANDIN_LIBRARY};
    std::shared_ptr<ftdiemu::Chip> chip_;
};

class DamagedImage : public StandInBesideFtdi, public ::testing::WithParamInterface<ReadCase> {};

// FT_EEPROM_Read of a damaged image, with the record of its own family and
// of the other one.
TEST_P(DamagedImage, ReadAsFtdiReadsIt)
{
    const ReadCase &c = GetParam();
    const bool ft232r = realimages::familyOf(c.file) == eeprom::Family::FT232R;
    eeprom::Bytes image = realimages::load(c.file);
    ASSERT_FALSE(image.empty()) << "cannot read " << realimages::path(c.file);
    if (c.damage == Damage::WrongChecksum)
        image[image.size() - 1] ^= 0x55;
    else
        std::fill(image.begin(), image.end(), 0xFF);
    ASSERT_TRUE(plugBoth(ft232r, image));

    // The stand-in is opened by location, as our program opens it.
    FT_HANDLE atFtdi = nullptr, atOurs = nullptr;
    ASSERT_EQ(ftdi.openFirst(atFtdi), FT_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(ours.createDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(ours.openEx(reinterpret_cast<void *>(std::uintptr_t{0x11}), FT_OPEN_BY_LOCATION,
                          &atOurs),
              FT_OK);
    for (bool asFt232r : {ft232r, !ft232r}) {
        SCOPED_TRACE(asFt232r ? "FT_EEPROM_232R record" : "FT_EEPROM_X_SERIES record");
        const Read byFtdi = eepromRead(ftdi, atFtdi, asFt232r);
        EXPECT_EQ(eepromRead(ours, atOurs, asFt232r), byFtdi);
        if (asFt232r == ft232r)
            EXPECT_EQ(byFtdi.status, c.damage == Damage::Blank ? FT_EEPROM_NOT_PROGRAMMED : FT_OK);
        else
            EXPECT_EQ(byFtdi.status, FT_INVALID_PARAMETER);
    }
    ftdi.close(atFtdi);
    ours.close(atOurs);
}

INSTANTIATE_TEST_SUITE_P(
    BothFamilies, DamagedImage,
    ::testing::Values(ReadCase{"FT232R_wrong_checksum", "ft232r_pyftdi_um232r.bin", Damage::WrongChecksum},
                      ReadCase{"FT232R_blank", "ft232r_pyftdi_um232r.bin", Damage::Blank},
                      ReadCase{"FTX_wrong_checksum", "ftx_ch2i_teleinfo.bin", Damage::WrongChecksum},
                      ReadCase{"FTX_blank", "ftx_ch2i_teleinfo.bin", Damage::Blank}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// The adapter pulled while open: word calls on its handle answer
// FT_IO_ERROR, closing the handle FT_OK, opening it by serial number
// FT_DEVICE_NOT_FOUND.
TEST_F(StandInBesideFtdi, APulledAdaptersHandle)
{
    const eeprom::Bytes image = realimages::load("ft232r_pyftdi_um232r.bin");
    ASSERT_TRUE(plugBoth(true, image));
    FT_HANDLE atFtdi = nullptr, atOurs = nullptr;
    ASSERT_EQ(ftdi.openFirst(atFtdi), FT_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(ours.createDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(ours.openEx(reinterpret_cast<void *>(std::uintptr_t{0x11}), FT_OPEN_BY_LOCATION,
                          &atOurs),
              FT_OK);

    // Pulled at a word write, which it does not store.
    ftdilib::pullAtWrite(chip_, 1);
    ASSERT_EQ(standIn.pullAdapter("FT_WriteEE", 1, -1), 0);
    std::uint16_t word = 0;
    struct Answers {
        FT_STATUS write, read, close, reopen;
    };
    auto answers = [&](const Calls &calls, FT_HANDLE handle) {
        Answers a{};
        a.write = calls.writeEE(handle, 0x00, 0x4000);
        a.read = calls.readEE(handle, 0x00, &word);
        a.close = calls.close(handle);
        char serial[] = "FTGXSYWJ";
        FT_HANDLE again = nullptr;
        a.reopen = calls.openEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &again);
        return a;
    };
    const Answers byFtdi = answers(ftdi, atFtdi);
    const Answers byOurs = answers(ours, atOurs);
    EXPECT_EQ(byFtdi.write, FT_IO_ERROR);
    EXPECT_EQ(byFtdi.read, FT_IO_ERROR);
    EXPECT_EQ(byFtdi.close, FT_OK);
    EXPECT_EQ(byFtdi.reopen, FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(byOurs.write, byFtdi.write);
    EXPECT_EQ(byOurs.read, byFtdi.read);
    EXPECT_EQ(byOurs.close, byFtdi.close);
    EXPECT_EQ(byOurs.reopen, byFtdi.reopen);
}

}  // namespace
