// The stand-in D2XX library (see standin_d2xx.h). One simulated bus per
// loaded library; chips stay known (by number) until the library is reset,
// plugged or not.
#include "standin_d2xx.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "backends/sim/sim_chip.h"
#include "backends/ftd2xx/ftd2xx_calls.h"
#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// Implements the D2XX calls on top of simulated FT232R and FT-X chips, so a program can load this
// library in place of the real one. An exported D2XX call builds a Call object, which plugs back
// chips that are due, counts the call and applies armed faults; the body then works on the one
// shared StandIn state, and finish() logs the resulting status. The StandIn_ functions change or
// inspect that same state directly, without being counted or logged. Chips, faults and a log file
// can also be set up through environment variables, read once when the state is first made.
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
// C linkage keeps the plain function names that a loader looks up, and default visibility exports
// them even when the build hides symbols by default.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using chip::ChipResult;
using Clock = std::chrono::steady_clock;
using eeprom::Bytes;
using eeprom::Family;

constexpr std::uint8_t kUnlockLatency = 0x77;  // FT232R EEPROM write unlock
// A listing entry holds the texts with their terminating zero.
constexpr std::size_t kListedSerialMax = FT_DETAIL_SERIAL_BUFFER - 1;
constexpr std::size_t kListedDescriptionMax = FT_DETAIL_DESCRIPTION_BUFFER - 1;
// Longest text taken from an FT_OpenEx argument.
constexpr std::size_t kMaxOpenText = 255;

// One chip the library knows, by chip number.
struct Adapter {
    // Held here even while the chip is unplugged, so its image can still be read and it comes back
    // with the same EEPROM content.
    std::shared_ptr<sim::SimChip> sim;  // null: a chip of another family, only listed
    FT_DEVICE otherType = 0;
    std::string otherSerial, otherDescription;
    bool plugged = false;
    std::string simLocation;  // on the simulated bus, while plugged
    std::uint32_t locationId = 0;  // new for every plug-in
    // Acts as if another process had the chip open: it is listed as opened with empty texts, and
    // opening it answers FT_DEVICE_NOT_OPENED.
    bool heldElsewhere = false;
};

// An open handle; its address is the FT_HANDLE handed out.
struct Handle {
    // A chip number and not a pointer, because the adapters vector may move its elements when
    // another chip is plugged.
    int adapter;
    std::unique_ptr<chip::ChipPort> port;
};

// An armed fault counts down in two stages. With untilDue 3 and remaining 2, the first two
// matching calls pass, the third and fourth are affected, and then the fault is removed.
struct Fault {
    StandInFaultKind kind;
    std::string function;  // empty: any call
    unsigned untilDue;     // matching calls until it is due (1: the next one)
    unsigned remaining;    // matching calls it affects from then on
    // Depends on the kind: for a failing call the status to return, for a pulled adapter the
    // milliseconds until it comes back. Ignored writes do not use it.
    int value;
};

// One entry of the list FT_CreateDeviceInfoList took.
struct Listed {
    int adapter;
    std::uint32_t flags, type, id, locationId;
    std::string serial, description;
};

struct StandIn {
    // Members are destroyed in reverse order, so the ports inside handles go before the bus they
    // were opened on.
    sim::SimBus bus;
    // Chips are only appended, never erased, so an index stays valid as chip number for the life
    // of this state.
    std::vector<Adapter> adapters;
    // Each Handle is allocated on its own, so its address, which the caller holds as FT_HANDLE,
    // stays put when the vector grows.
    std::vector<std::unique_ptr<Handle>> handles;
    // A snapshot that stays as it is until the next FT_CreateDeviceInfoList, even if chips are
    // plugged or pulled in between.
    std::vector<Listed> listed;
    std::vector<Fault> faults;
    // Chip number and the earliest time it may come back. No timer runs; the next D2XX call after
    // that time does the plugging.
    std::vector<std::pair<int, Clock::time_point>> replugs;
    std::map<std::string, unsigned> counts;
    unsigned calls = 0;
    std::string log;
    std::uint32_t nextLocationId = 0x11;
    // What a call on the handle of a pulled adapter answers: FTDI's library
    // answers FT_IO_ERROR.
    FT_STATUS deadHandleStatus = FT_IO_ERROR;
};

void writeOutputs(const StandIn &state);
void readEnvironment();

// The simulated adapters of this loaded library. Made at the first call into
// the library, after everything the simulator needs is set up; what the
// environment asks for is set up then, before any call can look at the
// adapters, so it is there from the moment the library was loaded.
struct Slot {
    std::unique_ptr<StandIn> state;
    // Lives outside StandIn so that it survives a reset: a fresh state made later starts empty and
    // does not plug the environment's images again.
    bool environmentRead = false;
    std::FILE *logFile = nullptr;
    // The library is being unloaded.
    ~Slot()
    {
        // The state is passed in directly; going through standIn() here could create a new one
        // during unload.
        if (state)
            writeOutputs(*state);
        if (logFile)
            std::fclose(logFile);
    }
};

Slot &slot()
{
    // Constructed at the first use and destroyed when the library is unloaded or the process
    // exits, which triggers the final output files.
    static Slot slot;
    return slot;
}

StandIn &standIn()
{
    Slot &s = slot();
    if (!s.state) {
        // The state and the flag are both set before readEnvironment runs, because plugging images
        // and arming faults call standIn() again. Those inner calls must find a state and return
        // at once, or this would recurse.
        s.state = std::make_unique<StandIn>();
        if (!s.environmentRead) {
            s.environmentRead = true;
            readEnvironment();
        }
    }
    return *s.state;
}

