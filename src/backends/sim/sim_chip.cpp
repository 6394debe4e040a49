#include "backends/sim/sim_chip.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

namespace sim {

using chip::ChipInfo;
using chip::ChipResult;

namespace {

constexpr std::uint8_t kUnlockLatency = 0x77;
constexpr std::uint8_t kDefaultLatency = 16;
constexpr std::size_t kFactoryFirstWord = 0x40;
constexpr std::size_t kFactoryEndWord = 0x50;
constexpr std::size_t kFt232rWords = 0x50;  // configuration + factory words
constexpr std::size_t kFtxWords = 0x400;    // 2 KiB MTP

struct LiveDescriptor {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    eeprom::UsbStrings strings;
};

// What a chip enumerates with when its EEPROM does not decode (bad checksum,
// blank, strings outside the string space): the family's defaults, no serial.
LiveDescriptor defaultDescriptor(Family family)
{
    LiveDescriptor d;
    d.vendorId = 0x0403;
    if (family == Family::FT232R) {
        d.productId = 0x6001;
        d.strings = {"FTDI", "FT232R USB UART", ""};
    } else {
        d.productId = 0x6015;
        d.strings = {"FTDI", "FT230X Basic UART", ""};
    }
    return d;
}

// FNV-1a, used to make per-chip factory data from the chip's own strings.
std::uint32_t fingerprint(const Bytes &data)
{
    std::uint32_t h = 2166136261u;
    for (std::uint8_t b : data) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

// Eight upper-case letters and digits from a number, as in the factory ID text.
std::string factoryIdText(std::uint32_t chipNumber)
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
    std::string text;
    std::uint64_t v = chipNumber | (static_cast<std::uint64_t>(chipNumber ^ 0x5A5A5A5Au) << 32);
    for (int i = 0; i < 8; ++i) {
        text += alphabet[v % (sizeof alphabet - 1)];
        v /= (sizeof alphabet - 1);
    }
    return text;
}

// Made-up FT232R factory words 0x40..0x4F in the shape real chips show:
// word 0x41 is the complement of word 0x40, two chip-ID words, and eight
// ASCII characters stored with each word's bytes swapped.
std::vector<std::uint16_t> madeUpFt232rFactoryWords(const Bytes &image)
{
    const std::uint32_t chipNumber = fingerprint(image);
    std::vector<std::uint16_t> w(16, 0);
    w[0] = static_cast<std::uint16_t>(0x0400 | (chipNumber & 0xFF));
    w[1] = static_cast<std::uint16_t>(~w[0]);
    w[3] = static_cast<std::uint16_t>(chipNumber >> 16);
    w[4] = static_cast<std::uint16_t>((chipNumber >> 4) & 0xFFFF);
    w[5] = 0x0042;
    const std::string id = "A" + factoryIdText(chipNumber).substr(0, 7);
    for (int i = 0; i < 4; ++i)
        w[12 + i] = static_cast<std::uint16_t>((id[2 * i] << 8) | static_cast<std::uint8_t>(id[2 * i + 1]));
    return w;
}

// What a chip enumerates with when its EEPROM decodes: VID, PID and the
// strings (no serial number while the serial-enable bit is clear).
template <typename Record, typename Decode>
bool decodeWith(Decode decode, const Bytes &image, LiveDescriptor &out)
{
    Record record{};
    eeprom::UsbStrings strings;
    if (decode(image, record, strings) != eeprom::CodecStatus::Ok)
        return false;
    out.vendorId = record.common.VendorId;
    out.productId = record.common.ProductId;
    if (!record.common.SerNumEnable)
        strings.serial.clear();
    out.strings = strings;
    return true;
}

bool decodeImage(Family family, const Bytes &image, LiveDescriptor &out)
{
    return family == Family::FT232R
               ? decodeWith<FT_EEPROM_232R>(eeprom::ft232r::decode, image, out)
               : decodeWith<FT_EEPROM_X_SERIES>(eeprom::ftx::decode, image, out);
}

std::size_t configWords(Family family)
{
    return family == Family::FT232R ? eeprom::ft232r::kWordCount : eeprom::ftx::kWordCount;
}

}  // namespace

struct SimChip::State {
    Family family = Family::FT232R;
    std::vector<std::uint16_t> words;  // every word the chip holds
    std::uint8_t latency = kDefaultLatency;

    // FT232R 32-bit write unit: an even write is held here until an odd
    // write commits the pair.
    bool latchPending = false;
    std::uint16_t latch = 0;

