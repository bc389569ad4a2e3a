/*
 * Gives a plug-in its view of the host: messages, data feeds, logs, saved state, menus, timers,
 * and calls passed on to the record's InternalSystem. The interface methods run their work inside
 * Safe and hand it their out parameters, while the private helpers throw through OleCheck. Much of
 * the work hangs on record_, which may be null; methods that need it then do nothing or give a
 * blank, false or empty answer. Outgoing messages are made by MessageFromPlugin, so they carry the
 * record as their source, and timers come back through OnTimerExpired as messages to handle_.
 * Install has to run before the message bus can create these objects.
 */
#include "host/runtime/system/system_object.h"

#include <filesystem>
#include <system_error>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "host/runtime/bus/message_queue.h"
#include "foundation/plugin_kit/plugin_log.h"
#include "host/runtime/system/system_services.h"
#include "host/runtime/system/usage_log.h"
#include "interfaces/library.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::com::TRefCounted;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::text::SameAsciiText;
using solvan::text::SameText;
using solvan::kit::DebugLogPrefix;
using solvan::kit::MainLogPrefix;
using solvan::bus::SetSystemObjectFactory;
using solvan::system::DownloadTextFrom;
using solvan::system::ExecuteCommandRules;
using solvan::system::ExpandSystemText;
using solvan::system::FillProgramInfo;
using solvan::system::InstalledGeneralPluginName;
using solvan::system::InstalledPluginItems;
using solvan::system::LoadStateFile;
using solvan::system::NewSolvanInstrumentation;
using solvan::system::SaveStateFile;
using solvan::system::ScreenshotFiles;
using solvan::system::StateFileNameFor;
using solvan::system::SubMenuItemsFor;

namespace {
ComPtr<ISolvanItem> NewCountedItem() { return ComPtr<ISolvanItem>(TDictionary::CreateCounted()); }
ComPtr<ISolvanItemList> NewCountedList() { return ComPtr<ISolvanItemList>(TSolvanItemList::Create()); }
}  // namespace

TSystem::TSystem(TPlugin* record)
    : TSolvanIntfImpl(ISolvanSystem::kIID, true), record_(record), instrumentation_(NewSolvanInstrumentation()) {
  // The callback holds a plain this pointer. That works because timers_ is a member of the same
  // object, so the object must stay at one address.
  timers_.OnTimer = [this](int32_t id, int32_t target, int32_t count, ISolvanItem* values,
                           const std::string& subject) { OnTimerExpired(id, target, count, values, subject); };
  // Counted up here and down to nothing in the destructor's own counter; the difference between
  // the two is the number of system objects still alive.
  ++SystemObjectsCreated;
}

TSystem::~TSystem() { ++SystemObjectsDestroyed; }

// The bus gets only a function pointer, so it can create system objects without knowing this
// class.
void TSystem::Install() { SetSystemObjectFactory(&TSystem::Create); }

ComPtr<IRecordSystem> TSystem::Create(TPlugin& record) { return MakeCom<TSystem>(&record); }

namespace {

// The system object's ISolvanMessageOrigin; it keeps the system object alive.
class TMessageOrigin final : public TRefCounted<ISolvanMessageOrigin> {
 public:
  // system_ is there to call IsMessageFromPlugin, which the interface does not offer, and keep_
  // holds the counted reference that keeps system_ valid. The system object stores no reference
  // back, so the two do not keep each other alive.
  explicit TMessageOrigin(TSystem* system) : system_(system), keep_(static_cast<ISolvanSystem*>(system)) {}
  void IsFromPlugin(ISolvanMessage* message, const std::string& plugin_id, VARIANT_BOOL* result) override {
    *result = ToVariantBool(system_->IsMessageFromPlugin(message, plugin_id));
  }

 private:
  TSystem* system_;
  ComPtr<ISolvanSystem> keep_;
};

}  // namespace

