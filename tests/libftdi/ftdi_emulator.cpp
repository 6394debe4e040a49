/*
 * Puts emulated FTDI chips on a umockdev USB bus and answers the usbfs requests libusb sends to
 * their device nodes. Testbed::plug() describes a chip in sysfs and attaches onIoctl(), which runs
 * transfers against the chip model, lays the faults planned by a test over them and queues
 * finished URBs per client until they are reaped. A port reset that changes the descriptors hands
 * the chip to the testbed's hub thread, which replugs it. stateLock() guards chip state, bedLock_
 * plugging and queueLock_ the hub thread's queue; where two are needed, bedLock_ is taken before
 * stateLock().
 */
#include "ftdi_emulator.h"

#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <umockdev.h>

namespace ftdiemu {

namespace {

// One lock for every chip: the handler runs on umockdev's worker thread while
// tests read counters and images from theirs.
std::mutex &stateLock()
{
    // Not recursive: code that holds it must use the Impl directly, since Chip's locking accessors
    // would deadlock.
    static std::mutex lock;
    return lock;
}

std::string hex(const std::vector<std::uint8_t> &bytes)
{
    std::string out;
    // Two digits and the terminator.
    char buf[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// A string descriptor's UTF-16 text as UTF-8, the way the kernel shows it
// in sysfs: a surrogate pair as one character of four bytes; a byte left
// over after the last whole unit is not part of the text.
std::string utf8(const std::vector<std::uint8_t> &descriptor)
{
    std::string out;
    // The text starts after the length and type bytes, so a descriptor of fewer than four bytes
    // gives an empty string.
    for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2) {
        unsigned c = descriptor[i] | (descriptor[i + 1] << 8);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < descriptor.size()) {
            const unsigned low = descriptor[i + 2] | (descriptor[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below
                // as F0 9F 98 80. The extra step of i skips the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // A surrogate without its partner also ends up here and is written as three bytes of
            // its own.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

// The chip model and what usbfs adds around it: clients, their URBs and
// claims, the kernel driver's binding, and the faults of the bus.
struct Chip::Impl {
    explicit Impl(EmulatedChip model) : chip(std::move(model)) {}

    EmulatedChip chip;

    // Counts down over control transfers; 0 means no stall is planned. When it reaches 0,
    // stallCount is copied to stalling.
    unsigned stallAt = 0;
    unsigned stallCount = 0;
    unsigned stalling = 0;  // transfers still to stall
    // Also a countdown over control transfers, with 0 for off.
    unsigned goneAt = 0;
    // While set, requests other than reaping fail with ENODEV. Unplugging or clearFaults() ends
    // it.
    bool gone = false;
    // Used up by the first control transfer that finds the chip gone.
    std::function<void()> droppedOffBus;
    // Stands for a claim by a program that has no client here, so it is kept apart from claimedBy.
    bool otherProgram = false;
    bool driverBound = true;               // ftdi_sio binds at plug-in
    // A port reset found the descriptors changed: the kernel disconnects the
    // device and enumerates it anew (the Testbed replugs it).
    bool reEnumerating = false;
    std::function<void()> reEnumerate;     // set by the Testbed
    // The client that holds the interface, or null. The reference in `clients` keeps the pointer
    // valid.
    UMockdevIoctlClient *claimedBy = nullptr;
    // Completed URBs in the order they will be reaped, each holding a reference.
    std::map<UMockdevIoctlClient *, std::deque<UMockdevIoctlData *>> urbs;
    // Every client (an opened device node) the handler has seen, held by a
    // reference: its URBs and its claim are kept by its address, which
    // must not pass to a newer client while they are. A client that has
    // closed its node is forgotten at the next request, as the kernel drops
    // a closed file's URBs and claim.
    std::set<UMockdevIoctlClient *> clients;

    // Answers a test planned (Chip::answer), in the order planned.
    struct Planned {
        Request kind;
        Answer answer;
        unsigned at;  // 1 = the next request of the kind
        unsigned count;
        unsigned shortLength;
    };
    std::vector<Planned> planned;
    // URBs answered with a timeout, per client: kept until the host discards them.
    std::map<UMockdevIoctlClient *, std::vector<UMockdevIoctlData *>> held;

    // The planned answer for this request of `kind`, if one is due.
    std::optional<Planned> plannedFor(Request kind)
    {
        for (auto it = planned.begin(); it != planned.end(); ++it) {
            if (it->kind != kind)
                continue;
            // The first entry of the kind decides alone, so a later entry starts its countdown
            // only after the earlier one is used up. Example: at 2 and count 2 lets one request
            // pass and answers the next two.
            if (it->at > 1) {
                --it->at;
                return std::nullopt;
            }
            // Copied first, because the entry may be erased before it is returned.
            const Planned due = *it;
            if (--it->count == 0)
                planned.erase(it);
            return due;
        }
        return std::nullopt;
    }

    // Runs at the start of each request, so that what a closed client left behind, its claim above
    // all, is gone before the new request is judged.
    void track(UMockdevIoctlClient *client)
    {
        for (auto it = clients.begin(); it != clients.end();) {
            UMockdevIoctlClient *known = *it;
            if (known == client || umockdev_ioctl_client_get_connected(known)) {
                ++it;
                continue;
            }
            // The set entry goes first, since forget() may drop the last reference to the client.
            it = clients.erase(it);
            forget(known);
        }
        // The reference is taken at the first sighting only, to match the single one that forget()
        // gives back.
        if (clients.insert(client).second)
            g_object_ref(client);
    }

    // Releases what is stored under the client's address and then the client itself. The caller
    // removes it from `clients`, which lets unplug() call this while it walks that set.
    void forget(UMockdevIoctlClient *client)
    {
        auto queue = urbs.find(client);
        if (queue != urbs.end()) {
            for (UMockdevIoctlData *urb : queue->second)
                g_object_unref(urb);
            urbs.erase(queue);
        }
        auto kept = held.find(client);
        if (kept != held.end()) {
            for (UMockdevIoctlData *urb : kept->second)
                g_object_unref(urb);
            held.erase(kept);
        }
        if (claimedBy == client)
            claimedBy = nullptr;
        // Last, because the address serves as the key for the lookups above.
        g_object_unref(client);
    }

    // Attachment.
    std::string sysPath;
    std::string devNode;
    int devnum = 0;
    int port = 0;
    // Owned from plug() to unplug(), null in between.
    UMockdevIoctlBase *handler = nullptr;
};

Chip::Chip(Family family, std::vector<std::uint8_t> image, std::vector<std::uint8_t> factory)
    : Chip(EmulatedChip(family, std::move(image), std::move(factory)))
{
}

// The model is moved into the Impl, so its family has to be read before that; members initialise
// in the order the class declares them.
Chip::Chip(EmulatedChip model) : family_(model.family()), impl_(std::make_unique<Impl>(std::move(model))) {}

Chip::~Chip() = default;

std::shared_ptr<Chip> Chip::fromFile(const std::string &path)
{
    return std::make_shared<Chip>(EmulatedChip::fromFile(path));
}

// Like the accessors below, this reads the model under the state lock and returns a value, so a
// test can compare it later while the handler goes on working.
std::uint16_t Chip::word(std::uint16_t address) const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->chip.readWord(address);
}

std::vector<std::uint8_t> Chip::image() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->chip.image();
}

std::uint8_t Chip::latency() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->chip.latency();
}

void Chip::setImage(const std::vector<std::uint8_t> &image)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->chip.setImage(image);
}

Counts Chip::counts() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->chip.counts();
}

void Chip::resetCounts()
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->chip.resetCounts();
}

std::vector<WordWrite> Chip::writeLog() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->chip.writeLog();
}

