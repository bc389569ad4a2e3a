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
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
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
#include "interfaces/menu_keyboard.h"
#include "interfaces/music_player_service.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/slider.h"
#include "interfaces/updown.h"
#include "platform/com/com_runtime.h"
#include "platform/com/com_server.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/registry.h"
#include "platform/typelib/server_typelib.h"
#include "platform/ui/clock.h"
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
// The repeating timer behind the now-playing screen's rotating subtitle,
// and the least time between two turns of it.
constexpr const char* kSwitchTagsSubject = "switch-tags";
constexpr int64_t kTagSwitchMs = 3000;
// The installation key's value naming where the purchase hint sends a buyer.
constexpr const char* kMusicStoreValue = "music-store";
constexpr int32_t kTrackPopupSeconds = 5;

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

// An entry's values as ValueOf gives them, read in place where the entry is
// a plain item (the queue's are the engine's own copies): the queue menu and
// the walk of the queue read values of every entry on each change of it.
class TEntryValues {
 public:
  explicit TEntryValues(ISolvanItem* entry) : entry_(entry) {
    if (auto* plain = dynamic_cast<TDictionary*>(entry); plain && typeid(*plain) == typeid(TDictionary)) plain_ = plain;
  }
  Variant Value(const char* name) const {
    if (plain_) {
      const Variant* value = plain_->FindValue(name);
      return value ? *value : Variant();
    }
    return entry_ ? ValueOf(entry_, name) : Variant();
  }
  // TextOf the value.
  std::string operator()(const char* name) const {
    if (plain_) {
      const Variant* value = plain_->FindValue(name);
      return value ? TextOf(*value) : std::string();
    }
    return entry_ ? TextOf(ValueOf(entry_, name)) : std::string();
  }