// Translates a simulator result for calls that have no open handle to answer for. A value outside
// the listed cases falls through the switch to FT_OTHER_ERROR.
FT_STATUS statusOf(ChipResult result)
{
    switch (result) {
    case ChipResult::Ok:
        return FT_OK;
    case ChipResult::IoError:
        return FT_IO_ERROR;
    case ChipResult::Gone:
    case ChipResult::NotFound:
        return FT_DEVICE_NOT_FOUND;
    case ChipResult::AccessDenied:
    case ChipResult::Busy:
        return FT_DEVICE_NOT_OPENED;
    case ChipResult::NotSupported:
        return FT_NOT_SUPPORTED;
    }
    return FT_OTHER_ERROR;
}

// A call on an open handle: a chip that is gone answers as a dead handle does.
FT_STATUS portStatus(ChipResult result)
{
    // Only Gone is treated specially. NotFound still becomes FT_DEVICE_NOT_FOUND, and the status
    // for Gone can be changed by StandIn_SetDeadHandleStatus.
    return result == ChipResult::Gone ? standIn().deadHandleStatus : statusOf(result);
}

std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// --- adapters -------------------------------------------------------------------

Adapter *adapterNumber(int number)
{
    auto &adapters = standIn().adapters;
    if (number < 0 || static_cast<std::size_t>(number) >= adapters.size())
        return nullptr;
    return &adapters[static_cast<std::size_t>(number)];
}

void plugIn(StandIn &state, Adapter &adapter)
{
    if (adapter.sim)
        adapter.simLocation = state.bus.plug(adapter.sim);
    // The first chip gets 0x11, the next plug-in 0x12, and so on. A chip pulled and plugged back
    // has a new ID, so a location from an older listing no longer opens it.
    adapter.locationId = state.nextLocationId++;
    adapter.plugged = true;
}

int addAdapter(Adapter adapter)
{
    StandIn &state = standIn();
    // The chip is stored first and plugged in afterwards, so that the location and ID are written
    // to the stored element and not to the moved-from argument.
    state.adapters.push_back(std::move(adapter));
    plugIn(state, state.adapters.back());
    return static_cast<int>(state.adapters.size() - 1);
}

int plugSim(std::shared_ptr<sim::SimChip> chip)
{
    // The simulator's factory functions signal an unusable image with a null pointer, which ends
    // here as -1 without using up a chip number.
    if (!chip)
        return -1;
    Adapter adapter;
    adapter.sim = std::move(chip);
    return addAdapter(std::move(adapter));
}

void unplug(StandIn &state, Adapter &adapter)
{
    // A chip of another family was never put on the simulated bus, so for it only the plugged flag
    // changes.
    if (adapter.sim)
        state.bus.unplug(adapter.sim);
    adapter.plugged = false;
}

// Pulls the adapter off the bus; its handles stay dead. It comes back after
// `replugAfterMs` (never when negative).
void pull(StandIn &state, int number, int replugAfterMs)
{
    Adapter *adapter = adapterNumber(number);
    if (!adapter || !adapter->plugged)
        return;
    unplug(state, *adapter);
    // Written at the moment of the pull, so the files show the EEPROM as the interruption left it.
    writeOutputs(state);
    // A delay of 0 is due at once, but the chip still stays away for the rest of the current call
    // and returns at the start of the next.
    if (replugAfterMs >= 0)
        state.replugs.emplace_back(number, Clock::now() + std::chrono::milliseconds(replugAfterMs));
}

void plugBackWhatIsDue(StandIn &state)
{
    // The time is taken once, so all entries are judged against the same moment.
    const Clock::time_point now = Clock::now();
    for (auto it = state.replugs.begin(); it != state.replugs.end();) {
        if (it->second > now) {
            ++it;
            continue;
        }
        Adapter *adapter = adapterNumber(it->first);
        // A test may have replugged the chip itself in the meantime. Plugging it in a second time
        // would give it another location ID, so the entry is just dropped.
        if (adapter && !adapter->plugged)
            plugIn(state, *adapter);
        it = state.replugs.erase(it);
    }
}

Handle *handleOf(FT_HANDLE handle)
{
    // Compares addresses and never dereferences the argument, so a closed or invented handle can
    // be looked up and gives null.
    for (const auto &h : standIn().handles)
        if (h.get() == handle)
            return h.get();
    return nullptr;
}

// Counts handles that have not been closed, dead ones too: a chip that was pulled and plugged back
// still shows as open until the old handle is closed.
bool isOpenHere(int adapter)
{
    const auto &handles = standIn().handles;
    return std::any_of(handles.begin(), handles.end(),
                       [&](const std::unique_ptr<Handle> &h) { return h->adapter == adapter; });
}

// --- calls: counting, logging, faults ----------------------------------------------

void appendLog(const std::string &line)
{
    StandIn &state = standIn();
    state.log += line;
    state.log += '\n';
    if (std::FILE *file = slot().logFile) {
        std::fprintf(file, "%s\n", line.c_str());
        // Flushed after each line so the log is complete up to the last finished call even if the
        // process ends abruptly.
        std::fflush(file);
    }
}