    LiveDescriptor live;

    // Attachment: a port works only while the chip is attached in the same
    // attachment (generation) it was opened in.
    bool attached = false;
    unsigned generation = 0;
    const void *openPort = nullptr;  // the one port open on this attachment

    TransferCounts counts;
    unsigned failAt = 0;  // countdowns, 0 = not armed
    unsigned failCount = 0;
    unsigned failing = 0;  // transfers still to fail
    unsigned dropAt = 0;
    unsigned ignoreAt = 0;
    bool ignoreThisWrite = false;  // set by begin() for the transfer under way
    bool writesStick = true;

    Bytes image() const
    {
        const std::size_t n = configWords(family);
        Bytes out(2 * n);
        for (std::size_t i = 0; i < n; ++i)
            eeprom::setWord(out, i, words[i]);
        return out;
    }

    void enumerateFromEeprom()
    {
        if (!decodeImage(family, image(), live))
            live = defaultDescriptor(family);
    }

    void detach()
    {
        attached = false;
        openPort = nullptr;
    }

    // Every transfer passes here first: a detached chip answers Gone; armed
    // faults fire on their transfer. `kind` is the counter the transfer adds to.
    ChipResult begin(unsigned portGeneration, unsigned &kind)
    {
        ignoreThisWrite = false;
        if (!attached || portGeneration != generation)
            return ChipResult::Gone;
        const bool drop = dropAt != 0 && --dropAt == 0;
        if (failAt != 0 && --failAt == 0)
            failing = failCount;
        const bool fail = failing != 0;
        if (fail)
            --failing;
        ignoreThisWrite = ignoreAt != 0 && --ignoreAt == 0;
        if (drop) {
            detach();
            return ChipResult::Gone;
        }
        ++kind;
        return fail ? ChipResult::IoError : ChipResult::Ok;
    }

    ChipResult read(std::uint16_t address, std::uint16_t &value) const
    {
        if (address < words.size()) {
            value = words[address];
            return ChipResult::Ok;
        }
        if (family == Family::FT232R) {  // nothing there: reads as erased
            value = 0xFFFF;
            return ChipResult::Ok;
        }
        return ChipResult::IoError;  // past the end of the FT-X memory
    }

    ChipResult write(std::uint16_t address, std::uint16_t value)
    {
        if (ignoreThisWrite) {
            ignoreThisWrite = false;
            return ChipResult::Ok;
        }
        if (family == Family::FT232R)
            return writeFt232r(address, value);
        // FT-X: the factory words cannot be written; the write fails.
        if (address >= words.size() || (address >= kFactoryFirstWord && address < kFactoryEndWord))
            return ChipResult::IoError;
        if (writesStick)
            words[address] = value;
        return ChipResult::Ok;
    }

    // The FT232R acknowledges every write, but only stores words 0x00..0x3F
    // while the latency timer holds the unlock value, and only in 32-bit
    // units: an even write is latched, the following odd write stores the
    // latch in its even partner and its own value. An odd write with nothing
    // latched stores the partner's current value again (the latch starts out
    // as what the chip holds); a latch from another pair is stored into the
    // odd word's partner, as the chip has only one latch.
    ChipResult writeFt232r(std::uint16_t address, std::uint16_t value)
    {
        if (address >= eeprom::ft232r::kWordCount || latency != kUnlockLatency || !writesStick)
            return ChipResult::Ok;
        if (address % 2 == 0) {
            latch = value;
            latchPending = true;
            return ChipResult::Ok;
        }
        words[address - 1] = latchPending ? latch : words[address - 1];
        words[address] = value;
        latchPending = false;
        return ChipResult::Ok;
    }
};

namespace {

class SimPort : public chip::ChipPort {
public:
    SimPort(std::shared_ptr<SimChip> chip, ChipInfo info)
        : chip_(std::move(chip)), info_(std::move(info)), generation_(chip_->state().generation)
    {
        chip_->state().openPort = this;
    }

    ~SimPort() override
    {
        SimChip::State &s = chip_->state();
        if (s.openPort == this)
            s.openPort = nullptr;
    }

    const ChipInfo &info() const override { return info_; }

    ChipResult readWord(std::uint16_t address, std::uint16_t &value) override
    {
        SimChip::State &s = chip_->state();
        const ChipResult r = s.begin(generation_, s.counts.eepromReads);
        return r == ChipResult::Ok ? s.read(address, value) : r;
    }

