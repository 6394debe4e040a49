// The real program's driver on Linux where libusb cannot start (this test
// program's libusb_init fails, see no_usb_access.cpp): the operator is told
// once at start-up, with libusb's reason, instead of a window that silently
// never finds an adapter.
#include <gtest/gtest.h>

#include "backends/platform/platform_driver.h"

TEST(PlatformDriverWithoutUsbAccess, GivesTheStartUpNoticeAndListsNothing)
{
    PlatformDriver platform = makePlatformDriver();
    ASSERT_NE(platform.driver, nullptr);
    EXPECT_EQ(platform.notice,
              "Kein Zugriff auf USB m\xC3\xB6glich (libusb_init: LIBUSB_ERROR_OTHER). "
              "Es werden keine Adapter gefunden.");
    std::uint32_t count = 0;
    EXPECT_EQ(platform.driver->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_IO_ERROR);
}
