#include "backends/libftdi/libftdi_bus.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include <ftdi.h>
#include <libusb.h>

#include "chipdriver/eeprom_driver.h"

namespace ftdichip {

using chip::ChipInfo;
using chip::ChipResult;

namespace {

constexpr std::uint16_t kFtdiVendor = 0x0403;
constexpr std::uint16_t kFt232rProduct = 0x6001;
constexpr std::uint16_t kFtxProduct = 0x6015;
constexpr std::uint16_t kFt232rRelease = 0x0600;
constexpr std::uint16_t kFtxRelease = 0x1000;

constexpr std::uint8_t kVendorOut = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE | LIBUSB_ENDPOINT_OUT;
constexpr std::uint8_t kVendorIn = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE | LIBUSB_ENDPOINT_IN;
constexpr std::uint8_t kReadEeprom = 0x90;
constexpr std::uint8_t kWriteEeprom = 0x91;
constexpr std::uint8_t kSetLatency = 0x09;
constexpr std::uint8_t kGetLatency = 0x0A;
constexpr unsigned kTimeoutMs = 1000;

const char *const kSysfsDevices = "/sys/bus/usb/devices/";

// (bus number, device address): one attachment of one device.
using DeviceKey = std::pair<std::uint8_t, std::uint8_t>;

struct Strings {
    std::string manufacturer, description, serial;
    bool operator==(const Strings &o) const
    {
        return std::tie(manufacturer, description, serial) ==
               std::tie(o.manufacturer, o.description, o.serial);
    }
    bool operator!=(const Strings &o) const { return !(*this == o); }
};

ChipResult fromLibusb(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return ChipResult::Ok;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return ChipResult::Gone;
    case LIBUSB_ERROR_ACCESS:
        return ChipResult::AccessDenied;
    case LIBUSB_ERROR_BUSY:
        return ChipResult::Busy;
    default:
        return ChipResult::IoError;
    }
}

// sysfs shows strings as UTF-8; the chips' strings are Latin-1 (one byte per
// character), and a character beyond it reads as '?'.
std::string latin1FromUtf8(const std::string &in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        unsigned code = c;
        std::size_t len = 1;
        if (c >= 0xF0) {
            len = 4;
            code = 0x100;
        } else if (c >= 0xE0) {
            len = 3;
            code = 0x100;
        } else if (c >= 0xC0 && i + 1 < in.size()) {
            len = 2;
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(in[i + 1]) & 0x3Fu);
        }
        out += code <= 0xFF ? static_cast<char>(code) : '?';
        i += len;
    }
    return out;
}

// One line of a sysfs attribute without its newline; nullopt when absent.
std::optional<std::string> readAttribute(const std::string &dir, const char *name)
{
    std::ifstream in(dir + name);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    return line;
}

// USB device folders in sysfs by (bus, address): "1-1.4" and the like.
std::map<DeviceKey, std::string> sysfsDeviceNames()
{
    std::map<DeviceKey, std::string> names;
    DIR *dir = opendir(kSysfsDevices);
    if (!dir)
        return names;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos)
            continue;  // interfaces carry a colon
        const std::string path = kSysfsDevices + name + "/";
        const auto bus = readAttribute(path, "busnum");
        const auto dev = readAttribute(path, "devnum");
        if (!bus || !dev)
            continue;
        names[{static_cast<std::uint8_t>(std::atoi(bus->c_str())),
               static_cast<std::uint8_t>(std::atoi(dev->c_str()))}] = name;
    }
    closedir(dir);
    return names;
}

// "<bus>-<port>.<port>..." from libusb's port numbers (used when sysfs has no
// folder for the device).
std::string portPathName(libusb_device *device)
{
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string name = std::to_string(libusb_get_bus_number(device)) + "-";
    for (int i = 0; i < n; ++i)
        name += (i ? "." : "") + std::to_string(ports[i]);
    if (n <= 0)
        name += "0";
    return name;
}

std::string latin1FromUtf16(const unsigned char *descriptor, int length)
{
    std::string out;
    for (int i = 2; i + 1 < length; i += 2)
        out += descriptor[i + 1] ? '?' : static_cast<char>(descriptor[i]);
    return out;
}

