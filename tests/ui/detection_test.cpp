// The half-second poll: which adapter is picked and what the window shows.
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "ui/unit1.h"
#include "ui_test_support.h"

// Runs TForm1's poll against a simulated bus or a scripted driver and compares what the window
// shows with DeviceFound, FoundDescription and FoundSerial. The driver is installed in D2XXUnit's
// global state, so each test sets it before making the form and cleanup detaches it. Apart from
// the unplug test, the tests stop Timer1 and call timer1timer or getusbdev themselves, so that the
// number of polls is known. Tests that need a query to fail or throw at a given point use the
// scripted driver.
class DetectionTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each data row as well, so the unit's global state is reset per row
    // and not just once per test function.
    void init() { D2XXUnit::ResetState(); }
    // The drivers are locals of the test functions and are gone by now, so the unit must not go on
    // pointing at one.
    void cleanup() { D2XXUnit::SetDriver(nullptr); }

    void picks_data();
    void picks();
    void unplugShowsNoAdapterWithinAPoll();
    void pollIsSilent();
    void unreadableSerialIsPassedOver();
    void failingQueriesArePassedOver();
    void errorInTheLoopKeepsEarlierPick();
};

// Adapters on the simulated bus, in bus order, and what the poll picks.
void DetectionTest::picks_data()
{
    QTest::addColumn<QStringList>("descriptions");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("serial");  // empty: nothing picked

    QTest::newRow("none") << QStringList{} << "--" << "";
    QTest::newRow("one") << QStringList{"FT232R USB UART"} << "FT232R USB UART" << "SN0";
    // Serials are numbered by bus position, so SN1 shows that the second adapter was taken.
    QTest::newRow("two: the last wins") << QStringList{"Erster", "Zweiter"} << "Zweiter" << "SN1";
    QTest::newRow("excluded only") << QStringList{"FTFD9HFV"} << "--" << "";
    QTest::newRow("excluded after a qualifying one")
        << QStringList{"KL1001LOOOOOO121200100", "FTFD9HFV"} << "KL1001LOOOOOO121200100" << "SN0";
    QTest::newRow("excluded before a qualifying one")
        << QStringList{"FTFD9HFV", "FT232R USB UART"} << "FT232R USB UART" << "SN1";
    QTest::newRow("exclusion is case-sensitive") << QStringList{"ftfd9hfv"} << "ftfd9hfv" << "SN0";
    QTest::newRow("empty description") << QStringList{""} << "--" << "";
    QTest::newRow("empty after a qualifying one") << QStringList{"Erster", ""} << "Erster" << "SN0";
}

void DetectionTest::picks()
{
    QFETCH(QStringList, descriptions);
    QFETCH(QString, shown);
    QFETCH(QString, serial);

    SimAdapters adapters;
    // Even positions are FT232R and odd ones FTX, so a row with two adapters covers both families.
    for (int i = 0; i < descriptions.size(); ++i)
        QVERIFY(adapters.plug(descriptions[i].toStdString(), "SN" + std::to_string(i),
                              i % 2 ? sim::Family::FTX : sim::Family::FT232R));
    useDriver(&adapters.driver);
    TForm1 form;
    form.Timer1->stop();

    form.timer1timer();
    QCOMPARE(form.Label1->text(), shown);
    // With nothing picked the field holds the same "--" as the label, not an empty string.
    QCOMPARE(QString::fromStdString(form.FoundDescription), shown);
    QCOMPARE(form.DeviceFound, !serial.isEmpty());
    if (!serial.isEmpty())
        QCOMPARE(QString::fromStdString(form.FoundSerial), serial);
    QCOMPARE(form.ComboBox1->currentIndex(), serial.isEmpty() ? 0 : 1);
    QCOMPARE(form.ComboBox1->currentText(), serial.isEmpty()
                                                ? QStringLiteral("Keine Verbindung")
                                                : QString::fromUtf8("USB Gerät gefunden"));
}

void DetectionTest::unplugShowsNoAdapterWithinAPoll()
{
    SimAdapters adapters;
    auto chip = adapters.plug("FT232R USB UART", "A1");
    useDriver(&adapters.driver);
    TForm1 form;
    // Timer1 keeps running here. The macro processes events until the text matches or 900 ms have
    // passed, which leaves room for one half-second period.
    QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), QStringLiteral("FT232R USB UART"), 900);
    QVERIFY(form.DeviceFound);

    adapters.bus.unplug(chip);
    // 700 ms is longer than one period and shorter than two, so the next poll has to notice the
    // loss.
    QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), QStringLiteral("--"), 700);
    QVERIFY(!form.DeviceFound);
    QCOMPARE(form.ComboBox1->currentIndex(), 0);
    // The serial number of the last pick is kept, but not used.
    QCOMPARE(form.FoundSerial, std::string("A1"));
}

