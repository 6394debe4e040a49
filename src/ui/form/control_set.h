// The controls a toolkit made, kept by their names in the control table: the
// toolkit adds each one as it creates it and hands the set to TForm1.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ui/form/controls.h"

namespace form {

class ControlSet : public Controls {
public:
    void add(const std::string &name, std::unique_ptr<Label> control);
    void add(const std::string &name, std::unique_ptr<ComboBox> control);
    void add(const std::string &name, std::unique_ptr<CheckBox> control);
    void add(const std::string &name, std::unique_ptr<Edit> control);
    void add(const std::string &name, std::unique_ptr<Memo> control);
    void add(const std::string &name, std::unique_ptr<Timer> control);
    void setBoxes(std::unique_ptr<MessageBoxes> boxes);

    // Each throws std::out_of_range for a name that has no control of that kind.
    Label &label(std::string_view name) override;
    ComboBox &comboBox(std::string_view name) override;
    CheckBox &checkBox(std::string_view name) override;
    Edit &edit(std::string_view name) override;
    Memo &memo(std::string_view name) override;
    Timer &timer(std::string_view name) override;
    MessageBoxes &boxes() override;

private:
    template <class T>
    using Map = std::map<std::string, std::unique_ptr<T>, std::less<>>;
    Map<Label> labels_;
    Map<ComboBox> comboBoxes_;
    Map<CheckBox> checkBoxes_;
    Map<Edit> edits_;
    Map<Memo> memos_;
    Map<Timer> timers_;
    std::unique_ptr<MessageBoxes> boxes_;
};

}  // namespace form
