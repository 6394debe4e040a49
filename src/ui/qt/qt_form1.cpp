/*
 * Turns the rows of the control table into live widgets and carries traffic both ways between them
 * and TForm1. TForm1 reaches the widgets through the adapter classes; signals come back through
 * run() as handler values. Key presses take their own path, through keyHandlers_ and
 * eventFilter(), because a handler may refuse a character before the field sees it. The
 * constructor builds widgets and adapters first and TForm1 last, so run() and eventFilter() pass
 * nothing on while form_ is null. Size and position are set at the first show and again when the
 * frame margins become known.
 */
#include "ui/qt/qt_form1.h"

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
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "ui/form/form1_table.h"
#include "ui/form/text.h"

namespace {

QString qText(const std::string &utf8) { return QString::fromStdString(utf8); }
std::string utf8(const QString &text) { return text.toStdString(); }

// Takes text only as a whole that the table's filter accepts, so pasted or
// dropped text is checked like typed text.
class FilterValidator : public QValidator {
public:
    FilterValidator(form::TextFilter filter, QObject *parent) : QValidator(parent), filter_(filter)
    {
    }
    // Intermediate is never returned, so the line edit refuses a rejected change at once. The
    // filter therefore has to accept the unfinished stages of a valid text too, or that text could
    // not be typed.
    State validate(QString &input, int &) const override
    {
        return form::textAccepted(filter_, input.toStdU32String()) ? Acceptable : Invalid;
    }

private:
    form::TextFilter filter_;
};

// Like the adapters after it, this holds a plain pointer: the widget belongs to its Qt parent and
// has to outlive the calls made through here.
class QtLabel : public form::Label {
public:
    QtLabel(QLabel *label, QSize designed) : label_(label), designed_(designed) {}
    // Sized to its text, never smaller than designed: the designed size holds
    // the start caption in the designed font; a longer caption or a wider
    // fallback font makes it larger.
    void setCaption(const std::string &caption) override
    {
        label_->setText(qText(caption));
        // The hint is read after setText so that it measures the new caption. Width and height
        // grow separately: designed 42 x 16 with a hint of 60 x 13 gives 60 x 16.
        label_->resize(designed_.expandedTo(label_->sizeHint()));
    }

private:
    QLabel *label_;
    QSize designed_;
};

class QtComboBox : public form::ComboBox {
public:
    explicit QtComboBox(QComboBox *list) : list_(list) {}
    // For an editable list this is the text in its edit field, which need not match an entry.
    std::string text() const override { return utf8(list_->currentText()); }
    void setItemIndex(int index) override { list_->setCurrentIndex(index); }

private:
    QComboBox *list_;
};

class QtCheckBox : public form::CheckBox {
public:
    explicit QtCheckBox(QCheckBox *box) : box_(box) {}
    bool checked() const override { return box_->isChecked(); }

private:
    QCheckBox *box_;
};

class QtEdit : public form::Edit {
public:
    explicit QtEdit(QLineEdit *edit) : edit_(edit), normal_(edit->palette()) {}
    std::string text() const override { return utf8(edit_->text()); }
    // textChanged is emitted for text set by code too, so a field whose row names an onChange
    // handler runs it from inside this call, unless the text stays the same.
    void setText(const std::string &text) override { edit_->setText(qText(text)); }
    void setColor(form::Color color) override
    {
        // Starts from the palette saved at construction, not the current one, so a colour other
        // than Yellow undoes an earlier yellow.
        QPalette palette = normal_;
        if (color == form::Color::Yellow)
            palette.setColor(QPalette::Base, QColor(255, 255, 0));
        edit_->setPalette(palette);
    }

private:
    QLineEdit *edit_;
    QPalette normal_;
};

class QtMemo : public form::Memo {
public:
    explicit QtMemo(QPlainTextEdit *memo) : memo_(memo) {}
    void clear() override { memo_->clear(); }
    void add(const std::string &line) override { memo_->appendPlainText(qText(line)); }

private:
    QPlainTextEdit *memo_;
};

class QtTimer : public form::Timer {
public:
    explicit QtTimer(QTimer *timer) : timer_(timer) {}
    // On a running timer this starts the interval afresh.
    void start() override { timer_->start(); }
    void stop() override { timer_->stop(); }

private:
    QTimer *timer_;
};

// A box blocks its caller in a nested event loop until it is closed. Timers and queued calls still
// run meanwhile, so run() can be entered again while a box is open.
class QtBoxes : public form::MessageBoxes {
public:
    QtBoxes(QWidget *window, std::function<void()> afterBox)
        : window_(window), afterBox_(std::move(afterBox))
    {
    }
    void warning(const std::string &text) override
    {
        QMessageBox::warning(window_, qText(form::Form1Spec().warningTitle), qText(text));
        afterBox_();
    }
    void error(const std::string &text) override
    {
        QMessageBox::critical(window_, qText(form::Form1Spec().errorTitle), qText(text));
        afterBox_();
    }

private:
    QWidget *window_;
    std::function<void()> afterBox_;
};

}  // namespace