std::string Chip::liveDescription() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->chip.liveDescription();
}

std::string Chip::liveSerial() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->chip.liveSerial();
}

std::string Chip::eepromDescription() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->chip.eepromDescription();
}

bool Chip::kernelDriverBound() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->driverBound;
}

bool Chip::claimed() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    return impl_->claimedBy != nullptr;
}

// Counts from now. Example: n = 2 and count = 3 lets one control transfer pass and stalls the
// second, third and fourth. A run of stalls still going on is cancelled.
void Chip::stallTransferAt(unsigned n, unsigned count)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->stallAt = n;
    impl_->stallCount = count;
    impl_->stalling = 0;
}

// The n-th control transfer from now is itself lost: it fails with ENODEV and never reaches the
// model. 0 switches the fault off.
void Chip::dropOffBusAt(unsigned n)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->goneAt = n;
}

// The model does this counting, and the handler consults it for EEPROM writes only, so reads and
// other requests in between do not use up the count. The two faults below work the same way.
void Chip::dropOffBusAtWrite(unsigned n)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->chip.pullAtWrite(n);
}

void Chip::stallWriteAt(unsigned n, unsigned count)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->chip.stallWriteAt(n, count);
}

void Chip::ignoreWriteAt(unsigned n)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->chip.ignoreWriteAt(n);
}

