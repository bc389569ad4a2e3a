// Screen actions: what a screen can do, the commands that trigger it and its
// states (each an item of free values such as a caption and an image).
//
// TScreenActionList is the screen's list (one per screen, shared by all its
// controls); TControlActions the actions one control offers, pointing into
// the screen's list. Names and commands compare without regard to case.
//
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"

typedef struct _xmlNode xmlNode;
class TResourceStack;

// Orders texts by their case-folded form.
struct TFoldedLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

class TScreenAction {
 public:
  // Reads name, command, auto, global and visible from the item; no states yet.
  explicit TScreenAction(ISolvanItem* item);

  // Visible and listing the command.
  bool HandlesCommand(std::string_view command) const;
  // The current state (none out of range); a caption "close" reads "Back" from then on.
  solvan::com::ComPtr<ISolvanItem> GetCurrentState();
  std::string GetCurrentStateName();
  // True when the first state of that name became current and the index changed.
  bool SetCurrentState(std::string_view state_name);
  // Auto actions with two states or more: the next state, wrapping; true.
  bool NextState();

  void AddState(ISolvanItem* state) { solvan::objects::OleCheck(States->Add(state)); }
  int32_t StateCount() const { return States->Count(); }

  std::string ActionName;
  std::set<std::string, TFoldedLess> Commands;
  bool Auto = false;
  bool Global = false;
  solvan::com::ComPtr<TSolvanItemList> States = TSolvanItemList::Create();
  int32_t CurrentState = 0;
  bool Visible = true;
};

class TScreenActionList {
 public:
  TScreenActionList();

  // The action elements among the children of an actions element; a name
  // already taken keeps its first definition; an action without states is dropped.
  void LoadActions(TResourceStack* stack, xmlNode* actions);
  // An action_list element: name -> comma text of action names.
  void LoadActionList(xmlNode* action_list);
  // Nothing for an empty states list or a name already taken; the states are copied.
  void AddAction(ISolvanItem* action_item, ISolvanItemList* states);

  TScreenAction* FindByName(std::string_view name) const;
  // The first global action in name order that handles the command.
  TScreenAction* FindByCommand(std::string_view command) const;
  TScreenAction* GetAction(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(by_name_.size()); }
  // The comma text of the action list of that name ("" when none).
  std::string ActionListText(std::string_view list_name) const;

  solvan::com::ComPtr<TDictionary> ActionLists;

 private:
  // Takes the action unless its name is taken; answers whether it did.
  bool Add(std::unique_ptr<TScreenAction> action);

  std::map<std::string, std::unique_ptr<TScreenAction>, TFoldedLess> by_name_;
};

class TControlActions {
 public:
  // use_images, use_captions, non_global, list and the action children of a
  // control element.
  void Load(const TScreenActionList* screen_actions, xmlNode* control_element);

  // The first action in the control's order that handles the command.
  TScreenAction* FindByCommand(std::string_view command) const;
  TScreenAction* FindByName(std::string_view name) const;
  TScreenAction* GetAction(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(list_.size()); }
  bool Contains(std::string_view name) const { return FindByName(name) != nullptr; }
  // The control handles the command before the screen's global actions.
  bool HandlesCommandItself(std::string_view command) const;
  // Inserts a screen action the control does not list yet; a negative
  // position counts from the end; the position is capped at the count.
  void InsertAction(const TScreenActionList* screen_actions, int32_t position, std::string_view action_name);

  bool UseImages = true;
  bool UseCaptions = true;
  std::set<std::string, TFoldedLess> NonGlobal;

 private:
  void Append(const TScreenActionList* screen_actions, std::string_view name);

  std::vector<std::pair<std::string, TScreenAction*>> list_;
};
