// The program: the window over the platform's driver.
#include <QApplication>

#include "backends/platform/platform_driver.h"
#include "device_access/D2XXUnit.h"
#include "ui/qt/program.h"
#include "ui/qt/qt_form1.h"
#include "ui/qt/single_instance.h"

int main(int argc, char *argv[])
{
    usbe::FontSetup fonts;
    QApplication app(argc, argv);
    usbe::setUpApplication(app);

    // A second start brings the running program's window forward and ends.
    usbe::SingleInstance onePerUser;
    if (!onePerUser.isFirst())
        return 0;

    PlatformDriver platform = makePlatformDriver();
    D2XXUnit::SetDriver(platform.driver.get());

    int result = 0;
    {
        QtForm1 Form1;
        Form1.form().setStartupNotice(platform.notice);
        usbe::watchFirstPollForBenchmark(Form1);
        QObject::connect(&onePerUser, &usbe::SingleInstance::anotherStart, &Form1,
                         [&Form1] { usbe::bringForward(Form1); });
        Form1.show();
        result = app.exec();
    }
    D2XXUnit::SetDriver(nullptr);
    return result;
}
