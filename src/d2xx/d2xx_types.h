// Our own declarations of the parts of FTDI's D2XX interface that this program
// uses: status codes, list/open flags, device types and the EEPROM records.
// Written from the interface's published behaviour; layouts are fixed-width so
// that a record can cross the C boundary of FTDI's library unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define FT_API __stdcall
#else
#define FT_API
#endif

using FT_STATUS = std::uint32_t;
using FT_HANDLE = void *;
using FT_DEVICE = std::uint32_t;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
    FT_DEVICE_LIST_NOT_READY = 19,
};

// FT_ListDevices flags.
constexpr std::uint32_t FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr std::uint32_t FT_LIST_BY_INDEX = 0x40000000u;
constexpr std::uint32_t FT_LIST_ALL = 0x20000000u;
constexpr std::uint32_t FT_LIST_MASK = FT_LIST_NUMBER_ONLY | FT_LIST_BY_INDEX | FT_LIST_ALL;

// FT_OpenEx / FT_ListDevices selectors.
constexpr std::uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1u;
constexpr std::uint32_t FT_OPEN_BY_DESCRIPTION = 2u;
constexpr std::uint32_t FT_OPEN_BY_LOCATION = 4u;

// Device types as FT_GetDeviceInfoDetail and FT_GetDeviceInfo report them
// (the interface numbers them in this order and only ever appends).
enum : FT_DEVICE {
    FT_DEVICE_BM = 0,
    FT_DEVICE_AM = 1,
    FT_DEVICE_100AX = 2,
    FT_DEVICE_UNKNOWN = 3,
    FT_DEVICE_2232C = 4,
    FT_DEVICE_232R = 5,
    FT_DEVICE_2232H = 6,
    FT_DEVICE_4232H = 7,
    FT_DEVICE_232H = 8,
    FT_DEVICE_X_SERIES = 9,
};

// FT_GetDeviceInfoDetail flags.
constexpr std::uint32_t FT_FLAGS_OPENED = 1u;    // open, in this or another process
constexpr std::uint32_t FT_FLAGS_HISPEED = 2u;   // on a high-speed port

// Buffer sizes of one FT_GetDeviceInfoDetail entry, terminating zero included.
constexpr std::size_t FT_DETAIL_SERIAL_BUFFER = 16;
constexpr std::size_t FT_DETAIL_DESCRIPTION_BUFFER = 64;

constexpr std::uint8_t FT_DRIVER_TYPE_D2XX = 0;
constexpr std::uint8_t FT_DRIVER_TYPE_VCP = 1;

// Longest texts a by-index query or FT_GetDeviceInfo hands back (without the
// terminating zero). Callers give the driver at least one byte more.
constexpr std::size_t FT_SERIAL_TEXT_MAX = 16;
constexpr std::size_t FT_DESCRIPTION_TEXT_MAX = 64;
// Size of each of the four string buffers of FT_EEPROM_Read / FT_EEPROM_Program,
// terminating zero included.
constexpr std::size_t FT_EEPROM_STRING_BUFFER = 64;

struct FT_EEPROM_HEADER {
    FT_DEVICE deviceType;        // 5 = FT232R, 9 = FT-X series
    std::uint16_t VendorId;
    std::uint16_t ProductId;
    std::uint8_t SerNumEnable;   // non-zero: serial number string is used
    std::uint16_t MaxPower;      // mA, 0 < MaxPower <= 500
    std::uint8_t SelfPowered;
    std::uint8_t RemoteWakeup;
    std::uint8_t PullDownEnable;
};

struct FT_EEPROM_232R {
    FT_EEPROM_HEADER common;
    std::uint8_t IsHighCurrent;
    std::uint8_t UseExtOsc;
    std::uint8_t InvertTXD;
    std::uint8_t InvertRXD;
    std::uint8_t InvertRTS;
    std::uint8_t InvertCTS;
    std::uint8_t InvertDTR;
    std::uint8_t InvertDSR;
    std::uint8_t InvertDCD;
    std::uint8_t InvertRI;
    std::uint8_t Cbus0;
    std::uint8_t Cbus1;
    std::uint8_t Cbus2;
    std::uint8_t Cbus3;
    std::uint8_t Cbus4;
    std::uint8_t DriverType;
};

struct FT_EEPROM_X_SERIES {
    FT_EEPROM_HEADER common;
    std::uint8_t ACSlowSlew;
    std::uint8_t ACSchmittInput;
    std::uint8_t ACDriveCurrent;   // mA: 4, 8, 12 or 16
    std::uint8_t ADSlowSlew;
    std::uint8_t ADSchmittInput;
    std::uint8_t ADDriveCurrent;   // mA: 4, 8, 12 or 16
    std::uint8_t Cbus0;
    std::uint8_t Cbus1;
    std::uint8_t Cbus2;
    std::uint8_t Cbus3;
    std::uint8_t Cbus4;
    std::uint8_t Cbus5;
    std::uint8_t Cbus6;
    std::uint8_t InvertTXD;
    std::uint8_t InvertRXD;
    std::uint8_t InvertRTS;
    std::uint8_t InvertCTS;
    std::uint8_t InvertDTR;
    std::uint8_t InvertDSR;
    std::uint8_t InvertDCD;
    std::uint8_t InvertRI;
    std::uint8_t BCDEnable;
    std::uint8_t BCDForceCbusPWREN;
    std::uint8_t BCDDisableSleep;
    std::uint16_t I2CSlaveAddress;
    std::uint32_t I2CDeviceId;     // 24 bits used
    std::uint8_t I2CDisableSchmitt;
    std::uint8_t FT1248Cpol;
    std::uint8_t FT1248Lsb;
    std::uint8_t FT1248FlowControl;
    std::uint8_t RS485EchoSuppress;
    std::uint8_t PowerSaveEnable;
    std::uint8_t DriverType;
};

static_assert(sizeof(FT_EEPROM_HEADER) == 16, "FT_EEPROM_HEADER must be 16 bytes");
static_assert(sizeof(FT_EEPROM_232R) == 32, "FT_EEPROM_232R must be 32 bytes");
static_assert(sizeof(FT_EEPROM_X_SERIES) == 56, "FT_EEPROM_X_SERIES must be 56 bytes");
static_assert(offsetof(FT_EEPROM_HEADER, MaxPower) == 10, "header layout");
static_assert(offsetof(FT_EEPROM_HEADER, SelfPowered) == 12, "header layout");
static_assert(offsetof(FT_EEPROM_232R, DriverType) == 31, "232R layout");
static_assert(offsetof(FT_EEPROM_X_SERIES, I2CSlaveAddress) == 40, "X layout");
static_assert(offsetof(FT_EEPROM_X_SERIES, I2CDeviceId) == 44, "X layout");
static_assert(offsetof(FT_EEPROM_X_SERIES, DriverType) == 54, "X layout");
