// Device nodes that refuse an open now and then, as the kernel refuses it:
// for a test program that links node_open_faults.cpp, whose open() comes
// before the C library's (and umockdev's) for every library in the process.
#pragma once

#include <string>

namespace nodeopen {

// Of the opens of the device node `path` from now, the `nth` (1 = the next
// one) and the `count - 1` after it fail with `error` (EACCES: the node's
// rights are not, or no longer, the caller's).
void refuse(const std::string &path, unsigned nth, unsigned count, int error);
// Opens planned to be refused that have not come yet.
unsigned pending();

}  // namespace nodeopen