// The action runs on the handler's thread and is dropped after one use, so it must be set again
// for another drop. A chip lost in a port reset does not trigger it.
void Chip::onDropOffBus(std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->droppedOffBus = std::move(action);
}

// Plans add up: a new one joins the list behind those still waiting. shortLength matters for
// Answer::Short alone.
void Chip::answer(Request kind, Answer answer, unsigned n, unsigned count, unsigned shortLength)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->planned.push_back({kind, answer, n, count, shortLength});
}

// Counts answers, not entries: one planned three times and given once still counts 2. A test can
// check for 0 to see that its faults really happened.
unsigned Chip::answersPending() const
{
    std::lock_guard<std::mutex> lock(stateLock());
    unsigned n = 0;
    for (const auto &p : impl_->planned)
        n += p.count;
    return n;
}

// While set, claims fail with EBUSY and the driver query reports usbfs, whatever the kernel
// driver's state is.
void Chip::setClaimedByOtherProgram(bool claimed)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->otherProgram = claimed;
}

void Chip::setRelease(std::uint16_t bcdDevice)
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->chip.setRelease(bcdDevice);
}

// Also brings a lost chip back without a replug. Claims, queued and held URBs and the drop action
// stay as they are.
void Chip::clearFaults()
{
    std::lock_guard<std::mutex> lock(stateLock());
    impl_->stallAt = impl_->goneAt = 0;
    impl_->chip.clearWriteFaults();
    impl_->stalling = 0;
    impl_->gone = false;
    impl_->otherProgram = false;
    impl_->planned.clear();
}

// Filled in by plug() and left in place by unplug(), so these four still describe the last
// connection afterwards.
std::string Chip::sysPath() const { return impl_->sysPath; }
std::string Chip::devNode() const { return impl_->devNode; }
int Chip::devnum() const { return impl_->devnum; }
int Chip::port() const { return impl_->port; }

// ---------------------------------------------------------------------------
// ioctl handler

