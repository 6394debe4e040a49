#include "ftdi_emulator.h"

#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <umockdev.h>

namespace ftdiemu {

namespace {

// One lock for every chip: the handler runs on umockdev's worker thread while
// tests read counters and images from theirs.
std::mutex &stateLock()
{
    static std::mutex lock;
    return lock;
}

constexpr std::uint8_t kUnlockLatency = 0x77;
constexpr std::uint8_t kDefaultLatency = 16;
constexpr std::uint16_t kLanguage = 0x0409;  // the chips' only string language

std::string hex(const std::vector<std::uint8_t> &bytes)
{
    std::string out;
    char buf[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// A string descriptor's UTF-16 text as UTF-8, the way the kernel shows it
// in sysfs: a surrogate pair as one character of four bytes; a byte left
// over after the last whole unit is not part of the text.
std::string utf8(const std::vector<std::uint8_t> &descriptor)
{
    std::string out;
    for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2) {
        unsigned c = descriptor[i] | (descriptor[i + 1] << 8);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < descriptor.size()) {
            const unsigned low = descriptor[i + 2] | (descriptor[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

struct Chip::Impl {
    Family family;
    std::vector<std::uint16_t> words;  // whole memory the host can address
    std::uint8_t latency = kDefaultLatency;
    bool latchValid = false;
    std::uint16_t latchAddress = 0;
    std::uint16_t latchValue = 0;

    // Descriptors loaded at plug-in and on reset.
    std::vector<std::uint8_t> deviceDescriptor;
    std::vector<std::uint8_t> configDescriptor;
    std::vector<std::uint8_t> strings[4];  // [0] langids, [1..3] as stored in the EEPROM

    Counts counts;
    std::vector<WordWrite> log;
    unsigned stallAt = 0;
    unsigned stallCount = 0;
    unsigned stalling = 0;  // transfers still to stall
    unsigned goneAt = 0;
    unsigned goneAtWrite = 0;
    unsigned stallAtWrite = 0;
    unsigned stallWriteCount = 0;
    unsigned ignoreAtWrite = 0;
    bool gone = false;
    std::function<void()> droppedOffBus;
    bool otherProgram = false;
    std::uint16_t release = 0;             // bcdDevice; 0: the family's
    int configuration = 1;                 // active configuration, as the kernel shows it
    bool driverBound = true;               // ftdi_sio binds at plug-in
    UMockdevIoctlClient *claimedBy = nullptr;
    std::map<UMockdevIoctlClient *, std::deque<UMockdevIoctlData *>> urbs;
    // Every client (an opened device node) the handler has seen, held by a
    // reference: its URBs and its claim are kept by its address, which
    // must not pass to a newer client while they are. A client that has
    // closed its node is forgotten at the next request, as the kernel drops
    // a closed file's URBs and claim.
    std::set<UMockdevIoctlClient *> clients;

    // Answers a test planned (Chip::answer), in the order planned.
    struct Planned {
        Request kind;
        Answer answer;
        unsigned at;  // 1 = the next request of the kind
        unsigned count;
        unsigned shortLength;
    };
    std::vector<Planned> planned;
    // URBs answered with a timeout, per client: kept until the host discards them.
    std::map<UMockdevIoctlClient *, std::vector<UMockdevIoctlData *>> held;

    // The planned answer for this request of `kind`, if one is due.
    std::optional<Planned> plannedFor(Request kind)
    {
        for (auto it = planned.begin(); it != planned.end(); ++it) {
            if (it->kind != kind)
                continue;
            if (it->at > 1) {
                --it->at;
                return std::nullopt;
            }
            const Planned due = *it;
            if (--it->count == 0)
                planned.erase(it);
            return due;
        }
        return std::nullopt;
    }

    // What a control transfer asks for, by its setup packet; none for the
    // standard requests other than string descriptors.
    static std::optional<Request> kindOf(const std::uint8_t *setup)
    {
        const std::uint8_t type = setup[0], request = setup[1];
        if (type == 0x80 && request == 0x06 && setup[3] == 0x03)
            return Request::StringDescriptor;
        if (type == 0xC0 && request == 0x90)
            return Request::EepromRead;
        if (type == 0x40 && request == 0x91)
            return Request::EepromWrite;
        if (type == 0xC0 && request == 0x0A)
            return Request::LatencyGet;
        if (type == 0x40 && request == 0x09)
            return Request::LatencySet;
        if ((type & 0x60) == 0x40)
            return Request::Sio;
        return std::nullopt;
    }

    void track(UMockdevIoctlClient *client)
    {
        for (auto it = clients.begin(); it != clients.end();) {
            UMockdevIoctlClient *known = *it;
            if (known == client || umockdev_ioctl_client_get_connected(known)) {
                ++it;
                continue;
            }
            it = clients.erase(it);
            forget(known);
        }
        if (clients.insert(client).second)
            g_object_ref(client);
    }

    void forget(UMockdevIoctlClient *client)
    {
        auto queue = urbs.find(client);
        if (queue != urbs.end()) {
            for (UMockdevIoctlData *urb : queue->second)
                g_object_unref(urb);
            urbs.erase(queue);
        }
        auto kept = held.find(client);
        if (kept != held.end()) {
            for (UMockdevIoctlData *urb : kept->second)
                g_object_unref(urb);
            held.erase(kept);
        }
        if (claimedBy == client)
            claimedBy = nullptr;
        g_object_unref(client);
    }

    // Attachment.
    std::string sysPath;
    std::string devNode;
    int devnum = 0;
    int port = 0;
    UMockdevIoctlBase *handler = nullptr;

    std::size_t configBytes() const { return family == Family::FT232R ? 128 : 256; }
    std::uint8_t byte(std::size_t b) const
    {
        const std::uint16_t w = words[b / 2];
        return static_cast<std::uint8_t>((b & 1) ? (w >> 8) : (w & 0xFF));
    }

    // The string descriptor whose pointer/length bytes are at `ptrByte`.
    std::vector<std::uint8_t> eepromString(std::size_t ptrByte) const
    {
        const std::size_t offset = byte(ptrByte) & (configBytes() - 1);
        const std::size_t length = byte(ptrByte + 1);
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < length && offset + i < configBytes(); ++i)
            out.push_back(byte(offset + i));
        return out;
    }

    static std::string text(const std::vector<std::uint8_t> &descriptor)
    {
        std::string out;
        for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2)
            out += descriptor[i + 1] ? '?' : static_cast<char>(descriptor[i]);
        return out;
    }

    bool serialEnabled() const { return byte(0x0A) & 0x08; }

    // Xor / rotate-left checksum from 0xAAAA over the configuration words up
    // to the last one, which holds it; FT-X leaves out words 0x12..0x3F.
    bool checksumValid() const
    {
        const std::size_t last = configBytes() / 2 - 1;
        std::uint16_t sum = 0xAAAA;
        for (std::size_t w = 0; w < last; ++w) {
            if (family == Family::FTX && w == 0x12)
                w = 0x40;
            sum ^= words[w];
            sum = static_cast<std::uint16_t>((sum << 1) | (sum >> 15));
        }
        return sum == words[last];
    }

    static std::vector<std::uint8_t> descriptorOf(const std::string &text)
    {
        std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
        for (char c : text) {
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(0);
        }
        return out;
    }

    // What the chip does when it enumerates: descriptors from the EEPROM, or
    // its built-in ones when the EEPROM's checksum is wrong.
    void loadDescriptors()
    {
        const bool valid = checksumValid();
        const std::uint16_t vid = valid ? words[1] : 0x0403;
        const std::uint16_t pid = valid ? words[2] : family == Family::FT232R ? 0x6001 : 0x6015;
        const std::uint16_t bcd = release ? release : family == Family::FT232R ? 0x0600 : 0x1000;
        const bool serial = valid && serialEnabled();
        deviceDescriptor = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08,
                            static_cast<std::uint8_t>(vid & 0xFF), static_cast<std::uint8_t>(vid >> 8),
                            static_cast<std::uint8_t>(pid & 0xFF), static_cast<std::uint8_t>(pid >> 8),
                            static_cast<std::uint8_t>(bcd & 0xFF), static_cast<std::uint8_t>(bcd >> 8),
                            0x01, 0x02, static_cast<std::uint8_t>(serial ? 0x03 : 0x00), 0x01};
        configDescriptor = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00,
                            static_cast<std::uint8_t>(valid ? byte(0x08) | 0x80 : 0x80),
                            valid ? byte(0x09) : std::uint8_t{0x2D},
                            0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02,
                            0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00,
                            0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00};
        strings[0] = {0x04, 0x03, static_cast<std::uint8_t>(kLanguage & 0xFF),
                      static_cast<std::uint8_t>(kLanguage >> 8)};
        if (valid) {
            strings[1] = eepromString(0x0E);
            strings[2] = eepromString(0x10);
        } else {
            strings[1] = descriptorOf("FTDI");
            strings[2] = descriptorOf(family == Family::FT232R ? "FT232R USB UART" : "FT230X Basic UART");
        }
        strings[3] = serial ? eepromString(0x12) : std::vector<std::uint8_t>{};
    }

    std::uint16_t readWord(std::uint16_t address) const
    {
        if (address < words.size())
            return words[address];
        return 0xFFFF;
    }

    // Returns false for a STALL.
    bool writeWord(std::uint16_t address, std::uint16_t value)
    {
        log.push_back({address, value, latency});
        if (family == Family::FTX) {
            if (address >= words.size() || (address >= 0x40 && address <= 0x4F))
                return false;  // factory area: the write fails
            words[address] = value;
            return true;
        }
        // FT232R: locked unless the latency timer holds the unlock value;
        // only the user area is writable; the even word waits for its pair.
        if (latency != kUnlockLatency || address >= 0x40)
            return true;  // silently ignored, as the chip does
        if ((address & 1) == 0) {
            latchValid = true;
            latchAddress = address;
            latchValue = value;
            return true;
        }
        words[address] = value;
        if (latchValid && latchAddress == address - 1)
            words[address - 1] = latchValue;
        latchValid = false;
        return true;
    }

    // Emulates one control transfer. `data` holds the data stage (in or out);
    // returns the URB status and sets `actual`.
    int control(const std::uint8_t *setup, std::uint8_t *data, int &actual)
    {
        const std::uint8_t type = setup[0], request = setup[1];
        const std::uint16_t value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
        const std::uint16_t index = static_cast<std::uint16_t>(setup[4] | (setup[5] << 8));
        const std::uint16_t length = static_cast<std::uint16_t>(setup[6] | (setup[7] << 8));
        actual = 0;

        auto answer = [&](const std::vector<std::uint8_t> &bytes) {
            actual = static_cast<int>(std::min<std::size_t>(bytes.size(), length));
            std::memcpy(data, bytes.data(), static_cast<std::size_t>(actual));
            return 0;
        };

        if (type == 0x80 && request == 0x06) {  // GET_DESCRIPTOR
            const std::uint8_t kind = value >> 8, number = value & 0xFF;
            if (kind == 0x03) {
                ++counts.stringDescriptors;
                if (number > 3 || strings[number].empty())
                    return -EPIPE;
                // Strings come in the one language the chip names (US English).
                if (number > 0 && index != kLanguage)
                    return -EPIPE;
                return answer(strings[number]);
            }
            ++counts.otherStandard;
            if (kind == 0x01)
                return answer(deviceDescriptor);
            if (kind == 0x02)
                return answer(configDescriptor);
            return -EPIPE;
        }
        if ((type & 0x60) == 0x00) {  // other standard requests
            ++counts.otherStandard;
            if (request == 0x00)      // GET_STATUS
                return answer({0x00, 0x00});
            if (request == 0x08)      // GET_CONFIGURATION
                return answer({static_cast<std::uint8_t>(configuration)});
            return 0;
        }
        if (type == 0xC0 && request == 0x90) {
            ++counts.eepromReads;
            const std::uint16_t w = readWord(index);
            if (family == Family::FTX && index >= words.size())
                return -EPIPE;
            return answer({static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8)});
        }
        if (type == 0x40 && request == 0x91) {
            ++counts.eepromWrites;
            return writeWord(index, value) ? 0 : -EPIPE;
        }
        if (type == 0x40 && request == 0x09) {
            ++counts.latencySets;
            latency = static_cast<std::uint8_t>(value & 0xFF);
            return 0;
        }
        if (type == 0xC0 && request == 0x0A) {
            ++counts.latencyGets;
            return answer({latency});
        }
        ++counts.sioOther;
        if (type == 0x40 && request == 0x92)  // erase: not on these chips
            return -EPIPE;
        if (type == 0xC0 && request == 0x05)
            return answer({0x01, 0x60});
        if (type == 0xC0 && request == 0x0C)
            return answer({0x00});
        if (type == 0x40 && request <= 0x0B)
            return 0;
        return -EPIPE;
    }

    void reset()
    {
        ++counts.portResets;
        latency = kDefaultLatency;
        latchValid = false;
        loadDescriptors();
    }
};

Chip::Chip(Family family, std::vector<std::uint8_t> image, std::vector<std::uint8_t> factory)
    : family_(family), impl_(std::make_unique<Impl>())
{
    const std::size_t expected = family == Family::FT232R ? 128 : 256;
    if (image.size() != expected)
        throw std::invalid_argument("image has the wrong size");
    impl_->family = family;
    impl_->words.assign(family == Family::FT232R ? 0x50 : 0x400, 0xFFFF);
    for (std::size_t i = 0; i < expected / 2; ++i)
        impl_->words[i] = imageWord(image, i);
    if (family == Family::FT232R) {
        for (std::size_t i = 0; i < 16; ++i)
            impl_->words[0x40 + i] = factory.size() == 32
                                         ? imageWord(factory, i)
                                         : static_cast<std::uint16_t>(0x1A00 + 0x111 * i);
    }
    impl_->loadDescriptors();
}

Chip::~Chip() = default;

std::shared_ptr<Chip> Chip::fromFile(const std::string &path)
{
    std::vector<std::uint8_t> image = readFile(path);
    if (image.size() == 256)
        return std::make_shared<Chip>(Family::FTX, image);
    std::vector<std::uint8_t> factory;
    const std::string side = path.substr(0, path.size() - 4) + ".words40-4f.bin";
    if (std::ifstream(side).good())
        factory = readFile(side);
    return std::make_shared<Chip>(Family::FT232R, image, factory);
}

std::uint16_t Chip::word(std::uint16_t address) const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->readWord(address);
}

std::vector<std::uint8_t> Chip::image() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    std::vector<std::uint8_t> out;
    for (std::size_t b = 0; b < impl_->configBytes(); ++b)
        out.push_back(impl_->byte(b));
    return out;
}

