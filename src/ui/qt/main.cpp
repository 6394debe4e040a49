// The program: the window over the platform's driver.
#include <QApplication>

#include "backends/platform/platform_driver.h"
#include "device_access/D2XXUnit.h"
#include "ui/qt/program.h"
#include "ui/qt/qt_form1.h"

int main(int argc, char *argv[])
{
    usbe::FontSetup fonts;
    QApplication app(argc, argv);
    usbe::setUpApplication(app);

    PlatformDriver platform = makePlatformDriver();
    D2XXUnit::SetDriver(platform.driver.get());

    int result = 0;
    {
        QtForm1 Form1;
        Form1.form().setStartupNotice(platform.notice);
        usbe::watchFirstPollForBenchmark(Form1);
        Form1.show();
        result = app.exec();
    }
    D2XXUnit::SetDriver(nullptr);
    return result;
}
