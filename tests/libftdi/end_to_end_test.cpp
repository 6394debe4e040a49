// The real program's window over the real Linux driver (libftdi/libusb)
// against an emulated FT232R and an emulated FT-X adapter: the poll shows the
// adapter's description without sending it anything, a reprogramming through
// the window changes only the description in the EEPROM, and Label1 shows the
// new description at once although the kernel still caches the old one.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include "backends/platform/platform_driver.h"
#include "device_access/D2XXUnit.h"
#include "ftdi_emulator.h"
#include "ui/qt/qt_form1.h"

using ftdiemu::Chip;
using ftdiemu::Family;

namespace {

ftdiemu::Testbed *bed = nullptr;
const char *const kDesignation = "KL3004GOAOROV231100042";  // 22 characters

// Clicks away every modal box and remembers its text.
class BoxCloser {
public:
    QStringList seen;
    BoxCloser()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen << box->text();
            QAbstractButton *button = box->defaultButton();
            if (!button)
                button = box->buttons().value(0);
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void reprogramsThroughTheWindow_data();
    void reprogramsThroughTheWindow();
};

void EndToEndTest::reprogramsThroughTheWindow_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("description");
    QTest::newRow("FT232R") << "ft232r_ninjascan_factory_A6RHGU7S.bin" << "FT232R USB UART";
    QTest::newRow("FT-X") << "ftx_forum_ft230x_DAWEG746.bin" << "FT230X Basic UART";
}

void EndToEndTest::reprogramsThroughTheWindow()
{
    QFETCH(QString, file);
    QFETCH(QString, description);
    auto chip = Chip::fromFile(USBE_VECTORS_DIR "/" + file.toStdString());
    bed->plug(chip);
    const auto before = chip->image();

    PlatformDriver platform = makePlatformDriver();
    QVERIFY(platform.notice.empty());
    D2XXUnit::ResetState();
    D2XXUnit::SetDriver(platform.driver.get());
    BoxCloser closer;
    {
        QtForm1 form;
        auto *label1 = form.control<QLabel>("Label1");
        form.show();
        QTRY_COMPARE_WITH_TIMEOUT(label1->text(), description, 5000);

        // Steady state: polls go on and send the adapter nothing.
        chip->resetCounts();
        QSignalSpy polls(&form, &QtForm1::polled);
        QTRY_VERIFY_WITH_TIMEOUT(polls.count() >= 3, 5000);
        QCOMPARE(chip->counts().controlTransfers(), 0u);
        QCOMPARE(label1->text(), description);
        closer.seen.clear();  // the start-up warning

        form.control<QLineEdit>("Edit1")->setText(QString::fromLatin1(kDesignation));
        form.control<QPushButton>("Button3")->click();
        QCOMPARE(closer.seen, QStringList{});
        QCOMPARE(chip->eepromDescription(), std::string(kDesignation));
        QTRY_COMPARE_WITH_TIMEOUT(label1->text(), QString::fromLatin1(kDesignation), 2000);
        QVERIFY(chip->kernelDriverBound());
        QVERIFY(!chip->claimed());

        // Only the string pointers/lengths, the string space, the serial
        // enable bit and the checksum may have changed.
        const auto after = chip->image();
        const std::size_t strings = chip->family() == Family::FT232R ? 0x18 : 0xA0;
        for (std::size_t b = 0; b < after.size() - 2; ++b) {
            if (b >= 0x0E && b < 0x14)
                continue;
            if (b >= strings)
                continue;
            if (b == 0x0A) {
                QCOMPARE(after[b] & ~0x08, before[b] & ~0x08);
                continue;
            }
            QVERIFY2(after[b] == before[b], qPrintable(QString("byte 0x%1").arg(b, 0, 16)));
        }
        // And the polls after it stay silent again.
        chip->resetCounts();
        polls.clear();
        QTRY_VERIFY_WITH_TIMEOUT(polls.count() >= 2, 5000);
        QCOMPARE(chip->counts().controlTransfers(), 0u);
        QCOMPARE(label1->text(), QString::fromLatin1(kDesignation));
    }
    D2XXUnit::SetDriver(nullptr);
    platform.driver.reset();
    bed->unplug(chip);
}

int main(int argc, char **argv)
{
    if (!ftdiemu::ensurePreload(argv)) {
        std::fprintf(stderr, "libumockdev-preload.so.0 is not available: skipping\n");
        return 77;
    }
    ftdiemu::Testbed testbed;  // before anything initialises libusb
    bed = &testbed;
    QApplication app(argc, argv);
    EndToEndTest test;
    const int result = QTest::qExec(&test, argc, argv);
    bed = nullptr;
    return result;
}

#include "end_to_end_test.moc"
