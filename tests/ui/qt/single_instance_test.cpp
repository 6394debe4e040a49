// One program per user: the guard between two programs, what the first
// window does when another start asks, and the real program started twice
// (and again after the first one was killed).
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <memory>

#include "qt_test_support.h"
#include "ui/qt/qt_form1.h"
#include "ui/qt/single_instance.h"

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void secondStartAsksTheFirst();
    void anotherUsersProgramIsNeitherAskedNorObeyed();
    void aFirstStartBetweenBindAndListenIsAsked();
    void firstWindowComesForward();
    void realProgramStartedTwiceAndAfterAKill();

private:
    static int openDescriptors() { return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).count()); }
    // A name of this test run's own, so that nothing else answers.
    static QString testName(const char *what)
    {
        return QStringLiteral("usbe-test-%1-%2").arg(getpid()).arg(QLatin1String(what));
    }
};

void SingleInstanceTest::secondStartAsksTheFirst()
{
    auto first = std::make_unique<usbe::SingleInstance>(testName("guard"));
    QVERIFY(first->isFirst());
    QSignalSpy asked(first.get(), &usbe::SingleInstance::anotherStart);

    {
        usbe::SingleInstance second(testName("guard"));
        QVERIFY(!second.isFirst());
    }
    QTRY_COMPARE(asked.count(), 1);
    // Each later start's connection is closed again once it has asked.
    const int descriptors = openDescriptors();
    for (int i = 0; i < 5; ++i)
        QVERIFY(!usbe::SingleInstance(testName("guard")).isFirst());
    QTRY_COMPARE(asked.count(), 6);
    QCOMPARE(openDescriptors(), descriptors);
    // Another name is another program.
    QVERIFY(usbe::SingleInstance(testName("other")).isFirst());

    // Gone with the first program: the next start is first again.
    first.reset();
    QVERIFY(usbe::SingleInstance(testName("guard")).isFirst());
}

namespace {

// A process of user "nobody" (65534) that holds or knocks on `name` until
// it is killed: a program of another user on the same PC.
pid_t otherUser(const QByteArray &name, bool listens)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child != 0) {
        close(ready[1]);
        char byte = 0;
        const bool ok = child > 0 && read(ready[0], &byte, 1) == 1 && byte == 'R';
        close(ready[0]);
        if (!ok && child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return -1;
        }
        return child;
    }
    // The child: system calls only.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.constData(), static_cast<std::size_t>(name.size()));
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(1);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listens) {
        if (bind(s, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(s, 4) != 0)
            _exit(1);
    } else {
        if (connect(s, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            send(s, "F", 1, MSG_NOSIGNAL) != 1)
            _exit(1);
    }
    if (write(ready[1], "R", 1) != 1)
        _exit(1);
    for (;;)
        pause();
}

void endProcess(pid_t child)
{
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace

// Another user's program may hold the name or knock on it; neither makes
// this user's program end or come forward.
void SingleInstanceTest::anotherUsersProgramIsNeitherAskedNorObeyed()
{
    if (getuid() != 0)
        QSKIP("starting a process of another user needs root");

    const pid_t holder = otherUser(testName("user").toUtf8(), true);
    QVERIFY(holder > 0);
    QVERIFY2(usbe::SingleInstance(testName("user")).isFirst(),
             "a program of another user holding the name made this one end");
    endProcess(holder);

    usbe::SingleInstance first(testName("user"));
    QVERIFY(first.isFirst());
    QSignalSpy asked(&first, &usbe::SingleInstance::anotherStart);
    const pid_t knocker = otherUser(testName("user").toUtf8(), false);
    QVERIFY(knocker > 0);
    QTest::qWait(300);
    QCOMPARE(asked.count(), 0);
    endProcess(knocker);
}

// Two starts at the same moment (a double click): the first has taken the
// name but listens only a moment later. The second waits for it and asks it,
// instead of running beside it.
void SingleInstanceTest::aFirstStartBetweenBindAndListenIsAsked()
{
    const QByteArray name = testName("moment").toUtf8();
    int ready[2];
    QVERIFY(pipe(ready) == 0);
    const pid_t first = fork();
    QVERIFY(first >= 0);
    if (first == 0) {
        // The child: system calls only. Exits 0 once it was asked.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.constData(), static_cast<std::size_t>(name.size()));
        const socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(s, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            write(ready[1], "R", 1) != 1)
            _exit(1);
        usleep(150 * 1000);
        pollfd waiting{s, POLLIN, 0};
        if (listen(s, 4) != 0 || poll(&waiting, 1, 3000) != 1)
            _exit(1);  // not asked within 3 s
        const int asker = accept(s, nullptr, nullptr);
        char request = 0;
        _exit(asker >= 0 && read(asker, &request, 1) == 1 && request == 'F' ? 0 : 1);
    }
    close(ready[1]);
    char byte = 0;
    QCOMPARE(read(ready[0], &byte, 1), ssize_t(1));
    close(ready[0]);

    const bool second = usbe::SingleInstance(testName("moment")).isFirst();
    int status = 0;
    waitpid(first, &status, 0);
    QVERIFY2(!second, "the second start runs beside the first");
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void SingleInstanceTest::firstWindowComesForward()
{
    SimAdapters adapters;
    useDriver(&adapters.driver);
    MessageBoxCloser closer;
    QtForm1 window;
    usbe::SingleInstance first(testName("window"));
    connect(&first, &usbe::SingleInstance::anotherStart, &window,
            [&window] { usbe::bringForward(window); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(closer.seen.size() >= 1);  // the warning, closed
    // Minimised, and another window in front.
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!window.isActiveWindow());

    QVERIFY(!usbe::SingleInstance(testName("window")).isFirst());
    QTRY_VERIFY(!window.isMinimized());
    QTRY_VERIFY(window.isActiveWindow());
    QVERIFY(window.isVisible());
    D2XXUnit::SetDriver(nullptr);
}

void SingleInstanceTest::realProgramStartedTwiceAndAfterAKill()
{
    const QString program = QStringLiteral(USBE_PROGRAM);
    // The program's own name, as another start of it asks for it.
    const QByteArray listed = "@" + usbe::SingleInstance::defaultName().toUtf8();
    const auto listening = [&listed] {
        QFile unixSockets(QStringLiteral("/proc/net/unix"));
        return unixSockets.open(QIODevice::ReadOnly) && unixSockets.readAll().contains(listed);
    };
    QVERIFY2(!listening(), "a usb-einstellung of this user is running already");

    QProcess first;
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(listening(), 20000);

    // With USBE_BENCH_FIRST_POLL a program that got its window up would print
    // "first-poll"; the second start ends before, by itself, with status 0.
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("USBE_BENCH_FIRST_POLL"), QStringLiteral("1"));
    second.setProcessEnvironment(env);
    second.start(program, {});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(!second.readAllStandardOutput().contains("first-poll"),
             second.readAllStandardError().constData());
    QCOMPARE(first.state(), QProcess::Running);

    // Killed, as a crash ends it: nothing left behind blocks the next start.
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QTRY_VERIFY(!listening());
    QProcess third;
    third.setProcessEnvironment(env);
    third.start(program, {});
    QVERIFY(third.waitForFinished(30000));
    QCOMPARE(third.exitCode(), 0);
    QVERIFY(third.readAllStandardOutput().startsWith("first-poll "));
}

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
