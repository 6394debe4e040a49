/*
 * Describes the main window as data: a FormSpec lists its controls with their places, texts and
 * handlers, and a separate list gives the tab order. Small builders create each ControlSpec, and
 * its setters return the object itself so that a table row can chain them. Form1Spec builds the
 * table once, from the current year, and returns that same table afterwards.
 */
#include "ui/form/form1_table.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "designation/designation.h"

namespace form {

// Returns a reference to the object it was called on. In the table that is a temporary, which
// lives long enough to be copied into the list; keeping the reference beyond that statement would
// leave it dangling.
ControlSpec &ControlSpec::font(int height, bool isBold)
{
    fontHeight = height;
    bold = isBold;
    return *this;
}
ControlSpec &ControlSpec::disabled()
{
    enabled = false;
    return *this;
}
ControlSpec &ControlSpec::withoutBevels()
{
    flat = true;
    return *this;
}
ControlSpec &ControlSpec::limit(int characters)
{
    maxLength = characters;
    return *this;
}
ControlSpec &ControlSpec::accepting(TextFilter filter)
{
    accepts = filter;
    return *this;
}
ControlSpec &ControlSpec::change(Handler handler)
{
    onChange = handler;
    return *this;
}
ControlSpec &ControlSpec::click(Handler handler)
{
    onClick = handler;
    return *this;
}
ControlSpec &ControlSpec::keyPress(Handler handler)
{
    onKeyPress = handler;
    return *this;
}

// Returns the first match, so names should be unique. The reference points into `controls` and is
// lost when that vector changes.
const ControlSpec &FormSpec::control(std::string_view wanted) const
{
    for (const ControlSpec &c : controls)
        if (c.name == wanted)
            return c;
    throw std::out_of_range("no control named " + std::string(wanted));
}

int FormSpec::contentHeight() const
{
    int bottom = 0;
    // Timers are left out because they are built with empty bounds and take up no room. Without
    // other controls the result is 0.
    for (const ControlSpec &c : controls)
        if (c.kind != ControlKind::Timer)
            bottom = std::max(bottom, c.bounds.bottom());
    return bottom;
}

// Follows the tab order, not the order of the table. In Form1 the first entry, ComboBox1, is
// disabled, so the focus goes to Button1. A tab order name that has no control makes control()
// throw.
const ControlSpec &FormSpec::firstFocus() const
{
    for (const std::string &name : tabOrder)
        if (control(name).enabled)
            return control(name);
    throw std::logic_error("no control can take the focus");
}

namespace {

ControlSpec make(const char *name, ControlKind kind, Bounds bounds, std::string text = {})
{
    ControlSpec c;
    c.name = name;
    c.kind = kind;
    c.bounds = bounds;
    c.text = std::move(text);
    return c;
}

ControlSpec label(const char *name, Bounds bounds, const char *caption)
{
    return make(name, ControlKind::Label, bounds, caption);
}

// `index` -1 starts the list without a selected entry and with an empty text.
ControlSpec list(const char *name, ControlKind kind, Bounds bounds,
                 std::vector<std::string> items, int index)
{
    // The text is copied from `items` before the list is moved away below; swapping the two steps
    // would read an emptied vector. An index past the end makes at() throw.
    ControlSpec c = make(name, kind, bounds,
                         index < 0 ? std::string() : items.at(static_cast<std::size_t>(index)));
    c.items = std::move(items);
    c.itemIndex = index;
    return c;
}

// The check boxes share one click handler, whichever of them is clicked.
ControlSpec checkBox(const char *name, Bounds bounds, const char *caption)
{
    return make(name, ControlKind::CheckBox, bounds, caption).click(Handler::CheckBox1Click);
}

ControlSpec timer(const char *name, int interval, Handler onTick)
{
    ControlSpec c = make(name, ControlKind::Timer, {});
    c.interval = interval;
    c.onTimer = onTick;
    return c;
}

std::vector<std::string> deviceTypes()
{
    return {designation::TypeNames.begin(), designation::TypeNames.end()};
}

// Both ends are included: 1 to 12 with "%02d" gives "01" to "12". The format must take exactly one
// int, and the buffer cuts results to 7 characters.
std::vector<std::string> numbers(int first, int last, const char *format)
{
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n) {
        char text[8];
        std::snprintf(text, sizeof text, format, n);
        out.emplace_back(text);
    }
    return out;
}

// The years of manufacture: from the first year devices were made to the
// current one, so that this year can always be picked; never shorter than
// the list the program first shipped with.
constexpr int kFirstYear = 2010;
constexpr int kLastYearAtLeast = 2025;

std::vector<std::string> years(int currentYear)
{
    // With a clock at 2023 the list still runs to 2025; in 2031 it has 22 entries, 2010 to 2031.
    return numbers(kFirstYear, std::max(currentYear, kLastYearAtLeast), "%d");
}

// The current year is preselected; a clock set before the first year selects
// nothing, so that the designation stays incomplete until a year is picked.
int currentYearIndex(int currentYear)
{
    // The list starts at kFirstYear and reaches at least the current year, so the difference is a
    // valid index: 2026 gives 16.
    return currentYear >= kFirstYear ? currentYear - kFirstYear : -1;
}

}  // namespace

