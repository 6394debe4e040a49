// Reprogramming: the log, the adapter's EEPROM before and after, and every
// way the flow can fail.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <set>

#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"
#include "ui/unit1.h"
#include "ui_test_support.h"

namespace {

// The text programmed by most tests, 22 characters long. In the same layout as the texts in the
// startup tests, it ends with year 23, month 11 and serial number 00042.
const char *const kDesignation = "KL3004GOAOROV231100042";

// Splitting an empty string gives a list with one empty entry, so an empty log is turned into an
// empty list first. Callers read lines with value(n), which returns an empty string when the line
// does not exist.
QStringList memoLines(const TForm1 &form)
{
    const QString text = form.Memo1->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

QString hexText(unsigned value, int digits)
{
    char text[16];
    // The digits are a minimum width filled with zeros: 0x403 with 4 digits gives "0403", and a
    // longer value is not cut. A 32-bit number needs at most 8 hex digits, so 16 characters are
    // enough for the widths used here.
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return QString::fromLatin1(text);
}

// The result for either chip family. One of r and x is filled, the other stays zero, and header is
// a copy of the common part so that callers can read IDs and power values without asking for the
// family.
struct Decoded {
    eeprom::CodecStatus status;
    FT_EEPROM_HEADER header{};
    FT_EEPROM_232R r{};
    FT_EEPROM_X_SERIES x{};
    eeprom::UsbStrings strings;
};

// Anything that is not FT232R is read as FT-X. The header is copied whatever the status says, so
// check status before using the values.
Decoded decode(sim::Family family, const eeprom::Bytes &image)
{
    Decoded d;
    if (family == sim::Family::FT232R) {
        d.status = eeprom::ft232r::decode(image, d.r, d.strings);
        d.header = d.r.common;
    } else {
        d.status = eeprom::ftx::decode(image, d.x, d.strings);
        d.header = d.x.common;
    }
    return d;
}

// Bytes a reprogramming may change: serial-enable byte (bit 3 only), string
// pointers and lengths, the string space and the checksum.
std::set<std::size_t> changeableBytes(sim::Family family)
{
    // The set lists what may differ, and realImages() demands equality for the rest. The bytes
    // 0x0E to 0x13 are three pairs of pointer and length, one for each string. Other bits of 0x0A
    // are compared separately, as a whole byte in this set would let them slip through.
    std::set<std::size_t> bytes = {0x0A};
    for (std::size_t b = 0x0E; b <= 0x13; ++b)
        bytes.insert(b);
    // For FT232R this is 0x18 to 0x7F, for FT-X 0xA0 to 0xFF, with the checksum inside the range.
    // The bytes between 0x13 and the start of the range, and those from the end on in a larger
    // image, must stay as they were.
    const std::size_t first = family == sim::Family::FT232R ? 0x18 : 0xA0;
    const std::size_t end = family == sim::Family::FT232R ? 0x80 : 0x100;
    for (std::size_t b = first; b < end; ++b)
        bytes.insert(b);
    return bytes;
}

}  // namespace

// Drives the form without showing it, so no start warning gets in the way. Most tests use the same
// pattern: install a driver, build the form, stop its timer, search for the adapter by hand, then
// click. The simulated chips show what ends up in the EEPROM; the scripted driver shows which
// calls were made and lets single ones fail.
class ReprogrammingTest : public QObject {
    Q_OBJECT

private slots:
    // D2XXUnit keeps its state outside the form, so it survives from one test to the next.
    // failures() leaves ErrorReportEnabled set, while noAdapterPicked() needs to find it cleared.
    void init() { D2XXUnit::ResetState(); }
    // The drivers are locals of the tests, so the pointer to the last one is dropped before the
    // next test begins.
    void cleanup() { D2XXUnit::SetDriver(nullptr); }

