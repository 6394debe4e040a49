// The program usb-einstellung itself, its own main(), on a machine where
// libusb cannot start (no_usb_access.cpp): after the warning the operator is
// told why no adapter will be found. A start-up routine of this test program
// closes each box with its button as the operator would, and ends the
// program once both boxes were seen, or when the second does not come; the
// exit code says whether they were the warning and then the notice.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const char *const kExpected[] = {
    "Warnung: Mit dieser Software kann die Bezeichnung des USB-Adapters ver\xC3\xA4ndert werden. "
    "Da diese Bezeichnung vom PC-Programm ausgewertet wird, kann eine falsche Einstellung dazu "
    "f\xC3\xBChren, dass das Ger\xC3\xA4t falsch erkannt und nicht mehr richtig angesteuert wird.",
    "Fehler: Kein Zugriff auf USB m\xC3\xB6glich (libusb_init: LIBUSB_ERROR_OTHER). "
    "Es werden keine Adapter gefunden.",
};
constexpr int kBoxesExpected = 2;
// The notice follows the warning at once; this long without a box means none comes.
constexpr qint64 kQuietMs = 3000;

void finish(const QStringList &seen)
{
    QStringList expected;
    for (const char *text : kExpected)
        expected << QString::fromUtf8(text);
    for (const QString &box : seen)
        std::fprintf(stderr, "box: %s\n", box.toUtf8().constData());
    const bool asExpected = seen == expected;
    if (!asExpected) {
        for (const QString &box : expected)
            std::fprintf(stderr, "expected box: %s\n", box.toUtf8().constData());
    }
    QCoreApplication::exit(asExpected ? 0 : 1);
}

void watchTheBoxes()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto seen = std::make_shared<QStringList>();
    auto quiet = std::make_shared<QElapsedTimer>();
    quiet->start();
    QObject::connect(timer, &QTimer::timeout, [timer, seen, quiet] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen->append(box->windowTitle() + QStringLiteral(": ") + box->text());
            if (QAbstractButton *ok = box->buttons().value(0))
                ok->click();
            quiet->restart();
            return;
        }
        if (seen->size() >= kBoxesExpected || quiet->elapsed() > kQuietMs) {
            timer->stop();
            finish(*seen);
        }
    });
    timer->start(10);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchTheBoxes)
