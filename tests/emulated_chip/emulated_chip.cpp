#include "emulated_chip.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ftdiemu {

namespace {

constexpr std::uint8_t kUnlockLatency = 0x77;
constexpr std::uint8_t kDefaultLatency = 16;

std::vector<std::uint8_t> descriptorOf(const std::string &text)
{
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    for (char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

}  // namespace

const char *writeResultName(WriteResult result)
{
    switch (result) {
    case WriteResult::Stored:
        return "stored";
    case WriteResult::Latched:
        return "latched";
    case WriteResult::Committed:
        return "committed";
    case WriteResult::Locked:
        return "ignored (locked)";
    case WriteResult::ReadOnly:
        return "refused (read-only)";
    case WriteResult::NotTaken:
        return "not taken";
    }
    return "?";
}

std::string descriptorText(const std::vector<std::uint8_t> &descriptor)
{
    std::string out;
    for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2)
        out += descriptor[i + 1] ? '?' : static_cast<char>(descriptor[i]);
    return out;
}

EmulatedChip::EmulatedChip(Family family, std::vector<std::uint8_t> image, std::vector<std::uint8_t> factory)
    : family_(family), latency_(kDefaultLatency)
{
    if (image.size() != imageBytes())
        throw std::invalid_argument("image has the wrong size");
    words_.assign(family == Family::FT232R ? 0x50 : 0x400, 0xFFFF);
    for (std::size_t i = 0; i < imageBytes() / 2; ++i)
        words_[i] = imageWord(image, i);
    if (family == Family::FT232R) {
        for (std::size_t i = 0; i < 16; ++i)
            words_[0x40 + i] = factory.size() == 32 ? imageWord(factory, i)
                                                    : static_cast<std::uint16_t>(0x1A00 + 0x111 * i);
    }
    enumerate();
}

EmulatedChip EmulatedChip::fromFile(const std::string &path)
{
    std::vector<std::uint8_t> image = readFile(path);
    if (image.size() == 256)
        return EmulatedChip(Family::FTX, image);
    if (image.size() != 128)
        throw std::invalid_argument(path + " holds " + std::to_string(image.size()) +
                                    " bytes, not 128 (FT232R) or 256 (FT-X)");
    std::vector<std::uint8_t> factory;
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    const bool hasSuffix = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string side = (hasSuffix ? path.substr(0, dot) : path) + ".words40-4f.bin";
    if (std::ifstream(side).good())
        factory = readFile(side);
    return EmulatedChip(Family::FT232R, image, factory);
}

std::uint8_t EmulatedChip::byte(std::size_t b) const
{
    const std::uint16_t w = words_[b / 2];
    return static_cast<std::uint8_t>((b & 1) ? (w >> 8) : (w & 0xFF));
}

std::vector<std::uint8_t> EmulatedChip::image() const
{
    std::vector<std::uint8_t> out;
    for (std::size_t b = 0; b < imageBytes(); ++b)
        out.push_back(byte(b));
    return out;
}

void EmulatedChip::setImage(const std::vector<std::uint8_t> &image)
{
    if (image.size() != imageBytes())
        throw std::invalid_argument("image has the wrong size");
    for (std::size_t i = 0; i < image.size() / 2; ++i)
        if (family_ == Family::FT232R || i < 0x40 || i > 0x4F)
            words_[i] = imageWord(image, i);
}

std::uint16_t EmulatedChip::readWord(std::uint16_t address) const
{
    return address < words_.size() ? words_[address] : 0xFFFF;
}

// The string descriptor whose pointer/length bytes are at `ptrByte`.
std::vector<std::uint8_t> EmulatedChip::eepromString(std::size_t ptrByte) const
{
    const std::size_t offset = byte(ptrByte) & (imageBytes() - 1);
    const std::size_t length = byte(ptrByte + 1);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < length && offset + i < imageBytes(); ++i)
        out.push_back(byte(offset + i));
    return out;
}

std::string EmulatedChip::eepromDescription() const { return descriptorText(eepromString(0x10)); }

