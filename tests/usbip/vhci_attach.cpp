// vhci-attach: attaches a USB/IP device server to the kernel's virtual host
// controller (vhci-hcd) over one end of a socketpair, without network and
// without usbipd (see --help).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "usbip_wire.h"

namespace {

const char *const kVhci = "/sys/devices/platform/vhci_hcd.0/";

const char *const kHelp = R"(Usage: vhci-attach [--port N] [--speed full|high] [--devid N] -- SERVER [ARGS...]

Makes an AF_UNIX stream socketpair, starts SERVER with one end as its
standard input and output (standard error is inherited), and hands the other
end to the kernel's USB/IP virtual host controller by writing
"PORT SOCKFD DEVID SPEED" to /sys/devices/platform/vhci_hcd.0/attach (the
kernel keeps its own reference to the socket). SERVER must speak the USB/IP
protocol's URB phase at once (no import phase), as ftdi-usbip-chip does.

Prints "vhci-attach: attached on port N", waits for SERVER and exits with its
status (128 + the signal's number when a signal ended it). When the attach
fails, SERVER is stopped and vhci-attach exits with 1, naming the kernel's
error.

  --port N        the vhci port to attach to; by default the first free port
                  of the speed's half in /sys/devices/platform/vhci_hcd.0/status
                  (full and high speed use the USB 2 ports, "hs").
  --speed S       full (default; FT232R and FT-X are full-speed devices) or high.
  --devid N       the device id the kernel puts into each request (default
                  65538, bus 1 device 2).

Needs root and the module vhci-hcd loaded (modprobe vhci-hcd).
)";

int fail(const std::string &message)
{
    std::fprintf(stderr, "vhci-attach: %s\n", message.c_str());
    return 1;
}

std::string errnoText(int error)
{
    const char *name = strerrorname_np(error);
    return std::string(std::strerror(error)) + " (" + (name ? name : std::to_string(error)) + ")";
}

bool parseNumber(const char *text, unsigned long max, unsigned &out)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (end == text || *end || errno || n > max || *text == '-')
        return false;
    out = static_cast<unsigned>(n);
    return true;
}

// Free ports of the USB 2 half ("hs"), in order, from vhci's status file:
// "hub port sta spd dev sockfd local_busid", a free port having status 4.
bool freeHighSpeedPorts(std::vector<unsigned> &ports, std::string &error)
{
    const std::string path = std::string(kVhci) + "status";
    std::ifstream in(path);
    if (!in) {
        error = "reading " + path + ": " + errnoText(errno) + "; is the module vhci-hcd loaded?";
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string hub;
        unsigned port = 0, status = 0;
        if (fields >> hub >> port >> status && hub == "hs" && status == 4)
            ports.push_back(port);
    }
    return true;
}

// Writes the attach line; returns 0 or the kernel's errno.
int attach(unsigned port, int sockfd, unsigned devid, unsigned speed)
{
    const std::string path = std::string(kVhci) + "attach";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const std::string line = std::to_string(port) + " " + std::to_string(sockfd) + " " + std::to_string(devid) +
                             " " + std::to_string(speed);
    const ssize_t n = ::write(fd, line.data(), line.size());
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    return error;
}

int waitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return fail("waiting for the server: " + errnoText(errno));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    bool portGiven = false;
    unsigned port = 0, devid = (1u << 16) | 2u, speed = usbip::kSpeedFull;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return fail("unknown option or missing value: " + arg + "\nTry 'vhci-attach --help'.");
        const char *value = argv[++i];
        if (arg == "--port") {
            if (!parseNumber(value, 65535, port))
                return fail(std::string("--port takes a port number: ") + value);
            portGiven = true;
        } else if (arg == "--speed") {
            if (std::strcmp(value, "full") == 0)
                speed = usbip::kSpeedFull;
            else if (std::strcmp(value, "high") == 0)
                speed = usbip::kSpeedHigh;
            else
                return fail(std::string("--speed takes full or high: ") + value);
        } else if (arg == "--devid") {
            if (!parseNumber(value, 0xFFFFFFFFul, devid))
                return fail(std::string("--devid takes a number: ") + value);
        } else {
            return fail("unknown option: " + arg + "\nTry 'vhci-attach --help'.");
        }
    }
    if (i >= argc)
        return fail("no server command after --\nTry 'vhci-attach --help'.");

    std::vector<unsigned> candidates;
    if (portGiven) {
        candidates.push_back(port);
    } else {
        std::string error;
        if (!freeHighSpeedPorts(candidates, error))
            return fail(error);
        if (candidates.empty())
            return fail("no free USB 2 port on vhci_hcd.0");
    }

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return fail("socketpair: " + errnoText(errno));
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0)
        return fail("starting the server: " + errnoText(errno));
    if (child == 0) {
        // dup2 clears close-on-exec on the copies.
        if (::dup2(pair[1], 0) < 0 || ::dup2(pair[1], 1) < 0)
            _exit(127);
        ::execvp(argv[i], argv + i);
        std::fprintf(stderr, "vhci-attach: starting %s: %s\n", argv[i], errnoText(errno).c_str());
        _exit(127);
    }
    ::close(pair[1]);
    signal(SIGPIPE, SIG_IGN);

    int error = 0;
    for (unsigned candidate : candidates) {
        port = candidate;
        error = attach(port, pair[0], devid, speed);
        if (error != EBUSY)
            break;  // taken since the status was read: try the next free one
    }
    ::close(pair[0]);
    if (error != 0) {
        ::kill(child, SIGTERM);
        waitFor(child);
        return fail("attaching to port " + std::to_string(port) + " (" + kVhci + "attach): " + errnoText(error));
    }
    std::printf("vhci-attach: attached on port %u\n", port);
    std::fflush(stdout);
    return waitFor(child);
}
