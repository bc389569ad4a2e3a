// The music player plug-in: it runs the playback engine on the configured
// sound device from "plugin.loaded" to "plugin.closing", keeps shuffle,
// repeat and the equaliser between runs in its state file, answers the
// "music.*", "disk.*" and audio-CD messages of every module, screen and
// remote, announces each change of the queue, the play state and the current
// entry, and publishes what is playing ("music.now-playing") and its time
// ("music.time"). It saves the queue as a play list inside its play-list
// folders, lists and loads saved ones, and hands out the queue itself as an
// item list.
//
// Threading: the host's user-interface thread (the loop's), inside message
// delivery or the engine's own events on that thread.
#include <array>
#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "foundation/player_utils.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "foundation/threaded_item_processor.h"
#include "foundation/variant_utils.h"
#include "interfaces/menu.h"
#include "interfaces/music_player_service.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "platform/com/com_server.h"
#include "platform/loop/message_loop.h"
#include "platform/typelib/server_typelib.h"
#include "players/music/bass/bass.h"
#include "players/music/player/bass_player.h"
#include "players/music/playlists/playlist_loader.h"
#include "players/music/plugin/music_workers.h"
#include "players/music/plugin/saved_playlists.h"
#include "players/music/tags/music_file_info.h"
#include "players/video/playlists/playlist_loaders.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::FoldedSubject;
using solvan::loop::MessageLoop;
using solvan::kit::IntValue;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::kit::TextValue;
using solvan::music::FillPlayListsMenu;
using solvan::music::PlayListTitle;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

const PropertyTable kProperties{
    {"initial-volume", "Volume level", "int", Variant(100),
     "Sets the initial volume level for the Music Player (in percentage)"},
    {"bass-device", "Sound device", "string", Variant("1"), "Select the sound device you want to use to play music",
     false, "BASS Engine parameters"},
    {"bass-bufferlen", "Buffer length (ms)", "int", Variant(500),
     "Sets the buffer length (in milliseconds) for music. Increasing the length, decreases the chance of the sound "
     "possibly breaking up on slower computers"},
    {"disable-sounds", "Disable sounds while music is playing", "bool", Variant(false),
     "Check this property if you would like system sounds to be disabled while music is playing.", false,
     "Music Player parameters"},
    {"screen", "Alternate Now Playing Screen", "file", Variant("NowPlaying"),
     "You can specify a different screen to use as Now Playing."},
    {"fwd-time", "Advance time (in seconds)", "int", Variant(15),
     "Specify how far music playback will advance when you press fast forward."},
    {"rwd-time", "Repeat time (in seconds)", "int", Variant(15),
     "Specify how far music playback will go back when you press rewind."},
    {"sounds-volume", "Volume for sounds", "int", Variant("6"),
     "Choose a volume for system sounds between 1 and 10 where 10 is the loudest."},
    {"apm", "Shutdown player on standby/hibernate", "bool", Variant(false),
     "Only enable this property if the music player is preventing your system from going into standby or "
     "hibernate. Even then, this solution may not work for all sound cards."},
    {"playlist-folders", "Additional playlist folders", "folderlist", Variant(""),
     "If you would like the music player to load playlists from folders other than the default, enter them here"},
    {"icon", "Icon", "string", Variant("music-module-icon"),
     "Enter the default icon that will be shown in the Now Playing screen"},
};

constexpr const char* kNowPlayingFeed = "music.now-playing";
constexpr const char* kTimeFeed = "music.time";
// The plug-in's own timer for a write-back's next try.
constexpr const char* kRetrySubject = "music.worker.retry-write-back";
constexpr int32_t kWriteBackTries = 6;