 private:
  ISolvanItem* entry_;
  const TDictionary* plain_ = nullptr;
};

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
    if (player_ && FromScreen(message, screen_.get())) HandleScreenMessage(message);
    if (player_ && FromScreen(message, full_screen_.get())) HandleFullScreenMessage(message);
    if (player_ && FoldedSubject(message) == kSwitchTagsSubject) SwitchTags();
    // Playing and pausing are no state changes of the engine's: the play
    // button follows them here.
    const uint8_t before = player_ ? player_->State() : uint8_t{TMusicPlayer::psStopped};
    const bool consumed = Handle(message);
    if (player_ && player_->State() != before) UpdateActions();
    return consumed;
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
      rating_echo_ = false;
      if (screen_) {
        SetUpScreen();
        tag_index_ = 0;
        last_tag_switch_ = NowMs();
        UpdateActions();
      }
    } catch (const std::exception& e) {
      ReleasePlayer();
      Log(std::string("Failed to create player. Music will be disabled  : ") + e.what());
    }
  }

  // The saved visualisation page and action, the equaliser on its sliders,
  // and the titles. A screen without a slider still plays: only that band
  // goes unshown.
  void SetUpScreen() {
    if (ComPtr<ISolvanPages> pages = NowPlayingControl<ISolvanPages>("visualization-pages"))
      OleCheck(pages->put_Page(coverart_page_));
    SetActionState("viz-coverart", coverart_action_);
    for (const char* action : {"viz-random", "viz-next", "viz-previous"}) ShowAction(action, false);
    for (int32_t k = 0; k < TBASSPlayer::kBandCount; ++k) {
      const std::string name = "eq" + std::to_string(k + 1);
      ComPtr<ISolvanSlider> slider = NowPlayingControl<ISolvanSlider>(name.c_str());
      if (slider)
        OleCheck(slider->put_Position(equalizer_[static_cast<size_t>(k)]));
      else
        LogDebug("The now-playing screen has no equalizer slider \"" + name + "\"");
    }
    try {
      if (ComPtr<ISolvanCheckBox> box = NowPlayingControl<ISolvanCheckBox>("EnableEQ"))
        OleCheck(box->put_Checked(solvan::oleauto::ToVariantBool(equalizer_on_)));
    } catch (const std::exception& e) {
      LogDebug(std::string("The equalizer check box could not be set : ") + e.what());
    }
    ComPtr<ISolvanItem> data = ScreenData();
    OleCheck(data->put_Values(Variant("title"), Variant(Translate("Now playing"))));
    OleCheck(data->put_Values(Variant("icon"), Variant(icon_)));
    if (!NowPlayingControl<ISolvanPanel>("panelSpectrum")) LogDebug("panel not assigned");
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
      // A screen without them keeps what the player started with.
      std::string page, action;
      if (ComPtr<ISolvanPages> pages = NowPlayingControl<ISolvanPages>("visualization-pages"))
        OleCheck(pages->get_Page(&page));
      if (screen_) OleCheck(screen_->get_ActionState("viz-coverart", &action));
      if (!page.empty()) coverart_page_ = page;
      if (!action.empty()) coverart_action_ = action;
      OleCheck(state->put_Values(Variant("coverart-page"), Variant(coverart_page_)));
      OleCheck(state->put_Values(Variant("coverart-action"), Variant(coverart_action_)));
      try {
        if (ComPtr<ISolvanCheckBox> box = NowPlayingControl<ISolvanCheckBox>("EnableEQ")) {
          VARIANT_BOOL checked = VARIANT_FALSE;
          OleCheck(box->get_Checked(&checked));
          equalizer_on_ = checked != VARIANT_FALSE;
        }
      } catch (const std::exception&) {
        // The value the player started with stays.
      }
      OleCheck(state->put_Values(Variant("EQEnable"), Variant(equalizer_on_)));
      OleCheck(System()->SaveState(state));
    }
    ReleasePlayer();
    CloseErrorPopup();
    CloseScreen(popup_);
    CloseScreen(full_screen_);
    screen_ = nullptr;
    shown_queue_ = {};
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
    first_with_.reserve(static_cast<size_t>(player_->Count()));
    // Read with the file, while the entry is at hand: a second pass over a
    // long queue costs as much as the first.
    std::vector<int32_t> foreign;
    for (int32_t i = 0; i < player_->Count(); ++i) {
      ComPtr<ISolvanItem> entry = queue->Item(i);
      const TEntryValues values(entry.get());
      if (auto it = filled_.find(entry.get()); it != filled_.end()) still.insert(*it);
      first_with_.emplace(values("file"), entry);
      if (IsForeign(values)) foreign.push_back(i);
    }
    filled_ = std::move(still);
    walk_current_ = true;
    // Values filled in may make an entry foreign: then the entries are asked again.
    if (!loaded_.empty()) {
      for (const ComPtr<ISolvanItem>& work : std::exchange(loaded_, {})) Fill(work.get(), FirstWith(work.get()));
      foreign.clear();
      for (int32_t i = 0; i < player_->Count(); ++i)
        if (IsForeign(TEntryValues(queue->Item(i).get()))) foreign.push_back(i);
    }
    for (const int32_t i : foreign) {
      ComPtr<ISolvanItem> entry = queue->Item(i);
      const std::string file = TEntryValues(entry.get())("file");
      if (pending_.count(file)) continue;
      if (auto it = filled_.find(first_with_[file].get()); it != filled_.end() && it->second.modified == Modified(file))
        continue;
      pending_.insert(file);
      tag_worker_->Add(entry.get());
    }
  }

  static bool IsForeign(const TEntryValues& entry) {
    try {
      return VarToBoolDef(entry.Value("is-foreign"), false);
    } catch (const std::exception&) {
      return false;  // unreadable counts as not foreign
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
    UpdateActions();
    if (player_->State() != TMusicPlayer::psStopped || loading_to_play_) return;
    // Whatever screens exist, a track that ended is no longer playing (the
    // engine starts playing without a state change, so every stop counts).
    Remove(kNowPlayingFeed);
    if (ComPtr<ISolvanSlider> slider = NowPlayingControl<ISolvanSlider>("time-slider")) {
      OleCheck(slider->put_Position(0));
      OleCheck(ScreenData()->put_Values(Variant("current-time"), Variant("")));
      StopAll();
    }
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

  // The engine's new current entry on the now-playing screen, to everyone
  // and in the feed.
  void ShowCurrentItem() {
    ComPtr<ISolvanItem> current = player_->Current();
    if (!current) return;
    ComPtr<ISolvanItem> data = screen_ ? ScreenData() : nullptr;
    auto set = [&](const char* name, const Variant& value) {
      if (data) OleCheck(data->put_Values(Variant(name), value));
    };
    set("now-playing-message", Variant(""));
    // The now-playing report; its answer is nobody's business here.
    if (const std::string callback = TextOf(ValueOf(current.get(), "ocallback")); !callback.empty())
      Send("orvel-base.generic-download", {{"url", Variant(callback)}, {"result-as-string", Variant(true)}});
    if (data) {
      set("reason", ValueOf(current.get(), "reason", Variant("")));
      set("category-caption", Variant("Music"));
      const std::string title_image = TextOf(ValueOf(current.get(), "otitle", Variant("logo-onmypc")));
      set("title-img", Variant(title_image));
      set("nowplaying-text", ValueOf(current.get(), "nowplaying-text", Variant("")));
      if (title_image == "logo-wavelander")
        if (const std::string store = MusicStore(); !store.empty())
          set("now-playing-message", Variant("Buy this song from " + store));
      std::set<std::string> hidden;
      for (const std::string& name : solvan::text::SplitCommaText(TextOf(ValueOf(current.get(), "hide-playcontrols"))))
        hidden.insert(Trim(name));
      for (const char* action : {"play", "pause", "stop", "fwd", "rew", "next", "previous"})
        ShowAction(action, hidden.count(action) == 0);
      if (ComPtr<ISolvanSlider> slider = NowPlayingControl<ISolvanSlider>("time-slider"))
        OleCheck(slider->put_TabStop(VARIANT_FALSE));
    }
    if (screen_ && NowPlayingControl<ISolvanMenu>("queue") && player_->Count() > 0) StartTagTimer();
    SendCurrentItem(0);
    RefreshNowPlaying();
  }

  static std::string MusicStore() {
    return Trim(
        ReadRegistryText(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath, kMusicStoreValue, ""));
  }

  void SendCurrentItem(int32_t target) {
    ComPtr<ISolvanItem> current = player_->Current();
    if (current)
      Post(MessageWith("music.event.current-item-changed", current.get(), {{"position", Variant(player_->Position())}})
               .get(),
           target);
    if (target != 0) return;
    Publish(kNowPlayingFeed, CopyOf(current.get()).get());
    // Only a change of entry pops up: an answer to a request (a remote
    // asking for the state every second) would keep it up for good.
    ShowTrackPopup(current.get());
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
    // Maximum first: a position past the old maximum would not hold.
    for (const ComPtr<ISolvanSlider>& slider :
         {Control<ISolvanSlider>(full_screen_.get(), "time-slider"), NowPlayingControl<ISolvanSlider>("time-slider")}) {
      if (!slider) continue;
      OleCheck(slider->put_Min(0));
      OleCheck(slider->put_Max(total));
      OleCheck(slider->put_Position(elapsed));
    }
    if (screen_) {
      const std::string shown = caption.empty() ? FormatPlayTime(elapsed) + "/" + FormatPlayTime(total) : caption;
      OleCheck(ScreenData()->put_Values(Variant("current-time"), Variant(shown)));
    }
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

  // The control of that name of a screen; null when either is missing.
  template <class I>
  static ComPtr<I> Control(ISolvanScreen* screen, const char* name) {
    if (!screen) return nullptr;
    ComPtr<ISolvanControl> control;
    if (FAILED(screen->get_Controls(name, control.put())) || !control) return nullptr;
    return control.As<I>();
  }
  template <class I>
  ComPtr<I> NowPlayingControl(const char* name) const {
    return Control<I>(screen_.get(), name);
  }
  static bool FromControl(ISolvanMessage* message, ISolvanControl* control) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    return control && SUCCEEDED(message->IsFromControl(control, &yes)) && yes;
  }
  template <class I>
  static bool FromControl(ISolvanMessage* message, const ComPtr<I>& control) {
    return FromControl(message, static_cast<ISolvanControl*>(control.get()));
  }

  ComPtr<ISolvanItem> ScreenData() const {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    return data;
  }
  void ShowAction(const char* action, bool visible) const {
    if (screen_) OleCheck(screen_->put_ActionVisible(action, solvan::oleauto::ToVariantBool(visible)));
  }
  void SetActionState(const char* action, const std::string& state) const {
    if (screen_) OleCheck(screen_->put_ActionState(action, state));
  }
  std::string ActionState(const char* action) const {
    std::string state;
    if (screen_) OleCheck(screen_->get_ActionState(action, &state));
    return state;
  }
  // The screens' clock: tests move it by hand.
  static int64_t NowMs() { return solvan::ui::Clock::Current().NowMs(); }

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

  static int32_t CountOf(ISolvanMenu* menu) {
    int32_t count = 0;
    if (menu) OleCheck(menu->get_Count(&count));
    return count;
  }

  // What marks a queue menu item: the entry being moved while arranging,
  // else the playing entry; nothing for the others.
  struct QueueMarks {
    bool arranging = false;
    std::string arrange_file;
    bool playing = false;
    std::string playing_file;
    const char* For(const std::string& file) const {
      if (arranging && file == arrange_file) return "arrange-indicator-img";
      if (playing && file == playing_file) return "playing-indicator-img";
      return "";
    }
  };
  QueueMarks CurrentMarks() const {
    QueueMarks marks;
    marks.arranging = ActionState("arrange") == "on";
    marks.arrange_file = arrange_file_;
    if (ComPtr<ISolvanItem> current = player_->Current()) {
      marks.playing = true;
      marks.playing_file = TextOf(ValueOf(current.get(), "file"));
    }
    return marks;
  }

  // The queue as the menu "queue" shows it: copies of the entries, the
  // invisible ones left out, radio entries under their station. The items
  // are made ready before the menu gets them in one call: written into the
  // menu one at a time, every change repaints it.
  void FillQueueMenu() {
    ComPtr<ISolvanMenu> menu = NowPlayingControl<ISolvanMenu>("queue");
    if (!menu) return;
    const bool was_empty = CountOf(menu.get()) == 0;
    const QueueMarks marks = CurrentMarks();
    OleCheck(menu->PushSelection());
    try {
      OleCheck(menu->Clear());
      // Made after the clearing, which goes through as much memory: the
      // entries just read are still at hand when the menu copies them.
      OleCheck(menu->AddItems(QueueMenuItems(marks).get()));
    } catch (...) {
      shown_queue_.known = false;
      menu->PopSelection();
      throw;
    }
    OleCheck(menu->PopSelection());
    if (CountOf(menu.get()) > 0) {
      if (was_empty) StartTagTimer();
    } else {
      // Only the subtitle's timer: the write-backs' retries wait on theirs.
      KillTagTimer();
      tag_index_ = 0;
      SetActionState("arrange", "off");
      RefreshTitles();
      UpdateActions();
    }
    RefreshNowPlaying(false);
  }

  // The items of the queue menu, and shown_queue_ for them. An entry shown
  // as it is goes in itself (the menu copies what it is given); only the
  // station's entries and the marked ones need a copy of their own.
  ComPtr<TSolvanItemList> QueueMenuItems(const QueueMarks& marks) {
    shown_queue_ = {};
    TSolvanItemList* queue = player_->Queue();
    const int32_t count = queue->Count();
    ComPtr<TSolvanItemList> items = TSolvanItemList::Create(count);
    shown_queue_.files.reserve(static_cast<size_t>(count));
    shown_queue_.marks.reserve(static_cast<size_t>(count));
    shown_queue_.positions.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> entry = queue->Item(i);
      const TEntryValues text(entry.get());
      if (SameText(text("invisible"), "true")) continue;
      std::string file = text("file");
      const char* mark = marks.For(file);
      ComPtr<ISolvanItem> copy;
      auto own = [&] {
        if (!copy) copy = CopyOf(entry.get());
        return copy.get();
      };
      for (auto [track, value, from] : {std::tuple{"track-caption", "caption", "playlist-caption"},
                                        std::tuple{"track-image", "image", "playlist-image"}}) {
        const std::string station = text(from);
        if (Trim(station).empty()) continue;
        ISolvanItem* item = own();
        OleCheck(item->put_Values(Variant(track), ValueOf(item, value)));
        OleCheck(item->put_Values(Variant(value), Variant(station)));
      }
      if (*mark) OleCheck(own()->put_Values(Variant("in-queue-image"), Variant(mark)));
      OleCheck(items->Add(copy ? copy.get() : entry.get()));
      shown_queue_.marks.push_back(*mark ? std::string(mark) : text("in-queue-image"));
      shown_queue_.files.push_back(std::move(file));
      shown_queue_.positions.push_back(i);
    }
    shown_queue_.known = true;
    return items;
  }

  // A stop kills the timer while the queue stays: the next entry shown
  // starts it again, or the subtitle would stand still for good.
  void StartTagTimer() {
    if (!tag_timer_)
      OleCheck(System()->CreateRepeatingTimer("seconds", 2, 0, kSwitchTagsSubject, nullptr, &tag_timer_));
  }
  void KillTagTimer() {
    if (tag_timer_) System()->KillTimer(std::exchange(tag_timer_, 0));
  }

  // A turn of the subtitle, at most every kTagSwitchMs.
  void SwitchTags() {
    if (!screen_ || NowMs() - last_tag_switch_ < kTagSwitchMs) return;
    tag_index_ = (tag_index_ + 1) % 4;
    RefreshTitles();
    last_tag_switch_ = NowMs();
  }

  // The screen's "title" and "subtitle" for the page it shows.
  void RefreshTitles() {
    if (!screen_) return;
    const std::string page = CurrentPage();
    ComPtr<ISolvanItem> data = ScreenData();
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
      set("subtitle", ActionState("delete-playlist") == "delete-on" ? Translate("Select a playlist to delete")
                                                                       : std::string());
    } else if (page == "playlist-name") {
      set("title", Translate("Playlist name"));
      set("subtitle", "");
    } else {
      set("subtitle", "");
    }
  }

  // The current entry's values on the screen, the markers of the queue
  // menu (unless the menu was just filled with them), the rating and the
  // titles.
  void RefreshNowPlaying(bool mark_queue = true) {
    if (!screen_) return;
    ComPtr<ISolvanItem> current = player_->Current();
    ComPtr<ISolvanItem> data = ScreenData();
    if (current) OleCheck(data->CopyFrom(current.get()));
    if (ComPtr<ISolvanMenu> menu = NowPlayingControl<ISolvanMenu>("queue"); menu && mark_queue)
      MarkQueueMenu(menu.get(), CurrentMarks());
    last_tag_switch_ = NowMs();
    tag_index_ = 0;
    if (player_->Count() == 0) OleCheck(data->put_Values(Variant("image"), Variant("")));
    ShowRating(current.get());
    RefreshTitles();
  }

  // Each write repaints the menu: only the marks that change are written.
  // What the menu shows is known from its filling, unless its items are no
  // longer those; then they are read back.
  void MarkQueueMenu(ISolvanMenu* menu, const QueueMarks& marks) {
    const int32_t count = CountOf(menu);
    const bool known = shown_queue_.known && static_cast<size_t>(count) == shown_queue_.files.size();
    for (int32_t i = 0; i < count; ++i) {
      const size_t k = static_cast<size_t>(i);
      ComPtr<ISolvanItem> item;
      if (known) {
        const char* mark = marks.For(shown_queue_.files[k]);
        if (shown_queue_.marks[k] == mark) continue;
        OleCheck(menu->get_Items(i, item.put()));
        if (item) OleCheck(item->put_Values(Variant("in-queue-image"), Variant(mark)));
        shown_queue_.marks[k] = mark;
        continue;
      }
      OleCheck(menu->get_Items(i, item.put()));
      if (!item) continue;
      const char* mark = marks.For(TextOf(ValueOf(item.get(), "file")));
      if (TextOf(ValueOf(item.get(), "in-queue-image")) != mark)
        OleCheck(item->put_Values(Variant("in-queue-image"), Variant(mark)));
    }
  }

  // The up-down answers a value it is given with a change event only when
  // the value changes: the echo is expected only then, or the user's next
  // change would be taken for it.
  void ShowRating(ISolvanItem* current) {
    try {
      ComPtr<ISolvanUpDown> updown = NowPlayingControl<ISolvanUpDown>("rating-updown");
      if (!updown) return;
      int32_t rating = 3;
      try {
        if (current) rating = VarToIntDef(ValueOf(current, "rating"), 0);
      } catch (const std::exception&) {
        rating = 0;
      }
      if (rating <= 0) rating = 3;
      Variant present;
      OleCheck(updown->get_Value(&present));
      if (VarToIntDef(present, -1) == rating) return;
      rating_echo_ = true;
      if (FAILED(updown->put_Value(Variant(rating)))) rating_echo_ = false;
    } catch (const std::exception& e) {
      LogDebug(std::string("The rating could not be shown : ") + e.what());
    }
  }

  // Which actions the page shows and the states of the toggles.
  void UpdateActions() {
    if (!screen_ || !player_) return;
    if (visualization_menu_) {
      for (const char* a : {"show-queue", "shuffle", "repeat", "mute", "viz-menu", "fullscreen", "load", "viz-coverart"})
        ShowAction(a, false);
      for (const char* a : {"viz-back", "viz-random", "viz-next", "viz-previous"}) ShowAction(a, true);
      return;
    }
    for (const char* a : {"viz-back", "viz-random", "viz-next", "viz-previous"}) ShowAction(a, false);
    const std::string page = CurrentPage();
    const bool any = CountOf(NowPlayingControl<ISolvanMenu>("queue").get()) > 0;
    const bool current = page == "current", queue = page == "queue";
    std::string name;
    if (ComPtr<ISolvanLabel> label = NowPlayingControl<ISolvanLabel>("playlist-name")) OleCheck(label->get_Caption(&name));
    ShowAction("show-queue", current && any);
    for (const char* a : {"shuffle", "repeat", "mute", "viz-coverart"}) ShowAction(a, current);
    for (const char* a : {"fullscreen", "viz-menu"}) ShowAction(a, current && player_->VisCount() > 0);
    ShowAction("visualization", false);
    for (const char* a : {"clear", "arrange", "save", "save-as", "do-shuffle"}) ShowAction(a, queue && any);
    for (const char* a : {"move-up", "move-down", "delete-item"})
      ShowAction(a, queue && any && ActionState("arrange") == "on");
    ShowAction("load", queue || current);
    ShowAction("delete-playlist", page == "playlists" && CountOf(NowPlayingControl<ISolvanMenu>("playlists").get()) > 0);
    ShowAction("do-save", page == "playlist-name" && !name.empty());
    SetActionState("load", current ? "load-long" : "load");
    const char* play = player_->State() == TMusicPlayer::psPlaying ? "pause" : "play";
    SetActionState("play", play);
    if (full_screen_) OleCheck(full_screen_->put_ActionState("play", play));
    auto on_off = [](bool on) { return on ? "on" : "off"; };
    SetActionState("mute", on_off(player_->GetOutputMute()));
    SetActionState("shuffle", on_off(player_->Shuffle()));
    SetActionState("repeat", on_off(player_->Repeat()));
  }

  // "music.show-now-playing" and its two siblings: the screen on that page.
  void ShowNowPlaying(const std::string& page) {
    if (!screen_) return;
    if (page == "playlists") {
      FillSavedPlayLists();
      SetActionState("delete-playlist", "delete-off");
    }
    if (ComPtr<ISolvanPages> pages = NowPlayingControl<ISolvanPages>("pages")) OleCheck(pages->put_Page(page));
    SetActionState("arrange", "off");
    RefreshTitles();
    UpdateActions();
    OleCheck(screen_->Show());
    if (ComPtr<ISolvanMenu> controls = NowPlayingControl<ISolvanMenu>("controls")) {
      controls->SetFocus();
      controls->put_SelectedIndex(0);
    }
    if (player_->State() == TMusicPlayer::psStopped)
      if (ComPtr<ISolvanPanel> panel = NowPlayingControl<ISolvanPanel>("panelSpectrum")) OleCheck(panel->put_Paint(VARIANT_TRUE));
  }

  // Back a page; true when there was one, else the screen closes.
  bool PopPageOrClose() {
    VARIANT_BOOL popped = VARIANT_FALSE;
    if (ComPtr<ISolvanPages> pages = NowPlayingControl<ISolvanPages>("pages")) OleCheck(pages->PopPage(&popped));
    if (!popped) CloseScreen(screen_, false);
    return popped != VARIANT_FALSE;
  }
  void PushPage(const char* page) {
    if (ComPtr<ISolvanPages> pages = NowPlayingControl<ISolvanPages>("pages")) {
      OleCheck(pages->PushPage());
      OleCheck(pages->put_Page(page));
    }
  }

  // Closed with the screen before it shown; with drop, also let go.
  static void CloseScreen(ComPtr<ISolvanScreen>& screen, bool drop = true) {
    if (!screen) return;
    VARIANT_BOOL closed = VARIANT_FALSE;
    screen->Close(VARIANT_TRUE, &closed);
    if (drop) screen = nullptr;
  }

  void FocusBack() const {
    if (screen_) screen_->FocusPrevious();
  }

  // A screen action of the now-playing screen.
  void NowPlayingAction(const std::string& action, const std::string& state) {
    if (action == "exit") {
      if (visualization_menu_) {
        visualization_menu_ = false;
        UpdateActions();
      } else {
        PopPageOrClose();
      }
    } else if (action == "close") {
      CloseScreen(screen_, false);
    } else if (action == "clear") {
      player_->ClearQueue(true);
    } else if (action == "arrange") {
      ComPtr<ISolvanItem> current = player_->Current();
      arrange_file_ = state != "off" && current ? TextOf(ValueOf(current.get(), "file")) : std::string();
      RefreshNowPlaying();
      UpdateActions();
    } else if (action == "move-up" || action == "move-down") {
      player_->MoveItem(arrange_file_, action == "move-up" ? -1 : 1);
    } else if (action == "delete-item") {
      ComPtr<TDictionary> entry = TDictionary::CreateCounted();
      entry->SetValue("file", Variant(arrange_file_));
      player_->RemoveItem(static_cast<ISolvanItem*>(entry.get()));
    } else if (action == "save") {
      if (ComPtr<ISolvanLabel> label = NowPlayingControl<ISolvanLabel>("playlist-name"))
        OleCheck(label->put_Caption(play_list_name_));
      if (ComPtr<ISolvanKeyboard> keyboard = NowPlayingControl<ISolvanKeyboard>("keyboard"))
        OleCheck(keyboard->put_Text(play_list_name_));
      PushPage("playlist-name");
    } else if (action == "do-save") {
      std::string name;
      if (ComPtr<ISolvanLabel> label = NowPlayingControl<ISolvanLabel>("playlist-name")) OleCheck(label->get_Caption(&name));
      if (SavePlayList(name, nullptr)) PopPageOrClose();
    } else if (action == "load") {
      FillSavedPlayLists();
      SetActionState("delete-playlist", "delete-off");
      PushPage("playlists");
    } else if (action == "show-queue") {
      PushPage("queue");
    } else if (action == "do-shuffle") {
      ShuffleQueueOrder();
    } else if (action == "viz-menu") {
      visualization_menu_ = true;
      if (ComPtr<ISolvanPages> viz = NowPlayingControl<ISolvanPages>("visualization-pages"))
        OleCheck(viz->put_Page("visualization"));
      SetActionState("viz-coverart", "viz-viz");
      UpdateActions();
    } else if (action == "viz-back") {
      visualization_menu_ = false;
      UpdateActions();
    } else if (action == "delete-playlist") {
      RefreshTitles();
    } else if (action == "visualization") {
      ComPtr<ISolvanPages> viz = NowPlayingControl<ISolvanPages>("visualization-pages");
      if (state == "coverart") {
        if (viz) OleCheck(viz->put_Page("cover-art"));
      } else {
        if (viz) OleCheck(viz->put_Page("visualization"));
        player_->VisSelect(state == "viz1" ? 0 : -1);
      }
      UpdateActions();
    }
  }

  static bool IsCommand(ISolvanMessage* message, const char* command) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(message->IsCommand(command, &yes));
    return yes != VARIANT_FALSE;
  }
  static bool EventIs(const std::string& subject, const char* event) {
    const std::string tail = std::string(".") + event;
    return subject.rfind("control.", 0) == 0 && subject.size() > tail.size() &&
           subject.compare(subject.size() - tail.size(), tail.size(), tail) == 0;
  }

  // What the now-playing screen and its controls send.
  void HandleScreenMessage(ISolvanMessage* message) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(message->IsAction(&yes));
    if (yes) return NowPlayingAction(TextValue(message, "action"), TextValue(message, "state"));
    const std::string subject = FoldedSubject(message);
    const bool back = IsCommand(message, "back"), select = IsCommand(message, "select");

    if (ComPtr<ISolvanMenu> queue = NowPlayingControl<ISolvanMenu>("queue"); FromControl(message, queue)) {
      if (select) {
        int32_t index = 0;
        OleCheck(queue->get_SelectedIndex(&index));
        if (ActionState("arrange") != "on") {
          player_->SetPosition(QueuePositionOf(index));
        } else {
          ComPtr<ISolvanItem> item;
          OleCheck(queue->get_Selected(item.put()));
          if (item) arrange_file_ = TextOf(ValueOf(item.get(), "file"));
          RefreshNowPlaying();
        }
      } else if (back) {
        FocusBack();
      }
      return;
    }
    if (FromControl(message, NowPlayingControl<ISolvanPages>("pages"))) {
      if (subject == "control.pages.show") {
        RefreshTitles();
        UpdateActions();
      }
      return;
    }
    for (int32_t k = 0; k < TBASSPlayer::kBandCount; ++k) {
      const std::string name = "eq" + std::to_string(k + 1);
      if (!FromControl(message, NowPlayingControl<ISolvanSlider>(name.c_str()))) continue;
      if (EventIs(subject, "position-changed")) {
        const int32_t gain = PositionOf(message);
        equalizer_[static_cast<size_t>(k)] = gain;
        player_->SetEqualizerBand(k + 1, gain, false);
      } else if (back) {
        FocusBack();
      }
      return;
    }
    if (ComPtr<ISolvanCheckBox> box = NowPlayingControl<ISolvanCheckBox>("EnableEQ"); FromControl(message, box)) {
      if (select || subject == "control.checkbox.click") {
        VARIANT_BOOL checked = VARIANT_FALSE;
        OleCheck(box->get_Checked(&checked));
        equalizer_on_ = checked != VARIANT_FALSE;
        player_->EnableEqualizer(equalizer_on_);
      } else if (back) {
        FocusBack();
      }
      return;
    }
    if (FromControl(message, NowPlayingControl<ISolvanSlider>("time-slider"))) {
      if (EventIs(subject, "position-changed"))
        player_->SetTime(PositionOf(message));
      else if (back)
        FocusBack();
      return;
    }
    if (ComPtr<ISolvanUpDown> rating = NowPlayingControl<ISolvanUpDown>("rating-updown"); FromControl(message, rating)) {
      if (EventIs(subject, "selection-changed")) {
        if (!rating_echo_) {
          try {
            Variant value;
            OleCheck(rating->get_Value(&value));
            SetRating(VarToIntDef(value, 3));
          } catch (const std::exception& e) {
            LogDebug(std::string("The rating could not be set : ") + e.what());
          }
        }
        rating_echo_ = false;
      } else if (back) {
        FocusBack();
      }
      return;
    }
    if (ComPtr<ISolvanMenu> lists = NowPlayingControl<ISolvanMenu>("playlists"); FromControl(message, lists)) {
      if (select) PlayListChosen(lists.get());
      else if (back) FocusBack();
      return;
    }
    if (FromControl(message, NowPlayingControl<ISolvanKeyboard>("keyboard"))) {
      ComPtr<ISolvanLabel> label = NowPlayingControl<ISolvanLabel>("playlist-name");
      if (back) {
        std::string name;
        if (label) OleCheck(label->get_Caption(&name));
        if (name.empty()) FocusBack();
      } else if (EventIs(subject, "text")) {
        if (label) OleCheck(label->put_Caption(TextValue(message, "text")));
        UpdateActions();
      }
      return;
    }
    if (FromControl(message, NowPlayingControl<ISolvanPanel>("panelSpectrum"))) {
      if (subject == "control.panel.click")
        OleCheck(NewMessage("music.full-screen")->SendTo(PluginHandle()));
      else if (subject == "control.panel.resize")
        player_->VisResize(0, 0);
      return;
    }
    if (back && FromControl(message, NowPlayingControl<ISolvanMenu>("controls"))) FocusBack();
  }

  // A slider's "position", truncated; 0 when it is no number.
  static int32_t PositionOf(ISolvanMessage* message) {
    try {
      const double position = solvan::oleauto::VariantToDouble(solvan::kit::Value(message, "position"));
      return position >= INT32_MIN && position <= INT32_MAX ? static_cast<int32_t>(position) : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }

  int32_t PluginHandle() const {
    int32_t handle = 0;
    OleCheck(System()->get_Handle(&handle));
    return handle;
  }

  // A saved list chosen: loaded and played, or deleted while deleting.
  void PlayListChosen(ISolvanMenu* lists) {
    ComPtr<ISolvanItem> chosen;
    OleCheck(lists->get_Selected(chosen.put()));
    if (!chosen) return;
    const std::string file = TextOf(ValueOf(chosen.get(), "file"));
    if (ActionState("delete-playlist") != "delete-on") {
      LoadSavedPlayList(file, true, true);
      PopPageOrClose();
      return;
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    OleCheck(lists->Remove(chosen.get()));
    VARIANT_BOOL focused = VARIANT_FALSE;
    if (CountOf(lists) == 0 && SUCCEEDED(lists->get_Focused(&focused)) && focused) FocusBack();
    SetActionState("delete-playlist", "delete-off");
    UpdateActions();
    RefreshTitles();
  }

  // ---- The full screen and the track popup ----

  void OpenFullScreen() {
    if (full_screen_) {
      OleCheck(full_screen_->Show());
      return;
    }
    ComPtr<ISolvanScreen> screen;
    if (FAILED(System()->NewScreen("fullscreen", nullptr, screen.put())) || !screen) return;
    full_screen_ = screen;
    SetActionState("viz-coverart", "viz-viz");
    OleCheck(screen->Show());
    if (ComPtr<ISolvanControl> info = Control<ISolvanControl>(screen.get(), "nowplaying"))
      OleCheck(info->put_Visible(VARIANT_FALSE));
    OleCheck(screen->put_ActionState("play", ActionState("play")));
    OleCheck(screen->put_ActionState("show-npl", full_screen_info_));
    SetFullScreenInfo(full_screen_info_);
    Send("system.screensaver-disable");
  }

  void SetFullScreenInfo(const std::string& info) {
    full_screen_info_ = info;
    ComPtr<ISolvanControl> controls = Control<ISolvanControl>(full_screen_.get(), "controls");
    ComPtr<ISolvanControl> details = Control<ISolvanControl>(full_screen_.get(), "nowplaying");
    auto show = [](const ComPtr<ISolvanControl>& c, bool visible) {
      if (c) OleCheck(c->put_Visible(solvan::oleauto::ToVariantBool(visible)));
    };
    if (info == "show-npl") {
      show(controls, false);
      show(details, true);
    } else if (info == "show-npl-controls") {
      show(controls, true);
      show(details, true);
    } else if (info == "hide-npl") {
      show(details, false);
    }
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (controls && SUCCEEDED(controls->get_Visible(&visible)) && visible)
      if (ComPtr<ISolvanSlider> slider = Control<ISolvanSlider>(full_screen_.get(), "time-slider")) slider->SetFocus();
  }

  void LeaveFullScreen() {
    CloseScreen(full_screen_);
    Send("system.screensaver-enable");
  }

  void HandleFullScreenMessage(ISolvanMessage* message) {
    VARIANT_BOOL action = VARIANT_FALSE;
    OleCheck(message->IsAction(&action));
    const std::string subject = FoldedSubject(message);
    if ((action && TextValue(message, "action") == "close") ||
        (subject == "control.panel.click" &&
         FromControl(message, Control<ISolvanPanel>(full_screen_.get(), "panelViz")))) {
      LeaveFullScreen();
    } else if (action && TextValue(message, "action") == "show-npl") {
      SetFullScreenInfo(TextValue(message, "state"));
    } else if (EventIs(subject, "position-changed")) {
      player_->SetTime(PositionOf(message));
    }
  }

  // The entry's values over the full screen for a while, when its own
  // details are hidden.
  void ShowTrackPopup(ISolvanItem* current) {
    if (!full_screen_ || full_screen_info_ != "hide-npl") return;
    if (!popup_) {
      ComPtr<TDictionary> properties = TDictionary::CreateCounted();
      properties->SetValue("transparent", Variant(true));
      properties->SetValue("alpha", Variant(200));
      if (FAILED(System()->NewPopupScreen("fullscreen-popup", static_cast<ISolvanItem*>(properties.get()), 1.0, 0.2,
                                          "center", "bottom", popup_.put())))
        popup_ = nullptr;
    }
    if (!popup_ || !current) return;
    ComPtr<ISolvanItem> data;
    OleCheck(popup_->get_Data(data.put()));
    OleCheck(data->CopyFrom(current));
    OleCheck(popup_->Show());
    OleCheck(popup_->put_Timeout(kTrackPopupSeconds));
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
      // A list chosen to play takes the queue's place: the stop on the way
      // ends no playback, so the screens stay; only a list that does not
      // play counts as a stop.
      loading_to_play_ = play;
      player_->BeginQueueUpdate();
      try {
        if (clear) player_->ClearQueue(true);
        player_->AddList(entries.get());
        if (play) player_->Play();
      } catch (...) {
        loading_to_play_ = false;
        player_->EndQueueUpdate();
        throw;
      }
      loading_to_play_ = false;
      player_->EndQueueUpdate();
      if (play && player_->State() == TMusicPlayer::psStopped) ApplyPlayState();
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

  // The engine stops; the feed and the screen go, and an entry that asks
  // for it takes the queue along.
  void StopAll() {
    Remove(kNowPlayingFeed);
    CloseScreen(screen_, false);
    if (ComPtr<ISolvanItem> current = player_->Current();
        current && SameText(TextOf(ValueOf(current.get(), "clear-playlist")), "true")) {
      player_->ClearQueue(false);
      if (screen_) OleCheck(ScreenData()->Clear());
    }
    KillTagTimer();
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
        {"music.full-screen",
         [](Self& s, M) {
           s.OpenFullScreen();
           return false;
         }},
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
        {"music.show-now-playing",
         [](Self& s, M) {
           s.ShowNowPlaying("current");
           return false;
         }},
        {"music.show-playlist",
         [](Self& s, M) {
           s.ShowNowPlaying("queue");
           return false;
         }},
        {"music.show-load-playlist",
         [](Self& s, M) {
           s.ShowNowPlaying("playlists");
           return false;
         }},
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
  std::unordered_map<std::string, ComPtr<ISolvanItem>> first_with_;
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
  ComPtr<ISolvanScreen> full_screen_, popup_;
  // The subtitle's turn (0 caption .. 3 reason), its last change on the
  // screens' clock and its timer.
  int32_t tag_index_ = 0;
  int64_t last_tag_switch_ = 0;
  int32_t tag_timer_ = 0;
  // A rating the player put on the up-down, whose change event is its own.
  bool rating_echo_ = false;
  bool visualization_menu_ = false;
  bool loading_to_play_ = false;
  // The file of the entry being moved while arranging.
  std::string arrange_file_;
  // The queue menu's items as QueueMenuItems made them: each one's file and
  // mark, by position.
  struct ShownQueue {
    bool known = false;
    std::vector<std::string> files, marks;
    std::vector<int32_t> positions;  // in the engine's queue, invisible entries counted
  } shown_queue_;
  // The queue position of a queue menu row: the invisible entries before it
  // are in the queue but not in the menu.
  int32_t QueuePositionOf(int32_t row) const {
    if (shown_queue_.known && row >= 0 && static_cast<size_t>(row) < shown_queue_.positions.size())
      return shown_queue_.positions[static_cast<size_t>(row)];
    return row;
  }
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