namespace {

// Each request is decided under the state lock, with its result collected in ret and err, and
// completed once after the lock is released. Errors of a transfer travel in the URB's status
// instead, while the submission itself succeeds.
gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user)
{
    Chip::Impl &chip = *static_cast<Chip::Impl *>(user);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // Requests that encode no size, such as a reset or a discard, have no structure to fetch and
    // leave this null.
    UMockdevIoctlData *data =
        _IOC_SIZE(request) ? umockdev_ioctl_data_resolve(arg, 0, _IOC_SIZE(request), nullptr) : nullptr;
    long ret = 0;
    int err = 0;
    // Filled under the lock but called after it, because the callback takes the testbed's queue
    // lock.
    std::function<void()> reEnumerate;
    auto fail = [&](int e) {
        ret = -1;
        err = e;
    };

    {
        std::lock_guard<std::mutex> lock(stateLock());
        chip.track(client);
        // Reaping stays possible on a lost chip, so the host can still collect URBs that finished
        // before it vanished.
        if (chip.gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
            fail(ENODEV);
        } else if (request == USBDEVFS_SUBMITURB) {
            auto *urb = reinterpret_cast<usbdevfs_urb *>(data->data);
            UMockdevIoctlData *buffer = urb->buffer_length > 0
                                            ? umockdev_ioctl_data_resolve(
                                                  data, offsetof(usbdevfs_urb, buffer),
                                                  static_cast<gsize>(urb->buffer_length), nullptr)
                                            : nullptr;
            // Branches that move no data rely on this 0.
            urb->actual_length = 0;
            bool held = false;
            // A control buffer begins with the 8-byte setup packet; the data stage follows at
            // offset 8.
            if (urb->type == USBDEVFS_URB_TYPE_CONTROL && buffer && urb->buffer_length >= 8) {
                // The transfer that brings the counter to 0 is the one that is lost. The counters
                // below advance even when this transfer already fails for another reason.
                if (chip.goneAt && --chip.goneAt == 0)
                    chip.gone = true;
                const bool eepromWrite = EmulatedChip::isEepromWrite(buffer->data);
                const WriteFaultsDue writeFault = eepromWrite ? chip.chip.writeFaultsDue() : WriteFaultsDue{};
                if (writeFault.pull)
                    chip.gone = true;
                // Arms the run of stalls, and the lines below let this same transfer be its first.
                if (chip.stallAt && --chip.stallAt == 0)
                    chip.stalling = chip.stallCount;
                bool stall = chip.stalling != 0;
                if (stall)
                    --chip.stalling;
                if (writeFault.stall)
                    stall = true;
                const bool ignored = writeFault.ignore;
                const auto kind = EmulatedChip::kindOf(buffer->data);
                const auto planned = kind ? chip.plannedFor(*kind) : std::nullopt;
                // Short is also the value when nothing is planned, because both cases go through
                // the normal path; `planned` tells them apart further down.
                const Answer answer = planned ? planned->answer : Answer::Short;
                if (planned && answer == Answer::NoDevice)
                    chip.gone = true;
                // From here the order sets the priority: a lost chip first, then a planned answer,
                // an ignored write, a stall and at last the model.
                if (chip.gone) {
                    if (chip.droppedOffBus) {
                        // Once, and without the state lock: the action may
                        // talk to the testbed.
                        std::function<void()> action = std::move(chip.droppedOffBus);
                        chip.droppedOffBus = nullptr;
                        // The guard above still counts on owning the mutex, so it has to be locked
                        // again before this block ends.
                        stateLock().unlock();
                        action();
                        stateLock().lock();
                    }
                    fail(ENODEV);
                } else if (planned && answer == Answer::Timeout) {
                    // The URB gets no status and is not queued for reaping, so the host sees
                    // nothing until its own timeout makes it discard the URB.
                    held = true;
                } else if (planned && answer != Answer::Short) {
                    urb->status = answer == Answer::Stall      ? -EPIPE
                                  : answer == Answer::Overflow ? -EOVERFLOW
                                                               : -EPROTO;
                } else if (ignored) {
                    // The host is told of success although the word keeps its old value, so only
                    // reading it back reveals the fault.
                    chip.chip.acknowledgeWriteWithoutStoring();
                    urb->status = 0;
                } else {
                    // A stalled transfer does not reach the model, so it changes nothing in the
                    // chip.
                    int actual = 0;
                    if (stall)
                        urb->status = -EPIPE;
                    else
                        urb->status = chip.chip.control(buffer->data, buffer->data + 8, actual) ==
                                              ControlStatus::Stall
                                          ? -EPIPE
                                          : 0;
                    // The model has carried out the whole request by now; only the reported length
                    // shrinks. Example: an 18-byte answer with shortLength 4 is reported as 4
                    // bytes.
                    if (planned)  // a short answer: the first bytes of the data stage only
                        actual = std::min(actual, static_cast<int>(planned->shortLength));
                    urb->actual_length = actual;
                }
            } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
                chip.chip.countBulk();
                urb->status = 0;
                // Bit 7 of the endpoint address marks the direction to the host. FTDI chips begin
                // their bulk packets with two status bytes, so a read that finds no data still
                // returns those.
                if (urb->endpoint & 0x80) {  // modem status only, no data
                    if (buffer && urb->buffer_length >= 2) {
                        const auto status = EmulatedChip::modemStatus();
                        std::memcpy(buffer->data, status.data(), status.size());
                        urb->actual_length = static_cast<int>(status.size());
                    }
                } else {
                    // Written data is accepted in full and thrown away.
                    urb->actual_length = urb->buffer_length;
                }
            } else {
                urb->status = -EPIPE;
            }
            // A submission that failed must not be queued, or the host would reap a URB it
            // believes was never accepted. The extra reference keeps the data alive after this
            // request ends.
            if (ret == 0) {
                auto *urb = static_cast<UMockdevIoctlData *>(g_object_ref(data));
                if (held)
                    chip.held[client].push_back(urb);
                else
                    chip.urbs[client].push_back(urb);
            }
            if (buffer)
                g_object_unref(buffer);
        } else if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
            // The oldest URB goes out first. With nothing queued, the blocking request returns at
            // once as well, and a lost chip reports ENODEV so that the host stops asking.
            auto &queue = chip.urbs[client];
            if (queue.empty()) {
                fail(chip.gone ? ENODEV : EAGAIN);
            } else {
                UMockdevIoctlData *urb = queue.front();
                queue.pop_front();
                // The host gets back the address it submitted; the queue's reference is then no
                // longer needed.
                umockdev_ioctl_data_set_ptr(data, 0, urb);
                g_object_unref(urb);
            }
        } else if (request == USBDEVFS_DISCARDURB) {
            // A held URB is given back as cancelled; any other has completed.
            gulong address = 0;
            // The argument is the URB's address itself, not a pointer to a structure, so it is
            // taken from arg.
            std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, arg->data_len));
            auto &held = chip.held[client];
            auto it = std::find_if(held.begin(), held.end(),
                                   [&](UMockdevIoctlData *urb) { return urb->client_addr == address; });
            if (it == held.end()) {
                // Nothing is left to cancel; a finished URB stays in its queue for reaping.
                fail(EINVAL);
            } else {
                auto *urb = reinterpret_cast<usbdevfs_urb *>((*it)->data);
                // ENOENT marks a cancelled URB. It still has to be reaped, so its reference moves
                // from the held list to the queue.
                urb->status = -ENOENT;
                urb->actual_length = 0;
                chip.urbs[client].push_back(*it);
                held.erase(it);
            }
        } else if (request == USBDEVFS_GET_CAPABILITIES) {
            // Reaping after a disconnect is announced because the check for a lost chip above lets
            // such requests through.
            const std::uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            std::memcpy(data->data, &caps, sizeof caps);
        } else if (request == USBDEVFS_GETDRIVER) {
            auto *driver = reinterpret_cast<usbdevfs_getdriver *>(data->data);
            // A claim hides the kernel driver's state; ENODATA means that no driver is bound at
            // all.
            if (chip.claimedBy || chip.otherProgram)
                std::strcpy(driver->driver, "usbfs");
            else if (chip.driverBound)
                std::strcpy(driver->driver, "ftdi_sio");
            else
                fail(ENODATA);
        } else if (request == USBDEVFS_IOCTL) {
            // A wrapper that carries a command for an interface's driver, here detaching or
            // attaching it.
            auto *command = reinterpret_cast<usbdevfs_ioctl *>(data->data);
            if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (chip.driverBound)
                    chip.driverBound = false;
                else
                    fail(ENODATA);
            } else if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                // With the interface claimed the request still succeeds, but the driver stays off.
                if (!chip.claimedBy && !chip.otherProgram)
                    chip.driverBound = true;
            } else {
                fail(ENOTTY);
            }
        } else if (request == USBDEVFS_CLAIMINTERFACE) {
            // The kernel driver must be detached first. A second claim by the same client
            // succeeds.
            if (chip.otherProgram || chip.driverBound || (chip.claimedBy && chip.claimedBy != client))
                fail(EBUSY);
            else
                chip.claimedBy = client;
        } else if (request == USBDEVFS_DISCONNECT_CLAIM) {
            // libusb asks to detach any driver except usbfs, then claim.
            if (chip.otherProgram || (chip.claimedBy && chip.claimedBy != client)) {
                fail(EBUSY);
            } else {
                // Unlike in a plain claim, a bound kernel driver is no obstacle: it is detached in
                // the same request.
                chip.driverBound = false;
                chip.claimedBy = client;
            }
        } else if (request == USBDEVFS_RELEASEINTERFACE) {
            // Releasing does not bind the kernel driver again; that takes a separate connect
            // request.
            if (chip.claimedBy == client)
                chip.claimedBy = nullptr;
            else
                fail(EINVAL);
        } else if (request == USBDEVFS_RESET) {
            // A planned answer replaces the reset: the model is left alone, and answers other than
            // NoDevice come back as EIO.
            const auto planned = chip.plannedFor(Request::PortReset);
            if (!planned) {
                // As the kernel does after a reset: the device and
                // configuration descriptors and the serial string read anew
                // and compared with those it has; where any differs (the
                // serial-number switch or the serial string changed), the
                // reset fails with ENODEV (libusb: NOT_FOUND) and the device
                // is disconnected and enumerated anew at a new address.
                // Otherwise it keeps its address and everything cached from
                // before, the product string in sysfs too.
                const auto device = chip.chip.deviceDescriptor();
                // Copies from before the reset, since the model may answer differently afterwards.
                const auto config = chip.chip.configDescriptor();
                const auto serial = chip.chip.stringDescriptor(3);
                chip.chip.portReset();
                if (device != chip.chip.deviceDescriptor() || config != chip.chip.configDescriptor() ||
                    serial != chip.chip.stringDescriptor(3)) {
                    // The old address is dead from now on. Both flags stay set until the chip is
                    // unplugged or plugged, which is how the hub thread sees that it is still
                    // waiting.
                    chip.gone = true;
                    chip.reEnumerating = true;
                    reEnumerate = chip.reEnumerate;
                    fail(ENODEV);
                }
            } else if (planned->answer == Answer::NoDevice) {
                chip.gone = true;
                fail(ENODEV);
            } else {
                fail(EIO);
            }
        } else if (request == USBDEVFS_SETCONFIGURATION) {
            // Refused while another program holds an interface, as the kernel does.
            if (chip.otherProgram)
                fail(EBUSY);
            else
                chip.chip.setConfiguration(*reinterpret_cast<const int *>(data->data));
        } else if (request == USBDEVFS_SETINTERFACE || request == USBDEVFS_CLEAR_HALT ||
                   request == USBDEVFS_RESETEP) {
            // accepted
        } else if (request == USBDEVFS_CONNECTINFO) {
            auto *info = reinterpret_cast<usbdevfs_connectinfo *>(data->data);
            // The address given in plug(), the same one that names the device node.
            info->devnum = static_cast<unsigned>(chip.devnum);
            info->slow = 0;
        } else {
            fail(ENOTTY);
        }
    }

    // Answered before the replug is queued, so the host learns of the failed reset before the
    // device node can disappear.
    umockdev_ioctl_client_complete(client, ret, err);
    if (data)
        g_object_unref(data);
    if (reEnumerate)
        reEnumerate();
    // Tells umockdev that the request has been handled here.
    return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Testbed