// One D2XX call: counted and checked against the armed faults when it
// starts, logged with its status when it ends.
class Call {
public:
    Call(const char *name, FT_HANDLE handle, std::string arguments)
        : name_(name), arguments_(std::move(arguments))
    {
        StandIn &state = standIn();
        // Comes before the handle and chip lookups, so a chip that is due is already present for
        // this call.
        plugBackWhatIsDue(state);
        // Counted before the faults are looked at, so a call that fails by injection is included
        // in the counts.
        ++state.counts[name_];
        number_ = ++state.calls;
        const Handle *h = handle ? handleOf(handle) : nullptr;
        int adapter = h ? h->adapter : -1;
        // A call without a usable handle, such as FT_OpenEx, is tied to the plugged chip with the
        // lowest number. If none is plugged the number stays -1 and a pull does nothing.
        if (adapter < 0) {
            for (std::size_t n = 0; n < state.adapters.size() && adapter < 0; ++n)
                if (state.adapters[n].plugged)
                    adapter = static_cast<int>(n);
        }
        // Each fault keeps its own countdown, so several can be due in the same call.
        for (Fault &fault : state.faults) {
            if (!fault.function.empty() && fault.function != name_)
                continue;
            if (fault.untilDue > 1) {
                --fault.untilDue;
                continue;
            }
            // Used up by any matching call, whether or not the kind has an effect on it: an ignore
            // fault armed for all functions can be spent on a read.
            --fault.remaining;
            switch (fault.kind) {
            case StandInFailCall:
                failed_ = true;
                // A value of 0 would mean FT_OK, which is no failure, so it stands for the default
                // FT_IO_ERROR.
                status_ = fault.value != 0 ? static_cast<FT_STATUS>(fault.value) : FT_IO_ERROR;
                note("fault: failed");
                break;
            case StandInIgnoreWrite:
                if (std::strcmp(name_, "FT_WriteEE") == 0) {
                    ignoreWrite_ = true;
                    note("fault: not stored");
                }
                break;
            case StandInPullAdapter:
                note("fault: adapter " + std::to_string(adapter) + " pulled");
                // Happens before the call's own work, so this call already meets the missing chip.
                pull(state, adapter, fault.value);
                break;
            }
        }
        // Removed after the loop because erasing inside it would invalidate its iterators. As
        // spent faults leave here, remaining is never decremented below zero.
        state.faults.erase(std::remove_if(state.faults.begin(), state.faults.end(),
                                          [](const Fault &f) { return f.remaining == 0; }),
                           state.faults.end());
    }

    // The call fails by injection: it must do nothing and return status().
    bool failed() const { return failed_; }
    // An FT_WriteEE that must be acknowledged without storing anything.
    bool ignoreWrite() const { return ignoreWrite_; }
    void note(const std::string &text) { arguments_ += (arguments_.empty() ? "" : " ") + text; }

    // Writes the log line from the number, the name, the collected notes and the status, then
    // hands the status back so a body can end with one return statement. A call that returned
    // without it would be counted but missing from the log.
    FT_STATUS finish(FT_STATUS status)
    {
        appendLog(std::to_string(number_) + " " + name_ + (arguments_.empty() ? "" : " ") +
                  arguments_ + " -> " + std::to_string(status));
        return status;
    }
    FT_STATUS finish() { return finish(status_); }

private:
    const char *name_;
    std::string arguments_;
    unsigned number_ = 0;
    bool failed_ = false;
    bool ignoreWrite_ = false;
    FT_STATUS status_ = FT_OK;
};

// --- control through the environment ----------------------------------------------

std::string environment(const char *name)
{
#if defined(_WIN32)
    // The process environment itself, whichever C runtime the program uses.
    char value[32768];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // When the buffer is too small, Windows returns the size it needs, which is not below the
    // buffer's size. Such a value is treated like an unset one.
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
#else
    const char *value = std::getenv(name);
    // An unset variable gives a null pointer, from which a std::string must not be built; it
    // becomes an empty text, as on Windows.
    return value ? value : "";
#endif
}

