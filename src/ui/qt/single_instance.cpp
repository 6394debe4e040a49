#include "ui/qt/single_instance.h"

#include <QSocketNotifier>
#include <QWidget>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

namespace usbe {

namespace {

constexpr int kAttempts = 20;
constexpr std::chrono::milliseconds kRetryPause{25};

// The address of `name` in the abstract namespace: a zero byte, then the name.
socklen_t abstractAddress(const QByteArray &name, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min<std::size_t>(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.constData(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Whether the other end of a connected socket runs as this user: another
// user could take the name first, or knock on it.
bool peerIsThisUser(int socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// Asks the program listening on `name` to come forward. False when none
// listens (or one of another user). Never waits: a listener that accepts
// nothing (another user's) must not hold up the start once its queue is full.
bool askFirst(const QByteArray &name)
{
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return false;
    sockaddr_un address;
    const socklen_t length = abstractAddress(name, address);
    bool asked = false;
    if (connect(s, reinterpret_cast<const sockaddr *>(&address), length) == 0 &&
        peerIsThisUser(s)) {
        const char request = 'F';  // forward
        asked = send(s, &request, 1, MSG_NOSIGNAL) == 1;
    }
    close(s);
    return asked;
}

}  // namespace

QString SingleInstance::defaultName()
{
    return QStringLiteral("de.usb_einstellung.usb_einstellung.%1").arg(getuid());
}

SingleInstance::SingleInstance(const QString &name, QObject *parent) : QObject(parent)
{
    const QByteArray key = name.toUtf8();
    // Several tries, a moment apart: a program that holds the name may be
    // between its bind and its listen (started at the same moment, as by a
    // double click), or end between our bind and our connect.
    int error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(kRetryPause);
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) {
            error = errno;
            break;
        }
        sockaddr_un address;
        const socklen_t length = abstractAddress(key, address);
        if (bind(s, reinterpret_cast<const sockaddr *>(&address), length) == 0 &&
            listen(s, 4) == 0) {
            listener_ = s;
            notifier_ = new QSocketNotifier(s, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, [this] { accept(); });
            return;
        }
        error = errno;
        close(s);
        if (error != EADDRINUSE)
            break;
        if (askFirst(key)) {
            first_ = false;
            return;
        }
    }
    std::fprintf(stderr, "usb-einstellung: cannot tell whether the program runs already: %s\n",
                 std::strerror(error));
}

SingleInstance::~SingleInstance()
{
    if (listener_ >= 0)
        close(listener_);
}

void SingleInstance::accept()
{
    for (;;) {
        const int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            return;
        const bool ours = peerIsThisUser(s);
        close(s);
        if (ours)
            emit anotherStart();
    }
}

void bringForward(QWidget &window)
{
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.raise();
    window.activateWindow();
}

}  // namespace usbe
