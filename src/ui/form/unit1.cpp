#include "ui/form/unit1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "designation/designation.h"
#include "device_access/D2XXUnit.h"
#include "ui/form/text.h"

namespace {

const char *const kWarningText =
    "Mit dieser Software kann die Bezeichnung des USB-Adapters verändert werden. "
    "Da diese Bezeichnung vom PC-Programm ausgewertet wird, kann eine falsche Einstellung "
    "dazu führen, dass das Gerät falsch erkannt und nicht mehr richtig angesteuert wird.";

// How many attached adapters the driver lists now with `serial` (as a listing
// gives it), asked quietly; none when the listing fails (the open then fails
// and reports). The open takes the first adapter listed with that serial
// number, which need not be the one the poll picked and shows when several
// carry it: counterfeit FT232R chips often share one, and adapters with their
// serial number switched off all report an empty one.
int adaptersListedWithSerial(const std::string &serial)
{
    D2XXUnit::ErrorReportEnabled = false;
    if (D2XXUnit::GetFTDeviceCount() != FT_OK)
        return 0;
    int carrying = 0;
    for (std::uint32_t index = 0; index < D2XXUnit::DeviceCount; ++index)
        if (D2XXUnit::GetFTDeviceSerialNo(index) == FT_OK && D2XXUnit::DeviceString == serial)
            ++carrying;
    return carrying;
}

// The box and the log line when the picked serial number is not unique.
std::string sharedSerialMessage(const std::string &serial)
{
    const std::string adapters =
        serial.empty() ? "mehrere USB-Adapter ohne Seriennummer"
                       : "mehrere USB-Adapter mit derselben Seriennummer „" +
                             form::latin1ToUtf8(serial) + "“";
    return "Es sind " + adapters +
           " angeschlossen. Das Programm kann nicht erkennen, welcher davon zum angezeigten "
           "Gerät gehört, und hat nichts geschrieben.\n\n"
           "Schließen Sie nur dieses eine Gerät an und drücken Sie dann erneut "
           "„Umprogrammieren“.";
}

std::string sharedSerialLogLine(const std::string &serial)
{
    return (serial.empty() ? std::string("Mehrere Adapter ohne Seriennummer")
                           : "Mehrere Adapter mit Seriennummer „" +
                                 form::latin1ToUtf8(serial) + "“") +
           ": nichts geschrieben";
}

// Text of a module string buffer, shown in the window.
std::string bufferText(const char *buffer)
{
    return form::latin1ToUtf8(D2XXUnit::BufferText(buffer, D2XXUnit::kEepromStringSize));
}

// Upper-case hexadecimal, padded with zeros to at least `minDigits`.
std::string hex(unsigned value, int minDigits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", minDigits, value);
    return text;
}

}  // namespace

TForm1::TForm1(form::Controls &controls)
    : Label1(controls.label("Label1")),
      ComboBox1(controls.comboBox("ComboBox1")),
      ComboBox2(controls.comboBox("ComboBox2")),
      ComboBox3(controls.comboBox("ComboBox3")),
      ComboBox4(controls.comboBox("ComboBox4")),
      CheckBox1(controls.checkBox("CheckBox1")),
      CheckBox2(controls.checkBox("CheckBox2")),
      CheckBox3(controls.checkBox("CheckBox3")),
      CheckBox4(controls.checkBox("CheckBox4")),
      CheckBox5(controls.checkBox("CheckBox5")),
      CheckBox6(controls.checkBox("CheckBox6")),
      CheckBox7(controls.checkBox("CheckBox7")),
      Edit1(controls.edit("Edit1")),
      Edit2(controls.edit("Edit2")),
      Memo1(controls.memo("Memo1")),
      Timer1(controls.timer("Timer1")),
      Boxes(controls.boxes())
{
    D2XXUnit::SetErrorBoxHook([this](const std::string &message) { Boxes.error(message); });
}

TForm1::~TForm1() { D2XXUnit::SetErrorBoxHook(nullptr); }

void TForm1::setStartupNotice(std::string notice) { startupNotice_ = std::move(notice); }

void TForm1::setPollObserver(std::function<void()> observer) { pollObserver_ = std::move(observer); }

int TForm1::selectedTypeIndex() const
{
    return form::matchingEntry(form::Form1Spec().control("ComboBox2").items, ComboBox2.text());
}

void TForm1::handle(form::Handler handler)
{
    using form::Handler;
    switch (handler) {
    case Handler::None:
        break;
    case Handler::FormActivate:
        FormActivate();
        break;
    case Handler::timer1timer:
        timer1timer();
        break;
    case Handler::MaskEdit1Change:
        MaskEdit1Change();
        break;
    case Handler::CheckBox1Click:
        CheckBox1Click();
        break;
    case Handler::Button3Click:
        Button3Click();
        break;
    case Handler::Edit2KeyPress:
        break;  // a key-press handler needs the key: handleKeyPress
    }
}

