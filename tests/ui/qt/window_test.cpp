// What the Qt window adds to TForm1: the control table on real widgets, the
// window's size, place and fonts, the boxes, the first poll behind the open
// warning, focus and Enter, widening and scrolling.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <string>

#include "qt_test_support.h"
#include "ui/form/form1_table.h"
#include "ui/qt/qt_form1.h"

namespace {

// The expected text is held as UTF-8 bytes, so compare it through QString::fromUtf8. Read as
// Latin-1, the "ä" of "verändert" would become two characters and the match would fail.
const char *const kWarning =
    "Mit dieser Software kann die Bezeichnung des USB-Adapters verändert werden. "
    "Da diese Bezeichnung vom PC-Programm ausgewertet wird, kann eine falsche Einstellung "
    "dazu führen, dass das Gerät falsch erkannt und nicht mehr richtig angesteuert wird.";

// Shows the window and waits until the start warning has been closed.
void showAndDismissWarning(QtForm1 &form, MessageBoxCloser &closer)
{
    // The caller must have created the closer already, because show() leads to a modal warning
    // that somebody has to close. No startup notice may be set on the form either: it would add a
    // second box, and the count below expects exactly one.
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(closer.seen.size(), 1);
    // A recorded box need not be gone from the screen yet. Waiting until no modal widget is left
    // makes sure that later key presses and focus checks meet the form and not the box.
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
}

// Accepts focus on the control itself or on a widget inside it, so compound controls such as the
// editable combo boxes count as focused whichever of their parts holds the focus.
bool focusIsOn(QWidget *control)
{
    // Qt returns null here while no window of the application is active; that case gives false.
    QWidget *focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

}  // namespace

// Tests of the finished window class. A test builds its own QtForm1 as a local, on top of the
// simulated adapters that init() has just installed, so the form is destroyed before cleanup()
// takes the driver away. Tests that need an adapter plug it in before they build the form.
class WindowTest : public QObject {
    Q_OBJECT

public:
    // QTEST_MAIN calls a static initMain before it creates the QApplication, so the font setup is
    // already in place when Qt starts. A normal initTestCase slot would run after that point.
    static void initMain() { setUpTestFonts(); }

private slots:
    void init()
    {
        adapters_ = std::make_unique<SimAdapters>();
        useDriver(&adapters_->driver);
    }
    void cleanup()
    {
        // The driver lives inside adapters_, so D2XXUnit has to let go of the pointer first. In
        // the other order it would hold a pointer to a destroyed driver for a moment.
        D2XXUnit::SetDriver(nullptr);
        adapters_.reset();
    }

    void controls_data();
    void controls();
    void window();
    void boxesAndTheWarningOnce();
    void firstPollWhileWarningIsOpen();
    void focusOrderAndEnterAfterWarning();
    void widenRevealsMemo1AndButton3();
    void scrollsVerticallyOnlyWhenTooShort();

private:
    std::unique_ptr<SimAdapters> adapters_;
};

void WindowTest::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    // Positions are relative to the client area, the parent of the controls, and not to the
    // window. Button1 ends at 376 + 25 = 401, which is the content height that the scrolling test
    // calculates with.
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    // The row name doubles as the object name that controls() looks up, so it must match the form
    // exactly. The texts are UTF-8 because of the umlauts; names and class names are plain ASCII.
    const auto row = [](const char *name, const char *kind, QRect geometry, const char *text,
                        bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << geometry
                            << QString::fromUtf8(text) << enabled;
    };
    row("Label2", "QLabel", {24, 16, 50, 13}, "gefunden:");
    row("Label1", "QLabel", {24, 32, 42, 16}, "Label1");
    // The one row with enabled set to false: this list displays the connection state and the user
    // cannot open it.
    row("ComboBox1", "QComboBox", {24, 56, 145, 21}, "Keine Verbindung", false);
    row("Label3", "QLabel", {24, 96, 49, 13}, "Gerätetyp");
    row("ComboBox2", "QComboBox", {24, 112, 273, 21}, "Kalvora Würfel klein");
    row("Label4", "QLabel", {24, 144, 44, 13}, "Optionen");
    row("CheckBox1", "QCheckBox", {24, 160, 97, 17}, "Vergoldet");
    row("CheckBox2", "QCheckBox", {24, 184, 97, 17}, "Handapplikator");
    row("CheckBox3", "QCheckBox", {24, 208, 113, 17}, "Ausgangsbecher");
    row("CheckBox4", "QCheckBox", {24, 232, 97, 17}, "Eingangsbecher");
    row("CheckBox5", "QCheckBox", {24, 256, 121, 17}, "Rauschgenerator");
    row("CheckBox6", "QCheckBox", {24, 280, 153, 17}, "Magnetkartenencoder");
    row("CheckBox7", "QCheckBox", {24, 304, 169, 17}, "Kalvora Farblicht");
    row("Label5", "QLabel", {208, 168, 61, 13}, "Herstell-Jahr");
    // The year list starts on the current year of the PC's clock.
    row("ComboBox3", "QComboBox", {208, 184, 145, 21}, std::to_string(form::currentYear()).c_str());
    row("Label6", "QLabel", {208, 224, 70, 13}, "Herstell-Monat");
    row("ComboBox4", "QComboBox", {208, 240, 145, 21}, "12");
    row("Label7", "QLabel", {208, 280, 68, 13}, "Seriennummer");
    row("Edit2", "QLineEdit", {208, 296, 121, 21}, "00100");
    row("Edit1", "QLineEdit", {24, 344, 313, 21}, "Kalvora");
    row("Button1", "QPushButton", {24, 376, 137, 25}, "Umprogrammieren");
    // Memo1 and Button3 start at x = 664, far to the right of the 407 pixel wide window. They
    // exist and have their geometry from the start, but stay out of view until the window is
    // widened.
    row("Memo1", "QPlainTextEdit", {664, 88, 401, 233}, "Memo1");
    row("Button3", "QPushButton", {664, 336, 75, 25}, "Button3");
}

void WindowTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);

    // The form is not shown here, so the row tests the state straight after construction: no
    // warning appears and no poll has changed a text.
    QtForm1 form;
    auto *control = form.findChild<QWidget *>(name);
    QVERIFY(control);
    // The form's own lookup by name must lead to the same widget as Qt's search by object name;
    // the other tests rely on that lookup.
    QCOMPARE(form.control(name.toStdString()), control);
    QVERIFY(control->inherits(kind.toLatin1()));
    QCOMPARE(control->parentWidget(), form.clientArea());
    QCOMPARE(control->isEnabled(), enabled);

    QString shown;
    // The way to read the text depends on the widget class. QAbstractButton covers both push
    // buttons and check boxes. A class that matches no branch leaves the string empty, and the
    // comparison then fails because no row expects an empty text.
    if (auto *label = qobject_cast<QLabel *>(control))
        shown = label->text();
    else if (auto *combo = qobject_cast<QComboBox *>(control))
        shown = combo->currentText();
    else if (auto *button = qobject_cast<QAbstractButton *>(control))
        shown = button->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(control))
        shown = edit->text();
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(control))
        shown = memo->toPlainText();
    QCOMPARE(shown, text);

    if (qobject_cast<QLabel *>(control)) {
        // Labels size themselves to their text: the designed size with the
        // designed font, never smaller.
        QCOMPARE(control->pos(), geometry.topLeft());
        QCOMPARE(control->height(), geometry.height());
        QVERIFY2(control->width() >= geometry.width(), qPrintable(QString::number(control->width())));
    } else {
        QCOMPARE(control->geometry(), geometry);
    }
    if (auto *box = qobject_cast<QCheckBox *>(control))
        QVERIFY(!box->isChecked());
}