    void exactLog_data();
    void exactLog();
    void realImages_data();
    void realImages();
    void descriptionBufferAndFlag();
    void failures_data();
    void failures();
    void noAdapterPicked();
    void adapterGoneBeforeTheClick();
    void writesThatDoNotStick();
};

void ReprogrammingTest::exactLog_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("log");
    // The log for FT232R begins with an extra line "232R", which FT-X does not have. Numbers are
    // hexadecimal: MaxPow 0064 is 100. ManID is the first two characters of the serial number.
    QTest::newRow("FT232R") << "ft232r_pyftdi_um232r.bin"
                            << QStringList{"232R",           "Manuf: FTDI",
                                           "ManID: FT",      "Desc:  UM232R USB <-> Serial",
                                           "Sernr: FTGXSYWJ", "VendID: 0403",
                                           "ProdID: 6001",   "SerNrEN: 1",
                                           "MaxPow: 0064",   "SelfPow: 00"};
    QTest::newRow("FT-X") << "ftx_pyftdi_ft230x.bin"
                          << QStringList{"Manuf: FTDI",    "ManID: FT",    "Desc:  LC231X",
                                         "Sernr: FT3KMGTL", "VendID: 0403", "ProdID: 6015",
                                         "SerNrEN: 1",     "MaxPow: 005A", "SelfPow: 00"};
}

void ReprogrammingTest::exactLog()
{
    QFETCH(QString, file);
    QFETCH(QStringList, log);
    SimAdapters adapters;
    auto chip = sim::SimChip::fromFile(USBE_VECTORS_DIR "/" + file.toStdString());
    // Stops the test with a clear failure when the image cannot be loaded, before the empty
    // pointer is plugged in.
    QVERIFY(chip);
    adapters.bus.plug(chip);
    useDriver(&adapters.driver);
    TForm1 form;
    // With the timer stopped, polls happen just where the test asks for them. It also gives the
    // later checks a meaning: a running timer after the click can only come from the click.
    form.Timer1->stop();
    form.getusbdev();
    QVERIFY(form.DeviceFound);

    MessageBoxCloser closer;
    // The new text must not turn up in the log, which reports the adapter as it was before
    // programming.
    form.Edit1->setText(QString::fromLatin1(kDesignation));
    form.Button3->click();
    QCOMPARE(memoLines(form), log);
    QVERIFY(closer.seen.isEmpty());
}

// Every real image, reprogrammed through Button1 or Button3.
void ReprogrammingTest::realImages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("viaButton3");
    const char *files[] = {
        "ft232r_lufa_factory_A600eOE7.bin",   "ft232r_ninjascan_custom_10c4_0197.bin",
        "ft232r_ninjascan_factory_A6RHGU7S.bin", "ft232r_pyftdi_um232r.bin",
        "ft232r_shangdawei_ikda.bin",         "ftx_ch2i_teleinfo.bin",
        "ftx_forum_ft230x_DAWEG746.bin",      "ftx_pyftdi_ft230x.bin",
        "ftx_pyftdi_ft230x_io.bin",           "ftx_pyftdi_ft231x_cbus.bin",
        "ftx_sq50re_ft240x_scanaquad.bin",
    };
    // Alternates the button from file to file, starting with Button1. Because the list is sorted
    // by family, FT232R and FT-X images both go through both buttons.
    bool button3 = false;
    for (const char *file : files) {
        QTest::newRow(file) << file << kDesignation << button3;
        button3 = !button3;
    }
    // A text shorter than the old description ends where it ends; an empty
    // Edit1 programs an empty description.
    QTest::newRow("shorter, FT232R") << "ft232r_pyftdi_um232r.bin" << "Kurz" << false;
    // "Kurz" has 4 characters. If the end of the old, longer description were left in place,
    // reading the image back would show more than these.
    QTest::newRow("shorter, FT-X") << "ftx_sq50re_ft240x_scanaquad.bin" << "Kurz" << true;
    QTest::newRow("empty, FT232R") << "ft232r_shangdawei_ikda.bin" << "" << false;
    QTest::newRow("empty, FT-X") << "ftx_ch2i_teleinfo.bin" << "" << true;
}