// A whole number with an optional sign and nothing else; false otherwise.
bool ParseWholeNumber(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    const long long n = std::stoll(text, &used, 10);
    if (used != text.size() || n < INT32_MIN || n > INT32_MAX) return false;
    *value = static_cast<int32_t>(n);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A Variant's text; empty for Null, Empty and what has no text.
std::string TextOf(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return {};
  try {
    return VariantToString(value);
  } catch (const solvan::oleauto::VariantConversionError&) {
    return {};
  }
}

Variant ValueOf(ISolvanItem* item, const std::string& name, const Variant& default_value = Variant()) {
  Variant value;
  OleCheck(item->GetValueDef(name, default_value, &value));
  return value;
}

ComPtr<ISolvanItem> CopyOf(ISolvanItem* source) {
  ComPtr<TDictionary> copy = TDictionary::CreateCounted();
  if (source) OleCheck(static_cast<ISolvanItem*>(copy.get())->CopyFrom(source));
  return ComPtr<ISolvanItem>(static_cast<ISolvanItem*>(copy.get()));
}

// A message's values: the host's messages are items too.
ComPtr<ISolvanItem> ItemOf(ISolvanMessage* message) {
  ComPtr<ISolvanItem> item = ComPtr<ISolvanMessage>(message).As<ISolvanItem>();
  if (!item) throw std::runtime_error("The message has no values");
  return item;
}

// A counted item holding a copy of the message's values.
ComPtr<ISolvanItem> CopyOfMessage(ISolvanMessage* message) { return CopyOf(ItemOf(message).get()); }

// Each of the message's values into target, over what target holds.
void CopyMessageInto(ISolvanMessage* message, ISolvanItem* target) { OleCheck(target->CopyFrom(ItemOf(message).get())); }

class TMusicPlayerPlugin final : public solvan::kit::PluginBase<> {
 public:
  TMusicPlayerPlugin() : PluginBase(ISolvanPlugin::kIID, true) {}
  // Closing killed the retry timers; the host's timers may be gone by now.
  ~TMusicPlayerPlugin() override {
    *alive_ = false;
    if (walk_timer_) MessageLoop::Instance().KillTimer(walk_timer_);
    tag_worker_.reset();
    library_worker_.reset();
    ReleasePlayer();
  }

  // The table's definition; "bass-device" also names the output devices.
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override {
    return Safe(
        [&] {
          const bool described = kProperties.Describe(index, property);
          *more = solvan::oleauto::ToVariantBool(described);
          if (described && index == 2) AddDeviceCaptions(property);
        },
        more);
  }
  // No custom settings.
  HRESULT EditCustomProperty(int32_t, const std::string&, std::string*, VARIANT_BOOL* done) override {
    return Safe([&] { *done = VARIANT_FALSE; });
  }

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  // In this order; a "bass-device" that is no number refuses the rest, and
  // what was read before it stays.
  std::string SettingsChanged() override {
    const solvan::kit::PluginSettings& s = Settings();
    disable_sounds_ = s.Bool("disable-sounds");
    screen_name_ = s.Text("screen");
    forward_seconds_ = s.Int("fwd-time");
    rewind_seconds_ = s.Int("rwd-time");
    sounds_volume_ = s.Int("sounds-volume");
    power_aware_ = s.Bool("apm");
    playlist_folders_.clear();
    // One folder per entry: a name may hold commas and quotes.
    if (const Variant& folders = s.Value("playlist-folders"); folders.IsArray())
      for (int32_t i = folders.array().LowerBound(); i <= folders.array().UpperBound(); ++i)
        if (std::string f = TextOf(folders.array().Get(i)); !f.empty()) playlist_folders_.push_back(f);
    const std::string device = s.Text("bass-device");
    if (!ParseWholeNumber(device.empty() ? "1" : device, &device_)) return "'" + device + "' is not a valid integer value";
    buffer_length_ = s.Int("bass-bufferlen");
    initial_volume_ = s.Int("initial-volume");
    icon_ = s.Text("icon");
    return {};
  }

  bool HandleMessage(ISolvanMessage* message) override {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(message->IsPluginLoaded(&yes));
    if (yes) {
      Start();
      return false;
    }
    OleCheck(message->IsPluginClosing(&yes));
    if (yes) {
      Close();
      return false;
    }
    if (FromScreen(message, error_popup_.get())) {
      CloseErrorPopupOn(message);
      return false;
    }
    if (player_ && FromScreen(message, screen_.get())) HandleScreenAction(message);
    return Handle(message);
  }

 private:
  using Self = TMusicPlayerPlugin;
  using M = ISolvanMessage*;

  // ---- Settings ----

  static void AddDeviceCaptions(ISolvanPluginProperty* property) {
    try {
      if (BASS_GetVersion() < 0x00010002) return;
      ComPtr<TDictionary> names = TDictionary::CreateCounted();
      for (int d = 1; const char* description = BASS_GetDeviceDescription(d); ++d)
        names->SetValue(std::to_string(d), Variant(std::string(description)));
      ComPtr<ISolvanItem> captions;
      OleCheck(property->get_ChoiceCaptions(captions.put()));
      if (captions) OleCheck(captions->CopyFrom(static_cast<ISolvanItem*>(names.get())));
    } catch (...) {
      // The setting is still there, without its device names.
    }
  }

  // ---- Start and closing ----

  void Start() {
    ISolvanSystem* system = System();
    try {
      StartWorkers();
      ComPtr<ISolvanLog> debug_log;
      OleCheck(system->get_DebugLogger(debug_log.put()));
      // The setting runs 1..10, the player's sounds volume 0..100.
      player_ = std::make_unique<TBASSPlayer>(debug_log, sounds_volume_ * 10, buffer_length_);
      player_->Device = device_;
      player_->Start();
      player_->SetAPM(power_aware_);

      OleCheck(system->LoadState(state_.put()));
      player_->SetShuffle(VarToBoolDef(ValueOf(state_.get(), "shuffle"), false));
      player_->SetRepeat(VarToBoolDef(ValueOf(state_.get(), "repeat", Variant(true)), true));
      player_->SetVolume(initial_volume_);
      full_screen_info_ = TextOf(ValueOf(state_.get(), "fullscreen-info", Variant("hide-npl")));
      for (int32_t k = 0; k < TBASSPlayer::kBandCount; ++k)
        equalizer_[static_cast<size_t>(k)] = VarToIntDef(ValueOf(state_.get(), "eq" + std::to_string(k + 1)), 0);
      coverart_page_ = TextOf(ValueOf(state_.get(), "coverart-page", Variant("cover-art")));
      coverart_action_ = TextOf(ValueOf(state_.get(), "coverart-action", Variant("viz-coverart")));
      equalizer_on_ = VarToBoolDef(ValueOf(state_.get(), "EQEnable", Variant(true)), true);
      if (player_->GetOutputVolume() < 1) player_->SetVolume(100);
      player_->DisableSounds = disable_sounds_;
      // The saved bands hold with or without a screen that shows them.
      player_->SetEqualizer(equalizer_);
      if (!equalizer_on_) player_->EnableEqualizer(false);

      player_->OnQueueChanged = [this](TMusicPlayer*) { SendQueueChanged(); };
      player_->OnStateChanged = [this](TMusicPlayer*) { ApplyPlayState(); };
      player_->OnItemChanged = [this](TMusicPlayer*) { ShowCurrentItem(); };
      player_->OnTime = [this](TMusicPlayer*, int32_t elapsed, const std::string& caption, int32_t total) {
        PublishTime(elapsed, caption, total);
      };
      player_->OnDiskChanged = [this](TMusicPlayer*, const std::string& drive) { SendDiskChanged(drive); };

      for (const char* mask : {"music.*", "disk.*", "standard-action.music.play-cd"})
        OleCheck(system->AddSubjectMask(mask));

      screen_name_ = Trim(screen_name_);
      if (screen_name_.empty()) screen_name_ = "NowPlaying";
      if (FAILED(system->NewScreen(screen_name_, nullptr, screen_.put()))) screen_ = nullptr;
      if (!screen_ && screen_name_ != "NowPlaying" && FAILED(system->NewScreen("NowPlaying", nullptr, screen_.put())))
        screen_ = nullptr;
      if (screen_) SetUpScreen();
    } catch (const std::exception& e) {
      ReleasePlayer();
      Log(std::string("Failed to create player. Music will be disabled  : ") + e.what());
    }
  }

  // What the now-playing screen gets without its controls.
  void SetUpScreen() {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    std::string title;
    OleCheck(System()->Translate("Now playing", &title));
    OleCheck(data->put_Values(Variant("title"), Variant(title)));
    OleCheck(data->put_Values(Variant("icon"), Variant(icon_)));
  }

  void Close() {
    StopWorkers();
    if (player_ && state_) {
      ISolvanItem* state = state_.get();
      OleCheck(state->put_Values(Variant("shuffle"), Variant(player_->Shuffle())));
      OleCheck(state->put_Values(Variant("repeat"), Variant(player_->Repeat())));
      OleCheck(state->put_Values(Variant("volume"), Variant(player_->GetOutputVolume())));
      OleCheck(state->put_Values(Variant("fullscreen-info"), Variant(full_screen_info_)));
      for (int32_t k = 0; k < TBASSPlayer::kBandCount; ++k)
        OleCheck(state->put_Values(Variant("eq" + std::to_string(k + 1)), Variant(equalizer_[static_cast<size_t>(k)])));
      OleCheck(state->put_Values(Variant("coverart-page"), Variant(coverart_page_)));
      OleCheck(state->put_Values(Variant("coverart-action"), Variant(coverart_action_)));
      OleCheck(state->put_Values(Variant("EQEnable"), Variant(equalizer_on_)));
      OleCheck(System()->SaveState(state));
    }
    ReleasePlayer();
    CloseErrorPopup();
    screen_ = nullptr;
  }

  // Stopped, and the sound device released with it: a later start in this
  // process opens it again.
  void ReleasePlayer() {
    if (!player_) return;
    player_->OnStateChanged = nullptr;
    player_->Shutdown();
    player_->OnQueueChanged = nullptr;
    player_->OnItemChanged = nullptr;
    player_->OnTime = nullptr;
    player_->OnDiskChanged = nullptr;
    player_.reset();
  }

  // ---- The workers ----

  void StartWorkers() {
    tag_worker_ = std::make_unique<TThreadedItemProcessor>(&FillQueueEntryJob);
    tag_worker_->ItemDone = [this](ISolvanItem* item) { TagsLoaded(item); };
    library_worker_ = std::make_unique<TThreadedItemProcessor>(&WriteBackJob);
    library_worker_->ItemDone = [this](ISolvanItem* item) { LibraryItemSaved(item); };
  }

  // Each worker ends once its running job has; what is still queued or
  // waiting for a retry is dropped.
  void StopWorkers() {
    tag_worker_.reset();
    library_worker_.reset();
    filled_.clear();
    pending_.clear();
    first_with_.clear();
    walk_current_ = false;
    loaded_.clear();
    for (const int32_t timer : retry_timers_) System()->KillTimer(timer);
    retry_timers_.clear();
    retries_.clear();
    failures_.clear();
  }

  // An entry that holds the values of its file, unchanged since they were
  // read, is not read again, nor one whose file is still waiting for the
  // worker: each queue change would read every foreign entry anew for the
  // same result (the values go to the first entry with that file). Values
  // read while the queue was changing go to their entries first.
  void QueueForeignItems() {
    if (!tag_worker_ || !player_) return;
    TSolvanItemList* queue = player_->Queue();
    std::map<ISolvanItem*, TFilled> still;
    first_with_.clear();
    for (int32_t i = 0; i < player_->Count(); ++i) {
      ComPtr<ISolvanItem> entry = queue->Item(i);
      if (auto it = filled_.find(entry.get()); it != filled_.end()) still.insert(*it);
      first_with_.emplace(TextOf(ValueOf(entry.get(), "file")), entry);
    }
    filled_ = std::move(still);
    walk_current_ = true;
    for (const ComPtr<ISolvanItem>& work : std::exchange(loaded_, {})) Fill(work.get(), FirstWith(work.get()));
    for (int32_t i = 0; i < player_->Count(); ++i) {
      ComPtr<ISolvanItem> entry = queue->Item(i);
      bool foreign = false;
      try {
        foreign = VarToBoolDef(ValueOf(entry.get(), "is-foreign"), false);
      } catch (const std::exception&) {
        foreign = false;  // unreadable counts as not foreign
      }
      if (!foreign) continue;
      const std::string file = TextOf(ValueOf(entry.get(), "file"));
      if (pending_.count(file)) continue;
      if (auto it = filled_.find(first_with_[file].get()); it != filled_.end() && it->second.modified == Modified(file))
        continue;
      pending_.insert(file);
      tag_worker_->Add(entry.get());
    }
  }

  static std::filesystem::file_time_type Modified(const std::string& file) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(file, error);
    return error ? std::filesystem::file_time_type::min() : time;
  }

  // The first entry of the last walk with the work's file; null when none.
  ComPtr<ISolvanItem> FirstWith(ISolvanItem* work) const {
    auto it = first_with_.find(TextOf(ValueOf(work, "file")));
    return it == first_with_.end() ? ComPtr<ISolvanItem>() : it->second;
  }

  // The first entry with that file takes the values; an entry that has left
  // the queue meanwhile gets nothing. With no queue change since the last
  // walk, its entries say which is first; while the queue changes, with a
  // walk to come, the values wait for it: searching the queue for each read
  // would cost as much as a walk. Otherwise (a queue update under way) the
  // queue is searched.
  void TagsLoaded(ISolvanItem* work) {
    const Variant file = ValueOf(work, "file");
    pending_.erase(TextOf(file));
    if (!player_) return;
    if (walk_current_) return Fill(work, FirstWith(work));
    if (walk_timer_) {
      loaded_.push_back(CopyOf(work));
      walk_due_ = true;
      return;
    }
    ComPtr<ISolvanItem> entry;
    OleCheck(player_->Queue()->Find("file", file, entry.put()));
    Fill(work, entry);
  }

  void Fill(ISolvanItem* work, const ComPtr<ISolvanItem>& entry) {
    if (!entry) return;
    const std::string file = TextOf(ValueOf(work, "file"));
    OleCheck(entry->CopyFrom(work));
    filled_[entry.get()] = TFilled{entry, Modified(file)};
    if (ComPtr<ISolvanItem> current = player_->Current(); current && TextOf(ValueOf(current.get(), "file")) == file)
      ShowCurrentItem();
  }

  void QueueLibraryUpdate(ISolvanItem* item) {
    if (library_worker_) library_worker_->Add(item);
  }

  // A failed write-back is tried again after 1 s, then 2, 4 ... at most
  // kWriteBackTries times in all, then dropped: a library that cannot be
  // written does not keep the worker busy.
  void LibraryItemSaved(ISolvanItem* work) {
    const Variant result = ValueOf(work, "solvan-result");
    const std::pair<std::string, std::string> key{TextOf(ValueOf(work, "section")),
                                                  TextOf(ValueOf(work, "external-id"))};
    if (result.IsNull() || result.IsEmpty() || VarToBoolDef(result, true)) {
      failures_.erase(key);
      return;
    }
    OleCheck(work->put_Values(Variant("solvan-result"), Variant("")));
    const int32_t failures = ++failures_[key];
    const std::string what = "The library item \"" + key.second + "\" of section \"" + key.first + "\" could not be saved; ";
    if (failures >= kWriteBackTries) {
      failures_.erase(key);
      LogDebug(what + "the change is dropped");
      return;
    }
    const int32_t delay = 1 << (failures - 1);
    LogDebug(what + "trying again in " + std::to_string(delay) + " s");
    const int32_t retry = ++last_retry_;
    retries_[retry] = CopyOf(work);
    ComPtr<ISolvanItem> values;
    OleCheck(System()->NewItem(values.put()));
    OleCheck(values->put_Values(Variant("retry"), Variant(retry)));
    int32_t timer = 0;
    OleCheck(System()->CreateRepeatingTimer("seconds", delay, 1, kRetrySubject, values.get(), &timer));
    retry_timers_.push_back(timer);
  }

  void RetryWriteBack(ISolvanMessage* message) {
    auto it = retries_.find(IntValue(message, "retry"));
    if (it == retries_.end()) return;
    ComPtr<ISolvanItem> item = it->second;
    retries_.erase(it);
    QueueLibraryUpdate(item.get());
  }

  // ---- Sending ----

  // A new message with a copy of the item's values after `first`.
  ComPtr<ISolvanMessage> MessageWith(const std::string& subject, ISolvanItem* values,
                                     solvan::kit::MessageValues first = {}) const {
    ComPtr<ISolvanMessage> message = NewMessage(subject, first);
    if (values) OleCheck(message->CopyFrom(values));
    return message;
  }
  // target 0: everyone.
  static void Post(ISolvanMessage* message, int32_t target) {
    OleCheck(target == 0 ? message->Send() : message->SendTo(target));
  }
  static int32_t Requester(ISolvanMessage* request) {
    int32_t handle = 0;
    OleCheck(request->get_SourceHandle(&handle));
    return handle;
  }
  void Publish(const char* feed, ISolvanItem* item) const { OleCheck(System()->PublishData(feed, item)); }
  void Remove(const char* feed) const { OleCheck(System()->RemoveData(feed)); }

  // ---- The engine's events ----

  void SendQueueChanged() {
    Send("music.event.queue-changed", {{"count", Variant(player_->Count())}});
    if (player_->Count() == 0) Remove(kNowPlayingFeed);
    walk_current_ = false;
    WalkQueueSoon();
    FillQueueMenu();
  }

  // Queue changes close together share a walk of the queue: the first walks
  // at once, the ones after it within kWalkPause once that has passed. A
  // thousand files queued one message at a time would otherwise walk (and
  // look at the files of) a growing queue a thousand times.
  void WalkQueueSoon() {
    if (walk_timer_) {
      walk_due_ = true;
      return;
    }
    QueueForeignItems();
    walk_timer_ = MessageLoop::Instance().AddTimer(kWalkPause, false, [this, alive = alive_] {
      if (!*alive) return;
      walk_timer_ = 0;
      if (std::exchange(walk_due_, false)) WalkQueueSoon();
    });
  }

  void ApplyPlayState() {
    SendPlayState(0);
    // Whatever screens exist, a track that ended is no longer playing (the
    // engine starts playing without a state change, so every stop counts).
    if (player_->State() == TMusicPlayer::psStopped) Remove(kNowPlayingFeed);
  }

  void SendPlayState(int32_t target) {
    static const char* const kStates[] = {"stop", "play", "pause"};
    const uint8_t state = player_->State();
    Post(NewMessage("music.event.play-state-changed",
                    {{"play-state", Variant(kStates[state < 3 ? state : 0])},
                     {"shuffle", Variant(player_->Shuffle())},
                     {"loop", Variant(player_->Repeat())},
                     {"volume", Variant(player_->GetOutputVolume())},
                     {"mute", Variant(player_->GetOutputMute())}})
             .get(),
         target);
    if (target == 0 && state == TMusicPlayer::psStopped) Remove(kTimeFeed);
  }

  void ShowCurrentItem() {
    if (player_->Current()) SendCurrentItem(0);
  }

  void SendCurrentItem(int32_t target) {
    ComPtr<ISolvanItem> current = player_->Current();
    if (current)
      Post(MessageWith("music.event.current-item-changed", current.get(), {{"position", Variant(player_->Position())}})
               .get(),
           target);
    if (target == 0) Publish(kNowPlayingFeed, CopyOf(current.get()).get());
  }

  void PublishTime(int32_t elapsed, const std::string& caption, int32_t total) {
    ComPtr<TDictionary> time = TDictionary::CreateCounted();
    time->SetValue("elapsed", Variant(elapsed));
    time->SetValue("total", Variant(total));
    std::string text = caption;
    if (text.empty())
      text = total == 0 ? FormatPlayTime(elapsed) : FormatPlayTime(elapsed) + "/" + FormatPlayTime(total);
    time->SetValue("caption", Variant(text));
    Publish(kTimeFeed, static_cast<ISolvanItem*>(time.get()));
  }

  void SendDiskChanged(const std::string& drive) {
    std::string letter = drive;
    for (char& c : letter) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Send("music.event.disk-changed", {{"drive", Variant(letter)}});
  }

  // ---- The now-playing screen's controls ----

  static bool FromScreen(ISolvanMessage* message, ISolvanScreen* screen) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    return screen && SUCCEEDED(message->IsFromScreen(screen, &yes)) && yes;
  }

  // The control of that name of the now-playing screen; null when missing.
  template <class I>
  ComPtr<I> NowPlayingControl(const char* name) const {
    if (!screen_) return nullptr;
    ComPtr<ISolvanControl> control;
    if (FAILED(screen_->get_Controls(name, control.put())) || !control) return nullptr;
    return control.As<I>();
  }

  // The page the now-playing screen's "pages" shows; empty without it.
  std::string CurrentPage() const {
    std::string page;
    if (ComPtr<ISolvanPages> pages = NowPlayingControl<ISolvanPages>("pages")) OleCheck(pages->get_Page(&page));
    return page;
  }

  std::string Translate(const std::string& text) const {
    std::string translated;
    OleCheck(System()->Translate(text, &translated));
    return translated;
  }

  // The queue as the menu "queue" shows it: copies of the entries, the
  // invisible ones left out, radio entries under their station.
  void FillQueueMenu() {
    ComPtr<ISolvanMenu> menu = NowPlayingControl<ISolvanMenu>("queue");
    if (!menu) return;
    OleCheck(menu->PushSelection());
    try {
      OleCheck(menu->Clear());
      OleCheck(menu->AddItems(player_->Queue()));
      int32_t count = 0;
      OleCheck(menu->get_Count(&count));
      for (int32_t i = count - 1; i >= 0; --i) {
        ComPtr<ISolvanItem> item;
        OleCheck(menu->get_Items(i, item.put()));
        if (!item) continue;
        if (SameText(TextOf(ValueOf(item.get(), "invisible")), "true")) {
          OleCheck(menu->Remove(item.get()));
          continue;
        }
        for (auto [own, shown, from] : {std::tuple{"track-caption", "caption", "playlist-caption"},
                                        std::tuple{"track-image", "image", "playlist-image"}}) {
          const std::string value = TextOf(ValueOf(item.get(), from));
          if (Trim(value).empty()) continue;
          OleCheck(item->put_Values(Variant(own), ValueOf(item.get(), shown)));
          OleCheck(item->put_Values(Variant(shown), Variant(value)));
        }
      }
    } catch (...) {
      menu->PopSelection();
      throw;
    }
    OleCheck(menu->PopSelection());
  }

  // The screen's "title" and "subtitle" for the page it shows.
  void RefreshTitles() {
    if (!screen_) return;
    const std::string page = CurrentPage();
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    auto set = [&](const char* name, const std::string& text) {
      OleCheck(data->put_Values(Variant(name), Variant(text)));
    };
    if (page == "current") {
      set("title", Translate("Now playing"));
      if (player_->Count() == 0) {
        set("subtitle", "");
      } else if (ComPtr<ISolvanItem> current = player_->Current()) {
        static const char* const kTags[] = {"caption", "artist", "album", "reason"};
        if (const std::string value = TextOf(ValueOf(current.get(), kTags[tag_index_ % 4])); !value.empty())
          set("subtitle", value);
      }
    } else if (page == "queue") {
      set("title", Translate("Playlist"));
      set("subtitle", play_list_name_);
    } else if (page == "playlists") {
      set("title", Translate("Saved playlists"));
      std::string state;
      OleCheck(screen_->get_ActionState("delete-playlist", &state));
      set("subtitle", state == "delete-on" ? Translate("Select a playlist to delete") : std::string());
    } else if (page == "playlist-name") {
      set("title", Translate("Playlist name"));
      set("subtitle", "");
    } else {
      set("subtitle", "");
    }
  }

  // Actions of the now-playing screen this plug-in answers so far.
  void HandleScreenAction(ISolvanMessage* message) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(message->IsAction(&yes));
    if (yes && TextValue(message, "action") == "do-shuffle") ShuffleQueueOrder();
  }

  // ---- Saved play lists ----

  // The data folder's "playlists", with "/".
  std::string PlayListFolder() const {
    std::string folder;
    OleCheck(System()->GetDataFolder("playlists", &folder));
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
  }
  // The "playlist-folders", each with "/".
  std::vector<std::string> ConfiguredFolders() const {
    std::vector<std::string> folders;
    for (const std::string& f : playlist_folders_) folders.push_back(f.back() == '/' ? f : f + "/");
    return folders;
  }

  // A failure of any kind shows the error popup and answers false; the
  // old file, if any, stays whole.
  bool SavePlayList(const std::string& name, ISolvanItemList* list) {
    try {
      std::vector<std::string> folders = ConfiguredFolders();
      folders.insert(folders.begin(), PlayListFolder());
      const std::string path = solvan::music::SavedPlayListPath(name, folders);
      int32_t count = 0;
      if (list) OleCheck(list->get_Count(&count));
      const bool from_menu = count == 0;
      ComPtr<ISolvanItemList> entries(list);
      if (from_menu) {
        entries = nullptr;
        if (ComPtr<ISolvanMenu> menu = NowPlayingControl<ISolvanMenu>("queue")) OleCheck(menu->get_ItemList(entries.put()));
      }
      solvan::music::WritePlayListFile(path, entries.get());
      if (from_menu) {
        play_list_name_ = name;
        RefreshTitles();
      }
      if (CurrentPage() == "playlists") FillSavedPlayLists();
      return true;
    } catch (const std::exception& e) {
      LogDebug("Failed to save playlist \"" + name + "\" : " + e.what());
      ShowErrorPopup("Failed to save playlist");
      return false;
    }
  }

  // "music.save-playlist": the message's "file" and item list.
  void SavePlayListRequest(ISolvanMessage* message) {
    ComPtr<ISolvanItemList> list;
    OleCheck(message->get_Lists(list.put()));
    SavePlayList(TextValue(message, "file"), list.get());
  }

  void ShowErrorPopup(const std::string& text) {
    try {
      CloseErrorPopup();
      ComPtr<ISolvanScreen> popup;
      if (FAILED(System()->NewPopupScreen("PlaylistError", nullptr, 0.75, 0.33, "center", "center", popup.put())) ||
          !popup)
        return;
      ComPtr<ISolvanItem> data;
      OleCheck(popup->get_Data(data.put()));
      OleCheck(data->put_Values(Variant("text"), Variant(text)));
      error_popup_ = popup;
      OleCheck(popup->Show());
    } catch (const std::exception& e) {
      LogDebug(std::string("The play-list error could not be shown : ") + e.what());
    }
  }

  // Any command or action closes it.
  void CloseErrorPopupOn(ISolvanMessage* message) {
    VARIANT_BOOL command = VARIANT_FALSE, action = VARIANT_FALSE;
    OleCheck(message->IsCommand("", &command));
    OleCheck(message->IsAction(&action));
    if (command || action) CloseErrorPopup();
  }

  void CloseErrorPopup() {
    ComPtr<ISolvanScreen> popup = std::move(error_popup_);
    VARIANT_BOOL closed = VARIANT_FALSE;
    if (popup) popup->Close(VARIANT_TRUE, &closed);
  }

  // Only with the now-playing screen's "playlists".
  void FillSavedPlayLists() {
    ComPtr<ISolvanMenu> menu = NowPlayingControl<ISolvanMenu>("playlists");
    if (!menu) return;
    std::vector<std::string> folders = ConfiguredFolders();
    folders.push_back(PlayListFolder());
    FillPlayListsMenu(menu.get(), folders);
  }

  void LoadSavedPlayList(const std::string& file, bool play, bool clear) {
    if (file.empty()) return;
    ComPtr<ISolvanItemList> entries;
    LoadPlayList(nullptr, file, "", entries);
    int32_t count = 0;
    OleCheck(entries->get_Count(&count));
    if (count > 0) {
      player_->BeginQueueUpdate();
      try {
        if (clear) player_->ClearQueue(true);
        player_->AddList(entries.get());
        if (play) player_->Play();
      } catch (...) {
        player_->EndQueueUpdate();
        throw;
      }
      player_->EndQueueUpdate();
    }
    play_list_name_ = PlayListTitle(file);
    RefreshTitles();
  }

  // Over the engine's whole queue, invisible entries too: from the last
  // entry down to the third, each changes places with a random one before
  // it. Two entries keep their order; the playing one plays on.
  void ShuffleQueueOrder() {
    const int32_t n = player_->Count();
    if (n < 2) return;
    solvan::music::TRandomSource random;
    random.Randomize();
    player_->BeginQueueUpdate();
    try {
      for (int32_t i = n - 1; i >= 2; --i) player_->Exchange(random.Below(i), i);
    } catch (...) {
      player_->EndQueueUpdate();
      throw;
    }
    player_->EndQueueUpdate();
  }

  // ---- Answers ----

  void SendQueue(ISolvanMessage* request) {
    ComPtr<ISolvanMessage> answer = NewMessage("music.queue");
    ComPtr<ISolvanItemList> list;
    OleCheck(answer->get_Lists(list.put()));
    for (int32_t i = 0; i < player_->Count(); ++i) OleCheck(list->Add(CopyOf(player_->Queue()->Item(i).get()).get()));
    OleCheck(answer->SendTo(Requester(request)));
  }

  void SendCDTracks(ISolvanMessage* request) {
    ComPtr<ISolvanItemList> drives;
    player_->GetCDTracks(TextValue(request, "drive"), drives);
    int32_t count = 0;
    if (drives) OleCheck(drives->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> entry;
      OleCheck(drives->get_Items(i, entry.put()));
      OleCheck(MessageWith("music.cd-tracks", entry.get())->SendTo(Requester(request)));
    }
  }

  void SendPlayList(ISolvanMessage* request) {
    const std::string file = TextValue(request, "file");
    if (file.empty()) return;
    ComPtr<ISolvanItemList> entries;
    LoadPlayList(nullptr, file, "", entries);
    ComPtr<ISolvanMessage> answer = NewMessage("music.playlist", {{"file", Variant(file)}});
    ComPtr<ISolvanItemList> list;
    OleCheck(answer->get_Lists(list.put()));
    int32_t count = 0;
    OleCheck(entries->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> entry;
      OleCheck(entries->get_Items(i, entry.put()));
      OleCheck(list->Add(CopyOf(entry.get()).get()));
    }
    OleCheck(answer->SendTo(Requester(request)));
  }

  void SetRating(int32_t rating) {
    ComPtr<ISolvanItem> current = player_->Current();
    if (!current) return;
    OleCheck(current->put_Values(Variant("rating"), Variant(rating)));
    // Only what names the library item and the rating: the entry's other
    // values are copies from when it was queued and would overwrite newer ones.
    ComPtr<TDictionary> change = TDictionary::CreateCounted();
    change->SetValue("section", ValueOf(current.get(), "section"));
    change->SetValue("external-id", ValueOf(current.get(), "external-id"));
    change->SetValue("rating", Variant(rating));
    QueueLibraryUpdate(static_cast<ISolvanItem*>(change.get()));
  }

  void ShowVolume(const Variant& volume) {
    Send("master-volume.show", {{"volume", volume}, {"device", Variant(device_)}});
  }

  // The engine stops; the feed goes, and an entry that asks for it takes the queue along.
  void StopAll() {
    Remove(kNowPlayingFeed);
    if (ComPtr<ISolvanItem> current = player_->Current();
        current && SameText(TextOf(ValueOf(current.get(), "clear-playlist")), "true"))
      player_->ClearQueue(false);
    player_->Stop();
  }

  void PlaySoundOfTheme(const std::string& file) {
    ComPtr<ISolvanItem> info;
    OleCheck(System()->GetSystemInfo("", info.put()));
    player_->PlaySound(TextOf(ValueOf(info.get(), "theme-path")) + file);
  }

  void AddMessageItem(ISolvanMessage* message) { player_->AddItem(CopyOfMessage(message).get(), true); }

  // ---- The handler table ----

  // Rows in their order; the first match handles. Without a working player
  // a row does nothing. True: consumed.
  bool Handle(ISolvanMessage* message) {
    using Row = bool (*)(Self&, M);
    static const SubjectTable<Row> kSubjects{
        {"music.add-to-queue",
         [](Self& s, M m) {
           ComPtr<ISolvanItemList> list;
           OleCheck(m->get_Lists(list.put()));
           int32_t count = 0;
           if (list) OleCheck(list->get_Count(&count));
           if (count > 0)
             s.player_->AddList(list.get());
           else
             s.AddMessageItem(m);
           return true;
         }},
        {"music.full-screen", nullptr},  // the full-screen screen comes with the screens
        {"music.chime",
         [](Self& s, M) {
           s.PlaySoundOfTheme("sounds/ochime.mp3");
           return false;
         }},
        {"music.visualizations.next",
         [](Self& s, M) {
           s.player_->VisSelect(-1);
           return false;
         }},
        {"music.visualizations.previous",
         [](Self& s, M) {
           s.player_->VisPrevious();
           return false;
         }},
        {"music.visualizations.coverart", nullptr},
        {"music.visualizations.lyrics", nullptr},
        {"music.visualizations.visualization", nullptr},
        {"music.visualizations.equalizer", nullptr},
        {"music.visualizations.details", nullptr},
        {"music.visualizations.random",
         [](Self& s, M) {
           // No visualisations in this system: VisCount is 0, nothing to choose.
           if (const int32_t count = s.player_->VisCount(); count > 0)
             s.player_->VisSelect(static_cast<int32_t>(std::random_device{}() % static_cast<uint32_t>(count)));
           return false;
         }},
        {"music.update-current-item",
         [](Self& s, M m) {
           ComPtr<ISolvanItem> current = s.player_->Current();
           if (current && SameText(TextOf(ValueOf(current.get(), TextValue(m, "field"))), TextValue(m, "value")))
             CopyMessageInto(m, current.get());
           return false;
         }},
        {"music.remove-from-queue",
         [](Self& s, M m) {
           ComPtr<TDictionary> entry = TDictionary::CreateCounted();
           entry->SetValue("file", Variant(TextValue(m, "file")));
           s.player_->RemoveItem(static_cast<ISolvanItem*>(entry.get()));
           return false;
         }},
        {"music.clear-queue",
         [](Self& s, M) {
           s.player_->ClearQueue(true);
           return false;
         }},
        {"music.stop",
         [](Self& s, M) {
           s.StopAll();
           return false;
         }},
        {"music.play",
         [](Self& s, M) {
           s.player_->Play();
           return false;
         }},
        {"music.pause",
         [](Self& s, M) {
           s.player_->Pause();
           return false;
         }},
        {"music.set-queue-position",
         [](Self& s, M m) {
           s.player_->SetPosition(IntValue(m, "position"));
           return false;
         }},
        {"music.next",
         [](Self& s, M) {
           s.player_->Next(true);
           return false;
         }},
        {"music.previous",
         [](Self& s, M) {
           s.player_->Previous();
           return false;
         }},
        {"music.shuffle",
         [](Self& s, M m) {
           s.player_->SetShuffle(VarToBoolDef(solvan::kit::Value(m, "shuffle"), false));
           return false;
         }},
        {"music.repeat",
         [](Self& s, M m) {
           s.player_->SetRepeat(VarToBoolDef(solvan::kit::Value(m, "repeat"), false));
           return false;
         }},
        {"music.shutdown",
         [](Self& s, M) {
           s.player_->Shutdown();
           return false;
         }},
        {"music.start",
         [](Self& s, M) {
           s.player_->Start();
           return false;
         }},
        {"music.volume-up",
         [](Self& s, M) {
           s.player_->SetMute(false);
           s.ShowVolume(Variant("up"));
           return false;
         }},
        {"music.volume-down",
         [](Self& s, M) {
           s.player_->SetMute(false);
           s.ShowVolume(Variant("down"));
           return false;
         }},
        {"music.volume",
         [](Self& s, M m) {
           s.ShowVolume(solvan::kit::Value(m, "volume"));
           return false;
         }},
        {"music.mute",
         [](Self& s, M) {
           s.ShowVolume(Variant("mute"));
           return false;
         }},
        {"music.send-current-item",
         [](Self& s, M m) {
           s.SendCurrentItem(Requester(m));
           return false;
         }},
        {"music.send-queue",
         [](Self& s, M m) {
           s.SendQueue(m);
           return false;
         }},
        {"music.get-cd-tracks",
         [](Self& s, M m) {
           s.SendCDTracks(m);
           return false;
         }},
        {"music.set-time",
         [](Self& s, M m) {
           s.player_->SetTime(IntValue(m, "time"));
           return false;
         }},
        {"music.shuffle-toggle",
         [](Self& s, M) {
           s.player_->SetShuffle(!s.player_->Shuffle());
           return false;
         }},
        {"music.repeat-toggle",
         [](Self& s, M) {
           s.player_->SetRepeat(!s.player_->Repeat());
           return false;
         }},
        {"music.fast-forward",
         [](Self& s, M) {
           s.player_->Seek(s.forward_seconds_);
           return false;
         }},
        {"music.rewind",
         [](Self& s, M) {
           s.player_->Seek(-s.rewind_seconds_);
           return false;
         }},
        {"music.send-state",
         [](Self& s, M m) {
           const int32_t requester = Requester(m);
           s.SendCurrentItem(requester);
           s.SendPlayState(requester);
           s.player_->SendTime();
           // The engine reports no time while stopped; the requester still gets one.
           if (s.player_->State() == TMusicPlayer::psStopped) s.PublishTime(0, "", 0);
           return false;
         }},
        {"disk.inserted",
         [](Self& s, M m) {
           s.player_->DiskInserted(TextValue(m, "drive"));
           return false;
         }},
        {"disk.removed",
         [](Self& s, M m) {
           s.player_->DiskRemoved(TextValue(m, "drive"));
           return false;
         }},
        {"standard-action.music.play-cd",
         [](Self& s, M m) {
           s.player_->PlayCD(TextValue(m, "drive"));
           return false;
         }},
        {"music.begin-queue-update",
         [](Self& s, M) {
           s.player_->BeginQueueUpdate();
           s.walk_current_ = false;  // the changes until the end are not told
           return false;
         }},
        {"music.end-queue-update",
         [](Self& s, M) {
           s.player_->EndQueueUpdate();
           return false;
         }},
        {"music.play-sound",
         [](Self& s, M m) {
           std::string path;
           OleCheck(s.System()->FindSoundFile(TextValue(m, "file"), &path));
           s.player_->PlaySound(path);
           return false;
         }},
        {"music.stop-cd",
         [](Self& s, M m) {
           s.player_->StopCD(TextValue(m, "drive"));
           return false;
         }},
        {"music.play-file",
         [](Self& s, M m) {
           s.player_->ClearQueue(true);
           s.AddMessageItem(m);
           s.player_->Play();
           return true;
         }},
        {"music.queue-file",
         [](Self& s, M m) {
           s.AddMessageItem(m);
           s.player_->Play();
           return true;
         }},
        {"music.send-playlist",
         [](Self& s, M m) {
           s.SendPlayList(m);
           return false;
         }},
        {"music.exchange-queue-items",
         [](Self& s, M m) {
           if (s.player_->Count() == 0) return false;
           try {
             s.player_->Exchange(IntValue(m, "source"), IntValue(m, "target"));
           } catch (const std::exception& e) {
             s.LogDebug(std::string("Exchange queue items operation failed: ") + e.what());
           }
           return false;
         }},
        {"music.load-playlist",
         [](Self& s, M m) {
           s.LoadSavedPlayList(TextValue(m, "file"), false, SameText(TextValue(m, "clear", "True"), "True"));
           return false;
         }},
        {"music.save-playlist",
         [](Self& s, M m) {
           s.SavePlayListRequest(m);
           return false;
         }},
        {"music.show-now-playing", nullptr},  // the screens' own
        {"music.show-playlist", nullptr},
        {"music.show-load-playlist", nullptr},
        {"music.song-rating",
         [](Self& s, M m) {
           if (const std::string rating = TextValue(m, "rating"); !rating.empty() && s.player_->Current())
             s.SetRating(IntValue(m, "rating"));
           return false;
         }},
        {"music.refresh-current",
         [](Self& s, M m) {
           if (ComPtr<ISolvanItem> current = s.player_->Current()) CopyMessageInto(m, current.get());
           return false;
         }},
        {"music.get-playlist-interface",
         [](Self& s, M m) {
           ComPtr<ISolvanItemList> queue = s.player_->GetPlaylistInterface();
           OleCheck(s.NewMessage("music.playlist-interface", {{"interface", Variant(static_cast<IDispatch*>(queue.get()))}})
                        ->SendTo(Requester(m)));
           return false;
         }},
        {kRetrySubject,
         [](Self& s, M m) {
           s.RetryWriteBack(m);
           return true;
         }},
    };
    const Row* row = kSubjects.Find(FoldedSubject(message));
    if (!row) return false;
    // A consumed subject stays consumed without a player: nobody else plays it.
    if (!player_) return IsConsumedSubject(message);
    return *row ? (*row)(*this, message) : false;
  }

  static bool IsConsumedSubject(ISolvanMessage* message) {
    const std::string subject = FoldedSubject(message);
    return subject == "music.add-to-queue" || subject == "music.play-file" || subject == "music.queue-file";
  }

  std::unique_ptr<TBASSPlayer> player_;
  std::unique_ptr<TThreadedItemProcessor> tag_worker_, library_worker_;
  // Queue entries that hold their file's values, with its time then (the
  // reference keeps an entry's address from going to another).
  struct TFilled {
    ComPtr<ISolvanItem> entry;
    std::filesystem::file_time_type modified;
  };
  std::map<ISolvanItem*, TFilled> filled_;
  // Files whose read is queued or running.
  std::set<std::string> pending_;
  // The first entry with each file at the last walk; true while the queue
  // has not changed since.
  std::map<std::string, ComPtr<ISolvanItem>> first_with_;
  bool walk_current_ = false;
  // Values read since the queue changed, for the next walk.
  std::vector<ComPtr<ISolvanItem>> loaded_;
  // The pause after a walk, while which changes wait; a change is waiting.
  static constexpr uint32_t kWalkPause = 50;
  solvan::loop::MessageLoop::TimerId walk_timer_ = 0;
  bool walk_due_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Write-backs waiting for their next try, by retry number, and the failed
  // tries of each library item (section, external id).
  std::map<int32_t, ComPtr<ISolvanItem>> retries_;
  std::map<std::pair<std::string, std::string>, int32_t> failures_;
  std::vector<int32_t> retry_timers_;
  int32_t last_retry_ = 0;
  ComPtr<ISolvanItem> state_;
  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanScreen> error_popup_;
  int32_t tag_index_ = 0;
  // The name of the saved play list last loaded or saved.
  std::string play_list_name_;

  // Settings.
  int32_t forward_seconds_ = 15, rewind_seconds_ = 15;
  int32_t device_ = 1, buffer_length_ = 500;
  bool disable_sounds_ = false;
  int32_t sounds_volume_ = 6, initial_volume_ = 100;
  std::string screen_name_;
  std::vector<std::string> playlist_folders_;
  bool power_aware_ = false;
  std::string icon_;

  // Kept between runs.
  std::string full_screen_info_ = "hide-npl";
  std::array<int32_t, 10> equalizer_{};
  std::string coverart_page_ = "cover-art", coverart_action_ = "viz-coverart";
  bool equalizer_on_ = true;
};

// The deliverable's own play-list formats, from its load to its unload.
struct TPlayListFormats {
  TPlayListFormats() { RegisterPlayListLoaders(); }
  ~TPlayListFormats() { solvan::playlists::ClearPlayListLoaders(); }
} g_playlist_formats;

const bool g_registered =
    (ComServerModule::Get().AddClass(CLSID_MusicPlayerPlugin, "MusicPlayerPlugin Object", "",
                                     &ComCreateObject<TMusicPlayerPlugin>, LIBID_GeneralPlugins),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("MusicPlayerService.tlb", GeneralPlugins)
