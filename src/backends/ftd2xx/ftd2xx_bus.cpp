#include "backends/ftd2xx/ftd2xx_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "chipdriver/eeprom_driver.h"

namespace ftd2xx {

using chip::ChipInfo;
using chip::ChipResult;

namespace {

constexpr std::uint16_t kFt232rRelease = 0x0600;
constexpr std::uint16_t kFtxRelease = 0x1000;

// Listing and opening: an index or location the library no longer knows is
// no chip, not a gone one.
ChipResult listResult(FT_STATUS status)
{
    switch (status) {
    case FT_OK:
        return ChipResult::Ok;
    case FT_DEVICE_NOT_FOUND:
        return ChipResult::NotFound;
    case FT_DEVICE_NOT_OPENED:
        return ChipResult::Busy;  // another program has it open
    case FT_NOT_SUPPORTED:
        return ChipResult::NotSupported;
    default:
        return ChipResult::IoError;
    }
}

// Text of a zero-terminated buffer the library filled, at most `limit` bytes.
std::string bufferText(const char *buffer, std::size_t limit)
{
    std::size_t n = 0;
    while (n < limit && buffer[n] != '\0')
        ++n;
    return std::string(buffer, n);
}

std::string locationText(std::uint32_t locationId) { return std::to_string(locationId); }

bool parseLocation(const std::string &text, std::uint32_t &locationId)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value > UINT32_MAX)
        return false;
    locationId = static_cast<std::uint32_t>(value);
    return true;
}

class Ftd2xxPort : public chip::ChipPort {
public:
    Ftd2xxPort(std::shared_ptr<const Ftd2xxLibrary> library, FT_HANDLE handle, ChipInfo info)
        : library_(std::move(library)), calls_(library_->calls()), handle_(handle),
          info_(std::move(info))
    {
    }

    // The handle is closed also after the adapter is gone: the library still
    // holds what it allocated for it.
    ~Ftd2xxPort() override
    {
        if (calls_.close)
            chip::repeatWhileFailing([&] { return listResult(calls_.close(handle_)); });
    }

    const ChipInfo &info() const override { return info_; }

    ChipResult readWord(std::uint16_t address, std::uint16_t &value) override
    {
        if (!calls_.readEE)
            return ChipResult::NotSupported;
        std::uint16_t word = 0;
        const ChipResult r = transfer([&] { return calls_.readEE(handle_, address, &word); });
        if (r == ChipResult::Ok)
            value = word;
        return r;
    }

    ChipResult writeWord(std::uint16_t address, std::uint16_t value) override
    {
        if (!calls_.writeEE)
            return ChipResult::NotSupported;
        return transfer([&] { return calls_.writeEE(handle_, address, value); });
    }

    ChipResult getLatency(std::uint8_t &milliseconds) override
    {
        if (!calls_.getLatencyTimer)
            return ChipResult::NotSupported;
        std::uint8_t timer = 0;
        const ChipResult r = transfer([&] { return calls_.getLatencyTimer(handle_, &timer); });
        if (r == ChipResult::Ok)
            milliseconds = timer;
        return r;
    }

    ChipResult setLatency(std::uint8_t milliseconds) override
    {
        if (!calls_.setLatencyTimer)
            return ChipResult::NotSupported;
        return transfer([&] { return calls_.setLatencyTimer(handle_, milliseconds); });
    }

    ChipResult resetPort() override
    {
        if (!calls_.cyclePort)
            return ChipResult::NotSupported;
        return transfer([&] { return calls_.cyclePort(handle_); });
    }

private:
    // Once the adapter has been seen to leave, nothing more is sent to it.
    template <typename Call>
    ChipResult transfer(Call call)
    {
        if (gone_)
            return ChipResult::Gone;
        ChipResult r = Ftd2xxBus::portResult(call());
        // FTDI's library answers FT_IO_ERROR both for a transfer the adapter
        // refused and for every call on the handle of an adapter that was
        // pulled; only a pulled one has left the library's device list.
        if (r == ChipResult::IoError && !stillListed())
            r = ChipResult::Gone;
        if (r == ChipResult::Gone)
            gone_ = true;
        return r;
    }

    // Whether the library still lists an adapter at this port's location.
    // When the list cannot be taken, that is no sign of a pulled adapter.
    bool stillListed() const
    {
        std::vector<ChipInfo> chips;
        if (Ftd2xxBus(library_).enumerate(chips) != ChipResult::Ok)
            return true;
        return std::any_of(chips.begin(), chips.end(),
                           [&](const ChipInfo &c) { return c.location == info_.location; });
    }

    std::shared_ptr<const Ftd2xxLibrary> library_;
    const Calls &calls_;
    FT_HANDLE handle_;
    ChipInfo info_;
    bool gone_ = false;
};

// EepromDriver over an Ftd2xxBus that it owns, with the library they use.
struct LibraryAndBus {
    explicit LibraryAndBus(std::shared_ptr<const Ftd2xxLibrary> loaded)
        : library(std::move(loaded)), bus(library)
    {
    }
    std::shared_ptr<const Ftd2xxLibrary> library;
    Ftd2xxBus bus;
};