bool replaceFile(const std::string &from, const std::string &to)
{
#if defined(_WIN32)
    // The flag is needed because a plain move on Windows refuses an existing target, and the same
    // output files are replaced many times in a run.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

int lastError()
{
#if defined(_WIN32)
    return static_cast<int>(GetLastError());
#else
    return errno;
#endif
}

// Writes `bytes` to `path`: beside its place first, then moved there, so a
// reader never sees half a file.
void writeWhole(const std::string &path, const std::string &bytes)
{
    const std::string partial = path + ".partial";
    bool written = false;
    {
        // The inner block closes the stream before the move, since Windows does not normally move
        // a file that is still open.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        written = static_cast<bool>(out);
    }
    if (!written)
        std::fprintf(stderr, "stand-in ftd2xx: writing %s failed (USBE_STANDIN_OUT)\n",
                     partial.c_str());
    else if (!replaceFile(partial, path))
        std::fprintf(stderr, "stand-in ftd2xx: moving %s to %s failed: error %d\n",
                     partial.c_str(), path.c_str(), lastError());
}

// Every chip's image and the call counts into the folder USBE_STANDIN_OUT names.
void writeOutputs(const StandIn &state)
{
    // Looked up at each write and not remembered; without a folder name nothing is written.
    const std::string folder = environment("USBE_STANDIN_OUT");
    if (folder.empty())
        return;
    for (std::size_t n = 0; n < state.adapters.size(); ++n) {
        // Chips of another family have no image but keep their number, so the file names can have
        // gaps: with such a chip as number 1 there are adapter0.bin and adapter2.bin.
        if (!state.adapters[n].sim)
            continue;
        const Bytes image = state.adapters[n].sim->configImage();
        writeWhole(folder + "/adapter" + std::to_string(n) + ".bin",
                   std::string(image.begin(), image.end()));
    }
    std::string counts;
    // The map is sorted by name, so calls.txt lists the functions in the same order from run to
    // run.
    for (const auto &[name, count] : state.counts)
        counts += name + " " + std::to_string(count) + "\n";
    writeWhole(folder + "/calls.txt", counts);
    std::fflush(stderr);
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    // The condition includes the end position so that a trailing separator yields a last empty
    // part: "a;" gives "a" and "". An empty text gives one empty part, which is why the callers
    // skip empty entries.
    while (begin <= text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

bool parseNumber(const std::string &text, long &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8. Both the
    // range error in errno and leftover characters after the number are refused.
    value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

int injectFault(int kind, const char *function, unsigned n, unsigned count, int value);

// "kind:function:n[:count[:value]]"
bool armFault(const std::string &text)
{
    // With fail:FT_ReadEE:3:2:4 the third and fourth FT_ReadEE calls return status 4. An empty
    // function part, as in fail::3, matches any call.
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() < 3 || parts.size() > 5)
        return false;
    int kind = -1;
    if (parts[0] == "fail")
        kind = StandInFailCall;
    else if (parts[0] == "ignore")
        kind = StandInIgnoreWrite;
    else if (parts[0] == "pull")
        kind = StandInPullAdapter;
    // What the text leaves out keeps these values: one affected call and value 0. For a pull, 0
    // means that the chip is back at the next call.
    long n = 0, count = 1, value = 0;
    if (kind < 0 || !parseNumber(parts[2], n) || n < 1 ||
        (parts.size() > 3 && !parseNumber(parts[3], count)) ||
        (parts.size() > 4 && !parseNumber(parts[4], value)))
        return false;
    return injectFault(kind, parts[1].c_str(), static_cast<unsigned>(n),
                       static_cast<unsigned>(count), static_cast<int>(value)) == 0;
}

// Plugs the images USBE_STANDIN_IMAGES lists, arms USBE_STANDIN_FAULTS and
// opens USBE_STANDIN_LOG.
void readEnvironment()
{
    // Chips get their numbers in list order, and an image that cannot be plugged takes none, so
    // the ones after it move up. A bad entry is reported on stderr and the rest still load.
    for (const std::string &path : split(environment("USBE_STANDIN_IMAGES"), ';'))
        if (!path.empty() && plugSim(sim::SimChip::fromFile(path)) < 0)
            std::fprintf(stderr,
                         "stand-in ftd2xx: cannot plug %s (USBE_STANDIN_IMAGES): "
                         "not readable as an FT232R or FT-X image\n",
                         path.c_str());
    for (const std::string &fault : split(environment("USBE_STANDIN_FAULTS"), ';'))
        if (!fault.empty() && !armFault(fault))
            std::fprintf(stderr, "stand-in ftd2xx: cannot arm \"%s\" (USBE_STANDIN_FAULTS)\n",
                         fault.c_str());
    const std::string logPath = environment("USBE_STANDIN_LOG");
    if (!logPath.empty() && !slot().logFile) {
        // Opened for appending, so the lines of several runs or processes collect in one file.
        slot().logFile = std::fopen(logPath.c_str(), "ab");
        if (!slot().logFile)
            std::fprintf(stderr, "stand-in ftd2xx: cannot open %s (USBE_STANDIN_LOG): error %d\n",
                         logPath.c_str(), lastError());
    }
    std::fflush(stderr);
}

int injectFault(int kind, const char *function, unsigned n, unsigned count, int value)
{
    // Zero is refused for both counters: n is 1 for the next call, and a count of 0 would wrap
    // around when it is decremented.
    if (kind < StandInFailCall || kind > StandInPullAdapter || n == 0 || count == 0)
        return -1;
    // A null pointer, "*" and an empty name all end as the empty text that matches any call.
    const std::string name = function && std::strcmp(function, "*") != 0 ? function : "";
    standIn().faults.push_back({static_cast<StandInFaultKind>(kind), name, n,
                                kind == StandInPullAdapter ? 1u : count, value});
    return 0;
}

#if !defined(STANDIN_WITHOUT_EEPROM_RECORD_CALLS)

// --- the EEPROM through the record-level calls, as FTDI's library does it ----------

std::size_t configWords(Family family)
{
    return family == Family::FT232R ? eeprom::ft232r::kWordCount : eeprom::ftx::kWordCount;
}

FT_STATUS readConfigArea(chip::ChipPort &port, Bytes &image)
{
    const std::size_t words = configWords(port.info().family);
    // Two bytes per word. The image is sized before the loop, since setWord fills in words at
    // their positions.
    image.assign(2 * words, 0);
    for (std::size_t w = 0; w < words; ++w) {
        std::uint16_t value = 0;
        const ChipResult r = port.readWord(static_cast<std::uint16_t>(w), value);
        // A failed read ends the loop at once, so a caller must use the image only after FT_OK.
        if (r != ChipResult::Ok)
            return portStatus(r);
        eeprom::setWord(image, w, value);
    }
    return FT_OK;
}

// The whole configuration area written, no word read back: FT232R in
// ascending even/odd pairs under the latency unlock, FT-X every word but the
// factory ones.
FT_STATUS writeConfigArea(chip::ChipPort &port, const Bytes &image)
{
    const Family family = port.info().family;
    // Holds the user's latency timer while the unlock value is in force, so that it can be put
    // back after the last word.
    std::uint8_t previous = 0;
    if (family == Family::FT232R) {
        ChipResult r = port.getLatency(previous);
        if (r == ChipResult::Ok)
            r = port.setLatency(kUnlockLatency);
        if (r != ChipResult::Ok)
            return portStatus(r);
    }
    for (std::size_t w = 0; w < configWords(family); ++w) {
        // Skipping the factory words leaves them as the chip has them; the image carries them only
        // because the checksum covers them.
        if (family == Family::FTX && w >= eeprom::ftx::kFactoryFirstWord &&
            w < eeprom::ftx::kFactoryEndWord)
            continue;
        const ChipResult r = port.writeWord(static_cast<std::uint16_t>(w), eeprom::wordAt(image, w));
        if (r != ChipResult::Ok)
            return portStatus(r);
    }
    // Putting the latency back is the last step for an FT232R, and its result becomes the status
    // of the whole write.
    if (family == Family::FT232R)
        return portStatus(port.setLatency(previous));
    return FT_OK;
}

bool recordFits(const Handle &h, const void *data, std::uint32_t size)
{
    // Makes sure that there are enough bytes for the type field before it is read.
    if (!data || size < sizeof(FT_DEVICE))
        return false;
    FT_DEVICE type = 0;
    // The device type is the first field of both records. It is copied out because the caller's
    // pointer comes without a promise about alignment.
    std::memcpy(&type, data, sizeof type);
    // Both the type and the exact size must fit the open chip's family. An FT-X record for an
    // FT232R is refused, which is how a program that tries one type after the other learns which
    // chip it has.
    if (h.port->info().family == Family::FT232R)
        return type == FT_DEVICE_232R && size == sizeof(FT_EEPROM_232R);
    return type == FT_DEVICE_X_SERIES && size == sizeof(FT_EEPROM_X_SERIES);
}

#endif

// The buffer must hold maxChars + 1 bytes, as the terminating zero comes on top of the characters.
// Longer text is cut, not refused.
void copyText(char *out, const std::string &text, std::size_t maxChars)
{
    const std::size_t n = std::min(text.size(), maxChars);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string boundedText(const char *text, std::size_t limit)
{
    std::size_t n = 0;
    // The limit is tested before the character is read, so a buffer without a terminating zero is
    // not read past its limit.
    while (n < limit && text[n] != '\0')
        ++n;
    return std::string(text, n);
}

}  // namespace

// --- the D2XX calls -----------------------------------------------------------

STANDIN_EXPORT FT_STATUS FT_API FT_CreateDeviceInfoList(std::uint32_t *count)
{
    Call call("FT_CreateDeviceInfoList", nullptr, "");
    if (call.failed())
        return call.finish();
    if (!count)
        return call.finish(FT_INVALID_PARAMETER);
    StandIn &state = standIn();
    state.listed.clear();
    for (std::size_t n = 0; n < state.adapters.size(); ++n) {
        const Adapter &a = state.adapters[n];
        if (!a.plugged)
            continue;
        // The location is copied along with the rest, so the entry keeps describing this plug-in
        // even after the chip is pulled.
        Listed entry{static_cast<int>(n), 0, 0, 0, a.locationId, {}, {}};
        if (a.sim) {
            const eeprom::UsbStrings live = a.sim->liveStrings();
            entry.type = a.sim->family() == Family::FT232R ? FT_DEVICE_232R : FT_DEVICE_X_SERIES;
            // Vendor in the upper half, product in the lower: 0x0403 and 0x6001 give 0x04036001.
            entry.id = (static_cast<std::uint32_t>(a.sim->liveVendorId()) << 16) |
                       a.sim->liveProductId();
            entry.serial = live.serial.substr(0, kListedSerialMax);
            entry.description = live.description.substr(0, kListedDescriptionMax);
        } else {
            entry.type = a.otherType;
            entry.id = 0x04036014u;
            entry.serial = a.otherSerial.substr(0, kListedSerialMax);
            entry.description = a.otherDescription.substr(0, kListedDescriptionMax);
        }
        // A handle opened through this library and a simulated foreign owner set the same flag;
        // only the foreign owner hides the texts.
        const bool openHere = isOpenHere(entry.adapter);
        if (openHere || a.heldElsewhere)
            entry.flags |= FT_FLAGS_OPENED;
        if (a.heldElsewhere) {
            // Another process has it: its strings cannot be had.
            entry.serial.clear();
            entry.description.clear();
        }
        state.listed.push_back(std::move(entry));
    }
    *count = static_cast<std::uint32_t>(state.listed.size());
    call.note("count=" + std::to_string(*count));
    return call.finish(FT_OK);
}

STANDIN_EXPORT FT_STATUS FT_API FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t *flags,
                                                       std::uint32_t *type, std::uint32_t *id,
                                                       std::uint32_t *locationId, void *serial,
                                                       void *description, FT_HANDLE *handle)
{
    Call call("FT_GetDeviceInfoDetail", nullptr, "index=" + std::to_string(index));
    if (call.failed())
        return call.finish();
    // Answers from the last listing, which is empty until FT_CreateDeviceInfoList has been called.
    // A chip pulled since then is still described.
    const std::vector<Listed> &listed = standIn().listed;
    if (index >= listed.size())
        return call.finish(FT_DEVICE_NOT_FOUND);
    const Listed &entry = listed[index];
    if (flags)
        *flags = entry.flags;
    if (type)
        *type = entry.type;
    if (id)
        *id = entry.id;
    if (locationId)
        *locationId = entry.locationId;
    if (serial)
        copyText(static_cast<char *>(serial), entry.serial, kListedSerialMax);
    if (description)
        copyText(static_cast<char *>(description), entry.description, kListedDescriptionMax);
    // Unlike the other outputs, this is looked up in the current handles, so it reflects opens and
    // closes made since the listing.
    if (handle) {
        *handle = nullptr;
        for (const auto &h : standIn().handles)
            if (h->adapter == entry.adapter)
                *handle = h.get();
    }
    call.note("serial=\"" + entry.serial + "\" location=" + hex(entry.locationId));
    return call.finish(FT_OK);
}

// By serial number or description (the full text, never an empty one) or by
// location ID, among the plugged chips.
STANDIN_EXPORT FT_STATUS FT_API FT_OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle)
{
    Call call("FT_OpenEx", nullptr, "flags=" + std::to_string(flags));
    if (call.failed())
        return call.finish();
    // Opening by location lets a null argument through, since there it is simply the number 0,
    // which no search matches because IDs start at 0x11.
    if (!handle || (flags != FT_OPEN_BY_LOCATION && !arg))
        return call.finish(FT_INVALID_PARAMETER);
    StandIn &state = standIn();
    int found = -1;
    if (flags == FT_OPEN_BY_LOCATION) {
        // The location travels in the pointer argument itself and is not read through it.
        const auto location = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));
        call.note("location=" + hex(location));
        for (std::size_t n = 0; n < state.adapters.size() && found < 0; ++n)
            if (state.adapters[n].plugged && state.adapters[n].locationId == location)
                found = static_cast<int>(n);
    } else if (flags == FT_OPEN_BY_SERIAL_NUMBER || flags == FT_OPEN_BY_DESCRIPTION) {
        const std::string wanted = boundedText(static_cast<const char *>(arg), kMaxOpenText);
        call.note("text=\"" + wanted + "\"");
        // The search stops at the first match, so of two chips with the same description the one
        // with the lower number is opened. An empty text skips the search, as it would match a
        // chip without that string.
        for (std::size_t n = 0; n < state.adapters.size() && found < 0 && !wanted.empty(); ++n) {
            const Adapter &a = state.adapters[n];
            if (!a.plugged || !a.sim)
                continue;
            const eeprom::UsbStrings live = a.sim->liveStrings();
            if ((flags == FT_OPEN_BY_SERIAL_NUMBER ? live.serial : live.description) == wanted)
                found = static_cast<int>(n);
        }
    } else {
        return call.finish(FT_INVALID_PARAMETER);
    }
    if (found < 0)
        return call.finish(FT_DEVICE_NOT_FOUND);
    Adapter &adapter = state.adapters[static_cast<std::size_t>(found)];
    // A chip of another family can get this far only by location, since the text search skips
    // chips without a simulator.
    if (!adapter.sim || adapter.heldElsewhere)
        return call.finish(FT_DEVICE_NOT_OPENED);

    std::vector<chip::ChipInfo> chips;
    // The bus opens a chip by the entry from its own enumeration, so the found adapter is matched
    // to that entry through its simulated location.
    state.bus.enumerate(chips);
    auto info = std::find_if(chips.begin(), chips.end(), [&](const chip::ChipInfo &c) {
        return c.location == adapter.simLocation;
    });
    if (info == chips.end())
        return call.finish(FT_DEVICE_NOT_FOUND);
    auto h = std::make_unique<Handle>();
    h->adapter = found;
    const ChipResult r = state.bus.open(*info, h->port);
    if (r != ChipResult::Ok)
        return call.finish(statusOf(r));
    *handle = h.get();
    // Moving the unique_ptr leaves the Handle where it is, so the address just given to the caller
    // stays valid.
    state.handles.push_back(std::move(h));
    call.note("adapter=" + std::to_string(found));
    return call.finish(FT_OK);
}

