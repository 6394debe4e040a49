// The stand-in D2XX library (see standin_d2xx.h). One simulated bus and one
// EEPROM driver per loaded library; chips stay plugged until unplugged or reset.
#include "standin_d2xx.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/sim/sim_chip.h"
#include "chipdriver/eeprom_driver.h"

#if defined(_WIN32)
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

std::unique_ptr<StandIn> &standInSlot()
{
    static std::unique_ptr<StandIn> slot;
    return slot;
}

StandIn &standIn()
{
    std::unique_ptr<StandIn> &slot = standInSlot();
    if (!slot)
        slot = std::make_unique<StandIn>();
    return *slot;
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
    STANDIN_FORWARD("FT_EEPROM_Program", EEPROM_Program(handle, data, size, manufacturer,
                                                        manufacturerId, description,
                                                        serialNumber));
}

#endif

// --- test controls --------------------------------------------------------------

STANDIN_EXPORT void FT_API StandIn_Reset()
{
    standInSlot().reset();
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
