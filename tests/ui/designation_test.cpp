// The composer as the window runs it: inputs, Edit1, the yellow mark, and the
// serial-number field's key filter.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "ui/unit1.h"
#include "ui_test_support.h"

namespace {

const QColor kYellow(255, 255, 0);

bool marked(const TForm1 &form)
{
    return form.Edit2->palette().color(QPalette::Base) == kYellow;
}

}  // namespace

class DesignationUiTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        useDriver(&adapters_.driver);
        form_ = std::make_unique<TForm1>();
        form_->Timer1->stop();
    }
    void cleanup() { form_.reset(); }

    void composerNotRunAtStartUp();
    void inputs_data();
    void inputs();
    void fifthDigitClearsTheMark();
    void serialKeyFilter();
    void serialFieldRefusesPastedLetters();

private:
    SimAdapters adapters_;
    std::unique_ptr<TForm1> form_;
};

void DesignationUiTest::composerNotRunAtStartUp()
{
    QCOMPARE(form_->Edit1->text(), QStringLiteral("Kalvora"));
    QVERIFY(!marked(*form_));
    // Checking a box and unchecking it again composes from the start values.
    form_->CheckBox3->setChecked(true);
    form_->CheckBox3->setChecked(false);
    QCOMPARE(form_->Edit1->text(), QStringLiteral("KL1001LOOOOOO121200100"));
    QVERIFY(!marked(*form_));
}

// Each row changes the start values through the controls; every change runs
// the composer. An incomplete result leaves Edit1 at its previous text.
void DesignationUiTest::inputs_data()
{
    QTest::addColumn<int>("type");        // -1: leave; -2: type text that is no entry
    QTest::addColumn<QString>("options");  // 'x' checks that box
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("edit1");
    QTest::addColumn<bool>("yellow");

    const QString same;
    QTest::newRow("all options") << -1 << "xxxxxxx" << same << same << same
                                 << "KL1001GHAERMV121200100" << false;
    QTest::newRow("every second") << -1 << "x.x.x.x" << same << same << same
                                  << "KL1001GOAOROV121200100" << false;
    QTest::newRow("other type and date") << 13 << "......." << "2019" << "07" << "12345"
                                         << "KL9001LOOOOOO190712345" << false;
    QTest::newRow("four digit serial") << -1 << "......." << same << same << "0010"
                                       << "Kalvora" << true;
    QTest::newRow("six digit serial") << -1 << "......." << same << same << "001000"
                                      << "Kalvora" << true;
    QTest::newRow("two digit year") << -1 << "......." << "12" << same << same << "Kalvora"
                                    << true;
    QTest::newRow("type text no entry") << -2 << "......." << same << same << same << "Kalvora"
                                        << true;
    // No device type selected, yet month and serial fill 22 characters.
    QTest::newRow("no type, long month") << -2 << "......." << same << "12345678" << same
                                         << "Kalvora" << true;
    QTest::newRow("month outside Latin-1") << -1 << "......." << same << QString::fromUtf8("1\u20AC")
                                           << same << "Kalvora" << true;
}

void DesignationUiTest::inputs()
{
    QFETCH(int, type);
    QFETCH(QString, options);
    QFETCH(QString, year);
    QFETCH(QString, month);
    QFETCH(QString, serial);
    QFETCH(QString, edit1);
    QFETCH(bool, yellow);

    TForm1 &f = *form_;
    if (type >= 0)
        f.ComboBox2->setCurrentIndex(type);
    if (type == -2) {
        f.ComboBox2->setEditText(QStringLiteral("Kalvora Würfel klei"));
        QCOMPARE(f.selectedTypeIndex(), -1);
    }
    const QList<QCheckBox *> boxes = {f.CheckBox1, f.CheckBox2, f.CheckBox3, f.CheckBox4,
                                      f.CheckBox5, f.CheckBox6, f.CheckBox7};
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setChecked(options[i] == QLatin1Char('x'));
    if (!year.isNull())
        f.ComboBox3->setEditText(year);
    if (!month.isNull())
        f.ComboBox4->setEditText(month);
    if (!serial.isNull())
        f.Edit2->setText(serial);
    // The last change decides; make sure the composer ran after it.
    f.MaskEdit1Change();

    QCOMPARE(f.Edit1->text(), edit1);
    QCOMPARE(marked(f), yellow);
}

void DesignationUiTest::fifthDigitClearsTheMark()
{
    MessageBoxCloser closer;
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTRY_COMPARE(closer.seen.size(), 1);

    QLineEdit *serial = form_->Edit2;
    serial->setFocus();
    serial->setText(QStringLiteral("0010"));
    QCOMPARE(form_->Edit1->text(), QStringLiteral("Kalvora"));
    QVERIFY(marked(*form_));

    serial->end(false);
    QTest::keyClick(serial, Qt::Key_7);
    QCOMPARE(serial->text(), QStringLiteral("00107"));
    QCOMPARE(form_->Edit1->text(), QStringLiteral("KL1001LOOOOOO121200107"));
    QVERIFY(!marked(*form_));
    QCOMPARE(serial->palette().color(QPalette::Base),
             QApplication::palette(serial).color(QPalette::Base));
}

void DesignationUiTest::serialKeyFilter()
{
    // The handler itself: digits and backspace pass, everything else is cleared.
    for (const QChar allowed : {QChar(u'0'), QChar(u'5'), QChar(u'9'), QChar(8)}) {
        QChar key = allowed;
        form_->Edit2KeyPress(key);
        QCOMPARE(key, allowed);
    }
    for (const QChar refused : {QChar(u'a'), QChar(u'Z'), QChar(u' '), QChar(u'-'), QChar(0xB2)}) {
        QChar key = refused;
        form_->Edit2KeyPress(key);
        QVERIFY(key.isNull());
    }

    // Typed into the field: letters do not appear, backspace works, Tab
    // still moves on.
    MessageBoxCloser closer;
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTRY_COMPARE(closer.seen.size(), 1);
    QLineEdit *serial = form_->Edit2;
    serial->setFocus();
    serial->clear();
    QTest::keyClicks(serial, QStringLiteral("1a2B-3 4x5"));
    QCOMPARE(serial->text(), QStringLiteral("12345"));
    QTest::keyClick(serial, Qt::Key_Backspace);
    QCOMPARE(serial->text(), QStringLiteral("1234"));
    QTest::keyClick(serial, Qt::Key_Tab);
    QVERIFY(!serial->hasFocus());
}

void DesignationUiTest::serialFieldRefusesPastedLetters()
{
    QLineEdit *serial = form_->Edit2;
    serial->setText(QStringLiteral("001"));
    serial->end(false);
    QGuiApplication::clipboard()->setText(QStringLiteral("0a"));
    serial->paste();
    QCOMPARE(serial->text(), QStringLiteral("001"));
    QGuiApplication::clipboard()->setText(QStringLiteral("00"));
    serial->paste();
    QCOMPARE(serial->text(), QStringLiteral("00100"));
    QCOMPARE(form_->Edit1->text(), QStringLiteral("KL1001LOOOOOO121200100"));
}

QTEST_MAIN(DesignationUiTest)
#include "designation_test.moc"
