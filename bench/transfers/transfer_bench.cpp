// USB traffic of the program's operations against emulated adapters, through
// the real libusb/libftdi code: control transfers and EEPROM word writes per
// steady-state poll and per reprogramming of a 22-character description, and
// beside it the same reprogramming done with libftdi's full-image EEPROM path.
// Then the Windows path: calls into FTDI's D2XX library (the stand-in library
// over simulated adapters) per poll and per reprogramming, our engine doing
// the EEPROM work over the library's word calls.
// Prints Google Benchmark's figures (counters per operation) and then tables.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <ftdi.h>
#include <libusb.h>

#include "backends/libftdi/libftdi_bus.h"
#include "backends/ftd2xx/ftd2xx_bus.h"
#include "chipdriver/eeprom_driver.h"
#include "device_access/D2XXUnit.h"
#include "ftdi_emulator.h"
#include "standin_library.h"

using ftdiemu::Chip;
using ftdiemu::Family;

namespace {

// Directory of the EEPROM image files, fixed at build time. File names are joined to it with a
// "/", so it needs no trailing slash.
const std::string kVectors = USBE_VECTORS_DIR;
// Designations of 22 characters. Every iteration starts from the same image
// (the adapter's original one, or one already carrying the first designation),
// so each one makes the same change.
const char *const kDesignation = "DEV-A1B2-2408-12345-XY";
// As long as kDesignation but with other text, so a run that starts from the first designation
// still has a description to change.
const char *const kNextDesignation = "DEV-C3D4-2409-54321-ZW";
// Indexed by the bool `designated`: false gives entry 0, true entry 1. The texts become part of
// the row names that printTable() puts together again.
const char *const kStarts[2] = {"factory strings", "earlier designation"};

// The image to start each iteration from: the original one, or the original
// one reprogrammed once to kDesignation (through this program's path).
std::vector<std::uint8_t> startImage(const std::shared_ptr<Chip> &chip, const char *serial, bool designated);

// Points at main()'s local Testbed while the benchmarks run. Plugged dereferences it without a
// check, so no Plugged may exist before main() sets it or after it is cleared.
ftdiemu::Testbed *bed = nullptr;

// Averages per operation, hence double; the totals they come from are in Figures.
struct Row {
    double transfers = 0, writes = 0, reads = 0;
};
// Keyed by row name, which also sorts the printed rows. Google Benchmark may run a function
// several times while it looks for an iteration count; each run overwrites its row, so the last
// one stays.
std::map<std::string, Row> table;

struct Figures {
    unsigned transfers = 0, writes = 0, reads = 0;
};

// Sums the counts of all given chips since their last resetCounts(), so four polled adapters give
// one total for the whole poll.
Figures figures(const std::vector<std::shared_ptr<Chip>> &chips)
{
    Figures f;
    for (const auto &c : chips) {
        const auto n = c->counts();
        f.transfers += n.controlTransfers();
        f.writes += n.eepromWrites;
        f.reads += n.eepromReads;
    }
    return f;
}

// Called after the set-up and just before the timed loop, so that the first poll or the making of
// the start image is not charged to the operation.
void resetCounts(const std::vector<std::shared_ptr<Chip>> &chips)
{
    for (const auto &c : chips)
        c->resetCounts();
}

// Call it after the loop, when state.iterations() is final. The total is divided here: 80
// transfers over 4 iterations are reported as 20 per operation.
void report(benchmark::State &state, const std::string &name, const Figures &total)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["transfers/op"] = total.transfers / n;
    state.counters["eeprom_writes/op"] = total.writes / n;
    state.counters["eeprom_reads/op"] = total.reads / n;
    table[name] = {total.transfers / n, total.writes / n, total.reads / n};
}

