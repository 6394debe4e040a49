// The USB/IP protocol's URB phase as it goes over the stream socket between
// the kernel's virtual host controller (vhci-hcd) and a device server: four
// PDUs, each a 48-byte header in network byte order, the OUT data after a
// CMD_SUBMIT and the IN data after a RET_SUBMIT. Our own declarations, from
// the published description of the protocol.
#pragma once

#include <array>
#include <cstdint>

namespace usbip {

constexpr std::uint32_t kCmdSubmit = 0x00000001;
constexpr std::uint32_t kCmdUnlink = 0x00000002;
constexpr std::uint32_t kRetSubmit = 0x00000003;
constexpr std::uint32_t kRetUnlink = 0x00000004;

constexpr std::uint32_t kDirOut = 0;
constexpr std::uint32_t kDirIn = 1;

constexpr std::size_t kHeaderBytes = 48;

// Speeds as the attach file of vhci-hcd takes them (the kernel's usb_device_speed).
constexpr unsigned kSpeedFull = 2;
constexpr unsigned kSpeedHigh = 3;

using HeaderBytes = std::array<std::uint8_t, kHeaderBytes>;

// One header, every field of every command (a field another command does not
// carry is 0 there).
struct Header {
    std::uint32_t command = 0;
    std::uint32_t seqnum = 0;
    std::uint32_t devid = 0;
    std::uint32_t direction = 0;
    std::uint32_t ep = 0;
    // CMD_SUBMIT
    std::uint32_t transferFlags = 0;
    std::int32_t transferBufferLength = 0;
    std::int32_t startFrame = 0;
    std::int32_t numberOfPackets = 0;
    std::int32_t interval = 0;
    std::array<std::uint8_t, 8> setup{};
    // CMD_UNLINK
    std::uint32_t unlinkSeqnum = 0;
    // RET_SUBMIT, RET_UNLINK
    std::int32_t status = 0;
    std::int32_t actualLength = 0;
    std::int32_t errorCount = 0;
};

Header decode(const HeaderBytes &bytes);
HeaderBytes encode(const Header &header);

// The replies a server sends; devid, direction and ep are 0 in them.
Header retSubmit(std::uint32_t seqnum, std::int32_t status, std::int32_t actualLength);
Header retUnlink(std::uint32_t seqnum, std::int32_t status);

}  // namespace usbip
