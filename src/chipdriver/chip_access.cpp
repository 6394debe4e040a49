#include "chipdriver/chip_access.h"