// Plugs the chips for one benchmark and unplugs them afterwards.
struct Plugged {
    std::vector<std::shared_ptr<Chip>> chips;
    explicit Plugged(const std::vector<std::string> &files)
    {
        for (const auto &f : files) {
            chips.push_back(Chip::fromFile(kVectors + "/" + f));
            bed->plug(chips.back());
        }
    }
    // The benchmarks declare Plugged before their bus and driver, so these are destroyed first and
    // the adapters stay plugged for as long as they exist.
    ~Plugged()
    {
        for (auto &c : chips)
            bed->unplug(c);
    }
};

// BM_Poll takes a prefix of this list: one adapter means the first file only, four means all. A
// larger argument would run past the end.
const std::vector<std::string> kFour = {
    "ft232r_ninjascan_factory_A6RHGU7S.bin", "ftx_forum_ft230x_DAWEG746.bin",
    "ft232r_pyftdi_um232r.bin", "ftx_ch2i_teleinfo.bin"};

// One poll as the window makes it: count, then description and serial of each.
void pollOnce()
{
    D2XXUnit::GetFTDeviceCount();
    // The bound is read after the count call above, so the loop goes by the list as this poll
    // found it.
    for (std::uint32_t i = 0; i < D2XXUnit::DeviceCount; ++i) {
        D2XXUnit::GetFTDeviceDescription(i);
        D2XXUnit::GetFTDeviceSerialNo(i);
    }
}

void BM_Poll(benchmark::State &state)
{
    const auto adapters = static_cast<std::size_t>(state.range(0));
    Plugged plugged({kFour.begin(), kFour.begin() + static_cast<long>(adapters)});
    ftdichip::LibftdiBus bus;
    EepromDriver driver(bus);
    D2XXUnit::ResetState();
    D2XXUnit::SetDriver(&driver);
    D2XXUnit::ErrorReportEnabled = false;
    pollOnce();  // first poll after start-up
    // The poll above is set-up; from here on only the repeated polls count.
    resetCounts(plugged.chips);
    for (auto _ : state)
        pollOnce();
    if (D2XXUnit::DeviceCount != adapters)
        state.SkipWithError("adapters not listed");
    report(state, "steady-state poll, " + std::to_string(adapters) + " adapter(s)",
           figures(plugged.chips));
    // The unit was given the address of a local driver, so it has to let go of it before this
    // function returns.
    D2XXUnit::SetDriver(nullptr);
}
BENCHMARK(BM_Poll)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The reprogramming as the window's flow makes it through D2XXUnit.
bool reprogramOnce(const std::string &serial, const char *designation)
{
    using namespace D2XXUnit;
    // When opening fails there is no port to cycle or close, so this is the only early way out.
    if (Open_USB_Device_By_Serial_Number(serial) != FT_OK)
        return false;
    GetFTDeviceInfo();
    bool ok;
    // The read that succeeds decides the family: the X series is tried first, then the FT232R. If
    // both fail, nothing is programmed, but the port is still cycled and closed below.
    if (ReadEepromXSeries(true) == FT_OK) {
        std::snprintf(DescriptionBuf, sizeof DescriptionBuf, "%s", designation);
        EepromX.common.SerNumEnable = 1;
        ok = ProgramEepromXSeries() == FT_OK;
    } else if (ReadEeprom232R(false) == FT_OK) {
        std::snprintf(DescriptionBuf, sizeof DescriptionBuf, "%s", designation);
        Eeprom232R.common.SerNumEnable = 1;
        ok = ProgramEeprom232R() == FT_OK;
    } else {
        ok = false;
    }
    // The call stands left of the &&, so it runs even when programming failed; with `ok` first,
    // the short circuit would skip it. The same holds for the close below.
    ok = CycleFTDevicePort() == FT_OK && ok;
    ok = CloseFTDevice() == FT_OK && ok;
    return ok;
}

struct ChipCase {
    const char *file;
    const char *serial;
    const char *label;
};
// state.range(0) is an index into this array. The labels also choose the product ID in
// BM_ReprogramLibftdi and are repeated in printTable(), so a new label has to be added there too.
const ChipCase kCases[] = {
    {"ft232r_ninjascan_factory_A6RHGU7S.bin", "A6RHGU7S", "FT232R"},
    {"ftx_forum_ft230x_DAWEG746.bin", "DAWEG746", "FT-X"},
};

