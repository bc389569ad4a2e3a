/*
 * Shows one level of a library navigator as a grid and turns commands into moves of that
 * navigator. SELECT arrives in ForwardsSelect and goes down; "back" and "control.jump-to-view"
 * arrive in HandleMessage. After a move, Rebuild reads the whole level anew and then an event is
 * sent, so a receiver finds the new list in place. The navigator holds the position, while the
 * grid's selection stack holds the choices made on the way down: ForwardsSelect leaves one entry
 * there and Back takes it off.
 */
#include "host/controls/views/views_control.h"

#include "host/controls/grid/grid_interface.h"
#include "host/screens/controls/item_values.h"
#include "interfaces/menu_views.h"
#include "platform/com/com_runtime.h"

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::SameText;

namespace ui = solvan::ui;
using solvan::controls::ItemText;

namespace {

// The outward interface: the methods pass their work to the control inside Safe, which supplies
// the HRESULT, so an exception from OleCheck need not cross the interface.
class TViewsIntf : public TGridControlIntfOf<ISolvanViews> {
 public:
  using TGridControlIntfOf::TGridControlIntfOf;

  HRESULT put_Navigator(ISLViewNavigator* navigator) override {
    return Safe([&] { Views().SetNavigator(navigator); });
  }
  HRESULT Refresh() override {
    return Safe([&] { Views().Rebuild(); });
  }
  HRESULT Back(VARIANT_BOOL* moved) override {
    return Safe([&] { *moved = ToVariantBool(Views().Back()); }, moved);
  }
  HRESULT JumpToView(const std::string& name) override {
    return Safe([&] { Views().JumpToView(name); });
  }

 private:
  TViewsControl& Views() const { return ControlAs<TViewsControl>(); }
};

// The value by reference: it is read only after the call that fills it.
bool Flag(HRESULT hr, const VARIANT_BOOL& value) {
  // The result is checked first, so the flag of a failed call is not used.
  OleCheck(hr);
  return value != VARIANT_FALSE;
}

}  // namespace

TViewsControl::TViewsControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TGridControl(owner, std::move(properties), stack) {
  TypeName = "views";
}

TViewsControl::~TViewsControl() = default;

ComPtr<ISolvanControl> TViewsControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanViews*>(new TViewsIntf(this)));
}

ISLViewNavigator* TViewsControl::Navigator() const { return navigator_.get(); }

// A null navigator is allowed and leaves the list empty.
void TViewsControl::SetNavigator(ISLViewNavigator* navigator) {
  navigator_ = ComPtr<ISLViewNavigator>(navigator);
  Rebuild();
}

void TViewsControl::Rebuild() {
  // Saved before the items are cleared. Push and pop are paired within this method on both ways
  // out, so entries that ForwardsSelect left on the stack stay where they are.
  PushSelection();
  try {
    ClearItems(true);
    if (navigator_) {
      std::string mode;
      OleCheck(navigator_->get_Mode(&mode));
      SetMode(mode);
      VARIANT_BOOL at_items = VARIANT_FALSE;
      const bool items_level = Flag(navigator_->get_AtItems(&at_items), at_items);
      ComPtr<ISLItemList> items;
      std::string section;
      // On the view and group levels the list stays null and the entries get just a caption and an
      // image.
      if (items_level) {
        OleCheck(navigator_->get_Items(items.put()));
        OleCheck(navigator_->get_SectionName(&section));
      }
      int32_t count = 0;
      OleCheck(navigator_->get_EntryCount(&count));
      for (int32_t i = 0; i < count; ++i) {
        ComPtr<TGridItem> entry = NewItem();
        if (items_level && items) {
          ComPtr<ISLItem> item;
          // Items and entries run in step: item i supplies the values of the entry whose name and
          // image are read at i.
          OleCheck(items->get_Items(i, item.put()));
          if (item) {
            ComPtr<ISolvanItem> tags;
            OleCheck(item->get_Tags(tags.put()));
            // The tags go in first, so the values set below have the last word over a tag of the
            // same name, such as "id" or "caption".
            if (tags) OleCheck(static_cast<ISolvanItem*>(entry.get())->CopyFrom(tags.get()));
            std::string location, external_id;
            int32_t id = 0;
            OleCheck(item->get_Location(&location));
            OleCheck(item->get_ID(&id));
            OleCheck(item->get_ExternalID(&external_id));
            entry->SetValue("file", Variant(location));
            entry->SetValue("id", Variant(id));
            entry->SetValue("external-id", Variant(external_id));
            entry->SetValue("section", Variant(section));
          }
        }
        std::string name, image;
        OleCheck(navigator_->get_EntryName(i, &name));
        OleCheck(navigator_->get_EntryImage(i, &image));
        entry->SetValue("caption", Variant(name));
        entry->SetValue("image", Variant(image));
        AddItem(entry);
      }
    }
  } catch (...) {
    // Without this pop a failed rebuild would leave an extra selection on the stack, and the next
    // Back would take the wrong one.
    PopSelection();
    throw;
  }
  PopSelection();
}