void WindowTest::window()
{
    QtForm1 form;
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Lorvek USB-Einstellung 1.4 Beta"));
    QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form.font().pixelSize(), 11);
    auto *label1 = form.control<QLabel>("Label1");
    QVERIFY(label1->font().bold());
    QCOMPARE(label1->font().pixelSize(), 13);

    auto *status = form.control<QComboBox>("ComboBox1");
    QCOMPARE(status->count(), 2);
    QCOMPARE(status->itemText(1), QString::fromUtf8("USB Gerät gefunden"));
    QVERIFY(!status->isEditable());
    QVERIFY(!status->hasFrame());

    auto *types = form.control<QComboBox>("ComboBox2");
    QCOMPARE(types->count(), 16);
    QCOMPARE(types->currentIndex(), 0);
    QCOMPARE(types->itemText(15), QStringLiteral("Signal-Modul Delta mit Handsonde"));
    auto *years = form.control<QComboBox>("ComboBox3");
    const int thisYear = form::currentYear();
    // The list runs from 2010 to 2025 or to the current year, whichever is later. A clock in 2025
    // gives 2025 - 2010 + 1 = 16 entries, one in 2030 gives 21.
    QCOMPARE(years->count(), std::max(thisYear, 2025) - 2010 + 1);
    QCOMPARE(years->itemText(0), QStringLiteral("2010"));
    QCOMPARE(years->itemText(years->count() - 1), QString::number(std::max(thisYear, 2025)));
    // The entries are consecutive years, so the distance from 2010 is the index: 2025 is at 15. On
    // a clock before 2025 the selection is not the last entry.
    QCOMPARE(years->currentIndex(), thisYear - 2010);
    auto *months = form.control<QComboBox>("ComboBox4");
    QCOMPARE(months->count(), 12);
    QCOMPARE(months->itemText(0), QStringLiteral("01"));
    // Index 11 is the entry "12", as the list starts with "01" at index 0.
    QCOMPARE(months->currentIndex(), 11);
    for (QComboBox *list : {types, years, months})
        QVERIFY(list->isEditable());

    QCOMPARE(form.control<QLineEdit>("Edit1")->maxLength(), 34);
    auto *timer = form.findChild<QTimer *>(QStringLiteral("Timer1"));
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 500);
    QVERIFY(timer->isActive());

    // Offscreen windows have no frame: the client area is the outer size.
    MessageBoxCloser closer;
    // The size and place are checked after the window is exposed, since positioning on the screen
    // may happen as late as show(). The closer stands ready because showing also brings up the
    // warning.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.frameGeometry().size(), QSize(407, 477));
    const QRect screen = form.screen()->availableGeometry();
    // One pixel of tolerance is needed: the centre of a rectangle is rounded to whole pixels, and
    // window and screen can round differently.
    QVERIFY(qAbs(form.frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(form.frameGeometry().center().y() - screen.center().y()) <= 1);
}

void WindowTest::boxesAndTheWarningOnce()
{
    MessageBoxCloser closer;
    QtForm1 form;
    form.form().setStartupNotice("Der FTDI-Treiber ist nicht installiert.");
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(closer.seen.size(), 2);
    // A reference into closer.seen. The list may move its elements when another box is appended,
    // so it is read completely before the third box is provoked below.
    const auto &box = closer.seen.first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Warnung"));
    QCOMPARE(box.text, QString::fromUtf8(kWarning));
    QCOMPARE(box.buttons, 1);
    // Qt or the platform style may put a shortcut mark "&" into the button text, so it is removed
    // before comparing.
    QCOMPARE(QString(box.buttonText).remove(QLatin1Char('&')), QStringLiteral("OK"));
    QCOMPARE(closer.seen[1].icon, QMessageBox::Critical);
    QCOMPARE(closer.seen[1].title, QStringLiteral("Fehler"));
    QCOMPARE(closer.seen[1].text, QStringLiteral("Der FTDI-Treiber ist nicht installiert."));
    QCOMPARE(closer.seen[1].buttons, 1);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

    // Switching to another window and back, and an error box of the driver
    // access, do not bring the warning back.
    QWidget other;
    // Activating a second window and then the form again gives the form a fresh activation event.
    // A warning tied to activation without a memory would show up a second time here.
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    D2XXUnit::ErrorReportEnabled = true;
    D2XXUnit::ReportFTStatus("FT_Close", FT_INVALID_HANDLE);
    // A fixed wait and then an exact count. QTRY_COMPARE would be content as soon as the count
    // reached 3 and would miss a warning that came a moment later.
    QTest::qWait(50);
    QCOMPARE(closer.seen.size(), 3);
    QCOMPARE(closer.seen[2].icon, QMessageBox::Critical);
    QCOMPARE(closer.seen[2].title, QStringLiteral("Fehler"));
    QCOMPARE(closer.seen[2].text, QStringLiteral("FT_Close - Invalid handle..."));
}

void WindowTest::firstPollWhileWarningIsOpen()
{
    adapters_->plug("FT232R USB UART", "A100");
    QtForm1 form;
    auto *label1 = form.control<QLabel>("Label1");
    QCOMPARE(label1->text(), QStringLiteral("Label1"));

    // The warning stays open until the label has changed: the poll runs
    // behind the open box, within one interval of the start.
    QElapsedTimer clock;
    // -1 stands for "not seen yet", which the wait on changedAfter >= 0 further down depends on.
    qint64 changedAfter = -1;
    int listIndex = -1;
    MessageBoxCloser closer;
    // The lambda captures locals by reference. The closer is declared after them and so is
    // destroyed before them, which keeps the references valid as long as it can call the lambda.
    closer.holdUntil = [&] {
        // The limit of 3000 ms ends the hold when the label does not change. The time noted is
        // then at least 3000, so the check against 900 fails instead of the box staying open
        // without end.
        if (label1->text() == QStringLiteral("Label1") && clock.elapsed() < 3000)
            return false;
        changedAfter = clock.elapsed();
        listIndex = form.control<QComboBox>("ComboBox1")->currentIndex();
        return true;
    };
    // The clock has to run before show(), since the lambda reads it as soon as the box is up.
    clock.start();
    form.show();
    QTRY_COMPARE(closer.seen.size(), 1);
    QTRY_VERIFY(changedAfter >= 0);
    // The timer interval is 500 ms and already runs from construction, so the change is due within
    // about 500 ms; the other 400 are slack for a slow machine.
    QVERIFY2(changedAfter < 900, qPrintable(QString::number(changedAfter)));
    QCOMPARE(label1->text(), QStringLiteral("FT232R USB UART"));
    // The index was noted while the box was still open. Entry 1 is "USB Gerät gefunden", so the
    // list follows the poll as well as the label.
    QCOMPARE(listIndex, 1);
}

