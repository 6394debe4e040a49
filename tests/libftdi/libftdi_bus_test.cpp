// The real libusb/libftdi path, driven through EepromDriver, against emulated
// FT232R and FT-X adapters.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backends/libftdi/libftdi_bus.h"
#include "chipdriver/eeprom_driver.h"
#include "emulator_main.h"
#include "ftdi_context_count.h"
#include "node_open_faults.h"

using ftdiemu::Answer;
using ftdiemu::Chip;
using ftdiemu::Family;
using ftdiemu::Request;

namespace {

const std::string kVectors = USBE_VECTORS_DIR;
const char *const kFt232r = "ft232r_ninjascan_factory_A6RHGU7S.bin";  // has factory words
const char *const kFtx = "ftx_forum_ft230x_DAWEG746.bin";
const char *const kDesignation = "DEV-A1B2-2408-12345-XY";  // 22 characters

std::uint16_t checksum(const std::vector<std::uint8_t> &image, Family family)
{
    std::uint16_t crc = 0xAAAA;
    const std::size_t last = image.size() / 2 - 1;
    for (std::size_t w = 0; w < last; ++w) {
        if (family == Family::FTX && w == 0x12)
            w = 0x40;
        crc ^= ftdiemu::imageWord(image, w);
        crc = static_cast<std::uint16_t>((crc << 1) | (crc >> 15));
    }
    return crc;
}

void setWord(std::vector<std::uint8_t> &image, std::size_t w, std::uint16_t v)
{
    image[2 * w] = v & 0xFF;
    image[2 * w + 1] = v >> 8;
}

class LibftdiBusTest : public ::testing::Test {
protected:
    std::shared_ptr<Chip> plug(const std::string &file, ftdiemu::PlugOptions options = {})
    {
        auto chip = Chip::fromFile(kVectors + "/" + file);
        testbed().plug(chip, options);
        chips_.push_back(chip);
        return chip;
    }
    std::shared_ptr<Chip> plug(std::shared_ptr<Chip> chip, ftdiemu::PlugOptions options = {})
    {
        testbed().plug(chip, options);
        chips_.push_back(chip);
        return chip;
    }
    void unplug(const std::shared_ptr<Chip> &chip)
    {
        testbed().unplug(chip);
        chips_.erase(std::find(chips_.begin(), chips_.end(), chip));
    }
    void TearDown() override
    {
        driver_.reset();
        bus_.reset();
        for (auto &chip : chips_)
            testbed().unplug(chip);
    }

    // The bus and driver are made after the chips are plugged, as when the
    // program starts with adapters attached.
    EepromDriver &driver()
    {
        if (!driver_) {
            bus_ = std::make_unique<ftdichip::LibftdiBus>();
            driver_ = std::make_unique<EepromDriver>(*bus_);
        }
        return *driver_;
    }

    std::uint32_t count()
    {
        std::uint32_t n = 0;
        EXPECT_EQ(driver().ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
        return n;
    }
    std::string listed(std::uint32_t index, std::uint32_t selector)
    {
        char text[80] = {};
        const FT_STATUS status =
            driver().ListDevices(reinterpret_cast<void *>(static_cast<std::uintptr_t>(index)), text,
                                 FT_LIST_BY_INDEX | selector);
        return status == FT_OK ? text : "<status " + std::to_string(status) + ">";
    }
    // One poll as the window makes it: count, then description and serial of each.
    std::vector<std::string> poll()
    {
        std::vector<std::string> out;
        const std::uint32_t n = count();
        for (std::uint32_t i = 0; i < n; ++i)
            out.push_back(listed(i, FT_OPEN_BY_DESCRIPTION) + "|" + listed(i, FT_OPEN_BY_SERIAL_NUMBER));
        return out;
    }
    FT_HANDLE open(const std::string &serial, FT_STATUS expected = FT_OK)
    {
        std::vector<char> text(serial.begin(), serial.end());
        text.push_back('\0');
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(driver().OpenEx(text.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle), expected) << serial;
        return handle;
    }

    std::vector<std::shared_ptr<Chip>> chips_;
    std::unique_ptr<ftdichip::LibftdiBus> bus_;
    std::unique_ptr<EepromDriver> driver_;
};

// Record and strings as FT_EEPROM_Read hands them out, for either family.
struct Eeprom {
    FT_EEPROM_232R r{};
    FT_EEPROM_X_SERIES x{};
    char manufacturer[FT_EEPROM_STRING_BUFFER] = {};
    char manufacturerId[FT_EEPROM_STRING_BUFFER] = {};
    char description[FT_EEPROM_STRING_BUFFER] = {};
    char serial[FT_EEPROM_STRING_BUFFER] = {};
    Family family;

    explicit Eeprom(Family f) : family(f)
    {
        r.common.deviceType = FT_DEVICE_232R;
        x.common.deviceType = FT_DEVICE_X_SERIES;
    }
    void *record() { return family == Family::FT232R ? static_cast<void *>(&r) : &x; }
    std::uint32_t size() const
    {
        return family == Family::FT232R ? sizeof r : sizeof x;
    }
    FT_STATUS read(D2xxDriver &d, FT_HANDLE h)
    {
        return d.EEPROM_Read(h, record(), size(), manufacturer, manufacturerId, description, serial);
    }
    FT_STATUS program(D2xxDriver &d, FT_HANDLE h)
    {
        return d.EEPROM_Program(h, record(), size(), manufacturer, manufacturerId, description, serial);
    }
    bool sameRecord(const Eeprom &o) const
    {
        return family == Family::FT232R ? std::memcmp(&r, &o.r, sizeof r) == 0
                                        : std::memcmp(&x, &o.x, sizeof x) == 0;
    }
};

// Image of the FT-X adapter without a serial number (its enable bit clear),
// as a factory-fresh adapter of some makers comes: two of them show the same
// strings.
std::vector<std::uint8_t> ftxImageWithoutSerial()
{
    auto image = ftdiemu::readFile(kVectors + "/" + kFtx);
    image[0x0A] &= ~0x08;
    setWord(image, 0x7F, checksum(image, Family::FTX));
    return image;
}

// ---------------------------------------------------------------------------
// Listing

TEST_F(LibftdiBusTest, ListsBothFamiliesFromSysfsWithoutAnyTransfer)
{
    auto r = plug(kFt232r);
    auto x = plug(kFtx);
    // One without a serial number: the kernel has no serial attribute, as
    // the adapter has no such string, and sysfs has all it has.
    auto n = plug(std::make_shared<Chip>(Family::FTX, ftxImageWithoutSerial()));
    std::vector<chip::ChipInfo> chips;
    driver();
    ASSERT_EQ(bus_->enumerate(chips), chip::ChipResult::Ok);
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0].location, "1-1");
    EXPECT_EQ(chips[0].family, chip::Family::FT232R);
    EXPECT_EQ(chips[0].bcdDevice, 0x0600);
    EXPECT_EQ(chips[0].manufacturer, "FTDI");
    EXPECT_EQ(chips[1].location, "1-2");
    EXPECT_EQ(chips[1].family, chip::Family::FTX);
    EXPECT_EQ(chips[1].productId, 0x6015);

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(poll(), (std::vector<std::string>{"FT232R USB UART|A6RHGU7S",
                                                     "FT230X Basic UART|DAWEG746", "FT230X Basic UART|"}));
    EXPECT_EQ(r->counts().controlTransfers(), 0u);
    EXPECT_EQ(x->counts().controlTransfers(), 0u);
    EXPECT_EQ(n->counts().controlTransfers(), 0u);
    EXPECT_TRUE(r->kernelDriverBound());
}

