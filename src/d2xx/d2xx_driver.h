// The D2XX-shaped driver the program talks to. Every call has the argument
// conventions and status semantics of the D2XX function of the same name, so
// the device-access module runs unchanged over FTDI's own library, over our
// EEPROM driver (simulated or libftdi chips) or over a recording fake.
#pragma once

#include "d2xx/d2xx_types.h"

class D2xxDriver {
public:
    virtual ~D2xxDriver() = default;

    // FT_LIST_NUMBER_ONLY: arg1 is a uint32_t* receiving the count.
    // FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER / FT_OPEN_BY_DESCRIPTION:
    //   arg1 is the index cast to a pointer, arg2 a char buffer receiving the
    //   zero-terminated text (at most FT_SERIAL_TEXT_MAX / FT_DESCRIPTION_TEXT_MAX
    //   characters plus the zero).
    virtual FT_STATUS ListDevices(void *arg1, void *arg2, std::uint32_t flags) = 0;
    // FT_OPEN_BY_SERIAL_NUMBER / FT_OPEN_BY_DESCRIPTION: arg is a zero-terminated text.
    virtual FT_STATUS OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle) = 0;
    virtual FT_STATUS Close(FT_HANDLE handle) = 0;
    // serial receives at most FT_SERIAL_TEXT_MAX characters plus the zero,
    // description at most FT_DESCRIPTION_TEXT_MAX plus the zero.
    virtual FT_STATUS GetDeviceInfo(FT_HANDLE handle, FT_DEVICE *type, std::uint32_t *id,
                                    char *serial, char *description, void *reserved) = 0;
    virtual FT_STATUS CyclePort(FT_HANDLE handle) = 0;
    // data points to an FT_EEPROM_232R or FT_EEPROM_X_SERIES whose header's
    // deviceType is set; size is that record's size. Each string buffer holds
    // FT_EEPROM_STRING_BUFFER bytes.
    virtual FT_STATUS EEPROM_Read(FT_HANDLE handle, void *data, std::uint32_t size,
                                  char *manufacturer, char *manufacturerId,
                                  char *description, char *serialNumber) = 0;
    virtual FT_STATUS EEPROM_Program(FT_HANDLE handle, void *data, std::uint32_t size,
                                     char *manufacturer, char *manufacturerId,
                                     char *description, char *serialNumber) = 0;
};