// Decides by where the queue places the message's source handle. A local sender is compared by the
// plug-in id the queue knows for it, a sender in another instance by name, and an unknown handle
// gives false.
bool TSystem::IsMessageFromPlugin(ISolvanMessage* message, const std::string& plugin_id) {
  if (!message || plugin_id.empty() || !record_) return false;
  // The lookup needs the concrete sender class; with no queue, or one of another kind, the origin
  // cannot be told and the answer is false.
  auto* queue = dynamic_cast<TMessageSender*>(record_->Queue.get());
  if (!queue) return false;
  int32_t source = 0;
  OleCheck(message->get_SourceHandle(&source));
  // The interface carries handles as int32_t while the queue looks them up unsigned; the cast
  // keeps the bits, so -1 would become 4294967295.
  const TMessageSender::TSender sender = queue->FindSender(static_cast<uint32_t>(source));
  switch (sender.Where) {
    case TMessageSender::TSender::Local:
      return !sender.PluginId.empty() && SameText(sender.PluginId, plugin_id);
    case TMessageSender::TSender::OtherInstance: {
      // The other instance names each plug-in record after its description,
      // and carries that name as the message's source name.
      std::string source_name;
      OleCheck(message->get_SourceName(&source_name));
      const std::string name = InstalledGeneralPluginName(plugin_id);
      // An id without an installed name must not match, or a message with a blank source name
      // would pass as coming from that plug-in.
      return !name.empty() && source_name == name;
    }
    case TMessageSender::TSender::Nobody:
      break;
  }
  return false;
}

// Two interfaces are answered by separate objects rather than by this class; the rest, and a null
// out pointer, go to the base class.
HRESULT TSystem::QueryInterface(const IID& iid, void** out) {
  if (out && iid == ISolvanMessageOrigin::kIID) {
    // Each query makes a new origin object. Detach passes its reference to the caller, who has to
    // release it.
    ComPtr<ISolvanMessageOrigin> origin = MakeCom<TMessageOrigin>(this);
    *out = origin.Detach();
    return S_OK;
  }
  if (out && iid == ISolvanInstrumentation::kIID) {
    if (!instrumentation_) {
      *out = nullptr;
      // COM expects the out pointer to be null when the interface is refused, so it is cleared
      // before this return.
      return E_NOINTERFACE;
    }
    return instrumentation_->QueryInterface(iid, out);
  }
  return TSolvanIntfImpl::QueryInterface(iid, out);
}

// Blank when there is no record or no internal system, so callers need no check of their own.
std::string TSystem::CurrentUser() {
  std::string user;
  if (record_ && record_->InternalSystem) record_->InternalSystem->GetCurrentUser(&user);
  return user;
}

// Without a menu item the name depends on the plug-in alone; with one, the menu item's id and the
// current user go in as well, so the same plug-in keeps separate state for each. The name is
// worked out at each call, so a change of user between loading and saving leads to another file.
std::string TSystem::StateFileName() {
  if (!record_ || !record_->Description) return std::string();
  IMenuitem* menu = record_->MenuItem.get();
  // The leading :: is needed because the member GetDataFolder would otherwise hide the global
  // function.
  return StateFileNameFor(::GetDataFolder(), record_->GetPluginId(), menu != nullptr, menu ? menu->Get_Id() : 0,
                          menu ? CurrentUser() : std::string());
}

// Returns null without a record, so callers have to test the result before using it.
ComPtr<ISolvanMessage> TSystem::MessageFromPlugin(const std::string& subject) {
  if (!record_) return nullptr;
  ComPtr<ISolvanMessage> message;
  OleCheck(record_->CreateMessage(subject, std::string(), message.put()));
  return message;
}

// Turns an expired timer into a message with the subject given when the timer was added. The
// target is the handle stored with the timer, which for timers added in this class is handle_, so
// a plug-in's timers report to itself.
void TSystem::OnTimerExpired(int32_t timer_id, int32_t target_handle, int32_t count, ISolvanItem* values,
                             const std::string& subject) {
  ComPtr<ISolvanMessage> message = MessageFromPlugin(subject);
  if (!message) return;
  OleCheck(message->put_Values(Variant("timer-handle"), Variant(timer_id)));
  OleCheck(message->put_Values(Variant("timer-count"), Variant(count)));
  if (values) OleCheck(message->CopyFrom(values));
  OleCheck(message->SendTo(target_handle));
}

// ---- Messages and masks ----

HRESULT TSystem::NewMessage(const std::string& subject, ISolvanMessage** message) {
  return Safe([&] { CopyToOut(MessageFromPlugin(subject), message); }, message);
}

HRESULT TSystem::AddSubjectMask(const std::string& mask) {
  return Safe([&] { masks_.Add(mask); });
}

HRESULT TSystem::RemoveSubjectMask(const std::string& mask) {
  return Safe([&] { masks_.Remove(mask); });
}

