// What the Qt window adds to the composer's inputs: real key presses, mouse
// clicks and pastes reach the handlers; Edit1's limit and single-byte
// filter; the serial-number field's key filter and paste filter; completion
// of typed text in the editable lists; the yellow background.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "qt_test_support.h"
#include "start_values.h"
#include "ui/qt/qt_form1.h"

namespace {

const QColor kYellow(255, 255, 0);

}  // namespace

class InputTest : public QObject {
    Q_OBJECT

public:
    static void initMain() { setUpTestFonts(); }

private slots:
    void init()
    {
        useDriver(&adapters_.driver);
        window_ = std::make_unique<QtForm1>();
        window_->findChild<QTimer *>(QStringLiteral("Timer1"))->stop();
        window_->show();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QTRY_COMPARE(closer_.seen.size(), 1);  // the warning
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    }
    void cleanup()
    {
        window_.reset();
        D2XXUnit::SetDriver(nullptr);
    }

    void clickedBoxComposes();
    void typedSerialDigitComposesAndClearsYellow();
    void serialFieldFiltersTypedKeys();
    void serialFieldRefusesPastedLetters();
    void edit1RefusesLongAndForeignText();
    void editableListsCompleteTypedText();
    void typedTextCompletesWhateverItsCase_data();
    void typedTextCompletesWhateverItsCase();
    void enterAddsNoEntryToAList_data();
    void enterAddsNoEntryToAList();

private:
    QLineEdit *edit(const char *name) { return window_->control<QLineEdit>(name); }
    bool yellow() { return edit("Edit2")->palette().color(QPalette::Base) == kYellow; }

    SimAdapters adapters_;
    MessageBoxCloser closer_;
    std::unique_ptr<QtForm1> window_;
};

void InputTest::clickedBoxComposes()
{
    auto *box = window_->control<QCheckBox>("CheckBox7");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    QVERIFY(box->isChecked());
    QCOMPARE(edit("Edit1")->text(), QString::fromStdString(startDesignation("LOOOOOV")));
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    QCOMPARE(edit("Edit1")->text(), QString::fromStdString(startDesignation()));
}

void InputTest::typedSerialDigitComposesAndClearsYellow()
{
    QLineEdit *serial = edit("Edit2");
    const QColor normal = serial->palette().color(QPalette::Base);
    QVERIFY(normal != kYellow);
    serial->setFocus();
    serial->end(false);
    QTest::keyClick(serial, Qt::Key_Backspace);
    QCOMPARE(serial->text(), QStringLiteral("0010"));
    QCOMPARE(edit("Edit1")->text(), QStringLiteral("Kalvora"));
    QVERIFY(yellow());

    QTest::keyClick(serial, Qt::Key_7);
    QCOMPARE(serial->text(), QStringLiteral("00107"));
    QCOMPARE(edit("Edit1")->text(), QString::fromStdString(startDesignation("LOOOOOO", "KL1001", "12", "00107")));
    QCOMPARE(serial->palette().color(QPalette::Base), normal);
}

void InputTest::serialFieldFiltersTypedKeys()
{
    // Letters do not appear, backspace works, Tab still moves on.
    QLineEdit *serial = edit("Edit2");
    serial->setFocus();
    serial->clear();
    QTest::keyClicks(serial, QStringLiteral("1a2B-3 4x5"));
    QCOMPARE(serial->text(), QStringLiteral("12345"));
    typeText(serial, QString::fromUtf8("\u00B2\u0663"));
    QCOMPARE(serial->text(), QStringLiteral("12345"));
    QTest::keyClick(serial, Qt::Key_Backspace);
    QCOMPARE(serial->text(), QStringLiteral("1234"));
    QTest::keyClick(serial, Qt::Key_Tab);
    QVERIFY(!serial->hasFocus());
}

void InputTest::serialFieldRefusesPastedLetters()
{
    QLineEdit *serial = edit("Edit2");
    serial->setText(QStringLiteral("001"));
    serial->end(false);
    QGuiApplication::clipboard()->setText(QStringLiteral("0a"));
    serial->paste();
    QCOMPARE(serial->text(), QStringLiteral("001"));
    QGuiApplication::clipboard()->setText(QStringLiteral("00"));
    serial->paste();
    QCOMPARE(serial->text(), QStringLiteral("00100"));
    QCOMPARE(edit("Edit1")->text(), QString::fromStdString(startDesignation()));
}