    ChipResult writeWord(std::uint16_t address, std::uint16_t value) override
    {
        SimChip::State &s = chip_->state();
        const ChipResult r = s.begin(generation_, s.counts.eepromWrites);
        return r == ChipResult::Ok ? s.write(address, value) : r;
    }

    ChipResult getLatency(std::uint8_t &milliseconds) override
    {
        SimChip::State &s = chip_->state();
        const ChipResult r = s.begin(generation_, s.counts.latency);
        if (r == ChipResult::Ok)
            milliseconds = s.latency;
        return r;
    }

    ChipResult setLatency(std::uint8_t milliseconds) override
    {
        SimChip::State &s = chip_->state();
        const ChipResult r = s.begin(generation_, s.counts.latency);
        if (r == ChipResult::Ok)
            s.latency = milliseconds;
        return r;
    }

    // The chip re-enumerates with what its EEPROM holds now. It keeps its
    // attachment and location, so this port stays usable (and closable).
    ChipResult resetPort() override
    {
        SimChip::State &s = chip_->state();
        const ChipResult r = s.begin(generation_, s.counts.resets);
        if (r == ChipResult::Ok) {
            s.enumerateFromEeprom();
            s.latency = kDefaultLatency;
            s.latchPending = false;
        }
        return r;
    }

private:
    std::shared_ptr<SimChip> chip_;
    ChipInfo info_;
    unsigned generation_;
};

// A factory-like FT232R image: UART, internal oscillator, VCP, bus powered
// with remote wake-up, 90 mA, serial enabled, CBUS TXLED#/RXLED#/TXDEN/PWREN#/
// SLEEP#, chip-specific bytes after the serial descriptor.
Bytes ft232rTemplate()
{
    Bytes image(eeprom::ft232r::kImageSize, 0);
    const std::uint8_t head[] = {0x00, 0x40, 0x03, 0x04, 0x01, 0x60, 0x00, 0x00,
                                 0xA0, 0x2D, 0x08, 0x00, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), image.begin());
    image[0x14] = 0x23;  // CBUS0 TXLED#, CBUS1 RXLED#
    image[0x15] = 0x10;  // CBUS2 TXDEN, CBUS3 PWREN#
    image[0x16] = 0x05;  // CBUS4 SLEEP#
    std::size_t at = eeprom::ft232r::kStringsBegin;
    const char *texts[] = {"FTDI", "FT232R USB UART", "A0000000"};
    for (int i = 0; i < 3; ++i) {
        const std::size_t length = eeprom::writeStringDescriptor(image, at, texts[i]);
        image[0x0E + 2 * i] = static_cast<std::uint8_t>(0x80 | at);
        image[0x0F + 2 * i] = static_cast<std::uint8_t>(length);
        at += length;
    }
    image[at + 2] = 0x01;  // per-chip bytes after the serial: 00 00 01 00
    eeprom::setWord(image, eeprom::ft232r::kChecksumWord, eeprom::ft232r::checksum(image));
    return image;
}

// A factory-like FT230X image: VCP, bus powered, 90 mA, serial enabled,
// CBUS TXDEN/TXLED#/RXLED#/SLEEP#, UART part, factory ID text in the
// factory words.
Bytes ftxTemplate(std::uint32_t chipNumber)
{
    Bytes image(eeprom::ftx::kImageSize, 0);
    const std::uint8_t head[] = {0x80, 0x00, 0x03, 0x04, 0x15, 0x60, 0x00, 0x10,
                                 0x80, 0x2D, 0x08, 0x00, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), image.begin());
    const std::uint8_t cbus[] = {0x09, 0x01, 0x02, 0x05};
    std::copy(std::begin(cbus), std::end(cbus), image.begin() + 0x1A);
    const std::uint16_t factory0 = static_cast<std::uint16_t>(chipNumber);
    eeprom::setWord(image, 0x40, factory0);
    eeprom::setWord(image, 0x41, static_cast<std::uint16_t>(~factory0));
    eeprom::setWord(image, 0x42, 0x0001);
    eeprom::setWord(image, 0x43, 0x00E6);
    eeprom::setWord(image, 0x44, 0xA001);
    eeprom::setWord(image, 0x45, 0x0030);
    const std::string id = factoryIdText(chipNumber);
    std::copy(id.begin(), id.end(), image.begin() + 0x94);
    std::size_t at = eeprom::ftx::kStringsBegin;
    const char *texts[] = {"FTDI", "FT230X Basic UART", "D0000000"};
    for (int i = 0; i < 3; ++i) {
        const std::size_t length = eeprom::writeStringDescriptor(image, at, texts[i]);
        image[0x0E + 2 * i] = static_cast<std::uint8_t>(at);
        image[0x0F + 2 * i] = static_cast<std::uint8_t>(length);
        at += length;
    }
    eeprom::setWord(image, eeprom::ftx::kChecksumWord, eeprom::ftx::checksum(image));
    return image;
}