// One string descriptor request, made again while it fails (but not once the
// device is gone). Returns the descriptor's length or a libusb error.
int getStringDescriptor(libusb_device_handle *handle, std::uint8_t index, std::uint16_t language,
                        unsigned char *buffer, int size, int shortest)
{
    int n = 0;
    chip::repeatWhileFailing([&] {
        n = libusb_get_string_descriptor(handle, index, language, buffer, size);
        if (n < 0)
            return fromLibusb(n);
        return n < shortest ? ChipResult::IoError : ChipResult::Ok;
    });
    return n;
}

// Reads the strings the device serves now (language id, then each present
// string). Returns false on any failed transfer.
bool readStringsFromDevice(libusb_device_handle *handle, const libusb_device_descriptor &desc,
                           Strings &out)
{
    unsigned char buffer[255];
    int n = getStringDescriptor(handle, 0, 0, buffer, sizeof buffer, 4);
    if (n < 4)
        return false;
    const std::uint16_t language = static_cast<std::uint16_t>(buffer[2] | (buffer[3] << 8));
    const std::pair<std::uint8_t, std::string *> wanted[] = {
        {desc.iManufacturer, &out.manufacturer},
        {desc.iProduct, &out.description},
        {desc.iSerialNumber, &out.serial},
    };
    for (const auto &[index, target] : wanted) {
        target->clear();
        if (index == 0)
            continue;
        n = getStringDescriptor(handle, index, language, buffer, sizeof buffer, 2);
        if (n < 2)
            return false;
        *target = latin1FromUtf16(buffer, std::min<int>(n, buffer[0]));
    }
    return true;
}

bool isSupported(const libusb_device_descriptor &desc)
{
    if (desc.idVendor != kFtdiVendor)
        return false;
    return (desc.idProduct == kFt232rProduct && desc.bcdDevice == kFt232rRelease) ||
           (desc.idProduct == kFtxProduct && desc.bcdDevice == kFtxRelease);
}

}  // namespace

// State shared by the bus and its open ports.
struct LibftdiBus::Shared {
    libusb_context *usb = nullptr;
    std::string initError;
    // libftdi contexts not in use by a port (each would otherwise start its own libusb).
    std::vector<ftdi_context *> idleFtdi;

    // Strings read from devices whose sysfs folder lacks them, per attachment.
    std::map<DeviceKey, Strings> readBecauseMissing;
    // After our own reset: what sysfs showed at the time and what the device
    // served afterwards (empty until read).
    struct AfterReset {
        Strings sysfsAtReset;
        std::optional<Strings> fromDevice;
    };
    std::map<DeviceKey, AfterReset> afterReset;

    ~Shared()
    {
        for (ftdi_context *ftdi : idleFtdi)
            ftdi_free(ftdi);
        if (usb)
            libusb_exit(usb);
    }

    ftdi_context *takeFtdi()
    {
        if (!idleFtdi.empty()) {
            ftdi_context *ftdi = idleFtdi.back();
            idleFtdi.pop_back();
            return ftdi;
        }
        return ftdi_new();
    }

    void giveBackFtdi(ftdi_context *ftdi) { idleFtdi.push_back(ftdi); }

    static Strings sysfsStrings(const std::string &dir, const libusb_device_descriptor &desc,
                                bool &complete)
    {
        Strings s;
        complete = true;
        const std::pair<std::uint8_t, std::pair<const char *, std::string *>> wanted[] = {
            {desc.iManufacturer, {"manufacturer", &s.manufacturer}},
            {desc.iProduct, {"product", &s.description}},
            {desc.iSerialNumber, {"serial", &s.serial}},
        };
        for (const auto &[index, attribute] : wanted) {
            if (index == 0)
                continue;  // the device has no such string
            if (auto value = readAttribute(dir, attribute.first))
                *attribute.second = latin1FromUtf8(*value);
            else
                complete = false;
        }
        return s;
    }

    // Reads the strings from the device through a handle of its own; sends
    // only standard requests on endpoint 0 and claims nothing, so a program
    // using the adapter is not disturbed.
    static bool readFromDevice(libusb_device *device, const libusb_device_descriptor &desc,
                               Strings &out)
    {
        libusb_device_handle *handle = nullptr;
        if (libusb_open(device, &handle) != LIBUSB_SUCCESS)
            return false;
        const bool ok = readStringsFromDevice(handle, desc, out);
        libusb_close(handle);
        return ok;
    }

