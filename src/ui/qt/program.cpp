/*
 * Prepares the process around the Qt window: fonts, application name, icon, translations and an
 * optional timing of the first poll. FontSetup works through an environment variable that
 * fontconfig reads when it loads its configuration, so it must be constructed before QApplication,
 * while setUpApplication needs the finished application object.
 */
#include "ui/qt/program.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTranslator>

#include <chrono>
#include <cstdio>

#include "ui/form/form1_table.h"
#include "ui/qt/qt_form1.h"

namespace usbe {

namespace {

const char *const kWineFontDir = "/usr/share/wine/fonts";
const char *const kSystemFontConfig = "/etc/fonts/fonts.conf";

}  // namespace

FontSetup::FontSetup()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // A configuration chosen from outside takes precedence.
    if (qEnvironmentVariableIsSet("FONTCONFIG_FILE"))
        return;
    if (!QFileInfo::exists(QString::fromLatin1(kWineFontDir) + QStringLiteral("/tahoma.ttf")))
        return;
    // Held as a member because QTemporaryDir deletes its folder when destroyed; the configuration
    // file must last as long as fonts are looked up.
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                           QStringLiteral("/usb-einstellung-XXXXXX"));
    if (!dir_->isValid())
        return;
    const QString path = dir_->filePath(QStringLiteral("usb-einstellung-fonts.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // A relative include is looked up in fontconfig's own configuration folder.
    const QByteArray system =
        QFileInfo::exists(QString::fromLatin1(kSystemFontConfig)) ? kSystemFontConfig : "fonts.conf";
    // The system configuration is included first, so the Wine folder adds to the installed fonts
    // instead of replacing them.
    file.write("<?xml version=\"1.0\"?>\n"
               "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
               "<fontconfig>\n"
               "  <include ignore_missing=\"yes\">" + system + "</include>\n"
               "  <dir>" + QByteArray(kWineFontDir) + "</dir>\n"
               "</fontconfig>\n");
    file.close();
    // Set only once the file is closed and complete; each earlier return leaves the environment
    // unchanged.
    qputenv("FONTCONFIG_FILE", QFile::encodeName(path));
#endif
}

FontSetup::~FontSetup() = default;

void setUpApplication(QApplication &app)
{
    app.setApplicationName(QString::fromStdString(form::Form1Spec().applicationTitle));
    app.setWindowIcon(QIcon(QStringLiteral(":/usb-einstellung/usb-einstellung.png")));
    // The application owns the translator as its parent, since installing it does not transfer
    // ownership.
    auto *translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_de"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
}

void watchFirstPollForBenchmark(QtForm1 &window)
{
    if (!qEnvironmentVariableIsSet("USBE_BENCH_FIRST_POLL"))
        return;
    QObject::connect(&window, &QtForm1::polled, &window, [] {
        // Wall-clock time since the epoch, unlike a steady clock, can be compared with a start
        // time taken by another process.
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("first-poll %lld\n", static_cast<long long>(
                                             std::chrono::duration_cast<std::chrono::nanoseconds>(now)
                                                 .count()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}

}  // namespace usbe
