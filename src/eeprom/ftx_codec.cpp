#include "eeprom/ftx_codec.h"
