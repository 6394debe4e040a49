#include "chipdriver/chip_access.h"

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
    }
    return "unknown result";
}

}  // namespace chip