int currentYear()
{
    const std::time_t now = std::time(nullptr);
    const std::tm *local = std::localtime(&now);
    // tm_year counts from 1900. If the local time cannot be determined, the last year of the
    // shortest list is used.
    return local ? local->tm_year + 1900 : kLastYearAtLeast;
}

// Takes the year as an argument instead of reading the clock, so the same year gives the same
// table.
FormSpec makeForm1(int currentYear)
{
    using H = Handler;
    using K = ControlKind;
    FormSpec f;
    f.name = "Form1";
    f.caption = "Lorvek USB-Einstellung 1.4 Beta";
    f.applicationTitle = "USB-Einstellung";
    f.outerWidth = 407;
    f.outerHeight = 477;
    f.fontFace = "Tahoma";
    f.fontHeight = 11;
    f.warningTitle = "Warnung";
    f.errorTitle = "Fehler";
    f.onActivate = H::FormActivate;

    // Lists call MaskEdit1Change on a change, except ComboBox1, which is disabled and has no
    // handler. Button1 and Button3 both run Button3Click.
    f.controls = {
        label("Label2", {24, 16, 50, 13}, "gefunden:"),
        label("Label1", {24, 32, 42, 16}, "Label1").font(13, true),
        list("ComboBox1", K::DropDownList, {24, 56, 145, 21},
             {"Keine Verbindung", "USB Gerät gefunden"}, 0)
            .disabled()
            .withoutBevels(),
        label("Label3", {24, 96, 49, 13}, "Gerätetyp"),
        list("ComboBox2", K::EditableList, {24, 112, 273, 21}, deviceTypes(), 0)
            .change(H::MaskEdit1Change),
        label("Label4", {24, 144, 44, 13}, "Optionen"),
        checkBox("CheckBox1", {24, 160, 97, 17}, "Vergoldet"),
        checkBox("CheckBox2", {24, 184, 97, 17}, "Handapplikator"),
        checkBox("CheckBox3", {24, 208, 113, 17}, "Ausgangsbecher"),
        checkBox("CheckBox4", {24, 232, 97, 17}, "Eingangsbecher"),
        checkBox("CheckBox5", {24, 256, 121, 17}, "Rauschgenerator"),
        checkBox("CheckBox6", {24, 280, 153, 17}, "Magnetkartenencoder"),
        checkBox("CheckBox7", {24, 304, 169, 17}, "Kalvora Farblicht"),
        label("Label5", {208, 168, 61, 13}, "Herstell-Jahr"),
        list("ComboBox3", K::EditableList, {208, 184, 145, 21}, years(currentYear),
             currentYearIndex(currentYear))
            .change(H::MaskEdit1Change),
        label("Label6", {208, 224, 70, 13}, "Herstell-Monat"),
        list("ComboBox4", K::EditableList, {208, 240, 145, 21}, numbers(1, 12, "%02d"), 11)
            .change(H::MaskEdit1Change),
        label("Label7", {208, 280, 68, 13}, "Seriennummer"),
        make("Edit2", K::Edit, {208, 296, 121, 21}, "00100")
            .accepting(TextFilter::Digits)
            .change(H::MaskEdit1Change)
            .keyPress(H::Edit2KeyPress),
        make("Edit1", K::Edit, {24, 344, 313, 21}, "Kalvora")
            .limit(34)
            .accepting(TextFilter::SingleByte),
        make("Button1", K::Button, {24, 376, 137, 25}, "Umprogrammieren").click(H::Button3Click),
        make("Memo1", K::Memo, {664, 88, 401, 233}, "Memo1"),
        make("Button3", K::Button, {664, 336, 75, 25}, "Button3").click(H::Button3Click),
        timer("Timer1", 500, H::timer1timer),
    };
    // Kept apart from the table above, so a control that is renamed there must be renamed here
    // too. Labels and the timer are not listed.
    f.tabOrder = {"ComboBox1", "Button1",   "Edit1",     "Memo1",     "Button3",   "ComboBox2",
                  "CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6",
                  "CheckBox7", "Edit2",     "ComboBox3", "ComboBox4"};
    return f;
}

const FormSpec &Form1Spec()
{
    // Built on the first call and kept until the program ends, so the list of years does not
    // change if the program runs past New Year.
    static const FormSpec spec = makeForm1(currentYear());
    return spec;
}

}  // namespace form