// Where sysfs shows no folder for an adapter libusb lists (gone from it
// before libusb's list is, or hidden from the program), the adapter is named
// by its port path as libusb gives it: the name an open looks for.
TEST_F(LibftdiBusTest, WithoutASysfsFolderAnAdapterIsNamedByItsPortPath)
{
    auto x = plug(kFtx, {true, 3});
    driver();
    std::vector<chip::ChipInfo> chips;
    ASSERT_EQ(bus_->enumerate(chips), chip::ChipResult::Ok);
    ASSERT_EQ(chips.size(), 1u);
    ASSERT_EQ(chips[0].location, "1-3");
    const std::string link = testbed().rootDir() + "/sys/bus/usb/devices/1-3";
    ASSERT_EQ(::unlink(link.c_str()), 0) << link;

    ASSERT_EQ(bus_->enumerate(chips), chip::ChipResult::Ok);
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0].location, "1-3");
}

// One libftdi context serves every open in turn, and the bus frees it.
TEST_F(LibftdiBusTest, OneLibftdiContextServesEveryOpenAndGoesWithTheBus)
{
    plug(kFtx);
    driver();
    const int madeBefore = ftdicontexts::made(), freedBefore = ftdicontexts::freed();
    for (int i = 0; i < 3; ++i) {
        FT_HANDLE h = open("DAWEG746");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(driver().Close(h), FT_OK);
    }
    EXPECT_EQ(ftdicontexts::made() - madeBefore, 1);
    driver_.reset();
    bus_.reset();
    EXPECT_EQ(ftdicontexts::freed() - freedBefore, ftdicontexts::made() - madeBefore);
}

// Adapters come in the order of their ports as numbers, not as text: port 2
// before port 10 ("1-10" would sort before "1-2"). The window works on the
// last one listed, so the order decides which adapter the operator writes.
TEST_F(LibftdiBusTest, ListedByPortNumberNotByLocationText)
{
    plug(kFtx, {true, 10});
    plug(kFt232r, {true, 2});
    std::vector<chip::ChipInfo> chips;
    driver();
    ASSERT_EQ(bus_->enumerate(chips), chip::ChipResult::Ok);
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[0].location, "1-2");
    EXPECT_EQ(chips[1].location, "1-10");
    EXPECT_EQ(poll(), (std::vector<std::string>{"FT232R USB UART|A6RHGU7S",
                                                 "FT230X Basic UART|DAWEG746"}));
}

TEST_F(LibftdiBusTest, OtherDevicesAndCustomIdsAreNotListed)
{
    // A hand-made FT232R image with another vendor's id enumerates as 10c4:0197.
    plug("ft232r_ninjascan_custom_10c4_0197.bin");
    plug("ftx_sq50re_ft240x_scanaquad.bin");  // PID 7fd0
    // An older chip with the FT232R's ids, told apart by its release only
    // (an FT232BM: 0x0400); its external EEPROM has another layout, which
    // the FT232R's would damage.
    auto older = Chip::fromFile(kVectors + "/" + kFt232r);
    older->setRelease(0x0400);
    plug(older);
    plug(kFtx);
    EXPECT_EQ(poll(), (std::vector<std::string>{"FT230X Basic UART|DAWEG746"}));
}

// Strings as an adapter may serve them, read from sysfs (the kernel's UTF-8)
// and from the adapter itself (UTF-16): a character beyond Latin-1 reads as
// '?' (from the adapter each half of a surrogate pair does); a byte left
// over after the last whole character is no part of the text. Each case
// changes the FT-X image's product string, "FT230X Basic UART", at the
// offset given.
struct ServedString {
    const char *what;
    void (*change)(std::vector<std::uint8_t> &image, std::size_t product);
    const char *fromSysfs;
    const char *fromAdapter;
};

const ServedString kServedStrings[] = {
    {"U+0154 for the 'T', its low byte still 'T'",
     [](std::vector<std::uint8_t> &image, std::size_t product) { image[product + 5] = 0x01; },
     "F?230X Basic UART|DAWEG746", "F?230X Basic UART|DAWEG746"},
    {"U+1F600 (a surrogate pair) for \"T2\"",
     [](std::vector<std::uint8_t> &image, std::size_t product) {
         const std::uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE};
         std::copy(std::begin(pair), std::end(pair), image.begin() + product + 4);
     },
     "F?30X Basic UART|DAWEG746", "F??30X Basic UART|DAWEG746"},
    {"an odd length: one byte more than the whole characters",
     [](std::vector<std::uint8_t> &image, std::size_t product) {
         ++image[product];  // the descriptor's own length byte
         ++image[0x11];     // and the length the chip serves
     },
     "FT230X Basic UART|DAWEG746", "FT230X Basic UART|DAWEG746"},
};

TEST_F(LibftdiBusTest, StringsAsTheAdapterServesThem)
{
    for (const ServedString &c : kServedStrings) {
        SCOPED_TRACE(c.what);
        auto image = ftdiemu::readFile(kVectors + "/" + kFtx);
        const std::size_t product = image[0x10];
        ASSERT_EQ(std::string(image.begin() + product + 2, image.begin() + product + 6),
                  std::string("F\0T\0", 4));
        c.change(image, product);
        setWord(image, 0x7F, checksum(image, Family::FTX));
        for (bool sysfsStrings : {true, false}) {
            SCOPED_TRACE(sysfsStrings ? "strings from sysfs" : "strings read from the adapter");
            auto chip = plug(std::make_shared<Chip>(Family::FTX, image), {sysfsStrings});
            EXPECT_EQ(poll(), (std::vector<std::string>{sysfsStrings ? c.fromSysfs : c.fromAdapter}));
            driver_.reset();
            bus_.reset();
            unplug(chip);
        }
    }
}

TEST_F(LibftdiBusTest, StringsMissingFromSysfsAreReadOnceThenCached)
{
    auto r = plug(kFt232r, {/*sysfsStrings=*/false});
    EXPECT_EQ(poll(), (std::vector<std::string>{"FT232R USB UART|A6RHGU7S"}));
    const unsigned first = r->counts().stringDescriptors;
    EXPECT_EQ(first, 4u);  // language ids, manufacturer, product, serial
    r->resetCounts();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(poll(), (std::vector<std::string>{"FT232R USB UART|A6RHGU7S"}));
    EXPECT_EQ(r->counts().controlTransfers(), 0u);
    EXPECT_FALSE(r->claimed());
    EXPECT_TRUE(r->kernelDriverBound());
}

// Where sysfs lacks a string (the kernel could not read it at plug-in) and
// the adapter cannot be opened for lack of rights, the poll shows what sysfs
// has: the adapter is still listed by its description.
TEST_F(LibftdiBusTest, WithoutRightsAStringMissingFromSysfsLeavesTheOthers)
{
    auto x = plug(kFtx);
    testbed().removeAttribute(x, "serial");
    testbed().setNodeMode(x, 0600);
    {
        ftdiemu::WithoutFileOverride asUser;
        testbed().setNodeMode(x, 0000);
        EXPECT_EQ(poll(), (std::vector<std::string>{"FT230X Basic UART|"}));
    }
    testbed().setNodeMode(x, 0644);
    EXPECT_EQ(x->counts().controlTransfers(), 0u);
}

