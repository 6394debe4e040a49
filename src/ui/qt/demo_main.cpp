// The demo program: the same window over simulated adapters, for newcomers
// and training. A second window plugs and unplugs the simulated adapters.
#include <QApplication>
#include <QScreen>

#include <algorithm>

#include "backends/sim/sim_chip.h"
#include "chipdriver/eeprom_driver.h"
#include "device_access/D2XXUnit.h"
#include "ui/qt/program.h"
#include "ui/qt/sim_window.h"
#include "ui/qt/qt_form1.h"

int main(int argc, char *argv[])
{
    usbe::FontSetup fonts;
    QApplication app(argc, argv);
    usbe::setUpApplication(app);

    sim::SimBus bus;
    EepromDriver driver(bus);
    D2XXUnit::SetDriver(&driver);

    int result = 0;
    {
        SimulatorWindow simulator(bus);
        simulator.plugAdapter(SimulatorWindow::Kind::FT232R);
        QtForm1 Form1;
        usbe::watchFirstPollForBenchmark(Form1);
        Form1.show();
        // Beside the main window, without taking the focus from it.
        simulator.setAttribute(Qt::WA_ShowWithoutActivating);
        const QRect area = Form1.screen()->availableGeometry();
        simulator.move(std::max(area.left(), std::min(Form1.frameGeometry().right() + 12,
                                                      area.right() - simulator.width())),
                       std::max(area.top(), Form1.frameGeometry().top()));
        simulator.show();
        result = app.exec();
    }
    D2XXUnit::SetDriver(nullptr);
    return result;
}
