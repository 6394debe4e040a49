// Entry point of the emulator test binaries: makes sure umockdev's preload is
// loaded (re-running itself with it if needed; exit code 77 = skipped when it
// is not installed) and builds the testbed before anything starts libusb.
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "emulator_main.h"

namespace {

ftdiemu::Testbed *sharedTestbed = nullptr;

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
    if (!listingOnly(argc, argv) && !ftdiemu::ensurePreload(argv)) {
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

bool eventually(const std::function<bool()> &condition)
{
    for (int i = 0; i < 200; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}
