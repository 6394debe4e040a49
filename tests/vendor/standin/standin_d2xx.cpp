// The stand-in D2XX library (see standin_d2xx.h). One simulated bus and one
// EEPROM driver per loaded library; chips stay plugged until unplugged or reset.
#include "standin_d2xx.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/sim/sim_chip.h"
#include "chipdriver/eeprom_driver.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct StandIn {
    sim::SimBus bus;
    EepromDriver driver{bus};
    std::vector<std::shared_ptr<sim::SimChip>> chips;  // by chip number; unplugged: null
    std::map<std::string, FT_STATUS> forced;           // function name -> next status
};

void writeImages(const StandIn &state);
void plugEnvironmentImages();

// The simulated adapters of this loaded library. Made at the first call into
// the library, after everything the simulator needs is set up; the images
// the environment lists are plugged then, before any call can look at the
// adapters, so they are there from the moment the library was loaded.
struct Slot {
    std::unique_ptr<StandIn> state;
    bool environmentRead = false;
    // The library is being unloaded.
    ~Slot()
    {
        if (state)
            writeImages(*state);
    }
};

Slot &slot()
{
    static Slot slot;
    return slot;
}

StandIn &standIn()
{
    Slot &s = slot();
    if (!s.state) {
        s.state = std::make_unique<StandIn>();
        if (!s.environmentRead) {
            s.environmentRead = true;
            plugEnvironmentImages();
        }
    }
    return *s.state;
}

// True (and `status` set) when a test asked this call to fail once.
bool forcedStatus(const char *function, FT_STATUS &status)
{
    auto &forced = standIn().forced;
    const auto found = forced.find(function);
    if (found == forced.end())
        return false;
    status = found->second;
    forced.erase(found);
    return true;
}

std::shared_ptr<sim::SimChip> chipNumber(int chip)
{
    auto &chips = standIn().chips;
    if (chip < 0 || static_cast<std::size_t>(chip) >= chips.size())
        return nullptr;
    return chips[static_cast<std::size_t>(chip)];
}

int plug(std::shared_ptr<sim::SimChip> chip)
{
    if (!chip)
        return -1;
    StandIn &state = standIn();
    state.bus.plug(chip);
    state.chips.push_back(std::move(chip));
    return static_cast<int>(state.chips.size() - 1);
}

// --- control through the environment ----------------------------------------------

std::string environment(const char *name)
{
#if defined(_WIN32)
    // The process environment itself, whichever C runtime the program uses.
    char value[32768];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
#else
    const char *value = std::getenv(name);
    return value ? value : "";
#endif
}

bool replaceFile(const std::string &from, const std::string &to)
{
#if defined(_WIN32)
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

// Writes every plugged chip's image into the folder USBE_STANDIN_OUT names;
// each file is written beside its place and then moved there, so a reader
// never sees half an image.
void writeImages(const StandIn &state)
{
    const std::string folder = environment("USBE_STANDIN_OUT");
    if (folder.empty())
        return;
    for (std::size_t n = 0; n < state.chips.size(); ++n) {
        if (!state.chips[n])
            continue;  // unplugged
        const eeprom::Bytes image = state.chips[n]->configImage();
        const std::string path = folder + "/adapter" + std::to_string(n) + ".bin";
        const std::string partial = path + ".partial";
        bool written = false;
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(image.data()),
                      static_cast<std::streamsize>(image.size()));
            written = static_cast<bool>(out);
        }
        if (!written) {
            std::fprintf(stderr, "stand-in ftd2xx: writing %s failed (USBE_STANDIN_OUT)\n",
                         partial.c_str());
        } else if (!replaceFile(partial, path)) {
            std::fprintf(stderr, "stand-in ftd2xx: moving %s to %s failed: error %d\n",
                         partial.c_str(), path.c_str(), lastError());
        }
    }
    std::fflush(stderr);
}

// Plugs the images USBE_STANDIN_IMAGES lists, in that order.
void plugEnvironmentImages()
{
    const std::string list = environment("USBE_STANDIN_IMAGES");
    std::size_t begin = 0;
    while (begin <= list.size()) {
        std::size_t end = list.find(';', begin);
        if (end == std::string::npos)
            end = list.size();
        const std::string path = list.substr(begin, end - begin);
        if (!path.empty() && plug(sim::SimChip::fromFile(path)) < 0)
            std::fprintf(stderr,
                         "stand-in ftd2xx: cannot plug %s (USBE_STANDIN_IMAGES): "
                         "not readable as an FT232R or FT-X image\n",
                         path.c_str());
        begin = end + 1;
    }
    std::fflush(stderr);
}

}  // namespace

