// The main window described once, as data: every control's name, kind,
// position and size (client pixels at 96 dpi), start text, list entries and
// start index, limits, fonts, the focus order, and which handler of TForm1
// each event runs. Every toolkit builds its window from this table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace form {

enum class ControlKind {
    Label,         // sizes itself to its caption
    DropDownList,  // a fixed list: the text is always one of the entries
    EditableList,  // a list whose text can be typed; typed text is completed
                   // to the first entry that begins with it
    CheckBox,
    Edit,   // single line
    Memo,   // multi-line
    Button,
    Timer,
};

// The handlers of TForm1 an event can run.
enum class Handler {
    None,
    FormActivate,
    timer1timer,
    MaskEdit1Change,
    CheckBox1Click,
    Edit2KeyPress,
    Button3Click,
};

// What text an edit takes, typed or pasted.
enum class TextFilter {
    Any,
    // Characters that fit one byte of the USB description (Latin-1), and no
    // control characters: a zero byte would end the description early.
    SingleByte,
    Digits,
};

struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
};

struct ControlSpec {
    std::string name;
    ControlKind kind = ControlKind::Label;
    Bounds bounds;
    std::string text;                // caption or start text
    std::vector<std::string> items;  // list entries
    int itemIndex = -1;              // start entry of a list
    bool enabled = true;
    bool flat = false;      // drawn without bevels
    int maxLength = 0;      // characters an edit takes; 0: no limit
    TextFilter accepts = TextFilter::Any;
    int fontHeight = 0;     // 0: the window's font; else its height in pixels at 96 dpi
    bool bold = false;
    int interval = 0;       // timer period in milliseconds; timers run from the start
    Handler onChange = Handler::None;
    Handler onClick = Handler::None;
    Handler onKeyPress = Handler::None;
    Handler onTimer = Handler::None;

    // Modifiers, so that the table reads as one line per control.
    ControlSpec &font(int height, bool isBold);
    ControlSpec &disabled();
    ControlSpec &withoutBevels();
    ControlSpec &limit(int characters);
    ControlSpec &accepting(TextFilter filter);
    ControlSpec &change(Handler handler);
    ControlSpec &click(Handler handler);
    ControlSpec &keyPress(Handler handler);
};

struct FormSpec {
    std::string name;
    std::string caption;
    std::string applicationTitle;  // the program's name on the desktop
    int outerWidth = 0;            // frame included, at 96 dpi
    int outerHeight = 0;
    std::string fontFace;
    int fontHeight = 0;  // pixels at 96 dpi (8 point)
    std::string warningTitle;
    std::string errorTitle;
    Handler onActivate = Handler::None;  // the first activation after start-up
    std::vector<ControlSpec> controls;
    std::vector<std::string> tabOrder;  // keyboard focus order, by name

    // The control of that name; throws std::out_of_range for an unknown name.
    const ControlSpec &control(std::string_view name) const;
    // Lowest point of any control: the window scrolls vertically when its
    // client area is shorter (it never scrolls horizontally).
    int contentHeight() const;
    // Where the focus rests after start-up: the first enabled control in the
    // focus order.
    const ControlSpec &firstFocus() const;
};

// The window as it starts in `currentYear`: the year list reaches that year
// and preselects it.
FormSpec makeForm1(int currentYear);
// The year of the PC's clock, in local time.
int currentYear();
// The window as it starts now (made once per run).
const FormSpec &Form1Spec();

}  // namespace form
