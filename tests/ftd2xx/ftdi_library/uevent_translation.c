/* Preloaded before umockdev's preload for the tests over FTDI's D2XX library
 * for Linux; two things that library needs from a bench PC that umockdev
 * does not give.
 *
 * Uevents. The libusb inside that library learns of plug and unplug from a
 * netlink socket and takes only kernel uevents: "ACTION@DEVPATH", then
 * KEY=VALUE lines, from netlink group 1 and sender 0, with root's
 * credentials. umockdev's preload delivers udev's own format (a "libudev"
 * header before the properties) as if from group 2, which that libusb
 * ignores. This wrapper of recvmsg rewrites such a message into the kernel's
 * format, so FTDI's library sees emulated adapters come and go. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/netlink.h>
#include <linux/usbdevice_fs.h>
#include <stdarg.h>
#include <time.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

/* udev's netlink message header (libudev's monitor), fields in host order
 * except the magic. */
struct udev_header {
    char prefix[8]; /* "libudev" */
    uint32_t magic;
    uint32_t header_size;
    uint32_t properties_off;
    uint32_t properties_len;
};

static const char *property(const char *properties, size_t len, const char *key)
{
    const size_t keylen = strlen(key);
    size_t at = 0;
    while (at < len && properties[at]) {
        const char *line = properties + at;
        const size_t n = strnlen(line, len - at);
        if (n > keylen && strncmp(line, key, keylen) == 0 && line[keylen] == '=')
            return line + keylen + 1;
        at += n + 1;
    }
    return NULL;
}

/* Rewrites buffer[0..len) from udev's format into the kernel's; returns the
 * new length, or -1 when it is no udev message or does not fit. */
static ssize_t to_kernel_format(char *buffer, size_t size, size_t len)
{
    struct udev_header header;
    if (len < sizeof header || memcmp(buffer, "libudev", 8) != 0)
        return -1;
    memcpy(&header, buffer, sizeof header);
    if (header.properties_off > len || header.properties_len > len - header.properties_off)
        return -1;
    char properties[4096];
    if (header.properties_len > sizeof properties)
        return -1;
    memcpy(properties, buffer + header.properties_off, header.properties_len);
    const size_t plen = header.properties_len;
    const char *action = property(properties, plen, "ACTION");
    const char *devpath = property(properties, plen, "DEVPATH");
    if (!action || !devpath)
        return -1;
    const size_t head = strlen(action) + 1 + strlen(devpath) + 1;
    if (head + plen > size)
        return -1;
    char *out = buffer;
    strcpy(out, action);
    strcat(out, "@");
    strcat(out, devpath);
    memcpy(out + head, properties, plen);
    return (ssize_t)(head + plen);
}

static volatile unsigned translated_count;

/* How many uevents were handed over translated so far: a test waits for it
 * to grow to know that FTDI's library has received an unplug. */
unsigned usbe_uevents_translated(void)
{
    return __atomic_load_n(&translated_count, __ATOMIC_SEQ_CST);
}

ssize_t recvmsg(int fd, struct msghdr *msg, int flags)
{
    static ssize_t (*next)(int, struct msghdr *, int) = NULL;
    if (!next)
        next = (ssize_t(*)(int, struct msghdr *, int))dlsym(RTLD_NEXT, "recvmsg");
    /* umockdev shortens msg_namelen: keep the room the caller gave. */
    const socklen_t room = msg ? msg->msg_namelen : 0;
    const ssize_t n = next(fd, msg, flags);
    if (n <= 0 || !msg || msg->msg_iovlen != 1 || !msg->msg_name ||
        room < sizeof(struct sockaddr_nl))
        return n;
    /* umockdev fills in the group, not always the family: the message's
     * own header tells a udev message. */
    struct sockaddr_nl *address = (struct sockaddr_nl *)msg->msg_name;
    char *buffer = (char *)msg->msg_iov[0].iov_base;
    const ssize_t translated = to_kernel_format(buffer, msg->msg_iov[0].iov_len, (size_t)n);
    if (translated < 0)
        return n;
    msg->msg_namelen = sizeof(struct sockaddr_nl);
    address->nl_family = AF_NETLINK;
    address->nl_groups = 1;
    address->nl_pid = 0;
    /* The kernel's messages carry root's credentials. */
    if (msg->msg_control && msg->msg_controllen >= CMSG_SPACE(sizeof(struct ucred))) {
        struct cmsghdr *cmsg = (struct cmsghdr *)msg->msg_control;
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_CREDENTIALS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(struct ucred));
        struct ucred credentials = {0, 0, 0};
        memcpy(CMSG_DATA(cmsg), &credentials, sizeof credentials);
        msg->msg_controllen = CMSG_SPACE(sizeof(struct ucred));
    }
    __atomic_add_fetch(&translated_count, 1, __ATOMIC_SEQ_CST);
    return translated;
}

/* Bulk reads. While a handle is open, FTDI's library keeps a bulk read
 * pending on the adapter. A real chip with nothing to send answers it with
 * its two status bytes once its latency timer runs out (16 ms by default);
 * the emulated chip answers at once, so the library would read in a busy
 * loop that starves everything else. A bulk read is let through 2 ms after
 * it was asked for, still far more often than a real chip answers. */
int ioctl(int fd, unsigned long request, ...)
{
    static int (*next)(int, unsigned long, void *) = NULL;
    if (!next)
        next = (int (*)(int, unsigned long, void *))dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (request == USBDEVFS_SUBMITURB && arg) {
        const struct usbdevfs_urb *urb = (const struct usbdevfs_urb *)arg;
        if (urb->type == USBDEVFS_URB_TYPE_BULK && (urb->endpoint & 0x80)) {
            const struct timespec delay = {0, 2 * 1000 * 1000};
            nanosleep(&delay, NULL);
        }
    }
    return next(fd, request, arg);
}
