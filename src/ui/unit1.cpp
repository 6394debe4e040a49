#include "ui/unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "designation/designation.h"
#include "device_access/D2XXUnit.h"

namespace {

const char *const kCaption = "Lorvek USB-Einstellung 1.4 Beta";

const char *const kWarningText =
    "Mit dieser Software kann die Bezeichnung des USB-Adapters verändert werden. "
    "Da diese Bezeichnung vom PC-Programm ausgewertet wird, kann eine falsche Einstellung "
    "dazu führen, dass das Gerät falsch erkannt und nicht mehr richtig angesteuert wird.";

// Accepts only text whose every character fits one byte of the USB
// description (Latin-1) and is no control character (a zero byte would end
// the description early).
class Latin1Validator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        for (const QChar c : input)
            if (c.unicode() > 0xFF || c.unicode() < 0x20)
                return Invalid;
        return Acceptable;
    }
};

template <class Control>
Control *place(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}

// Labels size themselves to their text; with the designed font that is the
// given size, a wider fallback font only ever makes them larger.
QLabel *placeLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                   int width, int height)
{
    auto *label = place<QLabel>(parent, name, left, top, width, height);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    const QSize hint = label->sizeHint();
    label->resize(std::max(width, hint.width()), height);
    return label;
}

QCheckBox *placeCheckBox(QWidget *parent, const char *name, const char *text, int top, int width)
{
    auto *box = place<QCheckBox>(parent, name, 24, top, width, 17);
    box->setText(QString::fromUtf8(text));
    return box;
}

QComboBox *placeEditableList(QWidget *parent, const char *name, int left, int top, int width,
                             const QStringList &items, int index)
{
    auto *list = place<QComboBox>(parent, name, left, top, width, 21);
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    list->addItems(items);
    list->setCurrentIndex(index);
    // Typed text is completed to the first entry that begins with it.
    auto *completer = new QCompleter(list->model(), list);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    list->setCompleter(completer);
    return list;
}

QString bufferText(const char *buffer)
{
    return QString::fromLatin1(
        D2XXUnit::BufferText(buffer, D2XXUnit::kEepromStringSize).c_str());
}

QString hex(unsigned value, int minDigits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", minDigits, value);
    return QString::fromLatin1(text);
}

}  // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(kCaption));
    QFont face(QStringLiteral("Tahoma"));
    face.setPixelSize(11);
    setFont(face);

    createControls();
    resize(kOuterWidth, kOuterHeight);  // corrected for the frame once it is known

    D2XXUnit::SetErrorBoxHook(
        [this](const std::string &message) { showErrorBox(QString::fromStdString(message)); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kPollIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::timer1timer);
    Timer1->start();
}

TForm1::~TForm1() { D2XXUnit::SetErrorBoxHook(nullptr); }

