// The window as it starts: controls, warning, first poll, focus, scrolling.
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

#include "ui/unit1.h"
#include "ui_test_support.h"

namespace {

// UTF-8 text with umlauts; the comparison converts it with QString::fromUtf8.
const char *const kWarning =
    "Mit dieser Software kann die Bezeichnung des USB-Adapters verändert werden. "
    "Da diese Bezeichnung vom PC-Programm ausgewertet wird, kann eine falsche Einstellung "
    "dazu führen, dass das Gerät falsch erkannt und nicht mehr richtig angesteuert wird.";

// Shows the window and waits until the start warning has been closed.
void showAndDismissWarning(TForm1 &form, MessageBoxCloser &closer)
{
    // Waits for activation and not just for exposure, as the tests that follow send keys and check
    // the focus, which need an active window.
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Exactly one box is expected, so this helper does not fit a form with a startup notice.
    // startupNoticeAfterWarning() therefore shows the form itself.
    QTRY_COMPARE(closer.seen.size(), 1);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
}

// Focus inside a control counts as focus on it. Without a focus widget, as happens when no window
// is active, the answer is false.
bool focusIsOn(QWidget *control)
{
    QWidget *focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

}  // namespace

// Covers TForm1 directly, reaching the controls through its public members. A test builds its own
// form as a local, which is gone before cleanup() removes the driver beneath it. The tests up to
// focusOrderAndEnterAfterWarning() mostly look at the start; the later ones resize the window or
// type into it.
class StartupTest : public QObject {
    Q_OBJECT

public:
    // Runs before the application object exists, because QTEST_MAIN calls initMain first. The
    // label sizes in the table depend on the fonts chosen here.
    static void initMain() { setUpTestFonts(); }

private slots:
    void init()
    {
        // A fresh set without adapters. Tests that want one plug it in themselves, before the form
        // makes its first poll.
        adapters_ = std::make_unique<SimAdapters>();
        useDriver(&adapters_->driver);
    }
    void cleanup()
    {
        // Detach first, destroy second: the driver is a part of adapters_, and D2XXUnit must not
        // be left with a pointer to it.
        D2XXUnit::SetDriver(nullptr);
        adapters_.reset();
    }

    void controls_data();
    void controls();
    void window();
    void warningOnceWithItsText();
    void startupNoticeAfterWarning();
    void firstPollWhileWarningIsOpen();
    void focusOrderAndEnterAfterWarning();
    void widenRevealsMemo1AndButton3();
    void scrollsVerticallyOnlyWhenTooShort();
    void edit1RefusesLongAndForeignText();
    void editableListsCompleteTypedText();

private:
    std::unique_ptr<SimAdapters> adapters_;
};

void StartupTest::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    // Measured from the top left corner of ClientArea, which is the parent of the controls.
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    // One call makes one row, named after the control so that a failure shows which one is wrong.
    // Controls are enabled unless the row says otherwise.
    const auto row = [](const char *name, const char *kind, QRect geometry, const char *text,
                        bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << geometry
                            << QString::fromUtf8(text) << enabled;
    };
    row("Label2", "QLabel", {24, 16, 50, 13}, "gefunden:");
    row("Label1", "QLabel", {24, 32, 42, 16}, "Label1");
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
    // A fixed year: the expected selection is 2012 whatever the clock of the PC says.
    row("ComboBox3", "QComboBox", {208, 184, 145, 21}, "2012");
    row("Label6", "QLabel", {208, 224, 70, 13}, "Herstell-Monat");
    row("ComboBox4", "QComboBox", {208, 240, 145, 21}, "12");
    row("Label7", "QLabel", {208, 280, 68, 13}, "Seriennummer");
    row("Edit2", "QLineEdit", {208, 296, 121, 21}, "00100");
    row("Edit1", "QLineEdit", {24, 344, 313, 21}, "Kalvora");
    row("Button1", "QPushButton", {24, 376, 137, 25}, "Umprogrammieren");
    // Lies beyond the right edge of the 407 pixel wide window, as does Button3 below it. The table
    // checks where it is, not whether it can be seen.
    row("Memo1", "QPlainTextEdit", {664, 88, 401, 233}, "Memo1");
    row("Button3", "QPushButton", {664, 336, 75, 25}, "Button3");
}

void StartupTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);

    // Built but not shown, so the texts are those set by the constructor, before a poll replaces
    // "Label1".
    TForm1 form;
    auto *control = form.findChild<QWidget *>(name);
    QVERIFY(control);
    QVERIFY(control->inherits(kind.toLatin1()));
    QCOMPARE(control->parentWidget(), form.ClientArea);
    QCOMPARE(control->isEnabled(), enabled);

    QString shown;
    // Picks the reading method by widget class; check boxes and push buttons share the
    // QAbstractButton branch. An unknown class would leave the string empty and fail, as the rows
    // all expect some text.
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
        // Controls other than labels have to match the design to the pixel, in width as well.
        QCOMPARE(control->geometry(), geometry);
    }
    if (auto *box = qobject_cast<QCheckBox *>(control))
        QVERIFY(!box->isChecked());
}

void StartupTest::window()
{
    TForm1 form;
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Lorvek USB-Einstellung 1.4 Beta"));
    QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form.font().pixelSize(), 11);
    // Label1 differs from the font of the form: bold and 13 pixels instead of 11, which is why its
    // designed height is 16 and not 13.
    QVERIFY(form.Label1->font().bold());
    QCOMPARE(form.Label1->font().pixelSize(), 13);

    QCOMPARE(form.ComboBox1->count(), 2);
    QCOMPARE(form.ComboBox1->itemText(1), QString::fromUtf8("USB Gerät gefunden"));
    QVERIFY(!form.ComboBox1->isEditable());
    QVERIFY(!form.ComboBox1->hasFrame());

    QCOMPARE(form.ComboBox2->count(), 16);
    QCOMPARE(form.ComboBox2->currentIndex(), 0);
    QCOMPARE(form.ComboBox2->itemText(15), QStringLiteral("Signal-Modul Delta mit Handsonde"));
    // 2010 to 2025 makes 2025 - 2010 + 1 = 16 entries. Index 2 is therefore 2012, the year that
    // the first generated texts carry as "12".
    QCOMPARE(form.ComboBox3->count(), 16);
    QCOMPARE(form.ComboBox3->itemText(0), QStringLiteral("2010"));
    QCOMPARE(form.ComboBox3->itemText(15), QStringLiteral("2025"));
    QCOMPARE(form.ComboBox3->currentIndex(), 2);
    QCOMPARE(form.ComboBox4->count(), 12);
    QCOMPARE(form.ComboBox4->itemText(0), QStringLiteral("01"));
    QCOMPARE(form.ComboBox4->currentIndex(), 11);
    // The three lists that the user can type into; ComboBox1 above must not be editable.
    for (QComboBox *list : {form.ComboBox2, form.ComboBox3, form.ComboBox4})
        QVERIFY(list->isEditable());

    QCOMPARE(form.Edit1->maxLength(), 34);
    QCOMPARE(form.Timer1->objectName(), QStringLiteral("Timer1"));
    QCOMPARE(form.Timer1->interval(), 500);
    // The timer already runs before the window is shown, which is what lets the first poll happen
    // behind the warning.
    QVERIFY(form.Timer1->isActive());

    // Offscreen windows have no frame: the client area is the outer size.
    MessageBoxCloser closer;
    form.show();
    // Exposure is enough here, since just the geometry is read and no key is sent.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.frameGeometry().size(), QSize(407, 477));
    const QRect screen = form.screen()->availableGeometry();
    // Centres are rounded to whole pixels, so a window of odd size can be off by one on a screen
    // of even size.
    QVERIFY(qAbs(form.frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(form.frameGeometry().center().y() - screen.center().y()) <= 1);
}

