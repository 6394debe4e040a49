// One program per user: the guard between two programs, what the first
// window does when another start asks, and the real program started twice
// (and again after the first one was killed).
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sys/types.h>
#include <unistd.h>

#include <memory>

#include "qt_test_support.h"
#include "ui/qt/qt_form1.h"
#include "ui/qt/single_instance.h"

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void secondStartAsksTheFirst();
    void firstWindowComesForward();
    void realProgramStartedTwiceAndAfterAKill();

private:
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
    // Another name is another program.
    QVERIFY(usbe::SingleInstance(testName("other")).isFirst());

    // Gone with the first program: the next start is first again.
    first.reset();
    QVERIFY(usbe::SingleInstance(testName("guard")).isFirst());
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
    QVERIFY(!second.readAllStandardOutput().contains("first-poll"));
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