void BM_Reprogram(benchmark::State &state)
{
    const ChipCase &c = kCases[state.range(0)];
    Plugged plugged({c.file});
    const bool designated = state.range(1) != 0;
    // Has to come before SetDriver below: for a designated start, startImage() installs a driver
    // of its own and leaves the unit with none.
    const auto original = startImage(plugged.chips[0], c.serial, designated);
    ftdichip::LibftdiBus bus;
    EepromDriver driver(bus);
    D2XXUnit::ResetState();
    D2XXUnit::SetDriver(&driver);
    D2XXUnit::SetErrorBoxHook([&](const std::string &) {});
    const char *target = designated ? kNextDesignation : kDesignation;
    resetCounts(plugged.chips);
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, every pass after the first would find the target description already in
        // the EEPROM and measure a different operation.
        plugged.chips[0]->setImage(original);
        state.ResumeTiming();
        if (!reprogramOnce(c.serial, target))
            state.SkipWithError("reprogramming failed");
    }
    // The image is put back before each pass, so this sees the result of the last pass only.
    if (plugged.chips[0]->eepromDescription() != target)
        state.SkipWithError("description not in the EEPROM");
    report(state, std::string("reprogramming, ") + c.label + ", from " + kStarts[designated] +
                      ", this program", figures(plugged.chips));
    D2XXUnit::SetDriver(nullptr);
}
// First argument the chip, second the start image, four runs in all: {1, 0} is the FT-X from its
// factory strings.
BENCHMARK(BM_Reprogram)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> startImage(const std::shared_ptr<Chip> &chip, const char *serial, bool designated)
{
    const auto original = chip->image();
    if (!designated)
        return original;
    // Bus and driver live only for this one reprogramming, and the driver is taken out of the unit
    // before they go out of scope.
    ftdichip::LibftdiBus bus;
    EepromDriver driver(bus);
    D2XXUnit::SetDriver(&driver);
    reprogramOnce(serial, kDesignation);
    D2XXUnit::SetDriver(nullptr);
    return chip->image();
}

// The same reprogramming with libftdi's full-image path: open, read the whole
// EEPROM, decode, set the description, build, write, reset, close.
void BM_ReprogramLibftdi(benchmark::State &state)
{
    const ChipCase &c = kCases[state.range(0)];
    Plugged plugged({c.file});
    const int product = std::string(c.label) == "FT232R" ? 0x6001 : 0x6015;
    const bool designated = state.range(1) != 0;
    const auto original = startImage(plugged.chips[0], c.serial, designated);
    const char *target = designated ? kNextDesignation : kDesignation;
    resetCounts(plugged.chips);
    for (auto _ : state) {
        state.PauseTiming();
        plugged.chips[0]->setImage(original);
        state.ResumeTiming();
        ftdi_context *ftdi = ftdi_new();
        ftdi_device_list *list = nullptr;
        // Exactly one adapter must match. The && also keeps list->dev from being touched when the
        // list is empty, and once `ok` is false the later steps are skipped while the clean-up
        // still runs.
        bool ok = ftdi_usb_find_all(ftdi, &list, 0x0403, product) == 1 &&
                  ftdi_usb_open_dev(ftdi, list->dev) == 0;
        ok = ok && ftdi_read_eeprom(ftdi) == 0 && ftdi_eeprom_decode(ftdi, 0) == 0;
        char manufacturer[64] = {}, description[64] = {}, serial[64] = {};
        // Manufacturer and serial number are fetched so that they can be handed back unchanged
        // beside the new description.
        ok = ok && ftdi_eeprom_get_strings(ftdi, manufacturer, sizeof manufacturer, description,
                                           sizeof description, serial, sizeof serial) == 0;
        ok = ok && ftdi_eeprom_set_strings(ftdi, manufacturer, target, serial) == 0;
        // ftdi_eeprom_build() returns a size on success and a negative number on failure, hence >=
        // 0 where the other calls are compared with 0.
        ok = ok && ftdi_eeprom_build(ftdi) >= 0 && ftdi_write_eeprom(ftdi) == 0;
        // The reset needs the open USB handle, so it comes before ftdi_usb_close().
        ok = ok && libusb_reset_device(ftdi->usb_dev) == 0;
        ftdi_usb_close(ftdi);
        ftdi_list_free(&list);
        ftdi_free(ftdi);
        if (!ok)
            state.SkipWithError("libftdi reprogramming failed");
    }
    report(state, std::string("reprogramming, ") + c.label + ", from " + kStarts[designated] +
                      ", libftdi full image", figures(plugged.chips));
}
BENCHMARK(BM_ReprogramLibftdi)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// --- the Windows path ---------------------------------------------------------------

