// The stand-in D2XX library: the calls of FTDI's library that the program
// uses (ftd2xx_calls.h), served by simulated adapters as FTDI's library
// serves them over real chips, word by word: listing, opening (by serial
// number, description or location), FT_ReadEE / FT_WriteEE, the latency
// timer and the port cycle, with the chips' own rules (FT232R words are only
// stored under the 0x77 latency unlock and in even/odd pairs; FT-X factory
// words are refused). A chip whose checksum is wrong is listed with its
// built-in description and no serial number, and FT_OpenEx by an empty serial
// number finds nothing (it is reached by location).
//
// It also has FT_EEPROM_Read and FT_EEPROM_Program, modelled on FTDI's
// record-level calls: the whole configuration area is rebuilt from the record
// and the strings and every word of it written, nothing read back. As FTDI's
// FT_EEPROM_Read, the read does not check the checksum (an image whose
// checksum is wrong is decoded all the same) and answers
// FT_EEPROM_NOT_PROGRAMMED for a blank one. The program must call neither;
// the call counts show it.
//
// Every D2XX call is counted and logged, and faults can be injected at any
// call. Tests reach the library only through the loader and the controls
// below, looked up by name, so everything crosses a real library boundary.
//
// A program that loads the library itself (the real program in an
// end-to-end run) is controlled through the environment instead:
//   USBE_STANDIN_IMAGES  image files (see StandIn_PlugFile) separated by ';',
//                        plugged in that order when the library is loaded
//   USBE_STANDIN_FAULTS  faults armed when the library is loaded, separated
//                        by ';', each "kind:function:n[:count[:value]]" with
//                        kind fail, ignore or pull, function a D2XX call name
//                        or * for any call, and value the status of a failed
//                        call or the milliseconds until a pulled adapter is
//                        plugged in again (see StandIn_InjectFault)
//   USBE_STANDIN_OUT     a folder; every plugged chip's current EEPROM image
//                        is written there as adapter<N>.bin (N: its chip
//                        number), and the call counts as calls.txt (one line
//                        "<call> <count>" per call made), after every
//                        FT_CyclePort and FT_Close, when an adapter is pulled
//                        and when the library is unloaded
//   USBE_STANDIN_LOG     a file every call is appended to, one line each
// Problems with any of them are reported on stderr.
#pragma once

#include "d2xx/d2xx_types.h"

// Fault kinds for StandIn_InjectFault.
enum StandInFaultKind {
    // The call returns the given status (FT_IO_ERROR when 0) and does nothing.
    StandInFailCall = 0,
    // An FT_WriteEE is acknowledged (FT_OK) but stores nothing; any other
    // call is served as usual.
    StandInIgnoreWrite = 1,
    // The adapter is pulled just before the call is served: the chip the
    // call's handle belongs to, or for a call without one the first plugged
    // chip. Its handles stay dead (every call on them answers FT_IO_ERROR,
    // as FTDI's library does, or the status set with
    // StandIn_SetDeadHandleStatus; FT_Close answers FT_OK); it is plugged in
    // again, at a new location, once the given milliseconds have passed (at
    // the first call after that; 0: at the next call), never when negative.
    StandInPullAdapter = 2,
};

// Test controls. Chip numbers count plugged chips from 0 in plugging order.
extern "C" {
// Unplugs every chip, closes every handle, clears every injected fault, the
// call counts and the log.
using StandInResetFn = void(FT_API *)();
// Plugs a chip loaded from an image file (see sim::SimChip::fromFile);
// returns its number, or -1 when the file cannot be used.
using StandInPlugFileFn = int(FT_API *)(const char *path);
// Plugs a chip holding `image` (128 bytes: FT232R, 256 bytes: FT-X); returns
// its number, or -1 for an image of another size.
using StandInPlugImageFn = int(FT_API *)(const unsigned char *image, unsigned size);
// Plugs a factory-fresh chip (family 0: FT232R, 1: FT-X); returns its number or -1.
using StandInPlugNewFn = int(FT_API *)(int family, const char *manufacturer,
                                       const char *description, const char *serial);
// Plugs an FTDI chip of another family (an FT_DEVICE type other than 232R
// and X series): it is listed with that type, ID 0403:6014 and these strings,
// and cannot be opened. Returns its number or -1.
using StandInPlugOtherFn = int(FT_API *)(FT_DEVICE type, const char *description,
                                         const char *serial);
// Returns 0, or -1 for an unknown or already unplugged chip.
using StandInUnplugFn = int(FT_API *)(int chip);
// Plugs an unplugged chip in again, at a new location. Returns 0, or -1 for
// an unknown or plugged chip.
using StandInReplugFn = int(FT_API *)(int chip);
// Another program holds the chip open (held != 0) or lets it go: while held,
// the chip is listed with FT_FLAGS_OPENED and without serial number and
// description, and FT_OpenEx answers FT_DEVICE_NOT_OPENED.
using StandInHoldElsewhereFn = int(FT_API *)(int chip, int held);
// Copies up to `size` bytes of the chip's current EEPROM image into `buffer`
// and returns the image's size (128 or 256), or -1 for an unknown chip.
using StandInReadImageFn = int(FT_API *)(int chip, unsigned char *buffer, unsigned size);
// Arms a fault (StandInFaultKind) at the n-th call from now of `function`
// (null or "*": any D2XX call; n = 1: the next one), for `count` such calls
// in a row (fail and ignore; at least 1). `value` is the failed call's
// status, or the pulled adapter's milliseconds off the bus. Returns 0, or -1
// for a kind, n or count that cannot be.
using StandInInjectFaultFn = int(FT_API *)(int kind, const char *function, unsigned n,
                                           unsigned count, int value);
// How often `function` (null: any D2XX call) was called since the last reset.
using StandInCallCountFn = unsigned(FT_API *)(const char *function);
// Copies the call log (one line per call: number, call, arguments, status)
// into `buffer` (at most `size` bytes with the terminating zero) and returns
// the log's full length.
using StandInCallLogFn = unsigned(FT_API *)(char *buffer, unsigned size);
// What calls on the handle of a pulled adapter answer from now on until the
// next reset (FT_IO_ERROR, as FTDI's library answers).
using StandInSetDeadHandleStatusFn = void(FT_API *)(FT_STATUS status);
// Zeroes the call counts and clears the log.
using StandInResetCallsFn = void(FT_API *)();
}