HRESULT TSystem::CloseMe() {
  // Sends the close message at most once. The flag is set before sending, so a call that comes in
  // while the message is under way does nothing; it also stays set if sending fails.
  return Safe([&] {
    if (closed_) return;
    closed_ = true;
    if (ComPtr<ISolvanMessage> m = MessageFromPlugin("plugin.close")) OleCheck(m->SendTo(1));
  });
}

HRESULT TSystem::Shutdown() {
  // Has no flag like CloseMe, so each call sends another message.
  return Safe([&] {
    if (ComPtr<ISolvanMessage> m = MessageFromPlugin("system.shutdown")) OleCheck(m->SendTo(1));
  });
}

// Shared by the four data feed methods. It uses Send, not SendTo, since a feed message names no
// target handle.
void TSystem::SendDataFeed(const std::string& subject, const std::string& feed_subject, ISolvanItem* values) {
  ComPtr<ISolvanMessage> m = MessageFromPlugin(subject);
  if (!m) return;
  if (values) OleCheck(m->CopyFrom(values));
  // A request for the list concerns no single feed, so it carries no data-subject. For the others
  // the field is set after the copy, so a "data-subject" among the caller's values cannot replace
  // the real one.
  if (subject != "datafeed.send-list") OleCheck(m->put_Values(Variant("data-subject"), Variant(feed_subject)));
  OleCheck(m->Send());
}

HRESULT TSystem::PublishData(const std::string& feed_subject, ISolvanItem* item) {
  return Safe([&] {
    // A null item sends nothing at all; withdrawing a feed is the job of RemoveData.
    if (item) SendDataFeed("datafeed.publish", feed_subject, item);
  });
}

HRESULT TSystem::RemoveData(const std::string& feed_subject) {
  return Safe([&] { SendDataFeed("datafeed.remove", feed_subject, nullptr); });
}

HRESULT TSystem::RequestData(const std::string& feed_subject) {
  return Safe([&] { SendDataFeed("datafeed.send-data", feed_subject, nullptr); });
}

HRESULT TSystem::RequestDataList() {
  return Safe([&] { SendDataFeed("datafeed.send-list", std::string(), nullptr); });
}

// ---- Logs ----

HRESULT TSystem::LogDebug(const std::string& text) {
  return Safe([&] {
    if (record_) record_->LogDebug(text);
  });
}

HRESULT TSystem::Log(const std::string& text) {
  return Safe([&] {
    if (record_) record_->Log(text);
  });
}

HRESULT TSystem::get_DebugLogger(ISolvanLog** log) {
  return Safe(
      [&] {
        // The prefix is worked out from the record's name and handle_ at the time of this call.
        if (record_) CopyToOut(TSolvanLog::Create(DebugLogger, DebugLogPrefix(record_->Name(), handle_)), log);
      },
      log);
}

HRESULT TSystem::get_Logger(ISolvanLog** log) {
  return Safe(
      [&] {
        if (record_) CopyToOut(TSolvanLog::Create(MainLogger, MainLogPrefix(record_->Name(), handle_)), log);
      },
      log);
}

// ---- The record's own facts ----

HRESULT TSystem::get_Handle(int32_t* handle) {
  return Safe([&] { *handle = static_cast<int32_t>(handle_); }, handle);
}

HRESULT TSystem::get_MenuItemCaption(std::string* caption) {
  return Safe(
      [&] {
        if (record_ && record_->MenuItem) *caption = record_->MenuItem->Get_Caption();
      },
      caption);
}

HRESULT TSystem::get_MenuItemImage(std::string* image) {
  return Safe(
      [&] {
        if (record_ && record_->MenuItem) *image = record_->MenuItem->Get_Image();
      },
      image);
}

HRESULT TSystem::get_IsHomeModule(VARIANT_BOOL* is_home) {
  // Testing the pointer first makes a missing record read as false.
  return Safe([&] { *is_home = ToVariantBool(record_ && record_->IsHomeModule); }, is_home);
}

HRESULT TSystem::get_ReceiveTargeted(VARIANT_BOOL* receive) {
  return Safe([&] { *receive = ToVariantBool(record_ && record_->ReceiveTargeted); }, receive);
}

HRESULT TSystem::put_ReceiveTargeted(VARIANT_BOOL receive) {
  return Safe([&] {
    // VARIANT_TRUE is -1, so the test is for non-zero rather than for 1.
    if (record_) record_->ReceiveTargeted = receive != 0;
  });
}