// The library and the bus are a base, so that they are built before the
// driver and outlive it.
class Ftd2xxDriver : private LibraryAndBus, public EepromDriver {
public:
    explicit Ftd2xxDriver(std::shared_ptr<const Ftd2xxLibrary> library)
        : LibraryAndBus(std::move(library)), EepromDriver(LibraryAndBus::bus)
    {
    }
};

std::unique_ptr<D2xxDriver> driverOver(std::shared_ptr<const Ftd2xxLibrary> library,
                                       std::string &notice)
{
    notice = library->notice();
    return std::make_unique<Ftd2xxDriver>(std::move(library));
}

}  // namespace

Ftd2xxBus::Ftd2xxBus(std::shared_ptr<const Ftd2xxLibrary> library) : library_(std::move(library)) {}

ChipResult Ftd2xxBus::portResult(FT_STATUS status)
{
    switch (status) {
    case FT_OK:
        return ChipResult::Ok;
    case FT_DEVICE_NOT_FOUND:
    case FT_INVALID_HANDLE:
    case FT_DEVICE_NOT_OPENED:
        return ChipResult::Gone;
    case FT_NOT_SUPPORTED:
        return ChipResult::NotSupported;
    default:
        return ChipResult::IoError;
    }
}

ChipResult Ftd2xxBus::enumerate(std::vector<ChipInfo> &chips)
{
    chips.clear();
    if (!library_->loaded())
        return ChipResult::NotFound;
    const Calls &calls = library_->calls();
    if (!calls.createDeviceInfoList || !calls.getDeviceInfoDetail)
        return ChipResult::NotSupported;

    std::uint32_t count = 0;
    ChipResult r = chip::repeatWhileFailing(
        [&] { return listResult(calls.createDeviceInfoList(&count)); });
    if (r != ChipResult::Ok)
        return r;
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t flags = 0, type = 0, id = 0, location = 0;
        // Larger than the library fills, so that a text it does not end
        // with a zero still ends inside the buffer.
        char serial[4 * FT_DETAIL_SERIAL_BUFFER];
        char description[4 * FT_DETAIL_DESCRIPTION_BUFFER];
        FT_HANDLE handle = nullptr;
        r = chip::repeatWhileFailing([&] {
            std::fill(std::begin(serial), std::end(serial), '\0');
            std::fill(std::begin(description), std::end(description), '\0');
            return listResult(calls.getDeviceInfoDetail(index, &flags, &type, &id, &location,
                                                        serial, description, &handle));
        });
        if (r == ChipResult::NotFound)
            continue;  // left between the count and this entry
        if (r != ChipResult::Ok)
            return r;
        if (type != FT_DEVICE_232R && type != FT_DEVICE_X_SERIES)
            continue;
        ChipInfo info;
        info.location = locationText(location);
        info.vendorId = static_cast<std::uint16_t>(id >> 16);
        info.productId = static_cast<std::uint16_t>(id & 0xFFFF);
        info.family = type == FT_DEVICE_232R ? chip::Family::FT232R : chip::Family::FTX;
        info.bcdDevice = info.family == chip::Family::FT232R ? kFt232rRelease : kFtxRelease;
        info.serial = bufferText(serial, FT_DETAIL_SERIAL_BUFFER);
        info.description = bufferText(description, FT_DETAIL_DESCRIPTION_BUFFER);
        chips.push_back(std::move(info));
    }
    return ChipResult::Ok;
}

ChipResult Ftd2xxBus::open(const ChipInfo &chip, std::unique_ptr<chip::ChipPort> &port)
{
    port.reset();
    if (!library_->loaded())
        return ChipResult::NotFound;
    const Calls &calls = library_->calls();
    if (!calls.openEx)
        return ChipResult::NotSupported;
    std::uint32_t location = 0;
    if (!parseLocation(chip.location, location))
        return ChipResult::NotFound;
    FT_HANDLE handle = nullptr;
    const ChipResult r = chip::repeatWhileFailing([&] {
        return listResult(calls.openEx(reinterpret_cast<void *>(static_cast<std::uintptr_t>(location)),
                                       FT_OPEN_BY_LOCATION, &handle));
    });
    if (r != ChipResult::Ok)
        return r;
    if (!handle)
        return ChipResult::IoError;
    port = std::make_unique<Ftd2xxPort>(library_, handle, chip);
    return ChipResult::Ok;
}

std::unique_ptr<D2xxDriver> makeFtd2xxDriver(std::string &notice)
{
    return driverOver(std::make_shared<const Ftd2xxLibrary>(), notice);
}

std::unique_ptr<D2xxDriver> makeFtd2xxDriver(const std::string &libraryPath, std::string &notice)
{
    return driverOver(std::make_shared<const Ftd2xxLibrary>(libraryPath), notice);
}

}  // namespace ftd2xx
