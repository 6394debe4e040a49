// ftdi-usbip-chip driven as the kernel's vhci-hcd drives it: the program runs
// on one end of a socketpair, the test sends hand-made CMD_SUBMIT and
// CMD_UNLINK PDUs on the other and reads the replies, the log and the state
// file.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "real_images.h"
#include "usbip_wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Setup = std::array<std::uint8_t, 8>;

// Reads the whole file unchanged. A file that cannot be opened gives an empty string rather than
// an error, so a missing log or state file shows up as a failed comparison in the calling test.
std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes readBytes(const std::string &path)
{
    const std::string text = readText(path);
    return Bytes(text.begin(), text.end());
}

void writeBytes(const std::string &path, const Bytes &bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement.
    // ServedChip relies on that: the image is complete on disk before the program is started.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::uint16_t wordOf(const Bytes &image, std::size_t word)
{
    // Words are little-endian: the bytes 0x34 0x12 read as 0x1234. USB descriptors use the same
    // order, so the tests also apply this to reply data, where word 4 means bytes 8 and 9. The
    // caller must make sure that byte 2 * word + 1 exists.
    return static_cast<std::uint16_t>(image[2 * word] | (image[2 * word + 1] << 8));
}

// Takes the image by value and returns the changed copy, so the caller's original stays available
// for comparison.
Bytes withWord(Bytes image, std::size_t word, std::uint16_t value)
{
    image[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
    image[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
    return image;
}

Setup getDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length)
{
    // String descriptors are asked for in US English (0x0409). Index 0 is the exception: it
    // returns the list of languages, and its request carries language 0, as do those for the other
    // descriptor types.
    const std::uint16_t language = type == 0x03 && index ? 0x0409 : 0;
    // A setup packet is little-endian: the low byte of wValue is the index and the high byte the
    // type, then come wIndex (the language) and wLength.
    return {0x80, 0x06, index, type, static_cast<std::uint8_t>(language & 0xFF),
            static_cast<std::uint8_t>(language >> 8), static_cast<std::uint8_t>(length & 0xFF),
            static_cast<std::uint8_t>(length >> 8)};
}
// The word address travels in the low byte of wIndex, and wLength asks for the two bytes of one
// word.
Setup eepromRead(std::uint16_t word) { return {0xC0, 0x90, 0, 0, static_cast<std::uint8_t>(word), 0, 2, 0}; }
// The value travels in wValue and the address in wIndex, so the request has no data stage and
// wLength is 0.
Setup eepromWrite(std::uint16_t word, std::uint16_t value)
{
    return {0x40, 0x91, static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(word), 0, 0, 0};
}
Setup setLatency(std::uint8_t ms) { return {0x40, 0x09, ms, 0, 0, 0, 0, 0}; }
Setup getLatency() { return {0xC0, 0x0A, 0, 0, 0, 0, 1, 0}; }

struct Reply {
    usbip::Header header;
    // Filled only for a RET_SUBMIT that answers an IN transfer and reports a positive length;
    // empty in every other case.
    Bytes data;
};

// A scratch folder with a copy of an image, removed afterwards.
class Scratch {
public:
    Scratch()
    {
        // mkdtemp replaces the X characters in this array in place, so it has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/usbip-chip-test-XXXXXX";
        dir_ = mkdtemp(name) ? name : "";
    }
    ~Scratch()
    {
        // The error_code overload keeps remove_all from reporting a failure by an exception, which
        // must not leave a destructor.
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    std::string file(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// ftdi-usbip-chip started on one end of a socketpair, with the test at the
// other end as vhci-hcd would be.
class ServedChip {
public:
    // Writes the image, then forks the program with its end of the socketpair as both standard
    // input and standard output. The Scratch must be declared before the ServedChip: destruction
    // runs in reverse, so the program has ended before its folder is removed.
    ServedChip(const Scratch &scratch, const Bytes &image, const std::vector<std::string> &faults = {})
        : eeprom_(scratch.file("eeprom.bin")), log_(scratch.file("chip.log")), stderr_(scratch.file("stderr"))
    {
        writeBytes(eeprom_, image);
        int pair[2];
        // Close-on-exec matters for the test's end: if the program inherited it, the connection
        // would stay open from its own side and it would not see the host detach.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        std::vector<std::string> args = {USBE_FTDI_USBIP_CHIP, "--eeprom", eeprom_, "--log", log_};
        args.insert(args.end(), faults.begin(), faults.end());
        pid_ = fork();
        if (pid_ == 0) {
            const int err = open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // dup2 clears the close-on-exec flag on the new descriptor, so 0 and 1 survive execv
            // while both original socket descriptors are closed by it.
            dup2(pair[1], 0);
            dup2(pair[1], 1);
            dup2(err, 2);
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            // execv needs a null pointer after the last argument. The other entries point into the
            // strings of args, which must therefore stay alive and unchanged until the call.
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv failed. _exit skips the exit handlers and stream flushing of
            // the test program, of which this child is a copy; 127 then appears as the exit status
            // in finish().
            _exit(127);
        }
        // The parent must drop its copy of the program's end, or reads on fd_ would not report end
        // of file when the program exits.
        close(pair[1]);
        fd_ = pair[0];
    }
    ~ServedChip()
    {
        // Covers tests that leave early through a failed ASSERT, so that no child process is left
        // behind. After an explicit finish() pid_ is -1 and nothing happens here.
        if (pid_ > 0)
            finish();
    }

    // Sends a CMD_SUBMIT without waiting and returns its sequence number, which the test matches
    // against a later reply. `length` is the size of the OUT data or the room offered for IN data.
    std::uint32_t submit(std::uint32_t ep, std::uint32_t direction, std::int32_t length, const Setup &setup = {},
                         const Bytes &out = {})
    {
        usbip::Header h;
        h.command = usbip::kCmdSubmit;
        h.seqnum = nextSeqnum_++;
        h.devid = 0x00010002;
        h.direction = direction;
        h.ep = ep;
        h.transferBufferLength = length;
        h.setup = setup;
        send(h, out);
        // RET_SUBMIT headers from the server carry direction 0, so the direction has to be
        // remembered here for next() to know whether data follows.
        inbound_[h.seqnum] = direction == usbip::kDirIn;
        return h.seqnum;
    }

    // The unlink request has its own sequence number, which RET_UNLINK carries back; the argument
    // names the submit to cancel.
    std::uint32_t unlink(std::uint32_t seqnum)
    {
        usbip::Header h;
        h.command = usbip::kCmdUnlink;
        h.seqnum = nextSeqnum_++;
        h.unlinkSeqnum = seqnum;
        send(h, {});
        return h.seqnum;
    }

    void send(const usbip::Header &h, const Bytes &out)
    {
        const usbip::HeaderBytes bytes = usbip::encode(h);
        Bytes pdu(bytes.begin(), bytes.end());
        pdu.insert(pdu.end(), out.begin(), out.end());
        // Header and data go out in one write. A failed ASSERT returns from this function only, so
        // the calling test goes on and fails at its next missing reply.
        ASSERT_EQ(write(fd_, pdu.data(), pdu.size()), static_cast<ssize_t>(pdu.size()));
    }

    // The next PDU from the chip; none when the connection ended or nothing
    // came within `timeoutMs`.
    std::optional<Reply> next(int timeoutMs = 3000)
    {
        usbip::HeaderBytes bytes{};
        if (!readExact(bytes.data(), bytes.size(), timeoutMs))
            return std::nullopt;
        Reply reply{usbip::decode(bytes), {}};
        // An OUT reply also has a positive actualLength, the count of bytes accepted, but no bytes
        // follow it. Reading on that length alone would wait for data that never comes or swallow
        // the next header.
        if (reply.header.command == usbip::kRetSubmit && inbound_[reply.header.seqnum] &&
            reply.header.actualLength > 0) {
            reply.data.resize(static_cast<std::size_t>(reply.header.actualLength));
            if (!readExact(reply.data.data(), reply.data.size(), timeoutMs))
                return std::nullopt;
        }
        return reply;
    }

    // A control transfer on endpoint 0 and its RET_SUBMIT.
    Reply control(const Setup &setup, const Bytes &out = {})
    {
        // Bit 7 of bmRequestType gives the direction, and the last two setup bytes are wLength,
        // low byte first. For example 0xFF 0x00 gives 255.
        const bool in = setup[0] & 0x80;
        const std::int32_t length = setup[6] | (setup[7] << 8);
        const std::uint32_t seqnum = submit(0, in ? usbip::kDirIn : usbip::kDirOut, length, setup, out);
        // Takes the next PDU whatever it is, so no bulk IN may be outstanding: its reply could
        // arrive first and fail the sequence number check below.
        std::optional<Reply> reply = next();
        if (!reply)
            return Reply{usbip::retSubmit(seqnum, -9999, 0), {}};  // shows as a wrong status
        EXPECT_EQ(reply->header.command, usbip::kRetSubmit);
        EXPECT_EQ(reply->header.seqnum, seqnum);
        return *reply;
    }

    // Returns the text of a string descriptor, or "<STALL>" when the request is refused, which
    // lets the parameter tables state a missing string as an ordinary expected value.
    std::string stringDescriptor(std::uint8_t index)
    {
        const Reply r = control(getDescriptor(0x03, index, 255));
        if (r.header.status != 0)
            return "<STALL>";
        std::string text;
        // Skips the length and type bytes and keeps the low byte of each UTF-16LE unit, which is
        // enough for the ASCII strings in these tests. The i + 1 bound drops an odd byte at the
        // end.
        for (std::size_t i = 2; i + 1 < r.data.size(); i += 2)
            text += static_cast<char>(r.data[i]);
        return text;
    }

    // Closes the host's end and returns the program's exit status.
    int finish()
    {
        // The program sees the end of the connection and is expected to exit by itself; waitpid
        // has no time limit, so a server that keeps running would hang the test here.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A program killed by a signal gives 128 plus the signal number, as a shell does, so a
        // crash cannot be mistaken for one of the small exit statuses.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string &eeprom() const { return eeprom_; }
    std::string log() const { return readText(log_); }
    std::string errors() const { return readText(stderr_); }

private:
    bool readExact(std::uint8_t *p, std::size_t size, int timeoutMs)
    {
        // A stream socket may deliver a PDU in pieces, so this loops until all bytes are there.
        // The timeout starts afresh for each piece and does not bound the whole read.
        while (size > 0) {
            pollfd waiting{fd_, POLLIN, 0};
            if (poll(&waiting, 1, timeoutMs) <= 0)
                return false;
            const ssize_t n = read(fd_, p, size);
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string eeprom_, log_, stderr_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::uint32_t nextSeqnum_ = 1;
    // By sequence number: true for submits with direction IN. Looking up an unknown number adds it
    // as false, which reads as no data.
    std::map<std::uint32_t, bool> inbound_;
};

// ---------------------------------------------------------------------------

struct DescriptorCase {
    const char *name;
    const char *file;
    bool breakChecksum;
    std::uint16_t vid, pid;
    const char *manufacturer, *product, *serial;  // "<STALL>": no such string
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const DescriptorCase &c, std::ostream *out) { *out << c.name; }

class Descriptors : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(Descriptors, ServedFromTheEepromOrBuiltInOnABadChecksum)
{
    const DescriptorCase &c = GetParam();
    Bytes image = realimages::load(c.file);
    ASSERT_FALSE(image.empty());
    // Flipping one bit of the last word, word 63 in a 128-byte image, makes the stored checksum
    // wrong while the strings and IDs stay as they were. The chip must then answer with its
    // built-in descriptors.
    if (c.breakChecksum)
        image = withWord(image, image.size() / 2 - 1, static_cast<std::uint16_t>(wordOf(image, image.size() / 2 - 1) ^ 1));
    Scratch scratch;
    ServedChip chip(scratch, image);

    const Reply device = chip.control(getDescriptor(0x01, 0, 64));
    ASSERT_EQ(device.header.status, 0);
    ASSERT_EQ(device.data.size(), 18u);
    // Word 4 (bytes 8 and 9) is idVendor, word 5 is idProduct, and byte 16 is iSerialNumber, which
    // must be 0 when the device has no serial string.
    EXPECT_EQ(wordOf(device.data, 4), c.vid);
    EXPECT_EQ(wordOf(device.data, 5), c.pid);
    EXPECT_EQ(device.data[16], std::string(c.serial) == "<STALL>" ? 0 : 3);

    // Asks as a host does: first the 9-byte configuration header, whose bytes 2 and 3 hold
    // wTotalLength, then the whole set with that length.
    const Reply head = chip.control(getDescriptor(0x02, 0, 9));
    ASSERT_EQ(head.data.size(), 9u);
    const std::uint16_t total = wordOf(head.data, 1);
    const Reply config = chip.control(getDescriptor(0x02, 0, total));
    EXPECT_EQ(config.data.size(), total);
    EXPECT_EQ(config.data[14], 0xFF);  // vendor-specific interface
    // The configuration and interface descriptors take 9 bytes each, so the endpoints start at 18:
    // bulk IN 0x81 and bulk OUT 0x02, both with 64-byte packets.
    EXPECT_EQ(Bytes(config.data.begin() + 18, config.data.end()),
              (Bytes{0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00}));

    EXPECT_EQ(chip.control(getDescriptor(0x03, 0, 255)).data, (Bytes{0x04, 0x03, 0x09, 0x04}));
    EXPECT_EQ(chip.stringDescriptor(1), c.manufacturer);
    EXPECT_EQ(chip.stringDescriptor(2), c.product);
    EXPECT_EQ(chip.stringDescriptor(3), c.serial);
    // A request shorter than the descriptor gets its first bytes.
    EXPECT_EQ(chip.control(getDescriptor(0x03, 2, 2)).data.size(), 2u);

    // The log is read only after the program has exited, so its last line, the detach, is sure to
    // be in it.
    EXPECT_EQ(chip.finish(), 0);
    const std::string log = chip.log();
    EXPECT_NE(log.find(std::string("product \"") + c.product + "\""), std::string::npos) << log;
    EXPECT_NE(log.find("detached"), std::string::npos) << log;
    EXPECT_EQ(readBytes(chip.eeprom()), image) << "nothing was written";
}

// The custom image has IDs that differ from the 0x0403 and 0x6001 expected after a bad checksum,
// so built-in values cannot pass for stored ones there.
INSTANTIATE_TEST_SUITE_P(
    UsbipChip, Descriptors,
    ::testing::Values(
        DescriptorCase{"FT232R", "ft232r_pyftdi_um232r.bin", false, 0x0403, 0x6001, "FTDI",
                       "UM232R USB <-> Serial", "FTGXSYWJ"},
        DescriptorCase{"FT232R_CustomIds", "ft232r_ninjascan_custom_10c4_0197.bin", false, 0x10C4, 0x0197,
                       "fenrir", "Sylphide", "A6RHG7S"},
        DescriptorCase{"FTX", "ftx_pyftdi_ft230x.bin", false, 0x0403, 0x6015, "FTDI", "LC231X", "FT3KMGTL"},
        DescriptorCase{"FT232R_BadChecksum", "ft232r_pyftdi_um232r.bin", true, 0x0403, 0x6001, "FTDI",
                       "FT232R USB UART", "<STALL>"},
        DescriptorCase{"FTX_BadChecksum", "ftx_pyftdi_ft230x.bin", true, 0x0403, 0x6015, "FTDI",
                       "FT230X Basic UART", "<STALL>"}),
    [](const ::testing::TestParamInfo<DescriptorCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct Write {
    std::uint16_t word, value;
    // Status expected in the RET_SUBMIT: 0 or a negative errno value. A write can be acknowledged
    // with 0 and still store nothing.
    std::int32_t status;
    std::vector<std::uint16_t> storedNow;  // the words this write stores (with their last value written)
};

struct WriteCase {
    const char *name;
    const char *file;
    int latency;  // set before the writes; -1: left at the default
    std::vector<Write> writes;
};

void PrintTo(const WriteCase &c, std::ostream *out) { *out << c.name; }

class EepromWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(EepromWrites, ReadBackAndStateFileAfterEachWrite)
{
    const WriteCase &c = GetParam();
    const Bytes original = realimages::load(c.file);
    Scratch scratch;
    ServedChip chip(scratch, original);
    if (c.latency >= 0) {
        ASSERT_EQ(chip.control(setLatency(static_cast<std::uint8_t>(c.latency))).header.status, 0);
    }

    Bytes expected = original;
    // Remembers values that were written but not stored yet. In the pair case word 0x08 = 0x1234
    // changes nothing at first; when 0x09 = 0x5678 follows, both words are taken from here into
    // the expected image.
    std::map<std::uint16_t, std::uint16_t> lastWritten;
    for (const Write &w : c.writes) {
        EXPECT_EQ(chip.control(eepromWrite(w.word, w.value)).header.status, w.status) << "word " << w.word;
        lastWritten[w.word] = w.value;
        for (std::uint16_t stored : w.storedNow)
            expected = withWord(expected, stored, lastWritten[stored]);
        // Checked straight after the reply, so the server has to write the state file before it
        // acknowledges the request.
        EXPECT_EQ(readBytes(chip.eeprom()), expected) << "state file after the write of word " << w.word;
    }
    for (const Write &w : c.writes) {
        const Reply read = chip.control(eepromRead(w.word));
        ASSERT_EQ(read.data.size(), 2u);
        // Words inside the image must read back as the state file has them, including those whose
        // write was not taken. In a 128-byte image word 0x40 lies beyond the end, so there it is
        // only required that the written value did not stick.
        if (w.word * 2u < expected.size()) {
            EXPECT_EQ(wordOf(read.data, 0), wordOf(expected, w.word)) << "word " << w.word;
        } else {
            EXPECT_NE(wordOf(read.data, 0), w.value) << "factory word " << w.word;
        }
    }
    EXPECT_EQ(chip.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    UsbipChip, EepromWrites,
    ::testing::Values(
        // The pair commits with its odd word; a latched even word alone is not stored.
        WriteCase{"FT232R_PairAtUnlock", "ft232r_pyftdi_um232r.bin", 0x77,
                  {{0x08, 0x1234, 0, {}}, {0x09, 0x5678, 0, {0x08, 0x09}}, {0x0C, 0x4321, 0, {}}}},
        WriteCase{"FT232R_Locked", "ft232r_pyftdi_um232r.bin", -1,
                  {{0x08, 0x1234, 0, {}}, {0x09, 0x5678, 0, {}}}},
        WriteCase{"FT232R_FactoryWordsIgnored", "ft232r_pyftdi_um232r.bin", 0x77,
                  {{0x40, 0x1234, 0, {}}, {0x41, 0x5678, 0, {}}}},
        WriteCase{"FTX_Words", "ftx_pyftdi_ft230x.bin", -1,
                  {{0x08, 0x1234, 0, {0x08}}, {0x7E, 0xBEEF, 0, {0x7E}}}},
        WriteCase{"FTX_FactoryWordStalls", "ftx_pyftdi_ft230x.bin", -1, {{0x40, 0x1234, -EPIPE, {}}}}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

// Writes `image` word by word where it differs from `base`, as a programmer
// would (FT232R in pairs at the unlock latency).
void program(ServedChip &chip, const Bytes &base, const Bytes &image)
{
    const bool ft232r = image.size() == 128;
    if (ft232r) {
        ASSERT_EQ(chip.control(setLatency(0x77)).header.status, 0);
    }
    for (std::size_t w = 0; w < image.size() / 2; w += ft232r ? 2 : 1) {
        // The FT232R stores a pair only with its odd word, so if either word differs both are
        // written, even one first. Otherwise an unchanged partner could be stored with whatever
        // was latched before.
        const std::size_t width = ft232r ? 2 : 1;
        bool differs = false;
        for (std::size_t k = 0; k < width; ++k)
            differs |= wordOf(image, w + k) != wordOf(base, w + k);
        for (std::size_t k = 0; differs && k < width; ++k)
            ASSERT_EQ(chip.control(eepromWrite(static_cast<std::uint16_t>(w + k), wordOf(image, w + k))).header.status, 0);
    }
}

class StringReload : public ::testing::TestWithParam<const char *> {};

TEST_P(StringReload, OnlyAtTheDeviceDescriptorRequestAfterAReset)
{
    const std::string file = GetParam();
    const Bytes original = realimages::load(file);
    const Bytes changed = realimages::withManufacturer(file, "Lorvek");
    ASSERT_FALSE(changed.empty());
    Scratch scratch;
    ServedChip chip(scratch, original);
    ASSERT_EQ(chip.control(getDescriptor(0x01, 0, 64)).header.status, 0);  // the first enumeration
    const std::string before = chip.stringDescriptor(1);

    program(chip, original, changed);
    EXPECT_EQ(readBytes(chip.eeprom()), changed);
    EXPECT_EQ(chip.stringDescriptor(1), before);
    // Same request but with wLength 18: only the length of 64 marks the enumeration after a reset,
    // so the old string must remain.
    ASSERT_EQ(chip.control(getDescriptor(0x01, 0, 18)).data.size(), 18u);  // not after a reset
    EXPECT_EQ(chip.stringDescriptor(1), before);

    // The hub driver's request after a port reset: the chip comes up anew.
    ASSERT_EQ(chip.control(getDescriptor(0x01, 0, 64)).header.status, 0);
    EXPECT_EQ(chip.stringDescriptor(1), "Lorvek");
    // For the FT232R the programming step left the timer at 0x77, so reading 16 here shows that
    // the reset took effect.
    EXPECT_EQ(chip.control(getLatency()).data, Bytes{16}) << "latency timer back at its default";

    EXPECT_EQ(chip.finish(), 0);
    const std::string log = chip.log();
    EXPECT_NE(log.find("port reset"), std::string::npos) << log;
    EXPECT_NE(log.find("manufacturer \"Lorvek\""), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(UsbipChip, StringReload,
                         ::testing::Values("ft232r_pyftdi_um232r.bin", "ftx_pyftdi_ft230x.bin"));

// ---------------------------------------------------------------------------

struct FaultCase {
    const char *name;
    std::vector<std::string> options;
    // The value 1 cannot be a real status, as those are 0 or negative, so it is free to mark the
    // end of the connection.
    std::vector<std::int32_t> statuses;  // of write requests 1..4; 1 = the connection ends there
    std::vector<bool> stored;            // whether each of the four words is stored
    int exitStatus;
    const char *logged;
};

void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, CountedOverWriteRequestsFromTheStart)
{
    const FaultCase &c = GetParam();
    // The FTX image is used because each write stores its word at once; on the FT232R the pairing
    // would blur which request a fault had hit.
    const Bytes original = realimages::load("ftx_pyftdi_ft230x.bin");
    Scratch scratch;
    ServedChip chip(scratch, original, c.options);
    const std::uint16_t words[] = {0x08, 0x09, 0x0A, 0x0B};
    Bytes expected = original;
    bool connected = true;
    for (std::size_t i = 0; i < 4 && connected; ++i) {
        // Each write has its own value, 0xA000 to 0xA003, so the log text can be matched to a
        // request: request 2 writes 0xa001 to word 0x09.
        const std::uint16_t value = static_cast<std::uint16_t>(0xA000 + i);
        chip.submit(0, usbip::kDirOut, 0, eepromWrite(words[i], value));
        // Uses submit() and next() instead of control(), which would turn a missing reply into a
        // made-up status.
        const std::optional<Reply> reply = chip.next();
        if (c.statuses[i] == 1) {
            EXPECT_FALSE(reply) << "the connection ends at write " << i + 1;
            // Ends the loop, as writing to a socket whose other end is closed would raise SIGPIPE
            // in the test program.
            connected = false;
        } else {
            ASSERT_TRUE(reply) << "write " << i + 1;
            EXPECT_EQ(reply->header.status, c.statuses[i]) << "write " << i + 1;
        }
        if (c.stored[i])
            expected = withWord(expected, words[i], value);
    }
    for (std::size_t i = 0; connected && i < 4; ++i)
        EXPECT_EQ(wordOf(chip.control(eepromRead(words[i])).data, 0), wordOf(expected, words[i])) << i;
    EXPECT_EQ(chip.finish(), c.exitStatus);
    EXPECT_EQ(readBytes(chip.eeprom()), expected);
    EXPECT_NE(chip.log().find(c.logged), std::string::npos) << chip.log();
}

// Requests are counted from 1, and "2:2" means two requests starting at the second, so writes 2
// and 3 stall and write 4 goes through.
INSTANTIATE_TEST_SUITE_P(
    UsbipChip, Faults,
    ::testing::Values(
        FaultCase{"IgnoreWrite", {"--ignore-write", "2"}, {0, 0, 0, 0}, {true, false, true, true}, 0,
                  "EEPROM write request 2 (word 0x09 = 0xa001, latency 0x10) acknowledged, not taken"},
        FaultCase{"StallWrite", {"--stall-write", "2:2"}, {0, -EPIPE, -EPIPE, 0}, {true, false, false, true}, 0,
                  "EEPROM write request 3 (word 0x0a = 0xa002) refused with a STALL"},
        FaultCase{"PullAtWrite", {"--pull-at-write", "3"}, {0, 0, 1, 0}, {true, true, false, false}, 3,
                  "EEPROM write request 3 (word 0x0a = 0xa002) not carried out: the adapter is pulled"}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(UsbipChip, BulkLoopbackBehindModemStatusAndUnlink)
{
    Scratch scratch;
    ServedChip chip(scratch, realimages::load("ft232r_pyftdi_um232r.bin"));

    // Nothing to send: the status bytes alone once the latency timer runs out.
    chip.submit(1, usbip::kDirIn, 512);
    std::optional<Reply> reply = chip.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, (Bytes{0x01, 0x60}));

    // Data written comes back behind the status bytes, 62 bytes a packet.
    Bytes text(100);
    // A repeating alphabet makes lost or reordered bytes visible in the comparison.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<std::uint8_t>('a' + i % 26);
    const std::uint32_t out = chip.submit(2, usbip::kDirOut, static_cast<std::int32_t>(text.size()), {}, text);
    reply = chip.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.seqnum, out);
    EXPECT_EQ(reply->header.actualLength, 100);
    // 100 bytes come back as two packets, 2 + 62 and 2 + 38, so 104 bytes in all, which fit in the
    // 512 offered.
    chip.submit(1, usbip::kDirIn, 512);
    reply = chip.next();
    ASSERT_TRUE(reply);
    Bytes expected = {0x01, 0x60};
    expected.insert(expected.end(), text.begin(), text.begin() + 62);
    expected.insert(expected.end(), {0x01, 0x60});
    expected.insert(expected.end(), text.begin() + 62, text.end());
    EXPECT_EQ(reply->data, expected);

    // A held IN unlinked before it is answered is never answered; one
    // answered already is unlinked with status 0.
    ASSERT_EQ(chip.control(setLatency(255)).header.status, 0);
    const std::uint32_t held = chip.submit(1, usbip::kDirIn, 64);
    const std::uint32_t unlink = chip.unlink(held);
    reply = chip.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.command, usbip::kRetUnlink);
    EXPECT_EQ(reply->header.seqnum, unlink);
    EXPECT_EQ(reply->header.status, -ECONNRESET);
    chip.unlink(out);
    reply = chip.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.command, usbip::kRetUnlink);
    EXPECT_EQ(reply->header.status, 0);
    EXPECT_FALSE(chip.next(400)) << "no RET_SUBMIT for the unlinked IN";
    EXPECT_EQ(chip.finish(), 0);
}

TEST(UsbipChip, ProtocolErrorNamesTheStep)
{
    Scratch scratch;
    ServedChip chip(scratch, realimages::load("ftx_pyftdi_ft230x.bin"));
    usbip::Header bogus;
    bogus.command = 7;
    // encode() writes only the basic header fields for a command it does not know, so the server
    // gets a full 48-byte PDU whose sole fault is the command.
    chip.send(bogus, {});
    EXPECT_FALSE(chip.next());
    EXPECT_EQ(chip.finish(), 1);
    EXPECT_NE(chip.errors().find("unknown command 7"), std::string::npos) << chip.errors();
}

TEST(UsbipChip, CommandLine)
{
    Scratch scratch;
    const std::string program = USBE_FTDI_USBIP_CHIP;
    EXPECT_EQ(WEXITSTATUS(std::system((program + " --help > /dev/null").c_str())), 0);
    EXPECT_EQ(WEXITSTATUS(std::system((program + " --eeprom /nonexistent < /dev/null 2>/dev/null").c_str())), 2);
    // 100 bytes is not the size of an EEPROM image, so the program must refuse the file with the
    // usage status before it serves anything.
    writeBytes(scratch.file("short.bin"), Bytes(100, 0xFF));
    EXPECT_EQ(WEXITSTATUS(std::system((program + " --eeprom " + scratch.file("short.bin") +
                                       " < /dev/null 2>/dev/null").c_str())),
              2);
    EXPECT_EQ(WEXITSTATUS(std::system((program + " --eeprom x --stall-write 0 2>/dev/null").c_str())), 2);
}

// A port no vhci-hcd has (or no vhci-hcd at all): the server is stopped and
// the kernel's error is named.
TEST(VhciAttach, AFailedAttachStopsTheServerAndNamesTheError)
{
    Scratch scratch;
    const std::string out = scratch.file("out");
    // `sleep 600` takes the place of the server: it would run for ten minutes if left alone, and
    // the command must return with status 1 as soon as the attach fails.
    const int status = std::system((std::string(USBE_VHCI_ATTACH) + " --port 65535 -- sleep 600 > " + out +
                                    " 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = readText(out);
    EXPECT_NE(text.find("vhci-attach: attaching to port 65535"), std::string::npos) << text;
    // Which error the kernel gives depends on whether the machine has a vhci-hcd, so either one is
    // accepted.
    EXPECT_TRUE(text.find("(ENOENT)") != std::string::npos || text.find("(EINVAL)") != std::string::npos) << text;
    EXPECT_EQ(WEXITSTATUS(std::system((std::string(USBE_VHCI_ATTACH) + " --speed super -- true 2>/dev/null").c_str())),
              1);
}

}  // namespace
