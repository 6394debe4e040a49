// The main window: the operator picks device type, options, date and serial
// number, sees the attached adapter's description, and reprograms it. Controls
// keep their designer names (also set as objectName), handlers are named after
// control and event; they call the device-access module and the composer.
#pragma once

#include <QPalette>
#include <QString>
#include <QWidget>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Designed outer size of the window, frame included.
    static constexpr int kOuterWidth = 407;
    static constexpr int kOuterHeight = 477;
    // Lowest point of the controls; the window scrolls when it is shorter.
    static constexpr int kContentHeight = 401;
    static constexpr int kEdit1MaxLength = 34;
    static constexpr int kPollIntervalMs = 500;

    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // A text shown once in an error box after the start warning (empty: none).
    void setStartupNotice(const QString &notice);

    // --- controls ------------------------------------------------------------
    QWidget *ClientArea = nullptr;  // scrolled content holding the controls
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label7 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QComboBox *ComboBox3 = nullptr;
    QComboBox *ComboBox4 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QCheckBox *CheckBox2 = nullptr;
    QCheckBox *CheckBox3 = nullptr;
    QCheckBox *CheckBox4 = nullptr;
    QCheckBox *CheckBox5 = nullptr;
    QCheckBox *CheckBox6 = nullptr;
    QCheckBox *CheckBox7 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button3 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QTimer *Timer1 = nullptr;

    // --- detection state: the adapter picked by the last poll ----------------
    bool DeviceFound = false;
    std::string FoundDescription;  // "--" when none was picked
    std::string FoundSerial;       // kept from an older pick when none is picked

    // Index of the device-type entry whose text the list shows, or -1 when its
    // text is no entry (the list is editable).
    int selectedTypeIndex() const;

public slots:
    void FormActivate();
    void timer1timer();
    void getusbdev();
    void makesernr();
    void MaskEdit1Change();
    void CheckBox1Click();
    void Button3Click();

public:
    // Key filter of the serial-number field: clears `Key` to discard it.
    void Edit2KeyPress(QChar &Key);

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
    void fitOuterSize();
    void showErrorBox(const QString &text);
    void takeBackFocus();
    bool runReprogramming(bool &adapterOpen);

    QScrollArea *scrollArea_ = nullptr;
    QPalette edit2Palette_;
    QString startupNotice_;
    bool activatedOnce_ = false;
    bool placedOnScreen_ = false;
    bool outerSizeSettled_ = false;
};