STANDIN_EXPORT FT_STATUS FT_API FT_Close(FT_HANDLE handle)
{
    Call call("FT_Close", handle, "");
    if (call.failed())
        return call.finish();
    auto &handles = standIn().handles;
    const auto it = std::find_if(handles.begin(), handles.end(),
                                 [&](const std::unique_ptr<Handle> &h) { return h.get() == handle; });
    if (it == handles.end())
        return call.finish(FT_INVALID_HANDLE);
    // Destroys the Handle and with it the port. Another FT_Close with the same value finds nothing
    // and answers FT_INVALID_HANDLE.
    handles.erase(it);
    writeOutputs(standIn());
    return call.finish(FT_OK);
}

STANDIN_EXPORT FT_STATUS FT_API FT_ReadEE(FT_HANDLE handle, std::uint32_t wordOffset,
                                          std::uint16_t *value)
{
    Call call("FT_ReadEE", handle, "word=" + hex(wordOffset));
    if (call.failed())
        return call.finish();
    Handle *h = handleOf(handle);
    if (!h)
        return call.finish(FT_INVALID_HANDLE);
    // The port takes a 16-bit address. Without the range check, offset 0x10000 would be cut to 0
    // and return word 0.
    if (!value || wordOffset > 0xFFFF)
        return call.finish(FT_INVALID_PARAMETER);
    std::uint16_t word = 0;
    const ChipResult r = h->port->readWord(static_cast<std::uint16_t>(wordOffset), word);
    if (r == ChipResult::Ok) {
        *value = word;
        call.note("value=" + hex(word));
    }
    return call.finish(portStatus(r));
}

