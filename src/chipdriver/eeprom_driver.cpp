#include "chipdriver/eeprom_driver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

using chip::ChipResult;
using eeprom::Bytes;
using eeprom::CodecStatus;
using eeprom::Family;

// A programming that started writing and has not finished: the image the
// chip held before (it decodes) and every image written over it since.
struct EepromDriver::Unfinished {
    Family family;
    Bytes before;
    std::vector<Bytes> written;
};

// One open chip. Its address is the handle handed out.
struct EepromDriver::Session {
    std::unique_ptr<chip::ChipPort> port;
    // The image programming builds on: the one last read from (or programmed
    // into) the chip while this handle is open, or, for a chip in the middle
    // of an unfinished programming, the image before it. It always decodes.
    Bytes image;
    bool haveImage = false;
    // What the chip holds word for word, when known. After a program that
    // failed part-way it is not: the next program reads it again.
    Bytes onChip;
    bool chipKnown = false;
    // The unfinished programming this chip is in, if any.
    std::shared_ptr<Unfinished> unfinished;
};

namespace {

constexpr std::uint8_t kUnlockLatency = 0x77;  // FT232R EEPROM write unlock
// Longest text taken from a caller's open/lookup argument; anything longer
// matches no chip anyway.
constexpr std::size_t kMaxLookupText = 255;

std::size_t boundedLength(const char *text, std::size_t limit)
{
    std::size_t n = 0;
    while (n < limit && text[n] != '\0')
        ++n;
    return n;
}

// Copies at most `maxChars` characters of `text` and a terminating zero.
void copyText(char *out, const std::string &text, std::size_t maxChars)
{
    const std::size_t n = std::min(text.size(), maxChars);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string cut(const std::string &text, std::size_t maxChars) { return text.substr(0, std::min(text.size(), maxChars)); }

std::size_t wordCount(Family family)
{
    return family == Family::FT232R ? eeprom::ft232r::kWordCount : eeprom::ftx::kWordCount;
}

std::size_t checksumWord(Family family)
{
    return family == Family::FT232R ? eeprom::ft232r::kChecksumWord : eeprom::ftx::kChecksumWord;
}

bool isFtxFactoryWord(std::size_t word)
{
    return word >= eeprom::ftx::kFactoryFirstWord && word < eeprom::ftx::kFactoryEndWord;
}

FT_STATUS decodeStatus(CodecStatus status)
{
    return status == CodecStatus::Ok ? FT_OK : FT_EEPROM_NOT_PROGRAMMED;
}

FT_STATUS encodeStatus(CodecStatus status)
{
    switch (status) {
    case CodecStatus::Ok:
        return FT_OK;
    case CodecStatus::StringsTooLong:
    case CodecStatus::SerialTooLong:
        return FT_INVALID_ARGS;
    case CodecStatus::InvalidField:
        return FT_INVALID_PARAMETER;
    default:
        // The image the new one would be built on is not a programmed one.
        return FT_EEPROM_NOT_PROGRAMMED;
    }
}

// Checks the record header against the chip: the record type and size name
// the family, and must name the chip's. Nothing is sent to the chip.
FT_STATUS checkRecord(const void *data, std::uint32_t size, Family family)
{
    if (!data)
        return FT_INVALID_PARAMETER;
    FT_DEVICE type = 0;
    if (size < sizeof type)
        return FT_INVALID_PARAMETER;
    std::memcpy(&type, data, sizeof type);
    if (type == FT_DEVICE_232R && size == sizeof(FT_EEPROM_232R) && family == Family::FT232R)
        return FT_OK;
    if (type == FT_DEVICE_X_SERIES && size == sizeof(FT_EEPROM_X_SERIES) && family == Family::FTX)
        return FT_OK;
    return FT_INVALID_PARAMETER;
}

// FT-X user area 1 (words 0x12..0x3F): no checksum covers it and no record
// field maps to it, so it is neither needed nor ever written.
bool isFtxUserAreaWord(std::size_t word)
{
    return word >= eeprom::ftx::kUserAreaFirstWord && word < eeprom::ftx::kFactoryFirstWord;
}

// One word read, made again while it fails.
ChipResult readWord(chip::ChipPort &port, std::uint16_t address, std::uint16_t &value)
{
    return chip::repeatWhileFailing([&] { return port.readWord(address, value); });
}

// Reads the family's configuration words. On FT-X the user area is skipped
// (46 transfers saved) and reads as zero in the image: the encoder carries it
// unchanged, so it never differs and is never written.
FT_STATUS readImage(chip::ChipPort &port, Family family, Bytes &image)
{
    const std::size_t words = wordCount(family);
    Bytes out(2 * words);
    for (std::size_t i = 0; i < words; ++i) {
        if (family == Family::FTX && isFtxUserAreaWord(i))
            continue;
        std::uint16_t value = 0;
        const ChipResult r = readWord(port, static_cast<std::uint16_t>(i), value);
        if (r != ChipResult::Ok)
            return EepromDriver::statusOf(r);
        eeprom::setWord(out, i, value);
    }
    image = std::move(out);
    return FT_OK;
}

// Words the chip stores as one unit: FT232R an aligned even/odd pair, FT-X one word.
std::size_t unitWords(Family family) { return family == Family::FT232R ? 2 : 1; }

// The words to write to turn `before` into `after`, as whole units in
// ascending order: FT232R aligned pairs, even word first (the chip stores
// 32-bit units); FT-X single words, never the factory words. The checksum's
// unit (on FT232R the last pair, whose odd word it is) is kept apart: it is
// written only once every other word is in place.
struct WritePlan {
    std::vector<std::uint16_t> body;
    std::vector<std::uint16_t> checksumUnit;  // empty when it does not change
    bool empty() const { return body.empty() && checksumUnit.empty(); }
};

WritePlan planWrites(Family family, const Bytes &before, const Bytes &after)
{
    WritePlan plan;
    const std::size_t words = wordCount(family);
    const std::size_t sum = checksumWord(family);
    const std::size_t unit = unitWords(family);
    const std::size_t sumUnit = sum - sum % unit;
    for (std::size_t first = 0; first < words; first += unit) {
        if (family == Family::FTX && (isFtxFactoryWord(first) || isFtxUserAreaWord(first)))
            continue;
        bool differs = false;
        for (std::size_t w = first; w < first + unit; ++w)
            differs = differs || eeprom::wordAt(before, w) != eeprom::wordAt(after, w);
        if (!differs)
            continue;
        std::vector<std::uint16_t> &to = first == sumUnit ? plan.checksumUnit : plan.body;
        for (std::size_t w = first; w < first + unit; ++w)
            to.push_back(static_cast<std::uint16_t>(w));
    }
    return plan;
}

// Writes the words of `image` listed in `order` (whole units, in order); stops
// at the first failure. A unit whose write fails is written again as a whole:
// on FT232R the even word is only latched until its odd word commits the pair.
FT_STATUS writeWords(chip::ChipPort &port, Family family, const Bytes &image,
                     const std::vector<std::uint16_t> &order)
{
    const std::size_t unit = unitWords(family);
    for (std::size_t at = 0; at < order.size(); at += unit) {
        const ChipResult r = chip::repeatWhileFailing([&] {
            for (std::size_t i = at; i < at + unit; ++i) {
                const ChipResult one = port.writeWord(order[i], eeprom::wordAt(image, order[i]));
                if (one != ChipResult::Ok)
                    return one;
            }
            return ChipResult::Ok;
        });
        if (r != ChipResult::Ok)
            return EepromDriver::statusOf(r);
    }
    return FT_OK;
}

// How often a unit is written and read back in all before a word of it that
// does not read back as written fails the programming.
constexpr int kWriteChecks = 3;

// Writes the units of `image` listed in `order`, then reads every word back;
// units with a word that did not take are written again (whole) and read
// again, up to kWriteChecks times. A word that still reads back wrong is a
// failed write, whatever the transfers reported.
FT_STATUS writeAndCheck(chip::ChipPort &port, Family family, const Bytes &image,
                        std::vector<std::uint16_t> order)
{
    const std::size_t unit = unitWords(family);
    for (int round = 1; !order.empty(); ++round) {
        FT_STATUS status = writeWords(port, family, image, order);
        if (status != FT_OK)
            return status;
        std::vector<std::uint16_t> notTaken;
        for (std::size_t at = 0; at < order.size(); at += unit) {
            for (std::size_t i = at; i < at + unit; ++i) {
                std::uint16_t value = 0;
                const ChipResult r = readWord(port, order[i], value);
                if (r != ChipResult::Ok)
                    return EepromDriver::statusOf(r);
                if (value != eeprom::wordAt(image, order[i])) {
                    notTaken.insert(notTaken.end(), order.begin() + at, order.begin() + at + unit);
                    break;
                }
            }
        }
        if (!notTaken.empty() && round == kWriteChecks)
            return FT_EEPROM_WRITE_FAILED;
        order = std::move(notTaken);
    }
    return FT_OK;
}

// Every word but the checksum's unit first, each one checked; then the
// checksum's unit, checked too. Until the last step the chip holds no image
// that a checksum would make look complete: a write cut short leaves the old
// checksum over a changed image, which the chip refuses at start-up instead
// of taking a half-written configuration for a valid one.
FT_STATUS writeChecksumLast(chip::ChipPort &port, Family family, const Bytes &image,
                            const WritePlan &plan)
{
    const FT_STATUS status = writeAndCheck(port, family, image, plan.body);
    if (status != FT_OK)
        return status;
    return writeAndCheck(port, family, image, plan.checksumUnit);
}

// Byte ranges [first, last) of the records that are padding, not fields.
using ByteRanges = std::vector<std::pair<std::size_t, std::size_t>>;

ByteRanges headerPadding()
{
    return {{offsetof(FT_EEPROM_HEADER, SerNumEnable) + 1, offsetof(FT_EEPROM_HEADER, MaxPower)},
            {offsetof(FT_EEPROM_HEADER, PullDownEnable) + 1, sizeof(FT_EEPROM_HEADER)}};
}

const ByteRanges &paddingOf(const FT_EEPROM_232R &)
{
    static const ByteRanges ranges = headerPadding();
    return ranges;
}

const ByteRanges &paddingOf(const FT_EEPROM_X_SERIES &)
{
    static const ByteRanges ranges = [] {
        ByteRanges r = headerPadding();
        r.push_back({offsetof(FT_EEPROM_X_SERIES, I2CSlaveAddress) + sizeof(std::uint16_t),
                     offsetof(FT_EEPROM_X_SERIES, I2CDeviceId)});
        r.push_back({offsetof(FT_EEPROM_X_SERIES, DriverType) + 1, sizeof(FT_EEPROM_X_SERIES)});
        return r;
    }();
    return ranges;
}

// Copies the record's fields into the caller's record; its padding bytes are
// left as the caller had them, so the record carries nothing undefined.
template <typename Record>
void storeRecord(void *data, const Record &record)
{
    const auto *from = reinterpret_cast<const unsigned char *>(&record);
    auto *to = static_cast<unsigned char *>(data);
    std::size_t at = 0;
    for (const auto &[first, last] : paddingOf(record)) {
        std::memcpy(to + at, from + at, first - at);
        at = last;
    }
    std::memcpy(to + at, from + at, sizeof record - at);
}

// Decodes `image` with the family's codec into `strings` and, when `data` is
// given, into the caller's record (fields only).
FT_STATUS decodeImage(Family family, const Bytes &image, void *data, eeprom::UsbStrings &strings)
{
    if (family == Family::FT232R) {
        FT_EEPROM_232R record{};
        const FT_STATUS status = decodeStatus(eeprom::ft232r::decode(image, record, strings));
        if (status == FT_OK && data) {
            record.common.deviceType = FT_DEVICE_232R;
            storeRecord(data, record);
        }
        return status;
    }
    FT_EEPROM_X_SERIES record{};
    const FT_STATUS status = decodeStatus(eeprom::ftx::decode(image, record, strings));
    if (status == FT_OK && data) {
        record.common.deviceType = FT_DEVICE_X_SERIES;
        storeRecord(data, record);
    }
    return status;
}

// Caller string buffers: text up to the first zero, never past the buffer.
std::string bufferText(const char *buffer)
{
    return std::string(buffer, boundedLength(buffer, FT_EEPROM_STRING_BUFFER));
}

}  // namespace

EepromDriver::EepromDriver(chip::ChipBus &bus) : bus_(bus) {}
EepromDriver::~EepromDriver() = default;

FT_STATUS EepromDriver::statusOf(ChipResult result)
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
    return FT_IO_ERROR;
}

