/*
 * Keeps the play queue, the position in it and the playback state, and decides which entry sounds
 * next; the output work goes to virtual operations. Play, SetPosition, Next and Previous settle on
 * an entry and lead to PlayCurrent, which fills in its caption, expands it if it is a play list
 * and hands its file to PlayFile. With shuffle on, Next and Previous share the history. Adding and
 * clearing work while the engine is shut down, but removing, swapping and playing need Start
 * first. Item and queue events are held back between BeginQueueUpdate and EndQueueUpdate.
 */
#include "players/music/engine/music_player.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "platform/session/sleep_watch.h"
#include "players/music/engine/music_playlist.h"
#include "players/music/playlists/playlist_loader.h"

using solvan::com::ComPtr;
using solvan::music::TRandomSource;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::session::ISleepSource;
using solvan::session::TSleepWatch;
using solvan::text::Trim;

namespace {

// A TDictionary is read directly, and a name it does not hold gives an empty Variant; other items
// go through get_Values, where a failure throws. The item must not be null.
Variant ValueOf(ISolvanItem* item, const char* name) {
  if (auto* dictionary = dynamic_cast<TDictionary*>(item)) {
    const Variant* value = dictionary->FindValue(name);
    return value != nullptr ? *value : Variant();
  }
  Variant value;
  OleCheck(item->get_Values(Variant(name), &value));
  return value;
}

std::string TextOf(ISolvanItem* item, const char* name) {
  const Variant value = ValueOf(item, name);
  return value.IsEmpty() || value.IsNull() ? std::string() : VariantToString(value);
}

// A text that is equal for two entries exactly when their "file" values are:
// the stored text itself where it is one (no copy), else a marked text kept
// in owned.
std::string_view FileKey(ISolvanItem* item, std::deque<std::string>& owned) {
  // A text value is returned as a view into the item itself, so the item must outlive the key and
  // keep its value meanwhile.
  if (auto* dictionary = dynamic_cast<TDictionary*>(item)) {
    const Variant* value = dictionary->FindValue("file");
    if (value != nullptr && value->vt() == VT_BSTR) return value->str();
  }
  // The leading byte keeps the cases apart: a missing item, an empty value, a null value and a
  // converted value can't share a key, even where their texts would both be blank.
  if (item == nullptr) return owned.emplace_back("\1");
  const Variant value = ValueOf(item, "file");
  if (value.IsEmpty()) return owned.emplace_back("\2");
  if (value.IsNull()) return owned.emplace_back("\3");
  return owned.emplace_back("\4" + VariantToString(value));
}

bool StartsWithText(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && solvan::text::SameText(std::string_view(text).substr(0, prefix.size()), prefix);
}

// Changes only a to z, whatever the locale; other bytes, such as those of UTF-8 text, stay as they
// are.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

namespace solvan::music {

void TRandomSource::Randomize() {
  generator_.seed(static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
}

// The distribution includes both ends, hence below - 1: Below(3) gives 0, 1 or 2.
int32_t TRandomSource::Below(int32_t below) {
  return std::uniform_int_distribution<int32_t>(0, below - 1)(generator_);
}

}  // namespace solvan::music

// InitEngine is pure virtual and can't be reached from here, so the back end is opened later by
// Start. The link holds a plain pointer to this engine, which the destructor clears.
TMusicPlayer::TMusicPlayer(ComPtr<ISolvanLog> log)
    : queue_(TSolvanItemList::Create(10000)),
      history_(TSolvanItemList::Create(10000)),
      log_(std::move(log)),
      random_(std::make_unique<TRandomSource>()),
      sleep_source_factory_(&solvan::session::ConnectLogind),
      link_(std::make_shared<solvan::music::TEngineLink>(solvan::music::TEngineLink{this})) {
  random_->Randomize();
}

// Queue interfaces that outlive the engine see it gone.
TMusicPlayer::~TMusicPlayer() { link_->Engine = nullptr; }

// ---- The virtual operations ----

void TMusicPlayer::QueueChanged() {
  // An event during an update is dropped, not stored; EndQueueUpdate makes up for it with one of
  // each kind.
  if (!updating_queue_ && OnQueueChanged) OnQueueChanged(this);
}

void TMusicPlayer::StateChanged() {
  if (OnStateChanged) OnStateChanged(this);
}

void TMusicPlayer::ItemChanged() {
  if (!updating_queue_ && OnItemChanged) OnItemChanged(this);
}

void TMusicPlayer::CDStopped(const std::string&) {}
void TMusicPlayer::VisResize(int32_t, int32_t) {}
void TMusicPlayer::VisSelect(int32_t) {}
void TMusicPlayer::VisPrevious() {}
void TMusicPlayer::VisDetach() {}
void TMusicPlayer::VisAttach() {}
void TMusicPlayer::VisSetPanel(int32_t) {}
void TMusicPlayer::VisReserved() {}
int32_t TMusicPlayer::VisCount() { return 0; }
void TMusicPlayer::SetEqualizer(const std::array<int32_t, 10>&) {}
void TMusicPlayer::SetEqualizerBand(int32_t, int32_t, bool) {}
void TMusicPlayer::EnableEqualizer(bool) {}
void TMusicPlayer::GetCDTracks(const std::string&, ComPtr<ISolvanItemList>& tracks) { tracks = nullptr; }
void TMusicPlayer::DiskInserted(const std::string&) {}
void TMusicPlayer::DiskRemoved(const std::string&) {}

// ---- Life ----

void TMusicPlayer::Start() {
  if (!shut_down_) return;
  WriteLog("Music player starting");
  InitEngine();
  // Set only after InitEngine returns, so if that throws the engine still counts as shut down and
  // Start can be called again.
  shut_down_ = false;
}

void TMusicPlayer::Shutdown() {
  if (shut_down_) return;
  WriteLog("Music player shutting down");
  // Must come before shut_down_ is set, as Stop does nothing on an engine that is shut down. The
  // queue and the position are kept for the next Start.
  Stop();
  FreeEngine();
  shut_down_ = true;
}

void TMusicPlayer::SetAPM(bool on) {
  if (on == power_aware_) return;
  power_aware_ = on;
  if (!on) {
    power_watch_.reset();
    return;
  }
  std::string error;
  std::unique_ptr<ISleepSource> source = sleep_source_factory_ ? sleep_source_factory_(&error) : nullptr;
  if (!source) {
    WriteLog("No power notifications : " + error);
    // power_aware_ stays true without a watch: it records the request, not the connection. Another
    // attempt needs SetAPM(false) first, since an equal value returns at once.
    return;
  }
  power_watch_ = std::make_unique<TSleepWatch>(
      std::move(source),
      [this](bool sleeping) {
        // A standard exception from Start or Shutdown ends here as a log line and does not reach
        // the watch that made the call.
        try {
          if (sleeping)
            Shutdown();
          else
            Start();
        } catch (const std::exception& e) {
          WriteLog(std::string("Exception on APM message : ") + e.what());
        }
      },
      [this](const std::string& line) { WriteLog(line); });
}

// ---- Queue ----

int32_t TMusicPlayer::Count() const { return queue_->Count(); }

ComPtr<ISolvanItem> TMusicPlayer::Current() const {
  // An empty queue still has position 0, so this range check is what makes Current nil there.
  if (position_ < 0 || position_ >= Count()) return nullptr;
  return queue_->Item(position_);
}

// The queue receives the entries ExpandPlayList made, not the caller's item. There is no shut-down
// check, so the queue can be filled before Start.
void TMusicPlayer::AddItem(ISolvanItem* item, bool notify) {
  if (item == nullptr) return;
  ComPtr<ISolvanItemList> entries;
  ExpandPlayList(item, entries);
  int32_t n = 0;
  OleCheck(entries->get_Count(&n));
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<ISolvanItem> entry;
    OleCheck(entries->get_Items(i, entry.put()));
    queue_->Add(entry.get());
  }
  if (notify) QueueChanged();
}

void TMusicPlayer::AddList(ISolvanItemList* list) {
  if (list == nullptr) return;
  int32_t n = 0;
  OleCheck(list->get_Count(&n));
  if (n == 0) return;
  // n was read before the loop, so entries that AddItem appends do not lengthen it, even if the
  // list is a live view of this same queue.
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<ISolvanItem> entry;
    OleCheck(list->get_Items(i, entry.put()));
    AddItem(entry.get(), false);
  }
  QueueChanged();
}

