// The screen object: what a plug-in gets when it asks for a screen. A bus
// record of its own (kind 25, named "screen." + the file's name) with a panel
// on the window that shows it; it routes commands (screen actions, the
// focused control, the owning plug-in), feeds published data into its data
// item and controls, answers requests for its data, and reports showing,
// hiding and idle time.
//
// Lifetime: the host makes it with Create, adds Record() to the queue and
// calls Build. Plug-ins hold the interface Create answers; releasing its
// last reference destroys the screen (its close messages when it is shown,
// its record out of the queue, the panel and every control freed). The
// queue's own reference to the record does not keep the screen.
//
// Threading: user-interface thread only (delivery, timers, window work).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/runtime/bus/plugin_record.h"
#include "host/screens/controls/control_screen.h"
#include "host/screens/screen/screen_cells.h"

namespace solvan::ui {
class Form;
class Timer;
}  // namespace solvan::ui

class TSolvanScreen;

namespace solvan::screens {

// What a screen needs of the window that shows it: the main window with its
// stack of panels, or a popup form.
class IScreenForm {
 public:
  virtual ~IScreenForm() = default;
  virtual solvan::ui::Form& Window() = 0;
  virtual bool IsPopup() const = 0;
  // Hides the shown panel (remembering it and its focus) and shows this one.
  virtual void PushScreen(solvan::ui::Control* panel) = 0;
  // Hides the panel; with show_previous the one beneath comes back. True
  // when the panel was visible and is now hidden.
  virtual bool PopScreen(solvan::ui::Control* panel, bool show_previous) = 0;
  // The panel is about to be freed.
  virtual void ScreenRemoved(solvan::ui::Control* panel) = 0;
  // The debug window of screen data.
  virtual bool ShowsScreenData() const { return false; }
  virtual void ShowScreenData(ISolvanItem* /*data*/) {}
};

// The panel of one screen: fills its form, starts hidden, paints nothing.
class TScreenPanel final : public TScreenPanelBase {
 public:
  TScreenPanel(solvan::ui::Form& form, TSolvanScreen* screen);
  ~TScreenPanel() override;
  void ControlInserted(TBaseControl* control) override;
  bool destroying = false;

 private:
  void WindowVisibility(bool visible) override;
  TSolvanScreen* screen_;
};

// The host's option "no-screen-idle" turns idle events off for every screen.
void SetScreenIdleEvents(bool on);
bool ScreenIdleEvents();

}  // namespace solvan::screens

class TSolvanScreen final : public TPlugin, public solvan::controls::TControlScreen {
 public:
  // The record, its panel (hidden) on the form and its data item. Not built.
  static solvan::com::ComPtr<ISolvanScreen> Create(solvan::screens::IScreenForm* form, const std::string& owner_background,
                                      const std::string& fallback_background, const std::string& file_name,
                                      TResourceStack* theme_stack, uint32_t owner_handle);
  // The screen behind an interface Create answered; null for any other.
  static TSolvanScreen* FromInterface(ISolvanScreen* screen);
  ~TSolvanScreen() override;

  TPlugin* Record() { return this; }
  solvan::screens::IScreenForm* ScreenForm() const { return form_; }
  // NoFocus and Transparent from the host's creation properties ("no-focus",
  // "transparent": true when the value is true).
  void ApplyCreationProperties(ISolvanItem* properties);
  // Frees every control of the panel and builds the screen from its file;
  // raises what the loader raises.
  void Build();
  int32_t GetKind() override { return 25; }
  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;

  // ---- ISolvanScreen, as the interface forwards it (raising on errors) ----
  solvan::com::ComPtr<ISolvanControl> GetControl(const std::string& name);
  void Show();
  bool Close(bool show_previous);
  int32_t GetTimeout() const { return Timeout; }
  void PutTimeout(int32_t seconds);
  uint32_t GetBackgroundColor() const;
  void PutBackgroundColor(uint32_t argb);
  void FocusNext(bool forward);
  void Repaint();
  std::string GetActionState(const std::string& action);
  void PutActionState(const std::string& action, const std::string& state);
  bool GetActionVisible(const std::string& action);
  void PutActionVisible(const std::string& action, bool visible);
  bool IsVisible() const;
  void BeginUpdate() { Updating = true; }
  void EndUpdate();
  void AddAction(ISolvanItem* action, ISolvanItemList* states);
  void SetControlAction(const std::string& control, const std::string& action, int32_t position);

  // ---- The screen as its controls see it ----
  uint32_t ScreenHandle() const override { return Handle(); }
  std::string ScreenName() const override { return Name(); }
  uint32_t OwnerHandle() const override { return owner_handle_; }
  IMessageQueue* MessageQueue() const override { return Queue.get(); }
  ISolvanScreen* ScreenInterface() override { return interface_; }
  ISolvanSystem* ScreenSystem() override;
  ISolvanItem* ScreenData() override;
  solvan::ui::Control* Panel() override { return panel_; }
  TScreenActionList* Actions() override;
  std::vector<solvan::com::ComPtr<ISolvanItem>> EventItems(const std::string& event_name) override;
  void LogDebug(const std::string& text) override { TPlugin::LogDebug(text); }

  const std::string FileName;
  TResourceStack* const ThemeStack;
  const std::string OwnerBackground;
  const std::string FallbackBackground;
  bool Built = false;
  bool NoFocus = false;
  bool Transparent = false;
  bool ForwardCommands = false;
  bool Updating = false;
  int32_t Timeout = 0;
  int32_t IdleSeconds = 0;
  TScreenCells* Cells = nullptr;
  solvan::com::ComPtr<TDictionary> Data;

 private:
  friend class solvan::screens::TScreenPanel;
  friend class TScreenInterface;
  TSolvanScreen(solvan::screens::IScreenForm* form, const std::string& owner_background,
                const std::string& fallback_background, const std::string& file_name, TResourceStack* theme_stack,
                uint32_t owner_handle);

  // Pass on (true) or consumed.
  bool Process(ISolvanSystem* system, ISolvanMessage* message);
  bool RouteCommand(ISolvanSystem* system, ISolvanMessage* message);
  void ForwardCommand(const std::string& command, TBaseControl* target);
  void FeedData(ISolvanMessage* message);
  // The form's focused control when it belongs to this screen.
  TBaseControl* FocusedControl();
  void Send(const std::string& subject);
  void DataChanged();
  void VisibilityChanged(bool visible);
  void IdleTick();
  void FreeControls();
  // Close messages when shown, the record out of the queue, the panel freed.
  void Destroy();

  solvan::screens::IScreenForm* form_;
  uint32_t owner_handle_;
  solvan::screens::TScreenPanel* panel_ = nullptr;
  ISolvanScreen* interface_ = nullptr;  // not counted: the interface holds the screen
  std::unique_ptr<solvan::ui::Timer> idle_timer_;
  std::unique_ptr<solvan::ui::Timer> timeout_timer_;
  TScreenActionList no_actions_;
  bool destroyed_ = false;
};