void DetectionTest::pollIsSilent()
{
    ScriptedDriver driver;
    driver.countStatus = FT_IO_ERROR;
    useDriver(&driver);
    // Switched on first, since otherwise finding it off at the end would prove nothing.
    D2XXUnit::ErrorReportEnabled = true;
    MessageBoxCloser closer;
    TForm1 form;
    form.Timer1->stop();
    form.getusbdev();
    QTest::qWait(30);
    QVERIFY(closer.seen.isEmpty());
    QVERIFY(!D2XXUnit::ErrorReportEnabled);
    QVERIFY(!form.DeviceFound);
}

void DetectionTest::unreadableSerialIsPassedOver()
{
    // The adapter would be opened by its serial number; without one it cannot
    // be worked on, and its description must never stand in for the serial.
    ScriptedDriver driver;
    // The second adapter's description can be read and only its serial fails. As the last
    // qualifying adapter wins, "Erster" shows that a description alone does not qualify.
    driver.devices = {{"Erster", "S1"}, {"Zweiter", "S2", FT_OK, FT_IO_ERROR}};
    useDriver(&driver);
    TForm1 form;
    form.Timer1->stop();
    form.timer1timer();
    QCOMPARE(form.Label1->text(), QStringLiteral("Erster"));
    QCOMPARE(form.FoundSerial, std::string("S1"));

    // Now no usable adapter is left, and the pick of the poll before must be dropped.
    driver.devices = {{"Zweiter", "S2", FT_OK, FT_IO_ERROR}};
    form.timer1timer();
    QVERIFY(!form.DeviceFound);
    QCOMPARE(form.Label1->text(), QStringLiteral("--"));
    MessageBoxCloser closer;
    form.Button3Click();
    // FoundSerial may still hold a number from an earlier pick, so the button has to go by
    // DeviceFound and must not try to open anything.
    QCOMPARE(driver.count("open"), 0);
    QVERIFY(closer.seen.isEmpty());
}

void DetectionTest::failingQueriesArePassedOver()
{
    ScriptedDriver driver;
    driver.devices = {{"Erster", "S1"}, {"Zweiter", "S2", FT_DEVICE_NOT_FOUND}};
    useDriver(&driver);
    TForm1 form;
    form.Timer1->stop();
    form.getusbdev();
    QCOMPARE(form.FoundDescription, std::string("Erster"));

    // A failed count leaves the count of the previous poll; indexes that no
    // longer exist fail and are passed over.
    driver.countStatus = FT_IO_ERROR;
    driver.devices = {{"Erster", "S1"}};
    form.getusbdev();
    QCOMPARE(D2XXUnit::DeviceCount, 2u);
    QCOMPARE(form.FoundDescription, std::string("Erster"));
}

void DetectionTest::errorInTheLoopKeepsEarlierPick()
{
    ScriptedDriver driver;
    driver.devices = {{"Erster", "S1"}, {"Zweiter", "S2"}};
    useDriver(&driver);
    TForm1 form;
    form.Timer1->stop();
    form.getusbdev();
    QCOMPARE(form.FoundDescription, std::string("Zweiter"));

    // The second description query throws: the poll ends there, quietly,
    // with the first adapter picked.
    driver.calls.clear();
    driver.throwIn = "description";
    // Counted from the cleared calls: query 1 asks for "Erster", query 2 for "Zweiter".
    driver.throwAt = 2;
    MessageBoxCloser closer;
    form.timer1timer();
    QCOMPARE(form.Label1->text(), QStringLiteral("Erster"));
    QCOMPARE(form.FoundSerial, std::string("S1"));
    QCOMPARE(form.ComboBox1->currentIndex(), 1);
    // Only the first adapter got as far as its serial, because the description is asked for first
    // and that query threw for the second.
    QCOMPARE(driver.count("serial"), 1);

    // The first one throws: nothing is picked.
    driver.calls.clear();
    // The throw now comes before any adapter qualifies. "Erster" from the last poll must not
    // survive, as each poll starts without a pick.
    driver.throwAt = 1;
    form.timer1timer();
    QVERIFY(!form.DeviceFound);
    QCOMPARE(form.Label1->text(), QStringLiteral("--"));
    QCOMPARE(form.ComboBox1->currentIndex(), 0);
    QTest::qWait(30);
    QVERIFY(closer.seen.isEmpty());
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(DetectionTest)
#include "detection_test.moc"