TEST_F(LibftdiBusTest, PollsFollowPlugAndUnplug)
{
    EXPECT_TRUE(poll().empty());
    auto x = plug(kFtx);
    EXPECT_TRUE(eventually([&] { return count() == 1; }));
    unplug(x);
    EXPECT_TRUE(eventually([&] { return count() == 0; }));
}

// URBs still pending when a program closes the device node go with it, as in
// the kernel: a node opened later reaps none of them (its connection to the
// emulation may be given the closed one's memory, which must not make the
// old URBs its own). Made many times, as that reuse is not certain each time.
TEST_F(LibftdiBusTest, UrbsOfAClosedNodeAreNotReapedThroughALaterOne)
{
    auto x = plug(kFtx);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const int first = ::open(x->devNode().c_str(), O_RDWR);
        ASSERT_GE(first, 0);
        unsigned char buffer[64];
        usbdevfs_urb urb{};
        urb.type = USBDEVFS_URB_TYPE_BULK;
        urb.endpoint = 0x81;
        urb.buffer = buffer;
        urb.buffer_length = sizeof buffer;
        ASSERT_EQ(::ioctl(first, USBDEVFS_SUBMITURB, &urb), 0);
        ::close(first);
        const int later = ::open(x->devNode().c_str(), O_RDWR);
        ASSERT_GE(later, 0);
        void *reaped = nullptr;
        errno = 0;
        EXPECT_EQ(::ioctl(later, USBDEVFS_REAPURBNDELAY, &reaped), -1);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_EQ(reaped, nullptr);
        ::close(later);
    }
}

// ---------------------------------------------------------------------------
// Opening

TEST_F(LibftdiBusTest, OpenDetachesTheSerialDriverOnlyWhileOpen)
{
    auto r = plug(kFt232r);
    plug(kFtx);
    FT_HANDLE h = open("A6RHGU7S");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(r->claimed());
    EXPECT_FALSE(r->kernelDriverBound());
    FT_DEVICE type = 0;
    std::uint32_t id = 0;
    char serial[32] = {}, description[80] = {};
    ASSERT_EQ(driver().GetDeviceInfo(h, &type, &id, serial, description, nullptr), FT_OK);
    EXPECT_EQ(type, FT_DEVICE_232R);
    EXPECT_EQ(id, 0x04036001u);
    EXPECT_STREQ(description, "FT232R USB UART");
    ASSERT_EQ(driver().Close(h), FT_OK);
    EXPECT_FALSE(r->claimed());
    EXPECT_TRUE(r->kernelDriverBound());
}

// With the strings from sysfs, and read from the adapter where sysfs lacks
// them: the adapter has no serial-number string at all, listing and opening
// agree on the empty serial number, and no text shows a '?'.
TEST_F(LibftdiBusTest, EmptySerialOpensTheAdapterWithoutOne)
{
    const auto image = ftxImageWithoutSerial();
    for (bool sysfsStrings : {true, false}) {
        SCOPED_TRACE(sysfsStrings ? "strings from sysfs" : "strings read from the adapter");
        auto bare = std::make_shared<Chip>(Family::FTX, image);
        testbed().plug(bare, {sysfsStrings});
        chips_.push_back(bare);
        plug(kFt232r, {sysfsStrings});
        EXPECT_EQ(poll(), (std::vector<std::string>{"FT230X Basic UART|", "FT232R USB UART|A6RHGU7S"}));
        FT_HANDLE h = open("");
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(bare->claimed());
        char serial[32] = "x", description[80] = {};
        ASSERT_EQ(driver().GetDeviceInfo(h, nullptr, nullptr, serial, description, nullptr), FT_OK);
        EXPECT_STREQ(serial, "");
        EXPECT_STREQ(description, "FT230X Basic UART");
        EXPECT_EQ(driver().Close(h), FT_OK);
        open("NOSUCH", FT_DEVICE_NOT_FOUND);
        driver_.reset();
        bus_.reset();
        while (!chips_.empty())
            unplug(chips_.back());
    }
}

TEST_F(LibftdiBusTest, RefusedOpensSayWhy)
{
    auto r = plug(kFt232r);
    std::vector<chip::ChipInfo> chips;
    driver();
    ASSERT_EQ(bus_->enumerate(chips), chip::ChipResult::Ok);
    ASSERT_EQ(chips.size(), 1u);
    std::unique_ptr<chip::ChipPort> port;

    // Device node without permission for us (root's override switched off).
    testbed().setNodeMode(r, 0600);
    {
        ftdiemu::WithoutFileOverride asUser;
        testbed().setNodeMode(r, 0000);
        EXPECT_EQ(bus_->open(chips[0], port), chip::ChipResult::AccessDenied);
        EXPECT_EQ(open("A6RHGU7S", FT_DEVICE_NOT_OPENED), nullptr);
        // Listing still works: it needs no access to the device.
        EXPECT_EQ(poll(), (std::vector<std::string>{"FT232R USB UART|A6RHGU7S"}));
    }
    testbed().setNodeMode(r, 0644);

    // Another program holds the interface: refused, and its claim is left alone.
    r->setClaimedByOtherProgram(true);
    EXPECT_EQ(bus_->open(chips[0], port), chip::ChipResult::Busy);
    EXPECT_EQ(open("A6RHGU7S", FT_DEVICE_NOT_OPENED), nullptr);
    r->setClaimedByOtherProgram(false);

    EXPECT_EQ(r->counts().controlTransfers(), 0u);
    EXPECT_EQ(bus_->open(chips[0], port), chip::ChipResult::Ok);
    port.reset();

    // Another program holds the interface and has put the adapter into
    // another configuration: libftdi's setting of the adapter's own is
    // refused (its -3), which is busy too.
    auto held = plug(kFtx, {/*sysfsStrings=*/true, /*port=*/0, /*address=*/0, /*configuration=*/2});
    held->setClaimedByOtherProgram(true);
    EXPECT_TRUE(eventually([&] { return count() == 2; }));
    EXPECT_EQ(open("DAWEG746", FT_DEVICE_NOT_OPENED), nullptr);
    EXPECT_FALSE(held->claimed());
}

// The device node refuses an open now and then: its rights arrive a moment
// after the adapter shows (udev's ACL), or are taken away meanwhile. Where a
// second look finds the adapter still there, the open reports "General IO
// error", not "Device not found", and the next one works.
TEST_F(LibftdiBusTest, ANodeRefusingAnOpenOnceIsNoLostAdapter)
{
    auto x = plug(kFtx);
    const std::string node = x->devNode();
    // libftdi's own open is refused; the look right after it opens the node.
    nodeopen::refuse(node, 1, 1, EACCES);
    EXPECT_EQ(open("DAWEG746", FT_IO_ERROR), nullptr);
    EXPECT_EQ(nodeopen::pending(), 0u);
    // A request of libftdi's open fails, and the look after it is refused.
    x->answer(Request::Sio, Answer::BusError);
    nodeopen::refuse(node, 2, 1, EACCES);
    EXPECT_EQ(open("DAWEG746", FT_IO_ERROR), nullptr);
    EXPECT_EQ(nodeopen::pending(), 0u);

    FT_HANDLE h = open("DAWEG746");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(driver().Close(h), FT_OK);
}

