#include "backends/sim/sim_chip.h"
