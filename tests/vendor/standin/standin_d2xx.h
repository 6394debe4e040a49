// The stand-in D2XX library: the same C calls as FTDI's library, answered by
// our EEPROM driver over simulated adapters, plus test controls. Tests reach
// it only through the loader (the seven calls) and through these controls,
// looked up by name, so everything crosses a real library boundary.
//
// A program that loads the library itself (the real program in an end-to-end
// run) is controlled through the environment instead:
//   USBE_STANDIN_IMAGES  image files (see StandIn_PlugFile) separated by ';',
//                        plugged in that order when the library is loaded
//   USBE_STANDIN_OUT     a folder; every plugged chip's current EEPROM image is
//                        written there as adapter<N>.bin (N: its chip number)
//                        after every FT_EEPROM_Program and when the library is
//                        unloaded
// Problems with either (a file that cannot be plugged, an image that cannot be
// written) are reported on stderr.
#pragma once

#include "d2xx/d2xx_types.h"

// Test controls. Chip numbers count plugged chips from 0 in plugging order.
extern "C" {
// Unplugs every chip, closes every handle and clears every injected fault.
using StandInResetFn = void(FT_API *)();
// Plugs a chip loaded from an image file (see sim::SimChip::fromFile);
// returns its number, or -1 when the file cannot be used.
using StandInPlugFileFn = int(FT_API *)(const char *path);
// Plugs a factory-fresh chip (family 0: FT232R, 1: FT-X); returns its number or -1.
using StandInPlugNewFn = int(FT_API *)(int family, const char *manufacturer,
                                       const char *description, const char *serial);
// Returns 0, or -1 for an unknown or already unplugged chip.
using StandInUnplugFn = int(FT_API *)(int chip);
// Copies up to `size` bytes of the chip's current EEPROM image into `buffer`
// and returns the image's size (128 or 256), or -1 for an unknown chip.
using StandInReadImageFn = int(FT_API *)(int chip, unsigned char *buffer, unsigned size);
// The chip's transfers n .. n+count-1 from now fail with an I/O error
// (1 = the next one).
using StandInFailTransferAtFn = int(FT_API *)(int chip, unsigned n, unsigned count);
// The next call of the named D2XX function (e.g. "FT_CyclePort") returns
// `status` without doing anything.
using StandInForceStatusFn = void(FT_API *)(const char *function, FT_STATUS status);
}