// The serial number is checked again at the port when opening: an adapter
// put into that port between the listing and the open (a matter of
// milliseconds) is opened only if it is the one that was listed.
struct SwapCase {
    const char *name;
    const char *swappedIn;  // image plugged into the port; nullptr: the same adapter again
    FT_STATUS open;
};

void PrintTo(const SwapCase &c, std::ostream *out) { *out << c.name; }

class SwapBeforeOpen : public LibftdiBusTest, public ::testing::WithParamInterface<SwapCase> {};

// The bus the driver talks to: the emulated one, with `beforeOpen` run
// between the driver's listing and the bus's own scan when it opens.
class SwappingBus : public chip::ChipBus {
public:
    SwappingBus(chip::ChipBus &bus, std::function<void()> beforeOpen)
        : bus_(bus), beforeOpen_(std::move(beforeOpen))
    {
    }
    chip::ChipResult enumerate(std::vector<chip::ChipInfo> &chips) override
    {
        return bus_.enumerate(chips);
    }
    chip::ChipResult open(const chip::ChipInfo &chip, std::unique_ptr<chip::ChipPort> &port) override
    {
        beforeOpen_();
        return bus_.open(chip, port);
    }

private:
    chip::ChipBus &bus_;
    std::function<void()> beforeOpen_;
};

TEST_P(SwapBeforeOpen, OnlyTheListedAdapterIsOpened)
{
    const SwapCase &c = GetParam();
    auto listed = plug(kFtx);
    const int port = listed->port();
    std::shared_ptr<Chip> atThePort = listed;
    ftdichip::LibftdiBus bus;
    SwappingBus swapping(bus, [&] {
        unplug(listed);
        atThePort = c.swappedIn ? Chip::fromFile(kVectors + "/" + c.swappedIn) : listed;
        testbed().plug(atThePort, {true, port});
        chips_.push_back(atThePort);
    });
    EepromDriver d(swapping);
    char serial[] = "DAWEG746";
    FT_HANDLE h = nullptr;
    EXPECT_EQ(d.OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h), c.open);
    EXPECT_EQ(atThePort->port(), port);
    EXPECT_EQ(atThePort->claimed(), c.open == FT_OK);
    if (h) {
        EXPECT_EQ(d.Close(h), FT_OK);
    }
    EXPECT_EQ(atThePort->counts().eepromWrites, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    BetweenListingAndOpen, SwapBeforeOpen,
    ::testing::Values(SwapCase{"another_FTX", "ftx_pyftdi_ft230x.bin", FT_DEVICE_NOT_FOUND},
                      SwapCase{"an_FT232R", kFt232r, FT_DEVICE_NOT_FOUND},
                      SwapCase{"the_same_adapter_again", nullptr, FT_OK}),
    [](const ::testing::TestParamInfo<SwapCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reading and programming

struct ProgramCase {
    const char *file;
    Family family;
    const char *serial;
    const char *description;
};

class ProgramTest : public LibftdiBusTest, public ::testing::WithParamInterface<ProgramCase> {};

// The D2XXUnit sequence: open, FT-X read (fails on FT232R), FT232R read,
// program with the new description, cycle, close. Only the description's
// words and the checksum may change; the factory words and every other
// setting stay as they were.
TEST_P(ProgramTest, ReprogramsTheDescriptionAndNothingElse)
{
    const ProgramCase &c = GetParam();
    auto chip = plug(c.file);
    plug(c.family == Family::FT232R ? kFtx : kFt232r);  // a second adapter that must stay untouched
    auto other = chips_.back();
    const auto before = chip->image();
    std::vector<std::uint16_t> factoryBefore;
    for (std::uint16_t w = 0x40; w < 0x50; ++w)
        factoryBefore.push_back(chip->word(w));

    FT_HANDLE h = open(c.serial);
    ASSERT_NE(h, nullptr);
    Eeprom wrongFamily(c.family == Family::FT232R ? Family::FTX : Family::FT232R);
    EXPECT_EQ(wrongFamily.read(driver(), h), FT_INVALID_PARAMETER);
    Eeprom old(c.family);
    ASSERT_EQ(old.read(driver(), h), FT_OK);
    EXPECT_STREQ(old.description, c.description);
    EXPECT_STREQ(old.serial, c.serial);

    Eeprom next = old;
    std::strcpy(next.description, kDesignation);
    if (c.family == Family::FT232R)
        next.r.common.SerNumEnable = 1;
    else
        next.x.common.SerNumEnable = 1;
    chip->resetCounts();
    ASSERT_EQ(next.program(driver(), h), FT_OK);
    const auto writes = chip->writeLog();
    ASSERT_FALSE(writes.empty());
    if (c.family == Family::FT232R) {
        ASSERT_EQ(writes.size() % 2, 0u);
        for (std::size_t i = 0; i < writes.size(); i += 2) {
            EXPECT_EQ(writes[i].address % 2, 0) << "pair must start with the even word";
            EXPECT_EQ(writes[i + 1].address, writes[i].address + 1);
        }
        for (const auto &w : writes)
            EXPECT_EQ(w.latency, 0x77) << "write while locked at word " << w.address;
        EXPECT_EQ(chip->latency(), 16) << "latency timer not restored";
    }
    for (const auto &w : writes)
        EXPECT_FALSE(w.address >= 0x40 && w.address < 0x50) << "factory word " << w.address;

    // The chip serves the new description only after a port reset.
    EXPECT_EQ(chip->eepromDescription(), kDesignation);
    EXPECT_EQ(chip->liveDescription(), c.description);
    ASSERT_EQ(driver().CyclePort(h), FT_OK);
    EXPECT_EQ(chip->liveDescription(), kDesignation);
    ASSERT_EQ(driver().Close(h), FT_OK);
    EXPECT_TRUE(chip->kernelDriverBound());

    // Read afresh: every other setting and string is unchanged.
    h = open(c.serial);
    ASSERT_NE(h, nullptr);
    Eeprom after(c.family);
    ASSERT_EQ(after.read(driver(), h), FT_OK);
    EXPECT_TRUE(after.sameRecord(next));
    EXPECT_STREQ(after.description, kDesignation);
    EXPECT_STREQ(after.manufacturer, old.manufacturer);
    EXPECT_STREQ(after.serial, old.serial);
    ASSERT_EQ(driver().Close(h), FT_OK);

    const auto image = chip->image();
    const std::size_t stringsStart = c.family == Family::FT232R ? 0x18 : 0xA0;
    for (std::size_t b = 0; b < image.size() - 2; ++b) {
        const bool mayChange = (b >= 0x0E && b < 0x14) || b >= stringsStart;
        if (!mayChange) {
            EXPECT_EQ(image[b], before[b]) << "byte 0x" << std::hex << b;
        }
    }
    for (std::uint16_t w = 0x40; w < 0x50; ++w)
        EXPECT_EQ(chip->word(w), factoryBefore[w - 0x40]);
    EXPECT_EQ(ftdiemu::imageWord(image, image.size() / 2 - 1), checksum(image, c.family));
    EXPECT_EQ(other->counts().eepromWrites, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, ProgramTest,
    ::testing::Values(
        ProgramCase{"ft232r_ninjascan_factory_A6RHGU7S.bin", Family::FT232R, "A6RHGU7S", "FT232R USB UART"},
        ProgramCase{"ft232r_pyftdi_um232r.bin", Family::FT232R, "FTGXSYWJ", "UM232R USB <-> Serial"},
        ProgramCase{"ftx_forum_ft230x_DAWEG746.bin", Family::FTX, "DAWEG746", "FT230X Basic UART"},
        ProgramCase{"ftx_ch2i_teleinfo.bin", Family::FTX, "TINFO-0000", "Teleinfo"}));

// ---------------------------------------------------------------------------
// Port reset and what the next polls show

TEST_F(LibftdiBusTest, AfterOurResetThePollShowsTheNewDescriptionAtOnce)
{
    auto x = plug(kFtx);
    auto r = plug(kFt232r);
    FT_HANDLE h = open("DAWEG746");
    Eeprom e(Family::FTX);
    ASSERT_EQ(e.read(driver(), h), FT_OK);
    std::strcpy(e.description, kDesignation);
    ASSERT_EQ(e.program(driver(), h), FT_OK);
    ASSERT_EQ(driver().CyclePort(h), FT_OK);
    ASSERT_EQ(driver().Close(h), FT_OK);

    // sysfs still shows the old description (the kernel keeps it over a reset).
    x->resetCounts();
    r->resetCounts();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(poll(), (std::vector<std::string>{std::string(kDesignation) + "|DAWEG746",
                                                     "FT232R USB UART|A6RHGU7S"}));
    // The strings were read during the reset; the polls themselves send nothing.
    EXPECT_EQ(x->counts().controlTransfers(), 0u);
    EXPECT_EQ(r->counts().controlTransfers(), 0u);

    // It can be opened by serial again and keeps showing the new description.
    h = open("DAWEG746");
    ASSERT_NE(h, nullptr);
    char description[80] = {};
    ASSERT_EQ(driver().GetDeviceInfo(h, nullptr, nullptr, nullptr, description, nullptr), FT_OK);
    EXPECT_STREQ(description, kDesignation);
    ASSERT_EQ(driver().Close(h), FT_OK);

    // Once the kernel re-enumerates it, sysfs is the source again.
    testbed().replug(x);
    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] {
        seen = poll();
        return seen.size() == 2 && seen[0] == std::string(kDesignation) + "|DAWEG746";
    })) << ::testing::PrintToString(seen);
    x->resetCounts();
    poll();
    EXPECT_EQ(x->counts().controlTransfers(), 0u);
}

