// The main window's controls as its behaviour sees them, without any window
// toolkit: a label's caption, a list's text and selected entry, a check box's
// state, an edit's text and background colour, a memo's lines, a timer, and
// the modal message boxes. Each toolkit builds its controls from the control
// table (form1_table.h) and hands them to TForm1 through `Controls`.
//
// Texts are UTF-8 throughout.
#pragma once

#include <string>
#include <string_view>

namespace form {

// Background colours an edit can be given.
enum class Color {
    Window,  // the platform's normal window background
    Yellow,  // red 255, green 255, blue 0
};

class Label {
public:
    virtual ~Label() = default;
    // The label sizes itself to its caption.
    virtual void setCaption(const std::string &caption) = 0;
};

// A drop-down list, either a fixed list or one whose text can be edited.
class ComboBox {
public:
    virtual ~ComboBox() = default;
    virtual std::string text() const = 0;
    virtual void setItemIndex(int index) = 0;
};

class CheckBox {
public:
    virtual ~CheckBox() = default;
    virtual bool checked() const = 0;
};

class Edit {
public:
    virtual ~Edit() = default;
    virtual std::string text() const = 0;
    virtual void setText(const std::string &text) = 0;
    virtual void setColor(Color color) = 0;
};

// A multi-line text the program writes its log into.
class Memo {
public:
    virtual ~Memo() = default;
    virtual void clear() = 0;
    virtual void add(const std::string &line) = 0;
};

class Timer {
public:
    virtual ~Timer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Modal boxes with a single OK button; each returns when it is closed.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void warning(const std::string &text) = 0;
    virtual void error(const std::string &text) = 0;
};

// What a toolkit gives the window's behaviour: its controls, looked up by
// their names in the control table, and its message boxes.
class Controls {
public:
    virtual ~Controls() = default;
    virtual Label &label(std::string_view name) = 0;
    virtual ComboBox &comboBox(std::string_view name) = 0;
    virtual CheckBox &checkBox(std::string_view name) = 0;
    virtual Edit &edit(std::string_view name) = 0;
    virtual Memo &memo(std::string_view name) = 0;
    virtual Timer &timer(std::string_view name) = 0;
    virtual MessageBoxes &boxes() = 0;
};

}  // namespace form