// Goes down one level when the selected entry is a view or a group, and then returns false so that
// the owner does not see the SELECT. On the item level the grid's own answer stands.
bool TViewsControl::ForwardsSelect() {
  const bool passes = TGridControl::ForwardsSelect();
  if (!navigator_ || GetSelectedItem() == nullptr) return passes;
  VARIANT_BOOL at_items = VARIANT_FALSE;
  if (Flag(navigator_->get_AtItems(&at_items), at_items)) return passes;
  // Stays on the stack until Back. With "Bowie" at index 1, the 1 waits beneath the pair that
  // Rebuild pushes and pops, and Back selects it again.
  PushSelection();
  VARIANT_BOOL entered = VARIANT_FALSE;
  // The index refers to the list still shown, so this has to come before Rebuild.
  OleCheck(navigator_->Select(SelectedIndex(), &entered));
  Rebuild();
  if (CanTakeFocus()) {
    SetFocus();
    if (Count() > 0) SelectIndex(0);
  }
  if (ComPtr<ISolvanMessage> m = NewControlMessage("advanced")) OleCheck(m->Send());
  return false;
}

bool TViewsControl::Back() {
  if (!navigator_) return false;
  VARIANT_BOOL moved = VARIANT_FALSE;
  // A refused move leaves the list, the stack and the events untouched.
  if (!Flag(navigator_->Back(&moved), moved)) return false;
  Rebuild();
  // Must follow Rebuild: the saved index belongs to the upper level's list, which exists only now.
  PopSelection();
  if (ComPtr<ISolvanMessage> m = NewControlMessage("back")) OleCheck(m->Send());
  return true;
}

bool TViewsControl::HandleMessage(ISolvanSystem* system, ISolvanMessage* message) {
  if (message != nullptr) {
    VARIANT_BOOL is_back = VARIANT_FALSE;
    VARIANT_BOOL can_go_back = VARIANT_FALSE;
    // A failing IsCommand counts as "not back" and does not throw. When the navigator cannot go
    // back, the command falls through to the grid, so at the top level it can reach the owner.
    if (navigator_ && SUCCEEDED(message->IsCommand("back", &is_back)) && is_back != VARIANT_FALSE &&
        Flag(navigator_->get_CanGoBack(&can_go_back), can_go_back)) {
      Back();
      return false;
    }
    std::string subject;
    OleCheck(message->get_Subject(&subject));
    if (SameText(subject, "control.jump-to-view")) {
      JumpToView(ItemText(message, "view"));
      return false;
    }
  }
  return TGridControl::HandleMessage(system, message);
}

void TViewsControl::JumpToView(const std::string& name) {
  if (!navigator_) return;
  ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  std::string section_name;
  OleCheck(navigator_->get_SectionName(&section_name));
  ComPtr<ISLSection> section;
  OleCheck(library->OpenSection(section_name, VARIANT_FALSE, section.put()));
  // No section, no jump: the navigator has not moved yet.
  if (!section) return;
  int32_t count = 0;
  OleCheck(section->get_ViewCount(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISLView> view;
    OleCheck(section->get_Views(i, view.put()));
    std::string view_name;
    if (view) OleCheck(view->get_Name(&view_name));
    // An exact comparison, so "albums" does not find "Albums". When no name matches, the loop ends
    // without a move or an event.
    if (!view || view_name != name) continue;
    // Climbs to the list of views, and does so only once the name is found.
    for (;;) {
      VARIANT_BOOL can_go_back = VARIANT_FALSE, at_top = VARIANT_FALSE;
      if (!Flag(navigator_->get_CanGoBack(&can_go_back), can_go_back)) break;
      if (Flag(navigator_->get_AtTop(&at_top), at_top)) break;
      VARIANT_BOOL moved = VARIANT_FALSE;
      if (!Flag(navigator_->Back(&moved), moved)) break;
    }
    VARIANT_BOOL entered = VARIANT_FALSE;
    // The view's index in the section serves as the entry's index on the top level, which holds
    // only after the climb above: "Albums", the second view, is entry 1.
    OleCheck(navigator_->Select(i, &entered));
    Rebuild();
    if (ComPtr<ISolvanMessage> m = NewControlMessage("jump-to-view")) OleCheck(m->Send());
    return;
  }
}