// What the kernel makes of our port reset, by what the programming changed
// (as Debian's kernel does it over vhci-hcd, tests/usbip/): it reads the
// device and configuration descriptors and the serial string again, and
// where any of them changed (the serial-number switch, the serial string) it
// disconnects the adapter and enumerates it anew at a new address with fresh
// sysfs strings (libusb: NOT_FOUND); otherwise the adapter keeps its address
// and sysfs keeps the old description until it is plugged in again. Either
// way the cycle succeeds and the next poll shows the new description.
struct ResetCase {
    const char *name;
    Family family;
    bool serialSwitchBefore;
    int serialSwitchAfter;  // -1: as the program sets it (on)
    const char *newSerial;  // nullptr: kept
    bool enumeratedAnew;
};

void PrintTo(const ResetCase &c, std::ostream *out) { *out << c.name; }

class KernelReset : public LibftdiBusTest, public ::testing::WithParamInterface<ResetCase> {
protected:
    std::string sysfs(const Chip &chip, const char *attribute)
    {
        std::ifstream in(testbed().rootDir() + chip.sysPath() + "/" + attribute);
        std::string line;
        return std::getline(in, line) ? line : "<none>";
    }
};

TEST_P(KernelReset, KeepsTheAddressOnlyWhenDescriptorsAndSerialStayTheSame)
{
    const ResetCase &c = GetParam();
    const std::string file = c.family == Family::FT232R ? kFt232r : kFtx;
    auto image = ftdiemu::readFile(kVectors + "/" + file);
    if (!c.serialSwitchBefore) {
        image[0x0A] &= static_cast<std::uint8_t>(~0x08);
        const std::size_t last = image.size() / 2 - 1;
        setWord(image, last, checksum(image, c.family));
    }
    auto chip = plug(std::make_shared<Chip>(c.family, image));
    const std::string serial = c.serialSwitchBefore ? chip->liveSerial() : "";
    const std::string oldProduct = sysfs(*chip, "product");
    const int oldDevnum = chip->devnum();

    FT_HANDLE h = open(serial);
    ASSERT_NE(h, nullptr);
    Eeprom e(c.family);
    ASSERT_EQ(e.read(driver(), h), FT_OK);
    std::strcpy(e.description, kDesignation);
    FT_EEPROM_HEADER &header = c.family == Family::FT232R ? e.r.common : e.x.common;
    header.SerNumEnable = c.serialSwitchAfter < 0 ? 1 : static_cast<std::uint8_t>(c.serialSwitchAfter);
    if (c.newSerial)
        std::strcpy(e.serial, c.newSerial);
    const std::string shownSerial = header.SerNumEnable ? e.serial : "";
    ASSERT_EQ(e.program(driver(), h), FT_OK);
    EXPECT_EQ(driver().CyclePort(h), FT_OK);
    EXPECT_EQ(driver().Close(h), FT_OK);

    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] {
        seen = poll();
        return seen == std::vector<std::string>{std::string(kDesignation) + "|" + shownSerial};
    })) << ::testing::PrintToString(seen);
    if (c.enumeratedAnew) {
        EXPECT_TRUE(eventually([&] { return chip->devnum() != oldDevnum; })) << "not enumerated anew";
        EXPECT_EQ(sysfs(*chip, "product"), kDesignation);
        EXPECT_EQ(sysfs(*chip, "serial"), shownSerial.empty() ? "<none>" : shownSerial);
    } else {
        EXPECT_EQ(chip->devnum(), oldDevnum);
        EXPECT_EQ(sysfs(*chip, "product"), oldProduct) << "sysfs keeps the old description";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ByWhatChanged, KernelReset,
    ::testing::Values(
        ResetCase{"FTX_DescriptionOnly_AddressKept", Family::FTX, true, -1, nullptr, false},
        ResetCase{"FT232R_DescriptionOnly_AddressKept", Family::FT232R, true, -1, nullptr, false},
        ResetCase{"FT232R_SerialSwitchTurnedOn_EnumeratedAnew", Family::FT232R, false, -1, nullptr, true},
        ResetCase{"FTX_SerialSwitchTurnedOn_EnumeratedAnew", Family::FTX, false, -1, nullptr, true},
        ResetCase{"FTX_SerialSwitchTurnedOff_EnumeratedAnew", Family::FTX, true, 0, nullptr, true},
        ResetCase{"FT232R_SerialStringChanged_EnumeratedAnew", Family::FT232R, true, -1, "NEWSER01", true}),
    [](const ::testing::TestParamInfo<ResetCase> &info) { return std::string(info.param.name); });