void TForm1::handleKeyPress(form::Handler handler, char32_t &key)
{
    if (handler == form::Handler::Edit2KeyPress)
        Edit2KeyPress(key);
}

// --- start-up ------------------------------------------------------------------

void TForm1::FormActivate()
{
    // Closing a box or coming back from another program activates the window
    // again; the warning belongs to the first activation only.
    if (warned_)
        return;
    warned_ = true;
    Boxes.warning(kWarningText);
    if (!startupNotice_.empty())
        Boxes.error(startupNotice_);
}

// --- detection ---------------------------------------------------------------

void TForm1::timer1timer()
{
    getusbdev();
    Label1.setCaption(form::latin1ToUtf8(FoundDescription));
    if (pollObserver_)
        pollObserver_();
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
    ComboBox1.setItemIndex(DeviceFound ? 1 : 0);
}

// --- designation ---------------------------------------------------------------

void TForm1::makesernr()
{
    const designation::Options options = {
        CheckBox1.checked(), CheckBox2.checked(), CheckBox3.checked(), CheckBox4.checked(),
        CheckBox5.checked(), CheckBox6.checked(), CheckBox7.checked()};
    const designation::Designation result = designation::composeDesignation(
        selectedTypeIndex(), options, form::toCodePoints(ComboBox3.text()),
        form::toCodePoints(ComboBox4.text()), form::toCodePoints(Edit2.text()));
    if (result.complete) {
        Edit1.setText(form::toUtf8(result.text));
        Edit2.setColor(form::Color::Window);
    } else {
        Edit2.setColor(form::Color::Yellow);
    }
}

void TForm1::MaskEdit1Change() { makesernr(); }

void TForm1::CheckBox1Click() { makesernr(); }

void TForm1::Edit2KeyPress(char32_t &Key)
{
    if (!designation::serialKeyAllowed(Key))
        Key = 0;
}

// --- reprogramming -------------------------------------------------------------

void TForm1::Button3Click()
{
    Timer1.stop();
    bool adapterOpen = false;
    bool failed = false;
    std::string failure;
    try {
        runReprogramming(adapterOpen);
    } catch (const std::exception &e) {
        failed = true;
        failure = e.what();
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
        Boxes.error(failure.empty() ? "Unerwarteter Fehler" : failure);
    Timer1.start();
}

void TForm1::runReprogramming(bool &adapterOpen)
{
    if (!DeviceFound)
        return;
    Memo1.clear();
    if (adaptersListedWithSerial(FoundSerial) > 1) {
        Memo1.add(sharedSerialLogLine(FoundSerial));
        Boxes.error(sharedSerialMessage(FoundSerial));
        return;
    }
    D2XXUnit::ErrorReportEnabled = true;
    if (D2XXUnit::Open_USB_Device_By_Serial_Number(FoundSerial) != FT_OK)
        return;
    adapterOpen = true;
    D2XXUnit::GetFTDeviceInfo();  // reports a failure; the flow goes on

    FT_EEPROM_HEADER *header = nullptr;
    bool xSeries = false;
    if (D2XXUnit::ReadEepromXSeries(true) == FT_OK) {
        header = &D2XXUnit::EepromX.common;
        xSeries = true;
    } else if (D2XXUnit::ReadEeprom232R(true) == FT_OK) {
        Memo1.add("232R");
        header = &D2XXUnit::Eeprom232R.common;
    } else {
        Memo1.add("Fehler ");
    }

    if (header) {
        Memo1.add("Manuf: " + bufferText(D2XXUnit::ManufacturerBuf));
        Memo1.add("ManID: " + bufferText(D2XXUnit::ManufacturerIdBuf));
        Memo1.add("Desc:  " + bufferText(D2XXUnit::DescriptionBuf));
        Memo1.add("Sernr: " + bufferText(D2XXUnit::SerialNumberBuf));
        Memo1.add("VendID: " + hex(header->VendorId, 4));
        Memo1.add("ProdID: " + hex(header->ProductId, 4));
        Memo1.add("SerNrEN: " + hex(header->SerNumEnable, 1));
        Memo1.add("MaxPow: " + hex(header->MaxPower, 4));
        Memo1.add("SelfPow: " + hex(header->SelfPowered, 2));

        // One byte per character, a zero behind it; the rest of the buffer
        // stays as it was. Edit1 takes single-byte characters only.
        const std::string text = form::utf8ToLatin1(Edit1.text());
        const std::size_t length = std::min(text.size(), D2XXUnit::kEepromStringSize - 1);
        std::memcpy(D2XXUnit::DescriptionBuf, text.data(), length);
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
}