void TMusicPlayer::ExpandPlayList(ISolvanItem* item, ComPtr<ISolvanItemList>& list) {
  LoadPlayList(item, TextOf(item, "file"), "", list);
  int32_t n = 0;
  OleCheck(list->get_Count(&n));
  // Nothing loaded means an ordinary file or a list that can't be read yet. Keeping a copy of the
  // item lets PlayCurrent try a list again when its turn comes.
  if (n == 0) {
    ComPtr<TDictionary> copy = TDictionary::CreateCounted();
    OleCheck(copy->CopyFrom(item));
    OleCheck(list->Add(copy.get()));
  }
}

// Works while shut down, where Stop has no effect. PlayCurrent passes false so that the state
// survives while a play list replaces the queue.
void TMusicPlayer::ClearQueue(bool stop) {
  queue_->Clear();
  history_->Clear();
  position_ = 0;
  if (stop) Stop();
  QueueChanged();
}

void TMusicPlayer::RemoveAt(int32_t index) {
  if (shut_down_ || index < 0 || index >= Count()) return;
  if (Count() == 1) {
    ClearQueue(true);
    return;
  }
  // The position moves on before the entry is deleted. Removing 1 of 3 while it plays starts entry
  // 2; after the delete that entry is at 1, and the step below corrects the position. Removing the
  // last entry goes to 0, which needs no correction.
  if (index == position_) {
    const int32_t next = index + 1 >= Count() ? 0 : index + 1;
    if (state_ == psPlaying) {
      SetPosition(next);
    } else {
      position_ = next;
      ItemChanged();
    }
  }
  queue_->Delete(index);
  if (index < position_) {
    --position_;
    ItemChanged();
  }
  QueueChanged();
}

