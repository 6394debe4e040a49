/*
 * Stores controls in one map per kind and hands out references to them. The set keeps ownership,
 * so a reference is good until the set is destroyed or another control of that kind is added under
 * the same name, which replaces the old one. The same name may be used once in each kind.
 */
#include "ui/form/control_set.h"

#include <stdexcept>
#include <utility>

namespace form {

namespace {

// The maps compare with std::less<>, so find takes the string_view without building a string. The
// entry is dereferenced untested, so added controls must not be null.
template <class Map>
auto &lookUp(Map &map, std::string_view name)
{
    const auto it = map.find(name);
    if (it == map.end())
        throw std::out_of_range("the window has no such control: " + std::string(name));
    return *it->second;
}

}  // namespace

void ControlSet::add(const std::string &name, std::unique_ptr<Label> c) { labels_[name] = std::move(c); }
void ControlSet::add(const std::string &name, std::unique_ptr<ComboBox> c)
{
    comboBoxes_[name] = std::move(c);
}
void ControlSet::add(const std::string &name, std::unique_ptr<CheckBox> c)
{
    checkBoxes_[name] = std::move(c);
}
void ControlSet::add(const std::string &name, std::unique_ptr<Edit> c) { edits_[name] = std::move(c); }
void ControlSet::add(const std::string &name, std::unique_ptr<Memo> c) { memos_[name] = std::move(c); }
void ControlSet::add(const std::string &name, std::unique_ptr<Timer> c) { timers_[name] = std::move(c); }
void ControlSet::setBoxes(std::unique_ptr<MessageBoxes> boxes) { boxes_ = std::move(boxes); }

Label &ControlSet::label(std::string_view name) { return lookUp(labels_, name); }
ComboBox &ControlSet::comboBox(std::string_view name) { return lookUp(comboBoxes_, name); }
CheckBox &ControlSet::checkBox(std::string_view name) { return lookUp(checkBoxes_, name); }
Edit &ControlSet::edit(std::string_view name) { return lookUp(edits_, name); }
Memo &ControlSet::memo(std::string_view name) { return lookUp(memos_, name); }
Timer &ControlSet::timer(std::string_view name) { return lookUp(timers_, name); }

MessageBoxes &ControlSet::boxes()
{
    // The boxes arrive separately through setBoxes; until then this throws, as a lookup of an
    // unknown name does.
    if (!boxes_)
        throw std::out_of_range("the window has no message boxes");
    return *boxes_;
}

}  // namespace form