EepromDriver::Session *EepromDriver::session(FT_HANDLE handle) const
{
    if (!handle)
        return nullptr;
    for (const auto &s : sessions_)
        if (s.get() == handle)
            return s.get();
    return nullptr;
}

// Listing talks to the bus only (enumeration), never to a chip: the window
// polls it twice a second.
FT_STATUS EepromDriver::ListDevices(void *arg1, void *arg2, std::uint32_t flags)
{
    const std::uint32_t mode = flags & FT_LIST_MASK;
    const std::uint32_t selector = flags & ~FT_LIST_MASK;
    if (mode == FT_LIST_NUMBER_ONLY) {
        if (!arg1)
            return FT_INVALID_PARAMETER;
        std::vector<chip::ChipInfo> chips;
        const ChipResult r = bus_.enumerate(chips);
        if (r != ChipResult::Ok)
            return statusOf(r);
        listed_ = std::move(chips);
        haveListing_ = true;
        const std::uint32_t count = static_cast<std::uint32_t>(listed_.size());
        std::memcpy(arg1, &count, sizeof count);
        return FT_OK;
    }
    if (mode == FT_LIST_ALL)
        return FT_NOT_SUPPORTED;
    if (mode != FT_LIST_BY_INDEX ||
        (selector != FT_OPEN_BY_SERIAL_NUMBER && selector != FT_OPEN_BY_DESCRIPTION) || !arg2)
        return FT_INVALID_PARAMETER;
    if (!haveListing_) {
        const ChipResult r = bus_.enumerate(listed_);
        if (r != ChipResult::Ok)
            return statusOf(r);
        haveListing_ = true;
    }
    const std::uintptr_t index = reinterpret_cast<std::uintptr_t>(arg1);
    if (index >= listed_.size())
        return FT_DEVICE_NOT_FOUND;
    const chip::ChipInfo &info = listed_[index];
    if (selector == FT_OPEN_BY_SERIAL_NUMBER)
        copyText(static_cast<char *>(arg2), info.serial, FT_SERIAL_TEXT_MAX);
    else
        copyText(static_cast<char *>(arg2), info.description, FT_DESCRIPTION_TEXT_MAX);
    return FT_OK;
}

