// Helpers shared by the Qt window's tests: closing modal boxes, typing text,
// the window's fonts; the scripted driver and simulated adapters come from the
// behaviour tests.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "scripted_driver.h"
#include "ui/qt/program.h"

// While alive, records every modal message box and clicks its default button.
// With `holdUntil` set, a box stays open until that returns true: a way to
// look at the program while the box's own event loop runs.
class MessageBoxCloser {
public:
    struct Seen {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        int buttons;
        QString buttonText;
    };
    QList<Seen> seen;
    std::function<bool()> holdUntil;

    MessageBoxCloser()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (box != last_) {
                last_ = box;
                QAbstractButton *first = box->buttons().value(0);
                seen.append({box->icon(), box->windowTitle(), box->text(),
                             static_cast<int>(box->buttons().size()),
                             first ? first->text() : QString()});
            }
            if (holdUntil && !holdUntil())
                return;
            QAbstractButton *button = box->defaultButton();
            if (!button)
                button = box->buttons().value(0);
            last_ = nullptr;
            QTest::mouseClick(button, Qt::LeftButton);
        });
        timer_.start();
    }
    QStringList texts() const
    {
        QStringList out;
        for (const Seen &s : seen)
            out << s.text;
        return out;
    }

private:
    QTimer timer_;
    QMessageBox *last_ = nullptr;
};

// Types text that may hold characters QTest::keyClicks cannot name.
inline void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// The window is designed for Tahoma; tests see the same fonts as the program.
inline void setUpTestFonts()
{
    static usbe::FontSetup fonts;
}