    Strings strings(libusb_device *device, const libusb_device_descriptor &desc, const DeviceKey &key,
                    const std::string &sysfsDir)
    {
        bool complete = false;
        Strings sys = sysfsStrings(sysfsDir, desc, complete);

        auto reset = afterReset.find(key);
        if (reset != afterReset.end()) {
            if (sys != reset->second.sysfsAtReset) {
                afterReset.erase(reset);  // the kernel has caught up
            } else {
                if (!reset->second.fromDevice) {
                    Strings live;
                    if (readFromDevice(device, desc, live))
                        reset->second.fromDevice = live;
                }
                if (reset->second.fromDevice)
                    return *reset->second.fromDevice;
            }
        }
        if (complete)
            return sys;

        auto cached = readBecauseMissing.find(key);
        if (cached == readBecauseMissing.end()) {
            Strings live;
            if (!readFromDevice(device, desc, live))
                live = sys;  // no access: keep what sysfs had, and do not retry
            cached = readBecauseMissing.emplace(key, live).first;
        }
        return cached->second;
    }
};

namespace {

class LibftdiPort : public chip::ChipPort {
public:
    LibftdiPort(std::shared_ptr<LibftdiBus::Shared> shared, ChipInfo info, ftdi_context *ftdi,
                libusb_device *device, DeviceKey key, libusb_device_descriptor desc)
        : shared_(std::move(shared)), info_(std::move(info)), ftdi_(ftdi), key_(key), desc_(desc)
    {
        libusb_ref_device(device);
        device_ = device;
    }

    ~LibftdiPort() override
    {
        // Releasing the interface re-attaches the kernel's serial driver.
        ftdi_usb_close(ftdi_);
        shared_->giveBackFtdi(ftdi_);
        libusb_unref_device(device_);
    }

    const ChipInfo &info() const override { return info_; }

    // Once the adapter has been seen to leave the bus, every operation says so
    // without sending anything (a reset would otherwise report it as the
    // re-enumeration it asked for).
    ChipResult result(int code)
    {
        const ChipResult r = code < 0 ? fromLibusb(code) : ChipResult::Ok;
        if (r == ChipResult::Gone)
            gone_ = true;
        return r;
    }

    ChipResult readWord(std::uint16_t address, std::uint16_t &value) override
    {
        if (gone_)
            return ChipResult::Gone;
        unsigned char data[2] = {0, 0};
        const int n = libusb_control_transfer(ftdi_->usb_dev, kVendorIn, kReadEeprom, 0, address, data,
                                              sizeof data, kTimeoutMs);
        if (n < 0)
            return result(n);
        if (n != 2)
            return ChipResult::IoError;
        value = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
        return ChipResult::Ok;
    }

    ChipResult writeWord(std::uint16_t address, std::uint16_t value) override
    {
        if (gone_)
            return ChipResult::Gone;
        const int n = libusb_control_transfer(ftdi_->usb_dev, kVendorOut, kWriteEeprom, value, address,
                                              nullptr, 0, kTimeoutMs);
        return result(n);
    }

    ChipResult getLatency(std::uint8_t &milliseconds) override
    {
        if (gone_)
            return ChipResult::Gone;
        unsigned char data = 0;
        const int n = libusb_control_transfer(ftdi_->usb_dev, kVendorIn, kGetLatency, 0,
                                              static_cast<std::uint16_t>(ftdi_->index), &data, 1,
                                              kTimeoutMs);
        if (n < 0)
            return result(n);
        if (n != 1)
            return ChipResult::IoError;
        milliseconds = data;
        return ChipResult::Ok;
    }

    ChipResult setLatency(std::uint8_t milliseconds) override
    {
        if (gone_)
            return ChipResult::Gone;
        const int n = libusb_control_transfer(ftdi_->usb_dev, kVendorOut, kSetLatency, milliseconds,
                                              static_cast<std::uint16_t>(ftdi_->index), nullptr, 0,
                                              kTimeoutMs);
        return result(n);
    }

