/*
 * Holds the actions of a screen and the selection each control offers. TScreenActionList owns the
 * actions, loaded from XML or added at run time, and keeps the named action lists as comma text.
 * TControlActions refers to those actions by plain pointer, so the screen's list must be loaded
 * before a control's Load and must outlive the control's use of it. A state change made through
 * either is therefore seen by both. Lookups by command skip invisible actions.
 */
#include "host/screens/controls/screen_actions.h"

#include <libxml/tree.h>

#include <algorithm>

#include "foundation/text_utils.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/controls/theme_access.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::text::SplitCommaText;
using solvan::text::Trim;

using solvan::controls::ItemBool;
using solvan::controls::ElementAttribute;
using solvan::controls::ItemText;

// Names differing only in case are equal here, as neither sorts before the other.
bool TFoldedLess::operator()(std::string_view a, std::string_view b) const { return FoldCase(a) < FoldCase(b); }

namespace {

bool IsElement(xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// Comma-separated names, each trimmed, empty ones skipped.
std::vector<std::string> CommaNames(std::string_view text) {
  std::vector<std::string> names;
  size_t start = 0;
  // For "a, ,b" the pieces are "a", a blank that is skipped, and "b"; start then becomes 6, past
  // the size of 5, and the loop ends. A trailing comma gives one last empty piece, also skipped.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string name = Trim(text.substr(start, end - start));
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

}  // namespace

// ---- TScreenAction ----------------------------------------------------------

TScreenAction::TScreenAction(ISolvanItem* item) {
  ActionName = ItemText(item, "name");
  Auto = ItemBool(item, "auto", false);
  // Actions are visible unless the item says otherwise, while auto and global have to be switched
  // on.
  Visible = ItemBool(item, "visible", true);
  Global = ItemBool(item, "global", false);
  for (std::string& command : CommaNames(ItemText(item, "command"))) Commands.insert(std::move(command));
}

bool TScreenAction::HandlesCommand(std::string_view command) const {
  return Visible && Commands.find(command) != Commands.end();
}

ComPtr<ISolvanItem> TScreenAction::GetCurrentState() {
  // An action without states, or with an index out of range, has no current state, so callers must
  // expect null.
  if (CurrentState < 0 || CurrentState >= States->Count()) return {};
  ComPtr<ISolvanItem> state = States->Item(CurrentState);
  // The caption is rewritten in the state item itself, so RunAction's copy and other readers of
  // this result get "Back" too.
  if (state && SameText(ItemText(state.get(), "caption"), "close")) OleCheck(state->put_Values(Variant("caption"), Variant("Back")));
  return state;
}

std::string TScreenAction::GetCurrentStateName() {
  ComPtr<ISolvanItem> state = GetCurrentState();
  return state ? ItemText(state.get(), "name") : std::string();
}

// False means either that no state has this name or that it was already current; the first state
// with a matching name wins.
bool TScreenAction::SetCurrentState(std::string_view state_name) {
  for (int32_t i = 0; i < States->Count(); ++i) {
    if (SameText(ItemText(States->Item(i).get(), "name"), state_name)) {
      const bool changed = i != CurrentState;
      CurrentState = i;
      return changed;
    }
  }
  return false;
}

bool TScreenAction::NextState() {
  // With fewer than two states there is nothing to advance to, and false spares the controls a
  // notification.
  if (!Auto || States->Count() < 2) return false;
  // Wraps to the start: with three states, index 2 gives 3 >= 3 and so 0.
  CurrentState = CurrentState + 1 >= States->Count() ? 0 : CurrentState + 1;
  return true;
}

// ---- TScreenActionList ------------------------------------------------------

TScreenActionList::TScreenActionList() : ActionLists(TDictionary::CreateCounted()) {}

// The first action of a name stays; a later one is refused and freed with the parameter.
bool TScreenActionList::Add(std::unique_ptr<TScreenAction> action) {
  if (by_name_.count(action->ActionName) != 0) return false;
  // Copied before the emplace because the action that holds the name is moved away in the same
  // call.
  std::string name = action->ActionName;
  by_name_.emplace(std::move(name), std::move(action));
  return true;
}

void TScreenActionList::LoadActions(TResourceStack* stack, xmlNode* actions) {
  if (actions == nullptr) return;
  for (xmlNode* child = actions->children; child != nullptr; child = child->next) {
    if (!IsElement(child, "action")) continue;
    auto attributes = TDictionary::CreateCounted();
    solvan::controls::ReadAttributeItem(stack, child, *attributes);
    auto action = std::make_unique<TScreenAction>(attributes.get());
    // Checked before the states are read, to save the work for a duplicate that Add would refuse
    // anyway.
    if (by_name_.count(action->ActionName) != 0) continue;
    for (xmlNode* state = child->children; state != nullptr; state = state->next) {
      if (!IsElement(state, "state")) continue;
      auto item = TDictionary::CreateCounted();
      solvan::controls::ReadAttributeItem(stack, state, *item);
      action->AddState(item.get());
    }
    // An action without any "state" element is dropped.
    if (action->StateCount() > 0) Add(std::move(action));
  }
}

void TScreenActionList::LoadActionList(xmlNode* action_list) {
  if (action_list == nullptr) return;
  const std::string name = ElementAttribute(action_list, "name");
  if (!name.empty()) ActionLists->SetValue(name, Variant(ElementAttribute(action_list, "actions")));
}

// Adds an action at run time under the same rules as LoadActions: at least one state and a name
// not yet taken. If reading or copying a state fails, OleCheck throws and the half-built action is
// freed without entering the list.
void TScreenActionList::AddAction(ISolvanItem* action_item, ISolvanItemList* states) {
  int32_t count = 0;
  if (states == nullptr || FAILED(states->get_Count(&count)) || count == 0) return;
  auto action = std::make_unique<TScreenAction>(action_item);
  if (by_name_.count(action->ActionName) != 0) return;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> source;
    OleCheck(states->get_Items(i, source.put()));
    // Each state goes into a dictionary of its own, so the action does not hold the caller's
    // items.
    auto copy = TDictionary::CreateCounted();
    OleCheck(copy->CopyFrom(source.get()));
    action->AddState(copy.get());
  }
  Add(std::move(action));
}

TScreenAction* TScreenActionList::FindByName(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second.get();
}

// Considers global actions only; others are reachable by command just through the controls that
// list them.
TScreenAction* TScreenActionList::FindByCommand(std::string_view command) const {
  for (const auto& [name, action] : by_name_)
    if (action->Global && action->HandlesCommand(command)) return action.get();
  return nullptr;
}

// Positions follow the order of by_name_, so adding an action can shift them; an index should not
// be kept across an Add.
TScreenAction* TScreenActionList::GetAction(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return std::next(by_name_.begin(), index)->second.get();
}

std::string TScreenActionList::ActionListText(std::string_view list_name) const {
  if (list_name.empty()) return {};
  return ItemText(ActionLists.get(), list_name);
}

// ---- TControlActions --------------------------------------------------------

void TControlActions::Append(const TScreenActionList* screen_actions, std::string_view name) {
  // A name already listed is skipped, so an action appears once per control, at the place where it
  // first came up. Names the screen does not know are ignored.
  if (screen_actions == nullptr || Contains(name)) return;
  if (TScreenAction* action = screen_actions->FindByName(name)) list_.emplace_back(action->ActionName, action);
}

void TControlActions::Load(const TScreenActionList* screen_actions, xmlNode* control_element) {
  if (control_element == nullptr) return;
  UseImages = solvan::controls::TextBool(ElementAttribute(control_element, "use_images"), true);
  UseCaptions = solvan::controls::TextBool(ElementAttribute(control_element, "use_captions"), true);
  for (std::string& command : CommaNames(ElementAttribute(control_element, "non_global"))) NonGlobal.insert(std::move(command));
  // The flags and the non-global commands above are read even when there are no screen actions.
  if (screen_actions == nullptr) return;
  // The named list comes first and the child elements follow; a child repeating a listed action
  // does not move it.
  for (const std::string& name : SplitCommaText(screen_actions->ActionListText(ElementAttribute(control_element, "list"))))
    Append(screen_actions, name);
  for (xmlNode* child = control_element->children; child != nullptr; child = child->next)
    if (IsElement(child, "action")) Append(screen_actions, ElementAttribute(child, "name"));
}

// Unlike the screen list's lookup, this one does not ask for Global: listing an action is enough
// for the control to answer its command.
TScreenAction* TControlActions::FindByCommand(std::string_view command) const {
  for (const auto& [name, action] : list_)
    if (action->HandlesCommand(command)) return action;
  return nullptr;
}

TScreenAction* TControlActions::FindByName(std::string_view name) const {
  for (const auto& [n, action] : list_)
    if (SameText(n, name)) return action;
  return nullptr;
}

TScreenAction* TControlActions::GetAction(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return list_[static_cast<size_t>(index)].second;
}

// An entry "*" in "non_global" stands for every command.
bool TControlActions::HandlesCommandItself(std::string_view command) const {
  return NonGlobal.count("*") != 0 || NonGlobal.find(command) != NonGlobal.end();
}

void TControlActions::InsertAction(const TScreenActionList* screen_actions, int32_t position,
                                   std::string_view action_name) {
  if (screen_actions == nullptr || Contains(action_name)) return;
  TScreenAction* action = screen_actions->FindByName(action_name);
  if (action == nullptr) return;
  // Negative positions count from the end: with three actions, -1 becomes 2, just before the last,
  // and -5 is held at 0. Positions past the end append, so 9 becomes 3. Both limits keep the
  // iterator below within the list.
  if (position < 0) position = std::max(0, position + Count());
  position = std::min(position, Count());
  list_.insert(list_.begin() + position, {action->ActionName, action});
}