void TForm1::createControls()
{
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("ScrollBox"));
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollArea_);

    // Controls beyond the right edge stay hidden until the window is widened;
    // the content follows the window's width and scrolls only vertically.
    ClientArea = new QWidget;
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setMinimumHeight(kContentHeight);
    scrollArea_->setWidget(ClientArea);
    QWidget *p = ClientArea;

    Label2 = placeLabel(p, "Label2", QStringLiteral("gefunden:"), 24, 16, 50, 13);
    Label1 = placeLabel(p, "Label1", QStringLiteral("Label1"), 24, 32, 42, 16);
    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(13);
    Label1->setFont(bold);
    Label1->resize(std::max(42, Label1->sizeHint().width()), 16);

    ComboBox1 = place<QComboBox>(p, "ComboBox1", 24, 56, 145, 21);
    ComboBox1->addItems({QStringLiteral("Keine Verbindung"),
                         QString::fromUtf8("USB Gerät gefunden")});
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setFrame(false);
    ComboBox1->setEnabled(false);

    Label3 = placeLabel(p, "Label3", QString::fromUtf8("Gerätetyp"), 24, 96, 49, 13);
    QStringList types;
    for (const char *name : designation::TypeNames)
        types << QString::fromUtf8(name);
    ComboBox2 = placeEditableList(p, "ComboBox2", 24, 112, 273, types, 0);

    Label4 = placeLabel(p, "Label4", QStringLiteral("Optionen"), 24, 144, 44, 13);
    CheckBox1 = placeCheckBox(p, "CheckBox1", "Vergoldet", 160, 97);
    CheckBox2 = placeCheckBox(p, "CheckBox2", "Handapplikator", 184, 97);
    CheckBox3 = placeCheckBox(p, "CheckBox3", "Ausgangsbecher", 208, 113);
    CheckBox4 = placeCheckBox(p, "CheckBox4", "Eingangsbecher", 232, 97);
    CheckBox5 = placeCheckBox(p, "CheckBox5", "Rauschgenerator", 256, 121);
    CheckBox6 = placeCheckBox(p, "CheckBox6", "Magnetkartenencoder", 280, 153);
    CheckBox7 = placeCheckBox(p, "CheckBox7", "Kalvora Farblicht", 304, 169);

    Label5 = placeLabel(p, "Label5", QStringLiteral("Herstell-Jahr"), 208, 168, 61, 13);
    QStringList years;
    for (int year = 2010; year <= 2025; ++year)
        years << QString::number(year);
    ComboBox3 = placeEditableList(p, "ComboBox3", 208, 184, 145, years, 2);

    Label6 = placeLabel(p, "Label6", QStringLiteral("Herstell-Monat"), 208, 224, 70, 13);
    QStringList months;
    for (int month = 1; month <= 12; ++month)
        months << QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0'));
    ComboBox4 = placeEditableList(p, "ComboBox4", 208, 240, 145, months, 11);

    Label7 = placeLabel(p, "Label7", QStringLiteral("Seriennummer"), 208, 280, 68, 13);
    Edit2 = place<QLineEdit>(p, "Edit2", 208, 296, 121, 21);
    Edit2->setText(QStringLiteral("00100"));
    // Typed keys go through Edit2KeyPress; pasted or dropped text must be
    // digits as a whole.
    Edit2->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), Edit2));
    Edit2->installEventFilter(this);
    edit2Palette_ = Edit2->palette();

    Edit1 = place<QLineEdit>(p, "Edit1", 24, 344, 313, 21);
    Edit1->setMaxLength(kEdit1MaxLength);
    Edit1->setValidator(new Latin1Validator(Edit1));
    Edit1->setText(QStringLiteral("Kalvora"));

    Button1 = place<QPushButton>(p, "Button1", 24, 376, 137, 25);
    Button1->setText(QStringLiteral("Umprogrammieren"));
    Memo1 = place<QPlainTextEdit>(p, "Memo1", 664, 88, 401, 233);
    Memo1->setPlainText(QStringLiteral("Memo1"));
    Memo1->setTabChangesFocus(true);
    Button3 = place<QPushButton>(p, "Button3", 664, 336, 75, 25);
    Button3->setText(QStringLiteral("Button3"));
    // A focused button is clicked by Enter as well as by Space.
    Button1->setAutoDefault(true);
    Button3->setAutoDefault(true);

    // Handlers are wired after the start values are in place: the composer
    // does not run at start-up.
    connect(ComboBox2, &QComboBox::editTextChanged, this, &TForm1::MaskEdit1Change);
    connect(ComboBox3, &QComboBox::editTextChanged, this, &TForm1::MaskEdit1Change);
    connect(ComboBox4, &QComboBox::editTextChanged, this, &TForm1::MaskEdit1Change);
    connect(Edit2, &QLineEdit::textChanged, this, &TForm1::MaskEdit1Change);
    for (QCheckBox *box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6,
                           CheckBox7})
        connect(box, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);

    const QList<QWidget *> focusOrder = {ComboBox1, Button1,   Edit1,     Memo1,     Button3,
                                         ComboBox2, CheckBox1, CheckBox2, CheckBox3, CheckBox4,
                                         CheckBox5, CheckBox6, CheckBox7, Edit2,     ComboBox3,
                                         ComboBox4};
    for (int i = 1; i < focusOrder.size(); ++i)
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
    // ComboBox1 is disabled, so the focus starts on the next in the order.
    Button1->setFocus();
}

