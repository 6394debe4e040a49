// The main window drawn with Qt Widgets: builds one widget per row of the
// control table, gives TForm1 its controls, and forwards the widgets' events
// to the handlers the table names. Everything the window does is TForm1's;
// this adds what only a toolkit can: drawing, fonts, focus, completion of
// typed text, the input filters and the boxes.
#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ui/form/control_set.h"
#include "ui/form/unit1.h"

class QScrollArea;

class QtForm1 : public QWidget {
    Q_OBJECT

public:
    explicit QtForm1(QWidget *parent = nullptr);
    ~QtForm1() override;

    TForm1 &form() { return *form_; }
    const TForm1 &form() const { return *form_; }

    // The widget of the control of that name in the table, or nullptr.
    QWidget *control(std::string_view name) const;
    template <class Widget>
    Widget *control(std::string_view name) const
    {
        return qobject_cast<Widget *>(control(name));
    }
    // The widget the controls are placed on; it scrolls vertically.
    QWidget *clientArea() const { return clientArea_; }

signals:
    // After every completed poll of timer1timer.
    void polled();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    void createControl(const form::ControlSpec &spec);
    void wireEvents(const form::ControlSpec &spec, QObject *control);
    void fitOuterSize();
    void takeBackFocus();
    void run(form::Handler handler);

    form::ControlSet adapters_;  // what TForm1 sees of the widgets
    std::map<std::string, QObject *, std::less<>> controls_;
    std::map<QObject *, form::Handler> keyHandlers_;
    QScrollArea *scrollArea_ = nullptr;
    QWidget *clientArea_ = nullptr;
    std::unique_ptr<TForm1> form_;
    bool placedOnScreen_ = false;
    bool outerSizeSettled_ = false;
};
