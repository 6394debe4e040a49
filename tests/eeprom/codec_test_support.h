// Test helpers: the real adapter images, and one decode/encode entry for both
// chip families so that a table of cases can cover both.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

namespace eeprom::testing {

// Loads adapter images by name and gives tests one set of calls for both chip families. The family
// is derived from the image's file name and passed to decode, which stores it in the record; from
// then on encoding, comparison and access to the common header follow the record. A test that
// edits image bytes by hand calls fixChecksum after its last edit and before decoding.
inline std::string vectorPath(const std::string &name)
{
    return std::string(USBE_VECTORS_DIR) + "/" + name;
}

inline Bytes loadVector(const std::string &name)
{
    // Binary mode keeps bytes from being translated on platforms that convert line ends. A file
    // that cannot be opened yields an empty result and no error, which is why tests that need a
    // clear message go through loaded.
    std::ifstream in(vectorPath(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// For ASSERT_TRUE: the image read, or a failure naming the file.
inline ::testing::AssertionResult loaded(const std::string &name, Bytes &image)
{
    image = loadVector(name);
    if (image.empty())
        return ::testing::AssertionFailure() << "cannot read " << vectorPath(name);
    return ::testing::AssertionSuccess();
}

inline Family familyOf(const std::string &vectorName)
{
    // rfind with position 0 is a prefix test. Any name that does not start with "ft232r_" counts
    // as FT-X, so a new FT232R image must carry that prefix.
    return vectorName.rfind("ft232r_", 0) == 0 ? Family::FT232R : Family::FTX;
}

inline const char *familyName(Family family) { return family == Family::FT232R ? "FT232R" : "FTX"; }

// A decoded record of either family.
struct AnyRecord {
    // Selects which of the two records below is in use. The other one is ignored by encode and
    // sameRecord, so stale contents there do no harm.
    Family family = Family::FT232R;
    FT_EEPROM_232R r{};
    FT_EEPROM_X_SERIES x{};

    // Returns a reference into the selected record, so writes go straight to it. The family has to
    // be set first, normally by decode.
    FT_EEPROM_HEADER &common() { return family == Family::FT232R ? r.common : x.common; }
};

inline CodecStatus decode(Family family, const Bytes &image, AnyRecord &record, UsbStrings &strings)
{
    // Set before decoding and kept even if decoding fails, so the record already refers to the
    // family that was asked for.
    record.family = family;
    return family == Family::FT232R ? ft232r::decode(image, record.r, strings)
                                    : ftx::decode(image, record.x, strings);
}

inline CodecStatus encode(const Bytes &base, const AnyRecord &record, const UsbStrings &strings,
                          Bytes &out)
{
    // The family comes from the record and not from the size of base, which is how a test can pair
    // a record with a base of the wrong size and expect WrongSize.
    return record.family == Family::FT232R ? ft232r::encode(base, record.r, strings, out)
                                            : ftx::encode(base, record.x, strings, out);
}

inline std::uint16_t checksum(Family family, const Bytes &image)
{
    return family == Family::FT232R ? ft232r::checksum(image) : ftx::checksum(image);
}

inline std::size_t checksumWord(Family family)
{
    return family == Family::FT232R ? ft232r::kChecksumWord : ftx::kChecksumWord;
}

// Stores a valid checksum in a hand-edited image.
inline void fixChecksum(Family family, Bytes &image)
{
    // The checksum is computed over the edited bytes before setWord stores it, so later edits make
    // it invalid again.
    setWord(image, checksumWord(family), checksum(family, image));
}

// Field-by-field comparison (the records have padding, so no memcmp).
inline bool sameHeader(const FT_EEPROM_HEADER &a, const FT_EEPROM_HEADER &b)
{
    return a.deviceType == b.deviceType && a.VendorId == b.VendorId && a.ProductId == b.ProductId &&
           a.SerNumEnable == b.SerNumEnable && a.MaxPower == b.MaxPower &&
           a.SelfPowered == b.SelfPowered && a.RemoteWakeup == b.RemoteWakeup &&
           a.PullDownEnable == b.PullDownEnable;
}

inline bool sameRecord(const FT_EEPROM_232R &a, const FT_EEPROM_232R &b)
{
    // A field left out of this list would never fail a round-trip test, so a field added to the
    // record must be added here too. The same holds for the header and FT-X comparisons.
    return sameHeader(a.common, b.common) && a.IsHighCurrent == b.IsHighCurrent &&
           a.UseExtOsc == b.UseExtOsc && a.InvertTXD == b.InvertTXD && a.InvertRXD == b.InvertRXD &&
           a.InvertRTS == b.InvertRTS && a.InvertCTS == b.InvertCTS && a.InvertDTR == b.InvertDTR &&
           a.InvertDSR == b.InvertDSR && a.InvertDCD == b.InvertDCD && a.InvertRI == b.InvertRI &&
           a.Cbus0 == b.Cbus0 && a.Cbus1 == b.Cbus1 && a.Cbus2 == b.Cbus2 && a.Cbus3 == b.Cbus3 &&
           a.Cbus4 == b.Cbus4 && a.DriverType == b.DriverType;
}

inline bool sameRecord(const FT_EEPROM_X_SERIES &a, const FT_EEPROM_X_SERIES &b)
{
    return sameHeader(a.common, b.common) && a.ACSlowSlew == b.ACSlowSlew &&
           a.ACSchmittInput == b.ACSchmittInput && a.ACDriveCurrent == b.ACDriveCurrent &&
           a.ADSlowSlew == b.ADSlowSlew && a.ADSchmittInput == b.ADSchmittInput &&
           a.ADDriveCurrent == b.ADDriveCurrent && a.Cbus0 == b.Cbus0 && a.Cbus1 == b.Cbus1 &&
           a.Cbus2 == b.Cbus2 && a.Cbus3 == b.Cbus3 && a.Cbus4 == b.Cbus4 && a.Cbus5 == b.Cbus5 &&
           a.Cbus6 == b.Cbus6 && a.InvertTXD == b.InvertTXD && a.InvertRXD == b.InvertRXD &&
           a.InvertRTS == b.InvertRTS && a.InvertCTS == b.InvertCTS && a.InvertDTR == b.InvertDTR &&
           a.InvertDSR == b.InvertDSR && a.InvertDCD == b.InvertDCD && a.InvertRI == b.InvertRI &&
           a.BCDEnable == b.BCDEnable && a.BCDForceCbusPWREN == b.BCDForceCbusPWREN &&
           a.BCDDisableSleep == b.BCDDisableSleep && a.I2CSlaveAddress == b.I2CSlaveAddress &&
           a.I2CDeviceId == b.I2CDeviceId && a.I2CDisableSchmitt == b.I2CDisableSchmitt &&
           a.FT1248Cpol == b.FT1248Cpol && a.FT1248Lsb == b.FT1248Lsb &&
           a.FT1248FlowControl == b.FT1248FlowControl && a.RS485EchoSuppress == b.RS485EchoSuppress &&
           a.PowerSaveEnable == b.PowerSaveEnable && a.DriverType == b.DriverType;
}

inline bool sameRecord(const AnyRecord &a, const AnyRecord &b)
{
    if (a.family != b.family)
        return false;
    // Only the records of the shared family are compared; reusing an AnyRecord for another family
    // therefore does not affect the result.
    return a.family == Family::FT232R ? sameRecord(a.r, b.r) : sameRecord(a.x, b.x);
}

}  // namespace eeprom::testing