struct LibraryRow {
    double calls = 0, writes = 0, reads = 0;
};
std::map<std::string, LibraryRow> libraryTable;

struct LibraryCalls {
    unsigned calls = 0, writes = 0, reads = 0;
    // Adds to what is already there, so counts can be gathered pass by pass. `calls` includes the
    // EEPROM reads and writes; printTable() subtracts them to get the other calls.
    void add(const StandInLibrary &library)
    {
        calls += library.callCount();
        writes += library.callCount("FT_WriteEE");
        reads += library.callCount("FT_ReadEE");
    }
};

void reportLibrary(benchmark::State &state, const std::string &name, const LibraryCalls &total)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["library_calls/op"] = total.calls / n;
    state.counters["FT_WriteEE/op"] = total.writes / n;
    state.counters["FT_ReadEE/op"] = total.reads / n;
    libraryTable[name] = {total.calls / n, total.writes / n, total.reads / n};
}

// Loaded for the whole run by main(): a library unloaded only at exit would
// find its own statics gone.
StandInLibrary *standInLibrary = nullptr;

StandInLibrary &library() { return *standInLibrary; }

// The notice text is dropped. The caller must keep the returned pointer while the unit uses the
// driver, since SetDriver is given only the raw pointer.
std::unique_ptr<D2xxDriver> libraryDriver()
{
    std::string notice;
    return ftd2xx::makeFtd2xxDriver(USBE_STANDIN_LIBRARY, notice);
}