    ChipResult resetPort() override
    {
        if (gone_)
            return ChipResult::Gone;
        // What the kernel shows now; it will keep showing it after the reset.
        bool complete = false;
        const Strings sysfsNow =
            LibftdiBus::Shared::sysfsStrings(kSysfsDevices + info_.location + "/", desc_, complete);
        const int rc = libusb_reset_device(ftdi_->usb_dev);
        if (rc == LIBUSB_ERROR_NOT_FOUND)
            return ChipResult::Ok;  // re-enumerated as a new device: sysfs is fresh
        if (rc != LIBUSB_SUCCESS)
            return result(rc);
        LibftdiBus::Shared::AfterReset mark;
        mark.sysfsAtReset = sysfsNow;
        Strings live;
        if (readStringsFromDevice(ftdi_->usb_dev, desc_, live))
            mark.fromDevice = live;
        shared_->afterReset[key_] = mark;
        shared_->readBecauseMissing.erase(key_);
        return ChipResult::Ok;
    }

private:
    std::shared_ptr<LibftdiBus::Shared> shared_;
    ChipInfo info_;
    ftdi_context *ftdi_;
    libusb_device *device_ = nullptr;
    DeviceKey key_;
    libusb_device_descriptor desc_;
    bool gone_ = false;
};

struct Found {
    libusb_device *device;
    libusb_device_descriptor desc;
    DeviceKey key;
    ChipInfo info;
    std::vector<std::uint8_t> ports;
};

}  // namespace

LibftdiBus::LibftdiBus() : shared_(std::make_shared<Shared>())
{
    const int rc = libusb_init(&shared_->usb);
    if (rc != LIBUSB_SUCCESS) {
        shared_->usb = nullptr;
        shared_->initError = std::string("libusb_init: ") + libusb_error_name(rc);
    }
}

LibftdiBus::~LibftdiBus() = default;

bool LibftdiBus::usable() const { return shared_->usb != nullptr; }
std::string LibftdiBus::initError() const { return shared_->initError; }

namespace {

// Lists the supported adapters with their strings; `devices` holds the
// libusb list the entries point into (free it with libusb_free_device_list).
ChipResult scan(LibftdiBus::Shared &shared, libusb_device **&devices, std::vector<Found> &found)
{
    found.clear();
    const ssize_t count = libusb_get_device_list(shared.usb, &devices);
    if (count < 0) {
        devices = nullptr;
        return fromLibusb(static_cast<int>(count));
    }
    std::map<DeviceKey, std::string> names;
    bool namesRead = false;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device *device = devices[i];
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(device, &desc) != LIBUSB_SUCCESS || !isSupported(desc))
            continue;
        if (!namesRead) {
            names = sysfsDeviceNames();
            namesRead = true;
        }
        Found f{device, desc, {libusb_get_bus_number(device), libusb_get_device_address(device)}, {}, {}};
        auto name = names.find(f.key);
        f.info.location = name != names.end() ? name->second : portPathName(device);
        f.info.vendorId = desc.idVendor;
        f.info.productId = desc.idProduct;
        f.info.bcdDevice = desc.bcdDevice;
        f.info.family = desc.bcdDevice == kFtxRelease ? chip::Family::FTX : chip::Family::FT232R;
        const Strings s = shared.strings(device, desc, f.key, kSysfsDevices + f.info.location + "/");
        f.info.manufacturer = s.manufacturer;
        f.info.description = s.description;
        f.info.serial = s.serial;
        std::uint8_t ports[8];
        const int n = libusb_get_port_numbers(device, ports, sizeof ports);
        f.ports.assign(ports, ports + std::max(n, 0));
        found.push_back(std::move(f));
    }
    // Stable order: by bus, then by port path.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return std::tie(a.key.first, a.ports, a.info.location) <
               std::tie(b.key.first, b.ports, b.info.location);
    });
    // Forget attachments that are gone.
    auto prune = [&](auto &cache) {
        for (auto it = cache.begin(); it != cache.end();) {
            const bool present = std::any_of(found.begin(), found.end(),
                                             [&](const Found &f) { return f.key == it->first; });
            it = present ? std::next(it) : cache.erase(it);
        }
    };
    prune(shared.readBecauseMissing);
    prune(shared.afterReset);
    return ChipResult::Ok;
}

}  // namespace

