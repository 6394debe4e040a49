#include "chipdriver/eeprom_driver.h"