// An empty description (written from an empty designation field) is a string
// of its own, of no characters: after our reset the poll shows it empty,
// with the serial number.
TEST_F(LibftdiBusTest, AfterOurResetAnEmptyDescriptionShowsEmpty)
{
    plug(kFtx);
    FT_HANDLE h = open("DAWEG746");
    ASSERT_NE(h, nullptr);
    Eeprom e(Family::FTX);
    ASSERT_EQ(e.read(driver(), h), FT_OK);
    e.description[0] = '\0';
    ASSERT_EQ(e.program(driver(), h), FT_OK);
    ASSERT_EQ(driver().CyclePort(h), FT_OK);
    ASSERT_EQ(driver().Close(h), FT_OK);
    EXPECT_EQ(poll(), (std::vector<std::string>{"|DAWEG746"}));
}

// A refused string request after our reset is made again: the polls still
// show the new description at once and send the adapter nothing.
TEST_F(LibftdiBusTest, AStringRequestRefusedAfterOurResetIsMadeAgain)
{
    for (unsigned at : {1u, 2u, 4u}) {  // language ids, manufacturer, serial
        SCOPED_TRACE(at);
        auto x = plug(kFtx);
        FT_HANDLE h = open("DAWEG746");
        Eeprom e(Family::FTX);
        ASSERT_EQ(e.read(driver(), h), FT_OK);
        std::strcpy(e.description, kDesignation);
        ASSERT_EQ(e.program(driver(), h), FT_OK);
        x->resetCounts();
        x->stallTransferAt(at);
        ASSERT_EQ(driver().CyclePort(h), FT_OK);
        ASSERT_EQ(driver().Close(h), FT_OK);
        x->resetCounts();
        EXPECT_EQ(poll(), (std::vector<std::string>{std::string(kDesignation) + "|DAWEG746"}));
        EXPECT_EQ(x->counts().controlTransfers(), 0u);
        driver_.reset();
        bus_.reset();
        unplug(x);
    }
}

// Where sysfs lacks the strings, they are read from the adapter once and
// kept; our reset makes them stale. Nothing read before the reset is shown
// after it, also when the adapter refuses the string requests for a while
// right after the reset (all the reset's own attempts, and the next poll's
// first round as well).
TEST_F(LibftdiBusTest, WithoutSysfsStringsNothingReadBeforeOurResetIsShownAfterIt)
{
    for (unsigned refused : {0u, unsigned(chip::kTransferAttempts), 2u * chip::kTransferAttempts}) {
        SCOPED_TRACE("string requests refused after the reset: " + std::to_string(refused));
        auto x = plug(kFtx, {/*sysfsStrings=*/false});
        EXPECT_EQ(poll(), (std::vector<std::string>{"FT230X Basic UART|DAWEG746"}));
        FT_HANDLE h = open("DAWEG746");
        ASSERT_NE(h, nullptr);
        Eeprom e(Family::FTX);
        ASSERT_EQ(e.read(driver(), h), FT_OK);
        std::strcpy(e.description, kDesignation);
        ASSERT_EQ(e.program(driver(), h), FT_OK);
        x->resetCounts();
        if (refused > 0)
            x->stallTransferAt(1, refused);
        ASSERT_EQ(driver().CyclePort(h), FT_OK);
        ASSERT_EQ(driver().Close(h), FT_OK);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(poll(), (std::vector<std::string>{std::string(kDesignation) + "|DAWEG746"}));
        driver_.reset();
        bus_.reset();
        unplug(x);
    }
}

// The kernel gives a later adapter the bus address of one pulled before it
// (it hands addresses out in turn and starts again after 127). What was
// read from the earlier adapter after our reset is not shown for the later
// one, also where the kernel shows both with the same strings.
TEST_F(LibftdiBusTest, AnAdapterAtThePulledOnesAddressShowsItsOwnStrings)
{
    const auto image = ftxImageWithoutSerial();
    auto first = plug(std::make_shared<Chip>(Family::FTX, image));
    FT_HANDLE h = open("");
    ASSERT_NE(h, nullptr);
    Eeprom e(Family::FTX);
    ASSERT_EQ(e.read(driver(), h), FT_OK);
    std::strcpy(e.description, kDesignation);
    ASSERT_EQ(e.program(driver(), h), FT_OK);
    ASSERT_EQ(driver().CyclePort(h), FT_OK);
    ASSERT_EQ(driver().Close(h), FT_OK);
    EXPECT_EQ(poll(), (std::vector<std::string>{std::string(kDesignation) + "|"}));

    const int address = first->devnum();
    unplug(first);
    EXPECT_TRUE(eventually([&] { return count() == 0; }));
    plug(std::make_shared<Chip>(Family::FTX, image), {true, 0, address});
    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] {
        seen = poll();
        return !seen.empty();
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"FT230X Basic UART|"}));
}

// ---------------------------------------------------------------------------
// Failures in the middle of programming

struct FaultCase {
    const char *name;
    const char *file;
    Family family;
    const char *serial;
    unsigned at;  // transfer of the programming at which the fault strikes
};

class FaultTest : public LibftdiBusTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void prepare(std::shared_ptr<Chip> &chip, FT_HANDLE &h, Eeprom &e)
    {
        const FaultCase &c = GetParam();
        chip = plug(c.file);
        h = open(c.serial);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(e.read(driver(), h), FT_OK);
        std::strcpy(e.description, kDesignation);
    }
};

TEST_P(FaultTest, ASingleRefusedTransferIsMadeAgain)
{
    const FaultCase &c = GetParam();
    std::shared_ptr<Chip> chip;
    FT_HANDLE h = nullptr;
    Eeprom e(c.family);
    prepare(chip, h, e);
    chip->stallTransferAt(c.at);
    ASSERT_EQ(e.program(driver(), h), FT_OK);
    EXPECT_EQ(chip->eepromDescription(), kDesignation);
    const auto image = chip->image();
    EXPECT_EQ(ftdiemu::imageWord(image, image.size() / 2 - 1), checksum(image, c.family));
    EXPECT_EQ(chip->latency(), 16) << "write unlock left on";
    EXPECT_EQ(driver().Close(h), FT_OK);
}

TEST_P(FaultTest, ARefusalThatPersistsIsReportedAndALaterProgramSucceeds)
{
    const FaultCase &c = GetParam();
    std::shared_ptr<Chip> chip;
    FT_HANDLE h = nullptr;
    Eeprom e(c.family);
    prepare(chip, h, e);
    chip->stallTransferAt(c.at, chip::kTransferAttempts);
    EXPECT_EQ(e.program(driver(), h), FT_IO_ERROR);
    EXPECT_EQ(chip->latency(), 16) << "write unlock left on";
    chip->clearFaults();
    ASSERT_EQ(e.program(driver(), h), FT_OK);
    EXPECT_EQ(chip->eepromDescription(), kDesignation);
    EXPECT_EQ(driver().Close(h), FT_OK);
    EXPECT_TRUE(chip->kernelDriverBound());
}