STANDIN_EXPORT FT_STATUS FT_API FT_WriteEE(FT_HANDLE handle, std::uint32_t wordOffset,
                                           std::uint16_t value)
{
    Call call("FT_WriteEE", handle, "word=" + hex(wordOffset) + " value=" + hex(value));
    if (call.failed())
        return call.finish();
    Handle *h = handleOf(handle);
    if (!h)
        return call.finish(FT_INVALID_HANDLE);
    if (wordOffset > 0xFFFF)
        return call.finish(FT_INVALID_PARAMETER);
    // Tested after the handle and offset, so an ignored write still reports those errors and
    // pretends success only where a real write would have been tried.
    if (call.ignoreWrite())
        return call.finish(FT_OK);
    return call.finish(portStatus(h->port->writeWord(static_cast<std::uint16_t>(wordOffset), value)));
}

// Built without the latency calls, the library lacks calls the program
// needs, as a library from before them would.
#if !defined(STANDIN_WITHOUT_LATENCY_CALLS)

STANDIN_EXPORT FT_STATUS FT_API FT_GetLatencyTimer(FT_HANDLE handle, std::uint8_t *milliseconds)
{
    Call call("FT_GetLatencyTimer", handle, "");
    if (call.failed())
        return call.finish();
    Handle *h = handleOf(handle);
    if (!h)
        return call.finish(FT_INVALID_HANDLE);
    if (!milliseconds)
        return call.finish(FT_INVALID_PARAMETER);
    std::uint8_t timer = 0;
    const ChipResult r = h->port->getLatency(timer);
    // The caller's variable is written only on success and keeps its old value otherwise.
    if (r == ChipResult::Ok) {
        *milliseconds = timer;
        call.note("timer=" + hex(timer));
    }
    return call.finish(portStatus(r));
}

STANDIN_EXPORT FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds)
{
    Call call("FT_SetLatencyTimer", handle, "timer=" + hex(milliseconds));
    if (call.failed())
        return call.finish();
    Handle *h = handleOf(handle);
    if (!h)
        return call.finish(FT_INVALID_HANDLE);
    return call.finish(portStatus(h->port->setLatency(milliseconds)));
}

#endif

STANDIN_EXPORT FT_STATUS FT_API FT_CyclePort(FT_HANDLE handle)
{
    Call call("FT_CyclePort", handle, "");
    if (call.failed())
        return call.finish();
    Handle *h = handleOf(handle);
    if (!h)
        return call.finish(FT_INVALID_HANDLE);
    const FT_STATUS status = portStatus(h->port->resetPort());
    // Written whether or not the reset worked, so a program that cycles the port without closing
    // still leaves current files.
    writeOutputs(standIn());
    return call.finish(status);
}

