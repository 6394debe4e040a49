// A driver whose every answer a test decides, and simulated adapters on a
// bus with the driver the program uses over them: what the window tests of
// every toolkit run the window against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/sim/sim_chip.h"
#include "chipdriver/eeprom_driver.h"
#include "device_access/D2XXUnit.h"

// A driver whose every answer the test decides. Devices are listed in order;
// each call is recorded by name.
class ScriptedDriver : public D2xxDriver {
public:
    struct Device {
        std::string description;
        std::string serial;
        FT_STATUS descriptionStatus = FT_OK;
        FT_STATUS serialStatus = FT_OK;
    };
    std::vector<Device> devices;
    FT_STATUS countStatus = FT_OK;
    std::map<std::string, FT_STATUS> status;  // "open", "info", "readX", "read232R", ...
    std::string throwIn;                      // name of a call that throws ...
    int throwAt = 1;                          // ... the throwAt-th time it is made
    std::vector<std::string> calls;
    std::string openedWith;

    FT_EEPROM_232R record232R{};
    std::string readDescription = "Scripted";  // the description a read returns
    char description[FT_EEPROM_STRING_BUFFER]{};  // the one last programmed

    ScriptedDriver()
    {
        record232R.common.VendorId = 0x0403;
        record232R.common.ProductId = 0x6001;
        record232R.common.MaxPower = 90;
    }

    int count(const std::string &name) const
    {
        int n = 0;
        for (const auto &c : calls)
            n += c == name;
        return n;
    }

    FT_STATUS ListDevices(void *arg1, void *arg2, std::uint32_t flags) override
    {
        if (flags & FT_LIST_NUMBER_ONLY) {
            step("count");
            if (countStatus == FT_OK)
                *static_cast<std::uint32_t *>(arg1) = static_cast<std::uint32_t>(devices.size());
            return countStatus;
        }
        const auto index = reinterpret_cast<std::uintptr_t>(arg1);
        const bool bySerial = (flags & FT_OPEN_BY_SERIAL_NUMBER) != 0;
        step(bySerial ? "serial" : "description");
        if (index >= devices.size())
            return FT_DEVICE_NOT_FOUND;
        const Device &d = devices[index];
        const FT_STATUS s = bySerial ? d.serialStatus : d.descriptionStatus;
        if (s == FT_OK) {
            const std::string &text = bySerial ? d.serial : d.description;
            std::copy(text.begin(), text.end(), static_cast<char *>(arg2));
            static_cast<char *>(arg2)[text.size()] = '\0';
        }
        return s;
    }
    FT_STATUS OpenEx(void *arg, std::uint32_t, FT_HANDLE *handle) override
    {
        openedWith = static_cast<const char *>(arg);
        const FT_STATUS s = step("open");
        if (s == FT_OK)
            *handle = this;
        return s;
    }
    FT_STATUS Close(FT_HANDLE) override { return step("close"); }
    FT_STATUS GetDeviceInfo(FT_HANDLE, FT_DEVICE *, std::uint32_t *, char *, char *, void *) override
    {
        return step("info");
    }
    FT_STATUS CyclePort(FT_HANDLE) override { return step("cycle"); }
    FT_STATUS EEPROM_Read(FT_HANDLE, void *data, std::uint32_t size, char *manufacturer,
                          char *manufacturerId, char *descriptionBuf, char *serial) override
    {
        const bool x = size == sizeof(FT_EEPROM_X_SERIES);
        const FT_STATUS s = step(x ? "readX" : "read232R");
        if (s != FT_OK)
            return s;
        if (x)
            return FT_INVALID_PARAMETER;
        std::memcpy(data, &record232R, sizeof record232R);
        std::strcpy(manufacturer, "FTDI");
        std::strcpy(manufacturerId, "FT");
        std::strcpy(descriptionBuf, readDescription.c_str());
        std::strcpy(serial, "FT000001");
        return FT_OK;
    }
    FT_STATUS EEPROM_Program(FT_HANDLE, void *data, std::uint32_t, char *, char *,
                             char *descriptionBuf, char *) override
    {
        std::memcpy(&record232R, data, sizeof record232R);
        std::memcpy(description, descriptionBuf, sizeof description);
        return step("program");
    }

private:
    FT_STATUS step(const std::string &name)
    {
        calls.push_back(name);
        if (name == throwIn && count(name) == throwAt)
            throw std::runtime_error("scripted failure in " + name);
        const auto it = status.find(name);
        return it == status.end() ? FT_OK : it->second;
    }
};

// Simulated adapters on a bus, with the driver the program uses over them.
struct SimAdapters {
    sim::SimBus bus;
    EepromDriver driver{bus};

    std::shared_ptr<sim::SimChip> plug(const std::string &description, const std::string &serial,
                                       sim::Family family = sim::Family::FT232R)
    {
        auto chip = sim::SimChip::factoryNew(family, {"FTDI", description, serial});
        if (chip)
            bus.plug(chip);
        return chip;
    }
};

// Puts the device-access module back to its start state over `driver`.
inline void useDriver(D2xxDriver *driver)
{
    D2XXUnit::ResetState();
    D2XXUnit::SetDriver(driver);
}