bool Testbed::preloadLoaded()
{
    // Looks at what is really mapped, because the environment variable may be set although the
    // loader could not find the library.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libumockdev-preload") != std::string::npos)
            return true;
    return false;
}

// A preload takes effect only when a program starts, so the process replaces itself with a new run
// of the same file. Call it first in main(), as work done before it is repeated. False means that
// the library could not be loaded.
bool ensurePreload(char **argv)
{
    if (Testbed::preloadLoaded())
        return true;
    // The mark survives into the new run and prevents an endless chain of restarts when the
    // library is not installed.
    if (!std::getenv("USBE_PRELOAD_RETRIED")) {
        setenv("USBE_PRELOAD_RETRIED", "1", 1);
        setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
        // Returns only on failure, which then leads to the false below.
        execv("/proc/self/exe", argv);
    }
    return false;
}

Testbed::Testbed()
{
    tb_ = umockdev_testbed_new();
    // Started last, since a replug from this thread needs the testbed object.
    hubThread_ = std::thread([this] { reEnumerateLoop(); });
}

Testbed::~Testbed()
{
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        // Set under the queue lock so that the loop cannot miss it between testing its condition
        // and going to sleep.
        stopping_ = true;
    }
    queueChanged_.notify_all();
    // The thread must have ended before the chips are removed, or it could plug one in again.
    hubThread_.join();
    while (!plugged_.empty())
        unplug(plugged_.back());
    g_object_unref(tb_);
}

