/*
 * Creates screens for plug-ins and owns what they need: the theme, the main window, the popup
 * forms and the shared caches. A request is checked against the host, the owner is found in the
 * queue, the file is resolved, and the screen is built into the main window or into a popup form
 * of its own. Failures are logged and come back as a null screen. The main window is made on the
 * first request and configured once from the settings, into which the theme's variables are drawn
 * too. Theme loading and display options therefore belong before the first screen.
 */
#include "host/screens/window/screen_engine.h"

#include <stdexcept>

#include "foundation/loggers.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/runtime/bus/message_queue.h"
#include "host/screens/controls/base_control.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/images/image_cache.h"
#include "host/screens/images/image_source.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/screen/solvan_screen.h"
#include "host/screens/screen/xml_doc_cache.h"
#include "host/screens/thumbs/image_resizer.h"
#include "host/screens/thumbs/thumbnail_db.h"
#include "host/screens/window/debug_windows.h"
#include "host/screens/window/screen_form.h"
#include "platform/gfx/pixel_store.h"
#include "platform/gfx/text.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/tray_icon.h"
#include "platform/ui/window_options.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::text::TryStrToFloatDot;
using solvan::screens::CloseThumbnailDatabase;
using solvan::screens::FreeControlInfoWindow;
using solvan::screens::OpenThumbnailDatabase;
using solvan::screens::SetControlInfo;
using solvan::screens::SetImageCache;
using solvan::screens::SetShowCellBorders;
using solvan::screens::SetXMLDocCache;

namespace ui = solvan::ui;

