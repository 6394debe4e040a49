#include "chipdriver/chip_access.h"

#include <chrono>
#include <thread>

namespace chip {

const char *toString(ChipResult result)
{
    switch (result) {
    case ChipResult::Ok:
        return "ok";
    case ChipResult::IoError:
        return "transfer failed";
    case ChipResult::Gone:
        return "chip no longer attached";
    case ChipResult::AccessDenied:
        return "access denied";
    case ChipResult::Busy:
        return "chip in use by another program";
    case ChipResult::NotFound:
        return "no such chip";
    case ChipResult::NotSupported:
        return "not supported by the driver";
    }
    return "unknown result";
}

void pauseBeforeRepeat() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace chip
