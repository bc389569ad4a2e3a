// What the main program needs of the screen engine: the theme, the caches,
// the main window and the screens of plug-ins. The program installs one
// engine at start; without one the user-interface instance loads no theme,
// shows no window and makes no screen. The runtime knows the engine only
// through this interface.
//
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/host.h"

class TMainObject;
class TPlugin;

class IScreenEngine {
 public:
  virtual ~IScreenEngine() = default;

  // The main object the engine serves (null when it goes).
  virtual void Attach(TMainObject* main_object) = 0;

  // ---- Loading steps ----
  // Theme resources over the default and the theme folder.
  virtual void LoadTheme(const std::string& default_folder, const std::string& theme_folder) = 0;
  // The screen-engine switches of the command line ("no-screen-idle",
  // "show-cell-borders", "no-control-info", "show-screen-data").
  virtual void ApplyDisplayOptions(ISolvanItem* command_line) = 0;
  // The decoded-image cache; capacity 0: none.
  virtual void SetImageCache(int capacity) = 0;
  virtual void OpenThumbnails(bool cache, const std::string& folder, int quality) = 0;
  // The theme's variables ("screen-xpad", "screen-ypad"); empty without a theme.
  virtual std::string GetThemeVariable(const std::string& name) = 0;
  virtual void SetThemeVariable(const std::string& name, const std::string& value) = 0;

  // ---- Screens of plug-ins ----
  virtual void CreateScreen(int32_t owner, const std::string& name, ISolvanItem* properties,
                            ISolvanScreen** screen) = 0;
  virtual void CreatePopupScreen(int32_t owner, const std::string& name, ISolvanItem* properties, double width,
                                 double height, const std::string& horizontal_alignment,
                                 const std::string& vertical_alignment, ISolvanScreen** screen) = 0;
  // When the record is a screen: true, with its owner's handle.
  virtual bool ScreenOwner(TPlugin* record, uint32_t* owner) = 0;
  // Closes a screen record (nothing for other records).
  virtual void CloseScreen(TPlugin* record, bool show_previous) = 0;

  // ---- The main window ----
  // Its place, when it exists.
  virtual bool MainWindowRect(int* left, int* top, int* width, int* height) = 0;
  // "system.hide", "system.unhide" and "system.internet.*".
  virtual void HideMainWindow() = 0;
  virtual void UnhideMainWindow() = 0;
  virtual void InternetMessage() = 0;
  // The system closes: closing the last screen no longer ends the program,
  // and the theme goes.
  virtual void SystemClosing() = 0;
  // An in-process reboot: before the system closes (the window's settings
  // are applied again later), after it closed (every screen hidden, the
  // caches emptied), and when it is loaded again.
  virtual void RebootStarting() = 0;
  virtual void RebootClosed() = 0;
  virtual void RebootDone() = 0;
};