QtForm1::QtForm1(QWidget *parent) : QWidget(parent)
{
    const form::FormSpec &spec = form::Form1Spec();
    setObjectName(qText(spec.name));
    setWindowTitle(qText(spec.caption));
    QFont face(qText(spec.fontFace));
    face.setPixelSize(spec.fontHeight);
    // Set before the controls exist: they inherit this font, place() derives its larger or bold
    // ones from it, and labels are measured with it.
    setFont(face);

    createControls();
    resize(spec.outerWidth, spec.outerHeight);  // corrected for the frame once it is known
    adapters_.setBoxes(std::make_unique<QtBoxes>(this, [this] { takeBackFocus(); }));

    form_ = std::make_unique<TForm1>(adapters_);
    form_->setPollObserver([this] { emit polled(); });
}

// QWidget deletes the child widgets after this body and the members are done, so the adapters'
// pointers still hold while TForm1 is destroyed.
QtForm1::~QtForm1()
{
    // The handlers go first: no event may reach them while widgets go.
    form_.reset();
}

void QtForm1::createControls()
{
    const form::FormSpec &spec = form::Form1Spec();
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
    clientArea_ = new QWidget;
    clientArea_->setObjectName(QStringLiteral("ClientArea"));
    // The scroll area shrinks the content with the window down to this height; in a lower window
    // the vertical scroll bar appears.
    clientArea_->setMinimumHeight(spec.contentHeight());
    scrollArea_->setWidget(clientArea_);

    for (const form::ControlSpec &c : spec.controls)
        createControl(c);

    // Links neighbours front to back: A, B, C gives A-B, then B-C. Fewer than two names leave
    // nothing to link.
    for (std::size_t i = 1; i < spec.tabOrder.size(); ++i)
        setTabOrder(control(spec.tabOrder[i - 1]), control(spec.tabOrder[i]));
    // The first focus has to name a widget row, since control() gives nullptr for a timer or an
    // unknown name.
    control(spec.firstFocus().name)->setFocus();
}

