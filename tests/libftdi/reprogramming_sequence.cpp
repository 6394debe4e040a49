/*
 * Runs the form's own handlers in a fresh fake window and hands back plain values to check. A poll
 * copies out what the form found. A run puts a recorder between D2XXUnit and the driver installed
 * at that moment, clicks the button and gathers statuses, error boxes and log lines into one
 * Outcome. The run dereferences that driver, so one must be installed first.
 */
#include "reprogramming_sequence.h"

#include "device_access/D2XXUnit.h"
#include "fake_window.h"
#include "ui/form/text.h"

namespace sequence {

namespace {

// Passes every call on to the driver in use and keeps the status of each
// step of a reprogramming.
class RecordingDriver : public D2xxDriver {
public:
    RecordingDriver(D2xxDriver &inner, Outcome &out) : inner_(inner), out_(out) {}

    FT_STATUS ListDevices(void *arg1, void *arg2, std::uint32_t flags) override
    {
        return inner_.ListDevices(arg1, arg2, flags);
    }
    FT_STATUS OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle) override
    {
        return out_.open = inner_.OpenEx(arg, flags, handle);
    }
    FT_STATUS Close(FT_HANDLE handle) override { return out_.close = inner_.Close(handle); }
    FT_STATUS GetDeviceInfo(FT_HANDLE handle, FT_DEVICE *type, std::uint32_t *id, char *serial,
                            char *description, void *reserved) override
    {
        return inner_.GetDeviceInfo(handle, type, id, serial, description, reserved);
    }
    FT_STATUS CyclePort(FT_HANDLE handle) override { return out_.cycle = inner_.CyclePort(handle); }
    FT_STATUS EEPROM_Read(FT_HANDLE handle, void *data, std::uint32_t size, char *manufacturer,
                          char *manufacturerId, char *description, char *serialNumber) override
    {
        // The struct size tells the two reads apart: sizeof(FT_EEPROM_X_SERIES) goes to readX, any
        // other size to read232R. A failed FT-X read thus stays on record when the FT232R read
        // follows.
        FT_STATUS &status = size == sizeof(FT_EEPROM_X_SERIES) ? out_.readX : out_.read232R;
        return status = inner_.EEPROM_Read(handle, data, size, manufacturer, manufacturerId,
                                           description, serialNumber);
    }
    FT_STATUS EEPROM_Program(FT_HANDLE handle, void *data, std::uint32_t size, char *manufacturer,
                             char *manufacturerId, char *description, char *serialNumber) override
    {
        // Set before the call, so it stays true even when the driver returns an error; program
        // holds the result.
        out_.programmed = true;
        return out_.program = inner_.EEPROM_Program(handle, data, size, manufacturer,
                                                    manufacturerId, description, serialNumber);
    }

private:
    D2xxDriver &inner_;
    Outcome &out_;
};

}  // namespace

Detected detectAdapter()
{
    fake::Window window;
    window.form.getusbdev();
    Detected detected;
    if (window.form.DeviceFound)
        detected = {true, window.form.FoundDescription, window.form.FoundSerial};
    return detected;
}

Outcome runReprogrammingSequence(const std::string &serial, const std::string &designation)
{
    Outcome out;
    D2xxDriver *const driver = D2XXUnit::Driver();
    RecordingDriver recording(*driver, out);
    D2XXUnit::SetDriver(&recording);
    {
        fake::Window window;
        // Filled in by hand instead of by a poll, so the caller chooses the serial number, even
        // one that two adapters share.
        window.form.DeviceFound = true;
        window.form.FoundSerial = serial;
        window.controls.edit("Edit1").setText(form::latin1ToUtf8(designation));
        window.controls.button("Button1").click();
        out.errorBoxes = window.boxes().texts();
        for (const std::string &line : window.memo())
            out.log.push_back(form::utf8ToLatin1(line));
    }
    // The recorder lives on this stack frame, so the former driver goes back in before it is
    // destroyed, and after the window is gone.
    D2XXUnit::SetDriver(driver);
    return out;
}

}  // namespace sequence
