// Start-up pieces shared by the program and the demo program.
#pragma once

#include <memory>

class QApplication;
class QTemporaryDir;
class QtForm1;

namespace usbe {

// The window is designed for Tahoma. Debian ships Wine's Tahoma in a folder
// fontconfig does not scan; when that folder exists and FONTCONFIG_FILE is not
// set, this points fontconfig at a generated file that includes the system
// configuration plus that folder. Must live from before the QApplication is
// created until the program ends. Does nothing on other platforms.
class FontSetup {
public:
    FontSetup();
    ~FontSetup();
    FontSetup(const FontSetup &) = delete;
    FontSetup &operator=(const FontSetup &) = delete;

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// Application title, icon and German texts of Qt's standard dialogs.
void setUpApplication(QApplication &app);

// When USBE_BENCH_FIRST_POLL is set: prints "first-poll <ns since the epoch>"
// after the window's first completed poll and ends the program.
void watchFirstPollForBenchmark(QtForm1 &window);

}  // namespace usbe
