// ISolvanMenu: how plug-ins fill and drive a grid. TGridControlIntfOf<I>
// serves I (ISolvanMenu or an interface derived from it) for one grid and
// forwards every call to it; the interfaces of the controls derived from the
// grid extend it from slot 41.
//
// Items handed out are the grid's own (a plug-in's changes repaint them),
// except where a copy is said. Out values are cleared before the work.
//
// Threading: user-interface thread only.
#pragma once

#include "host/controls/grid/grid_control.h"
#include "host/screens/controls/control_interface.h"
#include "interfaces/menu.h"

// The parts of the interface that are more than one forward.
namespace grid_intf {
solvan::com::ComPtr<ISolvanItem> Selected(TGridControl& grid);
// The item is already in the grid when it is returned; the plug-in fills in its values afterwards.
solvan::com::ComPtr<ISolvanItem> Add(TGridControl& grid);
// The grid's own search also reports an index, which is dropped here: the caller gets just the
// item.
solvan::com::ComPtr<ISolvanItem> FindItem(TGridControl& grid, const std::string& key, const solvan::oleauto::Variant& value);
// The entries themselves never enter the grid, so the list stays the caller's and can be reused. A
// null list adds nothing.
void AddItems(TGridControl& grid, ISolvanItemList* items);
// A snapshot in display order: adding to the returned list or removing from it leaves the grid as
// it is.
solvan::com::ComPtr<ISolvanItemList> ItemList(TGridControl& grid);
}  // namespace grid_intf

template <class I>
class TGridControlIntfOf : public TControlInterfaceOf<I> {
 public:
  using TControlInterfaceOf<I>::TControlInterfaceOf;

  HRESULT get_Count(int32_t* count) override {
    return this->Safe([&] { *count = Grid().Count(); }, count);
  }
  // By the COM rule for interface out parameters, the caller owns a reference to what it receives
  // and must release it.
  HRESULT get_Selected(ISolvanItem** item) override {
    return this->Safe([&] { solvan::com::CopyToOut(grid_intf::Selected(Grid()), item); }, item);
  }
  HRESULT Add(ISolvanItem** item) override {
    return this->Safe([&] { solvan::com::CopyToOut(grid_intf::Add(Grid()), item); }, item);
  }
  HRESULT Clear() override {
    return this->Safe([&] { Grid().ClearItems(true); });
  }
  HRESULT get_Mode(std::string* mode) override {
    return this->Safe([&] { *mode = Grid().CurrentMode(); }, mode);
  }
  HRESULT put_Mode(const std::string& mode) override {
    return this->Safe([&] { Grid().SetMode(mode); });
  }
  HRESULT FindItem(const std::string& key, const solvan::oleauto::Variant& value, ISolvanItem** item) override {
    return this->Safe([&] { solvan::com::CopyToOut(grid_intf::FindItem(Grid(), key, value), item); }, item);
  }
  HRESULT get_Items(int32_t index, ISolvanItem** item) override {
    return this->Safe([&] { solvan::com::CopyToOut(Grid().GetItem(index), item); }, item);
  }
  HRESULT PushSelection() override {
    return this->Safe([&] { Grid().PushSelection(); });
  }
  HRESULT PopSelection() override {
    return this->Safe([&] { Grid().PopSelection(); });
  }
  HRESULT Sort() override {
    return this->Safe([&] { Grid().Sort(); });
  }
  HRESULT get_SortKey(std::string* key) override {
    return this->Safe([&] { *key = Grid().SortKey(); }, key);
  }
  HRESULT put_SortKey(const std::string& key) override {
    return this->Safe([&] { Grid().SetSortKey(key); });
  }
  HRESULT get_SortAscending(VARIANT_BOOL* ascending) override {
    // VARIANT_TRUE is -1 and not 1, so the bool is converted rather than assigned.
    return this->Safe([&] { *ascending = solvan::oleauto::ToVariantBool(Grid().SortAscending()); }, ascending);
  }
  HRESULT put_SortAscending(VARIANT_BOOL ascending) override {
    // Comparing with VARIANT_FALSE takes any nonzero value as true, so a caller passing 1 gets the
    // same result as one passing -1.
    return this->Safe([&] { Grid().SetSortAscending(ascending != VARIANT_FALSE); });
  }
  HRESULT get_SelectedIndex(int32_t* index) override {
    return this->Safe([&] { *index = Grid().SelectedIndex(); }, index);
  }
  HRESULT put_SelectedIndex(int32_t index) override {
    return this->Safe([&] { Grid().SelectIndex(index); });
  }
  HRESULT Remove(ISolvanItem* item) override {
    return this->Safe([&] { Grid().RemoveItem(item); });
  }
  HRESULT get_Buttons(std::string* name) override {
    return this->Safe([&] { *name = Grid().GetButtonsName(); }, name);
  }
  HRESULT put_Buttons(const std::string& name) override {
    return this->Safe([&] { Grid().ShowButtons(name); });
  }
  HRESULT SetButtonState(const std::string& group, const std::string& button, const std::string& state) override {
    return this->Safe([&] { Grid().SetButtonState(group, button, state); });
  }
  HRESULT GetButtonState(const std::string& group, const std::string& button, std::string* state) override {
    return this->Safe([&] { *state = Grid().GetButtonState(group, button); }, state);
  }
  HRESULT SetButtonVisible(const std::string& group, const std::string& button, VARIANT_BOOL visible) override {
    return this->Safe([&] { Grid().SetButtonVisible(group, button, visible != VARIANT_FALSE); });
  }
  HRESULT AddItems(ISolvanItemList* items) override {
    return this->Safe([&] { grid_intf::AddItems(Grid(), items); });
  }
  HRESULT get_ItemList(ISolvanItemList** items) override {
    return this->Safe([&] { solvan::com::CopyToOut(grid_intf::ItemList(Grid()), items); }, items);
  }
  HRESULT CancelImage(const std::string& image) override {
    return this->Safe([&] { Grid().CancelImage(image); });
  }
  HRESULT put_TotalCount(int32_t count) override {
    return this->Safe([&] { Grid().SetTotalCount(count); });
  }

 protected:
  // The cast is unchecked, so this interface may be constructed only for a control that is a
  // TGridControl. The methods above call Grid() inside the lambda and not before it, so the
  // control is not touched until Safe runs the work.
  TGridControl& Grid() const { return static_cast<TGridControl&>(this->Control()); }
};

class TGridControlIntf : public TGridControlIntfOf<ISolvanMenu> {
 public:
  using TGridControlIntfOf::TGridControlIntfOf;
};