// Built without the record-level EEPROM calls, the library stands in for an
// older D2XX version that lacks them.
#if !defined(STANDIN_WITHOUT_EEPROM_RECORD_CALLS)

STANDIN_EXPORT FT_STATUS FT_API FT_EEPROM_Read(FT_HANDLE handle, void *data, std::uint32_t size,
                                               char *manufacturer, char *manufacturerId,
                                               char *description, char *serialNumber)
{
    Call call("FT_EEPROM_Read", handle, "");
    if (call.failed())
        return call.finish();
    Handle *h = handleOf(handle);
    if (!h)
        return call.finish(FT_INVALID_HANDLE);
    // All four text buffers are required, because each is filled without a further test once
    // decoding succeeds.
    if (!recordFits(*h, data, size) || !manufacturer || !manufacturerId || !description ||
        !serialNumber)
        return call.finish(FT_INVALID_PARAMETER);
    Bytes image;
    FT_STATUS status = readConfigArea(*h->port, image);
    if (status != FT_OK)
        return call.finish(status);
    // FTDI's library does not check the checksum: an image whose checksum
    // is wrong is decoded all the same. A blank one (every byte 0xFF) is
    // not programmed.
    if (std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return call.finish(FT_EEPROM_NOT_PROGRAMMED);
    // The checksum is the last word; an image of 128 bytes has it in word 63. It is recomputed
    // only in this local copy, and after the blank test, because it would turn an all-0xFF image
    // into one that no longer looks blank.
    const std::size_t checksumWord = image.size() / 2 - 1;
    eeprom::setWord(image, checksumWord,
                    h->port->info().family == Family::FT232R ? eeprom::ft232r::checksum(image)
                                                             : eeprom::ftx::checksum(image));
    eeprom::UsbStrings strings;
    eeprom::CodecStatus decoded;
    if (h->port->info().family == Family::FT232R) {
        FT_EEPROM_232R record{};
        // Decoded into a local record and copied out only on success, so a failed call leaves the
        // caller's record as it was.
        decoded = eeprom::ft232r::decode(image, record, strings);
        record.common.deviceType = FT_DEVICE_232R;
        if (decoded == eeprom::CodecStatus::Ok)
            std::memcpy(data, &record, sizeof record);
    } else {
        FT_EEPROM_X_SERIES record{};
        decoded = eeprom::ftx::decode(image, record, strings);
        record.common.deviceType = FT_DEVICE_X_SERIES;
        if (decoded == eeprom::CodecStatus::Ok)
            std::memcpy(data, &record, sizeof record);
    }
    if (decoded != eeprom::CodecStatus::Ok)
        return call.finish(FT_EEPROM_NOT_PROGRAMMED);
    const std::size_t maxChars = FT_EEPROM_STRING_BUFFER - 1;
    copyText(manufacturer, strings.manufacturer, maxChars);
    // The manufacturer ID is not stored separately here but taken from the serial number: FT3KMGTL
    // gives FT.
    copyText(manufacturerId, strings.serial.substr(0, 2), maxChars);
    copyText(description, strings.description, maxChars);
    copyText(serialNumber, strings.serial, maxChars);
    return call.finish(FT_OK);
}

STANDIN_EXPORT FT_STATUS FT_API FT_EEPROM_Program(FT_HANDLE handle, void *data,
                                                  std::uint32_t size, char *manufacturer,
                                                  char *manufacturerId, char *description,
                                                  char *serialNumber)
{
    Call call("FT_EEPROM_Program", handle, "");
    if (call.failed())
        return call.finish();
    Handle *h = handleOf(handle);
    if (!h)
        return call.finish(FT_INVALID_HANDLE);
    if (!recordFits(*h, data, size) || !manufacturer || !manufacturerId || !description ||
        !serialNumber)
        return call.finish(FT_INVALID_PARAMETER);
    const std::size_t limit = FT_EEPROM_STRING_BUFFER;
    // The manufacturer ID is checked for null but not passed on; only these three texts go into
    // the image.
    const eeprom::UsbStrings strings{boundedText(manufacturer, limit),
                                     boundedText(description, limit),
                                     boundedText(serialNumber, limit)};
    // The area as it is, for what the record does not cover (on FT-X the
    // factory words the checksum includes).
    Bytes current;
    FT_STATUS status = readConfigArea(*h->port, current);
    if (status != FT_OK)
        return call.finish(status);
    // The complete new image is built before the first word is written, so texts that are too long
    // or a bad record leave the EEPROM unchanged.
    Bytes next;
    eeprom::CodecStatus encoded;
    if (h->port->info().family == Family::FT232R) {
        FT_EEPROM_232R record;
        std::memcpy(&record, data, sizeof record);
        encoded = eeprom::ft232r::encode(current, record, strings, next);
    } else {
        FT_EEPROM_X_SERIES record;
        std::memcpy(&record, data, sizeof record);
        encoded = eeprom::ftx::encode(current, record, strings, next);
    }
    if (encoded == eeprom::CodecStatus::StringsTooLong || encoded == eeprom::CodecStatus::SerialTooLong)
        return call.finish(FT_INVALID_ARGS);
    if (encoded != eeprom::CodecStatus::Ok)
        return call.finish(FT_INVALID_PARAMETER);
    status = writeConfigArea(*h->port, next);
    // Also done after a failed write, so the file shows how far the words got.
    writeOutputs(standIn());
    return call.finish(status);
}

#endif

// Our declarations and the exports must agree, or the loader would call
// these with other arguments.
static_assert(std::is_same_v<decltype(&FT_CreateDeviceInfoList), ftd2xx::CreateDeviceInfoListFn>);
static_assert(std::is_same_v<decltype(&FT_GetDeviceInfoDetail), ftd2xx::GetDeviceInfoDetailFn>);
static_assert(std::is_same_v<decltype(&FT_OpenEx), ftd2xx::OpenExFn>);
static_assert(std::is_same_v<decltype(&FT_Close), ftd2xx::CloseFn>);
static_assert(std::is_same_v<decltype(&FT_ReadEE), ftd2xx::ReadEEFn>);
static_assert(std::is_same_v<decltype(&FT_WriteEE), ftd2xx::WriteEEFn>);
#if !defined(STANDIN_WITHOUT_LATENCY_CALLS)
static_assert(std::is_same_v<decltype(&FT_GetLatencyTimer), ftd2xx::GetLatencyTimerFn>);
static_assert(std::is_same_v<decltype(&FT_SetLatencyTimer), ftd2xx::SetLatencyTimerFn>);
#endif
static_assert(std::is_same_v<decltype(&FT_CyclePort), ftd2xx::CyclePortFn>);

// --- test controls --------------------------------------------------------------

STANDIN_EXPORT void FT_API StandIn_Reset()
{
    standIn();  // what the environment asks for, if not yet done, goes too
    // Drops chips, handles, faults, counts and the log text together, so old handles are no longer
    // known. No output files are written here, and an open log file stays open because it belongs
    // to the slot.
    slot().state.reset();
}

STANDIN_EXPORT int FT_API StandIn_PlugFile(const char *path)
{
    return path ? plugSim(sim::SimChip::fromFile(path)) : -1;
}

STANDIN_EXPORT int FT_API StandIn_PlugImage(const unsigned char *image, unsigned size)
{
    if (!image)
        return -1;
    const Bytes bytes(image, image + size);
    // The image carries no family mark that is looked at here; its size alone selects the chip,
    // and any other size is refused.
    if (size == eeprom::ft232r::kImageSize)
        return plugSim(sim::SimChip::fromImage(Family::FT232R, bytes));
    if (size == eeprom::ftx::kImageSize)
        return plugSim(sim::SimChip::fromImage(Family::FTX, bytes));
    return -1;
}

STANDIN_EXPORT int FT_API StandIn_PlugNew(int family, const char *manufacturer,
                                          const char *description, const char *serial)
{
    if ((family != 0 && family != 1) || !manufacturer || !description || !serial)
        return -1;
    // The order is manufacturer, description, serial number, as in the parameters; all three are
    // plain text, so a swap would compile unnoticed.
    eeprom::UsbStrings strings{manufacturer, description, serial};
    return plugSim(sim::SimChip::factoryNew(family == 0 ? Family::FT232R : Family::FTX, strings));
}

STANDIN_EXPORT int FT_API StandIn_PlugOther(FT_DEVICE type, const char *description,
                                            const char *serial)
{
    // The two simulated types are refused, because a chip added here is only listed and has no
    // EEPROM behind it.
    if (type == FT_DEVICE_232R || type == FT_DEVICE_X_SERIES || !description || !serial)
        return -1;
    Adapter adapter;
    adapter.otherType = type;
    adapter.otherDescription = description;
    adapter.otherSerial = serial;
    return addAdapter(std::move(adapter));
}

STANDIN_EXPORT int FT_API StandIn_Unplug(int chip)
{
    // Works like a pulled cable: handles stay in the list and must still be closed. Unlike an
    // injected pull it plans no return and writes no files.
    Adapter *adapter = adapterNumber(chip);
    if (!adapter || !adapter->plugged)
        return -1;
    unplug(standIn(), *adapter);
    return 0;
}

STANDIN_EXPORT int FT_API StandIn_Replug(int chip)
{
    Adapter *adapter = adapterNumber(chip);
    if (!adapter || adapter->plugged)
        return -1;
    plugIn(standIn(), *adapter);
    return 0;
}

STANDIN_EXPORT int FT_API StandIn_HoldElsewhere(int chip, int held)
{
    Adapter *adapter = adapterNumber(chip);
    if (!adapter)
        return -1;
    adapter->heldElsewhere = held != 0;
    return 0;
}

STANDIN_EXPORT int FT_API StandIn_ReadImage(int chip, unsigned char *buffer, unsigned size)
{
    Adapter *adapter = adapterNumber(chip);
    if (!adapter || !adapter->sim)
        return -1;
    // Also works for an unplugged chip, so a test can see what an interrupted write left behind.
    const Bytes image = adapter->sim->configImage();
    if (buffer)
        std::memcpy(buffer, image.data(), std::min<std::size_t>(size, image.size()));
    // The full image size, even when fewer bytes were copied. A call with a null buffer therefore
    // tells how large the buffer has to be.
    return static_cast<int>(image.size());
}

STANDIN_EXPORT int FT_API StandIn_InjectFault(int kind, const char *function, unsigned n,
                                              unsigned count, int value)
{
    return injectFault(kind, function, n, count, value);
}

STANDIN_EXPORT unsigned FT_API StandIn_CallCount(const char *function)
{
    const StandIn &state = standIn();
    // Without a name this is the total over all functions; a function that was never called counts
    // 0.
    if (!function)
        return state.calls;
    const auto found = state.counts.find(function);
    return found == state.counts.end() ? 0 : found->second;
}

STANDIN_EXPORT unsigned FT_API StandIn_CallLog(char *buffer, unsigned size)
{
    const std::string &log = standIn().log;
    // One byte is kept for the terminating zero. The returned length leaves it out, so a log of
    // 100 characters needs a buffer of 101.
    if (buffer && size > 0)
        copyText(buffer, log, size - 1);
    return static_cast<unsigned>(log.size());
}

STANDIN_EXPORT void FT_API StandIn_SetDeadHandleStatus(FT_STATUS status)
{
    standIn().deadHandleStatus = status;
}

STANDIN_EXPORT void FT_API StandIn_ResetCalls()
{
    // Chips, open handles and armed faults stay, so a test can prepare its setup first and then
    // count only what follows. Numbering in the log starts again at 1.
    StandIn &state = standIn();
    state.counts.clear();
    state.calls = 0;
    state.log.clear();
}