// The kernel's hub thread: a device disconnected by a reset that found its
// descriptors changed comes back at a new address with fresh sysfs strings,
// unless a test unplugged or replugged it in the meantime.
void Testbed::reEnumerateLoop()
{
    std::unique_lock<std::mutex> lock(queueLock_);
    for (;;) {
        queueChanged_.wait(lock, [this] { return stopping_ || !toReEnumerate_.empty(); });
        if (stopping_)
            return;
        // The queue does not keep a chip alive; one destroyed in the meantime is skipped.
        std::weak_ptr<Chip> weak = toReEnumerate_.front();
        toReEnumerate_.pop_front();
        // Released during the wait and the replug, so the handler can queue further chips without
        // blocking.
        lock.unlock();
        // For these 20 ms the chip is still listed in sysfs but answers ENODEV.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::shared_ptr<Chip> chip = weak.lock()) {
            std::lock_guard<std::recursive_mutex> bed(bedLock_);
            // Read in a block of its own because replug() takes the state lock itself. Holding
            // bedLock_ from here to the replug keeps a test from plugging in between; that lock is
            // recursive, so replug() may take it again.
            bool pending = false;
            {
                std::lock_guard<std::mutex> state(stateLock());
                pending = chip->impl().reEnumerating;
            }
            if (pending && std::find(plugged_.begin(), plugged_.end(), chip) != plugged_.end())
                replug(chip);
        }
        lock.lock();
    }
}

std::string Testbed::rootDir() const
{
    // GLib allocates this string, so it is copied and freed with g_free().
    gchar *dir = umockdev_testbed_get_root_dir(tb_);
    std::string out(dir);
    g_free(dir);
    return out;
}