// Opens the first attached chip whose serial number (or description) is the
// given text, either in full or as cut for listing. An empty serial number
// matches a chip that reports none.
FT_STATUS EepromDriver::OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle)
{
    if (!arg || !handle)
        return FT_INVALID_PARAMETER;
    if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION)
        return FT_INVALID_PARAMETER;
    const char *text = static_cast<const char *>(arg);
    const std::string wanted(text, boundedLength(text, kMaxLookupText));

    std::vector<chip::ChipInfo> chips;
    ChipResult r = bus_.enumerate(chips);
    if (r != ChipResult::Ok)
        return statusOf(r);
    const bool bySerial = flags == FT_OPEN_BY_SERIAL_NUMBER;
    const std::size_t listedMax = bySerial ? FT_SERIAL_TEXT_MAX : FT_DESCRIPTION_TEXT_MAX;
    auto match = std::find_if(chips.begin(), chips.end(), [&](const chip::ChipInfo &c) {
        const std::string &have = bySerial ? c.serial : c.description;
        return have == wanted || cut(have, listedMax) == wanted;
    });
    if (match == chips.end())
        return FT_DEVICE_NOT_FOUND;

    auto s = std::make_unique<Session>();
    r = bus_.open(*match, s->port);
    if (r != ChipResult::Ok)
        return statusOf(r);
    if (!s->port)
        return FT_DEVICE_NOT_OPENED;
    *handle = s.get();
    sessions_.push_back(std::move(s));
    return FT_OK;
}