bool readFile(const std::string &path, Bytes &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

// ---------------------------------------------------------------- SimChip

SimChip::SimChip(std::unique_ptr<State> state) : state_(std::move(state)) {}
SimChip::~SimChip() = default;

std::shared_ptr<SimChip> SimChip::fromImage(Family family, const Bytes &image,
                                            const Bytes &factoryWords)
{
    auto state = std::make_unique<State>();
    state->family = family;
    if (family == Family::FT232R) {
        if (image.size() != eeprom::ft232r::kImageSize)
            return nullptr;
        if (!factoryWords.empty() && factoryWords.size() != 2 * (kFactoryEndWord - kFactoryFirstWord))
            return nullptr;
        state->words.assign(kFt232rWords, 0);
        for (std::size_t i = 0; i < eeprom::ft232r::kWordCount; ++i)
            state->words[i] = eeprom::wordAt(image, i);
        const std::vector<std::uint16_t> factory = madeUpFt232rFactoryWords(image);
        for (std::size_t i = 0; i < factory.size(); ++i)
            state->words[kFactoryFirstWord + i] =
                factoryWords.empty() ? factory[i] : eeprom::wordAt(factoryWords, i);
    } else {
        // The FT-X image carries its own factory words.
        if (image.size() != eeprom::ftx::kImageSize || !factoryWords.empty())
            return nullptr;
        state->words.assign(kFtxWords, 0xFFFF);
        for (std::size_t i = 0; i < eeprom::ftx::kWordCount; ++i)
            state->words[i] = eeprom::wordAt(image, i);
    }
    state->enumerateFromEeprom();
    return std::make_shared<SimChip>(std::move(state));
}

std::shared_ptr<SimChip> SimChip::fromFile(const std::string &path)
{
    Bytes image;
    if (!readFile(path, image))
        return nullptr;
    if (image.size() == eeprom::ftx::kImageSize)
        return fromImage(Family::FTX, image);
    if (image.size() != eeprom::ft232r::kImageSize)
        return nullptr;
    std::string stem = path;
    const std::string ext = ".bin";
    if (stem.size() >= ext.size() && stem.compare(stem.size() - ext.size(), ext.size(), ext) == 0)
        stem.erase(stem.size() - ext.size());
    Bytes factory;
    if (!readFile(stem + ".words40-4f.bin", factory))
        factory.clear();
    return fromImage(Family::FT232R, image, factory);
}

std::shared_ptr<SimChip> SimChip::factoryNew(Family family, const eeprom::UsbStrings &strings)
{
    const std::uint32_t chipNumber = fingerprint(Bytes(strings.serial.begin(), strings.serial.end()));
    const Bytes base = family == Family::FT232R ? ft232rTemplate() : ftxTemplate(chipNumber);
    Bytes image;
    eeprom::CodecStatus status;
    if (family == Family::FT232R) {
        FT_EEPROM_232R record{};
        eeprom::UsbStrings old;
        status = eeprom::ft232r::decode(base, record, old);
        if (status == eeprom::CodecStatus::Ok)
            status = eeprom::ft232r::encode(base, record, strings, image);
    } else {
        FT_EEPROM_X_SERIES record{};
        eeprom::UsbStrings old;
        status = eeprom::ftx::decode(base, record, old);
        if (status == eeprom::CodecStatus::Ok)
            status = eeprom::ftx::encode(base, record, strings, image);
    }
    if (status != eeprom::CodecStatus::Ok)
        return nullptr;
    return fromImage(family, image);
}

Family SimChip::family() const { return state_->family; }
std::uint16_t SimChip::bcdDevice() const { return state_->family == Family::FT232R ? 0x0600 : 0x1000; }
Bytes SimChip::configImage() const { return state_->image(); }

std::uint16_t SimChip::word(std::uint16_t address) const
{
    std::uint16_t value = 0xFFFF;
    state_->read(address, value);
    return value;
}

eeprom::UsbStrings SimChip::liveStrings() const { return state_->live.strings; }
std::uint16_t SimChip::liveVendorId() const { return state_->live.vendorId; }
std::uint16_t SimChip::liveProductId() const { return state_->live.productId; }
std::uint8_t SimChip::latency() const { return state_->latency; }
void SimChip::setLatency(std::uint8_t milliseconds) { state_->latency = milliseconds; }
TransferCounts SimChip::counts() const { return state_->counts; }
void SimChip::resetCounts() { state_->counts = {}; }
void SimChip::failTransferAt(unsigned n, unsigned count)
{
    state_->failAt = n;
    state_->failCount = count;
    state_->failing = 0;
}

void SimChip::dropOffBusAt(unsigned n) { state_->dropAt = n; }
void SimChip::ignoreWriteAt(unsigned n) { state_->ignoreAt = n; }
void SimChip::setWritesStick(bool stick) { state_->writesStick = stick; }

void SimChip::clearFaults()
{
    state_->failAt = 0;
    state_->failing = 0;
    state_->dropAt = 0;
    state_->ignoreAt = 0;
    state_->ignoreThisWrite = false;
    state_->writesStick = true;
}

// ---------------------------------------------------------------- SimBus

struct SimBus::Impl {
    struct Entry {
        std::shared_ptr<SimChip> chip;
        std::string location;
        unsigned generation;
    };
    std::vector<Entry> entries;  // plug order
    unsigned nextLocation = 1;

    // Drops entries whose chip has left the bus (unplugged or dropped off).
    void prune()
    {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const Entry &e) {
                                         const SimChip::State &s = e.chip->state();
                                         return !s.attached || s.generation != e.generation;
                                     }),
                      entries.end());
    }

    ChipInfo infoOf(const Entry &e) const
    {
        const SimChip::State &s = e.chip->state();
        ChipInfo info;
        info.location = e.location;
        info.vendorId = s.live.vendorId;
        info.productId = s.live.productId;
        info.bcdDevice = e.chip->bcdDevice();
        info.family = s.family;
        info.manufacturer = s.live.strings.manufacturer;
        info.description = s.live.strings.description;
        info.serial = s.live.strings.serial;
        return info;
    }
};

