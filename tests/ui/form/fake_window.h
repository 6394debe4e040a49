// A recording fake of a toolkit: one fake control per row of the control
// table, with the table's start values, forwarding events to the handlers the
// table names, exactly as a toolkit does. Tests act as the operator (type,
// click, tick) and read what the window shows.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ui/form/controls.h"
#include "ui/form/form1_table.h"
#include "ui/form/text.h"
#include "ui/form/unit1.h"

namespace fake {

using form::ControlSpec;
using form::Handler;

// Where events go; set once TForm1 exists.
struct EventSink {
    // Null until Window's constructor body runs. Events raised while TForm1 is being constructed
    // are therefore dropped.
    TForm1 *form = nullptr;
    void run(Handler handler) const
    {
        // Handler::None marks an event the table does not wire.
        if (form && handler != Handler::None)
            form->handle(handler);
    }
};

class Label : public form::Label {
public:
    // Labels raise no events; the sink is taken only so that Controls can build each kind in the
    // same way.
    Label(const ControlSpec &spec, EventSink &) : caption(spec.text) {}
    void setCaption(const std::string &text) override { caption = text; }
    std::string caption;
};

// Serves both list kinds of the table. It refers to its table row and the sink without owning
// them, so both must outlive it.
class ComboBox : public form::ComboBox {
public:
    ComboBox(const ControlSpec &spec, EventSink &sink)
        : spec_(spec), sink_(sink), text_(spec.text), index_(spec.itemIndex)
    {
    }
    std::string text() const override { return text_; }
    void setItemIndex(int index) override
    {
        // Set before the text, because setText may run the change handler, which should find index
        // and text in step. A negative index gives an empty text, and one past the end throws from
        // at().
        index_ = index;
        setText(index >= 0 ? spec_.items.at(static_cast<std::size_t>(index)) : std::string());
    }
    int itemIndex() const { return index_; }
    // The operator picks an entry or types a text; either raises the change
    // event. A fixed list's text is always its entry's.
    void select(int index) { setItemIndex(index); }
    void type(const std::string &text)
    {
        // The text stays as typed even when it matches an entry in another case; only the index
        // comes from the list.
        index_ = form::matchingEntry(spec_.items, text);
        setText(text);
    }

private:
    void setText(const std::string &text)
    {
        // Compared before the old text is overwritten, and stored before the event is raised, so
        // the handler reads the new text. Setting the same text again raises nothing.
        const bool changed = text != text_;
        text_ = text;
        if (changed)
            sink_.run(spec_.onChange);
    }
    const ControlSpec &spec_;
    EventSink &sink_;
    std::string text_;
    int index_;
};

class CheckBox : public form::CheckBox {
public:
    CheckBox(const ControlSpec &spec, EventSink &sink) : spec_(spec), sink_(sink) {}
    bool checked() const override { return checked_; }
    void click()
    {
        // Flipped first, so that the handler sees the new state.
        checked_ = !checked_;
        sink_.run(spec_.onClick);
    }
    void setChecked(bool checked)
    {
        // Goes through click() so that a real change runs the handler, while asking for the state
        // the box already has does nothing.
        if (checked != checked_)
            click();
    }

private:
    const ControlSpec &spec_;
    EventSink &sink_;
    bool checked_ = false;
};

class Edit : public form::Edit {
public:
    Edit(const ControlSpec &spec, EventSink &sink) : spec_(spec), sink_(sink), text_(spec.text) {}
    std::string text() const override { return text_; }
    void setText(const std::string &text) override
    {
        const bool changed = text != text_;
        text_ = text;
        if (changed)
            sink_.run(spec_.onChange);
    }
    void setColor(form::Color c) override { color = c; }
    // Typed characters, one at a time, each through the key-press handler
    // the table names; backspace (8) removes the last character.
    void typeKeys(std::u32string_view keys)
    {
        // A copy of each key, since the handler may change it. Typing "1a2" into an empty field
        // with a digits-only filter gives "12": the a comes back as 0 and is skipped.
        for (char32_t key : keys) {
            if (spec_.onKeyPress != Handler::None && sink_.form)
                sink_.form->handleKeyPress(spec_.onKeyPress, key);
            if (key == 0)
                continue;
            // Edited as code points, so that backspace removes a whole ä and not just the last of
            // its two UTF-8 bytes.
            std::u32string text = form::toCodePoints(text_);
            if (key == 8) {
                // Backspace in an empty field leaves the text as it is, so setText raises no
                // change event.
                if (!text.empty())
                    text.pop_back();
            } else {
                text += key;
            }
            // Called once per accepted key, so the change handler also sees each intermediate
            // text, as with real typing.
            setText(form::toUtf8(text));
        }
    }
    form::Color color = form::Color::Window;

private:
    const ControlSpec &spec_;
    EventSink &sink_;
    std::string text_;
};

class Memo : public form::Memo {
public:
    // Starts with exactly one line, even if the table's text is empty; clear() leaves none.
    Memo(const ControlSpec &spec, EventSink &) : lines{spec.text} {}
    void clear() override { lines.clear(); }
    void add(const std::string &line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// Has no base in form::, unlike the other controls, because only the tests press buttons.
class Button {
public:
    Button(const ControlSpec &spec, EventSink &sink) : spec_(spec), sink_(sink) {}
    void click() { sink_.run(spec_.onClick); }

private:
    const ControlSpec &spec_;
    EventSink &sink_;
};

class Timer : public form::Timer {
public:
    Timer(const ControlSpec &spec, EventSink &sink) : spec_(spec), sink_(sink) {}
    void start() override { running = true; }
    void stop() override { running = false; }
    // One period has passed: a running timer raises its event.
    void tick()
    {
        // No real time is involved: a tick on a stopped timer is lost and is not made up after
        // start().
        if (running)
            sink_.run(spec_.onTimer);
    }
    bool running = true;  // timers run from the start

private:
    const ControlSpec &spec_;
    EventSink &sink_;
};

struct Box {
    enum Kind { Warning, Error } kind;
    std::string text;
    bool operator==(const Box &o) const { return kind == o.kind && text == o.text; }
};

class Boxes : public form::MessageBoxes {
public:
    void warning(const std::string &text) override { show({Box::Warning, text}); }
    void error(const std::string &text) override { show({Box::Error, text}); }
    // Drops the kind; compare shown itself where warning and error must be told apart.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Box &b : shown)
            out.push_back(b.text);
        return out;
    }
    std::vector<Box> shown;
    // Runs while a box is open, as the toolkit's message loop would.
    std::function<void(const Box &)> whileOpen;

private:
    void show(const Box &box)
    {
        // Recorded before the callback runs, so a box raised from within whileOpen comes later in
        // the list. The callback gets the caller's box and not the stored one, which a nested
        // push_back could move.
        shown.push_back(box);
        if (whileOpen)
            whileOpen(box);
    }
};

class Controls : public form::Controls {
public:
    explicit Controls(EventSink &sink)
    {
        // One fake per table row, filed by kind. Within a kind names must be unique, as emplace
        // keeps the first and ignores a repeat.
        for (const ControlSpec &c : form::Form1Spec().controls) {
            switch (c.kind) {
            case form::ControlKind::Label:
                labels_.emplace(c.name, std::make_unique<Label>(c, sink));
                break;
            case form::ControlKind::DropDownList:
            case form::ControlKind::EditableList:
                lists_.emplace(c.name, std::make_unique<ComboBox>(c, sink));
                break;
            case form::ControlKind::CheckBox:
                checkBoxes_.emplace(c.name, std::make_unique<CheckBox>(c, sink));
                break;
            case form::ControlKind::Edit:
                edits_.emplace(c.name, std::make_unique<Edit>(c, sink));
                break;
            case form::ControlKind::Memo:
                memos_.emplace(c.name, std::make_unique<Memo>(c, sink));
                break;
            case form::ControlKind::Button:
                buttons_.emplace(c.name, std::make_unique<Button>(c, sink));
                break;
            case form::ControlKind::Timer:
                timers_.emplace(c.name, std::make_unique<Timer>(c, sink));
                break;
            }
        }
    }