// Xor / rotate-left checksum from 0xAAAA over the configuration words up to
// the last one, which holds it; FT-X leaves out words 0x12..0x3F.
bool EmulatedChip::checksumValid() const
{
    const std::size_t last = imageBytes() / 2 - 1;
    std::uint16_t sum = 0xAAAA;
    for (std::size_t w = 0; w < last; ++w) {
        if (family_ == Family::FTX && w == 0x12)
            w = 0x40;
        sum ^= words_[w];
        sum = static_cast<std::uint16_t>((sum << 1) | (sum >> 15));
    }
    return sum == words_[last];
}

// What the chip does when it enumerates: descriptors from the EEPROM, or its
// built-in ones when the EEPROM's checksum is wrong.
void EmulatedChip::enumerate()
{
    latency_ = kDefaultLatency;
    latchValid_ = false;
    const bool valid = checksumValid();
    const std::uint16_t vid = valid ? words_[1] : 0x0403;
    const std::uint16_t pid = valid ? words_[2] : family_ == Family::FT232R ? 0x6001 : 0x6015;
    const std::uint16_t bcd = release_ ? release_ : family_ == Family::FT232R ? 0x0600 : 0x1000;
    const bool serial = valid && serialEnabled();
    deviceDescriptor_ = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08,
                         static_cast<std::uint8_t>(vid & 0xFF), static_cast<std::uint8_t>(vid >> 8),
                         static_cast<std::uint8_t>(pid & 0xFF), static_cast<std::uint8_t>(pid >> 8),
                         static_cast<std::uint8_t>(bcd & 0xFF), static_cast<std::uint8_t>(bcd >> 8),
                         0x01, 0x02, static_cast<std::uint8_t>(serial ? 0x03 : 0x00), 0x01};
    configDescriptor_ = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00,
                         static_cast<std::uint8_t>(valid ? byte(0x08) | 0x80 : 0x80),
                         valid ? byte(0x09) : std::uint8_t{0x2D},
                         0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02,
                         0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00,
                         0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00};
    strings_[0] = {0x04, 0x03, static_cast<std::uint8_t>(kLanguage & 0xFF),
                   static_cast<std::uint8_t>(kLanguage >> 8)};
    if (valid) {
        strings_[1] = eepromString(0x0E);
        strings_[2] = eepromString(0x10);
    } else {
        strings_[1] = descriptorOf("FTDI");
        strings_[2] = descriptorOf(family_ == Family::FT232R ? "FT232R USB UART" : "FT230X Basic UART");
    }
    strings_[3] = serial ? eepromString(0x12) : std::vector<std::uint8_t>{};
}

void EmulatedChip::portReset()
{
    ++counts_.portResets;
    enumerate();
}

const std::vector<std::uint8_t> &EmulatedChip::stringDescriptor(unsigned index) const
{
    static const std::vector<std::uint8_t> none;
    return index < 4 ? strings_[index] : none;
}

std::optional<Request> EmulatedChip::kindOf(const std::uint8_t *setup)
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

WriteResult EmulatedChip::writeWord(std::uint16_t address, std::uint16_t value)
{
    WriteResult result;
    if (family_ == Family::FTX) {
        if (address >= words_.size() || (address >= 0x40 && address <= 0x4F)) {
            result = WriteResult::ReadOnly;  // factory area: the write fails
        } else {
            words_[address] = value;
            result = WriteResult::Stored;
        }
    } else if (latency_ != kUnlockLatency) {
        // FT232R: locked unless the latency timer holds the unlock value;
        // silently ignored, as the chip does.
        result = WriteResult::Locked;
    } else if (address >= 0x40) {
        result = WriteResult::ReadOnly;  // only the user area is writable
    } else if ((address & 1) == 0) {
        // The even word waits for its pair.
        latchValid_ = true;
        latchAddress_ = address;
        latchValue_ = value;
        result = WriteResult::Latched;
    } else {
        words_[address] = value;
        if (latchValid_ && latchAddress_ == address - 1)
            words_[address - 1] = latchValue_;
        latchValid_ = false;
        result = WriteResult::Committed;
    }
    log_.push_back({address, value, latency_, result});
    return result;
}

