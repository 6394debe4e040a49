// libftdi contexts made and freed in this process: for a test program that
// links ftdi_context_count.cpp, whose ftdi_new() and ftdi_free() come before
// libftdi's and count each call that makes or frees one.
#pragma once

namespace ftdicontexts {

int made();
int freed();

}  // namespace ftdicontexts
