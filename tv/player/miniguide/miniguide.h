// The mini guide over live TV: a pop-up at the bottom of the picture, either
// the programme guide grid ("tv-miniepg") or one programme of the shown
// channel at a time ("tv-miniguide"). While it shows, it takes the pop-up's
// messages and one-character commands, lets the viewer type a channel
// number, and hands two choices back to its owner through events: watch a
// channel (by number) and act on a programme (its details or its
// recording).
//
//   TMiniguide guide(system, /*simple_style=*/1);
//   guide.Listings = listings; guide.Channels = channels; guide.ChannelIndex = 3;
//   guide.OnWatchChannel = [&](int32_t number) { ... };
//   guide.Toggle();
//   ...  // in the owner's message handler:
//   if (guide.HandleMessage(message)) return;
//
// Every call on the pop-up's controls is guarded: a missing control or a
// failing call leaves the rest of the work intact. The events are called
// only when set.
//
// Threading: user-interface thread only (message delivery and the window
// timer that commits a typed number).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "interfaces/host.h"
#include "interfaces/menu_epg.h"
#include "interfaces/slider.h"
#include "interfaces/tv.h"
#include "platform/ui/timer.h"

class TMiniguide {
 public:
  // How long a typed number waits for its next digit.
  static constexpr uint32_t kNumberWaitMs = 1000;
  // The pop-up closes after this many seconds without a command.
  static constexpr int32_t kIdleSeconds = 10;

  // The pop-up of the style (the grid when simple_style is 0), made through
  // the system object without taking the keyboard focus, and its controls
  // "program-progress" and "epgcontrol". A theme without the screen leaves
  // the guide without a pop-up: it then shows nothing.
  TMiniguide(ISolvanSystem* system, int32_t simple_style);
  // Closes the pop-up.
  ~TMiniguide();
  TMiniguide(const TMiniguide&) = delete;
  TMiniguide& operator=(const TMiniguide&) = delete;

  // Shown: Hide. Hidden: the grid on the lineup and at now, the programmes
  // loaded, the values refreshed, the pop-up shown with its idle time-out.
  void Toggle();
  // The typed number dropped and the pop-up closed.
  void Hide();
  // True when the message was consumed: the pop-up's own messages, and
  // one-character commands while the pop-up is shown (digits type a
  // channel number).
  bool HandleMessage(ISolvanMessage* message);
  // The lineup whose listings the grid shows; kept only when there is a grid.
  void SetLineup(int32_t lineup_id);
  // The grid reloads its channel rows (after a recording changed).
  void ReloadChannels();
  // The shown channel moved by delta, wrapping at either end of Channels.
  void MoveChannel(int32_t delta);
  // The pop-up's window lets the picture through where it paints the opaque
  // colour 0xRRGGBB (the window layer's colour key).
  void UseColorKey(uint32_t rgb);

  // Set by the owner whenever the tuner, the lineup or the channel changes.
  solvan::com::ComPtr<ITVListings> Listings;
  solvan::com::ComPtr<ITVChannelList> Channels;
  // The shown channel's index in Channels; the guide moves it too.
  int32_t ChannelIndex = 0;
  // The viewer chose the channel of that number.
  std::function<void(int32_t number)> OnWatchChannel;
  // The viewer asked for a programme's details or its recording.
  std::function<void(ITVProgram* program)> OnProgramAction;

  ISolvanScreen* Screen() const { return screen_.get(); }
  bool GridStyle() const { return grid_style_; }
  bool Visible() const;
  int32_t LineupID() const { return lineup_id_; }
  const std::string& TypedNumber() const { return typed_number_; }
  bool NumberTimerRunning() const { return number_timer_.Enabled(); }
  int32_t ProgramIndex() const { return program_index_; }
  ITVProgramList* Programs() const { return programs_.get(); }
  ITVProgram* SelectedProgram() const { return selected_program_.get(); }

 private:
  // What the pop-up's rules made of a message.
  enum class TOutcome { kNoRule, kConsumed, kDeclined };
  TOutcome FromPopup(ISolvanMessage* message);
  TOutcome FromGrid(ISolvanMessage* message);
  bool TypedCharacter(ISolvanMessage* message);

  void ShowTypedNumber(const std::string& text);
  void CommitTypedNumber();
  void LoadPrograms();
  void Refresh();
  void RefreshGrid(ISolvanItem* data);
  void RefreshProgram(ISolvanItem* data);
  void ShowTimesShort(ISolvanItem* data);

  // The grid's selected programme item; none when nothing is selected.
  solvan::com::ComPtr<ISolvanItem> GridSelection() const;
  solvan::com::ComPtr<ITVChannel> ShownChannel() const;
  int32_t ProgramCount() const;
  void ShowControl(const char* name, bool visible) const;
  void ChooseChannel(int32_t number) const;
  void ActOnProgram(ITVProgram* program) const;

  solvan::com::ComPtr<ISolvanSystem> system_;
  solvan::com::ComPtr<ISolvanScreen> screen_;
  solvan::com::ComPtr<ISolvanSlider> progress_slider_;
  solvan::com::ComPtr<ISolvanEPG> guide_;
  solvan::com::ComPtr<ITVProgram> current_program_;
  solvan::com::ComPtr<ITVProgramList> programs_;
  solvan::com::ComPtr<ITVProgram> selected_program_;
  bool grid_style_ = true;
  int32_t program_index_ = 0;
  int32_t lineup_id_ = 0;
  std::string typed_number_;
  solvan::ui::Timer number_timer_{kNumberWaitMs, false};
};