std::uint8_t Chip::latency() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->latency;
}

void Chip::setImage(const std::vector<std::uint8_t> &image)
{
    std::lock_guard<std::mutex> lock(stateLock());
    if (image.size() != impl_->configBytes())
        throw std::invalid_argument("image has the wrong size");
    for (std::size_t i = 0; i < image.size() / 2; ++i)
        if (family_ == Family::FT232R || i < 0x40 || i > 0x4F)
            impl_->words[i] = imageWord(image, i);
}

Counts Chip::counts() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->counts;
}

void Chip::resetCounts()
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->counts = {};
    impl_->log.clear();
}

std::vector<WordWrite> Chip::writeLog() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->log;
}

std::string Chip::liveDescription() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return Impl::text(impl_->strings[2]);
}

std::string Chip::liveSerial() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return Impl::text(impl_->strings[3]);
}

std::string Chip::eepromDescription() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return Impl::text(impl_->eepromString(0x10));
}

bool Chip::kernelDriverBound() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->driverBound;
}

bool Chip::claimed() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->claimedBy != nullptr;
}

void Chip::stallTransferAt(unsigned n, unsigned count)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->stallAt = n;
    impl_->stallCount = count;
    impl_->stalling = 0;
}

void Chip::dropOffBusAt(unsigned n)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->goneAt = n;
}

