// One reprogramming as the program makes it, through our engine over FTDI's
// D2XX library (the stand-in), with a single fault at every call it makes to
// the library: a failed call, a word write acknowledged but not stored, or
// the adapter pulled (and plugged in again at once). Transient faults must be
// healed; a pulled adapter must be left unchanged, finished, or finishable by
// the next reprogramming.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "backends/ftd2xx/ftd2xx_bus.h"
#include "d2xx_reprogramming.h"
#include "real_images.h"
#include "standin_library.h"

using d2xxrun::decodes;
using d2xxrun::Outcome;
using d2xxrun::polledSerial;
using d2xxrun::reprogram;
using eeprom::Bytes;

namespace {

const char *const kFt232rFile = "ft232r_ninjascan_factory_A6RHGU7S.bin";
const char *const kFtxFile = "ftx_forum_ft230x_DAWEG746.bin";
const char *const kDesignation = "GW-4711-AB-2403-01234X";

enum class Fault { FailedCall, WriteNotStored, Pulled };

const char *nameOf(Fault fault)
{
    switch (fault) {
    case Fault::FailedCall:
        return "failed call";
    case Fault::WriteNotStored:
        return "write acknowledged, not stored";
    case Fault::Pulled:
        return "adapter pulled";
    }
    return "";
}

class EveryCall : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standIn.ok());
        standIn.reset();
    }

    // A driver of its own for each run: what it remembers of unfinished
    // programmings must come from that run only.
    std::unique_ptr<D2xxDriver> newDriver()
    {
        std::string notice;
        return ftd2xx::makeFtd2xxDriver(USBE_STANDIN_LIBRARY, notice);
    }

    StandInLibrary standIn{USBE_STANDIN_LIBRARY};
};

TEST_P(EveryCall, ASingleFaultIsHealedOrLeavesAFinishableAdapter)
{
    const std::string file = GetParam();
    const eeprom::Family family = realimages::familyOf(file);

    // The fault-free run: the calls it makes and the image it leaves.
    ASSERT_EQ(standIn.plugFile(realimages::path(file)), 0);
    const Bytes original = standIn.image(0);
    const std::string serial = polledSerial(*newDriver());
    standIn.resetCalls();
    ASSERT_FALSE(reprogram(*newDriver(), serial, kDesignation).anyFailure());
    const Bytes intended = standIn.image(0);
    const unsigned calls = standIn.callCount();
    const std::string referenceLog = standIn.callLog();
    ASSERT_NE(intended, original);
    ASSERT_GT(calls, 100u);

    for (Fault fault : {Fault::FailedCall, Fault::WriteNotStored, Fault::Pulled}) {
        for (unsigned at = 1; at <= calls; ++at) {
            SCOPED_TRACE(std::string(nameOf(fault)) + " at call " + std::to_string(at) + " of " +
                         std::to_string(calls));
            standIn.reset();
            ASSERT_EQ(standIn.plugFile(realimages::path(file)), 0);
            const auto driver = newDriver();
            switch (fault) {
            case Fault::FailedCall:
                standIn.failCall(nullptr, at);
                break;
            case Fault::WriteNotStored:
                standIn.ignoreWrite(nullptr, at);
                break;
            case Fault::Pulled:
                standIn.pullAdapter(nullptr, at, 0);
                break;
            }
            const Outcome first = reprogram(*driver, serial, kDesignation);
            const Bytes after = standIn.image(0);

            if (fault != Fault::Pulled) {
                EXPECT_EQ(first.read, FT_OK);
                EXPECT_EQ(first.program, FT_OK);
                EXPECT_EQ(after, intended) << standIn.callLog();
                // A port cycle is not repeated: one that fails is reported,
                // and the new description shows once the adapter is plugged
                // in again.
                const bool cycleFailed =
                    fault == Fault::FailedCall &&
                    standIn.callLog().find("FT_CyclePort fault: failed") != std::string::npos;
                EXPECT_EQ(first.cycle, cycleFailed ? FT_IO_ERROR : FT_OK);
                EXPECT_EQ(first.close, FT_OK);
                continue;
            }

            // Pulled: reported, unless all that was left was closing the
            // handle (the last call); the adapter holds the old image, the
            // new one, or a mix of both that it refuses at start-up.
            if (at == calls)
                EXPECT_EQ(after, intended);
            else
                EXPECT_TRUE(first.anyFailure());
            if (after != original && after != intended) {
                EXPECT_FALSE(decodes(family, after));
                EXPECT_TRUE(d2xxrun::wordsFrom(after, original, intended));
            }
            // Back on the bus, it is found and finished.
            const std::string polled = polledSerial(*driver);
            EXPECT_EQ(polled, decodes(family, after) ? serial : "");
            const Outcome second = reprogram(*driver, polled, kDesignation);
            EXPECT_FALSE(second.anyFailure()) << standIn.callLog();
            EXPECT_EQ(standIn.image(0), intended);
            EXPECT_EQ(second.oldSerial, serial);
            EXPECT_EQ(polledSerial(*driver), serial);
        }
    }
    // What the table covered, for the record.
    RecordProperty("calls", static_cast<int>(calls));
    if (HasFailure())
        std::printf("fault-free call sequence:\n%s", referenceLog.c_str());
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, EveryCall, ::testing::Values(kFt232rFile, kFtxFile),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == kFt232rFile ? "FT232R" : "FTX";
                         });

}  // namespace