ControlStatus EmulatedChip::control(const std::uint8_t *setup, std::uint8_t *data, int &actual)
{
    const std::uint8_t type = setup[0], request = setup[1];
    const std::uint16_t value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
    const std::uint16_t index = static_cast<std::uint16_t>(setup[4] | (setup[5] << 8));
    const std::uint16_t length = static_cast<std::uint16_t>(setup[6] | (setup[7] << 8));
    actual = 0;

    auto answer = [&](const std::vector<std::uint8_t> &bytes) {
        actual = static_cast<int>(std::min<std::size_t>(bytes.size(), length));
        std::memcpy(data, bytes.data(), static_cast<std::size_t>(actual));
        return ControlStatus::Ok;
    };
    constexpr ControlStatus stall = ControlStatus::Stall;

    if (type == 0x80 && request == 0x06) {  // GET_DESCRIPTOR
        const std::uint8_t kind = value >> 8, number = value & 0xFF;
        if (kind == 0x03) {
            ++counts_.stringDescriptors;
            if (number > 3 || strings_[number].empty())
                return stall;
            // Strings come in the one language the chip names (US English).
            if (number > 0 && index != kLanguage)
                return stall;
            return answer(strings_[number]);
        }
        ++counts_.otherStandard;
        if (kind == 0x01)
            return answer(deviceDescriptor_);
        if (kind == 0x02)
            return answer(configDescriptor_);
        return stall;
    }
    if ((type & 0x60) == 0x00) {  // other standard requests
        ++counts_.otherStandard;
        if (request == 0x00)      // GET_STATUS
            return answer({0x00, 0x00});
        if (request == 0x08)      // GET_CONFIGURATION
            return answer({static_cast<std::uint8_t>(configuration_)});
        if (request == 0x09)      // SET_CONFIGURATION
            configuration_ = value & 0xFF;
        return ControlStatus::Ok;
    }
    if (type == 0xC0 && request == 0x90) {
        ++counts_.eepromReads;
        if (family_ == Family::FTX && index >= words_.size())
            return stall;
        const std::uint16_t w = readWord(index);
        return answer({static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8)});
    }
    if (type == 0x40 && request == 0x91) {
        ++counts_.eepromWrites;
        // FT-X refuses a factory word; FT232R acknowledges every write.
        const WriteResult result = writeWord(index, value);
        return family_ == Family::FTX && result == WriteResult::ReadOnly ? stall : ControlStatus::Ok;
    }
    if (type == 0x40 && request == 0x09) {
        ++counts_.latencySets;
        latency_ = static_cast<std::uint8_t>(value & 0xFF);
        return ControlStatus::Ok;
    }
    if (type == 0xC0 && request == 0x0A) {
        ++counts_.latencyGets;
        return answer({latency_});
    }
    ++counts_.sioOther;
    if (type == 0x40 && request == 0x92)  // erase: not on these chips
        return stall;
    if (type == 0xC0 && request == 0x05)  // modem status
        return answer(modemStatus());
    if (type == 0xC0 && request == 0x0C)  // bit mode
        return answer({0x00});
    if (type == 0x40 && request <= 0x0B)  // SIO reset/purge, modem control, flow, baud, data, ...
        return ControlStatus::Ok;
    return stall;
}

void EmulatedChip::resetCounts()
{
    counts_ = {};
    log_.clear();
}

void EmulatedChip::stallWriteAt(unsigned n, unsigned count)
{
    stallAtWrite_ = n;
    stallWriteCount_ = count;
}

void EmulatedChip::clearWriteFaults()
{
    pullAtWrite_ = stallAtWrite_ = stallWriteCount_ = ignoreAtWrite_ = 0;
}

WriteFaultsDue EmulatedChip::writeFaultsDue()
{
    WriteFaultsDue due;
    if (pullAtWrite_ && --pullAtWrite_ == 0)
        due.pull = true;
    if (stallAtWrite_ && --stallAtWrite_ == 0) {
        due.stall = true;
        if (--stallWriteCount_ > 0)
            stallAtWrite_ = 1;
    }
    if (ignoreAtWrite_ && --ignoreAtWrite_ == 0)
        due.ignore = true;
    return due;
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