void StartupTest::warningOnceWithItsText()
{
    MessageBoxCloser closer;
    TForm1 form;
    showAndDismissWarning(form, closer);
    // Refers to an element of closer.seen, which may be moved when the list grows. Its last use is
    // before the error box adds another entry.
    const auto &box = closer.seen.first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Warnung"));
    QCOMPARE(box.text, QString::fromUtf8(kWarning));
    QCOMPARE(box.buttons, 1);
    QCOMPARE(QString(box.buttonText).remove(QLatin1Char('&')), QStringLiteral("OK"));

    // Switching to another window and back, and an error box of the program's
    // own, do not bring the warning back.
    QWidget other;
    other.show();
    // Takes the activation away from the form and hands it back below, to show that a later
    // activation does not count as a start.
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    D2XXUnit::ErrorReportEnabled = true;
    D2XXUnit::ReportFTStatus("FT_Close", FT_INVALID_HANDLE);
    // Leaves time for an unwanted second warning to arrive before the exact count. A retrying
    // comparison would stop at 2 and overlook it.
    QTest::qWait(50);
    QCOMPARE(closer.seen.size(), 2);
    QCOMPARE(closer.seen[1].icon, QMessageBox::Critical);
    QCOMPARE(closer.seen[1].title, QStringLiteral("Fehler"));
    QCOMPARE(closer.seen[1].text, QStringLiteral("FT_Close - Invalid handle..."));
}

void StartupTest::startupNoticeAfterWarning()
{
    MessageBoxCloser closer;
    TForm1 form;
    // Has to be set before show(), so that it is known when the boxes of the start are opened.
    form.setStartupNotice(QString::fromUtf8("Der FTDI-Treiber ist nicht installiert."));
    form.show();
    // The order in the list is the order of appearance: the warning comes first, the notice
    // follows as an error box after it.
    QTRY_COMPARE(closer.seen.size(), 2);
    QCOMPARE(closer.seen[0].title, QStringLiteral("Warnung"));
    QCOMPARE(closer.seen[1].icon, QMessageBox::Critical);
    QCOMPARE(closer.seen[1].title, QStringLiteral("Fehler"));
    QCOMPARE(closer.seen[1].text, QString::fromUtf8("Der FTDI-Treiber ist nicht installiert."));
}

void StartupTest::firstPollWhileWarningIsOpen()
{
    // Plugged in before the form exists, so that the very first poll finds it.
    adapters_->plug("FT232R USB UART", "A100");
    TForm1 form;
    QCOMPARE(form.Label1->text(), QStringLiteral("Label1"));

    // The warning stays open until the label has changed: the poll runs
    // behind the open box, within one interval of the start.
    QElapsedTimer clock;
    qint64 changedAfter = -1;
    int listIndex = -1;
    MessageBoxCloser closer;
    // Asked by the closer whether the box may go. While it returns false the warning stays open,
    // so a change of the label can only come from a poll running at the same time.
    closer.holdUntil = [&] {
        // After 3 seconds the box is released in any case. The noted time is then too long and the
        // check below fails, which is better than a test that hangs.
        if (form.Label1->text() == QStringLiteral("Label1") && clock.elapsed() < 3000)
            return false;
        changedAfter = clock.elapsed();
        listIndex = form.ComboBox1->currentIndex();
        return true;
    };
    // Started after construction, so the noted time can be shorter than the 500 ms interval: the
    // timer had a head start.
    clock.start();
    form.show();
    QTRY_COMPARE(closer.seen.size(), 1);
    QTRY_VERIFY(changedAfter >= 0);
    // One interval of 500 ms plus a margin for loaded machines. Two intervals would be 1000, so
    // missing the first poll is still noticed.
    QVERIFY2(changedAfter < 900, qPrintable(QString::number(changedAfter)));
    QCOMPARE(form.Label1->text(), QStringLiteral("FT232R USB UART"));
    // Taken while the warning was open; index 1 is the entry "USB Gerät gefunden".
    QCOMPARE(listIndex, 1);
}