void WindowTest::focusOrderAndEnterAfterWarning()
{
    adapters_->plug("FT232R USB UART", "A200");
    MessageBoxCloser closer;
    QtForm1 form;
    showAndDismissWarning(form, closer);
    QTRY_VERIFY(focusIsOn(form.control("Button1")));

    // Tab starts from Button1 and has to come back to it, which closes the circle. ComboBox1 is
    // missing because it is disabled, while Memo1 and Button3 take part although they are out of
    // view. Memo1 also has to pass Tab on instead of inserting it.
    const char *const order[] = {"Edit1",     "Memo1",     "Button3",   "ComboBox2", "CheckBox1",
                                 "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6",
                                 "CheckBox7", "Edit2",     "ComboBox3", "ComboBox4", "Button1"};
    for (const char *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(focusIsOn(form.control(next)), next);
    }

    // Enter on the focused Button1 runs the reprogramming.
    QTRY_COMPARE(form.control<QLabel>("Label1")->text(), QStringLiteral("FT232R USB UART"));
    // The label had to show the adapter first: without a found adapter, a click on Button1 leaves
    // the log alone. The key press is handled before keyClick returns, so the log can be read
    // without waiting.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(form.control<QPlainTextEdit>("Memo1")->toPlainText().split(QLatin1Char('\n')).value(0),
             QStringLiteral("232R"));
    QCOMPARE(closer.seen.size(), 1);
    // The focus is back on Button1 after a box, too.
    D2XXUnit::ErrorReportEnabled = true;
    D2XXUnit::ReportFTStatus("FT_Close", FT_INVALID_HANDLE);
    QTRY_COMPARE(closer.seen.size(), 2);
    QTRY_VERIFY(focusIsOn(form.control("Button1")));
}

void WindowTest::widenRevealsMemo1AndButton3()
{
    MessageBoxCloser closer;
    QtForm1 form;
    showAndDismissWarning(form, closer);
    QWidget *memo = form.control("Memo1");
    QWidget *button3 = form.control("Button3");
    // The region is empty because the scroll area clips what lies outside its viewport; the
    // widgets are not hidden.
    QVERIFY(memo->visibleRegion().isEmpty());
    QVERIFY(button3->visibleRegion().isEmpty());
    QVERIFY(!form.control("Button1")->visibleRegion().isEmpty());

    // 1100 pixels are enough for the right edge of Memo1 at 664 + 401 = 1065. The height stays as
    // it was, so the width alone brings the controls into view.
    form.resize(1100, form.height());
    QTRY_COMPARE(memo->visibleRegion().boundingRect(), memo->rect());
    QCOMPARE(button3->visibleRegion().boundingRect(), button3->rect());
    QCOMPARE(form.control<QPlainTextEdit>("Memo1")->toPlainText(), QStringLiteral("Memo1"));
}

void WindowTest::scrollsVerticallyOnlyWhenTooShort()
{
    MessageBoxCloser closer;
    QtForm1 form;
    showAndDismissWarning(form, closer);
    auto *area = form.findChild<QScrollArea *>(QStringLiteral("ScrollBox"));
    QVERIFY(area);
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());

    // Smaller in both directions. The controls are then cut off on the right as well, yet just the
    // vertical bar may appear.
    form.resize(300, 250);
    QTRY_VERIFY(area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    // The scroll range is the content height minus what is visible. With a viewport 250 pixels
    // high it would be 401 - 250 = 151, which brings the lower edge of Button1 into view.
    QCOMPARE(area->verticalScrollBar()->maximum(), 401 - area->viewport()->height());

    form.resize(407, 477);
    QTRY_VERIFY(!area->verticalScrollBar()->isVisible());
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
