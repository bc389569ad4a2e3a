// The interface objects of controls: what plug-ins hold of a control.
//
// TControlInterfaceOf<I> serves I (ISolvanControl or an interface derived
// from it) for one control and implements the control slots 7 to 13; each
// control's own interface class derives from it and adds its slots:
//   class TLabelIntf : public TControlInterfaceOf<ISolvanLabel> { ... };
// TControlInterface is the plain one behind ISolvanControl.
//
// A plug-in may keep the interface after the screen freed the control: the
// control clears the link when it goes, and from then on every method
// answers an error result without touching the control.
//
// Threading: user-interface thread only.
#pragma once

#include <stdexcept>

#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"

class TBaseControl;

// The link from an interface object to its control.
class TControlLink {
 public:
  explicit TControlLink(TBaseControl* control) : control_(control) {}
  virtual ~TControlLink() = default;
  // The control; throws when it has been freed.
  TBaseControl& Control() const;
  bool Alive() const { return control_ != nullptr; }
  void Detach() { control_ = nullptr; }

 private:
  TBaseControl* control_;
};

// The control slots, shared by every interface class.
namespace control_intf {
std::string Name(TBaseControl& c);
bool Visible(TBaseControl& c);
void PutVisible(TBaseControl& c, bool visible);
bool Focused(TBaseControl& c);
void SetFocus(TBaseControl& c);
solvan::com::ComPtr<ISolvanScreen> Screen(TBaseControl& c);
bool CanFocus(TBaseControl& c);
}  // namespace control_intf

template <class I>
class TControlInterfaceOf : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, I>, public TControlLink {
  using Base = solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, I>;

 public:
  // Counted; iid is the interface served through IDispatch.
  TControlInterfaceOf(TBaseControl* control, const IID& iid = I::kIID) : Base(iid, true), TControlLink(control) {}

  HRESULT get_Name(std::string* name) override {
    return this->Safe([&] { *name = control_intf::Name(Control()); }, name);
  }
  HRESULT get_Visible(VARIANT_BOOL* visible) override {
    return this->Safe([&] { *visible = solvan::oleauto::ToVariantBool(control_intf::Visible(Control())); }, visible);
  }
  HRESULT put_Visible(VARIANT_BOOL visible) override {
    return this->Safe([&] { control_intf::PutVisible(Control(), visible != VARIANT_FALSE); });
  }
  HRESULT get_Focused(VARIANT_BOOL* focused) override {
    return this->Safe([&] { *focused = solvan::oleauto::ToVariantBool(control_intf::Focused(Control())); }, focused);
  }
  HRESULT SetFocus() override {
    return this->Safe([&] { control_intf::SetFocus(Control()); });
  }
  HRESULT get_Screen(ISolvanScreen** screen) override {
    return this->Safe([&] { solvan::com::CopyToOut(control_intf::Screen(Control()), screen); }, screen);
  }
  HRESULT get_CanFocus(VARIANT_BOOL* can_focus) override {
    return this->Safe([&] { *can_focus = solvan::oleauto::ToVariantBool(control_intf::CanFocus(Control())); }, can_focus);
  }

 protected:
  // The control as the type that made this interface; throws when it has been freed.
  template <class C>
  C& ControlAs() const {
    return static_cast<C&>(Control());
  }
};

class TControlInterface : public TControlInterfaceOf<ISolvanControl> {
 public:
  using TControlInterfaceOf::TControlInterfaceOf;
};
