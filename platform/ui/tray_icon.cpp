/*
 * Shows an icon with a menu in the notification area, keeping the settings in TrayIcon and passing
 * them to a TrayPeer that owns the GTK objects. Without GTK no peer is made and the settings stay
 * in the members. With GTK the peer is made after the first frames; setters called earlier only
 * store, and MakePeer then applies what was stored. Events go the other way, from the peer's
 * signal handlers through the owner's Send methods to the callbacks.
 */
#include "platform/ui/tray_icon.h"

#include <gtk/gtk.h>

#include "platform/ui/application.h"
#include "platform/ui/backend.h"

namespace solvan::ui {

// The status icon is deprecated in GTK 3 but is what the desktop's
// notification area (the system tray protocol) shows.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class TrayPeer {
 public:
  explicit TrayPeer(TrayIcon& owner) : owner_(owner) {
    icon_ = gtk_status_icon_new_from_icon_name("video-display");
    // Stays hidden until MakePeer has applied the stored settings, so the themed picture does not
    // show up first.
    gtk_status_icon_set_visible(icon_, FALSE);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(OnPopup), this);
  }
  ~TrayPeer() {
    // The handlers carry a bare pointer to this peer, so they are cut off before anything is torn
    // down.
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    DropMenu();
  }

  void SetVisible(bool visible) { gtk_status_icon_set_visible(icon_, visible ? TRUE : FALSE); }
  bool Embedded() const { return gtk_status_icon_is_embedded(icon_) != FALSE; }
  void SetTooltip(const std::string& text) { gtk_status_icon_set_tooltip_text(icon_, text.c_str()); }
  bool SetIconFile(const std::string& file, std::string* error) {
    GdkPixbuf* pixbuf = LoadImagePixbuf(file, error);
    if (pixbuf == nullptr) return false;
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    // The status icon holds its own reference to the picture.
    g_object_unref(pixbuf);
    return true;
  }
  void Rebuild() {
    DropMenu();
    // A new menu is only floating: the peer keeps the reference it sinks.
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    const auto& items = owner_.Menu();
    for (size_t i = 0; i < items.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(items[i].caption.c_str());
      // Index 0 is stored as a null pointer and reads back as 0, so the first item works like the
      // others.
      g_object_set_data(G_OBJECT(item), "solvan-index", GSIZE_TO_POINTER(i));
      g_signal_connect(item, "activate", G_CALLBACK(OnItem), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
  }

 private:
  void DropMenu() {
    if (menu_ == nullptr) return;
    // Destroying makes GTK let go of the menu and its items; the unref then gives up the reference
    // taken in Rebuild.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }

  static gboolean OnButton(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* peer = static_cast<TrayPeer*>(self);
    if (event->button != 1) return FALSE;
    // GDK reports both single presses of a double click before the double press, so OnLeftDown
    // runs twice ahead of OnDoubleClick.
    if (event->type == GDK_2BUTTON_PRESS)
      peer->owner_.SendDoubleClick();
    else if (event->type == GDK_BUTTON_PRESS)
      peer->owner_.SendLeftDown();
    // FALSE lets GTK go on with the event; the right button needs that to raise popup-menu.
    return FALSE;
  }
  static void OnPopup(GtkStatusIcon*, guint, guint, gpointer self) {
    auto* peer = static_cast<TrayPeer*>(self);
    if (peer->menu_ != nullptr) gtk_menu_popup_at_pointer(GTK_MENU(peer->menu_), nullptr);
  }
  static void OnItem(GtkMenuItem* item, gpointer self) {
    const size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "solvan-index"));
    // The handler may rebuild the menu and destroy this item, so the index is read first and
    // nothing is used afterwards.
    static_cast<TrayPeer*>(self)->owner_.SendMenuClick(index);
  }

  TrayIcon& owner_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

TrayIcon::TrayIcon() {
  if (!UsingGtk()) return;
  // Looking up and scaling the themed picture costs more than the whole first
  // paint of the main window, and the desktop embeds the icon only after some
  // turns of the loop anyway: the status icon is made after the first frames.
  make_work_ = RunAfterFirstFrames([this] {
    // Zero marks the work as done: the destructor has nothing left to cancel, and
    // InNotificationArea starts to ask the peer.
    make_work_ = 0;
    MakePeer();
  });
}

TrayIcon::~TrayIcon() {
  // The waiting work captures this and must not run once the object is gone.
  if (make_work_ != 0) CancelAfterFirstFrames(make_work_);
}

void TrayIcon::MakePeer() {
  if (peer_ || !UsingGtk()) return;
  peer_ = std::make_unique<TrayPeer>(*this);
  if (!icon_file_.empty()) peer_->SetIconFile(icon_file_, nullptr);
  if (!tooltip_.empty()) peer_->SetTooltip(tooltip_);
  if (!menu_.empty()) peer_->Rebuild();
  peer_->SetVisible(visible_);
}

void TrayIcon::SetVisible(bool visible) {
  visible_ = visible;
  if (peer_) peer_->SetVisible(visible);
}

bool TrayIcon::InNotificationArea() const {
  if (!visible_ || make_work_ != 0) return false;
  // With no work waiting, a missing peer means headless, where the test's setting answers.
  return peer_ ? peer_->Embedded() : headless_area_;
}

bool TrayIcon::SetIconFile(const std::string& file, std::string* error) {
  // The peer takes the file directly; icon_file_ is only what MakePeer will load later.
  if (peer_) return peer_->SetIconFile(file, error);
  // Loaded only to find out now whether the file can be read, while the caller can still get the
  // reason. The picture is thrown away and MakePeer reads the file again.
  cairo_surface_t* s = LoadImageSurface(file, error);
  if (s == nullptr) return false;
  cairo_surface_destroy(s);
  icon_file_ = file;
  return true;
}

void TrayIcon::SetTooltip(const std::string& text) {
  tooltip_ = text;
  if (peer_) peer_->SetTooltip(text);
}

void TrayIcon::SetMenu(std::vector<MenuItem> items) {
  // Stored before the rebuild, because the peer reads the items back through Menu().
  menu_ = std::move(items);
  if (peer_) peer_->Rebuild();
}

void TrayIcon::SetCaption(size_t index, const std::string& caption) {
  // An index past the end is ignored.
  if (index >= menu_.size()) return;
  menu_[index].caption = caption;
  if (peer_) peer_->Rebuild();
}

void TrayIcon::SendDoubleClick() {
  if (OnDoubleClick) OnDoubleClick();
}

void TrayIcon::SendLeftDown() {
  if (OnLeftDown) OnLeftDown();
}

void TrayIcon::SendMenuClick(size_t index) {
  if (index >= menu_.size()) return;
  // The handler may change the menu.
  auto handler = menu_[index].on_click;
  if (handler) handler();
}

}  // namespace solvan::ui