void BM_PollThroughLibrary(benchmark::State &state)
{
    const auto adapters = static_cast<std::size_t>(state.range(0));
    StandInLibrary &standIn = library();
    standIn.reset();
    for (std::size_t i = 0; i < adapters; ++i)
        standIn.plugFile(kVectors + "/" + kFour[i]);
    const auto driver = libraryDriver();
    D2XXUnit::ResetState();
    D2XXUnit::SetDriver(driver.get());
    D2XXUnit::ErrorReportEnabled = false;
    pollOnce();
    standIn.resetCalls();
    for (auto _ : state)
        pollOnce();
    if (D2XXUnit::DeviceCount != adapters)
        state.SkipWithError("adapters not listed");
    // One add after the loop is enough here, because nothing resets the counts between the polls.
    LibraryCalls total;
    total.add(standIn);
    reportLibrary(state, "steady-state poll, " + std::to_string(adapters) + " adapter(s)", total);
    D2XXUnit::SetDriver(nullptr);
}
BENCHMARK(BM_PollThroughLibrary)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_ReprogramThroughLibrary(benchmark::State &state)
{
    const ChipCase &c = kCases[state.range(0)];
    const bool designated = state.range(1) != 0;
    StandInLibrary &standIn = library();
    const auto driver = libraryDriver();
    D2XXUnit::ResetState();
    D2XXUnit::SetDriver(driver.get());
    D2XXUnit::SetErrorBoxHook([&](const std::string &) {});
    standIn.reset();
    standIn.plugFile(kVectors + "/" + c.file);
    // The start image is prepared through the library path itself, so the driver must be installed
    // and the adapter plugged by now.
    if (designated)
        reprogramOnce(c.serial, kDesignation);
    const std::vector<std::uint8_t> start = standIn.image(0);
    const char *target = designated ? kNextDesignation : kDesignation;
    LibraryCalls total;
    for (auto _ : state) {
        state.PauseTiming();
        standIn.reset();
        standIn.plugImage(start);
        state.ResumeTiming();
        if (!reprogramOnce(c.serial, target))
            state.SkipWithError("reprogramming failed");
        state.PauseTiming();
        total.add(standIn);
        state.ResumeTiming();
    }
    reportLibrary(state, std::string("reprogramming, ") + c.label + ", from " + kStarts[designated],
                  total);
    D2XXUnit::SetErrorBoxHook(nullptr);
    D2XXUnit::SetDriver(nullptr);
}
BENCHMARK(BM_ReprogramThroughLibrary)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void printTable()
{
    std::printf("\n| operation | control transfers | EEPROM word writes | EEPROM word reads |\n");
    std::printf("|---|---:|---:|---:|\n");
    for (const auto &[name, row] : table)
        std::printf("| %s | %.0f | %.0f | %.0f |\n", name.c_str(), row.transfers, row.writes, row.reads);
    for (const char *label : {"FT232R", "FT-X"})
        for (const char *start : kStarts) {
            // Must match the names given to report() letter for letter; a differing name finds no
            // row and the comparison line is left out.
            const std::string stem = std::string("reprogramming, ") + label + ", from " + start;
            const auto ours = table.find(stem + ", this program");
            const auto theirs = table.find(stem + ", libftdi full image");
            // A row is missing when its benchmark did not run, for instance because of a filter.
            // With 30 transfers against 120 the line says 25%.
            if (ours != table.end() && theirs != table.end() && theirs->second.transfers > 0)
                std::printf("%s from %s: this program needs %.0f%% of libftdi's control transfers\n",
                            label, start, 100.0 * ours->second.transfers / theirs->second.transfers);
        }

    std::printf("\nWindows path, calls into FTDI's D2XX library (stand-in over simulated adapters):\n");
    std::printf("\n| operation | library calls | FT_WriteEE | FT_ReadEE | other calls | Linux: EEPROM writes / reads |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const auto &[name, row] : libraryTable) {
        // rfind(..., 0) == 0 tests for a prefix. Poll rows have the same name in both tables,
        // while reprogramming rows carry ", this program" in the Linux one. Without a partner the
        // column shows "-".
        const auto onLinux = table.find(name + (name.rfind("reprogramming", 0) == 0 ? ", this program" : ""));
        std::string beside = "-";
        if (onLinux != table.end()) {
            char text[32];
            std::snprintf(text, sizeof text, "%.0f / %.0f", onLinux->second.writes, onLinux->second.reads);
            beside = text;
        }
        std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %s |\n", name.c_str(), row.calls, row.writes,
                    row.reads, row.calls - row.writes - row.reads, beside.c_str());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (!ftdiemu::ensurePreload(argv)) {
        std::fprintf(stderr, "libumockdev-preload.so.0 is not available\n");
        return 77;
    }
    ftdiemu::Testbed testbed;  // before anything initialises libusb
    bed = &testbed;
    StandInLibrary standIn(USBE_STANDIN_LIBRARY);
    if (!standIn.ok()) {
        std::fprintf(stderr, "the stand-in D2XX library %s cannot be loaded\n", USBE_STANDIN_LIBRARY);
        return 1;
    }
    // Both global pointers refer to locals of main(): they are set before any benchmark runs and
    // cleared before the objects are destroyed.
    standInLibrary = &standIn;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Reads only the two tables the benchmarks filled, so it comes after all of them have run.
    printTable();
    standInLibrary = nullptr;
    bed = nullptr;
    return 0;
}
