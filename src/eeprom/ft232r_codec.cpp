#include "eeprom/ft232r_codec.h"