ChipResult LibftdiBus::enumerate(std::vector<ChipInfo> &chips)
{
    chips.clear();
    if (!usable())
        return ChipResult::IoError;
    libusb_device **devices = nullptr;
    std::vector<Found> found;
    const ChipResult result = scan(*shared_, devices, found);
    for (Found &f : found)
        chips.push_back(std::move(f.info));
    if (devices)
        libusb_free_device_list(devices, 1);
    return result;
}

ChipResult LibftdiBus::open(const ChipInfo &wanted, std::unique_ptr<chip::ChipPort> &port)
{
    port.reset();
    if (!usable())
        return ChipResult::IoError;
    libusb_device **devices = nullptr;
    std::vector<Found> found;
    ChipResult result = scan(*shared_, devices, found);
    if (result != ChipResult::Ok)
        return result;

    // The same adapter at the same place: a different one plugged into that
    // port in the meantime is not opened in its stead.
    auto it = std::find_if(found.begin(), found.end(), [&](const Found &f) {
        return f.info.location == wanted.location && f.info.serial == wanted.serial &&
               f.info.productId == wanted.productId;
    });
    if (it == found.end()) {
        libusb_free_device_list(devices, 1);
        return ChipResult::NotFound;
    }

    ftdi_context *ftdi = shared_->takeFtdi();
    if (!ftdi) {
        libusb_free_device_list(devices, 1);
        return ChipResult::IoError;
    }
    ftdi_set_interface(ftdi, INTERFACE_A);
    // libusb detaches ftdi_sio when claiming and re-attaches it on release.
    ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    const int rc = ftdi_usb_open_dev(ftdi, it->device);
    if (rc == 0) {
        port = std::make_unique<LibftdiPort>(shared_, it->info, ftdi, it->device, it->key, it->desc);
    } else {
        switch (rc) {
        case -4: {  // libusb_open failed; libftdi drops the reason, so ask again
            libusb_device_handle *probe = nullptr;
            const int why = libusb_open(it->device, &probe);
            if (why == LIBUSB_SUCCESS) {
                libusb_close(probe);
                result = ChipResult::IoError;
            } else {
                result = fromLibusb(why);
            }
            break;
        }
        case -5:  // claim refused: another program has the interface
        case -3:  // configuration could not be set while in use
            result = ChipResult::Busy;
            break;
        case -8:  // permission to detach the kernel driver missing
            result = ChipResult::AccessDenied;
            break;
        default: {  // a transfer during open failed: gone, or an I/O error
            libusb_device_descriptor desc{};
            libusb_device_handle *probe = nullptr;
            const int why = libusb_open(it->device, &probe);
            if (why == LIBUSB_SUCCESS) {
                const int status = libusb_get_descriptor(probe, LIBUSB_DT_DEVICE, 0,
                                                         reinterpret_cast<unsigned char *>(&desc),
                                                         sizeof desc);
                libusb_close(probe);
                result = status == LIBUSB_ERROR_NO_DEVICE ? ChipResult::Gone : ChipResult::IoError;
            } else {
                result = why == LIBUSB_ERROR_NO_DEVICE || why == LIBUSB_ERROR_NOT_FOUND
                             ? ChipResult::Gone
                             : ChipResult::IoError;
            }
            break;
        }
        }
        shared_->giveBackFtdi(ftdi);
    }
    libusb_free_device_list(devices, 1);
    return result;
}

std::unique_ptr<D2xxDriver> makeLibftdiDriver(std::string &notice)
{
    // The bus is a base so that it is built before the driver and outlives it.
    struct BusHolder {
        LibftdiBus bus;
    };
    class Driver : private BusHolder, public EepromDriver {
    public:
        Driver() : EepromDriver(BusHolder::bus) {}
        const LibftdiBus &usbBus() const { return BusHolder::bus; }
    };
    auto driver = std::make_unique<Driver>();
    if (!driver->usbBus().usable())
        notice = "Kein Zugriff auf USB möglich (" + driver->usbBus().initError() +
                 "). Es werden keine Adapter gefunden.";
    return driver;
}

}  // namespace ftdichip