void Chip::dropOffBusAtWrite(unsigned n)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->goneAtWrite = n;
}

void Chip::stallWriteAt(unsigned n, unsigned count)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->stallAtWrite = n;
    impl_->stallWriteCount = count;
}

void Chip::ignoreWriteAt(unsigned n)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->ignoreAtWrite = n;
}

void Chip::onDropOffBus(std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->droppedOffBus = std::move(action);
}

void Chip::answer(Request kind, Answer answer, unsigned n, unsigned count, unsigned shortLength)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->planned.push_back({kind, answer, n, count, shortLength});
}

unsigned Chip::answersPending() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    unsigned n = 0;
    for (const auto &p : impl_->planned)
        n += p.count;
    return n;
}

void Chip::setClaimedByOtherProgram(bool claimed)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->otherProgram = claimed;
}

void Chip::setRelease(std::uint16_t bcdDevice)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->release = bcdDevice;
}

void Chip::clearFaults()
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->stallAt = impl_->goneAt = impl_->goneAtWrite = 0;
    impl_->stallAtWrite = impl_->stallWriteCount = impl_->ignoreAtWrite = 0;
    impl_->stalling = 0;
    impl_->gone = false;
    impl_->otherProgram = false;
    impl_->planned.clear();
}

std::string Chip::sysPath() const { return impl_->sysPath; }
std::string Chip::devNode() const { return impl_->devNode; }
int Chip::devnum() const { return impl_->devnum; }
int Chip::port() const { return impl_->port; }