void TMusicPlayer::RemoveItem(ISolvanItem* item) {
  if (shut_down_ || item == nullptr) return;
  const int32_t index = IndexOfFile(item);
  if (index >= 0) RemoveAt(index);
}

// Swaps two entries and lets the position follow the current one: with position 1, Exchange(1, 3)
// makes it 3. An index out of range changes nothing.
void TMusicPlayer::Exchange(int32_t a, int32_t b) {
  if (shut_down_ || a < 0 || a >= Count() || b < 0 || b >= Count()) return;
  queue_->Exchange(a, b);
  QueueChanged();
  if (position_ == a || position_ == b) {
    position_ = position_ == a ? b : a;
    ItemChanged();
  }
}

void TMusicPlayer::MoveItem(const std::string& file, int32_t delta) {
  if (shut_down_) return;
  const int32_t index = queue_->IndexOfValue("file", Variant(file));
  // A target outside the queue is refused by Exchange, not clamped. A delta of 2 swaps with the
  // entry two places on and leaves the one between where it is.
  if (index >= 0) Exchange(index, index + delta);
}

// This is a flag, not a count: the first EndQueueUpdate ends the update however often it was
// begun.
void TMusicPlayer::BeginQueueUpdate() { updating_queue_ = true; }

void TMusicPlayer::EndQueueUpdate() {
  updating_queue_ = false;
  ItemChanged();
  QueueChanged();
}

void TMusicPlayer::StopCD(const std::string& drive) {
  if (drive.empty()) return;
  // The closing colon keeps drive E from matching the tracks of a drive named EE.
  const std::string prefix = "track:" + drive + ":";
  BeginQueueUpdate();
  try {
    // Runs from the end so that a removal shifts only entries already looked at.
    for (int32_t i = Count() - 1; i >= 0; --i)
      if (StartsWithText(TextOf(queue_->Item(i).get(), "file"), prefix)) RemoveAt(i);
  } catch (...) {
    EndQueueUpdate();
    throw;
  }
  EndQueueUpdate();
  CDStopped(UpperAscii(drive));
}

ComPtr<ISolvanItemList> TMusicPlayer::GetPlaylistInterface() {
  // The list shares the link, not the engine, so holding it does not keep the engine alive.
  ComPtr<TSolvanMusicPlaylist> list = solvan::com::MakeCom<TSolvanMusicPlaylist>(link_);
  return ComPtr<ISolvanItemList>(static_cast<ISolvanItemList*>(list.get()));
}

// ---- Playing ----

