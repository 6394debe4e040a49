// The USB/IP front of the emulated chip: serves one EmulatedChip as a USB
// device over a stream socket in the protocol's URB phase (after any import
// phase), the way a device server does for vhci-hcd.
//
// Endpoint 0 is answered by the chip model. Bulk OUT data (endpoint 2) is
// looped back to bulk IN (endpoint 1), in packets of 64 bytes, each led by the
// two modem-status bytes; a bulk IN with nothing to send is answered with the
// status bytes alone when the latency timer runs out, as the chip does. vhci
// carries out a port reset and SET_ADDRESS itself and passes on neither; it
// does pass on the GET_DESCRIPTOR(DEVICE) with wLength 64 that the hub driver
// sends after every reset, and at that request the chip enumerates again
// (strings reloaded from the EEPROM, latency timer and latch reset).
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "emulated_chip.h"
#include "usbip_wire.h"

namespace usbip {

// Exit statuses of a server (and of the program ftdi-usbip-chip).
constexpr int kExitDetached = 0;       // the host closed the connection
constexpr int kExitProtocolError = 1;  // a malformed PDU or a failed read/write
constexpr int kExitUsage = 2;          // command line or EEPROM file (the program only)
constexpr int kExitPulled = 3;         // the planned pull: the device left the bus

struct ServerOptions {
    // Where the EEPROM image is written back (a temporary file renamed over
    // it) after every write that changed a stored word; empty: nowhere.
    std::string stateFile;
    // One line per notable event; null: no log.
    std::FILE *log = nullptr;
};

class ChipServer {
public:
    // Serves `chip` reading PDUs from `inFd` and writing to `outFd` (may be
    // the same descriptor). The descriptors stay the caller's, except that
    // a pull shuts the socket down.
    ChipServer(ftdiemu::EmulatedChip chip, ServerOptions options, int inFd, int outFd);

    // Serves until the host closes the connection, a protocol error or the
    // planned pull; returns the exit status (kExit...). On a protocol error
    // error() names the step.
    int run();
    const std::string &error() const { return error_; }

    ftdiemu::EmulatedChip &chip() { return chip_; }

private:
    struct HeldIn {
        std::uint32_t seqnum;
        std::int32_t length;
        long long deadlineMs;
    };

    bool readExact(void *buffer, std::size_t size, bool &closedAtStart);
    bool writeAll(const void *buffer, std::size_t size);
    bool reply(const Header &header, const std::uint8_t *data = nullptr, std::size_t size = 0);
    int handleSubmit(const Header &header);
    int handleUnlink(const Header &header);
    int handleControl(const Header &header, const std::vector<std::uint8_t> &out);
    bool completeBulkIn(const HeldIn &urb);
    bool completeDueBulkIns(bool onlyExpired);
    void saveState();
    void log(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void logStrings(const char *what);
    int protocolError(const std::string &step);

    ftdiemu::EmulatedChip chip_;
    ServerOptions options_;
    int inFd_;
    int outFd_;
    std::string error_;
    bool enumerated_ = false;
    unsigned writeRequests_ = 0;
    std::deque<HeldIn> heldIns_;
    std::deque<std::uint8_t> loopback_;
    long long startMs_;
};

}  // namespace usbip