// ---------------------------------------------------------------------------
// ioctl handler

namespace {

gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user)
{
    Chip::Impl &chip = *static_cast<Chip::Impl *>(user);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData *data =
        _IOC_SIZE(request) ? umockdev_ioctl_data_resolve(arg, 0, _IOC_SIZE(request), nullptr) : nullptr;
    long ret = 0;
    int err = 0;
    auto fail = [&](int e) {
        ret = -1;
        err = e;
    };

    {
        std::lock_guard<std::mutex> lock(stateLock());
        chip.track(client);
        if (chip.gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
            fail(ENODEV);
        } else if (request == USBDEVFS_SUBMITURB) {
            auto *urb = reinterpret_cast<usbdevfs_urb *>(data->data);
            UMockdevIoctlData *buffer = urb->buffer_length > 0
                                            ? umockdev_ioctl_data_resolve(
                                                  data, offsetof(usbdevfs_urb, buffer),
                                                  static_cast<gsize>(urb->buffer_length), nullptr)
                                            : nullptr;
            urb->actual_length = 0;
            bool held = false;
            if (urb->type == USBDEVFS_URB_TYPE_CONTROL && buffer && urb->buffer_length >= 8) {
                if (chip.goneAt && --chip.goneAt == 0)
                    chip.gone = true;
                const bool eepromWrite = buffer->data[0] == 0x40 && buffer->data[1] == 0x91;
                if (eepromWrite && chip.goneAtWrite && --chip.goneAtWrite == 0)
                    chip.gone = true;
                if (chip.stallAt && --chip.stallAt == 0)
                    chip.stalling = chip.stallCount;
                bool stall = chip.stalling != 0;
                if (stall)
                    --chip.stalling;
                if (eepromWrite && chip.stallAtWrite && --chip.stallAtWrite == 0) {
                    stall = true;
                    if (--chip.stallWriteCount > 0)
                        chip.stallAtWrite = 1;
                }
                const bool ignored =
                    eepromWrite && chip.ignoreAtWrite && --chip.ignoreAtWrite == 0;
                const auto kind = Chip::Impl::kindOf(buffer->data);
                const auto planned = kind ? chip.plannedFor(*kind) : std::nullopt;
                const Answer answer = planned ? planned->answer : Answer::Short;
                if (planned && answer == Answer::NoDevice)
                    chip.gone = true;
                if (chip.gone) {
                    if (chip.droppedOffBus) {
                        // Once, and without the state lock: the action may
                        // talk to the testbed.
                        std::function<void()> action = std::move(chip.droppedOffBus);
                        chip.droppedOffBus = nullptr;
                        stateLock().unlock();
                        action();
                        stateLock().lock();
                    }
                    fail(ENODEV);
                } else if (planned && answer == Answer::Timeout) {
                    held = true;
                } else if (planned && answer != Answer::Short) {
                    urb->status = answer == Answer::Stall      ? -EPIPE
                                  : answer == Answer::Overflow ? -EOVERFLOW
                                                               : -EPROTO;
                } else if (ignored) {
                    ++chip.counts.eepromWrites;
                    urb->status = 0;
                } else {
                    int actual = 0;
                    urb->status = stall ? -EPIPE : chip.control(buffer->data, buffer->data + 8, actual);
                    if (planned)  // a short answer: the first bytes of the data stage only
                        actual = std::min(actual, static_cast<int>(planned->shortLength));
                    urb->actual_length = actual;
                }
            } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
                ++chip.counts.bulk;
                urb->status = 0;
                if (urb->endpoint & 0x80) {  // modem status only, no data
                    if (buffer && urb->buffer_length >= 2) {
                        buffer->data[0] = 0x01;
                        buffer->data[1] = 0x60;
                        urb->actual_length = 2;
                    }
                } else {
                    urb->actual_length = urb->buffer_length;
                }
            } else {
                urb->status = -EPIPE;
            }
            if (ret == 0) {
                auto *urb = static_cast<UMockdevIoctlData *>(g_object_ref(data));
                if (held)
                    chip.held[client].push_back(urb);
                else
                    chip.urbs[client].push_back(urb);
            }
            if (buffer)
                g_object_unref(buffer);
        } else if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
            auto &queue = chip.urbs[client];
            if (queue.empty()) {
                fail(chip.gone ? ENODEV : EAGAIN);
            } else {
                UMockdevIoctlData *urb = queue.front();
                queue.pop_front();
                umockdev_ioctl_data_set_ptr(data, 0, urb);
                g_object_unref(urb);
            }
        } else if (request == USBDEVFS_DISCARDURB) {
            // A held URB is given back as cancelled; any other has completed.
            gulong address = 0;
            std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, arg->data_len));
            auto &held = chip.held[client];
            auto it = std::find_if(held.begin(), held.end(),
                                   [&](UMockdevIoctlData *urb) { return urb->client_addr == address; });
            if (it == held.end()) {
                fail(EINVAL);
            } else {
                auto *urb = reinterpret_cast<usbdevfs_urb *>((*it)->data);
                urb->status = -ENOENT;
                urb->actual_length = 0;
                chip.urbs[client].push_back(*it);
                held.erase(it);
            }
        } else if (request == USBDEVFS_GET_CAPABILITIES) {
            const std::uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            std::memcpy(data->data, &caps, sizeof caps);
        } else if (request == USBDEVFS_GETDRIVER) {
            auto *driver = reinterpret_cast<usbdevfs_getdriver *>(data->data);
            if (chip.claimedBy || chip.otherProgram)
                std::strcpy(driver->driver, "usbfs");
            else if (chip.driverBound)
                std::strcpy(driver->driver, "ftdi_sio");
            else
                fail(ENODATA);
        } else if (request == USBDEVFS_IOCTL) {
            auto *command = reinterpret_cast<usbdevfs_ioctl *>(data->data);
            if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (chip.driverBound)
                    chip.driverBound = false;
                else
                    fail(ENODATA);
            } else if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                if (!chip.claimedBy && !chip.otherProgram)
                    chip.driverBound = true;
            } else {
                fail(ENOTTY);
            }
        } else if (request == USBDEVFS_CLAIMINTERFACE) {
            if (chip.otherProgram || chip.driverBound || (chip.claimedBy && chip.claimedBy != client))
                fail(EBUSY);
            else
                chip.claimedBy = client;
        } else if (request == USBDEVFS_DISCONNECT_CLAIM) {
            // libusb asks to detach any driver except usbfs, then claim.
            if (chip.otherProgram || (chip.claimedBy && chip.claimedBy != client)) {
                fail(EBUSY);
            } else {
                chip.driverBound = false;
                chip.claimedBy = client;
            }
        } else if (request == USBDEVFS_RELEASEINTERFACE) {
            if (chip.claimedBy == client)
                chip.claimedBy = nullptr;
            else
                fail(EINVAL);
        } else if (request == USBDEVFS_RESET) {
            const auto planned = chip.plannedFor(Request::PortReset);
            if (!planned) {
                chip.reset();
            } else if (planned->answer == Answer::NoDevice) {
                chip.gone = true;
                fail(ENODEV);
            } else {
                fail(EIO);
            }
        } else if (request == USBDEVFS_SETCONFIGURATION) {
            // Refused while another program holds an interface, as the kernel does.
            if (chip.otherProgram)
                fail(EBUSY);
            else
                chip.configuration = *reinterpret_cast<const int *>(data->data);
        } else if (request == USBDEVFS_SETINTERFACE || request == USBDEVFS_CLEAR_HALT ||
                   request == USBDEVFS_RESETEP) {
            // accepted
        } else if (request == USBDEVFS_CONNECTINFO) {
            auto *info = reinterpret_cast<usbdevfs_connectinfo *>(data->data);
            info->devnum = static_cast<unsigned>(chip.devnum);
            info->slow = 0;
        } else {
            fail(ENOTTY);
        }
    }

    umockdev_ioctl_client_complete(client, ret, err);
    if (data)
        g_object_unref(data);
    return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Testbed