// --- the D2XX calls -----------------------------------------------------------

#define STANDIN_FORWARD(name, call)             \
    FT_STATUS forced;                           \
    if (forcedStatus(name, forced))             \
        return forced;                          \
    return standIn().driver.call

STANDIN_EXPORT FT_STATUS FT_API FT_ListDevices(void *arg1, void *arg2, std::uint32_t flags)
{
    STANDIN_FORWARD("FT_ListDevices", ListDevices(arg1, arg2, flags));
}

STANDIN_EXPORT FT_STATUS FT_API FT_OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle)
{
    STANDIN_FORWARD("FT_OpenEx", OpenEx(arg, flags, handle));
}

STANDIN_EXPORT FT_STATUS FT_API FT_Close(FT_HANDLE handle)
{
    STANDIN_FORWARD("FT_Close", Close(handle));
}

STANDIN_EXPORT FT_STATUS FT_API FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE *type,
                                                 std::uint32_t *id, char *serial,
                                                 char *description, void *reserved)
{
    STANDIN_FORWARD("FT_GetDeviceInfo",
                    GetDeviceInfo(handle, type, id, serial, description, reserved));
}

STANDIN_EXPORT FT_STATUS FT_API FT_CyclePort(FT_HANDLE handle)
{
    STANDIN_FORWARD("FT_CyclePort", CyclePort(handle));
}

// Built without the EEPROM calls, the library stands in for an old D2XX
// version that lacks them.
#if !defined(STANDIN_WITHOUT_EEPROM_CALLS)

STANDIN_EXPORT FT_STATUS FT_API FT_EEPROM_Read(FT_HANDLE handle, void *data, std::uint32_t size,
                                               char *manufacturer, char *manufacturerId,
                                               char *description, char *serialNumber)
{
    STANDIN_FORWARD("FT_EEPROM_Read", EEPROM_Read(handle, data, size, manufacturer,
                                                  manufacturerId, description, serialNumber));
}

STANDIN_EXPORT FT_STATUS FT_API FT_EEPROM_Program(FT_HANDLE handle, void *data,
                                                  std::uint32_t size, char *manufacturer,
                                                  char *manufacturerId, char *description,
                                                  char *serialNumber)
{
    FT_STATUS status;
    if (!forcedStatus("FT_EEPROM_Program", status))
        status = standIn().driver.EEPROM_Program(handle, data, size, manufacturer, manufacturerId,
                                                 description, serialNumber);
    writeImages(standIn());
    return status;
}

#endif

// --- test controls --------------------------------------------------------------

STANDIN_EXPORT void FT_API StandIn_Reset()
{
    standIn();  // the environment's images, if not yet plugged, go too
    slot().state.reset();
}

STANDIN_EXPORT int FT_API StandIn_PlugFile(const char *path)
{
    return path ? plug(sim::SimChip::fromFile(path)) : -1;
}

STANDIN_EXPORT int FT_API StandIn_PlugNew(int family, const char *manufacturer,
                                          const char *description, const char *serial)
{
    if ((family != 0 && family != 1) || !manufacturer || !description || !serial)
        return -1;
    eeprom::UsbStrings strings{manufacturer, description, serial};
    return plug(sim::SimChip::factoryNew(family == 0 ? eeprom::Family::FT232R
                                                     : eeprom::Family::FTX,
                                         strings));
}

STANDIN_EXPORT int FT_API StandIn_Unplug(int chip)
{
    const std::shared_ptr<sim::SimChip> found = chipNumber(chip);
    if (!found)
        return -1;
    standIn().bus.unplug(found);
    standIn().chips[static_cast<std::size_t>(chip)] = nullptr;
    return 0;
}

STANDIN_EXPORT int FT_API StandIn_ReadImage(int chip, unsigned char *buffer, unsigned size)
{
    const std::shared_ptr<sim::SimChip> found = chipNumber(chip);
    if (!found)
        return -1;
    const eeprom::Bytes image = found->configImage();
    if (buffer)
        std::memcpy(buffer, image.data(), std::min<std::size_t>(size, image.size()));
    return static_cast<int>(image.size());
}

STANDIN_EXPORT int FT_API StandIn_FailTransferAt(int chip, unsigned n, unsigned count)
{
    const std::shared_ptr<sim::SimChip> found = chipNumber(chip);
    if (!found)
        return -1;
    found->failTransferAt(n, count);
    return 0;
}

STANDIN_EXPORT void FT_API StandIn_ForceStatus(const char *function, FT_STATUS status)
{
    if (function)
        standIn().forced[function] = status;
}
