#include "backends/platform/platform_driver.h"

#if defined(_WIN32)
#include "backends/ftd2xx/ftd2xx_bus.h"
#elif defined(USBE_HAVE_LIBFTDI)
#include "backends/libftdi/libftdi_bus.h"
#else
#include "backends/sim/sim_chip.h"
#include "chipdriver/eeprom_driver.h"
#endif

#if defined(_WIN32)

// Real chips through FTDI's D2XX library, loaded from trusted places only.
PlatformDriver makePlatformDriver()
{
    PlatformDriver result;
    result.driver = ftd2xx::makeFtd2xxDriver(result.notice);
    return result;
}

#elif defined(USBE_HAVE_LIBFTDI)

// Real chips through libusb and libftdi1.
PlatformDriver makePlatformDriver()
{
    PlatformDriver result;
    result.driver = ftdichip::makeLibftdiDriver(result.notice);
    return result;
}

#else

namespace {

// A platform without a real backend: a bus with no adapters attached.
class EmptyBusDriver : public EepromDriver {
public:
    EmptyBusDriver() : EepromDriver(bus_) {}

private:
    sim::SimBus bus_;
};

}  // namespace

PlatformDriver makePlatformDriver() { return {std::make_unique<EmptyBusDriver>(), {}}; }

#endif