FT_STATUS EepromDriver::Close(FT_HANDLE handle)
{
    Session *s = session(handle);
    if (!s)
        return FT_INVALID_HANDLE;
    sessions_.erase(std::find_if(sessions_.begin(), sessions_.end(),
                                 [s](const std::unique_ptr<Session> &p) { return p.get() == s; }));
    return FT_OK;
}

// Answers from what the chip enumerated with when it was opened; no transfer.
FT_STATUS EepromDriver::GetDeviceInfo(FT_HANDLE handle, FT_DEVICE *type, std::uint32_t *id,
                                      char *serial, char *description, void *)
{
    Session *s = session(handle);
    if (!s)
        return FT_INVALID_HANDLE;
    const chip::ChipInfo &info = s->port->info();
    if (type)
        *type = info.family == Family::FT232R ? FT_DEVICE_232R : FT_DEVICE_X_SERIES;
    if (id)
        *id = (static_cast<std::uint32_t>(info.vendorId) << 16) | info.productId;
    if (serial)
        copyText(serial, info.serial, FT_SERIAL_TEXT_MAX);
    if (description)
        copyText(description, info.description, FT_DESCRIPTION_TEXT_MAX);
    return FT_OK;
}

FT_STATUS EepromDriver::CyclePort(FT_HANDLE handle)
{
    Session *s = session(handle);
    if (!s)
        return FT_INVALID_HANDLE;
    return statusOf(s->port->resetPort());
}