    // The overrides return the fake types, so TForm1 sees the plain interface and tests reach the
    // recorded state through the same call.
    Label &label(std::string_view name) override { return get(labels_, name); }
    ComboBox &comboBox(std::string_view name) override { return get(lists_, name); }
    CheckBox &checkBox(std::string_view name) override { return get(checkBoxes_, name); }
    Edit &edit(std::string_view name) override { return get(edits_, name); }
    Memo &memo(std::string_view name) override { return get(memos_, name); }
    Timer &timer(std::string_view name) override { return get(timers_, name); }
    Boxes &boxes() override { return boxes_; }
    Button &button(std::string_view name) { return get(buttons_, name); }

private:
    // std::less<> lets find() take a string_view without building a string.
    template <class T>
    using Map = std::map<std::string, std::unique_ptr<T>, std::less<>>;
    template <class T>
    static T &get(Map<T> &map, std::string_view name)
    {
        const auto it = map.find(name);
        // A name that exists under another kind ends up here too, since each kind has its own map.
        if (it == map.end())
            throw std::out_of_range("no such control: " + std::string(name));
        return *it->second;
    }
    Map<Label> labels_;
    Map<ComboBox> lists_;
    Map<CheckBox> checkBoxes_;
    Map<Edit> edits_;
    Map<Memo> memos_;
    Map<Button> buttons_;
    Map<Timer> timers_;
    Boxes boxes_;
};

// The window: fake controls and TForm1 over them.
struct Window {
    // The order of these members matters: the controls keep a reference to the sink, and TForm1 is
    // built over the controls. Destruction runs in reverse, so the form goes first.
    EventSink sink;
    Controls controls{sink};
    TForm1 form{controls};
    // From here on events reach the form.
    Window() { sink.form = &form; }

    // Shortcuts for the controls tests use most.
    std::string caption(std::string_view name) { return controls.label(name).caption; }
    // The live lines, not a copy.
    std::vector<std::string> &memo() { return controls.memo("Memo1").lines; }
    Boxes &boxes() { return controls.boxes(); }
    Timer &timer() { return controls.timer("Timer1"); }
    // Construction does not raise this event; a test that needs it must call this. Before ::, only
    // namespaces and types are looked up, so form:: is the namespace and not the member.
    void activate() { sink.run(form::Form1Spec().onActivate); }
};

}  // namespace fake