void ReprogrammingTest::realImages()
{
    QFETCH(QString, file);
    QFETCH(QString, text);
    QFETCH(bool, viaButton3);

    SimAdapters adapters;
    auto chip = sim::SimChip::fromFile(USBE_VECTORS_DIR "/" + file.toStdString());
    QVERIFY(chip);
    const sim::Family family = chip->family();
    adapters.bus.plug(chip);
    useDriver(&adapters.driver);
    TForm1 form;
    form.Timer1->stop();
    form.getusbdev();
    QVERIFY(form.DeviceFound);

    // A copy taken before the click; it is the reference for the byte comparison and the source of
    // the expected log.
    const eeprom::Bytes before = chip->configImage();
    const Decoded old = decode(family, before);
    QCOMPARE(old.status, eeprom::CodecStatus::Ok);

    MessageBoxCloser closer;
    form.Edit1->setText(text);
    (viaButton3 ? form.Button3 : form.Button1)->click();
    // No box may appear on success. If one does, its text goes into the failure message, which
    // tells at once which step complained.
    QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts().join(QLatin1Char('|'))));
    QVERIFY(form.Timer1->isActive());

    // The log shows the old values.
    QStringList log;
    if (family == sim::Family::FT232R)
        log << "232R";
    // Takes one character per byte, so bytes above 0x7F do not get interpreted as UTF-8.
    const auto latin1 = [](const std::string &s) { return QString::fromLatin1(s.c_str()); };
    // The expected lines are rebuilt from the decoded old image, so new files need no hand-written
    // log. The field widths differ: 4 digits for the IDs and MaxPow, 1 for SerNrEN, 2 for SelfPow.
    // "Desc:" is followed by two spaces.
    log << "Manuf: " + latin1(old.strings.manufacturer)
        << "ManID: " + latin1(old.strings.serial.substr(0, 2))
        << "Desc:  " + latin1(old.strings.description) << "Sernr: " + latin1(old.strings.serial)
        << "VendID: " + hexText(old.header.VendorId, 4)
        << "ProdID: " + hexText(old.header.ProductId, 4)
        << "SerNrEN: " + hexText(old.header.SerNumEnable, 1)
        << "MaxPow: " + hexText(old.header.MaxPower, 4)
        << "SelfPow: " + hexText(old.header.SelfPowered, 2);
    QCOMPARE(memoLines(form), log);

    // Only the description, its pointers and lengths, the serial-enable bit
    // and the checksum changed.
    const eeprom::Bytes after = chip->configImage();
    QCOMPARE(after.size(), before.size());
    const std::set<std::size_t> changeable = changeableBytes(family);
    for (std::size_t b = 0; b < after.size(); ++b)
        if (!changeable.count(b))
            QVERIFY2(after[b] == before[b], qPrintable(QStringLiteral("byte 0x%1").arg(b, 0, 16)));
    // Masks out bit 3 and compares the other seven: 0x00 may become 0x08, but not 0x09. The next
    // line demands that the bit is set, whatever it was before.
    QCOMPARE(after[0x0A] & ~0x08, before[0x0A] & ~0x08);
    QVERIFY(after[0x0A] & 0x08);

    const Decoded now = decode(family, after);
    QCOMPARE(now.status, eeprom::CodecStatus::Ok);
    QCOMPARE(now.strings.manufacturer, old.strings.manufacturer);
    QCOMPARE(now.strings.serial, old.strings.serial);
    QCOMPARE(now.strings.description, text.toStdString());
    // The old record with the one intended change. The flag is set in both family records for
    // simplicity; the comparison below looks at the one that belongs to the chip. memcmp covers
    // the entire record, so a field nobody thought of is checked as well.
    Decoded expected = old;
    expected.r.common.SerNumEnable = 1;
    expected.x.common.SerNumEnable = 1;
    if (family == sim::Family::FT232R)
        QVERIFY(std::memcmp(&now.r, &expected.r, sizeof now.r) == 0);
    else
        QVERIFY(std::memcmp(&now.x, &expected.x, sizeof now.x) == 0);

    // The port cycle made the adapter come back with the new description.
    QCOMPARE(chip->liveStrings().description, text.toStdString());
    // Runs one poll by hand, as no events are processed here and the timer would not fire. An
    // empty description is displayed as "--".
    form.timer1timer();
    QCOMPARE(form.Label1->text(), text.isEmpty() ? QStringLiteral("--") : text);
}

