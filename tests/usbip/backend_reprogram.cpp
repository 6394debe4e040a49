// backend-reprogram: our Linux backend (libftdi/libusb under EepromDriver, as
// the program uses it) from a shell, for checks on a real kernel with
// emulated or real adapters:
//
//   backend-reprogram list
//       one line per adapter the program would list: serial=… description=…
//   backend-reprogram program (--serial S | --description D) --new-description T
//                     [--new-serial S2] [--serial-number on|off] [--no-cycle]
//       opens the adapter, reads its EEPROM (FT-X, else FT232R), programs it
//       with the changes, cycles its port as the program does (unless
//       --no-cycle), closes it and lists again; every step's status printed
//   backend-reprogram usb-reset VID:PID
//       libusb_reset_device on the first device with those ids; prints
//       libusb's answer (0 / LIBUSB_ERROR_NOT_FOUND when it enumerated anew)
//
// Exit status 0 when every step said FT_OK (usb-reset: when libusb answered).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libusb.h>

#include "backends/libftdi/libftdi_bus.h"

namespace {

// Returns 2 so that a caller can write "return usage()" and a bad command line stays distinct from
// the 1 of a failed step.
int usage()
{
    std::fprintf(stderr,
                 "usage: backend-reprogram list\n"
                 "       backend-reprogram program (--serial S | --description D) --new-description T\n"
                 "                         [--new-serial S2] [--serial-number on|off] [--no-cycle]\n"
                 "       backend-reprogram usb-reset VID:PID\n");
    return 2;
}

// Asks for the number of adapters first and then looks each one up by index. Only a failed count
// makes it return 1. No adapters is a success that prints just the total.
int list(D2xxDriver &d)
{
    std::uint32_t count = 0;
    const FT_STATUS status = d.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    if (status != FT_OK) {
        std::printf("list: status %u\n", static_cast<unsigned>(status));
        return 1;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Zeroed for every adapter, so a lookup that writes nothing prints as an empty text and
        // not as the previous adapter's.
        char serial[64] = {}, description[128] = {};
        // With FT_LIST_BY_INDEX the first argument carries the index itself in the pointer's
        // value: adapter 1 is passed as the pointer value 1, not as the address of i.
        auto *index = reinterpret_cast<void *>(static_cast<std::uintptr_t>(i));
        d.ListDevices(index, serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
        d.ListDevices(index, description, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
        std::printf("listed: serial=%s description=%s\n", serial, description);
    }
    std::printf("listed: %u adapter(s)\n", static_cast<unsigned>(count));
    return 0;
}

// Prints the outcome and hands it back as a bool, so callers can chain steps and stop at the first
// that fails.
bool step(const char *name, FT_STATUS status)
{
    // The temporary string behind c_str() lives until the end of the full expression, that is,
    // until printf has returned.
    std::printf("%s: %s\n", name, status == FT_OK ? "FT_OK" : ("status " + std::to_string(status)).c_str());
    return status == FT_OK;
}

// Parses the options, then opens, reads, programs, cycles, closes and lists. Once the open has
// succeeded there is no early return: later failures only clear ok, so the handle reaches Close on
// every path.
int program(D2xxDriver &d, int argc, char **argv)
{
    std::string openBy, openText, newDescription, newSerial, serialSwitch;
    bool cycle = true;
    // Starts at 2 because argv[1] is the command word that main has already looked at.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // The one option without a value, so it has to be handled before the check below that
        // demands a following argument.
        if (arg == "--no-cycle") {
            cycle = false;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        // Both options fill the same pair, so the last one given decides how the adapter is
        // opened.
        if (arg == "--serial" || arg == "--description") {
            openBy = arg;
            openText = value;
        } else if (arg == "--new-description") {
            newDescription = value;
        } else if (arg == "--new-serial") {
            newSerial = value;
        } else if (arg == "--serial-number") {
            serialSwitch = value;
        } else {
            return usage();
        }
    }
    // An empty value counts as a missing one here, since only the texts are tested.
    if (openBy.empty() || newDescription.empty())
        return usage();

    // OpenEx takes a pointer to non-const, hence a writable copy with its own terminator: "AB"
    // becomes three bytes.
    std::vector<char> text(openText.begin(), openText.end());
    text.push_back('\0');
    FT_HANDLE h = nullptr;
    if (!step("open", d.OpenEx(text.data(), openBy == "--serial" ? FT_OPEN_BY_SERIAL_NUMBER : FT_OPEN_BY_DESCRIPTION,
                               &h)))
        return 1;
    FT_EEPROM_X_SERIES x{};
    FT_EEPROM_232R r{};
    char manufacturer[64] = {}, manufacturerId[64] = {}, description[64] = {}, serial[64] = {};
    // EEPROM_Read is told by the header which chip family's layout is wanted, so the type has to
    // be set before the call.
    x.common.deviceType = FT_DEVICE_X_SERIES;
    // record, size and header describe one structure together. They start on the FT-X one and must
    // all be switched when the FT232R one is used, or the program step would write from the wrong
    // structure.
    void *record = &x;
    std::uint32_t size = sizeof x;
    FT_EEPROM_HEADER *header = &x.common;
    FT_STATUS status = d.EEPROM_Read(h, &x, sizeof x, manufacturer, manufacturerId, description, serial);
    // Any failure of the FT-X read leads to the FT232R attempt, and only the status of the second
    // read is then reported.
    if (status != FT_OK) {
        r.common.deviceType = FT_DEVICE_232R;
        record = &r;
        size = sizeof r;
        header = &r.common;
        status = d.EEPROM_Read(h, &r, sizeof r, manufacturer, manufacturerId, description, serial);
    }
    bool ok = step(record == &x ? "read (FT-X)" : "read (FT232R)", status);
    if (ok) {
        std::printf("read: description=%s serial=%s serial-number=%s\n", description, serial,
                    header->SerNumEnable ? "on" : "off");
        // Only the texts named on the command line are replaced; both manufacturer texts go back
        // as they were read. snprintf cuts a longer description to 63 characters plus the
        // terminator.
        std::snprintf(description, sizeof description, "%s", newDescription.c_str());
        if (!newSerial.empty())
            std::snprintf(serial, sizeof serial, "%s", newSerial.c_str());
        // Without --serial-number the flag keeps the value just read from the EEPROM.
        if (!serialSwitch.empty())
            header->SerNumEnable = serialSwitch == "on" ? 1 : 0;
        ok = step("program", d.EEPROM_Program(h, record, size, manufacturer, manufacturerId, description, serial));
        if (ok && cycle)
            ok = step("cycle", d.CyclePort(h));
    }
    // Close stands left of && so that it runs even when an earlier step has failed; the other way
    // round the handle would stay open.
    ok = step("close", d.Close(h)) && ok;
    if (list(d) != 0)
        ok = false;
    return ok ? 0 : 1;
}

// Returns 0 as soon as libusb_reset_device has given an answer, whatever that answer is; the code
// is printed for the caller to judge. Only the first device that matches is tried.
int usbReset(const char *ids)
{
    unsigned vid = 0, pid = 0;
    // Both numbers are read as hexadecimal without a prefix: "0403:6001" gives vid 0x0403 and pid
    // 0x6001.
    if (std::sscanf(ids, "%x:%x", &vid, &pid) != 2)
        return usage();
    libusb_context *usb = nullptr;
    if (libusb_init(&usb) != 0) {
        std::printf("usb-reset: libusb_init failed\n");
        return 1;
    }
    libusb_device **devices = nullptr;
    // A negative count is a libusb error. The loop below then doesn't run, and there is no list to
    // free.
    const ssize_t count = libusb_get_device_list(usb, &devices);
    int result = 1;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(devices[i], &desc) != 0 || desc.idVendor != vid || desc.idProduct != pid)
            continue;
        libusb_device_handle *handle = nullptr;
        const int opened = libusb_open(devices[i], &handle);
        if (opened != 0) {
            std::printf("usb-reset: libusb_open: %s\n", libusb_error_name(opened));
            break;
        }
        std::printf("usb-reset: device %u on bus %u\n", libusb_get_device_address(devices[i]),
                    libusb_get_bus_number(devices[i]));
        const int rc = libusb_reset_device(handle);
        std::printf("usb-reset: libusb_reset_device = %d (%s)\n", rc, rc == 0 ? "success" : libusb_error_name(rc));
        libusb_close(handle);
        result = 0;
        break;
    }
    // The 1 also drops the reference held on each device in the list. This comes after the handle
    // is closed and before libusb_exit, which must be the last call on the context.
    if (count >= 0)
        libusb_free_device_list(devices, 1);
    if (result != 0)
        std::printf("usb-reset: no device %04x:%04x\n", vid, pid);
    libusb_exit(usb);
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // Handled before the driver is made, because the reset works on libusb directly and needs no
    // D2xxDriver.
    if (command == "usb-reset")
        return argc == 3 ? usbReset(argv[2]) : usage();
    std::string notice;
    std::unique_ptr<D2xxDriver> driver = ftdichip::makeLibftdiDriver(notice);
    if (!notice.empty())
        std::printf("notice: %s\n", notice.c_str());
    if (command == "list")
        return list(*driver);
    if (command == "program")
        return program(*driver, argc, argv);
    return usage();
}