// Without a translator the text comes back unchanged, so a caller can show the result either way.
HRESULT TSystem::Translate(const std::string& text, std::string* translated) {
  return Safe(
      [&] {
        if (record_ && record_->Translator) {
          record_->Translator->Translate(text, translated);
        } else {
          *translated = text;
        }
      },
      translated);
}

// ---- Objects that need no record ----

HRESULT TSystem::NewItem(ISolvanItem** item) {
  return Safe([&] { CopyToOut(NewCountedItem(), item); }, item);
}

HRESULT TSystem::NewItemList(ISolvanItemList** list) {
  return Safe([&] { CopyToOut(NewCountedList(), list); }, list);
}

HRESULT TSystem::get_MediaLibrary(ISolvanLibrary** library) {
  return Safe([&] { CopyToOut(CreateMediaLibrary(), library); }, library);
}

HRESULT TSystem::DownloadText(const std::string& url, std::string* text) {
  return Safe([&] { *text = DownloadTextFrom(url); }, text);
}

HRESULT TSystem::ExpandText(const std::string& text, ISolvanItem* item, std::string* expanded) {
  return Safe([&] { *expanded = ExpandSystemText(text, item); }, expanded);
}

HRESULT TSystem::GetDataFolder(const std::string& sub_folder, std::string* path) {
  return Safe(
      [&] {
        // The parts are joined as they are, with no separator added between them.
        std::string result = ::GetDataFolder() + sub_folder;
        // Only a named subfolder is created on demand; a blank one returns the data folder's path
        // without touching the disk.
        if (!sub_folder.empty()) {
          std::error_code ec;
          if (!std::filesystem::is_directory(result, ec)) {
            // Creates missing parent folders too, so "a/b" works when "a" does not exist yet. The
            // call sets ec anew, so an error left by the check above does not count as a failure
            // here.
            std::filesystem::create_directories(result, ec);
            if (ec) throw std::runtime_error("Failed to create folder \"" + result + "\" : " + ec.message());
          }
        }
        *path = result;
      },
      path);
}

HRESULT TSystem::GetInstalledPlugins(const std::string& plugin_type, ISolvanItemList** plugins) {
  return Safe([&] { CopyToOut(InstalledPluginItems(plugin_type), plugins); }, plugins);
}

HRESULT TSystem::GetScreenshots(const std::string& folder, ISolvanItem** screenshots) {
  return Safe([&] { CopyToOut(ScreenshotFiles(folder), screenshots); }, screenshots);
}

HRESULT TSystem::GetEmptyPair(const Variant&, IUnknown** first, IUnknown** second) {
  return Safe([] {}, first, second);
}

// ---- State ----

HRESULT TSystem::LoadState(ISolvanItem** state) {
  // Uses the same file name as SaveState, which is what lets a plug-in find its state again.
  // Without a record that name is blank.
  return Safe([&] { CopyToOut(LoadStateFile(StateFileName()), state); }, state);
}

HRESULT TSystem::SaveState(ISolvanItem* state) {
  return Safe([&] {
    if (!state || !record_) return;
    // Lines reported during saving go to the plug-in's own log.
    SaveStateFile(StateFileName(), state, [this](const std::string& line) { record_->Log(line); });
  });
}

// ---- Menus ----

HRESULT TSystem::GetSubMenuItems(ISolvanItemList** items) {
  return Safe(
      [&] {
        // Without a menu item the caller still gets a list, an empty one, rather than null.
        CopyToOut(record_ && record_->MenuItem ? SubMenuItemsFor(record_->MenuItem.get(), CurrentUser())
                                               : NewCountedList(),
                  items);
      },
      items);
}

// Takes the first entry of the same list that GetSubMenuItems gives the current user; an empty
// list is no error and launches nothing.
HRESULT TSystem::LaunchFirstSubMenuItem() {
  return Safe([&] {
    if (!record_ || !record_->MenuItem) return;
    ComPtr<ISolvanItemList> items = SubMenuItemsFor(record_->MenuItem.get(), CurrentUser());
    int32_t count = 0;
    OleCheck(items->get_Count(&count));
    if (count == 0) return;
    ComPtr<ISolvanItem> first;
    OleCheck(items->get_Items(0, first.put()));
    Variant id;
    OleCheck(first->get_Values(Variant("menu-item-id"), &id));
    // LaunchMenuItem has its own Safe and reports by result code. OleCheck turns a failure back
    // into an exception, so that the outer Safe can report it instead of losing it. The PIN is
    // passed blank.
    OleCheck(LaunchMenuItem(VariantToInt32(id), std::string()));
  });
}