SimBus::SimBus() : impl_(std::make_unique<Impl>()) {}

SimBus::~SimBus()
{
    for (auto &e : impl_->entries)
        e.chip->state().detach();
}

std::string SimBus::plug(std::shared_ptr<SimChip> chip)
{
    if (!chip)
        return {};
    impl_->prune();
    for (const auto &e : impl_->entries)
        if (e.chip == chip)
            return e.location;
    SimChip::State &s = chip->state();
    s.attached = true;
    ++s.generation;
    s.openPort = nullptr;
    s.latency = kDefaultLatency;
    s.latchPending = false;
    s.enumerateFromEeprom();
    std::string location = "sim:" + std::to_string(impl_->nextLocation++);
    impl_->entries.push_back({std::move(chip), location, s.generation});
    return location;
}

void SimBus::unplug(const std::shared_ptr<SimChip> &chip)
{
    impl_->prune();
    for (auto it = impl_->entries.begin(); it != impl_->entries.end(); ++it) {
        if (it->chip == chip) {
            chip->state().detach();
            impl_->entries.erase(it);
            return;
        }
    }
}

std::vector<std::shared_ptr<SimChip>> SimBus::chips() const
{
    impl_->prune();
    std::vector<std::shared_ptr<SimChip>> out;
    for (const auto &e : impl_->entries)
        out.push_back(e.chip);
    return out;
}

ChipResult SimBus::enumerate(std::vector<ChipInfo> &chips)
{
    impl_->prune();
    chips.clear();
    for (const auto &e : impl_->entries)
        chips.push_back(impl_->infoOf(e));
    return ChipResult::Ok;
}

// One open port per chip, as with D2XX: a second open answers Busy until the
// first port is closed (destroyed).
ChipResult SimBus::open(const ChipInfo &chip, std::unique_ptr<chip::ChipPort> &port)
{
    impl_->prune();
    for (const auto &e : impl_->entries) {
        if (e.location != chip.location)
            continue;
        if (e.chip->state().openPort)
            return ChipResult::Busy;
        port = std::make_unique<SimPort>(e.chip, impl_->infoOf(e));
        return ChipResult::Ok;
    }
    return ChipResult::NotFound;
}

}  // namespace sim
