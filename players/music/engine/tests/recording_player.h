// For tests, fuzzing and measuring: an engine whose back end records each
// virtual call and answers PlayFile from a table, with a fixed sequence of
// random numbers.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/item.h"
#include "players/music/engine/music_player.h"

namespace solvan::testing {

// Answers the sequence over and over, each number taken modulo the bound.
class TFixedRandom : public solvan::music::TRandomSource {
 public:
  explicit TFixedRandom(std::vector<int32_t> sequence) : sequence_(std::move(sequence)) {}
  void Randomize() override {}
  // Walks the sequence and wraps at its end: {5, 1} with a bound of 3 gives 2, 1, 2, 1. An empty
  // sequence gives 0. The bound must not be 0, since it is a divisor.
  int32_t Below(int32_t below) override {
    const int32_t value = sequence_.empty() ? 0 : sequence_[next_++ % sequence_.size()];
    return value % below;
  }

 private:
  std::vector<int32_t> sequence_;
  size_t next_ = 0;
};

// Requests to the back end go into calls and notifications into events. They are separate lists,
// so the order between a call and an event is not recorded.
class TRecordingPlayer : public TMusicPlayer {
 public:
  // With the default sequence every draw is 0, which makes shuffling repeatable.
  explicit TRecordingPlayer(solvan::com::ComPtr<ISolvanLog> log = nullptr, std::vector<int32_t> random = {0})
      : TMusicPlayer(std::move(log)) {
    SetRandomSource(std::make_unique<TFixedRandom>(std::move(random)));
    // These handlers do the recording of events. A test that assigns its own handler to one of
    // them ends the recording of that event.
    OnItemChanged = [this](TMusicPlayer*) { events.push_back("item"); };
    OnQueueChanged = [this](TMusicPlayer*) { events.push_back("queue"); };
    OnStateChanged = [this](TMusicPlayer*) { events.push_back("state"); };
  }

  void StopOutput() override { calls.push_back("StopOutput"); }
  // The state is stored as its number at the time of the call, so a pause and a resume leave
  // different lines.
  void PauseOutput() override { calls.push_back("PauseOutput:" + std::to_string(State())); }
  void RefreshTime() override { calls.push_back("RefreshTime"); }
  bool PlayFile(const std::string& file) override {
    calls.push_back("PlayFile:" + file);
    // A test makes a file fail by storing false for it; files it does not mention play.
    auto it = plays.find(file);
    return it == plays.end() || it->second;
  }
  void SeekTo(int32_t ms) override { calls.push_back("SeekTo:" + std::to_string(ms)); }
  void SeekBy(int32_t seconds) override { calls.push_back("SeekBy:" + std::to_string(seconds)); }
  void SetOutputVolume(int32_t v) override {
    calls.push_back("SetOutputVolume:" + std::to_string(v));
    volume = v;
  }
  // Reading the volume or the mute flag leaves no line in calls, so a test can query them without
  // changing what it compares.
  int32_t GetOutputVolume() override { return volume; }
  bool GetOutputMute() override { return mute; }
  void SetOutputMute(bool m) override {
    calls.push_back(m ? "SetOutputMute:1" : "SetOutputMute:0");
    mute = m;
  }
  void PlaySoundFile(const std::string& file) override { calls.push_back("PlaySoundFile:" + file); }
  void FreeEngine() override {
    // Recorded before the hook runs, so the line is there even when the hook throws.
    calls.push_back("FreeEngine");
    if (OnFreeEngine) OnFreeEngine();
  }
  void InitEngine() override { calls.push_back("InitEngine"); }
  void CDStopped(const std::string& drive) override { calls.push_back("CDStopped:" + drive); }
  void PlayCD(const std::string& drive) override { calls.push_back("PlayCD:" + drive); }

  // Appends entries with these files, without notifications.
  void Fill(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
      solvan::com::ComPtr<TDictionary> entry = TDictionary::CreateCounted();
      entry->SetValue("file", file);
      AddItem(entry.get(), false);
    }
  }
  // The files of the queue, in order.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (int32_t i = 0; i < Count(); ++i) files.push_back(FileAt(i));
    return files;
  }
  std::string FileAt(int32_t i) const {
    auto* entry = dynamic_cast<TDictionary*>(Queue()->Item(i).get());
    // A null entry or one of another type gives an empty string, so Files() keeps one element for
    // each index.
    return entry != nullptr ? solvan::oleauto::VariantToString(entry->GetValue("file")) : std::string();
  }
  // Clears the two records but keeps plays, volume, mute and the queue, so a test can set up first
  // and then compare just the next step.
  void Forget() {
    calls.clear();
    events.clear();
  }

  std::vector<std::string> calls;
  std::vector<std::string> events;
  std::map<std::string, bool> plays;  // PlayFile's answer by file; true when absent
  int32_t volume = 50;
  bool mute = false;
  // Runs inside FreeEngine when set, which lets a test look at, or break, the moment the device is
  // released.
  std::function<void()> OnFreeEngine;
};

}  // namespace solvan::testing