// Fills the record and the four string buffers from the chip's EEPROM (for a
// chip in the middle of an unfinished programming: from the image before
// it). A record of the other family fails with FT_INVALID_PARAMETER before
// anything is sent to the chip. ManufacturerId is not stored in the EEPROM of
// either family; it is given as the first two characters of the serial
// number, the prefix FTDI's tools build serial numbers from.
FT_STATUS EepromDriver::EEPROM_Read(FT_HANDLE handle, void *data, std::uint32_t size,
                                    char *manufacturer, char *manufacturerId, char *description,
                                    char *serialNumber)
{
    Session *s = session(handle);
    if (!s)
        return FT_INVALID_HANDLE;
    const Family family = s->port->info().family;
    FT_STATUS status = checkRecord(data, size, family);
    if (status != FT_OK)
        return status;
    if (!manufacturer || !manufacturerId || !description || !serialNumber)
        return FT_INVALID_PARAMETER;

    eeprom::UsbStrings strings;
    status = loadImage(*s, data, strings);
    if (status != FT_OK)
        return status;
    const std::size_t maxChars = FT_EEPROM_STRING_BUFFER - 1;
    copyText(manufacturer, strings.manufacturer, maxChars);
    copyText(manufacturerId, cut(strings.serial, 2), maxChars);
    copyText(description, strings.description, maxChars);
    copyText(serialNumber, strings.serial, maxChars);
    return FT_OK;
}

// Writes the record and strings over the image read while this handle is
// open (read now if there is none). Only the words that differ from what the
// chip holds are written, each read back, the checksum's word last.
// ManufacturerId is ignored: the EEPROM has no place for it.
FT_STATUS EepromDriver::EEPROM_Program(FT_HANDLE handle, void *data, std::uint32_t size,
                                       char *manufacturer, char *, char *description,
                                       char *serialNumber)
{
    Session *s = session(handle);
    if (!s)
        return FT_INVALID_HANDLE;
    const Family family = s->port->info().family;
    FT_STATUS status = checkRecord(data, size, family);
    if (status != FT_OK)
        return status;
    if (!manufacturer || !description || !serialNumber)
        return FT_INVALID_PARAMETER;
    const eeprom::UsbStrings strings{bufferText(manufacturer), bufferText(description),
                                     bufferText(serialNumber)};

    if (!s->haveImage) {
        eeprom::UsbStrings unused;
        status = loadImage(*s, nullptr, unused);
        if (status != FT_OK)
            return status;
    }

    Bytes next;
    CodecStatus encoded;
    if (family == Family::FT232R) {
        FT_EEPROM_232R record;
        std::memcpy(&record, data, sizeof record);
        encoded = eeprom::ft232r::encode(s->image, record, strings, next);
    } else {
        FT_EEPROM_X_SERIES record;
        std::memcpy(&record, data, sizeof record);
        encoded = eeprom::ftx::encode(s->image, record, strings, next);
    }
    status = encodeStatus(encoded);
    if (status != FT_OK)
        return status;

    chip::ChipPort &port = *s->port;
    if (!s->chipKnown) {
        status = readImage(port, family, s->onChip);
        if (status != FT_OK)
            return status;
        s->chipKnown = true;
    }
    const WritePlan plan = planWrites(family, s->onChip, next);
    if (plan.empty()) {
        finished(*s, std::move(next));
        return FT_OK;
    }

    // From the first write on, the chip may hold any mix of what it held and
    // `next` until the last word is checked.
    rememberUnfinished(*s, next);
    s->chipKnown = false;
    FT_STATUS written = FT_OK;
    FT_STATUS restored = FT_OK;
    if (family == Family::FT232R) {
        // Writes only take while the latency timer holds the unlock value;
        // the previous value is put back whatever happens in between.
        std::uint8_t previous = 0;
        status = statusOf(chip::repeatWhileFailing([&] { return port.getLatency(previous); }));
        if (status != FT_OK)
            return status;
        written = statusOf(chip::repeatWhileFailing([&] { return port.setLatency(kUnlockLatency); }));
        if (written == FT_OK)
            written = writeChecksumLast(port, family, next, plan);
        restored = statusOf(chip::repeatWhileFailing([&] { return port.setLatency(previous); }));
    } else {
        written = writeChecksumLast(port, family, next, plan);
    }
    if (written != FT_OK)
        return written;
    // Every word is in place and checked: the chip holds the new image even
    // if putting the latency timer back failed (that is still reported).
    finished(*s, std::move(next));
    return restored;
}