void TMusicPlayer::Play() {
  if (shut_down_) return;
  if (state_ == psPaused) {
    Pause();
    return;
  }
  if (state_ != psStopped) return;
  // Starting from stopped with shuffle on begins a new round at a random entry. Below needs a
  // positive bound, hence the check for an empty queue.
  if (shuffle_) {
    position_ = Count() > 0 ? random_->Below(Count()) : 0;
    history_->Clear();
  }
  if (Current() && PlayCurrent()) {
    state_ = psPlaying;
    ItemChanged();
  }
}

void TMusicPlayer::Pause() {
  if (shut_down_ || state_ == psStopped) return;
  // The state flips before PauseOutput, which reads it to tell pausing from resuming. No
  // StateChanged is sent here.
  state_ = state_ == psPlaying ? psPaused : psPlaying;
  PauseOutput();
}

void TMusicPlayer::Stop() {
  if (shut_down_ || state_ == psStopped) return;
  // Set before StopOutput, so a TrackEnded raised while the output stops finds the engine stopped
  // and does not move on.
  state_ = psStopped;
  StateChanged();
  StopOutput();
}

void TMusicPlayer::SetState(uint8_t state) {
  if (state == state_) return;
  state_ = state;
  StateChanged();
}

void TMusicPlayer::SetPosition(int32_t index) {
  if (shut_down_ || index < 0 || index >= Count()) return;
  // PlayFile may change state_, so the earlier value is kept. Only a start from stopped sets
  // playing and sends a second item event; a paused engine is left paused.
  const uint8_t before = state_;
  position_ = index;
  ItemChanged();
  if (PlayCurrent() && before == psStopped) {
    state_ = psPlaying;
    ItemChanged();
  }
}

void TMusicPlayer::SetTime(int32_t ms) {
  if (!shut_down_) SeekTo(ms);
}

void TMusicPlayer::Seek(int32_t seconds) {
  if (!shut_down_) SeekBy(seconds);
}

void TMusicPlayer::SetShuffle(bool on) {
  if (on == shuffle_) return;
  if (on) {
    // SetPosition adds nothing to the history, so the entry in use is noted here; otherwise a jump
    // elsewhere would leave it open to be picked again.
    if (ComPtr<ISolvanItem> current = Current(); current && state_ != psStopped) history_->Add(current.get());
    random_->Randomize();
  } else {
    history_->Clear();
  }
  shuffle_ = on;
  StateChanged();
}

void TMusicPlayer::SetRepeat(bool on) {
  if (on == repeat_) return;
  repeat_ = on;
  StateChanged();
}

void TMusicPlayer::SetVolume(int32_t volume) {
  // A volume outside 0 to 100 is ignored, not clamped. The comparison asks the back end, as no
  // copy is kept here.
  if (shut_down_ || volume < 0 || volume > 100 || volume == GetOutputVolume()) return;
  SetOutputVolume(volume);
  StateChanged();
}

void TMusicPlayer::SetMute(bool mute) {
  if (shut_down_ || GetOutputMute() == mute) return;
  SetOutputMute(mute);
  StateChanged();
}

void TMusicPlayer::PlaySound(const std::string& file_name) {
  if (shut_down_ || (DisableSounds && state_ == psPlaying)) return;
  std::error_code ec;
  // The error_code form does not throw; a path that can't be checked counts as missing.
  if (std::filesystem::exists(file_name, ec)) PlaySoundFile(file_name);
}

