#pragma once
// The screen engine as the main program sees it: the theme, the caches, the
// main window with its settings, and the screens and popup screens that
// plug-ins ask for.
//
// Threading: user-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/runtime/program/screen_engine.h"
#include "platform/ui/geometry.h"

class TMessageQueue;
class TResourceStack;
class TScreenForm;

// What the engine needs of the program (the main object answers it; tests
// give one of their own).
class IScreenHost {
 public:
  virtual ~IScreenHost() = default;
  virtual bool ServiceRole() = 0;
  virtual TMessageQueue* Queue() = 0;
  // Inserts a new record after the records of its kind and sends it "plugin.loaded".
  virtual void AddToQueue(TPlugin* record) = 0;
  // The host record's debug log.
  virtual void LogDebug(const std::string& text) = 0;
  // The user logged in last; false when nobody is.
  virtual bool CurrentUser(std::string* user) = 0;
  // The general settings' values.
  virtual ISolvanItem* Settings() = 0;
  virtual ITranslator* Translator() = 0;
  // The small icon file of the brand; empty when none.
  virtual std::string SmallIconFile() = 0;
  virtual std::string ApplicationTitle() = 0;
};

class TScreenEngine final : public IScreenEngine {
 public:
  // The host that serves the engine for an attached main object (the
  // program gives one; without it an attached main object brings none).
  using THostMaker = std::unique_ptr<IScreenHost> (*)(TMainObject* main_object);

  // Opens the screen file cache. The control types are the program's to
  // register before the first screen loads.
  explicit TScreenEngine(THostMaker main_object_host = nullptr);
  ~TScreenEngine() override;

  // While the main thread waits for the display to open: the fonts'
  // configuration loads on a thread of its own meanwhile. Any thread.
  static void PrepareFirstScreen();
  // The memory of the first full-screen screen, made present on a thread of
  // its own ahead of the first paint. Any thread.
  static void ReserveFirstScreen(solvan::ui::Size screen);

  // The host the engine serves; Attach of a main object installs one over it.
  void SetHost(IScreenHost* host) { host_ = host; }

  // ---- IScreenEngine ----
  void Attach(TMainObject* main_object) override;
  void LoadTheme(const std::string& default_folder, const std::string& theme_folder) override;
  // Also the image download time-out, from the setting "url-image-timeout".
  void ApplyDisplayOptions(ISolvanItem* command_line) override;
  void SetImageCache(int capacity) override;
  void OpenThumbnails(bool cache, const std::string& folder, int quality) override;
  std::string GetThemeVariable(const std::string& name) override;
  void SetThemeVariable(const std::string& name, const std::string& value) override;
  void CreateScreen(int32_t owner, const std::string& name, ISolvanItem* properties,
                    ISolvanScreen** screen) override;
  void CreatePopupScreen(int32_t owner, const std::string& name, ISolvanItem* properties, double width,
                         double height, const std::string& horizontal_alignment,
                         const std::string& vertical_alignment, ISolvanScreen** screen) override;
  bool ScreenOwner(TPlugin* record, uint32_t* owner) override;
  void CloseScreen(TPlugin* record, bool show_previous) override;
  bool MainWindowRect(int* left, int* top, int* width, int* height) override;
  void HideMainWindow() override;
  void UnhideMainWindow() override;
  void InternetMessage() override;
  void SystemClosing() override;
  void RebootStarting() override;
  void RebootClosed() override;
  void RebootDone() override;

  // A screen on window (the main window when null); none, after logging
  // why, when it cannot be made.
  solvan::com::ComPtr<ISolvanScreen> NewScreen(int32_t owner, const std::string& name, ISolvanItem* properties,
                                  TScreenForm* window);
  solvan::com::ComPtr<ISolvanScreen> NewPopupScreen(int32_t owner, const std::string& name, ISolvanItem* properties,
                                       double width, double height, const std::string& horizontal_alignment,
                                       const std::string& vertical_alignment);
  // Once per main window and load.
  void ApplyWindowSettings();

  TScreenForm* MainWindow() const { return main_window_.get(); }
  TResourceStack* ResourceStack() const { return stack_.get(); }
  // Popup windows that still hold a screen or wait to be freed.
  int PopupCount() const { return static_cast<int>(popups_.size()); }
  // Frees the popup windows whose screen is gone.
  void FreeIdlePopups();

 private:
  TScreenForm* EnsureMainWindow();
  // Frees the windows, the theme and the caches.
  void Release();

  THostMaker make_host_;
  IScreenHost* host_ = nullptr;
  std::unique_ptr<IScreenHost> program_host_;
  std::unique_ptr<TResourceStack> stack_;
  std::unique_ptr<TScreenForm> main_window_;
  std::vector<std::unique_ptr<TScreenForm>> popups_;
  bool settings_applied_ = false;
  bool show_screen_data_ = false;
  bool free_posted_ = false;
  // Posted work finds the engine gone through this.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
