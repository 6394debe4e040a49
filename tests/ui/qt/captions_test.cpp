// Every caption of the Qt window is drawn whole at the display scaling the
// test runs with (ctest runs it at QT_SCALE_FACTOR 1, 1.25, 1.5 and 2): each
// label, check box and button grabbed at its own size shows the same caption
// pixels as grabbed with room to spare. Also: places are the control
// table's, sizes at least the table's, and no widget overlaps another, with
// Label1 showing its longest texts too.
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <vector>

#include "qt_test_support.h"
#include "ui/form/form1_table.h"
#include "ui/qt/qt_form1.h"

namespace {

QString captionOf(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    return qobject_cast<QAbstractButton *>(widget)->text();
}

void setCaptionOf(QWidget *widget, const QString &caption)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        label->setText(caption);
    else
        qobject_cast<QAbstractButton *>(widget)->setText(caption);
}

// The caption's pixels in a grab of the widget at `size`: where the grab
// with the caption differs from the one without, cut to their bounding box.
struct Ink {
    QSize size;
    int pixels = 0;
    std::vector<bool> mask;
    bool operator==(const Ink &other) const { return size == other.size && mask == other.mask; }
};

Ink captionInk(QWidget *widget, QSize size)
{
    const QString caption = captionOf(widget);
    widget->resize(size);
    const QImage with = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    setCaptionOf(widget, QString());
    const QImage without = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    setCaptionOf(widget, caption);
    Ink ink;
    QRect box;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    if (box.isEmpty())
        return ink;
    ink.size = box.size();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const bool differs = with.pixel(x, y) != without.pixel(x, y);
            ink.mask.push_back(differs);
            ink.pixels += differs;
        }
    return ink;
}

QString describe(const Ink &ink)
{
    return QStringLiteral("%1x%2 (%3 pixels)")
        .arg(ink.size.width())
        .arg(ink.size.height())
        .arg(ink.pixels);
}

// Empty when the widget's caption is drawn whole at its size; else what is
// missing. The room to spare is 40 pixels each way: centred text then moves
// by whole device pixels at every scaling tried.
QString captionCut(QWidget *widget)
{
    const QSize own = widget->size();
    const Ink shown = captionInk(widget, own);
    const Ink whole = captionInk(widget, own + QSize(40, 40));
    widget->resize(own);
    if (whole.pixels == 0)
        return QStringLiteral("nothing of the caption is drawn");
    if (shown == whole)
        return {};
    return QStringLiteral("%1: its caption \"%2\" is drawn %3 in its %4x%5, but %6 with room to "
                          "spare (scale %7)")
        .arg(widget->objectName(), captionOf(widget), describe(shown))
        .arg(own.width())
        .arg(own.height())
        .arg(describe(whole))
        .arg(widget->devicePixelRatioF());
}

bool captioned(const form::ControlSpec &spec)
{
    return spec.kind == form::ControlKind::Label || spec.kind == form::ControlKind::CheckBox ||
           spec.kind == form::ControlKind::Button;
}

// What is amiss with places and sizes: places are the table's (Qt scales
// them itself), sizes at least the table's, and no widget overlaps another.
// Empty when nothing is.
QStringList tableAndOverlaps(QtForm1 &form)
{
    QStringList amiss;
    std::vector<const form::ControlSpec *> widgets;
    for (const form::ControlSpec &spec : form::Form1Spec().controls)
        if (spec.kind != form::ControlKind::Timer)
            widgets.push_back(&spec);
    for (const form::ControlSpec *spec : widgets) {
        const QRect shown = form.control(spec->name)->geometry();
        const form::Bounds &b = spec->bounds;
        if (shown.topLeft() != QPoint(b.left, b.top) || shown.width() < b.width ||
            shown.height() < b.height)
            amiss << QStringLiteral("%1 is at %2,%3 %4x%5, designed %6,%7 %8x%9")
                         .arg(QString::fromStdString(spec->name))
                         .arg(shown.x())
                         .arg(shown.y())
                         .arg(shown.width())
                         .arg(shown.height())
                         .arg(b.left)
                         .arg(b.top)
                         .arg(b.width)
                         .arg(b.height);
    }
    for (std::size_t i = 0; i < widgets.size(); ++i)
        for (std::size_t j = i + 1; j < widgets.size(); ++j)
            if (form.control(widgets[i]->name)->geometry().intersects(
                    form.control(widgets[j]->name)->geometry()))
                amiss << QStringLiteral("%1 overlaps %2")
                             .arg(QString::fromStdString(widgets[i]->name),
                                  QString::fromStdString(widgets[j]->name));
    return amiss;
}

}  // namespace

class CaptionsTest : public QObject {
    Q_OBJECT

public:
    static void initMain() { setUpTestFonts(); }

private slots:
    void init()
    {
        adapters_ = std::make_unique<SimAdapters>();
        useDriver(&adapters_->driver);
    }
    void cleanup()
    {
        D2XXUnit::SetDriver(nullptr);
        adapters_.reset();
    }

    void everyCaptionIsDrawnWholeAndNothingOverlaps();
    void label1ShowsItsLongestTextsWhole();

private:
    std::unique_ptr<SimAdapters> adapters_;
};

void CaptionsTest::everyCaptionIsDrawnWholeAndNothingOverlaps()
{
    MessageBoxCloser closer;
    QtForm1 form;
    form.form().Timer1.stop();  // Label1 keeps its start caption
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QStringList cut;
    for (const form::ControlSpec &spec : form::Form1Spec().controls)
        if (captioned(spec))
            if (const QString missing = captionCut(form.control(spec.name)); !missing.isEmpty())
                cut << missing;
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    const QStringList amiss = tableAndOverlaps(form);
    QVERIFY2(amiss.isEmpty(), qPrintable(amiss.join(QLatin1Char('\n'))));
}

// Label1 shows the found adapter's description, the chips' own ones when
// their EEPROM holds none of ours, or a designation this program wrote.
void CaptionsTest::label1ShowsItsLongestTextsWhole()
{
    MessageBoxCloser closer;
    QtForm1 form;
    form.form().Timer1.stop();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget *label1 = form.control("Label1");
    QStringList amiss;
    for (const char *shown : {"FT232R USB UART", "FT230X Basic UART", "KL1001LOOOOOO121200100",
                              "KL9003GHAERMV202512999", "KL2002GOOOMOO111299999", "--"}) {
        form.form().Label1.setCaption(shown);
        QCOMPARE(captionOf(label1), QString::fromUtf8(shown));
        if (const QString cut = captionCut(label1); !cut.isEmpty())
            amiss << cut;
        for (const QString &wrong : tableAndOverlaps(form))
            amiss << wrong + QStringLiteral(" with Label1 showing ") + shown;
    }
    QVERIFY2(amiss.isEmpty(), qPrintable(amiss.join(QLatin1Char('\n'))));
}

QTEST_MAIN(CaptionsTest)
#include "captions_test.moc"