HRESULT TSystem::ExecuteRules(const std::string& rules, const std::string& command, ISolvanItem* item,
                              VARIANT_BOOL* handled) {
  // The rules get a way to create messages rather than the record itself, so what they send has
  // this plug-in as its source. That callback returns null when there is no record.
  return Safe(
      [&] {
        *handled = ToVariantBool(ExecuteCommandRules(
            rules, command, item, [this](const std::string& subject) { return MessageFromPlugin(subject); }));
      },
      handled);
}

// ---- Timers ----

HRESULT TSystem::AddTimer(const std::string& unit, int32_t interval, int32_t count, const std::string& subject,
                          ISolvanItem* values, bool wake, int32_t* timer) {
  // The handle starts at 0 and stays so for an unknown unit: "days" matches nothing, adds no timer
  // and raises no error, so callers should look at the handle.
  return Safe(
      [&] {
        *timer = 0;
        static const char* const kUnits[] = {"seconds", "minutes", "hours"};
        // The position in the table is also the unit number passed to timers_: "minutes" gives 1.
        // Reordering the names would change the length of the timers.
        for (int32_t u = 0; u < 3; ++u) {
          if (SameAsciiText(unit, kUnits[u])) {
            *timer = timers_.AddIntervalTimer(u, interval, count, static_cast<int32_t>(handle_), subject, values, wake);
            // Leaves only the lambda, with the timer handle already stored.
            return;
          }
        }
      },
      timer);
}

// The time is a DATE, which counts in days, so its fraction is the time of day: 0.75 is 18:00.
// Note that AddClockTimer takes the count and the handle before the time.
HRESULT TSystem::AddClock(DATE time_of_day, int32_t count, const std::string& subject, ISolvanItem* values,
                          bool wake, int32_t* timer) {
  return Safe(
      [&] {
        *timer = timers_.AddClockTimer(count, static_cast<int32_t>(handle_), time_of_day, subject, values, wake);
      },
      timer);
}

// This method and the next differ only in the wake flag, as do the two clock methods below them.
HRESULT TSystem::CreateRepeatingTimer(const std::string& unit, int32_t interval, int32_t count,
                                      const std::string& subject, ISolvanItem* values, int32_t* timer) {
  return AddTimer(unit, interval, count, subject, values, false, timer);
}

HRESULT TSystem::CreateRepeatingWakeTimer(const std::string& unit, int32_t interval, int32_t count,
                                          const std::string& subject, ISolvanItem* values, int32_t* timer) {
  return AddTimer(unit, interval, count, subject, values, true, timer);
}

HRESULT TSystem::CreateTimerAtTime(DATE time_of_day, int32_t count, const std::string& subject, ISolvanItem* values,
                                   int32_t* timer) {
  return AddClock(time_of_day, count, subject, values, false, timer);
}

HRESULT TSystem::CreateWakeTimerAtTime(DATE time_of_day, int32_t count, const std::string& subject,
                                       ISolvanItem* values, int32_t* timer) {
  return AddClock(time_of_day, count, subject, values, true, timer);
}

HRESULT TSystem::KillTimer(int32_t timer) {
  return Safe([&] { timers_.KillTimer(timer); });
}

HRESULT TSystem::KillAllTimers() {
  return Safe([&] { timers_.KillAllTimers(); });
}

// ---- Forwarded to the internal system ----

HRESULT TSystem::NewScreen(const std::string& screen_name, ISolvanItem* properties, ISolvanScreen** screen) {
  return Safe(
      [&] {
        // handle_ goes along so that the internal system knows which plug-in asked for the screen.
        if (record_)
          record_->InternalSystem->CreateScreen(static_cast<int32_t>(handle_), screen_name, properties, screen);
      },
      screen);
}

HRESULT TSystem::NewPopupScreen(const std::string& screen_name, ISolvanItem* properties, double width, double height,
                                const std::string& horizontal_alignment, const std::string& vertical_alignment,
                                ISolvanScreen** screen) {
  return Safe(
      [&] {
        if (record_)
          record_->InternalSystem->CreatePopupScreen(static_cast<int32_t>(handle_), screen_name, properties, width,
                                                     height, horizontal_alignment, vertical_alignment, screen);
      },
      screen);
}