void StartupTest::focusOrderAndEnterAfterWarning()
{
    adapters_->plug("FT232R USB UART", "A200");
    MessageBoxCloser closer;
    TForm1 form;
    showAndDismissWarning(form, closer);
    QTRY_VERIFY(focusIsOn(form.Button1));

    // The order in which Tab moves on from Button1, back to Button1 at the end. It differs from
    // the order on the screen: Edit1 comes first and the year and month lists follow Edit2. The
    // disabled ComboBox1 is left out.
    const QList<QWidget *> order = {form.Edit1,     form.Memo1,     form.Button3,   form.ComboBox2,
                                    form.CheckBox1, form.CheckBox2, form.CheckBox3, form.CheckBox4,
                                    form.CheckBox5, form.CheckBox6, form.CheckBox7, form.Edit2,
                                    form.ComboBox3, form.ComboBox4, form.Button1};
    for (QWidget *next : order) {
        // Sent to whatever has the focus at the moment, so one wrong step also shifts the ones
        // after it. Look at the first control named in the failure.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(focusIsOn(next), qPrintable(next->objectName()));
    }

    // Enter on the focused Button1 runs the reprogramming.
    QTRY_COMPARE(form.Label1->text(), QStringLiteral("FT232R USB UART"));
    // Return and not Space: a focused button in Qt reacts to Space by itself, while Return needs
    // it to be a default button. The adapter must be on display first, or the click would change
    // nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(form.Memo1->toPlainText().split(QLatin1Char('\n')).value(0), QStringLiteral("232R"));
    // The count is still that of the warning alone, so the reprogramming finished without an error
    // box.
    QCOMPARE(closer.seen.size(), 1);
}

void StartupTest::widenRevealsMemo1AndButton3()
{
    MessageBoxCloser closer;
    TForm1 form;
    showAndDismissWarning(form, closer);
    // Empty because the scroll area cuts off what is outside its view. Button1 serves as a
    // counterexample that is in view.
    QVERIFY(form.Memo1->visibleRegion().isEmpty());
    QVERIFY(form.Button3->visibleRegion().isEmpty());
    QVERIFY(!form.Button1->visibleRegion().isEmpty());

    // Memo1 reaches to 664 + 401 = 1065 and Button3 to 664 + 75 = 739, so 1100 pixels show both
    // completely.
    form.resize(1100, form.height());
    QTRY_COMPARE(form.Memo1->visibleRegion().boundingRect(), form.Memo1->rect());
    QCOMPARE(form.Button3->visibleRegion().boundingRect(), form.Button3->rect());
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("Memo1"));
}

void StartupTest::scrollsVerticallyOnlyWhenTooShort()
{
    MessageBoxCloser closer;
    TForm1 form;
    showAndDismissWarning(form, closer);
    auto *area = form.findChild<QScrollArea *>(QStringLiteral("ScrollBox"));
    QVERIFY(area);
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());

    // Also narrower than the 407 pixels of the design, to show that lack of width does not bring
    // up a horizontal bar.
    form.resize(300, 250);
    QTRY_VERIFY(area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    // 401 is the lower edge of Button1, 376 + 25. Scrolled to the maximum, the view ends exactly
    // there; a viewport of 250 pixels would give 151.
    QCOMPARE(area->verticalScrollBar()->maximum(), 401 - area->viewport()->height());

    form.resize(407, 477);
    QTRY_VERIFY(!area->verticalScrollBar()->isVisible());
}

