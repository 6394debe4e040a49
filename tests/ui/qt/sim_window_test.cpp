// The demo program's simulator window: what a reprogramming does to an
// adapter shows in its table by itself, the description in the EEPROM and,
// once the adapter re-enumerated, the one it is listed with.
#include <QTableWidget>
#include <QTest>

#include "backends/sim/sim_chip.h"
#include "chipdriver/eeprom_driver.h"
#include "d2xx_reprogramming.h"
#include "ui/qt/sim_window.h"

class SimWindowTest : public QObject {
    Q_OBJECT

private slots:
    void reprogrammingShowsWithoutBeingAskedFor();
};

void SimWindowTest::reprogrammingShowsWithoutBeingAskedFor()
{
    enum Column { Type, Serial, Enumerated, Eeprom };
    sim::SimBus bus;
    EepromDriver driver(bus);
    SimulatorWindow window(bus);
    window.plugAdapter(SimulatorWindow::Kind::FTX);
    window.show();
    QTableWidget *table = window.table();
    QCOMPARE(table->rowCount(), 1);
    const QString serial = table->item(0, Serial)->text();
    QCOMPARE(table->item(0, Type)->text(), QStringLiteral("FT-X"));
    QCOMPARE(table->item(0, Enumerated)->text(), QStringLiteral("FT230X Basic UART"));
    QCOMPARE(table->item(0, Eeprom)->text(), QStringLiteral("FT230X Basic UART"));

    // As the main window does it, past the simulator window.
    const char *const designation = "KL1001GOOOOOO121200100";
    const d2xxrun::Outcome outcome = d2xxrun::reprogram(driver, serial.toStdString(), designation);
    QVERIFY(!outcome.anyFailure());
    QTRY_COMPARE(table->item(0, Eeprom)->text(), QString::fromLatin1(designation));
    QTRY_COMPARE(table->item(0, Enumerated)->text(), QString::fromLatin1(designation));
    QCOMPARE(table->item(0, Serial)->text(), serial);
}

QTEST_MAIN(SimWindowTest)
#include "sim_window_test.moc"