bool Testbed::preloadLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libumockdev-preload") != std::string::npos)
            return true;
    return false;
}

bool ensurePreload(char **argv)
{
    if (Testbed::preloadLoaded())
        return true;
    if (!std::getenv("USBE_PRELOAD_RETRIED")) {
        setenv("USBE_PRELOAD_RETRIED", "1", 1);
        setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
        execv("/proc/self/exe", argv);
    }
    return false;
}

Testbed::Testbed() { tb_ = umockdev_testbed_new(); }

Testbed::~Testbed()
{
    while (!plugged_.empty())
        unplug(plugged_.back());
    g_object_unref(tb_);
}

std::string Testbed::rootDir() const
{
    gchar *dir = umockdev_testbed_get_root_dir(tb_);
    std::string out(dir);
    g_free(dir);
    return out;
}

void Testbed::plug(const std::shared_ptr<Chip> &chip, PlugOptions options)
{
    Chip::Impl &c = chip->impl();
    std::string product, serial, manufacturer;
    std::vector<std::uint8_t> descriptors;
    {
        std::lock_guard<std::mutex> lock(stateLock());
        c.loadDescriptors();
        c.driverBound = true;
        c.claimedBy = nullptr;
        c.latency = kDefaultLatency;
        c.latchValid = false;
        c.configuration = options.configuration;
        descriptors = c.deviceDescriptor;
        descriptors.insert(descriptors.end(), c.configDescriptor.begin(), c.configDescriptor.end());
        manufacturer = utf8(c.strings[1]);
        product = utf8(c.strings[2]);
        serial = utf8(c.strings[3]);
    }
    if (options.port == 0) {
        int port = 1;
        for (bool taken = true; taken; ) {
            taken = false;
            for (const auto &p : plugged_)
                if (p->port() == port) {
                    taken = true;
                    ++port;
                }
        }
        options.port = port;
    }
    c.port = options.port;
    c.devnum = options.address ? options.address : nextDevnum_++;
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", c.devnum);
    c.devNode = std::string("/dev/") + node;
    c.sysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(c.port);

    const std::uint16_t vid = imageWord(descriptors, 4), pid = imageWord(descriptors, 5),
                        bcd = imageWord(descriptors, 6);
    char ids[64];
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: bcdDevice=%04x\\n\n",
                  vid, pid, bcd);
    std::string record = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(c.port) + "\n" +
                         "N: " + node + "=" + hex(descriptors) + "\n" +
                         "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
                         "E: DEVNAME=/dev/" + node + "\n" +
                         "E: BUSNUM=001\nE: DEVNUM=" + std::string(node).substr(12) + "\n" +
                         "A: busnum=1\\n\nA: devnum=" + std::to_string(c.devnum) + "\\n\n" +
                         "A: speed=12\\n\nA: bConfigurationValue=" + std::to_string(options.configuration) +
                         "\\n\n" + ids;
    if (options.sysfsStrings) {
        record += "A: manufacturer=" + manufacturer + "\\n\n";
        record += "A: product=" + product + "\\n\n";
        if (!serial.empty())
            record += "A: serial=" + serial + "\\n\n";
    }
    record += "A: dev=189:" + std::to_string(c.devnum - 1) + "\\n\n";
    record += "H: descriptors=" + hex(descriptors) + "\n";

    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(tb_, record.c_str(), &error)) {
        std::string message = error ? error->message : "add_from_string failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    c.handler = umockdev_ioctl_base_new();
    g_signal_connect(c.handler, "handle-ioctl", G_CALLBACK(onIoctl), &c);
    if (!umockdev_testbed_attach_ioctl(tb_, c.devNode.c_str(), c.handler, &error)) {
        std::string message = error ? error->message : "attach_ioctl failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    plugged_.push_back(chip);
}

void Testbed::unplug(const std::shared_ptr<Chip> &chip)
{
    Chip::Impl &c = chip->impl();
    umockdev_testbed_uevent(tb_, c.sysPath.c_str(), "remove");
    umockdev_testbed_detach_ioctl(tb_, c.devNode.c_str(), nullptr);
    umockdev_testbed_remove_device(tb_, c.sysPath.c_str());
    {
        std::lock_guard<std::mutex> lock(stateLock());
        for (UMockdevIoctlClient *client : c.clients)
            c.forget(client);
        c.clients.clear();
        for (auto &entry : c.urbs)
            for (UMockdevIoctlData *urb : entry.second)
                g_object_unref(urb);
        c.urbs.clear();
        for (auto &entry : c.held)
            for (UMockdevIoctlData *urb : entry.second)
                g_object_unref(urb);
        c.held.clear();
        c.claimedBy = nullptr;
        c.gone = false;
        c.goneAt = c.stallAt = c.goneAtWrite = 0;
        c.stalling = 0;
        c.planned.clear();
    }
    if (c.handler) {
        g_object_unref(c.handler);
        c.handler = nullptr;
    }
    for (auto it = plugged_.begin(); it != plugged_.end(); ++it)
        if (*it == chip) {
            plugged_.erase(it);
            break;
        }
}

void Testbed::replug(const std::shared_ptr<Chip> &chip)
{
    const int port = chip->port();
    unplug(chip);
    plug(chip, PlugOptions{true, port});
}

void Testbed::removeAttribute(const std::shared_ptr<Chip> &chip, const std::string &name)
{
    const std::string path = rootDir() + chip->sysPath() + "/" + name;
    if (::unlink(path.c_str()) != 0)
        throw std::runtime_error("cannot remove " + path);
}

void Testbed::setNodeMode(const std::shared_ptr<Chip> &chip, unsigned mode)
{
    const std::string path = rootDir() + chip->devNode();
    ::chmod(path.c_str(), mode);
}

// ---------------------------------------------------------------------------

WithoutFileOverride::WithoutFileOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &header, caps) != 0)
        return;
    saved_[0] = caps[0].effective;
    saved_[1] = caps[1].effective;
    caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = syscall(SYS_capset, &header, caps) == 0;
}

WithoutFileOverride::~WithoutFileOverride()
{
    if (!dropped_)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &header, caps) != 0)
        return;
    caps[0].effective = saved_[0];
    caps[1].effective = saved_[1];
    syscall(SYS_capset, &header, caps);
}

std::vector<std::uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::uint16_t imageWord(const std::vector<std::uint8_t> &image, std::size_t word)
{
    return static_cast<std::uint16_t>(image[2 * word] | (image[2 * word + 1] << 8));
}

}  // namespace ftdiemu
