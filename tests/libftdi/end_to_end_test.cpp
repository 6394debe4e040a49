// The real program's window over the real Linux driver (libftdi/libusb)
// against an emulated FT232R and an emulated FT-X adapter: the poll shows the
// adapter's description without sending it anything, a reprogramming through
// the window changes only the description in the EEPROM, and Label1 shows the
// new description at once although the kernel still caches the old one. An
// adapter pulled in the middle of the writes and plugged in again is finished
// by pressing the button once more.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include "backends/platform/platform_driver.h"
#include "device_access/D2XXUnit.h"
#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"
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

// The USB strings of an image that must decode.
eeprom::UsbStrings strings(Family family, const std::vector<std::uint8_t> &image)
{
    eeprom::UsbStrings out;
    eeprom::CodecStatus status;
    if (family == Family::FT232R) {
        FT_EEPROM_232R record{};
        status = eeprom::ft232r::decode(image, record, out);
    } else {
        FT_EEPROM_X_SERIES record{};
        status = eeprom::ftx::decode(image, record, out);
    }
    if (status != eeprom::CodecStatus::Ok)
        out.description = "(does not decode)";
    return out;
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void reprogramsThroughTheWindow_data();
    void reprogramsThroughTheWindow();
    void finishesAnInterruptedReprogramming_data();
    void finishesAnInterruptedReprogramming();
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

void EndToEndTest::finishesAnInterruptedReprogramming_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("builtIn");  // shown while the checksum is wrong
    QTest::newRow("FT232R") << "ft232r_pyftdi_um232r.bin" << "UM232R USB <-> Serial"
                            << "FT232R USB UART";
    QTest::newRow("FT-X") << "ftx_ch2i_teleinfo.bin" << "Teleinfo" << "FT230X Basic UART";
}

// The adapter is pulled in the middle of the word writes and plugged in
// again: pressing "Umprogrammieren" once more finishes the job.
void EndToEndTest::finishesAnInterruptedReprogramming()
{
    QFETCH(QString, file);
    QFETCH(QString, description);
    QFETCH(QString, builtIn);
    auto chip = Chip::fromFile(USBE_VECTORS_DIR "/" + file.toStdString());
    bed->plug(chip);
    const auto before = chip->image();

    PlatformDriver platform = makePlatformDriver();
    D2XXUnit::ResetState();
    D2XXUnit::SetDriver(platform.driver.get());
    BoxCloser closer;
    {
        QtForm1 form;
        auto *label1 = form.control<QLabel>("Label1");
        auto *button1 = form.control<QPushButton>("Button1");
        form.show();
        QTRY_COMPARE_WITH_TIMEOUT(label1->text(), description, 5000);
        closer.seen.clear();  // the start-up warning

        form.control<QLineEdit>("Edit1")->setText(QString::fromLatin1(kDesignation));
        chip->dropOffBusAtWrite(10);
        button1->click();
        QCOMPARE(closer.seen, (QStringList{"FT_EEPROM_Program  - Device not found...",
                                           "FT_CyclePort - Device not found..."}));
        QVERIFY(chip->image() != before);

        // Plugged in again, half-written: the chip's built-in description
        // and no serial number; the poll still picks it.
        bed->replug(chip);
        QTRY_COMPARE_WITH_TIMEOUT(label1->text(), builtIn, 5000);
        closer.seen.clear();
        button1->click();
        QCOMPARE(closer.seen, QStringList{});
        QCOMPARE(chip->eepromDescription(), std::string(kDesignation));
        QTRY_COMPARE_WITH_TIMEOUT(label1->text(), QString::fromLatin1(kDesignation), 2000);
        const QString log = form.control<QPlainTextEdit>("Memo1")->toPlainText();
        QVERIFY2(log.contains(QStringLiteral("Desc:  ") + description), qPrintable(log));

        // The image decodes with the old manufacturer and serial number; only
        // the string pointers/lengths, the string space, the serial enable bit
        // and the checksum changed.
        const auto after = chip->image();
        const eeprom::UsbStrings old = strings(chip->family(), before);
        const eeprom::UsbStrings now = strings(chip->family(), after);
        QCOMPARE(now.description, std::string(kDesignation));
        QCOMPARE(now.serial, old.serial);
        QCOMPARE(now.manufacturer, old.manufacturer);
        const std::size_t strings = chip->family() == Family::FT232R ? 0x18 : 0xA0;
        for (std::size_t b = 0; b < after.size() - 2; ++b) {
            if ((b >= 0x0E && b < 0x14) || b >= strings)
                continue;
            if (b == 0x0A) {
                QCOMPARE(after[b] & ~0x08, before[b] & ~0x08);
                continue;
            }
            QVERIFY2(after[b] == before[b], qPrintable(QString("byte 0x%1").arg(b, 0, 16)));
        }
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