HRESULT TSystem::LaunchMenuItem(int32_t menu_item_id, const std::string& pin) {
  return Safe([&] {
    // The null stands for no parameters; LaunchMenuItemWithData makes the same call with them.
    if (record_) record_->InternalSystem->LaunchMenuItem(menu_item_id, pin, nullptr);
  });
}

HRESULT TSystem::LaunchMenuItemWithData(int32_t menu_item_id, const std::string& pin, ISolvanItem* parameters) {
  return Safe([&] {
    if (record_) record_->InternalSystem->LaunchMenuItem(menu_item_id, pin, parameters);
  });
}

HRESULT TSystem::get_ConfigurationFile(std::string* path) {
  return Safe(
      [&] {
        if (record_) record_->InternalSystem->GetConfigurationFile(path);
      },
      path);
}

HRESULT TSystem::get_CurrentUser(std::string* user_name) {
  return Safe([&] { *user_name = CurrentUser(); }, user_name);
}

HRESULT TSystem::get_Users(ISolvanItemList** users) {
  return Safe(
      [&] {
        if (record_) record_->InternalSystem->GetUsers(users);
        // Covers both a missing record and an internal system that left the pointer null, so the
        // caller gets an empty list. The test depends on *users being null, not left unset, when
        // nothing has filled it.
        if (!*users) CopyToOut(NewCountedList(), users);
      },
      users);
}

HRESULT TSystem::Login(const std::string& user_name) {
  return Safe([&] {
    if (record_) record_->InternalSystem->Login(user_name);
  });
}

HRESULT TSystem::Logout() {
  return Safe([&] {
    if (record_) record_->InternalSystem->Logout();
  });
}

HRESULT TSystem::FindSoundFile(const std::string& sound_name, std::string* path) {
  return Safe(
      [&] {
        if (record_) record_->InternalSystem->FindSoundFile(sound_name, path);
      },
      path);
}

HRESULT TSystem::get_AppVersion(std::string* version) {
  return Safe(
      [&] {
        if (record_) record_->InternalSystem->GetAppVersion(version);
      },
      version);
}

HRESULT TSystem::get_ThemeID(std::string* theme_id) {
  return Safe(
      [&] {
        if (record_) record_->InternalSystem->GetThemeID(theme_id);
      },
      theme_id);
}

HRESULT TSystem::put_ThemeID(const std::string& theme_id) {
  return Safe([&] {
    if (record_) record_->InternalSystem->SetThemeID(theme_id);
  });
}

HRESULT TSystem::LaunchPlugin(const std::string& plugin_id, ISolvanItem* properties) {
  return Safe([&] {
    if (record_) record_->InternalSystem->LaunchPlugin(plugin_id, properties);
  });
}

HRESULT TSystem::GetMainWindow(int32_t* window, int32_t* left, int32_t* top, int32_t* width, int32_t* height) {
  // The lambda returns an HRESULT, unlike its neighbours, so that the internal system's own result
  // code is passed on. Without a record it is S_OK.
  return Safe(
      [&]() -> HRESULT {
        if (!record_) return S_OK;
        return record_->InternalSystem->GetMainWindow(window, left, top, width, height);
      },
      window, left, top, width, height);
}

HRESULT TSystem::FlushImageCache(const std::string& image_source) {
  return Safe([&] {
    if (record_) record_->InternalSystem->FlushImageCache(image_source);
  });
}

// A blank name asks for facts about the program and the plug-in, any other name for an item kept
// by the internal system.
HRESULT TSystem::GetSystemInfo(const std::string& name, ISolvanItem** info) {
  return Safe(
      [&] {
        // Starting from an empty item means that an unknown name, or a missing record, gives an
        // item without values rather than null.
        ComPtr<ISolvanItem> result = NewCountedItem();
        if (name.empty()) {
          std::string version;
          if (record_) record_->InternalSystem->GetAppVersion(&version);
          // Runs without a record too, with a blank version; only the plug-in and theme paths
          // below need one.
          FillProgramInfo(result.get(), version);
          if (record_) {
            std::string theme;
            record_->InternalSystem->GetThemeFolder(&theme);
            OleCheck(result->put_Values(Variant("plugin-path"), Variant(record_->GetFolder())));
            OleCheck(result->put_Values(Variant("theme-path"), Variant(theme)));
          }
        } else if (record_) {
          ComPtr<ISolvanItem> named;
          record_->InternalSystem->GetNamedItem(name, named.put());
          // The empty item is replaced only when the internal system really returned something.
          if (named) result = named;
        }
        CopyToOut(std::move(result), info);
      },
      info);
}
