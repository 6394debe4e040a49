/*
 * Plays the device side of a USB/IP connection for one emulated chip, in a single thread. run()
 * waits for a PDU or for the oldest held bulk IN to fall due, decodes the header and passes it to
 * the submit or unlink handler. Control requests go to the chip, with write faults applied first
 * and the image saved after a write that changed it. Bulk OUT data enters a loop-back queue, from
 * which held bulk INs are answered in the order they came. Handlers return -1 to carry on, or an
 * exit status that ends run().
 */
#include "usbip_chip_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace usbip {

namespace {

using ftdiemu::ControlStatus;
using ftdiemu::EmulatedChip;
using ftdiemu::WriteResult;

// Numbers without the direction bit, since the USB/IP header carries the direction in a field of
// its own.
constexpr std::uint32_t kBulkInEndpoint = 1;   // 0x81
constexpr std::uint32_t kBulkOutEndpoint = 2;  // 0x02
// Includes the two modem-status bytes, so a full packet carries 62 bytes of data.
constexpr std::size_t kMaxPacket = 64;
// A control transfer's data stage is at most this long (wLength is 16 bits);
// a bulk transfer longer than this is not one a driver of this chip sends.
constexpr std::int32_t kMaxTransfer = 1 << 20;

// Uses the monotonic clock, so that setting the system time can't shift deadlines or log stamps. 5
// s and 250000000 ns give 5250.
long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Setup packets are little-endian: bytes 0x00 0x01 at offset 2 give a wValue of 0x0100. The caller
// must keep at + 1 within the eight bytes.
std::uint16_t setupWord(const std::array<std::uint8_t, 8> &setup, std::size_t at)
{
    return static_cast<std::uint16_t>(setup[at] | (setup[at + 1] << 8));
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

}  // namespace

ChipServer::ChipServer(EmulatedChip chip, ServerOptions options, int inFd, int outFd)
    : chip_(std::move(chip)), options_(std::move(options)), inFd_(inFd), outFd_(outFd), startMs_(nowMs())
{
}

// Takes a printf format and does nothing without a log file. Each line is flushed at once, so the
// log is complete up to the last event even if the process is killed.
void ChipServer::log(const char *format, ...)
{
    if (!options_.log)
        return;
    const long long ms = nowMs() - startMs_;
    // Time since the server was constructed, split into seconds and milliseconds: 12345 ms appears
    // as 12.345.
    std::fprintf(options_.log, "[%5lld.%03lld] ", ms / 1000, ms % 1000);
    va_list args;
    va_start(args, format);
    std::vfprintf(options_.log, format, args);
    va_end(args);
    std::fputc('\n', options_.log);
    std::fflush(options_.log);
}

void ChipServer::logStrings(const char *what)
{
    // Offsets follow the standard device descriptor: vendor id in bytes 8 and 9, product id in 10
    // and 11, low byte first. Byte 16 is the serial number's string index, where 0 means there is
    // none.
    const auto &device = chip_.deviceDescriptor();
    log("%s: %04x:%04x, manufacturer %s, product %s, serial %s (EEPROM checksum %s)", what,
        device[8] | (device[9] << 8), device[10] | (device[11] << 8),
        quoted(chip_.liveManufacturer()).c_str(), quoted(chip_.liveDescription()).c_str(),
        device[16] ? quoted(chip_.liveSerial()).c_str() : "none",
        chip_.checksumValid() ? "valid, strings from the EEPROM" : "wrong, built-in descriptors");
}

// Keeps the text for error(), logs it and returns the exit status, so a handler can fail with a
// single return.
int ChipServer::protocolError(const std::string &step)
{
    error_ = step;
    log("protocol error: %s", step.c_str());
    return kExitProtocolError;
}

// Repeats read() because a stream socket may hand over a PDU in pieces. closedAtStart separates a
// connection that ended before the first byte, which between two PDUs is an ordinary detach, from
// one cut off halfway.
bool ChipServer::readExact(void *buffer, std::size_t size, bool &closedAtStart)
{
    closedAtStart = false;
    auto *p = static_cast<std::uint8_t *>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(inFd_, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        // A reset counts as a detach only while nothing has been read; after the first byte it
        // falls through to the error below with closedAtStart still false.
        if (n < 0 && errno == ECONNRESET && got == 0) {
            closedAtStart = true;  // the host dropped the connection
            return false;
        }
        if (n <= 0) {
            closedAtStart = n == 0 && got == 0;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Repeats write() until everything is out, because a socket may accept only part of it. On false,
// errno still tells the callers why.
bool ChipServer::writeAll(const void *buffer, std::size_t size)
{
    const auto *p = static_cast<const std::uint8_t *>(buffer);
    while (size > 0) {
        const ssize_t n = ::write(outFd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Joins header and data in one buffer, so they leave as one unbroken PDU. With null data only the
// header is sent, as for OUT transfers.
bool ChipServer::reply(const Header &header, const std::uint8_t *data, std::size_t size)
{
    std::vector<std::uint8_t> pdu;
    const HeaderBytes bytes = encode(header);
    pdu.insert(pdu.end(), bytes.begin(), bytes.end());
    if (data)
        pdu.insert(pdu.end(), data, data + size);
    return writeAll(pdu.data(), pdu.size());
}

// Writes the image to a temporary file and renames it over the state file, so a reader finds
// either the old image or the new one, not half of one. A failure is reported but doesn't stop the
// server.
void ChipServer::saveState()
{
    if (options_.stateFile.empty())
        return;
    const std::vector<std::uint8_t> image = chip_.image();
    // Placed beside the state file because rename() can't cross file systems. mkstemp replaces the
    // X's in this string, which is why it gets writable data and why the later calls can use the
    // same name.
    std::string temporary = options_.stateFile + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    bool ok = fd >= 0;
    if (ok) {
        const bool written = ::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
        // close() comes first so that the descriptor is released even after a short write; the
        // rename happens only if both writing and closing succeeded.
        ok = ::close(fd) == 0 && written && std::rename(temporary.c_str(), options_.stateFile.c_str()) == 0;
        if (!ok)
            ::unlink(temporary.c_str());
    }
    if (!ok) {
        // Copied before logging, since the calls made there may change errno.
        const std::string why = std::strerror(errno);
        log("state file %s not written: %s", options_.stateFile.c_str(), why.c_str());
        std::fprintf(stderr, "ftdi-usbip-chip: writing the EEPROM back to %s: %s\n",
                     options_.stateFile.c_str(), why.c_str());
    }
}

int ChipServer::run()
{
    logStrings("attached");
    for (;;) {
        // -1 lets poll wait without limit when no bulk IN is held. Otherwise it waits until the
        // front one is due, clamped to 0 because a negative timeout would mean no limit: 16 ms
        // ahead gives 16, 3 ms overdue gives 0.
        int timeout = -1;
        if (!heldIns_.empty())
            timeout = static_cast<int>(std::max<long long>(0, heldIns_.front().deadlineMs - nowMs()));
        pollfd waiting{inFd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeout);
        // An interrupted wait isn't an error; the loop goes on to the due bulk INs and then polls
        // again.
        if (ready < 0 && errno != EINTR)
            return protocolError(std::string("waiting for a PDU: ") + std::strerror(errno));
        // A hang-up also makes poll return above 0; the read below then finds the end of the
        // stream and reports the detach.
        if (ready > 0) {
            HeaderBytes bytes{};
            bool closedAtStart = false;
            if (!readExact(bytes.data(), bytes.size(), closedAtStart)) {
                if (closedAtStart) {
                    log("detached: the host closed the connection");
                    return kExitDetached;
                }
                return protocolError("reading a PDU header: the connection ended inside it");
            }
            const Header header = decode(bytes);
            int status = -1;
            if (header.command == kCmdSubmit)
                status = handleSubmit(header);
            else if (header.command == kCmdUnlink)
                status = handleUnlink(header);
            else
                return protocolError("reading a PDU header: unknown command " + std::to_string(header.command));
            if (status >= 0)
                return status;
        }
        // Runs after each wake-up, not just after a timeout, so steady traffic from the host can't
        // keep an expired bulk IN waiting.
        if (!completeDueBulkIns(true))
            return protocolError("writing RET_SUBMIT for a bulk IN: " + std::string(std::strerror(errno)));
    }
}

// Checks the header, reads the OUT data that follows it and picks the endpoint. Returns -1 to
// continue, or an exit status.
int ChipServer::handleSubmit(const Header &header)
{
    const std::string seq = " (seqnum " + std::to_string(header.seqnum) + ")";
    // Checked before the length is used to size a buffer or to count bytes to read.
    if (header.transferBufferLength < 0 || header.transferBufferLength > kMaxTransfer)
        return protocolError("CMD_SUBMIT" + seq + ": transfer_buffer_length " +
                             std::to_string(header.transferBufferLength));
    // Both 0 and -1 are accepted as "not isochronous".
    if (header.numberOfPackets != 0 && header.numberOfPackets != -1)
        return protocolError("CMD_SUBMIT" + seq + ": isochronous transfer (" +
                             std::to_string(header.numberOfPackets) + " packets), not on this device");
    std::vector<std::uint8_t> out;
    // The data has to be taken off the stream whatever the endpoint, even one that will be
    // stalled, or the next header would be decoded from the middle of it.
    if (header.direction == kDirOut && header.transferBufferLength > 0) {
        out.resize(static_cast<std::size_t>(header.transferBufferLength));
        bool closedAtStart = false;
        if (!readExact(out.data(), out.size(), closedAtStart))
            return protocolError("CMD_SUBMIT" + seq + ": reading its OUT data");
    }

    if (header.ep == 0)
        return handleControl(header, out);

    chip_.countBulk();
    if (header.ep == kBulkOutEndpoint && header.direction == kDirOut) {
        loopback_.insert(loopback_.end(), out.begin(), out.end());
        // The OUT transfer is acknowledged before any bulk IN that its data completes.
        if (!reply(retSubmit(header.seqnum, 0, header.transferBufferLength)))
            return protocolError("RET_SUBMIT" + seq + ": " + std::strerror(errno));
        return completeDueBulkIns(false) ? -1 : protocolError("RET_SUBMIT for a bulk IN: " + std::string(std::strerror(errno)));
    }
    if (header.ep == kBulkInEndpoint && header.direction == kDirIn) {
        // At least 1 ms, so a latency timer of 0 doesn't make the URB fall due the moment it
        // arrives.
        const unsigned latency = std::max<unsigned>(1, chip_.latency());
        heldIns_.push_back({header.seqnum, header.transferBufferLength, nowMs() + latency});
        // With false, the URB is answered at once only if loop-back data is waiting; otherwise it
        // stays held until data arrives or its deadline passes.
        return completeDueBulkIns(false) ? -1 : protocolError("RET_SUBMIT for a bulk IN: " + std::string(std::strerror(errno)));
    }
    log("endpoint %u %s: no such endpoint, STALL", header.ep, header.direction == kDirIn ? "IN" : "OUT");
    // A STALL travels as the status -EPIPE. The connection stays up, as with a real device that
    // refuses a transfer.
    if (!reply(retSubmit(header.seqnum, -EPIPE, 0)))
        return protocolError("RET_SUBMIT" + seq + ": " + std::strerror(errno));
    return -1;
}

// Answers held bulk INs: each one while loop-back data waits, or (with
// `onlyExpired`) also those whose latency timer ran out, with the status
// bytes alone. Returns false when a reply could not be written.
bool ChipServer::completeDueBulkIns(bool onlyExpired)
{
    const long long now = nowMs();
    while (!heldIns_.empty()) {
        const HeldIn &urb = heldIns_.front();
        // Only the front of the queue is examined, which keeps the answers in the order of the
        // requests. If it has to wait, so do those behind it.
        if (loopback_.empty() && (!onlyExpired || urb.deadlineMs > now))
            break;
        // A copy, because pop_front() destroys the element that urb refers to.
        const HeldIn due = urb;
        heldIns_.pop_front();
        if (!completeBulkIn(due))
            return false;
    }
    return true;
}

// With 100 bytes waiting and a URB of 512, the first packet is 2 + 62 bytes and the second 2 + 38,
// which is short and ends the transfer at 104. With a URB of 64 only the first packet fits, and 38
// bytes stay queued for the next one.
bool ChipServer::completeBulkIn(const HeldIn &urb)
{
    // Packets of at most 64 bytes, each led by the modem status, as long as
    // data waits and the URB has room; at least one packet.
    std::vector<std::uint8_t> data;
    const std::size_t room = static_cast<std::size_t>(urb.length);
    const std::vector<std::uint8_t> status = EmulatedChip::modemStatus();
    do {
        const std::size_t packet = std::min(kMaxPacket, room - data.size());
        // No room left even for the status bytes, so the loop stops before taking data out of the
        // queue. A URB of length 0 is thus answered empty.
        if (packet < status.size())
            break;
        data.insert(data.end(), status.begin(), status.end());
        const std::size_t payload = std::min(packet - status.size(), loopback_.size());
        data.insert(data.end(), loopback_.begin(), loopback_.begin() + static_cast<std::ptrdiff_t>(payload));
        loopback_.erase(loopback_.begin(), loopback_.begin() + static_cast<std::ptrdiff_t>(payload));
        if (payload + status.size() < kMaxPacket)
            break;  // a short packet ends the transfer
    } while (!loopback_.empty());
    return reply(retSubmit(urb.seqnum, 0, static_cast<std::int32_t>(data.size())), data.data(), data.size());
}

// Handles a request in a fixed order: detect a port reset, apply a write fault that is due, let
// the chip carry the request out, log it, save the image, reply.
int ChipServer::handleControl(const Header &header, const std::vector<std::uint8_t> &out)
{
    const std::string seq = " (seqnum " + std::to_string(header.seqnum) + ")";
    const auto &setup = header.setup;
    const std::uint8_t type = setup[0], request = setup[1];
    const std::uint16_t value = setupWord(setup, 2), index = setupWord(setup, 4), length = setupWord(setup, 6);
    // For IN the actual length is the number of bytes returned. For OUT no data follows the
    // header, and the length is the full request on success and 0 on failure.
    auto send = [&](std::int32_t status, const std::vector<std::uint8_t> &in) {
        const bool isIn = header.direction == kDirIn;
        const std::int32_t actual = isIn ? static_cast<std::int32_t>(in.size())
                                         : (status == 0 ? header.transferBufferLength : 0);
        if (!reply(retSubmit(header.seqnum, status, actual), isIn ? in.data() : nullptr, isIn ? in.size() : 0))
            return protocolError("RET_SUBMIT" + seq + ": " + std::strerror(errno));
        return -1;
    };

    // The hub driver's first request after a port reset (and at the first
    // enumeration): the chip comes up anew from its EEPROM.
    if (type == 0x80 && request == 0x06 && value == 0x0100 && length == 64) {
        // The first such request belongs to the initial enumeration, when the chip is already
        // fresh; only later ones stand for a port reset. A descriptor read with another length
        // doesn't count as one.
        if (enumerated_) {
            chip_.portReset();
            logStrings("port reset (GET_DESCRIPTOR(DEVICE) 64 after it): strings reloaded");
        }
        enumerated_ = true;
    }

    if (EmulatedChip::isEepromWrite(setup.data())) {
        // Counted before the faults are looked at, so the number in the log also covers requests
        // that are pulled, stalled or ignored.
        ++writeRequests_;
        const ftdiemu::WriteFaultsDue due = chip_.writeFaultsDue();
        // Pull is tested before stall and stall before ignore, so the harsher fault wins when
        // several fall on one request. None of the three reaches chip_.control().
        if (due.pull) {
            log("fault: EEPROM write request %u (word 0x%02x = 0x%04x) not carried out: the adapter is "
                "pulled, connection closed",
                writeRequests_, index, value);
            ::shutdown(outFd_, SHUT_RDWR);
            // Input and output may be two descriptors, as 0 and 1 are, so the second is shut down
            // as well. No reply is sent for the request.
            if (inFd_ != outFd_)
                ::shutdown(inFd_, SHUT_RDWR);
            return kExitPulled;
        }
        if (due.stall) {
            log("fault: EEPROM write request %u (word 0x%02x = 0x%04x) refused with a STALL, not carried out",
                writeRequests_, index, value);
            return send(-EPIPE, {});
        }
        if (due.ignore) {
            // The chip still has to be told, although the host gets an ordinary success and the
            // word isn't stored.
            chip_.acknowledgeWriteWithoutStoring();
            log("fault: EEPROM write request %u (word 0x%02x = 0x%04x, latency 0x%02x) acknowledged, %s",
                writeRequests_, index, value, chip_.latency(), ftdiemu::writeResultName(WriteResult::NotTaken));
            return send(0, {});
        }
    }

    // Large enough for both the requested length and the data received, and at least one byte, so
    // the chip gets a real buffer even for a request without a data stage.
    std::vector<std::uint8_t> data(std::max<std::size_t>({length, out.size(), 1}), 0);
    std::copy(out.begin(), out.end(), data.begin());
    int actual = 0;
    const ControlStatus status = chip_.control(setup.data(), data.data(), actual);

    if (EmulatedChip::isEepromWrite(setup.data())) {
        // Relies on control() having recorded this very write as the newest entry.
        const ftdiemu::WordWrite &write = chip_.writeLog().back();
        log("EEPROM write request %u: word 0x%02x = 0x%04x, latency 0x%02x: %s", writeRequests_, write.address,
            write.value, write.latency, ftdiemu::writeResultName(write.result));
        // Other results leave the file as it is. Saving comes before the reply, so by the time the
        // host learns of the success the write-back has already been attempted.
        if (write.result == WriteResult::Stored || write.result == WriteResult::Committed)
            saveState();
    } else if (type == 0x80 && request == 0x06 && (value >> 8) == 0x03) {
        // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks
        // for string 2. Index 0 is the language list, which isn't logged when served.
        const unsigned number = value & 0xFF;
        if (status == ControlStatus::Ok && number > 0)
            log("string descriptor %u served: %s", number,
                quoted(ftdiemu::descriptorText(chip_.stringDescriptor(number))).c_str());
        else if (status != ControlStatus::Ok)
            log("string descriptor %u: none, STALL", number);
    } else if (type == 0x80 && request == 0x06 && (value >> 8) == 0x01) {
        const auto &device = chip_.deviceDescriptor();
        log("device descriptor served (%u bytes asked): %04x:%04x, serial string %s", length,
            device[8] | (device[9] << 8), device[10] | (device[11] << 8), device[16] ? "present" : "none");
    }

    if (status == ControlStatus::Stall)
        return send(-EPIPE, {});
    // Limited by what the chip produced and by what the URB can hold: 18 bytes produced for a URB
    // of 8 are cut to 8.
    const std::size_t answered =
        std::min<std::size_t>(static_cast<std::size_t>(actual), static_cast<std::size_t>(header.transferBufferLength));
    return send(0, std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(
                                                                              header.direction == kDirIn ? answered : 0)));
}

// Only bulk INs can still be pending here, since every other submit is answered before the next
// PDU is read. A held one is dropped and reported as -ECONNRESET, and no RET_SUBMIT follows for
// it. If the number isn't found, the status is 0.
int ChipServer::handleUnlink(const Header &header)
{
    auto it = std::find_if(heldIns_.begin(), heldIns_.end(),
                           [&](const HeldIn &urb) { return urb.seqnum == header.unlinkSeqnum; });
    std::int32_t status = 0;  // answered already
    if (it != heldIns_.end()) {
        heldIns_.erase(it);
        status = -ECONNRESET;
    }
    if (!reply(retUnlink(header.seqnum, status)))
        return protocolError("RET_UNLINK (seqnum " + std::to_string(header.seqnum) + "): " + std::strerror(errno));
    return -1;
}

}  // namespace usbip