void ReprogrammingTest::descriptionBufferAndFlag()
{
    ScriptedDriver driver;
    driver.devices = {{"Scripted", "FT000001"}};
    // Starts with the flag at 0 so that the change to 1 is visible, and so that the log can prove
    // it reports the old value.
    driver.record232R.common.SerNumEnable = 0;
    useDriver(&driver);
    TForm1 form;
    form.Timer1->stop();
    form.getusbdev();
    // 0xE4 is "ä" in Latin-1 and takes one byte in the buffer, where UTF-8 would take two. The
    // expected bytes further down are K, u, r, z, E4, a zero, then "ed" at positions 6 and 7,
    // which is the rest of "Scripted".
    form.Edit1->setText(QString::fromLatin1("Kurz\xE4"));
    MessageBoxCloser closer;
    form.Button3Click();

    QCOMPARE(driver.openedWith, std::string("FT000001"));
    QCOMPARE(int(driver.record232R.common.SerNumEnable), 1);
    // One byte per character, a zero behind it, the old bytes after that.
    QCOMPARE(QByteArray(driver.description, 10), QByteArray("Kurz\xE4\0ed\0\0", 10));
    QCOMPARE(memoLines(form).value(0), QStringLiteral("232R"));
    QCOMPARE(memoLines(form).value(7), QStringLiteral("SerNrEN: 0"));
    QCOMPARE(memoLines(form).value(8), QStringLiteral("MaxPow: 005A"));
}

// Failures during the flow: the boxes shown, the log, the calls made. In
// every case the adapter ends closed (when it was opened) and the timer runs.
void ReprogrammingTest::failures_data()
{
    // The columns give the failing call and how it fails, then the boxes, the first line of the
    // log and the exact order of calls. The box texts are compared literally, including the double
    // space in some of them.
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<uint>("status");  // 0: the call throws instead
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("firstLogLine");
    QTest::addColumn<QStringList>("calls");

    // The complete sequence. readX comes before read232R, and the scripted adapter is recognised
    // by the second. Rows that expect this list show that a failed status from info, program or
    // cycle does not end the flow early.
    const QStringList all = {"open", "info", "readX", "read232R", "program", "cycle", "close"};
    // The casts matter: the column has type uint, and QTest insists that the streamed value has
    // exactly the declared type. After a failed open nothing else is called, not even close.
    QTest::newRow("open fails") << "open" << uint(FT_DEVICE_NOT_FOUND)
                                << QStringList{"Open_USB_Device_By_Serial_Number - Device not found..."}
                                << "" << QStringList{"open"};
    QTest::newRow("open, status 8")
        << "open" << uint(FT_DEVICE_NOT_OPENED_FOR_ERASE)
        << QStringList{"Open_USB_Device_By_Serial_Number Device not opened for erase..."} << ""
        << QStringList{"open"};
    QTest::newRow("device info fails") << "info" << uint(FT_IO_ERROR)
                                       << QStringList{"FT_GetDeviceInfo  - General IO error..."}
                                       << "232R" << all;
    // An adapter that answers neither read is reported by the line "Fehler " in the log, with its
    // trailing space, and not by a box. It is closed without being programmed.
    QTest::newRow("neither read works")
        << "read232R" << uint(FT_EEPROM_READ_FAILED) << QStringList{} << "Fehler "
        << QStringList{"open", "info", "readX", "read232R", "close"};
    QTest::newRow("program fails") << "program" << uint(FT_EEPROM_WRITE_FAILED)
                                   << QStringList{"FT_EEPROM_Program  - EEPROM write failed..."}
                                   << "232R" << all;
    QTest::newRow("port cycle fails") << "cycle" << uint(FT_IO_ERROR)
                                      << QStringList{"FT_CyclePort - General IO error..."}
                                      << "232R" << all;
    QTest::newRow("close fails") << "close" << uint(FT_INVALID_HANDLE)
                                 << QStringList{"FT_Close - Invalid handle..."} << "232R" << all;
    QTest::newRow("read throws") << "read232R" << 0u
                                 << QStringList{"scripted failure in read232R"} << ""
                                 << QStringList{"open", "info", "readX", "read232R", "close"};
    // An exception is stricter than a failed status: the port cycle is skipped here, while the row
    // "program fails" still makes it. The adapter is closed in both cases.
    QTest::newRow("program throws") << "program" << 0u
                                    << QStringList{"scripted failure in program"} << "232R"
                                    << QStringList{"open", "info", "readX", "read232R",
                                                   "program", "close"};
    QTest::newRow("close throws") << "close" << 0u << QStringList{"scripted failure in close"}
                                  << "232R" << all;
}