TEST_P(FaultTest, AnAdapterUnpluggedMidwayIsReportedAsGone)
{
    const FaultCase &c = GetParam();
    std::shared_ptr<Chip> chip;
    FT_HANDLE h = nullptr;
    Eeprom e(c.family);
    prepare(chip, h, e);
    chip->dropOffBusAt(c.at);
    EXPECT_EQ(e.program(driver(), h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(driver().CyclePort(h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(driver().Close(h), FT_OK);
    unplug(chip);
    EXPECT_TRUE(eventually([&] { return count() == 0; }));
    open(c.serial, FT_DEVICE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(
    Midway, FaultTest,
    ::testing::Values(
        // FT232R: get latency, unlock, then pairs; 4 = the second word written.
        FaultCase{"FT232R_unlock", kFt232r, Family::FT232R, "A6RHGU7S", 2},
        FaultCase{"FT232R_write", kFt232r, Family::FT232R, "A6RHGU7S", 4},
        FaultCase{"FT232R_late_write", kFt232r, Family::FT232R, "A6RHGU7S", 12},
        FaultCase{"FTX_write", kFtx, Family::FTX, "DAWEG746", 3},
        FaultCase{"FTX_verify", kFtx, Family::FTX, "DAWEG746", 22}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What each answer the chip can give to each kind of request becomes

// What the operator is doing when the answer comes.
enum class Step {
    List,     // a poll, with the strings missing from sysfs (read from the adapter)
    Open,     // OpenEx (claim, then libftdi's SIO requests)
    Read,     // EEPROM_Read
    Program,  // EEPROM_Program over the image just read (FT232R: latency unlock around it)
    Cycle,    // CyclePort after a programming (reset, then the new strings read)
};

struct AnswerCase {
    const char *name;
    Family family;
    Step step;
    Request request;
    Answer answer;
    unsigned at;           // the first request of the kind answered so, counted from the step's start
    unsigned times;        // requests answered so in a row
    FT_STATUS status;      // what the step reports
    unsigned shortLength;  // bytes of a Short answer
    const char *shows;     // List: what the polls show
};

void PrintTo(const AnswerCase &c, std::ostream *out) { *out << c.name; }

class AnswerTest : public LibftdiBusTest, public ::testing::WithParamInterface<AnswerCase> {};

std::vector<std::pair<std::uint16_t, std::uint16_t>> wordsWritten(const Chip &chip)
{
    std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
    for (const auto &w : chip.writeLog())
        out.emplace_back(w.address, w.value);
    return out;
}

// FT_OK: the step did what it should despite the answer (made again where it
// failed). FT_DEVICE_NOT_FOUND: the adapter is taken as gone and is sent
// nothing more. FT_IO_ERROR: the step failed after every attempt, and the
// adapter is left as usable as before.
TEST_P(AnswerTest, BecomesWhatTheOperatorMeets)
{
    const AnswerCase &c = GetParam();
    const bool ft232r = c.family == Family::FT232R;
    const char *file = ft232r ? kFt232r : kFtx;
    const std::string serial = ft232r ? "A6RHGU7S" : "DAWEG746";
    const std::string description = ft232r ? "FT232R USB UART" : "FT230X Basic UART";
    const std::string designated = std::string(kDesignation) + "|" + serial;

    // The words a programming writes when nothing goes wrong.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> cleanWrites;
    if (c.step == Step::Program) {
        auto clean = plug(file);
        FT_HANDLE h = open(serial);
        Eeprom e(c.family);
        ASSERT_EQ(e.read(driver(), h), FT_OK);
        std::strcpy(e.description, kDesignation);
        clean->resetCounts();
        ASSERT_EQ(e.program(driver(), h), FT_OK);
        cleanWrites = wordsWritten(*clean);
        driver_.reset();
        bus_.reset();
        unplug(clean);
    }

    auto chip = plug(file, {/*sysfsStrings=*/c.step != Step::List});
    FT_HANDLE h = nullptr;
    Eeprom e(c.family);
    if (c.step != Step::List && c.step != Step::Open) {
        h = open(serial);
        ASSERT_NE(h, nullptr);
        if (c.step != Step::Read) {
            ASSERT_EQ(e.read(driver(), h), FT_OK);
            std::strcpy(e.description, kDesignation);
        }
        if (c.step == Step::Cycle) {
            ASSERT_EQ(e.program(driver(), h), FT_OK);
        }
    }
    std::vector<char> serialText(serial.begin(), serial.end());
    serialText.push_back('\0');
    auto step = [&]() -> FT_STATUS {
        switch (c.step) {
        case Step::List:
            EXPECT_EQ(poll(), (std::vector<std::string>{c.shows}));
            return FT_OK;
        case Step::Open:
            return driver().OpenEx(serialText.data(), FT_OPEN_BY_SERIAL_NUMBER, &h);
        case Step::Read:
            return e.read(driver(), h);
        case Step::Program:
            return e.program(driver(), h);
        case Step::Cycle:
            return driver().CyclePort(h);
        }
        return FT_OTHER_ERROR;
    };

    chip->resetCounts();
    chip->answer(c.request, c.answer, c.at, c.times, c.shortLength);
    EXPECT_EQ(step(), c.status);
    EXPECT_EQ(chip->answersPending(), 0u) << "not asked as often as planned";
    const bool reEnumerated = c.request == Request::PortReset && c.answer == Answer::NoDevice;

    if (c.status == FT_DEVICE_NOT_FOUND) {
        if (h) {
            EXPECT_EQ(driver().CyclePort(h), FT_DEVICE_NOT_FOUND);
        }
    } else if (c.status != FT_OK) {
        EXPECT_EQ(step(), FT_OK) << "not usable after the failure";
    }
    if (c.status != FT_DEVICE_NOT_FOUND && ft232r) {
        EXPECT_EQ(chip->latency(), 16) << "latency timer not restored";
    }
    if (c.step == Step::Read && c.status == FT_OK) {
        EXPECT_EQ(e.description, description);
        EXPECT_EQ(e.serial, serial);
    }
    if (c.step == Step::Program && c.status == FT_OK) {
        EXPECT_EQ(chip->eepromDescription(), kDesignation);
        if (c.request != Request::EepromWrite) {
            EXPECT_EQ(wordsWritten(*chip), cleanWrites);
        }
    }
    if (h) {
        EXPECT_EQ(driver().Close(h), FT_OK);
    }
    if (c.step == Step::List) {
        chip->resetCounts();
        EXPECT_EQ(poll(), (std::vector<std::string>{c.shows}));
        EXPECT_EQ(chip->counts().controlTransfers(), 0u) << "strings asked for again";
    }
    if (c.step == Step::Cycle && c.status == FT_OK) {
        if (reEnumerated) {
            // The adapter comes back at a new address with the new strings.
            testbed().replug(chip);
            std::vector<std::string> seen;
            EXPECT_TRUE(eventually([&] {
                seen = poll();
                return seen == std::vector<std::string>{designated};
            })) << ::testing::PrintToString(seen);
        } else {
            chip->resetCounts();
            EXPECT_EQ(poll(), (std::vector<std::string>{designated}));
            EXPECT_EQ(chip->counts().controlTransfers(), 0u) << "strings not read during the reset";
        }
    }
}

// Once the kernel has seen the adapter leave, libusb answers "no device"
// before sending anything: an open that failed part-way and a reset say
// "gone" then as well.
TEST_F(LibftdiBusTest, APulledAdapterIsGoneAlsoOnceTheKernelHasSeenIt)
{
    // Opening: libftdi's first request finds the adapter gone, and so does
    // the next look at its device node.
    auto x = plug(kFtx);
    const std::string node = testbed().rootDir() + x->devNode();
    const std::string aside = node + ".pulled";
    x->answer(Request::Sio, Answer::NoDevice);
    x->onDropOffBus([node, aside] { ::rename(node.c_str(), aside.c_str()); });
    EXPECT_EQ(open("DAWEG746", FT_DEVICE_NOT_FOUND), nullptr);
    ::rename(aside.c_str(), node.c_str());
    unplug(x);

    // Resetting: libusb has taken the adapter off its list.
    auto r = plug(kFt232r);
    FT_HANDLE h = open("A6RHGU7S");
    ASSERT_NE(h, nullptr);
    unplug(r);
    EXPECT_TRUE(eventually([&] { return count() == 0; }));
    EXPECT_EQ(driver().CyclePort(h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(driver().Close(h), FT_OK);
}

constexpr unsigned kAll = chip::kTransferAttempts;

INSTANTIATE_TEST_SUITE_P(
    LibusbAnswers, AnswerTest,
    ::testing::Values(
        // Listing: strings read from the adapter, each request made again while it fails.
        AnswerCase{"List_StringShort_Retried", Family::FTX, Step::List, Request::StringDescriptor,
                   Answer::Short, 1, 1, FT_OK, 3, "FT230X Basic UART|DAWEG746"},
        AnswerCase{"List_ProductStringShort_Retried", Family::FTX, Step::List, Request::StringDescriptor,
                   Answer::Short, 3, 1, FT_OK, 1, "FT230X Basic UART|DAWEG746"},
        // An answer of no bytes at all is a failed request too, not an empty string.
        AnswerCase{"List_ProductStringNoBytes_Retried", Family::FTX, Step::List, Request::StringDescriptor,
                   Answer::Short, 3, 1, FT_OK, 0, "FT230X Basic UART|DAWEG746"},
        AnswerCase{"List_StringStall_Retried", Family::FT232R, Step::List, Request::StringDescriptor,
                   Answer::Stall, 2, 1, FT_OK, 0, "FT232R USB UART|A6RHGU7S"},
        AnswerCase{"List_StringTimeout_Retried", Family::FTX, Step::List, Request::StringDescriptor,
                   Answer::Timeout, 1, 1, FT_OK, 0, "FT230X Basic UART|DAWEG746"},
        AnswerCase{"List_StringRefusedEveryTime_NotAskedAgain", Family::FTX, Step::List,
                   Request::StringDescriptor, Answer::Stall, 1, kAll, FT_OK, 0, "|"},
        // Opening: libftdi's own requests are not made again.
        AnswerCase{"Open_SioBusError_IoError", Family::FTX, Step::Open, Request::Sio, Answer::BusError,
                   1, 1, FT_IO_ERROR, 0, nullptr},
        AnswerCase{"Open_SioNoDevice_Gone", Family::FT232R, Step::Open, Request::Sio, Answer::NoDevice,
                   1, 1, FT_DEVICE_NOT_FOUND, 0, nullptr},
        // EEPROM read. Word 1 (the vendor id) has a high byte that a one-byte answer loses.
        AnswerCase{"Read_Stall_Retried", Family::FT232R, Step::Read, Request::EepromRead, Answer::Stall,
                   1, 1, FT_OK, 0, nullptr},
        AnswerCase{"Read_BusError_Retried", Family::FTX, Step::Read, Request::EepromRead,
                   Answer::BusError, 5, 2, FT_OK, 0, nullptr},
        AnswerCase{"Read_Overflow_Retried", Family::FTX, Step::Read, Request::EepromRead,
                   Answer::Overflow, 1, 1, FT_OK, 0, nullptr},
        AnswerCase{"Read_Timeout_Retried", Family::FTX, Step::Read, Request::EepromRead, Answer::Timeout,
                   3, 1, FT_OK, 0, nullptr},
        AnswerCase{"Read_OneByte_Retried", Family::FTX, Step::Read, Request::EepromRead, Answer::Short,
                   2, 1, FT_OK, 1, nullptr},
        AnswerCase{"Read_OneByteEveryTime_IoError", Family::FT232R, Step::Read, Request::EepromRead,
                   Answer::Short, 2, kAll, FT_IO_ERROR, 1, nullptr},
        AnswerCase{"Read_StallEveryTime_IoError", Family::FTX, Step::Read, Request::EepromRead,
                   Answer::Stall, 7, kAll, FT_IO_ERROR, 0, nullptr},
        AnswerCase{"Read_NoDevice_Gone", Family::FTX, Step::Read, Request::EepromRead, Answer::NoDevice,
                   4, 1, FT_DEVICE_NOT_FOUND, 0, nullptr},
        // EEPROM write, the read-back of each word, and the FT232R latency unlock.
        AnswerCase{"Program_WriteBusErrorEveryTime_IoError", Family::FTX, Step::Program,
                   Request::EepromWrite, Answer::BusError, 2, kAll, FT_IO_ERROR, 0, nullptr},
        AnswerCase{"Program_WriteTimeout_Retried", Family::FT232R, Step::Program, Request::EepromWrite,
                   Answer::Timeout, 2, 1, FT_OK, 0, nullptr},
        AnswerCase{"Program_WriteNoDevice_Gone", Family::FT232R, Step::Program, Request::EepromWrite,
                   Answer::NoDevice, 1, 1, FT_DEVICE_NOT_FOUND, 0, nullptr},
        AnswerCase{"Program_ReadBackOneByte_NotWrittenAgain", Family::FTX, Step::Program,
                   Request::EepromRead, Answer::Short, 1, 1, FT_OK, 1, nullptr},
        AnswerCase{"Program_ReadBackOverflow_NotWrittenAgain", Family::FT232R, Step::Program,
                   Request::EepromRead, Answer::Overflow, 1, 1, FT_OK, 0, nullptr},
        AnswerCase{"Program_LatencyNoByte_Retried", Family::FT232R, Step::Program, Request::LatencyGet,
                   Answer::Short, 1, 1, FT_OK, 0, nullptr},
        AnswerCase{"Program_LatencyStallEveryTime_IoError", Family::FT232R, Step::Program,
                   Request::LatencyGet, Answer::Stall, 1, kAll, FT_IO_ERROR, 0, nullptr},
        AnswerCase{"Program_UnlockBusError_Retried", Family::FT232R, Step::Program, Request::LatencySet,
                   Answer::BusError, 1, 1, FT_OK, 0, nullptr},
        AnswerCase{"Program_RelockNoDevice_Gone", Family::FT232R, Step::Program, Request::LatencySet,
                   Answer::NoDevice, 2, 1, FT_DEVICE_NOT_FOUND, 0, nullptr},
        // Port reset: libusb answers NOT_FOUND when the adapter re-enumerates during it.
        AnswerCase{"Cycle_ReEnumerates_Ok", Family::FTX, Step::Cycle, Request::PortReset,
                   Answer::NoDevice, 1, 1, FT_OK, 0, nullptr},
        AnswerCase{"Cycle_ResetFails_IoError", Family::FT232R, Step::Cycle, Request::PortReset,
                   Answer::BusError, 1, 1, FT_IO_ERROR, 0, nullptr},
        AnswerCase{"Cycle_StringShortAfterReset_Retried", Family::FTX, Step::Cycle,
                   Request::StringDescriptor, Answer::Short, 3, 1, FT_OK, 1, nullptr}),
    [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

}  // namespace
