#include "eeprom/eeprom_common.h"