void InputTest::edit1RefusesLongAndForeignText()
{
    QLineEdit *designation = edit("Edit1");
    designation->setFocus();
    designation->clear();
    QTest::keyClicks(designation, QString(40, QLatin1Char('x')));
    QCOMPARE(designation->text(), QString(34, QLatin1Char('x')));

    designation->clear();
    typeText(designation, QString::fromUtf8("Gr\u00F6\u00DFe\u20AC\u0141!"));
    QCOMPARE(designation->text(), QString::fromUtf8("Gr\u00F6\u00DFe!"));

    // Pasting text with a character outside Latin-1 is refused as a whole.
    designation->setText(QStringLiteral("ab"));
    designation->setCursorPosition(2);
    QGuiApplication::clipboard()->setText(QString::fromUtf8("c\u20ACd"));
    designation->paste();
    QCOMPARE(designation->text(), QStringLiteral("ab"));
    QGuiApplication::clipboard()->setText(QString::fromUtf8("\u00E4d"));
    designation->paste();
    QCOMPARE(designation->text(), QString::fromUtf8("ab\u00E4d"));
}

void InputTest::editableListsCompleteTypedText()
{
    auto *types = window_->control<QComboBox>("ComboBox2");
    QLineEdit *type = types->lineEdit();
    types->setFocus();
    QTRY_VERIFY(type->hasFocus());
    type->selectAll();
    QTest::keyClicks(type, QStringLiteral("Kegel g"));
    QCOMPARE(types->currentText(), QString::fromUtf8("Kegel groß"));
    QCOMPARE(window_->form().selectedTypeIndex(), 4);
    QCOMPARE(edit("Edit1")->text(), QString::fromStdString(startDesignation("LOOOOOO", "KL2002")));

    auto *months = window_->control<QComboBox>("ComboBox4");
    QLineEdit *month = months->lineEdit();
    months->setFocus();
    QTRY_VERIFY(month->hasFocus());
    month->selectAll();
    QTest::keyClicks(month, QStringLiteral("0"));
    QCOMPARE(months->currentText(), QStringLiteral("01"));
    QCOMPARE(edit("Edit1")->text(), QString::fromStdString(startDesignation("LOOOOOO", "KL2002", "01")));

    auto *years = window_->control<QComboBox>("ComboBox3");
    QLineEdit *year = years->lineEdit();
    years->setFocus();
    QTRY_VERIFY(year->hasFocus());
    year->selectAll();
    QTest::keyClicks(year, QStringLiteral("2025"));
    QCOMPARE(years->currentText(), QStringLiteral("2025"));
    QCOMPARE(edit("Edit1")->text(), QStringLiteral("KL2002LOOOOOO250100100"));
}

void InputTest::typedTextCompletesWhateverItsCase_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("designation");
    QTest::newRow("lower case") << QStringLiteral("kegel k") << 3
                                << QString::fromStdString(startDesignation("LOOOOOO", "KL2001"));
    QTest::newRow("upper case") << QStringLiteral("KEGEL G") << 4
                                << QString::fromStdString(startDesignation("LOOOOOO", "KL2002"));
    QTest::newRow("mixed, longest entry") << QStringLiteral("sIGNAL-mODUL d") << 15
                                          << QString::fromStdString(startDesignation("LOOOOOO", "KL9003"));
}

// The operator need not match the entries' case: typed text completes to
// the entry all the same, and the designation is composed from it.
void InputTest::typedTextCompletesWhateverItsCase()
{
    QFETCH(QString, typed);
    QFETCH(int, type);
    QFETCH(QString, designation);
    auto *types = window_->control<QComboBox>("ComboBox2");
    QLineEdit *line = types->lineEdit();
    types->setFocus();
    QTRY_VERIFY(line->hasFocus());
    line->selectAll();
    QTest::keyClicks(line, typed);
    const QString entry = types->itemText(type);
    QCOMPARE(types->currentText().toCaseFolded(), entry.toCaseFolded());
    QCOMPARE(window_->form().selectedTypeIndex(), type);
    QCOMPARE(edit("Edit1")->text(), designation);
}

void InputTest::enterAddsNoEntryToAList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("typed");
    QTest::newRow("device type") << QStringLiteral("ComboBox2") << QStringLiteral("Sonder");
    QTest::newRow("year") << QStringLiteral("ComboBox3") << QStringLiteral("1999");
    QTest::newRow("month") << QStringLiteral("ComboBox4") << QStringLiteral("13");
}

// Enter in an editable list leaves its entries as they are: the typed text
// stays typed and does not become an entry of the list.
void InputTest::enterAddsNoEntryToAList()
{
    QFETCH(QString, list);
    QFETCH(QString, typed);
    auto *combo = window_->control<QComboBox>(list.toLatin1().constData());
    const auto entries = [combo] {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    };
    const QStringList before = entries();
    QLineEdit *line = combo->lineEdit();
    combo->setFocus();
    QTRY_VERIFY(line->hasFocus());
    line->selectAll();
    QTest::keyClicks(line, typed);
    QCOMPARE(combo->currentText(), typed);
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(entries(), before);
    QCOMPARE(combo->currentText(), typed);
}

QTEST_MAIN(InputTest)
#include "input_test.moc"
