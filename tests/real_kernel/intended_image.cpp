// The image an adapter must hold after the operator's reprogramming, made by
// the same engine over a simulated chip, to compare with what a real adapter
// (or an emulated one behind the real kernel) holds afterwards:
//
//   intended_image <before.bin> <designation> <intended.bin>
//
// Loads <before.bin> (with its "<name>.words40-4f.bin" beside it for FT232R)
// into a simulated chip, reprograms it as the program does (the designation
// as description, the serial number enabled) and writes the chip's image to
// <intended.bin>. Prints what the kernel must make of the change when the
// program resets the port: "kernel after the reset: kept" when only the
// product string changed (the kernel keeps the device and its cached
// strings), "kernel after the reset: enumerated anew" when the device
// descriptor, the configuration descriptor or the serial string changed (the
// kernel sees "device firmware changed"). Exit code 0, or 2 on an error.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "backends/sim/sim_chip.h"
#include "chipdriver/eeprom_driver.h"
#include "d2xx_reprogramming.h"

namespace {

// What the kernel compares after a reset (descriptors_changed): the device
// and configuration descriptors and the serial string, not the product string.
struct KernelView {
    std::uint16_t vendor = 0, product = 0;
    std::string serial;
    bool hasSerial = false;
    eeprom::Bytes configBytes;  // power attributes and current (bytes 0x08, 0x09)

    bool operator==(const KernelView &o) const
    {
        return vendor == o.vendor && product == o.product && serial == o.serial &&
               hasSerial == o.hasSerial && configBytes == o.configBytes;
    }
};

KernelView kernelView(const sim::SimChip &chip)
{
    KernelView view;
    view.vendor = chip.liveVendorId();
    view.product = chip.liveProductId();
    view.serial = chip.liveStrings().serial;
    view.hasSerial = !view.serial.empty();
    const eeprom::Bytes image = chip.configImage();
    view.configBytes = {image[0x08], image[0x09]};
    return view;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: intended_image <before.bin> <designation> <intended.bin>\n");
        return 2;
    }
    const std::string beforePath = argv[1];
    std::shared_ptr<sim::SimChip> chip = sim::SimChip::fromFile(beforePath);
    if (!chip) {
        std::fprintf(stderr, "intended_image: %s is no FT232R or FT-X image\n", beforePath.c_str());
        return 2;
    }

    sim::SimBus bus;
    bus.plug(chip);
    const KernelView before = kernelView(*chip);
    EepromDriver driver(bus);
    const d2xxrun::Outcome run = d2xxrun::reprogram(driver, d2xxrun::polledSerial(driver), argv[2]);
    if (run.anyFailure() || !run.programmed) {
        std::fprintf(stderr, "intended_image: the simulated reprogramming of %s failed\n",
                     beforePath.c_str());
        return 2;
    }
    const eeprom::Bytes intended = chip->configImage();
    std::printf("kernel after the reset: %s\n",
                kernelView(*chip) == before ? "kept" : "enumerated anew");

    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(intended.data()),
              static_cast<std::streamsize>(intended.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "intended_image: cannot write %s\n", argv[3]);
        return 2;
    }
    return 0;
}
