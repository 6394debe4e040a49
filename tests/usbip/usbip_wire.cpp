/*
 * Converts the 48-byte PDU headers between their bytes on the socket and the Header struct. The
 * first 20 bytes are alike for all commands; the command then decides what the remaining bytes
 * mean, so decode() and encode() both switch on it and must stay mirror images. retSubmit() and
 * retUnlink() prepare reply headers that encode() can turn into bytes. No state is kept, and the
 * data that may follow a header is left to the caller.
 */
#include "usbip_wire.h"

#include <algorithm>

namespace usbip {

namespace {

std::uint32_t get32(const HeaderBytes &b, std::size_t at)
{
    // Each byte is widened before the shift: as a plain int, a byte of 0x80 or more shifted by 24
    // would reach the sign bit. The bytes 00 00 00 07 give 7.
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

void put32(HeaderBytes &b, std::size_t at, std::uint32_t value)
{
    b[at] = static_cast<std::uint8_t>(value >> 24);
    b[at + 1] = static_cast<std::uint8_t>(value >> 16);
    b[at + 2] = static_cast<std::uint8_t>(value >> 8);
    b[at + 3] = static_cast<std::uint8_t>(value);
}

// Offsets after the 20-byte basic header.
constexpr std::size_t kCommandAt = 0x00, kSeqnumAt = 0x04, kDevidAt = 0x08, kDirectionAt = 0x0C,
                      kEpAt = 0x10;
constexpr std::size_t kFlagsAt = 0x14, kBufferLengthAt = 0x18, kStartFrameAt = 0x1C,
                      kPacketsAt = 0x20, kIntervalAt = 0x24, kSetupAt = 0x28;
// The same offset, 0x14, holds the flags, the unlink number or the status, depending on the
// command.
constexpr std::size_t kUnlinkSeqnumAt = 0x14;
constexpr std::size_t kStatusAt = 0x14, kActualLengthAt = 0x18, kErrorCountAt = 0x24;

}  // namespace

Header decode(const HeaderBytes &b)
{
    Header h;
    h.command = get32(b, kCommandAt);
    h.seqnum = get32(b, kSeqnumAt);
    h.devid = get32(b, kDevidAt);
    h.direction = get32(b, kDirectionAt);
    h.ep = get32(b, kEpAt);
    // Fields that belong to other commands keep their default of 0, and an unknown command yields
    // just the basic header, leaving the caller to reject it.
    switch (h.command) {
    case kCmdSubmit:
        h.transferFlags = get32(b, kFlagsAt);
        h.transferBufferLength = static_cast<std::int32_t>(get32(b, kBufferLengthAt));
        h.startFrame = static_cast<std::int32_t>(get32(b, kStartFrameAt));
        h.numberOfPackets = static_cast<std::int32_t>(get32(b, kPacketsAt));
        h.interval = static_cast<std::int32_t>(get32(b, kIntervalAt));
        std::copy_n(b.begin() + kSetupAt, 8, h.setup.begin());
        break;
    case kCmdUnlink:
        h.unlinkSeqnum = get32(b, kUnlinkSeqnumAt);
        break;
    case kRetSubmit:
        // Negative errno values travel as two's complement: 0xFFFFFFE0 becomes -32.
        h.status = static_cast<std::int32_t>(get32(b, kStatusAt));
        h.actualLength = static_cast<std::int32_t>(get32(b, kActualLengthAt));
        h.startFrame = static_cast<std::int32_t>(get32(b, kStartFrameAt));
        h.numberOfPackets = static_cast<std::int32_t>(get32(b, kPacketsAt));
        h.errorCount = static_cast<std::int32_t>(get32(b, kErrorCountAt));
        break;
    case kRetUnlink:
        h.status = static_cast<std::int32_t>(get32(b, kStatusAt));
        break;
    default:
        break;
    }
    return h;
}

HeaderBytes encode(const Header &h)
{
    // Starts from zeros so that the bytes a command does not use go out as 0.
    HeaderBytes b{};
    put32(b, kCommandAt, h.command);
    put32(b, kSeqnumAt, h.seqnum);
    put32(b, kDevidAt, h.devid);
    put32(b, kDirectionAt, h.direction);
    put32(b, kEpAt, h.ep);
    switch (h.command) {
    case kCmdSubmit:
        put32(b, kFlagsAt, h.transferFlags);
        put32(b, kBufferLengthAt, static_cast<std::uint32_t>(h.transferBufferLength));
        put32(b, kStartFrameAt, static_cast<std::uint32_t>(h.startFrame));
        put32(b, kPacketsAt, static_cast<std::uint32_t>(h.numberOfPackets));
        put32(b, kIntervalAt, static_cast<std::uint32_t>(h.interval));
        std::copy(h.setup.begin(), h.setup.end(), b.begin() + kSetupAt);
        break;
    case kCmdUnlink:
        put32(b, kUnlinkSeqnumAt, h.unlinkSeqnum);
        break;
    case kRetSubmit:
        put32(b, kStatusAt, static_cast<std::uint32_t>(h.status));
        put32(b, kActualLengthAt, static_cast<std::uint32_t>(h.actualLength));
        put32(b, kStartFrameAt, static_cast<std::uint32_t>(h.startFrame));
        put32(b, kPacketsAt, static_cast<std::uint32_t>(h.numberOfPackets));
        put32(b, kErrorCountAt, static_cast<std::uint32_t>(h.errorCount));
        break;
    case kRetUnlink:
        put32(b, kStatusAt, static_cast<std::uint32_t>(h.status));
        break;
    default:
        break;
    }
    return b;
}

// For an IN reply, actualLength must equal the number of data bytes sent after the header, since
// the receiver reads that many.
Header retSubmit(std::uint32_t seqnum, std::int32_t status, std::int32_t actualLength)
{
    Header h;
    h.command = kRetSubmit;
    h.seqnum = seqnum;
    h.status = status;
    h.actualLength = actualLength;
    return h;
}

Header retUnlink(std::uint32_t seqnum, std::int32_t status)
{
    Header h;
    h.command = kRetUnlink;
    h.seqnum = seqnum;
    h.status = status;
    return h;
}

}  // namespace usbip
