// Entry point of the emulator test binaries: makes sure umockdev's preload is
// loaded (re-running itself with it if needed; exit code 77 = skipped when it
// is not installed) and builds the testbed before anything starts libusb.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "emulator_main.h"

namespace {

ftdiemu::Testbed *sharedTestbed = nullptr;

bool preloadInMemory()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libumockdev-preload") != std::string::npos)
            return true;
    return false;
}

bool listingOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

}  // namespace

ftdiemu::Testbed &testbed() { return *sharedTestbed; }

int main(int argc, char **argv)
{
    if (!listingOnly(argc, argv) && !preloadInMemory()) {
        if (!std::getenv("USBE_PRELOAD_RETRIED")) {
            setenv("USBE_PRELOAD_RETRIED", "1", 1);
            setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
            execv("/proc/self/exe", argv);
        }
        std::fprintf(stderr, "libumockdev-preload.so.0 is not available: skipping\n");
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (listingOnly(argc, argv))
        return RUN_ALL_TESTS();
    ftdiemu::Testbed bed;  // before any libusb_init in this process
    sharedTestbed = &bed;
    const int result = RUN_ALL_TESTS();
    sharedTestbed = nullptr;
    return result;
}