void TForm1::setStartupNotice(const QString &notice) { startupNotice_ = notice; }

int TForm1::selectedTypeIndex() const
{
    return ComboBox2->findText(ComboBox2->currentText(), Qt::MatchFixedString);
}

// --- window events -----------------------------------------------------------

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !activatedOnce_) {
        activatedOnce_ = true;
        // After the activation has finished, so that the box gets the focus.
        QMetaObject::invokeMethod(this, &TForm1::FormActivate, Qt::QueuedConnection);
    }
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!placedOnScreen_) {
        placedOnScreen_ = true;
        fitOuterSize();
    }
    // Without a window manager nobody activates the window; ask for it.
    activateWindow();
    raise();
}

void TForm1::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Window managers add the frame after the window was shown; size and
    // centre it again once, when the frame becomes known.
    if (!outerSizeSettled_ && isVisible() && windowHandle() &&
        !windowHandle()->frameMargins().isNull())
        fitOuterSize();
}

void TForm1::fitOuterSize()
{
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (!frame.isNull())
        outerSizeSettled_ = true;
    resize(kOuterWidth - frame.left() - frame.right(), kOuterHeight - frame.top() - frame.bottom());
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - kOuterWidth) / 2,
             area.y() + (area.height() - kOuterHeight) / 2);
    }
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Edit2 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only characters that would be typed into the field are filtered;
        // focus keys, editing keys and shortcuts keep their usual meaning.
        const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (!shortcut) {
            for (QChar c : key->text()) {
                if (!c.isPrint())
                    continue;
                Edit2KeyPress(c);
                if (c.isNull())
                    return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::showErrorBox(const QString &text)
{
    QMessageBox::critical(this, QStringLiteral("Fehler"), text);
    takeBackFocus();
}

// A closed box hands the focus back to the window; without a window manager
// nobody does that, so the window asks for it itself.
void TForm1::takeBackFocus()
{
    if (isVisible())
        activateWindow();
}

void TForm1::FormActivate()
{
    QMessageBox::warning(this, QStringLiteral("Warnung"), QString::fromUtf8(kWarningText));
    takeBackFocus();
    if (!startupNotice_.isEmpty())
        showErrorBox(startupNotice_);
}

// --- detection ---------------------------------------------------------------

void TForm1::timer1timer()
{
    getusbdev();
    Label1->setText(QString::fromLatin1(FoundDescription.c_str()));
    Label1->adjustSize();
    emit polled();
}

void TForm1::getusbdev()
{
    D2XXUnit::ErrorReportEnabled = false;
    try {
        D2XXUnit::GetFTDeviceCount();
    } catch (...) {
        // A count that fails leaves DeviceCount as it was, thrown or not.
    }
    DeviceFound = false;
    FoundDescription = "--";
    try {
        for (std::uint32_t index = 0; index < D2XXUnit::DeviceCount; ++index) {
            if (D2XXUnit::GetFTDeviceDescription(index) != FT_OK)
                continue;
            const std::string description = D2XXUnit::DeviceString;
            if (description.empty() || description == "FTFD9HFV")
                continue;
            // The adapter is opened by its serial number; one whose serial
            // number cannot be read cannot be worked on and is passed over.
            if (D2XXUnit::GetFTDeviceSerialNo(index) != FT_OK)
                continue;
            FoundDescription = description;
            DeviceFound = true;
            FoundSerial = D2XXUnit::DeviceString;
        }
    } catch (...) {
        // The poll ends quietly; what was picked before stands.
    }
    ComboBox1->setCurrentIndex(DeviceFound ? 1 : 0);
}

// --- designation ---------------------------------------------------------------

void TForm1::makesernr()
{
    const designation::Options options = {
        CheckBox1->isChecked(), CheckBox2->isChecked(), CheckBox3->isChecked(),
        CheckBox4->isChecked(), CheckBox5->isChecked(), CheckBox6->isChecked(),
        CheckBox7->isChecked()};
    const designation::Designation result = designation::composeDesignation(
        selectedTypeIndex(), options, ComboBox3->currentText().toStdU32String(),
        ComboBox4->currentText().toStdU32String(), Edit2->text().toStdU32String());
    QPalette palette = edit2Palette_;
    if (result.complete)
        Edit1->setText(QString::fromStdU32String(result.text));
    else
        palette.setColor(QPalette::Base, QColor(255, 255, 0));
    Edit2->setPalette(palette);
}

void TForm1::MaskEdit1Change() { makesernr(); }

void TForm1::CheckBox1Click() { makesernr(); }

void TForm1::Edit2KeyPress(QChar &Key)
{
    if (!designation::serialKeyAllowed(Key.unicode()))
        Key = QChar();
}

// --- reprogramming -------------------------------------------------------------

void TForm1::Button3Click()
{
    Timer1->stop();
    bool adapterOpen = false;
    bool failed = false;
    QString failure;
    try {
        runReprogramming(adapterOpen);
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failed = true;
    }
    // Whatever ended the flow, the adapter is not left open.
    if (adapterOpen) {
        try {
            D2XXUnit::CloseFTDevice();
        } catch (...) {
        }
    }
    if (failed)
        showErrorBox(failure.isEmpty() ? QStringLiteral("Unerwarteter Fehler") : failure);
    Timer1->start();
}

bool TForm1::runReprogramming(bool &adapterOpen)
{
    if (!DeviceFound)
        return false;
    Memo1->clear();
    D2XXUnit::ErrorReportEnabled = true;
    if (D2XXUnit::Open_USB_Device_By_Serial_Number(FoundSerial) != FT_OK)
        return false;
    adapterOpen = true;
    D2XXUnit::GetFTDeviceInfo();  // reports a failure; the flow goes on

    FT_EEPROM_HEADER *header = nullptr;
    bool xSeries = false;
    if (D2XXUnit::ReadEepromXSeries(true) == FT_OK) {
        header = &D2XXUnit::EepromX.common;
        xSeries = true;
    } else if (D2XXUnit::ReadEeprom232R(true) == FT_OK) {
        Memo1->appendPlainText(QStringLiteral("232R"));
        header = &D2XXUnit::Eeprom232R.common;
    } else {
        Memo1->appendPlainText(QStringLiteral("Fehler "));
    }

    if (header) {
        Memo1->appendPlainText(QStringLiteral("Manuf: ") + bufferText(D2XXUnit::ManufacturerBuf));
        Memo1->appendPlainText(QStringLiteral("ManID: ") + bufferText(D2XXUnit::ManufacturerIdBuf));
        Memo1->appendPlainText(QStringLiteral("Desc:  ") + bufferText(D2XXUnit::DescriptionBuf));
        Memo1->appendPlainText(QStringLiteral("Sernr: ") + bufferText(D2XXUnit::SerialNumberBuf));
        Memo1->appendPlainText(QStringLiteral("VendID: ") + hex(header->VendorId, 4));
        Memo1->appendPlainText(QStringLiteral("ProdID: ") + hex(header->ProductId, 4));
        Memo1->appendPlainText(QStringLiteral("SerNrEN: ") + hex(header->SerNumEnable, 1));
        Memo1->appendPlainText(QStringLiteral("MaxPow: ") + hex(header->MaxPower, 4));
        Memo1->appendPlainText(QStringLiteral("SelfPow: ") + hex(header->SelfPowered, 2));

        // Edit1 holds Latin-1 text only, one byte per character; the rest of
        // the buffer behind the zero stays as it was.
        const QByteArray text = Edit1->text().toLatin1();
        const std::size_t length =
            std::min<std::size_t>(text.size(), D2XXUnit::kEepromStringSize - 1);
        std::memcpy(D2XXUnit::DescriptionBuf, text.constData(), length);
        D2XXUnit::DescriptionBuf[length] = '\0';
        header->SerNumEnable = 1;

        if (xSeries)
            D2XXUnit::ProgramEepromXSeries();
        else
            D2XXUnit::ProgramEeprom232R();
        D2XXUnit::CycleFTDevicePort();
    }

    adapterOpen = false;
    D2XXUnit::CloseFTDevice();
    return true;
}