void QtForm1::createControl(const form::ControlSpec &c)
{
    using form::ControlKind;
    QWidget *const parent = clientArea_;
    QObject *created = nullptr;
    // Generic so that it returns the widget's own type to the case that made it, while created
    // keeps the same object for the naming and wiring after the switch.
    const auto place = [&](auto *w) {
        created = w;
        w->setGeometry(c.bounds.left, c.bounds.top, c.bounds.width, c.bounds.height);
        w->setEnabled(c.enabled);
        // A height of 0 keeps the inherited font, and bold is then ignored.
        if (c.fontHeight) {
            QFont f = font();
            f.setPixelSize(c.fontHeight);
            f.setBold(c.bold);
            w->setFont(f);
        }
        return w;
    };

    switch (c.kind) {
    case ControlKind::Label: {
        auto *label = place(new QLabel(parent));
        // Keeps a caption that contains markup characters from being shown as rich text.
        label->setTextFormat(Qt::PlainText);
        auto adapter = std::make_unique<QtLabel>(label, QSize(c.bounds.width, c.bounds.height));
        // Goes through the adapter so that the start caption is sized by the same rule as later
        // ones.
        adapter->setCaption(c.text);
        adapters_.add(c.name, std::move(adapter));
        break;
    }
    case ControlKind::DropDownList:
    case ControlKind::EditableList: {
        auto *list = place(new QComboBox(parent));
        for (const std::string &item : c.items)
            list->addItem(qText(item));
        // Has to follow the items, since an index means nothing to an empty list. An editable list
        // then takes this entry as its start text.
        list->setCurrentIndex(c.itemIndex);
        list->setFrame(!c.flat);
        if (c.kind == ControlKind::EditableList) {
            list->setEditable(true);
            // Otherwise pressing Enter would add the typed text to the list as a new entry.
            list->setInsertPolicy(QComboBox::NoInsert);
            // Typed text is completed to the first entry that begins with it.
            auto *completer = new QCompleter(list->model(), list);
            completer->setCaseSensitivity(Qt::CaseInsensitive);
            completer->setCompletionMode(QCompleter::InlineCompletion);
            list->setCompleter(completer);
        }
        adapters_.add(c.name, std::make_unique<QtComboBox>(list));
        break;
    }
    case ControlKind::CheckBox: {
        auto *box = place(new QCheckBox(parent));
        box->setText(qText(c.text));
        adapters_.add(c.name, std::make_unique<QtCheckBox>(box));
        break;
    }
    case ControlKind::Edit: {
        auto *edit = place(new QLineEdit(parent));
        // A length of 0 or less means no limit from the table; Qt's own default stays.
        if (c.maxLength > 0)
            edit->setMaxLength(c.maxLength);
        if (c.accepts != form::TextFilter::Any)
            edit->setValidator(new FilterValidator(c.accepts, edit));
        edit->setText(qText(c.text));
        adapters_.add(c.name, std::make_unique<QtEdit>(edit));
        break;
    }
    case ControlKind::Memo: {
        auto *memo = place(new QPlainTextEdit(parent));
        memo->setPlainText(qText(c.text));
        // Tab moves on to the next control instead of typing a tab into the memo.
        memo->setTabChangesFocus(true);
        adapters_.add(c.name, std::make_unique<QtMemo>(memo));
        break;
    }
    // Buttons get no adapter: they only send clicks, and TForm1 has nothing to read or set on
    // them.
    case ControlKind::Button: {
        auto *button = place(new QPushButton(parent));
        button->setText(qText(c.text));
        // A focused button is clicked by Enter as well as by Space.
        button->setAutoDefault(true);
        break;
    }
    case ControlKind::Timer: {
        // Not a widget, so it skips place() and belongs to the window itself.
        auto *timer = new QTimer(this);
        created = timer;
        timer->setInterval(c.interval);
        adapters_.add(c.name, std::make_unique<QtTimer>(timer));
        break;
    }
    }
    created->setObjectName(qText(c.name));
    controls_[c.name] = created;
    // Events are wired after the start values are in place: the composer
    // does not run at start-up.
    wireEvents(c, created);
    // Started after its timeout is connected. Ticks come from the event loop, and one arriving
    // before form_ is set would be dropped by run().
    if (auto *timer = qobject_cast<QTimer *>(created))
        timer->start();
}

void QtForm1::wireEvents(const form::ControlSpec &c, QObject *created)
{
    using form::Handler;
    // Makes a slot that remembers its handler by value and ignores the signal's arguments, such as
    // the bool of toggled and clicked.
    const auto runs = [this](Handler handler) { return [this, handler] { run(handler); }; };
    if (c.onChange != Handler::None) {
        // editTextChanged comes from the edit field, so this has an effect for editable lists
        // only.
        if (auto *list = qobject_cast<QComboBox *>(created))
            connect(list, &QComboBox::editTextChanged, this, runs(c.onChange));
        else if (auto *edit = qobject_cast<QLineEdit *>(created))
            connect(edit, &QLineEdit::textChanged, this, runs(c.onChange));
    }
    if (c.onClick != Handler::None) {
        // toggled also reports a state changed by code, whereas a button's clicked needs an actual
        // click.
        if (auto *box = qobject_cast<QCheckBox *>(created))
            connect(box, &QCheckBox::toggled, this, runs(c.onClick));
        else if (auto *button = qobject_cast<QPushButton *>(created))
            connect(button, &QPushButton::clicked, this, runs(c.onClick));
    }
    if (c.onTimer != Handler::None)
        if (auto *timer = qobject_cast<QTimer *>(created))
            connect(timer, &QTimer::timeout, this, runs(c.onTimer));
    if (c.onKeyPress != Handler::None) {
        // The entry must be there for eventFilter() to act, as it looks up the handler by the
        // watched object.
        keyHandlers_[created] = c.onKeyPress;
        created->installEventFilter(this);
    }
}