void TMusicPlayer::Next(bool) {
  if (shut_down_) return;
  if (!shuffle_) {
    ++position_;
  } else {
    const int32_t held = history_->Count();
    // Forgets the oldest third or so, to free entries for picking. The division comes first: 10
    // held gives 10 / 3 * 2 = 6, so 4 go.
    if (held >= Count()) {
      const int32_t keep = held / 3 * 2;
      while (history_->Count() > keep) history_->Delete(0);
    }
    // Added after the cut, so the entry being left is in the history, can't be picked at once and
    // is where Previous returns.
    if (ComPtr<ISolvanItem> current = Current()) history_->Add(current.get());
    // The same pick as comparing every entry with every History entry.
    std::deque<std::string> owned;
    // The keys are views into list items or into owned. A deque does not move its elements when it
    // grows at the end, so earlier keys stay valid; a vector would break them.
    std::unordered_set<std::string_view> played;
    played.reserve(static_cast<size_t>(history_->Count()));
    for (int32_t i = 0; i < history_->Count(); ++i) played.insert(FileKey(history_->Item(i).get(), owned));
    std::vector<int32_t> candidates;
    candidates.reserve(static_cast<size_t>(Count()));
    for (int32_t i = 0; i < Count(); ++i)
      if (!played.contains(FileKey(queue_->Item(i).get(), owned))) candidates.push_back(i);
    const int32_t k = static_cast<int32_t>(candidates.size());
    if (k == 0) {
      position_ = 0;
    } else {
      // Each place swaps with a lower one, then one entry is drawn. With 5, 6, 7 and draws 0, 0, 2
      // the order becomes 7, 6, 5, then 6, 7, 5, and entry 5 is taken. Below(0) is not allowed, so
      // place 0 swaps with itself.
      for (int32_t i = k - 1; i >= 0; --i) std::swap(candidates[i], candidates[i > 0 ? random_->Below(i) : 0]);
      position_ = candidates[random_->Below(k)];
    }
  }
  if (position_ >= Count()) position_ = 0;
  ItemChanged();
  if (state_ != psStopped) PlayCurrent();
}

void TMusicPlayer::Previous() {
  if (shut_down_ || Count() <= 1) return;
  if (shuffle_ && history_->Count() > 0) {
    const int32_t last = history_->Count() - 1;
    position_ = IndexOfFile(history_->Item(last).get());
    history_->Delete(last);
  } else {
    --position_;
  }
  // Negative after stepping back from entry 0, or when the history entry's file is no longer
  // queued; both go to the last entry.
  if (position_ < 0) position_ = Count() - 1;
  ItemChanged();
  if (state_ != psStopped) PlayCurrent();
}

void TMusicPlayer::TrackEnded() {
  if (shut_down_ || state_ != psPlaying) return;
  // Without repeat, playback ends at the last entry; with it, Next wraps to 0, which replays a
  // single entry.
  if (!repeat_ && (Count() < 2 || position_ + 1 == Count()))
    Stop();
  else
    Next(false);
}

// Returns whether the entry plays and leaves state_ to the callers, which decide whether this was
// a start.
bool TMusicPlayer::PlayCurrent() {
  if (shut_down_) return false;
  ComPtr<ISolvanItem> entry = Current();
  if (!entry) return false;
  for (auto [from, to] : {std::pair{"track-caption", "caption"}, std::pair{"track-image", "image"}}) {
    const std::string text = TextOf(entry.get(), from);
    if (!Trim(text).empty()) OleCheck(entry->put_Values(Variant(to), Variant(text)));
  }
  if (IsPlayListItem(entry.get())) {
    // entry holds its own reference, so the item outlives the clearing. AddItem then puts back the
    // list's entries, or a copy of the item if nothing loads. This happens once, not in a loop, so
    // an unreadable list can't repeat it for ever.
    ClearQueue(false);
    AddItem(entry.get(), true);
    position_ = 0;
    ItemChanged();
    entry = Current();
    if (!entry) return false;
  }
  return PlayFile(TextOf(entry.get(), "file"));
}

// ---- From the back end ----

void TMusicPlayer::ReportTime(int32_t elapsed_ms, int32_t total_ms, const std::string& caption) {
  // The caption and the total change places: OnTime takes the caption before the total.
  if (OnTime) OnTime(this, elapsed_ms, caption, total_ms);
}

void TMusicPlayer::DiskChanged(const std::string& drive) {
  if (OnDiskChanged) OnDiskChanged(this, drive);
}

void TMusicPlayer::SendTime() {
  if (state_ == psPlaying || state_ == psPaused) RefreshTime();
}

// ---- Helpers ----

void TMusicPlayer::SetRandomSource(std::unique_ptr<TRandomSource> random) { random_ = std::move(random); }

void TMusicPlayer::SetSleepSourceFactory(TSleepSourceFactory factory) { sleep_source_factory_ = std::move(factory); }

void TMusicPlayer::WriteLog(const std::string& text) {
  if (log_) log_->Write(text);
}

int32_t TMusicPlayer::IndexOfFile(ISolvanItem* item) const {
  return queue_->IndexOfValue("file", ValueOf(item, "file"));
}