void StartupTest::edit1RefusesLongAndForeignText()
{
    MessageBoxCloser closer;
    TForm1 form;
    showAndDismissWarning(form, closer);

    form.Edit1->clear();
    // Six characters more than the limit of 34: the surplus is dropped and the first 34 stay.
    QTest::keyClicks(form.Edit1, QString(40, QLatin1Char('x')));
    QCOMPARE(form.Edit1->text(), QString(34, QLatin1Char('x')));

    form.Edit1->clear();
    // Typed text is judged character by character. "ö" (U+00F6) and "ß" (U+00DF) are within
    // Latin-1, which ends at U+00FF; U+20AC and U+0141 are not and vanish, while the "!" after
    // them still arrives.
    typeText(form.Edit1, QString::fromUtf8("Gr\u00F6\u00DFe\u20AC\u0141!"));
    QCOMPARE(form.Edit1->text(), QString::fromUtf8("Gr\u00F6\u00DFe!"));

    // Pasting text with a character outside Latin-1 is refused as a whole.
    form.Edit1->setText(QStringLiteral("ab"));
    // Places the cursor behind "ab", so that an accepted paste is appended there.
    form.Edit1->setCursorPosition(2);
    QGuiApplication::clipboard()->setText(QString::fromUtf8("c\u20ACd"));
    form.Edit1->paste();
    QCOMPARE(form.Edit1->text(), QStringLiteral("ab"));
    // The counterpart: both characters are within Latin-1, so the paste goes through and gives
    // "abäd". It proves that the refusal above was due to the "€" and not to pasting as such.
    QGuiApplication::clipboard()->setText(QString::fromUtf8("\u00E4d"));
    form.Edit1->paste();
    QCOMPARE(form.Edit1->text(), QString::fromUtf8("ab\u00E4d"));
}

void StartupTest::editableListsCompleteTypedText()
{
    MessageBoxCloser closer;
    TForm1 form;
    showAndDismissWarning(form, closer);

    QLineEdit *type = form.ComboBox2->lineEdit();
    form.ComboBox2->setFocus();
    QTRY_VERIFY(type->hasFocus());
    // Selects the present entry so that the typed characters replace it; otherwise they would be
    // added to it.
    type->selectAll();
    QTest::keyClicks(type, QStringLiteral("Kegel g"));
    // "Kegel g" is completed to the matching entry, and the completed text counts as a selection:
    // the type index becomes 4 and Edit1 is built anew.
    QCOMPARE(form.ComboBox2->currentText(), QString::fromUtf8("Kegel groß"));
    QCOMPARE(form.selectedTypeIndex(), 4);
    // The parts are KL2002 for the type, seven letters, year 12, month 12 and serial number 00100.
    // The two lists below each change two digits of this.
    QCOMPARE(form.Edit1->text(), QStringLiteral("KL2002LOOOOOO121200100"));

    QLineEdit *month = form.ComboBox4->lineEdit();
    form.ComboBox4->setFocus();
    QTRY_VERIFY(month->hasFocus());
    month->selectAll();
    QTest::keyClicks(month, QStringLiteral("0"));
    // Several months begin with "0"; the first in the list is taken. In Edit1 the month digits
    // change from 12 to 01 and the rest stays.
    QCOMPARE(form.ComboBox4->currentText(), QStringLiteral("01"));
    QCOMPARE(form.Edit1->text(), QStringLiteral("KL2002LOOOOOO120100100"));

    QLineEdit *year = form.ComboBox3->lineEdit();
    form.ComboBox3->setFocus();
    QTRY_VERIFY(year->hasFocus());
    year->selectAll();
    // The completion changes on the way: "2" and "20" lead to 2010, "202" to 2020, and the last
    // digit to 2025. The digits 25 in Edit1 show that the final selection counts.
    QTest::keyClicks(year, QStringLiteral("2025"));
    QCOMPARE(form.ComboBox3->currentText(), QStringLiteral("2025"));
    QCOMPARE(form.Edit1->text(), QStringLiteral("KL2002LOOOOOO250100100"));
}

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