void QtForm1::run(form::Handler handler)
{
    // Null while the constructor is still building and after the destructor has reset it.
    if (form_)
        form_->handle(handler);
}

QWidget *QtForm1::control(std::string_view name) const
{
    const auto it = controls_.find(name);
    // Timers are in the map too, but the cast turns them into nullptr, the same answer as for an
    // unknown name.
    return it == controls_.end() ? nullptr : qobject_cast<QWidget *>(it->second);
}

// --- window events -----------------------------------------------------------

void QtForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The event reports losing activation as well as gaining it. The handler is queued at each
    // gain, also after a box has closed; no first-time flag is kept here.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // After the activation has finished, so that a box gets the focus.
        const form::Handler handler = form::Form1Spec().onActivate;
        QMetaObject::invokeMethod(this, [this, handler] { run(handler); }, Qt::QueuedConnection);
    }
}

void QtForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Done at the first show only, so a window hidden and shown again keeps the place it was moved
    // to.
    if (!placedOnScreen_) {
        placedOnScreen_ = true;
        fitOuterSize();
    }
    // Without a window manager nobody activates the window; ask for it.
    activateWindow();
    raise();
}

void QtForm1::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Window managers add the frame after the window was shown; size and
    // centre it again once, when the frame becomes known.
    if (!outerSizeSettled_ && isVisible() && windowHandle() &&
        !windowHandle()->frameMargins().isNull())
        fitOuterSize();
}

void QtForm1::fitOuterSize()
{
    const form::FormSpec &spec = form::Form1Spec();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // Set before resize() and move(), because the move can bring a moveEvent that would otherwise
    // call this function again. Null margins leave it false, so moveEvent() can still correct the
    // size later.
    if (!frame.isNull())
        outerSizeSettled_ = true;
    // resize() counts without the frame: an outer width of 400 with 4 pixels of frame on either
    // side leaves 392.
    resize(spec.outerWidth - frame.left() - frame.right(),
           spec.outerHeight - frame.top() - frame.bottom());
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // move() places the frame's corner, so the full outer size is centred: in an area 1920
        // wide starting at 0, a width of 400 gives x = 760.
        move(area.x() + (area.width() - spec.outerWidth) / 2,
             area.y() + (area.height() - spec.outerHeight) / 2);
    }
}

bool QtForm1::eventFilter(QObject *watched, QEvent *event)
{
    const auto it = keyHandlers_.find(watched);
    if (it != keyHandlers_.end() && event->type() == QEvent::KeyPress && form_) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only characters that would be typed into the field are filtered;
        // focus keys, editing keys and shortcuts keep their usual meaning.
        const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (!shortcut) {
            for (const char32_t c : key->text().toStdU32String()) {
                // Backspace, Enter and Tab carry control characters as their text; skipping these
                // lets the keys reach the field.
                if (!QChar::isPrint(c))
                    continue;
                // The handler gets a copy it can change, and setting it to 0 refuses the
                // character.
                char32_t typed = c;
                form_->handleKeyPress(it->second, typed);
                // Returning true swallows the key press. A change to another nonzero character has
                // no effect, as the original event goes on to the field.
                if (typed == 0)
                    return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A closed box hands the focus back to the window; without a window manager
// nobody does that, so the window asks for it itself.
void QtForm1::takeBackFocus()
{
    // A window that is hidden by the time the box closes is left alone.
    if (isVisible())
        activateWindow();
}