// Reads the chip's image and makes it the one programs build on. An image
// that does not decode is refused (a fresh checksum must never make a damaged
// image look valid), unless it is a mix, word by word, of the images of one
// unfinished programming: then the chip is the one that programming was
// writing, and the image before it stands in for what was read.
FT_STATUS EepromDriver::loadImage(Session &s, void *data, eeprom::UsbStrings &strings)
{
    const Family family = s.port->info().family;
    Bytes read;
    FT_STATUS status = readImage(*s.port, family, read);
    if (status != FT_OK)
        return status;
    std::shared_ptr<Unfinished> unfinished;
    status = decodeImage(family, read, data, strings);
    if (status != FT_OK) {
        unfinished = unfinishedMatching(family, read);
        if (!unfinished)
            return status;
        status = decodeImage(family, unfinished->before, data, strings);
        if (status != FT_OK)
            return status;
    }
    s.image = unfinished ? unfinished->before : read;
    s.haveImage = true;
    s.onChip = std::move(read);
    s.chipKnown = true;
    s.unfinished = std::move(unfinished);
    return FT_OK;
}

// The unfinished programming whose images `image` is made of, word by word.
// When programmings that started from different images both fit, the chip
// cannot be told apart and none is taken.
std::shared_ptr<EepromDriver::Unfinished> EepromDriver::unfinishedMatching(Family family,
                                                                         const Bytes &image) const
{
    auto madeOf = [&](const Unfinished &u) {
        if (u.family != family || u.before.size() != image.size())
            return false;
        for (std::size_t w = 0; w < image.size() / 2; ++w) {
            const std::uint16_t have = eeprom::wordAt(image, w);
            if (have == eeprom::wordAt(u.before, w))
                continue;
            if (std::none_of(u.written.begin(), u.written.end(),
                             [&](const Bytes &b) { return eeprom::wordAt(b, w) == have; }))
                return false;
        }
        return true;
    };
    std::shared_ptr<Unfinished> found;
    for (const auto &u : unfinished_) {
        if (!madeOf(*u))
            continue;
        if (found && found->before != u->before)
            return nullptr;
        if (!found)
            found = u;
    }
    return found;
}

// Notes that `next` is about to be written over the session's image. A chip
// already in an unfinished programming (or one that started from the same
// image) adds `next` to it, so that a mix of all of them is still recognised.
void EepromDriver::rememberUnfinished(Session &s, const Bytes &next)
{
    const Family family = s.port->info().family;
    if (!s.unfinished) {
        for (const auto &u : unfinished_)
            if (u->family == family && u->before == s.image)
                s.unfinished = u;
    }
    if (!s.unfinished) {
        s.unfinished = std::make_shared<Unfinished>(Unfinished{family, s.image, {}});
        unfinished_.push_back(s.unfinished);
    }
    std::vector<Bytes> &written = s.unfinished->written;
    if (std::find(written.begin(), written.end(), next) == written.end())
        written.push_back(next);
}

// The chip holds `image`, checked: whatever programming it was in is over.
void EepromDriver::finished(Session &s, Bytes image)
{
    if (s.unfinished) {
        unfinished_.erase(std::remove(unfinished_.begin(), unfinished_.end(), s.unfinished),
                          unfinished_.end());
        s.unfinished.reset();
    }
    s.image = image;
    s.onChip = std::move(image);
    s.chipKnown = true;
}
