// libusb as it behaves on a machine without USB access: its start fails
// with LIBUSB_ERROR_OTHER, as where it finds no usbfs or cannot watch for
// devices. Linked into a test program, this stands in for libusb's own
// libusb_init (the program's objects come before the shared library).
#include <libusb.h>

extern "C" int LIBUSB_CALL libusb_init(libusb_context **context)
{
    if (context)
        *context = nullptr;
    return LIBUSB_ERROR_OTHER;
}
