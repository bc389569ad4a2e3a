// The up-down control ("updown" in screen files): one value shown as text
// with a down arrow (previous, smaller, earlier) and an up arrow (next,
// larger, later) on its right. Four kinds: an item list (the value is the
// selected item), a whole number, a date and a time of day. Every accepted
// change of the value is sent as "selection-changed".
//
// Dates and times are held packed (two-second steps); the date kind's limits
// are days relative to today, taken anew at each test. The ends clamp, they
// never wrap.
//
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/objects/item_list.h"
#include "host/screens/controls/base_control.h"
#include "platform/gfx/types.h"

class TFrameResource;
class TImageResource;
class TTextFormatResource;

class TUpDownControl : public TBaseControl {
 public:
  enum TKind : uint8_t { ukList = 0, ukNumeric = 1, ukDate = 2, ukTime = 3 };
  enum TArrow : uint8_t { uaNone = 0, uaDown = 1, uaUp = 2 };

  TUpDownControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TUpDownControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  // The "item" children.
  void LoadChildNodes(xmlNode* element) override;
  // Commands only: the up-down does not take "control.visible".
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;

  // ISolvanUpDown.
  int32_t Count() const;
  solvan::com::ComPtr<ISolvanItem> Selected() const { return ItemAt(selected_); }
  solvan::com::ComPtr<ISolvanItem> Add();
  void Clear();
  // A new empty item when the index names none (or the kind has no list).
  solvan::com::ComPtr<ISolvanItem> ItemAt(int32_t index) const;
  int32_t SelectedIndex() const { return kind_ == ukList ? selected_ : -1; }
  void PutSelectedIndex(int32_t index);
  void SelectByValue(const std::string& name, const solvan::oleauto::Variant& value);
  solvan::oleauto::Variant Value() const;
  void PutValue(const solvan::oleauto::Variant& value);

  TKind Kind() const { return kind_; }
  TArrow Arrow() const { return arrow_; }
  // The number, or the packed date-time of the date and time kinds.
  int32_t RawValue() const { return value_; }
  bool CanDecrease() const;
  bool CanIncrease() const;
  void Decrease();
  void Increase();
  // The highlighted arrow, then the arrow state brought up to date.
  void SetArrow(TArrow arrow);
  std::string FormatValue();

  // The local date-time that the date and time kinds count from; nullptr
  // restores the system's. Tests fix it so that no run depends on the day.
  using TNowFunction = double (*)();
  static void SetNowFunction(TNowFunction now);

  solvan::gfx::Rect TextBox() const;
  solvan::gfx::Rect DownBox() const;
  solvan::gfx::Rect UpBox() const;

 protected:
  void PaintControl(const Rect& clip) override;
  void Click() override;
  void MouseUp(const solvan::ui::MouseEvent& e) override;
  bool MouseWheel(const solvan::ui::WheelEvent& e) override;
  void FocusEnter() override;
  void FocusExit() override;

 private:
  void AppendItem(const solvan::com::ComPtr<TDictionary>& item);
  void UpdateArrowState();
  void Changed();
  void Select(int32_t index);
  void PaintArrow(solvan::gfx::Graphics& g, const solvan::gfx::Rect& box, int padding, bool highlighted,
                  bool focused, bool usable, TImageResource* image);

  TKind kind_ = ukList;
  solvan::com::ComPtr<TSolvanItemList> items_;
  int32_t selected_ = -1;
  TArrow arrow_ = uaNone;
  int32_t value_ = 0;
  std::string caption_;
  double padding_ = 4, image_padding_ = 0.25, spacing_ = 4;
  float disabled_alpha_ = 0.1f;
  int32_t min_ = 0, max_ = 100, step_ = 1;
  std::string date_time_format_;
  solvan::ui::Point last_click_{-1, -1};

  std::unique_ptr<TImageResource> down_image_, up_image_;
  std::unique_ptr<TTextFormatResource> sel_format_, unsel_format_;
  std::unique_ptr<TFrameResource> sel_frame_, unsel_frame_;
};