namespace {

constexpr const char* kServiceMode = "Cannot create screens in service mode";

// Empty both for a missing setting and when there is no host or no settings item, so callers need
// no checks of their own.
std::string Setting(IScreenHost* host, const char* name) {
  ISolvanItem* settings = host != nullptr ? host->Settings() : nullptr;
  return settings != nullptr ? solvan::controls::ItemText(settings, name) : std::string();
}

bool SettingBool(IScreenHost* host, const char* name, bool def) {
  ISolvanItem* settings = host != nullptr ? host->Settings() : nullptr;
  return settings != nullptr ? solvan::controls::ItemBool(settings, name, def) : def;
}

// Reads a number with a decimal point and drops the fraction: "12.7" gives 12. Blank text or text
// that is no number gives 0, which callers treat as not set.
int SettingInt(IScreenHost* host, const char* name) {
  double value = 0;
  return TryStrToFloatDot(Trim(Setting(host, name)), value) ? static_cast<int>(value) : 0;
}

// Gives 0 without a theme, for a variable whose lookup throws and for a value that is no number.
double ThemeNumber(TResourceStack* stack, const char* name) {
  if (stack == nullptr) return 0;
  double value = 0;
  try {
    return TryStrToFloatDot(VariantToString(stack->GetVariable(name)), value) ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string Translated(IScreenHost* host, const std::string& text) {
  ITranslator* translator = host != nullptr ? host->Translator() : nullptr;
  if (translator == nullptr) return text;
  std::string out;
  translator->Translate(text, &out);
  // An empty translation counts as none, so a caption never turns blank.
  return out.empty() ? text : out;
}

// One side of a popup: the whole usable length (0 or less), pixels (above 1)
// or a fraction of it.
int PopupLength(double wanted, int usable) {
  // With 1000 usable pixels, 0 gives 1000, 640 gives 640, 1800 is cut to 1000 and 0.5 gives 500.
  // Exactly 1 is a fraction, the whole length, and not one pixel.
  if (wanted <= 0) return usable;
  if (wanted > 1) return std::min(usable, static_cast<int>(wanted));
  return static_cast<int>(usable * wanted);
}

// Serves both directions, so it knows the words of both. With a pad of 20, 1000 usable and a
// length of 400, "left" gives 20, "right" gives 620, and anything else, empty text included,
// centres at 320.
int PopupStart(const std::string& align, int pad, int usable, int length) {
  if (SameText(align, "left") || SameText(align, "near") || SameText(align, "top")) return pad;
  if (SameText(align, "right") || SameText(align, "far") || SameText(align, "bottom")) return pad + usable - length;
  return pad + (usable - length) / 2;
}

}  // namespace

TScreenEngine::TScreenEngine(THostMaker main_object_host) : make_host_(main_object_host) { SetXMLDocCache(20); }

void TScreenEngine::Attach(TMainObject* main_object) {
  // Read before the reset below, which would lose the answer. It is true only when a main object
  // was attached and is now taken away.
  const bool leaving = main_object == nullptr && program_host_ != nullptr;
  // Cleared before the object it may point to is destroyed, so nothing run by Release can reach a
  // dead host.
  host_ = nullptr;
  program_host_.reset();
  // The main object goes at the end of the run (a halt frees nothing else):
  // its screens are gone, so the windows and caches go now.
  if (leaving) Release();
  // Without a maker the engine stays without a host, and NewScreen refuses until one is set.
  if (main_object == nullptr || make_host_ == nullptr) return;
  program_host_ = make_host_(main_object);
  host_ = program_host_.get();
}

TScreenEngine::~TScreenEngine() { Release(); }

void TScreenEngine::PrepareFirstScreen() { solvan::gfx::BeginLoadingFonts(); }

// Four bytes a pixel: 1920 by 1080 reserves 8294400 bytes. The sides are widened before they are
// multiplied, so the product is not limited to an int.
void TScreenEngine::ReserveFirstScreen(ui::Size screen) {
  // The window's pixels: a panel that covers the window paints straight into
  // them, and its own buffer takes memory only if something draws into it.
  if (screen.width > 0 && screen.height > 0)
    solvan::gfx::ReservePixelMemory(size_t(screen.width) * size_t(screen.height) * 4, 1);
}

// The forms go before the theme, because screens are created with a plain pointer to the stack.
// After an Attach that released everything, the destructor comes here again and finds these
// pointers empty.
void TScreenEngine::Release() {
  FreeControlInfoWindow();
  popups_.clear();
  main_window_.reset();
  stack_.reset();
  // The screens are gone: the resizer's workers and the thumbnails may go too.
  TGlobalImageResizer::Shutdown();
  CloseThumbnailDatabase();
  ::SetImageCache(0);
  SetXMLDocCache(0);
}

// ---- Loading steps ----

void TScreenEngine::LoadTheme(const std::string& default_folder, const std::string& theme_folder) {
  // The old theme goes first, so a failed load leaves none rather than the previous one.
  stack_.reset();
  try {
    stack_ = std::make_unique<TResourceMgr>(default_folder, theme_folder);
  } catch (const std::exception& e) {
    // Without a theme no screen can be made; each request says so.
    MainLogger->LogFmt("Unable to load the theme : %s", {std::string(e.what())});
    return;
  }
  if (host_ != nullptr) stack_->Translator = host_->Translator();
  // Matters when a theme is loaded again while the window exists; for the first load,
  // ApplyWindowSettings fills the area in later.
  if (main_window_) stack_->ScreenArea = static_cast<uint32_t>(main_window_->Width() * main_window_->Height());
}

// Options count by being present, whatever their value; a null command line has none. Call it
// before the main window is made, since show_screen_data_ is read only then.
void TScreenEngine::ApplyDisplayOptions(ISolvanItem* command_line) {
  auto has = [command_line](const char* name) {
    VARIANT_BOOL exists = VARIANT_FALSE;
    return command_line != nullptr && SUCCEEDED(command_line->Exists(name, &exists)) && exists != VARIANT_FALSE;
  };
  solvan::screens::SetScreenIdleEvents(!has("no-screen-idle"));
  SetShowCellBorders(has("show-cell-borders"));
  SetControlInfo(has("show-cell-borders") && !has("no-control-info"));
  show_screen_data_ = has("show-screen-data");
  // The general setting, its default when the settings hold none.
  const bool timeout_set = !Trim(Setting(host_, "url-image-timeout")).empty();
  // The 5 stands in only for a missing or blank setting; a written "0" is passed on as 0.
  solvan::screens::SetUrlImageTimeout(timeout_set ? SettingInt(host_, "url-image-timeout") : 5);
}

// The leading colons reach the free function; without them the name would mean this method and
// call itself without end.
void TScreenEngine::SetImageCache(int capacity) { ::SetImageCache(capacity); }

void TScreenEngine::OpenThumbnails(bool cache, const std::string& folder, int quality) {
  OpenThumbnailDatabase(cache, folder, quality);
}

std::string TScreenEngine::GetThemeVariable(const std::string& name) {
  if (!stack_) return {};
  try {
    return VariantToString(stack_->GetVariable(name));
  } catch (const std::exception&) {
    return {};
  }
}

void TScreenEngine::SetThemeVariable(const std::string& name, const std::string& value) {
  // Without a theme the value is dropped, and LoadTheme starts a new stack, so variables have to
  // be set after loading.
  if (stack_) stack_->SetVariable(name, Variant(value));
}

// ---- Screens ----

void TScreenEngine::CreateScreen(int32_t owner, const std::string& name, ISolvanItem* properties,
                                 ISolvanScreen** screen) {
  CopyToOut(NewScreen(owner, name, properties, nullptr), screen);
}

void TScreenEngine::CreatePopupScreen(int32_t owner, const std::string& name, ISolvanItem* properties, double width,
                                      double height, const std::string& horizontal_alignment,
                                      const std::string& vertical_alignment, ISolvanScreen** screen) {
  CopyToOut(NewPopupScreen(owner, name, properties, width, height, horizontal_alignment, vertical_alignment), screen);
}

// Builds a screen into the given form, or into the main window when window is null. The steps run
// from cheap checks to creation, so a refused role or an unknown owner leaves no window behind.
ComPtr<ISolvanScreen> TScreenEngine::NewScreen(int32_t owner, const std::string& name, ISolvanItem* properties,
                                               TScreenForm* window) {
  try {
    if (host_ == nullptr || host_->ServiceRole()) throw std::runtime_error(kServiceMode);
    TMessageQueue* queue = host_->Queue();
    // The owner is needed for more than its handle: relative screen names start at its folder, and
    // its menu item supplies the background and the module values.
    TPlugin* owner_record = queue != nullptr ? queue->FindByHandle(static_cast<uint32_t>(owner)) : nullptr;
    if (owner_record == nullptr) throw std::runtime_error("Unable to find plug-in with given handle");
    std::string file = ResolveRelativePath(owner_record->GetFolder(), name);
    // "home" becomes "home.screen", while a name with an extension of its own is kept.
    if (GetFileExtNoDot(ExtractWideFileName(file)).empty()) file += ".screen";
    if (window == nullptr) window = EnsureMainWindow();
    if (!stack_) throw std::runtime_error("No theme is loaded");

    const std::string background = owner_record->MenuItem ? owner_record->MenuItem->Get_Background() : "";
    std::string fallback;
    // Searches from the end of the queue for the first other plug-in whose menu item names a
    // background. If the last one has none and the one before it has "a.jpg", the fallback is
    // "a.jpg".
    for (int i = queue->PluginCount() - 1; i >= 0 && fallback.empty(); --i) {
      TPlugin* other = queue->PluginAt(i);
      if (other != owner_record && other->MenuItem) fallback = other->MenuItem->Get_Background();
    }
    // The language file may have changed since the theme was loaded.
    stack_->Translator = host_->Translator();
    ComPtr<ISolvanScreen> screen =
        TSolvanScreen::Create(window, background, fallback, file, stack_.get(), static_cast<uint32_t>(owner));
    // A plain pointer into the object that screen holds; it is valid only as long as that
    // reference.
    TSolvanScreen* record = TSolvanScreen::FromInterface(screen.get());
    // Applied before Build, so the properties are already there when the file is turned into
    // controls.
    record->ApplyCreationProperties(properties);
    // The record is in the queue before the file is built, so a failure in Build has to take it
    // out again, as the handler below does.
    host_->AddToQueue(record->Record());
    try {
      host_->LogDebug(Format("Loading screen \"%s\"", {name}));
      record->Build();
      host_->LogDebug(Format("Created screen \"%s\"", {name}));
      // An owner without a menu item gets none of these values, not even the current user.
      if (IMenuitem* item = owner_record->MenuItem.get()) {
        ISolvanItem* data = record->ScreenData();
        OleCheck(data->put_Values(Variant("title"), Variant(item->Get_Caption())));
        OleCheck(data->put_Values(Variant("icon"), Variant(item->Get_Image())));
        OleCheck(data->put_Values(Variant("module-caption"), Variant(item->Get_Caption())));
        OleCheck(data->put_Values(Variant("module-desc"), Variant(item->Get_Description())));
        OleCheck(data->put_Values(Variant("module-icon"), Variant(item->Get_Image())));
        std::string user;
        // The value is left out when nobody is logged in, so a screen can tell that from an empty
        // name.
        if (host_->CurrentUser(&user)) OleCheck(data->put_Values(Variant("current-user"), Variant(user)));
        const std::string sponsor = Trim(item->GetAttribute("sponsor-image"));
        if (!sponsor.empty()) OleCheck(data->put_Values(Variant("sponsor-image"), Variant(sponsor)));
      }
    } catch (...) {
      // Releasing the only reference takes the record out of the queue and frees it.
      screen = nullptr;
      throw;
    }
    return screen;
  } catch (const std::exception& e) {
    // Takes in each failure derived from std::exception, from a missing owner to a broken file;
    // any other exception goes on to the caller.
    MainLogger->LogFmt("Failed to launch screen \"%s\" from (%d) : %s", {name, owner, std::string(e.what())});
    return nullptr;
  }
}

ComPtr<ISolvanScreen> TScreenEngine::NewPopupScreen(int32_t owner, const std::string& name, ISolvanItem* properties,
                                                    double width, double height,
                                                    const std::string& horizontal_alignment,
                                                    const std::string& vertical_alignment) {
  // NewScreen makes the same test, but only after a popup form would have been built for nothing.
  if (host_ == nullptr || host_->ServiceRole()) {
    MainLogger->LogFmt("Failed to create popup screen \"%s\" : %s", {name, std::string(kServiceMode)});
    return nullptr;
  }
  FreeIdlePopups();
  // Comes before the pads are read: making the window can write the user's own pads into the
  // theme.
  TScreenForm* main = EnsureMainWindow();
  auto popup = std::make_unique<TScreenForm>(nullptr, true);
  const int pad_top = ResolveRelativeSize(main->Height(), ThemeNumber(stack_.get(), "screen-ypad"), 0.5);
  const int pad_left = ResolveRelativeSize(main->Width(), ThemeNumber(stack_.get(), "screen-xpad"), 0.5);
  // The pad counts on both sides. A main window 1920 wide with a pad of 60 leaves 1800; a width of
  // 0.5 is then 900, and centred it starts at 60 + 450 = 510.
  const int usable_width = main->Width() - 2 * pad_left;
  const int usable_height = main->Height() - 2 * pad_top;
  const int popup_width = PopupLength(width, usable_width);
  const int popup_height = PopupLength(height, usable_height);
  const int left = PopupStart(horizontal_alignment, pad_left, usable_width, popup_width);
  const int top = PopupStart(vertical_alignment, pad_top, usable_height, popup_height);
  // The popup is a form of its own and is placed in screen coordinates, while left and top are
  // relative to the main window.
  const ui::Point at = main->FormToScreen({left, top});
  popup->SetBounds({at.x, at.y, popup_width, popup_height});
  if (properties != nullptr && solvan::controls::ItemBool(properties, "transparent", false)) {
    // Stays opaque when "alpha" is missing, no number or outside 0 to 255; 128 gives an opacity of
    // about 0.5.
    double alpha = 255;
    if (!TryStrToFloatDot(Trim(solvan::controls::ItemText(properties, "alpha")), alpha) || alpha < 0 || alpha > 255)
      alpha = 255;
    ui::SetFormOpacity(*popup, static_cast<int>(alpha) / 255.0);
  }
  TScreenForm* window = popup.get();
  window->OnScreenGone = [this] {
    // One pass frees every idle popup, so several screens that go before the loop runs need only
    // one posted call.
    if (free_posted_) return;
    free_posted_ = true;
    // The screen still holds its panel while it tells the form.
    MessageLoop::Instance().Post([this, alive = std::weak_ptr<int>(alive_)] {
      // The engine may be gone when the loop gets here. The lock fails then, and this is not
      // touched.
      if (alive.lock()) FreeIdlePopups();
    });
  };
  // Until its screen is built, the form has no children and looks idle to FreeIdlePopups, so the
  // earlier clean-up has to come before this line.
  popups_.push_back(std::move(popup));
  ComPtr<ISolvanScreen> screen = NewScreen(owner, name, properties, window);
  // A failed screen leaves its form without children, so the empty popup goes at once.
  if (!screen) FreeIdlePopups();
  return screen;
}

void TScreenEngine::FreeIdlePopups() {
  // Cleared before the forms are freed, so a screen that goes from here on posts a new call.
  free_posted_ = false;
  std::erase_if(popups_, [](const std::unique_ptr<TScreenForm>& p) { return p->Children().empty(); });
}

bool TScreenEngine::ScreenOwner(TPlugin* record, uint32_t* owner) {
  auto* screen = dynamic_cast<TSolvanScreen*>(record);
  // A record of another kind, or null, gives false and leaves *owner as it was.
  if (screen == nullptr) return false;
  *owner = screen->OwnerHandle();
  return true;
}

void TScreenEngine::CloseScreen(TPlugin* record, bool show_previous) {
  if (auto* screen = dynamic_cast<TSolvanScreen*>(record)) screen->Close(show_previous);
}

// ---- The main window ----

TScreenForm* TScreenEngine::EnsureMainWindow() {
  if (!main_window_) main_window_ = std::make_unique<TScreenForm>(nullptr, false, show_screen_data_);
  // Called on every request, but it does its work once, and again only after RebootStarting has
  // cleared the flag.
  ApplyWindowSettings();
  return main_window_.get();
}

void TScreenEngine::ApplyWindowSettings() {
  TScreenForm* form = main_window_.get();
  if (form == nullptr || settings_applied_) return;
  IScreenHost* host = host_;
  const std::string icon = host != nullptr ? host->SmallIconFile() : std::string();
  if (!icon.empty()) form->CoolTrayIcon()->SetIconFile(icon, nullptr);
  const std::string title = host != nullptr ? host->ApplicationTitle() : std::string();
  form->SetCaption(title);
  form->CoolTrayIcon()->SetTooltip(title);
  ui::SetFormSizeable(*form, SettingBool(host, "screen-sizable", false));
  ui::SetFormStayOnTop(*form, SettingBool(host, "screen-ontop", false));

  const std::vector<ui::Monitor> monitors = ui::Monitors();
  const ui::Monitor* primary = nullptr;
  const ui::Monitor* secondary = nullptr;
  for (const ui::Monitor& m : monitors)
    if (m.primary && primary == nullptr) primary = &m;
  // With more than one further monitor, the first in the list is the secondary one.
  for (const ui::Monitor& m : monitors)
    if (!m.primary && secondary == nullptr) secondary = &m;
  const std::string which = Setting(host, "screen-monitor");
  // The words must match exactly. Any other value, or a monitor that is not there, places the
  // window by the whole screen.
  const ui::Monitor* monitor = which == "primary" ? primary : which == "secondary" ? secondary : nullptr;
  int left = SettingInt(host, "screen-left"), top = SettingInt(host, "screen-top");
  int width = SettingInt(host, "screen-width"), height = SettingInt(host, "screen-height");
  // Keeps the settings as written, before the monitor's offset and the replacement of zero sizes
  // below.
  form->ConfiguredBounds = {left, top, left + width, top + height};
  if (monitor != nullptr) {
    // The position is relative to the chosen monitor. For one at x 1920 that is 1280 wide, a left
    // and a width of 0 give a window at 1920 that is 1280 wide.
    left += monitor->bounds.x;
    top += monitor->bounds.y;
    if (width == 0) width = monitor->bounds.width;
    if (height == 0) height = monitor->bounds.height;
  } else {
    const ui::Size screen = ui::ScreenSize();
    if (width == 0) width = screen.width;
    if (height == 0) height = screen.height;
  }
  form->SetBounds({left, top, width, height});

  // Hiding for good wins over the delay; a delay of 0 or less leaves the form's own value.
  if (SettingBool(host, "pointer-hide", false))
    ui::SetPointerHidden(true);
  else if (const int seconds = SettingInt(host, "pointer-hide-time"); seconds > 0)
    form->PointerHideSeconds = seconds;

  form->SetTrayCaptions(false);
  ui::TrayIcon* tray = form->CoolTrayIcon();
  for (size_t i = 0; i < tray->Menu().size(); ++i) tray->SetCaption(i, Translated(host, tray->Menu()[i].caption));
  form->SetTrayIconEnabled(SettingBool(host, "tray-icon", true));

  // Pads go in only when the user has set them, so the theme's own stay otherwise, while hot_track
  // is always replaced. A theme loaded later gets these values only once settings_applied_ has
  // been cleared and the settings run again.
  if (stack_) {
    for (const char* pad : {"screen-xpad", "screen-ypad"})
      if (const std::string value = Setting(host, pad); !value.empty()) stack_->SetVariable(pad, Variant(value));
    stack_->SetVariable("hot_track", Variant(SettingBool(host, "hot-track", false) ? "True" : "False"));
    stack_->ScreenArea = static_cast<uint32_t>(form->Width() * form->Height());
  }
  // Set last, so settings that failed half-way with an exception are tried again on the next
  // request.
  settings_applied_ = true;
}

bool TScreenEngine::MainWindowRect(int* left, int* top, int* width, int* height) {
  // On false the four results are left untouched, so the caller must test the answer first.
  if (!main_window_) return false;
  const ui::Rect b = main_window_->Bounds();
  *left = b.x;
  *top = b.y;
  *width = b.width;
  *height = b.height;
  return true;
}

void TScreenEngine::HideMainWindow() {
  if (main_window_) main_window_->MinimizeToTray();
}

void TScreenEngine::UnhideMainWindow() {
  if (main_window_) main_window_->RestoreFromTray();
}

void TScreenEngine::InternetMessage() {
  if (main_window_) main_window_->HandleInternetMessage();
}

// Keeps the window from ending the program as its screens close. With the theme gone, a later
// request fails in NewScreen with a log line.
void TScreenEngine::SystemClosing() {
  if (main_window_) main_window_->TerminateWhenEmpty = false;
  stack_.reset();
}

// First of three steps, followed by RebootClosed and RebootDone. Closing all screens empties the
// window, which must not end the program here.
void TScreenEngine::RebootStarting() {
  if (!main_window_) return;
  main_window_->TerminateWhenEmpty = false;
  // The window itself is kept; the next request configures it again from the settings of that
  // time.
  settings_applied_ = false;
}

void TScreenEngine::RebootClosed() {
  if (main_window_) main_window_->HideAll();
  // Emptied so that pictures and screen files changed on disk are read anew after the restart.
  ClearImageCache();
  ClearXMLDocCache();
}

// Restores what RebootStarting switched off, so from here an empty window counts as the end again.
void TScreenEngine::RebootDone() {
  if (main_window_) main_window_->TerminateWhenEmpty = true;
}
