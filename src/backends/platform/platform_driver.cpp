#include "backends/platform/platform_driver.h"

#include "backends/sim/sim_chip.h"
#include "chipdriver/eeprom_driver.h"

namespace {

// Until a real backend is wired in: a bus with no adapters attached.
class EmptyBusDriver : public EepromDriver {
public:
    EmptyBusDriver() : EepromDriver(bus_) {}

private:
    sim::SimBus bus_;
};

}  // namespace

PlatformDriver makePlatformDriver() { return {std::make_unique<EmptyBusDriver>(), {}}; }
