// ftdi-usbip-chip: serves one emulated FT232R or FT-X adapter over USB/IP on
// the stream socket at standard input and output (see --help).
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "usbip_chip_server.h"

namespace {

// Printed with fputs, so the text goes out as it stands, line breaks and columns included, and a
// percent sign would need no escaping. It repeats the option names and limits that the code below
// enforces, so a change there has to be made here too.
const char *const kHelp = R"(Usage: ftdi-usbip-chip --eeprom FILE [--log FILE] [FAULT...]

Serves one emulated FTDI adapter as a USB device in the USB/IP protocol's URB
phase (CMD_SUBMIT/RET_SUBMIT, CMD_UNLINK/RET_UNLINK) on the connected stream
socket at standard input and output, e.g. one end of a socketpair given to
vhci-hcd by vhci-attach. No import phase: the host side sends URBs at once.

  --eeprom FILE   the adapter's EEPROM image: 128 bytes = FT232R (words
                  0x00..0x3F; its factory words 0x40..0x4F are read from
                  NAME.words40-4f.bin beside NAME.bin when that file exists),
                  256 bytes = FT-X (words 0x00..0x7F). After every write that
                  stores a word, the whole image is written back to FILE
                  (a temporary file renamed over it), so FILE always holds the
                  EEPROM and a server started again continues from it.
  --log FILE      appends one line per event: attached, descriptors and
                  strings served, the port reset with the strings reloaded,
                  each EEPROM word write (address, value, latency timer, what
                  became of it), faults, detach.
  --help          this text.

Faults, N counted from the server's start over EEPROM write requests (the
vendor request 0x91), 1 = the first:

  --pull-at-write N      request N is not carried out; the adapter is pulled:
                         the server closes the connection and exits with 3,
                         so the host sees the device disconnected.
  --ignore-write N       request N is acknowledged but not stored (on FT232R
                         neither latched nor committed): a word that does not
                         take.
  --stall-write N[:C]    requests N .. N+C-1 (C = 1 if left out) are answered
                         with a STALL and not carried out: a refused transfer.

The chip: descriptors from the EEPROM (built-in 0403:6001 "FT232R USB UART" or
0403:6015 "FT230X Basic UART", manufacturer "FTDI", no serial number, when its
checksum is wrong); FT232R words 0x00..0x3F writable only while the latency
timer is 0x77, committed per even/odd pair; factory words read-only; strings
loaded from the EEPROM when the chip enumerates: at the start and at the
GET_DESCRIPTOR(DEVICE) with wLength 64 that follows every port reset; bulk
OUT data looped back to bulk IN behind the two modem-status bytes.

Exit status: 0 the host closed the connection (detach), 1 protocol error
(named on standard error), 2 bad command line or EEPROM file, 3 pulled.
)";

// Reports one line on standard error and returns the exit status, so that main can leave with
// "return usage(...)".
int usage(const std::string &message)
{
    std::fprintf(stderr, "ftdi-usbip-chip: %s\nTry 'ftdi-usbip-chip --help'.\n", message.c_str());
    return usbip::kExitUsage;
}

// A positive count: "N", or "N:C" where `second` is given.
bool parseCount(const std::string &text, unsigned &first, unsigned *second = nullptr)
{
    const char *p = text.c_str();
    char *end = nullptr;
    // strtoul sets errno on overflow but doesn't clear it on success, so a value left from an
    // earlier call would look like an error.
    errno = 0;
    const unsigned long n = std::strtoul(p, &end, 10);
    // end == p means that no digits were found. The minus sign is tested separately because
    // strtoul accepts it and wraps the number round. The upper limit keeps the value well inside
    // unsigned for the conversion below.
    if (end == p || errno || n == 0 || n > 1000000 || *p == '-')
        return false;
    // Stored before the rest of the text is checked, so first may have changed even when the
    // result is false; the callers below give up in that case.
    first = static_cast<unsigned>(n);
    if (*end == '\0')
        return true;
    if (!second || *end != ':')
        return false;
    // The recursive call passes no second target, so one colon is the limit: "3:2" gives 3 and 2,
    // while "3:2:1" is refused. A plain "3" returns earlier and leaves second at the caller's
    // default.
    return parseCount(end + 1, *second);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string eepromPath, logPath;
    // 0 stands for "no such fault". It can't clash with a user's value, because parseCount refuses
    // 0. stallCount starts at 1 for the short form without C.
    unsigned pullAt = 0, ignoreAt = 0, stallAt = 0, stallCount = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Acted on as soon as it is met, so whatever follows it on the command line isn't looked
        // at, and no EEPROM file is needed.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // All the options below take a value, so a last argument standing alone is an error
        // whether its name is known or not.
        if (i + 1 >= argc)
            return usage("unknown option or missing value: " + arg);
        const std::string value = argv[++i];
        if (arg == "--eeprom") {
            eepromPath = value;
        } else if (arg == "--log") {
            logPath = value;
        } else if (arg == "--pull-at-write") {
            if (!parseCount(value, pullAt))
                return usage("--pull-at-write takes a count from 1: " + value);
        } else if (arg == "--ignore-write") {
            if (!parseCount(value, ignoreAt))
                return usage("--ignore-write takes a count from 1: " + value);
        } else if (arg == "--stall-write") {
            if (!parseCount(value, stallAt, &stallCount))
                return usage("--stall-write takes N or N:C, counts from 1: " + value);
        } else {
            return usage("unknown option: " + arg);
        }
    }
    if (eepromPath.empty())
        return usage("--eeprom FILE is needed");

    std::FILE *log = nullptr;
    if (!logPath.empty()) {
        // Opened for appending, so a server started again with the same log adds to the earlier
        // run's lines.
        log = std::fopen(logPath.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "ftdi-usbip-chip: opening the log %s: %s\n", logPath.c_str(),
                         std::strerror(errno));
            return usbip::kExitUsage;
        }
    }

    try {
        // An image that can't be loaded is reported by an exception, which the handler below turns
        // into the usage exit status.
        ftdiemu::EmulatedChip chip = ftdiemu::EmulatedChip::fromFile(eepromPath);
        // The faults have to be armed here, before the chip is moved into the server; after the
        // move this local object no longer is the one being served.
        if (pullAt)
            chip.pullAtWrite(pullAt);
        if (ignoreAt)
            chip.ignoreWriteAt(ignoreAt);
        if (stallAt)
            chip.stallWriteAt(stallAt, stallCount);
        // A host that goes away makes a write fail with EPIPE, not kill us.
        signal(SIGPIPE, SIG_IGN);
        // The path the image was loaded from is also the file the server writes it back to. 0 and
        // 1 are standard input and output. The log is only lent to the server: main closes it.
        usbip::ChipServer server(std::move(chip), {eepromPath, log}, 0, 1);
        // Blocks until the host detaches, a pull fault strikes or the protocol fails; the result
        // is already the process's exit status.
        const int status = server.run();
        if (status == usbip::kExitProtocolError)
            std::fprintf(stderr, "ftdi-usbip-chip: %s\n", server.error().c_str());
        // Closed only after run() has returned, since the server writes to it up to its last
        // event.
        if (log)
            std::fclose(log);
        return status;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ftdi-usbip-chip: loading the EEPROM image: %s\n", e.what());
        return usbip::kExitUsage;
    }
}
