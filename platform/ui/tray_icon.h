#pragma once
// An icon in the desktop's notification area with a popup menu.
//
// Under GTK the icon is a status icon, made once the shown windows have been
// drawn (until then the settings are kept and InNotificationArea is false); whether
// the desktop shows it is InNotificationArea (false where the desktop has no
// notification area, and always headless unless a test says otherwise). The menu opens on the right
// button; a left press and a double click are reported. Headless, the Send*
// entry points stand in for the user.
//
// Threading: user-interface thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace solvan::ui {

class TrayPeer;

class TrayIcon {
 public:
  struct MenuItem {
    std::string caption;
    std::function<void()> on_click;
  };

  TrayIcon();
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Shown in the notification area while visible.
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  // Whether the desktop shows the icon now.
  bool InNotificationArea() const;
  // Headless only: whether a notification area exists.
  void SetHeadlessNotificationArea(bool present) { headless_area_ = present; }

  // The picture of the icon; false, with the reason, when it cannot be read.
  bool SetIconFile(const std::string& file, std::string* error);
  void SetTooltip(const std::string& text);

  const std::vector<MenuItem>& Menu() const { return menu_; }
  void SetMenu(std::vector<MenuItem> items);
  void SetCaption(size_t index, const std::string& caption);

  std::function<void()> OnDoubleClick;
  std::function<void()> OnLeftDown;

  // From the back end, or a test.
  void SendDoubleClick();
  void SendLeftDown();
  void SendMenuClick(size_t index);

 private:
  void MakePeer();

  bool visible_ = false;
  bool headless_area_ = false;
  std::vector<MenuItem> menu_;
  std::string icon_file_;
  std::string tooltip_;
  unsigned make_work_ = 0;
  std::unique_ptr<TrayPeer> peer_;
};

}  // namespace solvan::ui