void ReprogrammingTest::failures()
{
    QFETCH(QString, failingCall);
    QFETCH(uint, status);
    QFETCH(QStringList, boxes);
    QFETCH(QString, firstLogLine);
    QFETCH(QStringList, calls);

    ScriptedDriver driver;
    driver.devices = {{"Scripted", "S1"}};
    // A status of 0 would mean success, so the data uses it to select the exception instead.
    if (status)
        driver.status[failingCall.toStdString()] = status;
    else
        driver.throwIn = failingCall.toStdString();
    useDriver(&driver);
    TForm1 form;
    form.Timer1->stop();
    form.getusbdev();
    QVERIFY(form.DeviceFound);
    // Forgets what the search recorded, so that the comparison covers the click alone.
    driver.calls.clear();

    MessageBoxCloser closer;
    form.Button1->click();
    QCOMPARE(closer.texts(), boxes);
    for (const auto &box : closer.seen) {
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QStringLiteral("Fehler"));
    }
    // Converted to a QStringList because QCOMPARE then names the first differing entry when the
    // order is wrong.
    QStringList made;
    for (const auto &call : driver.calls)
        made << QString::fromStdString(call);
    QCOMPARE(made, calls);
    // Rows with "" stand for an empty log: value(0) returns an empty string there.
    QCOMPARE(memoLines(form).value(0), firstLogLine);
    QVERIFY(form.Timer1->isActive());
    QVERIFY(D2XXUnit::ErrorReportEnabled);
}

void ReprogrammingTest::noAdapterPicked()
{
    ScriptedDriver driver;
    useDriver(&driver);
    TForm1 form;
    form.Timer1->stop();
    form.getusbdev();
    QVERIFY(!form.DeviceFound);
    driver.calls.clear();

    MessageBoxCloser closer;
    form.Button1->click();
    form.Button3->click();
    // Gives a late box time to appear. The wait has to stay well below the 500 ms of the timer,
    // which the click has started again; a poll would call the driver and spoil the check for no
    // calls.
    QTest::qWait(30);
    QVERIFY(closer.seen.isEmpty());
    QVERIFY(driver.calls.empty());
    // The text from the design is still there, so the click stops before the log is cleared.
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("Memo1"));
    QVERIFY(form.Timer1->isActive());
    QVERIFY(!D2XXUnit::ErrorReportEnabled);
}

void ReprogrammingTest::adapterGoneBeforeTheClick()
{
    SimAdapters adapters;
    auto chip = adapters.plug("FT232R USB UART", "A9");
    useDriver(&adapters.driver);
    TForm1 form;
    form.Timer1->stop();
    form.getusbdev();
    // The form still counts the adapter as found, because no search runs between this line and the
    // click. The open call is the first to notice.
    adapters.bus.unplug(chip);

    MessageBoxCloser closer;
    form.Button1->click();
    QCOMPARE(closer.texts(),
             QStringList{"Open_USB_Device_By_Serial_Number - Device not found..."});
    // Empty and not "Memo1": the log is cleared before the adapter is opened.
    QCOMPARE(form.Memo1->toPlainText(), QString());
    QVERIFY(form.Timer1->isActive());
}

void ReprogrammingTest::writesThatDoNotStick()
{
    SimAdapters adapters;
    auto chip = adapters.plug("FT232R USB UART", "A9");
    useDriver(&adapters.driver);
    TForm1 form;
    form.Timer1->stop();
    form.getusbdev();
    const eeprom::Bytes before = chip->configImage();
    // The chip now accepts writes but keeps its old contents. Such a loss has to surface as a
    // failed programming and must not pass as success.
    chip->setWritesStick(false);

    MessageBoxCloser closer;
    form.Edit1->setText(QString::fromLatin1(kDesignation));
    form.Button1->click();
    QCOMPARE(closer.texts(), QStringList{"FT_EEPROM_Program  - EEPROM write failed..."});
    QVERIFY(chip->configImage() == before);
    QVERIFY(form.Timer1->isActive());
    // The adapter was closed: it opens again.
    QCOMPARE(D2XXUnit::Open_USB_Device_By_Serial_Number("A9"), FT_STATUS(FT_OK));
    // Closed again so that the poll in the next line finds the adapter free, as it would in normal
    // use. The label then shows the old description, since nothing was written.
    QCOMPARE(D2XXUnit::CloseFTDevice(), FT_STATUS(FT_OK));
    form.timer1timer();
    QCOMPARE(form.Label1->text(), QStringLiteral("FT232R USB UART"));
}

QTEST_MAIN(ReprogrammingTest)
#include "reprogramming_test.moc"