// Starts a new connection in the model, describes it to umockdev as a text record and attaches the
// request handler. Throws std::runtime_error when umockdev refuses either step.
void Testbed::plug(const std::shared_ptr<Chip> &chip, PlugOptions options)
{
    std::lock_guard<std::recursive_mutex> bed(bedLock_);
    Chip::Impl &c = chip->impl();
    std::string product, serial, manufacturer;
    std::vector<std::uint8_t> descriptors;
    {
        std::lock_guard<std::mutex> lock(stateLock());
        // Must come before the descriptors and strings are read, so that sysfs shows what the chip
        // reports for this connection.
        c.chip.enumerate();
        c.reEnumerating = false;
        // The callback is stored in the chip itself, so holding a shared pointer would keep the
        // chip alive for good.
        c.reEnumerate = [this, weak = std::weak_ptr<Chip>(chip)] {
            {
                std::lock_guard<std::mutex> lock(queueLock_);
                toReEnumerate_.push_back(weak);
            }
            queueChanged_.notify_all();
        };
        c.driverBound = true;
        c.claimedBy = nullptr;
        c.chip.setConfiguration(options.configuration);
        // The sysfs file holds the device descriptor directly followed by the configuration
        // descriptor.
        descriptors = c.chip.deviceDescriptor();
        const auto &config = c.chip.configDescriptor();
        descriptors.insert(descriptors.end(), config.begin(), config.end());
        manufacturer = utf8(c.chip.stringDescriptor(1));
        product = utf8(c.chip.stringDescriptor(2));
        serial = utf8(c.chip.stringDescriptor(3));
    }
    // Port 0 asks for the lowest free one. The scan repeats until a pass finds no clash, since the
    // list is not sorted: with ports 2 and 1 plugged in that order, the passes reach 2, then 3,
    // and the third confirms it.
    if (options.port == 0) {
        int port = 1;
        for (bool taken = true; taken; ) {
            taken = false;
            for (const auto &p : plugged_)
                if (p->port() == port) {
                    taken = true;
                    ++port;
                }
        }
        options.port = port;
    }
    c.port = options.port;
    // Without a fixed address each plug gets a fresh one, so libusb takes a replugged chip for a
    // new device.
    c.devnum = options.address ? options.address : nextDevnum_++;
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", c.devnum);
    c.devNode = std::string("/dev/") + node;
    c.sysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(c.port);

    // Counted in 16-bit words: the vendor, product and release numbers lie at bytes 8, 10 and 12
    // of the device descriptor.
    const std::uint16_t vid = imageWord(descriptors, 4), pid = imageWord(descriptors, 5),
                        bcd = imageWord(descriptors, 6);
    char ids[64];
    // The doubled backslash puts a literal \n into the record, which umockdev turns into the
    // newline at the end of the attribute; the real newline ends the record's line.
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: bcdDevice=%04x\\n\n",
                  vid, pid, bcd);
    // The N line gives the device node and its content in hex. Cutting 12 characters removes
    // "bus/usb/001/", so address 5 yields DEVNUM=005, while the devnum attribute has no leading
    // zeros.
    std::string record = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(c.port) + "\n" +
                         "N: " + node + "=" + hex(descriptors) + "\n" +
                         "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
                         "E: DEVNAME=/dev/" + node + "\n" +
                         "E: BUSNUM=001\nE: DEVNUM=" + std::string(node).substr(12) + "\n" +
                         "A: busnum=1\\n\nA: devnum=" + std::to_string(c.devnum) + "\\n\n" +
                         "A: speed=12\\n\nA: bConfigurationValue=" + std::to_string(options.configuration) +
                         "\\n\n" + ids;
    // Without these attributes, software has to ask the chip itself for its strings. An empty
    // serial number gets no file, as with a device that has none.
    if (options.sysfsStrings) {
        record += "A: manufacturer=" + manufacturer + "\\n\n";
        record += "A: product=" + product + "\\n\n";
        if (!serial.empty())
            record += "A: serial=" + serial + "\\n\n";
    }
    // Linux numbers USB nodes with major 189 and, on bus 1, a minor of the address less one:
    // address 5 becomes 189:4.
    record += "A: dev=189:" + std::to_string(c.devnum - 1) + "\\n\n";
    record += "H: descriptors=" + hex(descriptors) + "\n";

    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(tb_, record.c_str(), &error)) {
        std::string message = error ? error->message : "add_from_string failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    c.handler = umockdev_ioctl_base_new();
    // The handler gets a plain pointer to the Impl, which stays valid because plugged_ holds the
    // chip until unplug() has detached the handler.
    g_signal_connect(c.handler, "handle-ioctl", G_CALLBACK(onIoctl), &c);
    if (!umockdev_testbed_attach_ioctl(tb_, c.devNode.c_str(), c.handler, &error)) {
        std::string message = error ? error->message : "attach_ioctl failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    // Listed only when both steps have succeeded, so the destructor does not unplug a chip that
    // failed to attach.
    plugged_.push_back(chip);
}

void Testbed::unplug(const std::shared_ptr<Chip> &chip)
{
    std::lock_guard<std::recursive_mutex> bed(bedLock_);
    Chip::Impl &c = chip->impl();
    // The event goes out while the sysfs entry still exists to describe the device; the handler
    // and the entry are removed after it.
    umockdev_testbed_uevent(tb_, c.sysPath.c_str(), "remove");
    umockdev_testbed_detach_ioctl(tb_, c.devNode.c_str(), nullptr);
    umockdev_testbed_remove_device(tb_, c.sysPath.c_str());
    {
        std::lock_guard<std::mutex> lock(stateLock());
        // Gives up the clients' references, URBs and claim, as closing the device would; the set
        // is emptied afterwards because forget() leaves it alone.
        for (UMockdevIoctlClient *client : c.clients)
            c.forget(client);
        c.clients.clear();
        for (auto &entry : c.urbs)
            for (UMockdevIoctlData *urb : entry.second)
                g_object_unref(urb);
        c.urbs.clear();
        for (auto &entry : c.held)
            for (UMockdevIoctlData *urb : entry.second)
                g_object_unref(urb);
        c.held.clear();
        c.claimedBy = nullptr;
        // Connection faults end with the connection. Write stalls and ignored writes planned in
        // the model, as well as a claim by another program, carry over to the next plug.
        c.gone = false;
        c.reEnumerating = false;
        c.goneAt = c.stallAt = 0;
        c.chip.pullAtWrite(0);
        c.stalling = 0;
        c.planned.clear();
    }
    if (c.handler) {
        g_object_unref(c.handler);
        c.handler = nullptr;
    }
    for (auto it = plugged_.begin(); it != plugged_.end(); ++it)
        if (*it == chip) {
            plugged_.erase(it);
            break;
        }
}

void Testbed::replug(const std::shared_ptr<Chip> &chip)
{
    std::lock_guard<std::recursive_mutex> bed(bedLock_);
    // The chip returns on its old port under a new address, with the strings read anew. Other
    // options from the first plug are not remembered.
    const int port = chip->port();
    unplug(chip);
    plug(chip, PlugOptions{true, port});
}

void Testbed::removeAttribute(const std::shared_ptr<Chip> &chip, const std::string &name)
{
    // Works on the real file in umockdev's temporary tree, so libusb finds the attribute missing
    // from then on.
    const std::string path = rootDir() + chip->sysPath() + "/" + name;
    if (::unlink(path.c_str()) != 0)
        throw std::runtime_error("cannot remove " + path);
}

void Testbed::setNodeMode(const std::shared_ptr<Chip> &chip, unsigned mode)
{
    // The mode has no effect on a process that may override file permissions, such as one run by
    // root; WithoutFileOverride takes that ability away.
    const std::string path = rootDir() + chip->devNode();
    ::chmod(path.c_str(), mode);
}

// ---------------------------------------------------------------------------

WithoutFileOverride::WithoutFileOverride()
{
    // Process id 0 means the calling thread, so the object must be destroyed on the thread that
    // made it. Version 3 uses two 32-bit halves per set, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &header, caps) != 0)
        return;
    saved_[0] = caps[0].effective;
    saved_[1] = caps[1].effective;
    // Both capabilities lie in the first half. They leave the effective set only and stay
    // permitted, which is what allows the destructor to raise them again.
    caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // Stays false when the kernel refuses, and the destructor then changes nothing.
    dropped_ = syscall(SYS_capset, &header, caps) == 0;
}

WithoutFileOverride::~WithoutFileOverride()
{
    if (!dropped_)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    // Reads the current sets again so that only the effective ones are put back and the others
    // keep their present values.
    if (syscall(SYS_capget, &header, caps) != 0)
        return;
    caps[0].effective = saved_[0];
    caps[1].effective = saved_[1];
    syscall(SYS_capset, &header, caps);
}

}  // namespace ftdiemu
