// The main window's behaviour: the operator picks device type, options, date
// and serial number, sees the attached adapter's description, and reprograms
// it. TForm1 knows no window toolkit: it reaches its controls through the
// interfaces of controls.h, which a toolkit builds from the control table
// (form1_table.h) and whose events it forwards to the handlers here. The
// handlers call the device-access module and the composer.
#pragma once

#include <functional>
#include <string>

#include "ui/form/controls.h"
#include "ui/form/form1_table.h"

class TForm1 {
public:
    explicit TForm1(form::Controls &controls);
    ~TForm1();
    TForm1(const TForm1 &) = delete;
    TForm1 &operator=(const TForm1 &) = delete;

    // --- controls ------------------------------------------------------------
    form::Label &Label1;
    form::ComboBox &ComboBox1;
    form::ComboBox &ComboBox2;
    form::ComboBox &ComboBox3;
    form::ComboBox &ComboBox4;
    form::CheckBox &CheckBox1;
    form::CheckBox &CheckBox2;
    form::CheckBox &CheckBox3;
    form::CheckBox &CheckBox4;
    form::CheckBox &CheckBox5;
    form::CheckBox &CheckBox6;
    form::CheckBox &CheckBox7;
    form::Edit &Edit1;
    form::Edit &Edit2;
    form::Memo &Memo1;
    form::Timer &Timer1;
    form::MessageBoxes &Boxes;

    // --- detection state: the adapter picked by the last poll ----------------
    bool DeviceFound = false;
    std::string FoundDescription;  // as the driver gives it; "--" when none was picked
    std::string FoundSerial;       // kept from an older pick when none is picked

    // --- handlers --------------------------------------------------------------
    // Every activation of the window runs it; only the first shows the warning.
    void FormActivate();
    void timer1timer();
    void getusbdev();
    void makesernr();
    void MaskEdit1Change();
    void CheckBox1Click();
    // Key filter of the serial-number field: sets `Key` to 0 to discard it.
    void Edit2KeyPress(char32_t &Key);
    void Button3Click();

    // Runs the handler an event of the control table names.
    void handle(form::Handler handler);
    // The same for a key-press event; the handler may set `key` to 0.
    void handleKeyPress(form::Handler handler, char32_t &key);

    // Index of the device-type entry the list's text names, or -1 when its
    // text is no entry (the list is editable).
    int selectedTypeIndex() const;

    // A text shown once in an error box after the start warning (empty: none).
    void setStartupNotice(std::string notice);
    // Called after every completed poll of timer1timer.
    void setPollObserver(std::function<void()> observer);

private:
    void runReprogramming(bool &adapterOpen);

    std::string startupNotice_;
    std::function<void()> pollObserver_;
    bool warned_ = false;
};
