/*
 * Plays a queue of video files, addresses and discs in a panel window supplied by the caller.
 * SetQueuePosition picks an item, QueueFileForPlayback resets the state and may download first,
 * and OpenCurrentItem closes the old graph and has GetInterfaces build, place, resume and run the
 * new one. position_ counts from 1 while the queue's index counts from 0, and state_ decides what
 * the transport commands do. Player wakes and header answers are posted to target_handle_, so they
 * are handled on the message loop. Stopping saves the resume point first, because its times come
 * from the live player.
 */
#include "players/video/window/video_form.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "foundation/install_folders.h"
#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item_list.h"
#include "foundation/path_utils.h"
#include "foundation/player_utils.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/text_utils.h"
#include "platform/inifile/ini_file.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/keys.h"
#include "platform/ui/window_options.h"
#include "platform/volumes/volume_label.h"
#include "players/music/playlists/playlist_loader.h"
#include "players/video/window/video_aspect.h"

using solvan::com::ComPtr;
using solvan::ini::LoadIniFile;
using solvan::ini::TIniDocument;
using solvan::locale::DateTimeToText;
using solvan::locale::ProcessFormatSettings;
using solvan::loop::MessageLoop;
using solvan::media::Event;
using solvan::media::EventKind;
using solvan::media::LocationToUri;
using solvan::media::OpenResult;
using solvan::media::Player;
using solvan::media::PlayerOptions;
using solvan::media::RendererSink;
using solvan::objects::OleCheck;
using solvan::oleauto::SafeArray;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::SameText;
using solvan::ui::Monitors;
using solvan::ui::Point;
using solvan::ui::Rect;

namespace {

// Player positions and durations are counted in nanoseconds; the seconds and milliseconds used by
// the callbacks and the resume points are derived from them.
constexpr int64_t kSecondNs = 1000000000;
constexpr const char* kAudioRendererCategory = "{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}";
constexpr const char* kLegacyFilterCategory = "{083863F1-70DE-11D0-BD40-00A0C911CE86}";
constexpr const char* kGraphFileName = "MediaFiles.solgraph";

bool StartsWithText(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameText(std::string_view(text).substr(0, prefix.size()), prefix);
}

bool EndsWithText(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && SameText(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which the bytes of UTF-8 text have where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(const std::string& s) { return std::string(solvan::text::Trim(s)); }

// The addresses whose headers are read before they play.
bool IsCheckedAddress(const std::string& file) { return StartsWithText(file, "http:") || StartsWithText(file, "https:"); }

// An address read over the network, as opposed to a local file.
bool IsNetworkAddress(const std::string& file) {
  const size_t colon = file.find("://");
  if (StartsWithText(file, "mms:") || StartsWithText(file, "http:") || StartsWithText(file, "https:")) return true;
  return colon != std::string::npos && colon > 1 && !StartsWithText(file, "file:") && !StartsWithText(file, "dvd:");
}

// Empty fields are kept: "a,,b" gives three parts and an empty text gives one empty part.
// BuildUserGraph relies on this when it tells its connection forms apart by the number of fields.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(Trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

std::string TimeText() { return DateTimeToText(solvan::oleauto::Now(), ProcessFormatSettings()); }

// Friendly names of the legacy filter category the layer can stand in for.
struct FilterName {
  const char* name;
  // The number RendererSink turns into the name of a sink element, on the same scale as
  // RendererChoice.
  int renderer_choice;
};
constexpr FilterName kLegacyFilters[] = {
    {"Video Renderer", 0},
    {"Video Mixing Renderer", 1},
    {"Video Mixing Renderer 9", 2},
};

// A library section name that stays inside the library folder.
bool PlainSectionName(const std::string& section) {
  // An empty name is refused as well, so an item without a section gets no library lookup and
  // MergeLibraryValues goes on to the offline section.
  return !section.empty() && section.find('/') == std::string::npos && section.find('\\') == std::string::npos &&
         section.find("..") == std::string::npos;
}

}  // namespace

// A header check under way.
struct TVideoForm::THeaderCheck {
  // Taken from checks_made_. An answer that carries another id belongs to a check that has been
  // replaced or cancelled, and FinishHeaderCheck ignores it.
  uint64_t id = 0;
  // Shared with the detached request thread, which can outlive this record and still needs the
  // handle to notice the cancel.
  std::shared_ptr<TCancelHandle> cancel;
  // The timer that answers with a failure when the request takes too long; it is killed when the
  // check finishes or is cancelled.
  MessageLoop::TimerId limit = 0;
  // Called once with whether the headers arrived. A cancelled check drops it without calling it.
  std::function<void(bool)> then;
};

// A whole-file download under way, and the item it is for.
struct TVideoForm::TDownload {
  // Holding the reference keeps the item alive if it leaves the queue, so comparing its pointer
  // with the current item stays valid.
  ComPtr<ISolvanItem> item;
  std::string address;
  std::string path;
  // Compared with the ".download-handle" value of the item that the downloader reports, which
  // tells this download's events from those of another.
  int32_t handle = 0;
  // Shared with the downloader, which writes what arrives into it; DownloadDone closes it and
  // looks at its error state.
  std::shared_ptr<std::ofstream> file;
};

// A null queue is replaced by a new empty list, as SetQueue does too, so the other methods use
// queue_ without a null test.
TVideoForm::TVideoForm(ComPtr<ISolvanItemList> queue, TOptions options)
    : queue_(std::move(queue)), options_(std::move(options)) {
  if (!queue_) queue_ = TSolvanItemList::Create();
  target_handle_ = MessageLoop::Instance().RegisterTarget();
  // A tick in Init switches the timer off. While paused it stays on but reports nothing, so
  // playing on after a pause needs no restart of the timer.
  timer_video_.OnTimer = [this] {
    if (state_ == Init) {
      timer_video_.SetEnabled(false);
    } else if (state_ == Playing) {
      ReportTime();
    }
  };
  timer_fade_.OnTimer = [this] { TimerFadeTimer(); };
}

// The target is destroyed before the player, so a wake posted while the player shuts down has
// nowhere to go. Temporary downloads are deleted with the form. No resume point is saved here;
// StopPlayback does that.
TVideoForm::~TVideoForm() {
  CancelHeaderCheck();
  CancelDownload();
  DeleteCopies();
  MessageLoop::Instance().DestroyTarget(target_handle_);
  player_.reset();
}

// ---- Helpers ----

void TVideoForm::RaiseState(const std::string& state) {
  if (OnPlayStateChanged) OnPlayStateChanged(this, state);
}

void TVideoForm::RaiseCustom(const std::string& message, const std::string& caption) {
  if (OnCustomVideoEvent) OnCustomVideoEvent(this, message, caption);
}

void TVideoForm::RaisePosition() {
  if (OnPlaylistPositionChange) OnPlaylistPositionChange(this, position_);
}

void TVideoForm::RaiseChanged() {
  if (OnPlaylistChanged) OnPlaylistChanged(this);
}

// Turns the position counted from 1 into the list's index counted from 0. Position 0, as SetQueue
// leaves it, or one beyond the end gives a null item, which ItemText in turn reads as empty text.
ComPtr<ISolvanItem> TVideoForm::CurrentItem() const {
  int32_t count = 0;
  queue_->get_Count(&count);
  if (position_ < 1 || position_ > count) return {};
  ComPtr<ISolvanItem> item;
  if (FAILED(queue_->get_Items(position_ - 1, item.put()))) return {};
  return item;
}

// A null item, a missing value, a null value and one that cannot become text all read as empty, so
// callers cannot tell an absent value from an empty one and need no error handling.
std::string TVideoForm::ItemText(ISolvanItem* item, const std::string& name) const {
  if (item == nullptr) return {};
  Variant value;
  if (FAILED(item->get_Values(Variant(name), &value)) || value.IsEmpty() || value.IsNull()) return {};
  try {
    return VariantToString(value);
  } catch (const std::exception&) {
    return {};
  }
}

std::string TVideoForm::CurrentFile() const { return ItemText(CurrentItem().get(), "file"); }

// Makes a player without opening anything: the caller follows with Open, OpenDvd or NewGraph. The
// stored volume is applied here, so a level chosen earlier carries over from graph to graph.
std::unique_ptr<Player> TVideoForm::NewPlayer(const std::string& video_sink, const std::string& sink_name) {
  PlayerOptions options;
  options.preferred_video_sink = video_sink;
  options.window_handle = panel_handle_;
  options.audio_output = options_.audio_output;
  options.video_sink_name = sink_name;
  auto player = std::make_unique<Player>(options);
  player->SetVolume(volume_);
  // The wake only posts; work for a form that is gone is dropped with its target.
  const uint32_t target = target_handle_;
  player->SetWakeCallback([this, target] { MessageLoop::Instance().PostTo(target, [this] { HandleGraphEvents(); }); });
  return player;
}

// Resets the flags that describe one graph together with the player. SaveResumePoint needs both
// the player's times and resume_waiting_, so it has to run before this, as StopPlayback does.
void TVideoForm::DropGraph() {
  player_.reset();
  resume_waiting_ = false;
  video_attached_ = false;
  renderer_seen_ = TRendererSeen::None;
  graph_failed_ = false;
}

void TVideoForm::HandleGraphEvents() {
  Event e;
  // player_ is tested before each event because a handler can drop or replace it: EndOfStream
  // leads to FileCompleted, which may already have opened the next item when the loop comes round
  // again.
  while (player_ && player_->PopEvent(e)) {
    DebugTraceFmt("SOLVAN:VIDEO PLAYER: DS EVENT : %x", {static_cast<int>(e.kind)});
    switch (e.kind) {
      case EventKind::EndOfStream:
        FileCompleted();
        break;
      case EventKind::Buffering:
        // Reported once per spell of buffering. buffering_ silences the following events below 100
        // until a value of 100 or more clears it.
        if (e.value < 100 && !buffering_) {
          if (OnTimeReport) OnTimeReport(this, 0, 0, "Buffering Data...");
        }
        buffering_ = e.value < 100;
        break;
      case EventKind::Error:
        DebugTrace("SOLVAN:VIDEO PLAYER: ERROR ABORT");
        WriteToLogFile("Video graph error: " + e.text);
        break;
      case EventKind::Connecting:
        DebugTrace("SOLVAN:VIDEO PLAYER: OPENING FILE");
        ReportConnecting();
        ShowStatus(true);
        break;
      case EventKind::PointerMoved:
        // The event counts from the video window's corner; adding the offsets of the panel and the
        // video makes it a screen position. With the panel at (40, 30) and the video at (0, 0),
        // (100, 50) becomes (140, 80). Moving or resizing the video window thus does not look like
        // a pointer move to OnMouseMove.
        OnMouseMove({panel_.x + video_rect_.x + static_cast<int>(e.x), panel_.y + video_rect_.y + static_cast<int>(e.y)});
        if (is_dvd_) {
          if (auto* dvd = DVDControl()) dvd->SelectAtPosition(static_cast<int>(e.x), static_cast<int>(e.y));
        }
        break;
      case EventKind::ButtonPressed:
        if (e.value == 1) OnMouseDown(e.x, e.y);
        break;
      default:
        HandleDVDEvent(e);
        break;
    }
  }
}

// MonitorDisplayNumber counts from 1. Zero, a negative number or one above the number of monitors
// present gives no monitor, and the callers then use the panel.
std::optional<Rect> TVideoForm::ChosenMonitor() const {
  if (MonitorDisplayNumber < 1) return std::nullopt;
  const auto monitors = Monitors();
  if (MonitorDisplayNumber > static_cast<int32_t>(monitors.size())) return std::nullopt;
  return monitors[MonitorDisplayNumber - 1].bounds;
}

std::string TVideoForm::RecomputeStatus() const {
  switch (state_) {
    case Playing:
      return "Playing";
    case Paused:
      return "Paused";
    default:
      return "Stopped";
  }
}

// ---- Graph building and renderers ----

void TVideoForm::SetVideoWindow(uintptr_t handle, const Rect& panel) {
  panel_handle_ = handle;
  panel_ = panel;
  // A zero handle leaves the panel unknown; OpenCurrentItem then builds nothing and raises "stop".
  panel_known_ = handle != 0;
  SetWindowBounds(0, 0, panel.width, panel.height);
}

void TVideoForm::SetWindowBounds(int /*left*/, int /*top*/, int width, int height) {
  // The video window is a child of the panel: its own corner is (0, 0).
  target_ = {0, 0, width, height};
  // A chosen monitor replaces the panel's size as the target, in screen coordinates. PositionVideo
  // asks for the monitor again and shifts its bounds into the panel's coordinates itself.
  if (auto monitor = ChosenMonitor()) target_ = *monitor;
  PositionVideo();
}

// Hiding hands the player an empty area and also marks the panel as unknown, so an item opened
// while hidden ends in "stop" until the window is shown or set again.
void TVideoForm::ShowVideoWindow(bool show) {
  panel_known_ = show;
  if (!HasVideoWindow()) return;
  player_->SetVideoArea(show ? solvan::media::VideoRect{video_rect_.x, video_rect_.y, video_rect_.width,
                                                        video_rect_.height}
                             : solvan::media::VideoRect{});
}

bool TVideoForm::SetFullscreenMode(bool on) {
  // Stored before the test for a video window: without a picture the call answers false, but
  // AttachVideoWindow still goes to full screen once the next picture is there.
  fullscreen_mode_ = on;
  if (!HasVideoWindow()) return false;
  if (on) {
    // The monitor that holds the main window's middle, else the first.
    const auto monitors = Monitors();
    Rect cover = monitors.empty() ? Rect{} : monitors.front().bounds;
    if (MainWindow != nullptr) {
      const Rect& b = MainWindow->Bounds();
      const Point middle{b.x + b.width / 2, b.y + b.height / 2};
      for (const auto& m : monitors)
        if (m.bounds.Contains(middle)) cover = m.bounds;
    }
    // The video window is a child of the panel, so the monitor's bounds are moved into the panel's
    // coordinates. A panel at (40, 30) and a monitor {0, 0, 1920, 1080} give {-40, -30, 1920,
    // 1080}.
    video_rect_ = cover.Offset(-panel_.x, -panel_.y);
    player_->SetVideoArea({video_rect_.x, video_rect_.y, video_rect_.width, video_rect_.height});
    player_->SetRenderRectangle({0, 0, video_rect_.width, video_rect_.height});
  } else {
    PositionVideo();
    if (OnFullscreenLost) OnFullscreenLost(this);
  }
  return true;
}

void TVideoForm::SetVolume(int32_t volume) {
  // The range is 0 to 10000. The level is kept even without a player, and NewPlayer applies it to
  // the next one.
  volume_ = std::clamp(volume, 0, 10000);
  if (player_) player_->SetVolume(volume_);
}

// Answers true without looking at the disk when CheckExists is off or the file is an address.
// Otherwise it must be a regular file, so a folder of that name counts as missing.
bool TVideoForm::FileExists(const std::string& file) const {
  if (!CheckExists) return true;
  if (IsNetworkAddress(file)) return true;
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TVideoForm::RenderFailed(const std::string& file) {
  // Every failure reaches the screens: a network address as a problem, a
  // local file as a stop; the window stays in Init.
  timer_video_.SetEnabled(false);
  DropGraph();
  // GetInterfaces set Playing ahead of the build. Without this reset, Play would treat the failed
  // item as a running one and not open it again.
  state_ = Init;
  if (IsNetworkAddress(file)) {
    RaiseProblem();
  } else {
    RaiseState("stop");
  }
}

// Builds the graph for the current item, attaches the video window, decides on a resume, applies
// the stored view and then runs. False means that the item did not start and state_ is Init again;
// when the resume moved on to another part, the answer is that part's outcome instead.
bool TVideoForm::GetInterfaces() {
  DebugTrace("GetInterfaces started: " + TimeText());
  const std::string file = is_dvd_ ? ("dvd:" + dvd_directory_) : CurrentFile();
  try {
    if (is_dvd_) {
      state_ = Playing;
      if (!BuildDVDGraph()) {
        // No build played the disc: nothing runs, nobody hears of a
        // completed render.
        RenderFailed(file);
        return false;
      }
    } else {
    state_ = Playing;
    DropGraph();
    WriteToLogFile("Video file to be rendered is: " + file);
    // A graph that the user defined for this file extension comes first. The standard renderer is
    // prepared if there is none or if building it threw.
    const bool custom = AddCustomGraphForFile();
    if (!custom) AddVideoRenderer();
    WriteToLogFile("Added user specified filters to graph successfully");
    const bool exists = FileExists(file);
    if (!exists) {
      // A missing file is reported through the resume callback with a time of -1, and the method
      // leaves without RenderFailed, so no "stop" is raised from here.
      if (OnFileResume) OnFileResume(this, file, -1, false, "", -1);
      WriteToLogFile("Get Interfaces: File doesn't exist");
      DropGraph();
      state_ = Init;
      return false;
    }
    bool rendered = true;
    std::string error;
    if (!custom) {
      DebugTrace("Going to render file: " + file);
      DebugTrace("SOLVAN:VIDEO PLAYER:RENDERING");
      try {
        player_ = NewPlayer(renderer_sink_, renderer_name_);
        rendered = player_->Open(LocationToUri(file), &error) == OpenResult::Opened;
      } catch (const std::exception& x) {
        rendered = false;
        error = x.what();
        WriteToLogFile("Video file render Error. Error=" + error);
      }
      DebugTraceFmt("SOLVAN:VIDEO PLAYER:DONE RENDERING : HR = %d", {rendered ? 0 : -1});
      DebugTrace("Finished rendering file");
    } else if (player_) {
      // AddCustomGraphForFile has already filled the graph with the user's filters and
      // connections; what remains is to open it.
      rendered = player_->OpenGraph(&error) == OpenResult::Opened;
    } else {
      rendered = false;
      error = "No graph was built";
    }
    WriteToLogFile("Video file render complete, Result=" + (rendered ? std::string("ok") : error));
    if (!rendered) {
      RenderFailed(file);
      return false;
    }
    }
    // The window is attached before the resume and the stored view, since ApplySavedViewState may
    // set an aspect mode, which repositions the video at once.
    AttachVideoWindow();
    bool resumed = false;
    // TryResume may call SetQueuePosition, which runs this whole method again for another queue
    // item. A changed position_ is how the outer call learns that the player is no longer the one
    // it built.
    const int32_t starting = position_;
    // The suppression is good for one start: it is used up here, and the item after this one may
    // resume again.
    if (SuppressResume)
      SuppressResume = false;
    else if (is_dvd_ ? ResumeDVDs : ResumeVideos)
      resumed = TryResume();
    // The resume started another part of the video, which did all the rest.
    if (position_ != starting) return state_ == Playing && player_ != nullptr;
    ApplySavedViewState();
    // True means that a question went out through OnFileResume. The graph then stays built but not
    // running until RunWaitingGraph is reached through Play or SetTime. After an automatic resume
    // it is false, and the graph runs from the position already set.
    resume_waiting_ = resumed;
    if (!resumed) {
      WriteToLogFile("No resume occured");
      AttachVideoWindow();
      std::string run_error;
      if (player_) player_->Run(&run_error);
    }
  } catch (const std::exception& x) {
    // A step that threw leaves no graph worth playing: the item fails as a
    // failed render does, and nobody hears of a completed one.
    DebugTrace(std::string("SOLVAN:VIDEO PLAYER: ") + x.what());
    RenderFailed(file);
    return false;
  }
  state_ = Playing;
  // More than a log: it raises the renderer event, sets renderer_seen_ and may set graph_failed_,
  // so it has to come before the test below.
  LogFiltersInGraph();
  if (graph_failed_) {
    RenderFailed(file);
    return false;
  }
  // With true, this announces the name of the current mode without stepping to the next one.
  SwitchDisplayMode(true);
  const auto item = CurrentItem();
  const std::string subtitle = ItemText(item.get(), "subtitle");
  const std::string overview = ItemText(item.get(), "overview");
  ShowStatus(true, subtitle.empty() ? overview : "\"" + subtitle + "\" - " + overview, "addl-info");
  DebugTrace("GetInterfaces ended: " + TimeText());
  RaiseCustom("video.event.render-complete", "complete");
  return true;
}

void TVideoForm::CloseInterfaces() {
  StopPlayback();
  WriteToLogFile("Close Interfaces function");
  video_attached_ = false;
  // QueueFileForPlayback sets Init while the old player still exists, and StopPlayback returns
  // early in that state. This second drop is what releases the player then; after a full stop it
  // changes nothing.
  DropGraph();
}

// Adds nothing to a graph by itself. It chooses the sink, the element name and the overlay flag
// that the following NewPlayer call and LogFiltersInGraph use, so it must run ahead of both.
void TVideoForm::AddVideoRenderer() {
  renderer_sink_ = RendererSink(RendererChoice);
  renderer_name_.clear();
  overlay_renderer_ = RendererChoice == 0;
  try {
    switch (RendererChoice) {
      case 2:
        // If the sink for this choice is not installed, the name stays empty and no renderer event
        // is raised, while renderer_sink_ keeps the requested sink.
        if (FindFilterByName(kLegacyFilterCategory, "Video Mixing Renderer 9", false)) {
          renderer_name_ = "Video Mixing Renderer 9";
          RaiseCustom("video.event.video-renderer", "VMR9");
          WriteToLogFile("VMR 9 filter added to graph");
        }
        break;
      case 1:
        renderer_name_ = "Video Renderer";
        RaiseCustom("video.event.video-renderer", "VMR7");
        WriteToLogFile("VMR 7 filter added to graph: Error = ok");
        WriteToLogFile("VMR 7 filter set # of streams: Error = ok");
        break;
      case 0:
        WriteToLogFile("Trying to add overlay renderer to graph");
        renderer_name_ = "Video Renderer";
        WriteToLogFile("Overlay added to graph");
        break;
      default:
        // An unlisted choice gets the sink of number 3, the one the user graphs are given too.
        renderer_sink_ = RendererSink(3);
        break;
    }
  } catch (const std::exception&) {
  }
}

// Looks for a section named after the file's extension in the graph file of the plugin folder:
// "/v/Film.MKV" leads to "mkv". It answers false without an extension, without the graph file or
// section, and when the build throws; GetInterfaces then takes the standard path.
bool TVideoForm::AddCustomGraphForFile() {
  const std::string file = CurrentFile();
  const size_t slash = file.find_last_of("/\\:");
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string section = Lower(name.substr(dot + 1));
  TIniDocument doc;
  try {
    doc = LoadIniFile(PluginFolder + "/" + kGraphFileName);
  } catch (const std::exception&) {
    return false;
  }
  if (section.empty() || !doc.SectionExists(section)) return false;
  try {
    DropGraph();
    overlay_renderer_ = false;
    // The overlay flag and renderer name may stem from an earlier item. Left in place, they could
    // make LogFiltersInGraph pass over a renderer of the user's graph that bears the same name.
    renderer_name_.clear();
    player_ = NewPlayer(RendererSink(3), "");
    player_->NewGraph(file);
    WriteToLogFile("AddCustomGraphForFile started");
    BuildUserGraph(doc, section, "AddCustomGraphForFile", "HR");
    return true;
  } catch (const std::exception& x) {
    WriteToLogFile(std::string("Error occured in AddCustomGraphForFile: Error = ") + x.what());
    return false;
  }
}

// The filters ("Filter1" ...) and connections ("Connection1" ...) of a user
// graph's section, each logged; the player holds a new graph.
void TVideoForm::BuildUserGraph(const TIniDocument& doc, const std::string& section, const std::string& log_prefix,
                                const std::string& result_label) {
    // Numbering starts at 1 and the first gap ends it: with Filter1 and Filter3 present, Filter3
    // is not read. The connections below follow the same rule.
    for (int i = 1;; ++i) {
      const std::string value = doc.ReadString(section, "Filter" + std::to_string(i), "");
      if (value.empty()) break;
      // The first field is the kind and the last one the name; what lies between is skipped. "a,
      // x, b" gives kind "a" and filter "b", and a lone "a" serves as both.
      const size_t first = value.find(','), last = value.rfind(',');
      const std::string kind = Trimmed(value.substr(0, first));
      const std::string filter = first == std::string::npos ? kind : Trimmed(value.substr(last + 1));
      std::string error;
      // A filter that cannot be added is logged and the loop goes on, as with a failed connection.
      // Whether the graph plays is decided later by OpenGraph.
      const bool added = player_->AddElement(kind, filter, &error);
      WriteToLogFile(log_prefix + ": Custom Filter Added: " + filter +
                     ", Result: " + (added ? std::string("ok") : error) + " , GUID: " + kind);
    }
    for (int i = 1;; ++i) {
      const std::string value = doc.ReadString(section, "Connection" + std::to_string(i), "");
      if (value.empty()) break;
      const auto f = SplitCommas(value);
      std::string result;
      // Three fields ending in "render" pass the first two to Render; four fields name both ends
      // of a link. Another number of fields is written to the log as no connection.
      if (f.size() == 3 && SameText(f[2], "render")) {
        result = player_->Render(f[0], f[1]);
      } else if (f.size() == 4) {
        result = player_->Link(f[0], f[1], f[2], f[3]);
      } else {
        result = "Not a connection: \"" + value + "\"";
      }
      WriteToLogFile("Connection #: " + std::to_string(i) + ", Connected Pins: " + result_label + " = " + result);
    }
}

// Answers the sink element or audio output that stands for a filter name. A known name whose
// element is not installed counts as not found, and so does an unknown category. With strict set,
// not found becomes an exception; otherwise it is an empty answer.
std::optional<std::string> TVideoForm::FindFilterByName(const std::string& category, const std::string& name,
                                                        bool strict) {
  std::optional<std::string> found;
  if (SameText(category, kLegacyFilterCategory)) {
    for (const auto& f : kLegacyFilters)
      if (SameText(f.name, name)) {
        const std::string sink = RendererSink(f.renderer_choice);
        if (solvan::media::HasElement(sink)) found = sink;
      }
  } else if (SameText(category, kAudioRendererCategory)) {
    for (const auto& output : solvan::media::AudioOutputs())
      if (SameText(output, name)) found = output;
  }
  if (!found && strict) throw std::runtime_error("Unable to find filter \"" + name + "\"");
  return found;
}

void TVideoForm::LogFiltersInGraph() {
  if (!player_) {
    WriteToLogFile("Logging filters in graph : Could not get IFilterGraph from TFilterGraph");
    return;
  }
  const auto elements = player_->Elements();
  WriteToLogFile("# of filters in graph: " + std::to_string(elements.size()));
  int number = 0;
  for (const auto& e : elements) {
    const std::string lower = Lower(e.name);
    // A mixing renderer's input pad stands for its first input; the overlay
    // renderer's is a plain input.
    const bool has_input = std::find(e.pads.begin(), e.pads.end(), std::string("sink")) != e.pads.end() &&
                           !(overlay_renderer_ && e.name == renderer_name_);
    // This test must come before the next one: the longer name also contains "video mixing
    // renderer" and would otherwise be announced as VMR7.
    if (lower.find("video mixing renderer 9") != std::string::npos && has_input) {
      WriteToLogFile("Found VMR9 Video renderer");
      RaiseCustom("video.event.video-renderer", "VMR9");
      renderer_seen_ = TRendererSeen::VMR9;
    } else if ((lower.find("video renderer") != std::string::npos ||
                lower.find("video mixing renderer") != std::string::npos) &&
               has_input) {
      WriteToLogFile("Found VMR7 Video renderer");
      WriteToLogFile("Setup filter bitmap");
      renderer_seen_ = TRendererSeen::VMR7;
      RaiseCustom("video.event.video-renderer", "VMR7");
    }
    WriteToLogFile("Filter " + std::to_string(++number) + ": " + e.name);
  }
  if (elements.size() == 1) {
    // A lone filter cannot play.
    timer_video_.SetEnabled(false);
    graph_failed_ = true;
  }
}

void TVideoForm::AttachVideoWindow() {
  int w = 0, h = 0;
  // The window counts as attached once the player knows the picture's size. A graph without a
  // picture stays unattached, and Play tries again later.
  video_attached_ = player_ != nullptr && player_->NativeVideoSize(w, h);
  if (!video_attached_) return;
  solvan::ui::SetPointerHidden(true);
  PositionVideo();
  // PositionVideo has just placed the picture in the panel, so the stored full screen wish is
  // applied after it, not before.
  if (fullscreen_mode_) SetFullscreenMode(true);
}

// Works out the area and the destination from the start and hands them to the player. A change of
// size, mode or zoom therefore takes effect by setting the field and calling this method.
void TVideoForm::PositionVideo() {
  if (!HasVideoWindow()) return;
  if (auto monitor = ChosenMonitor()) {
    video_rect_ = monitor->Offset(-panel_.x, -panel_.y);
  } else {
    video_rect_ = {0, 0, target_.width, target_.height};
  }
  const Rect whole{0, 0, video_rect_.width, video_rect_.height};
  destination_ = whole;
  keep_aspect_ = false;
  if (is_dvd_)
    ApplyDVDDisplayMode();
  else
    ApplyVideoAspect(false);
  // A destination equal to the whole area has not been zoomed yet, as with an overlay disc in its
  // default mode. ApplyVideoAspect zooms its own result, and a second inset on that would double
  // the zoom.
  if (destination_ == whole) destination_ = solvan::video::ZoomInset(whole, ZoomFactor, ZoomBehavior);
  // The target is the video area, the destination the render rectangle in
  // it; the sink stretches the picture over it unless it keeps the shape
  // (letter box).
  player_->SetKeepAspect(keep_aspect_);
  player_->SetVideoArea({video_rect_.x, video_rect_.y, video_rect_.width, video_rect_.height});
  player_->SetRenderRectangle({destination_.x, destination_.y, destination_.width, destination_.height});
}

Variant TVideoForm::GetAudioDevices() { return Variant(SafeArray::OfStrings(solvan::media::AudioOutputs(), 0)); }

void TVideoForm::WriteToLogFile(const std::string& text) {
  // An empty folder switches the log off.
  if (LogFolder.empty()) return;
  std::string folder = LogFolder;
  if (folder.back() != '/') folder += '/';
  // Opened and closed for each line; a failure never disturbs playback.
  if (FILE* f = std::fopen((folder + "VideoPlayer.log").c_str(), "a")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

void TVideoForm::StartLogSession() {
  WriteToLogFile(" ");
  WriteToLogFile(std::string(93, '_'));
  WriteToLogFile(TimeText());
}

// ---- Queue ----

ComPtr<ISLItem> TVideoForm::FindLibraryItem(ISolvanItem* item) const {
  const std::string section = ItemText(item, "section");
  // A section with a folder part would open (and upgrade) any database file.
  if (!PlainSectionName(section) || !SolvanLibrary) return {};
  try {
    ComPtr<ISLSection> opened;
    if (FAILED(SolvanLibrary->OpenSection(section, VARIANT_FALSE, opened.put())) || !opened) return {};
    ComPtr<ISLItem> found;
    // An external identifier takes precedence: "id" is looked up when "externalid" is empty, not
    // when it finds nothing. Without a match, found stays null, which callers treat like a missing
    // library.
    const std::string external = ItemText(item, "externalid");
    if (!external.empty()) {
      opened->FindItemByExternalID(external, found.put());
    } else {
      const std::string id = ItemText(item, "id");
      if (!id.empty()) opened->FindItemByID(static_cast<int32_t>(std::strtol(id.c_str(), nullptr, 10)), found.put());
    }
    return found;
  } catch (const std::exception&) {
    return {};
  }
}

// Takes the first source that applies: the library's name, a disc's label with its underscores
// turned into blanks, the "name" of an address, or the last part of the path. A label MY_FILM
// gives "MY FILM", and "/v/a.mkv" gives "a.mkv".
std::string TVideoForm::GetItemTitle(ISolvanItem* item) {
  if (const auto found = FindLibraryItem(item)) {
    std::string name;
    if (SUCCEEDED(found->get_Name(&name))) return name;
  }
  const std::string file = ItemText(item, "file");
  if (StartsWithText(file, "dvd:")) {
    std::string label = VolumeLabel(file.substr(4));
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
  }
  if (StartsWithText(file, "http") || StartsWithText(file, "mms")) {
    const std::string name = ItemText(item, "name");
    return name.empty() ? file : name;
  }
  const size_t slash = file.find_last_of("\\/:");
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string TVideoForm::VolumeLabel(const std::string& path) {
  // A lookup function set by the owner replaces the system's own lookup, so a title can be found
  // without a real disc.
  return VolumeLabelLookup ? VolumeLabelLookup(path) : solvan::volumes::VolumeLabel(path);
}

// Queues a copy of the message's values and does not start playing; SetQueuePosition does that.
// The title is made before the ASX list is followed, so it comes from the address as it was queued
// and not from the one the list leads to.
void TVideoForm::AddToQueue(ISolvanItem* message) {
  is_dvd_ = false;
  ComPtr<ISolvanItem> item;
  OleCheck(queue_->AddNew(item.put()));
  OleCheck(item->CopyFrom(message));
  OleCheck(item->put_Values(Variant("file"), Variant(ItemText(message, "file"))));
  MergeLibraryValues(item.get());
  OleCheck(item->put_Values(Variant("name"), Variant(GetItemTitle(item.get()))));
  try {
    ResolveASXReference(item.get());
  } catch (const std::exception&) {
    // The item stays queued as it came; the error goes on to the caller.
    RaiseChanged();
    throw;
  }
  RaiseChanged();
}

void TVideoForm::PlayDVD(ISolvanItem* message) {
  ComPtr<ISolvanItem> item;
  OleCheck(queue_->AddNew(item.put()));
  OleCheck(item->CopyFrom(message));
  MergeLibraryValues(item.get());
  // Written after the library merge, so a "file" among the tags cannot replace it. The prefix is
  // what makes QueueFileForPlayback take the disc branch: the path "/media/disc" is stored as
  // "dvd:/media/disc".
  OleCheck(item->put_Values(Variant("file"), Variant("dvd:" + ItemText(message, "path"))));
  OleCheck(item->put_Values(Variant("name"), Variant(GetItemTitle(item.get()))));
  status_text_ = "Playing";
  RaiseChanged();
  ShowStatus(true);
}

void TVideoForm::RemoveFromQueue(ISolvanItem* message) {
  const std::string file = ItemText(message, "file");
  int32_t index = -1;
  OleCheck(queue_->IndexOf("file", Variant(file), &index));
  // A downloaded item is known by the address it was queued with too.
  for (auto copy = copies_.begin(); index < 0 && copy != copies_.end(); ++copy)
    if (copy->address == file) OleCheck(queue_->IndexOf("file", Variant(copy->path), &index));
  if (index < 0) return;
  int32_t count = 0;
  OleCheck(queue_->get_Count(&count));
  // Removing the sole item goes through ClearQueue, which also stops playback, deletes the
  // downloaded copies and resets the position.
  if (count == 1) {
    ClearQueue();
    return;
  }
  const int32_t current = position_ - 1;
  ComPtr<ISolvanItem> removed;
  OleCheck(queue_->get_Items(index, removed.put()));
  // The running download and the temporary copy belong to this item, so both are ended while
  // removed still tells which item it is.
  if (download_ && download_->item.get() == removed.get()) CancelDownload();
  DeleteCopyOf(removed.get());
  OleCheck(queue_->Delete(index));
  // index counts from 0, position_ from 1. With position_ 3, removing index 1 makes position_ 2,
  // which still names the playing item. Removing the first item while it is current keeps the
  // position at 1, never 0.
  if (index <= current) {
    // The current item keeps playing when it is the one removed.
    position_ = std::max(1, position_ - 1);
    RaisePosition();
  }
  RaiseChanged();
}

void TVideoForm::ClearQueue() {
  // Stopping comes first: the resume point is saved to the current item, which is gone after
  // Clear, and the graph should have let go of a downloaded copy before DeleteCopies removes it.
  StopPlayback();
  OleCheck(queue_->Clear());
  DeleteCopies();
  position_ = 1;
  state_ = Init;
  RaiseChanged();
  RaisePosition();
}

void TVideoForm::SetQueue(ComPtr<ISolvanItemList> queue) {
  queue_ = queue ? std::move(queue) : TSolvanItemList::Create();
  // Zero names no item, so nothing is current until SetQueuePosition picks one. A graph that is
  // playing is not stopped here.
  position_ = 0;
}

void TVideoForm::SetQueuePosition(int32_t position) {
  int32_t count = 0;
  OleCheck(queue_->get_Count(&count));
  // A position outside the queue is ignored and playback goes on. Choosing the current position
  // again starts that item afresh, unless its download is still running.
  if (position < 1 || position > count) return;
  position_ = position;
  QueueFileForPlayback();
}

// ---- Transport ----

void TVideoForm::QueueFileForPlayback() {
  const ComPtr<ISolvanItem> item = CurrentItem();
  // The item being downloaded plays once it is in; another start cancels it.
  if (download_ && download_->item.get() == item.get()) return;
  CancelDownload();
  CancelHeaderCheck();
  if (player_) player_->Stop();
  const std::string file = CurrentFile();
  if (file.rfind("dvd:", 0) == 0) {
    is_dvd_ = true;
    dvd_directory_ = file.substr(4);
    // A disc reports its time through its own events, so the periodic report stays off.
    timer_video_.SetEnabled(false);
    // Init must be set before OpenCurrentItem. position_ already names the new item while the old
    // player still exists, and in Playing or Paused the StopPlayback inside CloseInterfaces would
    // save the old player's time to the new item. The file branch below sets it for the same
    // reason.
    state_ = Init;
    OpenCurrentItem();
    RaisePosition();
    return;
  }
  is_dvd_ = false;
  timer_video_.SetEnabled(true);
  state_ = Init;
  // Addresses with these endings are fetched whole into a temporary file and played from there;
  // other addresses go straight to StartCurrentItem.
  if (IsCheckedAddress(file) &&
      (EndsWithText(file, "mpg") || EndsWithText(file, "avi") || EndsWithText(file, "mpeg"))) {
    // The answer comes later, when the queue may have moved on. The captured item is therefore
    // compared by pointer with the current one, and a good answer for another item starts nothing.
    CheckStreamHeaders(file, [this, item, file](bool answered) {
      if (!answered)
        HeadersFailed();
      else if (CurrentItem().get() == item.get())
        StartDownload(item, file);
    });
    return;
  }
  StartCurrentItem();
}

void TVideoForm::StartCurrentItem() {
  if (OnTimeReport) OnTimeReport(this, 0, -1, "Connecting to media...");
  ShowStatus(true);
  const std::string beacon = ItemText(CurrentItem().get(), "beacon-url");
  // The text "N/A" means no beacon. ReportTime sends the address once at least one second has been
  // played.
  beacon_url_ = beacon == "N/A" ? std::string() : beacon;
  OpenCurrentItem();
  ReportTime();
  RaisePosition();
}

void TVideoForm::OpenCurrentItem() {
  WriteToLogFile("* First play video");
  CloseInterfaces();
  WriteToLogFile("* closed interfaces");
  WriteToLogFile("* creating interfaces");
  if (panel_known_ && (is_dvd_ || CurrentItem())) {
    const std::string file = CurrentFile();
    // Local files and discs are playing or have failed when this method returns. For a checked
    // address it returns with state_ still Init, and building waits for the answer.
    if (is_dvd_ || !IsCheckedAddress(file)) {
      BuildCurrentItem();
      return;
    }
    // The graph is built once the address answers; the loop runs meanwhile.
    CheckStreamHeaders(file, [this](bool answered) {
      if (!answered) {
        HeadersFailed();
        return;
      }
      BuildCurrentItem();
      if (state_ != Playing) return;
      // ReportTime has already run from StartCurrentItem while state_ was Init and switched the
      // timer off, so it has to be started again.
      timer_video_.SetEnabled(true);
      ReportTime();
    });
  } else {
    state_ = Init;
    RaiseState("stop");
  }
}

void TVideoForm::BuildCurrentItem() {
  // True also covers a graph that is waiting for the answer to a resume question: state_ becomes
  // Playing although the player has not been run.
  const bool built = GetInterfaces();
  WriteToLogFile("* created interfaces");
  if (built) {
    PositionVideo();
    state_ = Playing;
  }
}

void TVideoForm::Play() {
  rate_ = 1.0;
  last_rewind_ = false;
  RaiseState("play");
  if (!video_attached_) AttachVideoWindow();
  // Pressing play settles an open resume question: the graph runs from where it stands.
  RunWaitingGraph();
  std::string error;
  switch (state_) {
    case Init:
      // A pending download or header check starts the item by itself. Opening it now would reach
      // StopPlayback through CloseInterfaces and cancel exactly that work.
      if (!Downloading() && !CheckingHeaders()) OpenCurrentItem();
      status_text_ = "Playing";
      break;
    case Playing:
      if (is_dvd_) {
        if (auto* dvd = DVDControl()) dvd->SetJumpRate(0);
      } else if (player_) {
        player_->SetRate(1.0);
        // A network source that is already playing is not run again; its rate and volume are still
        // reset.
        if (!IsNetworkAddress(CurrentFile())) player_->Run(&error);
        // Forward and Rewind silence the player at other rates, so the chosen volume is restored
        // here.
        player_->SetVolume(volume_);
      }
      status_text_ = "Playing";
      break;
    default:
      if (player_) {
        player_->Run(&error);
        player_->SetVolume(volume_);
        if (!is_dvd_) player_->SetRate(1.0);
      }
      if (auto* dvd = DVDControl()) {
        dvd->SetJumpRate(0);
        // State 2 is a still picture without buttons. Running the graph does not end it, so the
        // disc is told to go on.
        if (button_state_ == 2) dvd->StillOff();
      }
      state_ = Playing;
      status_text_ = "Playing";
      ShowStatus(true);
      break;
  }
}

void TVideoForm::Pause() {
  // The command works as a toggle between Playing and Paused. In Init it does nothing and raises
  // no event.
  if (state_ != Playing && state_ != Paused) return;
  std::string error;
  if (state_ == Paused) {
    if (player_) player_->Run(&error);
    state_ = Playing;
    status_text_ = "Playing";
    RaiseState("play");
  } else {
    if (player_) player_->Pause(&error);
    state_ = Paused;
    status_text_ = "Paused";
    RaiseState("pause");
  }
  ShowStatus(true);
}

void TVideoForm::StopPlayback() {
  CancelDownload();
  CancelHeaderCheck();
  // Downloads and header checks are cancelled above whatever the state. In Init there is nothing
  // to save and no "stop" is raised, which is why HeadersFailed and DownloadFailed set Playing
  // before they call this method.
  if (state_ != Playing && state_ != Paused) return;
  try {
    SaveResumePoint(CurrentFile());
  } catch (const std::exception&) {
  }
  DropGraph();
  state_ = Init;
  status_text_ = "Stopped";
  ShowStatus(true);
  RaiseState("stop");
}

void TVideoForm::FileCompleted() { AdvanceQueue(); }

void TVideoForm::AdvanceQueue() {
  const int32_t count = QueueCount();
  if (position_ < count) {
    MoveTo(position_ + 1);
    return;
  }
  // At the end of the queue, 0 empties it, 2 starts again from the first item, and another value
  // leaves the last item current with its graph in place. The "playlist-end" event follows in each
  // case.
  switch (EndOfQueueBehavior) {
    case 0:
      ClearQueue();
      state_ = Init;
      RaiseState("stop");
      break;
    case 2:
      state_ = Init;
      position_ = 1;
      SetQueuePosition(1);
      break;
    default:
      break;
  }
  RaiseCustom("video.event.playlist-end", "");
  DebugTrace("Current playlist index: " + std::to_string(position_) + ", Count = " + std::to_string(count));
}

int32_t TVideoForm::QueueCount() const {
  int32_t count = 0;
  OleCheck(queue_->get_Count(&count));
  return count;
}

void TVideoForm::MoveTo(int32_t position) {
  try {
    // Saved while position_ and the player still belong to the item being left. A save that throws
    // is swallowed so that it does not keep the next item from starting.
    SaveResumePoint(CurrentFile());
  } catch (const std::exception&) {
  }
  position_ = position;
  QueueFileForPlayback();
}

void TVideoForm::JumpBy(int32_t seconds) {
  if (!player_) return;
  const int64_t now = player_->Position().value_or(0);
  std::string error;
  // A jump back beyond the start lands on 0: 5 seconds in, -10 gives max(0, -5 s). The cast comes
  // before the product because 30 seconds are already 30000000000 ns, too many for 32 bits.
  player_->Seek(std::max<int64_t>(0, now + static_cast<int64_t>(seconds) * kSecondNs), &error);
}

void TVideoForm::PlayNext() {
  // The command moves by chapter on a disc, by SkipTime when SkipBySeconds is set, and by queue
  // item otherwise. On the last item nothing moves; EndOfQueueBehavior applies to a file that
  // played to its end, not to this command.
  if (is_dvd_) {
    status_text_ = "Next Chapter";
    if (auto* dvd = DVDControl(); dvd && state_ == Playing) dvd->NextChapter();
  } else if (SkipBySeconds) {
    status_text_.clear();
    JumpBy(SkipTime);
  } else {
    if (position_ < QueueCount()) MoveTo(position_ + 1);
  }
  ShowStatus(true);
}

void TVideoForm::PlayPrevious() {
  if (is_dvd_) {
    status_text_ = "Prev Chapter";
    if (auto* dvd = DVDControl(); dvd && state_ == Playing) dvd->PreviousChapter();
  } else if (SkipBySeconds) {
    status_text_.clear();
    JumpBy(-SkipTime);
  } else {
    // On the first item, or with a single one queued, there is nothing before it, so the file
    // starts over instead.
    if (position_ > 1 && QueueCount() > 1) {
      MoveTo(position_ - 1);
    } else if (player_) {
      std::string error;
      player_->Seek(0, &error);
    }
  }
  ShowStatus(true);
}

namespace {
// 1 -> 2 -> 4 -> 8 -> 1.
double NextFileRate(double rate) { return rate >= 8 ? 1.0 : (rate < 1 ? 1.0 : rate) * 2; }
// 1 -> 4 -> 8 -> 16 -> 1.
double NextDVDRate(double rate) {
  if (rate < 1) rate = 1;
  if (rate >= 16) return 1.0;
  return rate == 1.0 ? 4.0 : rate * 2;
}
}  // namespace

void TVideoForm::Forward(bool always_advance) {
  if (is_dvd_) {
    // Turning round starts the cycle afresh: after a rewind at 8, the first forward step on a disc
    // gives 4, not 16.
    if (last_rewind_) rate_ = 1.0;
    rate_ = NextDVDRate(rate_);
    // The disc takes 0 for normal speed, so the step back to 1 is sent as 0. Rewind sends the same
    // rates with a minus sign.
    if (auto* dvd = DVDControl()) dvd->SetJumpRate(rate_ == 1.0 ? 0 : rate_);
    status_text_ = rate_ == 1.0 ? "Playing" : "FFW " + std::to_string(static_cast<int>(rate_)) + "x";
  } else {
    if (last_rewind_) rate_ = 1.0;
    rate_ = NextFileRate(rate_);
    if (FastForwardMode == Advance || always_advance) {
      JumpBy(AdvanceTime);
      status_text_.clear();
    } else {
      if (player_) {
        player_->SetRate(rate_);
        // Sound is off at a raised rate, while volume_ keeps the chosen level for the way back to
        // 1.
        player_->SetVolume(rate_ == 1.0 ? volume_ : 0);
      }
      status_text_ = rate_ == 1.0 ? "Playing" : "";
    }
  }
  ShowStatus(true);
  last_rewind_ = false;
}

void TVideoForm::Rewind(bool always_repeat) {
  if (is_dvd_) {
    if (!last_rewind_) rate_ = 1.0;
    rate_ = NextDVDRate(rate_);
    if (auto* dvd = DVDControl()) dvd->SetJumpRate(rate_ == 1.0 ? 0 : -rate_);
    status_text_ = rate_ == 1.0 ? "Playing" : "REW " + std::to_string(static_cast<int>(rate_)) + "x";
  } else {
    // A fast-forward in progress is ended first, since the branch that jumps back below leaves the
    // rate as it is.
    if (player_ && player_->Rate() > 1) player_->SetRate(1.0);
    if (!last_rewind_) rate_ = 1.0;
    rate_ = NextFileRate(rate_);
    if (rate_ == 1.0) {
      if (player_) {
        player_->SetRate(1.0);
        player_->SetVolume(volume_);
      }
      status_text_ = "Playing";
    } else if (RewindMode == RepeatBackBehavior || always_repeat || !player_ || !player_->SetRate(-rate_)) {
      // Reached when the settings or the caller ask for a jump, when there is no player, and when
      // the player refuses the negative rate. That attempt is the last part of the condition, so
      // it is made when the others do not apply.
      JumpBy(-RepeatTime);
      status_text_.clear();
    } else {
      status_text_ = "REW " + std::to_string(static_cast<int>(rate_)) + "x";
      player_->SetVolume(0);
    }
  }
  ShowStatus(true);
  // Remembered for the next command: another Rewind goes on with the cycle, while a Forward begins
  // it anew.
  last_rewind_ = true;
}

// title matters for a disc, where -1 means that none is given and the time alone is sent; for a
// file it is ignored. Besides seeking, this call starts a graph that waits for the answer to a
// resume question.
void TVideoForm::SetTime(int32_t milliseconds, int32_t title) {
  if (is_dvd_) {
    auto* dvd = DVDControl();
    if (dvd == nullptr) return;
    const auto code = solvan::media::DvdTimeCodeOf(milliseconds);
    if (title == -1)
      dvd->PlayAtTime(code);
    else
      dvd->PlayAtTimeInTitle(title, code);
    RunWaitingGraph();
    return;
  }
  if (!player_) return;
  std::string error;
  // Milliseconds become nanoseconds: 90000 gives 90000000000, which no longer fits 32 bits, hence
  // the cast before the product.
  player_->Seek(static_cast<int64_t>(milliseconds) * 1000000, &error);
  // The answer to a resume question: the graph waited for it.
  RunWaitingGraph();
}

void TVideoForm::ChangeVolume(bool up) {
  // A step is 200, so 50 of them cover the range from 0 to 10000. Without a player, or in Init,
  // the command is ignored and volume_ stays as it was.
  if ((state_ != Playing && state_ != Paused) || !player_) return;
  if (up) {
    if (player_->Volume() != 10000) volume_ += 200;
  } else if (player_->Volume() > 0) {
    volume_ -= 200;
  }
  volume_ = std::clamp(volume_, 0, 10000);
  player_->SetVolume(volume_);
}

// Maps a command number to the transport method it triggers. Several numbers may lead to one
// method, as 14 and 46 do, and an unlisted number does nothing.
void TVideoForm::WMAppCommand(int command) {
  switch (command) {
    case 9:
      ChangeVolume(false);
      break;
    case 10:
      ChangeVolume(true);
      break;
    case 11:
      PlayNext();
      break;
    case 12:
      PlayPrevious();
      break;
    case 13:
      StopPlayback();
      break;
    case 14:
    case 46:
      Play();
      break;
    case 47:
      Pause();
      break;
    case 49:
      Forward(false);
      break;
    case 50:
      Rewind(false);
      break;
    default:
      break;
  }
}

void TVideoForm::ReportTime() {
  if (is_dvd_) return;
  if (state_ == Init) {
    timer_video_.SetEnabled(false);
    return;
  }
  if (!player_) return;
  const auto percent = SourceBufferingPercent();
  // The percentage exists for network sources. 0 and 100 fall through to the normal time report,
  // so the buffering text is limited to values from 1 to 99.
  if (percent && *percent >= 1 && *percent <= 99) {
    if (OnTimeReport) OnTimeReport(this, 0, -1, "Buffering Data " + std::to_string(*percent) + "% ...");
    ShowStatus(true);
    return;
  }
  const int64_t position = player_->Position().value_or(0);
  const int64_t duration = player_->Duration().value_or(0);
  if (!beacon_url_.empty() && position >= kSecondNs) SendBeacon();
  // The position is cut to whole seconds and the length keeps its milliseconds: 12700000000 ns is
  // reported as 12000 for a position and as 12700 for a length.
  if (OnTimeReport)
    OnTimeReport(this, static_cast<int32_t>(position / kSecondNs * 1000), static_cast<int32_t>(duration / 1000000), "");
}

void TVideoForm::ShowStatus(bool visible, const std::string& text, const std::string& destination) {
  if (visible) {
    // The status is worked out anew if no earlier one is still waiting to fade and the rate is
    // normal. A text such as "FFW 4x" is therefore kept, because rate_ is then 4.
    if (text.empty() && !timer_fade_.Enabled() && rate_ == 1.0) status_text_ = RecomputeStatus();
    // Switching the timer off and on restarts its interval, so the fade counts from the latest
    // status and not from the first.
    timer_fade_.SetEnabled(false);
    timer_fade_.SetEnabled(true);
  } else if (rate_ == 1.0) {
    status_text_ = RecomputeStatus();
  }
  // Follows the main status alone; a text sent to a named place such as "info" leaves it
  // unchanged.
  if (destination.empty()) status_shown_ = visible;
  if (!OnDisplayChange) return;
  if (!destination.empty()) {
    OnDisplayChange(this, text, visible, destination);
  } else {
    OnDisplayChange(this, status_text_, visible, "");
  }
}

void TVideoForm::TimerFadeTimer() {
  // Without a video window nothing fades: the pointer and the status stay visible and the timer
  // stays on.
  if (!HasVideoWindow()) return;
  solvan::ui::SetPointerHidden(true);
  timer_fade_.SetEnabled(false);
  ShowStatus(false);
  // The window under the pointer hears a move and hides the cursor at once.
  solvan::ui::MovePointerBy(0, 1);
}

void TVideoForm::OnMouseMove(Point pos) {
  if (MainWindow != nullptr && !solvan::ui::IsForegroundForm(*MainWindow)) return;
  // A move counts once it is 4 or more in one direction from the last one that counted.
  // last_mouse_ is not updated for smaller moves, so slow ones add up: from x = 100, 102 is
  // ignored and 104 counts. The nudge of 1 in TimerFadeTimer stays below the limit and does not
  // bring the pointer back.
  if (std::abs(pos.x - last_mouse_.x) < 4 && std::abs(pos.y - last_mouse_.y) < 4) return;
  last_mouse_ = pos;
  solvan::ui::SetPointerHidden(false);
  ShowStatus(true);
}

// ---- DVDs ----

namespace {

struct DVDBrand {
  const char* navigator;
  const char* audio_pin;
  const char* subpicture_pin;
  const char* video_decoder;
  const char* audio_decoder;
};
// By brand number - 1 (WinDVD ... SnapStreamDVD).
constexpr DVDBrand kDVDBrands[] = {
    {"InterVideo Navigator", "AC3", "SubPicture", "InterVideo Video Decoder", "InterVideo Audio Decoder"},
    {"CyberLink DVD Navigator", "Audio", "Subpicture", "CyberLink Video/SP Decoder", "CyberLink Audio Decoder"},
    {"DVD Navigator", "AC3", "SubPicture", "NVIDIA Video Decoder", "NVIDIA Audio Decoder"},
    {"DVD Navigator", "AC3", "SubPicture", "Sonic Cinemaster\u00ae DS Video Decoder",
     "Sonic Cinemaster\u00ae DS Audio Decoder"},
    {"DVD Navigator", "AC3", "SubPicture", "CyberLink Video/SP Decoder (ATI)", "CyberLink Audio Decoder (ATI)"},
    {"DVD Navigator", "Audio", "Subpicture", "CyberLink Video/SP Decoder for Dell", "CyberLink Audio Decoder for Dell"},
    {"DVD Navigator", "Audio", "Subpicture", "SnapStream  Video/SP Decoder", "SnapStream Audio Decoder"},
};
constexpr const char* kCinemasterGraph = "SonicCinemaster.solgraph";

const char* AudioFormatText(int coding) {
  switch (coding) {
    case 0:
      return "AC3";
    case 2:
      return "MPEG1";
    case 3:
      return "MPEG2";
    case 4:
      return "PCM";
    case 6:
      return "DTS";
    case 7:
      return "Sony DDS";
    default:
      return "";
  }
}

// An extension outside the three ranges gives an empty text, and NextSubtitle then shows the
// language without a kind in brackets.
const char* SubpictureKind(int extension) {
  if (extension >= 1 && extension <= 3) return "Caption";
  if (extension >= 5 && extension <= 7) return "Closed Caption";
  if (extension >= 13 && extension <= 15) return "Director comments";
  return "";
}

}  // namespace

// Gives the order in which the decoder brands are tried. The chosen brand and the first entry
// change places: choosing the third gives third, second, first, with the rest as before. A value
// that is no brand, or the first entry itself, leaves the order as listed.
std::vector<int> TVideoForm::DVDBrandOrder(BuildManualGraphEnum chosen) {
  std::vector<int> order = {PowerDVD, WinDVD, NVDVD, Cinemaster, PowerDVDATI, PowerDVDDell, SnapStreamDVD};
  if (chosen >= WinDVD && chosen <= SnapStreamDVD && chosen != PowerDVD) {
    const auto at = std::find(order.begin(), order.end(), static_cast<int>(chosen));
    *at = PowerDVD;
    order.front() = chosen;
  }
  return order;
}

const char* TVideoForm::DVDVideoDecoderName(int brand) {
  // Brands count from 1 here and the table from 0. A number outside the table gives an empty name.
  return brand >= WinDVD && brand <= SnapStreamDVD ? kDVDBrands[brand - 1].video_decoder : "";
}

std::string TVideoForm::LanguageName(const std::string& code) {
  // The list is read once, at the first call, and kept until the process ends. If the file cannot
  // be opened the text stays empty, and codes are then returned as they came.
  static const std::string list = [] {
    std::string text;
    if (FILE* f = std::fopen("/usr/share/xml/iso-codes/iso_639-2.xml", "rb")) {
      char buf[65536];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }();
  if (code.size() != 2) return code;
  // A plain text search instead of an XML parser: it finds the attribute with the code, then the
  // start and the end of the element around it, and takes the name from between them.
  const size_t at = list.find("iso_639_1_code=\"" + Lower(code) + "\"");
  if (at == std::string::npos) return code;
  const size_t start = list.rfind('<', at), end = list.find("/>", at);
  size_t name = start;
  // The character before name= must be a blank, so that an attribute whose name merely ends that
  // way, such as common_name, is passed over. The search gives up at the end of the element.
  do {
    name = list.find("name=\"", name + 1);
  } while (name != std::string::npos && name < end && !std::isspace(static_cast<unsigned char>(list[name - 1])));
  if (start == std::string::npos || name == std::string::npos || name > end) return code;
  const size_t from = name + 6, to = list.find('"', from);
  return list.substr(from, to - from);
}

// Null without a player. Callers fetch the pointer for one command and do not keep it, because
// DropGraph destroys the player it comes from.
solvan::media::DvdControl* TVideoForm::DVDControl() const { return player_ ? player_->Dvd() : nullptr; }

// The navigator is the default build; a decoder brand or a user graph is the
// manual one, also tried when the navigator cannot open the disc.
bool TVideoForm::BuildDVDGraph() {
  DropGraph();
  dvd_user_graph_ = false;
  WriteToLogFile("DVD mode: Directory= " + dvd_directory_);
  bool built = false;
  bool manual = DVDDecoder != DefaultDecoderSelected;
  if (!manual) {
    AddVideoRenderer();
    std::string error;
    try {
      player_ = NewPlayer(renderer_sink_, renderer_name_);
      built = player_->OpenDvd(dvd_directory_, &error) == OpenResult::Opened;
    } catch (const std::exception& x) {
      error = x.what();
    }
    if (built) {
      WriteToLogFile("DVD Control object initialized");
      WriteToLogFile("DVD Info object initialized");
    } else {
      WriteToLogFile("Default Render DVD method failed: HR = " + error);
      DropGraph();
      manual = true;
    }
  }
  if (manual) {
    AddVideoRenderer();
    built = BuildManualDVDGraph();
    DebugTrace("GetInterfaces: Built manual graph: " + TimeText());
    // A user graph has been filled but not opened at this point, unlike a disc that OpenDvd has
    // opened, so opening it is part of deciding whether the build worked.
    if (built && dvd_user_graph_) {
      std::string error;
      built = player_ && player_->OpenGraph(&error) == OpenResult::Opened;
      if (!built) WriteToLogFile("Video file render complete, Result=" + error);
    }
  }
  if (!built) return false;
  timer_fade_.SetEnabled(true);
  WriteToLogFile("DVD play initialized");
  // The caption setting is a property of the disc control, so it is sent again for the newly built
  // player.
  if (auto* dvd = DVDControl()) dvd->SetClosedCaptions(ClosedCaption);
  return true;
}

// Works from a graph file when the settings name one or the chosen decoder has its own, and
// otherwise goes through the decoder brands. On success dvd_user_graph_ tells BuildDVDGraph that
// the graph still has to be opened.
bool TVideoForm::BuildManualDVDGraph() {
  WriteToLogFile("BuildManualDVDGraph started");
  if ((DVDDecoder == CustomGraphFile && !CustomDVDGraphFile.empty()) || DVDDecoder == Cinemaster) {
    std::string graph = CustomDVDGraphFile;
    if (EndsWithText(graph, ".grf")) {
      DropGraph();
      // The load's answer is the build's: a graph that did not load plays nothing.
      const bool loaded = LoadGraphFile(graph);
      if (!dvd_directory_.empty()) WriteToLogFile("DVD Directory: " + dvd_directory_);
      return loaded;
    }
    if (DVDDecoder == Cinemaster) graph = PluginFolder + "/" + kCinemasterGraph;
    TIniDocument doc;
    try {
      doc = LoadIniFile(graph);
    } catch (const std::exception&) {
      // A missing file builds an empty graph.
    }
    DropGraph();
    try {
      player_ = NewPlayer(RendererSink(3), "");
      player_->NewGraph("");
      BuildUserGraph(doc, "DVD", "BuildManualGraph", "Result");
    } catch (const std::exception& x) {
      WriteToLogFile(std::string("Error occured in BuildManualDVDGraph: Error = ") + x.what());
      return false;
    }
    dvd_user_graph_ = true;
    return true;
  }
  for (const int brand : DVDBrandOrder(DVDDecoder)) {
    const DVDBrand& b = kDVDBrands[brand - 1];
    const char* navigator = UseCustomDVDNavigator ? b.navigator : "DVD Navigator";
    // The layer knows no decoder brand: every try finds its filters missing.
    const bool all = FindFilterByName(kLegacyFilterCategory, navigator, false) &&
                     FindFilterByName(kLegacyFilterCategory, b.video_decoder, false) &&
                     FindFilterByName(kLegacyFilterCategory, b.audio_decoder, false);
    if (!all) WriteToLogFile(std::string("Failed to find all filters when trying: ") + b.video_decoder);
  }
  return false;
}

bool TVideoForm::LoadGraphFile(const std::string& path) {
  WriteToLogFile("LoadGraphFile started: Loading file = " + path);
  return false;
}

void TVideoForm::HandleDVDEvent(const solvan::media::Event& e) {
  using solvan::media::DvdDomain;
  switch (e.kind) {
    case EventKind::DvdDomainChange:
      if (OnDVDDomainChanged) OnDVDDomainChanged(this, solvan::media::DvdDomainName(static_cast<DvdDomain>(e.value)));
      break;
    case EventKind::DvdTitleChange:
      if (OnDVDTitleChanged) OnDVDTitleChanged(this, e.value);
      break;
    case EventKind::DvdChapterStart:
      if (OnDVDChapterChanged) OnDVDChapterChanged(this, e.value);
      break;
    case EventKind::DvdButtons:
      // button_state_ is 1 while the disc shows buttons, 2 during a still picture without buttons
      // and 0 otherwise. Play, OnMouseDown, MoveRight and ActivateButton choose what to do by it.
      button_state_ = e.value > 0 ? 1 : 0;
      if (e.value > 0 && OnDVDDomainChanged) OnDVDDomainChanged(this, "buttons");
      break;
    case EventKind::DvdStillOn:
      button_state_ = e.value != 0 ? 1 : 2;
      if (e.value != 0 && OnDVDDomainChanged) OnDVDDomainChanged(this, "buttons");
      break;
    case EventKind::DvdStillOff:
      // State 1 is left alone, since the end of a still does not mean that the buttons are gone; a
      // DvdButtons event with 0 clears them.
      if (button_state_ == 2) button_state_ = 0;
      break;
    case EventKind::DvdTimeCode:
      GetCurrentDVDTime(e.value, e.total);
      break;
    case EventKind::DvdEjected:
      OnDiscEjected();
      break;
    default:
      break;
  }
}

void TVideoForm::GetCurrentDVDTime(int64_t elapsed_ms, int64_t total_ms) {
  // Both from hours, minutes and seconds only; 20 hours or more is no length.
  if (total_ms >= int64_t{20} * 3600000) total_ms = 0;
  // Integer division drops the part below a second: 61999 becomes 61000.
  const int64_t elapsed = elapsed_ms / 1000 * 1000, total = total_ms / 1000 * 1000;
  if (OnTimeReport) OnTimeReport(this, static_cast<int32_t>(elapsed), static_cast<int32_t>(total), "");
  auto* dvd = DVDControl();
  // The outcome goes to the log alone; playback is neither stopped nor advanced here.
  if (dvd && dvd->VolumeCount() == 1 && dvd->TitleCount() == 1 && std::abs(total - elapsed) <= 1000)
    WriteToLogFile("End of DVD: Only one volume and Title in this disc, and at the end of the title");
}

void TVideoForm::OnDiscEjected() {
  // A file may be playing while a disc is ejected, and it is not disturbed.
  if (is_dvd_) CloseInterfaces();
}

void TVideoForm::OnMouseDown(double x, double y) {
  auto* dvd = DVDControl();
  // The coordinates count from the corner of the video. A press is passed on while buttons are
  // shown and ignored otherwise.
  if (dvd && button_state_ == 1) dvd->ActivateAtPosition(static_cast<int>(x), static_cast<int>(y));
}

void TVideoForm::ShowTitleMenu() {
  if (auto* dvd = DVDControl()) dvd->ShowMenu(solvan::media::DvdMenu::Title);
}

void TVideoForm::ShowRootMenu() {
  if (auto* dvd = DVDControl()) dvd->ShowMenu(solvan::media::DvdMenu::Root);
}

void TVideoForm::MoveUp() {
  if (auto* dvd = DVDControl()) dvd->SelectRelativeButton(solvan::media::DvdRelative::Upper);
}

void TVideoForm::MoveDown() {
  if (auto* dvd = DVDControl()) dvd->SelectRelativeButton(solvan::media::DvdRelative::Lower);
}

void TVideoForm::MoveLeft() {
  if (auto* dvd = DVDControl()) dvd->SelectRelativeButton(solvan::media::DvdRelative::Left);
}

void TVideoForm::MoveRight() {
  auto* dvd = DVDControl();
  if (button_state_ == 1) {
    if (dvd) dvd->SelectRelativeButton(solvan::media::DvdRelative::Right);
  } else if (state_ == Paused && player_) {
    // One picture forward, for files too.
    player_->Step();
  }
}

void TVideoForm::ActivateButton() {
  auto* dvd = DVDControl();
  if (dvd == nullptr) return;
  if (button_state_ == 1) {
    dvd->ActivateButton();
  } else if (button_state_ == 2) {
    // During a still without buttons the activation alone may have nothing to act on, so StillOff
    // follows and lets the disc continue.
    dvd->ActivateButton();
    dvd->StillOff();
  }
}

void TVideoForm::NextAngle() {
  auto* dvd = DVDControl();
  int count = 0, current = 0;
  if (dvd == nullptr || !dvd->Angles(&count, &current)) return;
  // Angles count from 1 and wrap round: of three, angle 3 is followed by 1. With a single angle,
  // or a current one of 0, nothing is sent.
  if (count > 1 && current != 0) dvd->SelectAngle(current + 1 > count ? 1 : current + 1);
}

void TVideoForm::NextAudioStream() {
  if (!is_dvd_) {
    if (!player_) return;
    using solvan::media::StreamKind;
    const int count = player_->StreamCount(StreamKind::Audio), current = player_->CurrentStream(StreamKind::Audio);
    DebugTrace("CurrentAudio = " + std::to_string(current));
    for (int i = 0; i < count; ++i)
      DebugTrace("Enabled: " + std::to_string(i == current ? 1 : 0) + ", Current track = " + std::to_string(i) +
                 ", Name = " + player_->StreamName(StreamKind::Audio, i));
    if (count < 1) return;
    // A file's streams count from 0 and wrap round: of two, stream 1 is followed by stream 0. With
    // a single stream the same one is selected again.
    const int next = (current + 1) % count;
    player_->SelectStream(StreamKind::Audio, next);
    DebugTrace("Set current substream to " + std::to_string(next));
    return;
  }
  auto* dvd = DVDControl();
  int count = 0, current = 0;
  if (dvd == nullptr || !dvd->Audio(&count, &current)) return;
  bool selected = false;
  if (count > 1) {
    for (int attempt = 0; attempt < 5 && !selected; ++attempt) {
      // A refused stream is not tried again at once; the next attempt goes on to the one after it,
      // for at most five attempts. With three streams and current 1, stream 2 is tried and then 0.
      current = current + 1 >= count ? 0 : current + 1;
      selected = dvd->SelectAudio(current);
    }
  }
  solvan::media::DvdAudioAttributes a;
  if (!dvd->AudioAttributes(current, &a)) return;
  const std::string open = std::string("Audio: ") + AudioFormatText(a.coding) + ", " + std::to_string(a.channels) +
                           " channels (" + LanguageName(a.language);
  const std::string comments = a.extension == 3 || a.extension == 4 ? ", director comments" : "";
  ShowStatus(true, open + ")" + comments, "addl-info");
  WriteToLogFile("Audio Track: " + open + " Language ID = " + a.language + ") CurrentAudio = " +
                 std::to_string(current) + ", # tracks = " + std::to_string(count) +
                 ", HR = " + (selected || count <= 1 ? "ok" : "failed"));
}

void TVideoForm::NextSubtitle(bool toggle) {
  if (!is_dvd_) {
    if (!player_) return;
    using solvan::media::StreamKind;
    // For a file, toggle shows or hides the subtitles and leaves the stream as it is; without it
    // the next stream is selected, wrapping round at the last.
    if (toggle) {
      player_->ShowSubtitles(!player_->SubtitlesShown());
    } else if (const int count = player_->StreamCount(StreamKind::Subtitle); count > 0) {
      player_->SelectStream(StreamKind::Subtitle, (player_->CurrentStream(StreamKind::Subtitle) + 1) % count);
    }
    return;
  }
  // On a disc both commands step the same cycle: off, each stream, off.
  auto* dvd = DVDControl();
  int count = 0, current = 0;
  bool off = true;
  if (dvd == nullptr || !dvd->Subpicture(&count, &current, &off)) return;
  // Stays false when the last stream was current or when the disc has none. With two streams the
  // steps are off, 0, 1 and off again.
  bool on = false;
  int next = current;
  if (off) {
    on = count > 0;
    next = 0;
  } else if (current + 1 < count) {
    on = true;
    next = current + 1;
  }
  // The state and then the stream are sent until the disc accepts both, at most five times.
  // Switching off needs no stream, so that part is skipped.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (dvd->SetSubpictureState(on) && (!on || dvd->SelectSubpicture(next))) break;
  if (!on) {
    ShowStatus(true, "Subtitle: Off", "addl-info");
    WriteToLogFile("Subtitle: Off");
    return;
  }
  solvan::media::DvdSubpictureAttributes a;
  dvd->SubpictureAttributes(next, &a);
  const std::string language = LanguageName(a.language), kind = SubpictureKind(a.extension);
  ShowStatus(true, "Subtitle: " + language + (kind.empty() ? "" : " (" + kind + ")"), "addl-info");
  WriteToLogFile("Subtitle: " + language + " (" + kind + ", LanguageID = " + a.language + ") Current Subtitle = " +
                 std::to_string(next) + ", # subtitles = " + std::to_string(count));
}

const char* TVideoForm::AudioDecoderFilterName(int brand) {
  static const char* const kNames[] = {"InterVideo Audio Decoder", "CyberLink Audio Decoder", "NVIDIA Audio Decoder",
                                       "Sonic Cinemaster\u00ae DS Audio Decoder"};
  // Here brands count from 0, unlike in DVDVideoDecoderName, where they count from 1. An unknown
  // number gives null, which the caller tests for.
  return brand >= 0 && brand < 4 ? kNames[brand] : nullptr;
}

void TVideoForm::ShowAudioDecoderProperties(int brand) {
  try {
    const char* name = AudioDecoderFilterName(brand);
    if (name == nullptr || !FindFilterByName(kLegacyFilterCategory, name, false)) return;
    // A filter of the media layer has no property pages to show.
    WriteToLogFile(std::string("No property pages for the audio decoder ") + name);
  } catch (const std::exception&) {
    // Errors are swallowed: the dialog stays usable.
  }
}

// ---- Network addresses ----

void TVideoForm::ResolveASXReference(ISolvanItem* item) {
  std::string file = ItemText(item, "file");
  if (file.empty()) return;
  // An item is followed if its address ends in asx or it is marked as a list; other items are left
  // untouched.
  if (!SameText(GetFileExtNoDot(file), "asx") && ItemText(item, "is-asx") != "Yes") return;
  // The item changes only once its chain is read: a list that fails to load
  // leaves the address as queued.
  std::string resolved = file;
  // Each round loads one list and takes the address of its first entry, going on as long as that
  // entry is marked as a list itself. The limit ends chains in which lists point at one another. A
  // load that fails throws past the write at the end and reaches the caller of AddToQueue.
  for (int loads = 0;; ++loads) {
    if (loads == kMaxASXLoads) {
      DebugTrace("SOLVAN:VIDEO PLAYER: ASX references stop after " + std::to_string(kMaxASXLoads) + " lists at " +
                 resolved);
      break;
    }
    // The hint names the format for an address without the extension too.
    ComPtr<ISolvanItemList> list;
    LoadPlayList(nullptr, resolved, ".asx", list);
    int32_t count = 0;
    OleCheck(list->get_Count(&count));
    if (count == 0) break;
    ComPtr<ISolvanItem> first;
    OleCheck(list->get_Items(0, first.put()));
    const std::string next = ItemText(first.get(), "file");
    // A first entry without an address keeps the one found so far instead of replacing it with
    // nothing.
    if (!next.empty()) resolved = next;
    if (ItemText(first.get(), "ref-is-asx") != "Yes") break;
  }
  if (resolved != file) OleCheck(item->put_Values(Variant("file"), Variant(resolved)));
}

// Returns at once and answers later through then, on the message loop, unless the check is
// cancelled. The time limit and the request thread both post an answer; FinishHeaderCheck takes
// whichever comes first, and the id shuts out the other.
void TVideoForm::CheckStreamHeaders(const std::string& address, std::function<void(bool)> then) {
  CancelHeaderCheck();
  // Here, not on the check's thread: a window closed at once would leave
  // that thread starting libcurl while the process ends.
  solvan::net::PrepareDownloads();
  DebugTrace("SOLVAN:VIDEO PLAYER:GETTING HEADERS : " + address);
  auto check = std::make_unique<THeaderCheck>();
  check->id = ++checks_made_;
  check->cancel = std::make_shared<TCancelHandle>();
  check->then = std::move(then);
  const uint64_t id = check->id;
  const uint32_t target = target_handle_;
  // A limit of 0 or less becomes 1 ms, so the answer still comes through the timer and the loop.
  const int limit_ms = std::max(1, HeaderCheckLimitMs);
  // Work posted to the target is dropped once the window is gone.
  check->limit = MessageLoop::Instance().AddTimer(static_cast<uint32_t>(limit_ms), false, [this, target, id] {
    MessageLoop::Instance().PostTo(target, [this, id] { FinishHeaderCheck(id, false, {}, "no headers in time"); });
  });
  // Detached, the thread may outlive the form. It therefore uses its own copies of the values and
  // passes this on solely inside work posted to the target, without touching a member of the form
  // itself.
  std::thread([this, target, id, address, cancel = check->cancel, limit_ms] {
    TDownloadRequest request;
    request.Url = address;
    request.HeadersOnly = true;
    // The request gives up after 10 seconds at the latest, even if the limit is longer; with a
    // shorter limit both end at about the same time.
    request.TimeoutMs = std::min(limit_ms, 10000);
    request.Cancel = cancel;
    std::vector<std::string> headers;
    request.Headers = &headers;
    bool told = false;
    // Passes on the first progress call and drops the rest. The flag is a local of the thread,
    // which stays valid for as long as DownloadUrl runs.
    request.OnProgress = [&told, this, target, id](int, int, int, bool&) {
      if (told) return;
      told = true;
      MessageLoop::Instance().PostTo(target, [this, id] {
        if (check_ && check_->id == id) ReportConnecting();
      });
    };
    bool answered = false;
    std::string error;
    try {
      DownloadUrl(request, nullptr);
      answered = true;
    } catch (const std::exception& x) {
      error = x.what();
    }
    MessageLoop::Instance().PostTo(target, [this, id, answered, headers, error] {
      FinishHeaderCheck(id, answered, headers, error);
    });
  }).detach();
  // The answers are posted and wait for the message loop, so check_ is in place when they are
  // handled, even if the thread was quick.
  check_ = std::move(check);
}

void TVideoForm::FinishHeaderCheck(uint64_t id, bool answered, const std::vector<std::string>& headers,
                                   const std::string& error) {
  if (!check_ || check_->id != id) return;
  // Taken out of the member before the callback runs. The callback can start a new check or reach
  // CancelHeaderCheck through StopPlayback; were it still in check_, that would destroy it while
  // it is running.
  const std::unique_ptr<THeaderCheck> check = std::move(check_);
  MessageLoop::Instance().KillTimer(check->limit);
  // At the limit the request may still wait: it ends now.
  check->cancel->Set();
  if (answered) {
    TStringList list;
    for (const std::string& header : headers) list.Add(header);
    DebugTraceStringList(list);
    DebugTrace("SOLVAN:VIDEO PLAYER:GOT HEADERS : CONTENT TYPE = " + list.Values("Content-type"));
  } else {
    DebugTrace("SOLVAN:VIDEO PLAYER:FAILED TO GET HEADERS");
    WriteToLogFile("Headers not read: " + error);
  }
  check->then(answered);
}

// The callback is not called: whoever cancels decides what happens next. An answer that is already
// on its way finds no check with its id and is dropped.
void TVideoForm::CancelHeaderCheck() {
  if (!check_) return;
  MessageLoop::Instance().KillTimer(check_->limit);
  check_->cancel->Set();
  check_.reset();
}

void TVideoForm::HeadersFailed() {
  // Nothing has been played yet, but StopPlayback acts in Playing or Paused alone. This assignment
  // gets the "Stopped" status and the "stop" event out to the listeners.
  state_ = Playing;
  StopPlayback();
  RaiseProblem();
}

void TVideoForm::ReportConnecting() {
  if (OnTimeReport) OnTimeReport(this, 0, -1, "Connecting to media...");
}

void TVideoForm::RaiseProblem() {
  if (OnProblem) OnProblem(this);
}

void TVideoForm::CreateDownloader() {
  // Made at the first download and again after CancelDownload has destroyed the old one. Its
  // handlers get an item from the downloader and check through IsRunningDownload whether it
  // belongs to the current download.
  if (downloader_) return;
  DebugTrace("SOLVAN:VIDEO PLAYER: Inityializing downloader");
  downloader_ = std::make_unique<TMultiDownloader>();
  downloader_->OnComplete = [this](TMultiDownloader&, ISolvanItem* copy, int, std::shared_ptr<std::ostream>) {
    DownloadDone(copy);
  };
  downloader_->OnError = [this](TMultiDownloader&, ISolvanItem* copy, const std::string& error) {
    DownloadFailed(copy, error);
  };
  downloader_->OnProgress = [this](TMultiDownloader&, ISolvanItem* copy, int percent) {
    DownloadProgress(copy, percent);
  };
}

void TVideoForm::StartDownload(ComPtr<ISolvanItem> item, const std::string& address) {
  solvan::net::PrepareDownloads();
  CreateDownloader();
  auto download = std::make_unique<TDownload>();
  try {
    // The temporary file is opened before the request starts, so a folder that cannot be written
    // ends in a stop without going to the network. What may have been created by then is removed.
    download->path = MakeUniqueFileName(BookmarkFolder, "tmp");
    download->file = std::make_shared<std::ofstream>();
    // Unbuffered: what arrives is on disk, never held in memory.
    download->file->rdbuf()->pubsetbuf(nullptr, 0);
    download->file->open(download->path, std::ios::binary | std::ios::trunc);
    if (!*download->file) throw std::runtime_error("cannot write " + download->path);
  } catch (const std::exception& x) {
    WriteToLogFile(std::string("Download not started: ") + x.what());
    if (!download->path.empty()) std::remove(download->path.c_str());
    state_ = Playing;
    StopPlayback();
    return;
  }
  DebugTrace("SOLVAN:VIDEO PLAYER:STARTING DOWNLOAD");
  download->item = std::move(item);
  download->address = address;
  download->handle = downloader_->Download(address, download->file, 10000, nullptr, false, false);
  // Stored last, once the handle is known: from here on IsRunningDownload recognises the events of
  // this download.
  download_ = std::move(download);
}

// False without a download, for a null item and for a handle that is missing or no number;
// std::stol throws on the last, which the catch turns into the same answer.
bool TVideoForm::IsRunningDownload(ISolvanItem* copy) const {
  if (!download_ || copy == nullptr) return false;
  Variant handle;
  if (FAILED(copy->get_Values(Variant(".download-handle"), &handle))) return false;
  try {
    return std::stol(VariantToString(handle)) == download_->handle;
  } catch (const std::exception&) {
    return false;
  }
}

void TVideoForm::DownloadProgress(ISolvanItem* copy, int32_t percent) {
  if (!IsRunningDownload(copy)) return;
  // The percentage and 100 take the places of the position and the length, so this report is not a
  // time in milliseconds.
  if (OnTimeReport) OnTimeReport(this, percent, 100, "Buffering (" + std::to_string(percent) + "% complete) ...");
  ShowStatus(true);
}

void TVideoForm::DownloadDone(ISolvanItem* copy) {
  if (!IsRunningDownload(copy)) return;
  DebugTrace("SOLVAN:VIDEO PLAYER: Download done");
  // Moved out of the member first. StartCurrentItem below reaches CancelDownload through
  // StopPlayback, and that would delete the finished file if the download still counted as
  // running.
  const std::unique_ptr<TDownload> download = std::move(download_);
  download->file->close();
  // The stream's error state is kept from earlier writes as well, so a disk that filled up midway
  // is noticed here and the incomplete file is not played.
  if (download->file->fail()) {
    DownloadFailed(nullptr, "cannot write " + download->path);
    std::remove(download->path.c_str());
    return;
  }
  DebugTrace("Downloaded file 1 = " + download->path);
  // From now on the item names the local copy. copies_ keeps the address beside the path, so
  // RemoveFromQueue still finds the item by the address it was queued with.
  OleCheck(download->item->put_Values(Variant("file"), Variant(download->path)));
  DebugTrace("Downloaded file = " + download->path);
  copies_.push_back({download->address, download->path});
  // The copy plays when its item is still the one to play; the time reports,
  // which ended while nothing played, start again.
  if (CurrentItem().get() != download->item.get()) return;
  timer_video_.SetEnabled(true);
  StartCurrentItem();
}

void TVideoForm::DownloadFailed(ISolvanItem* copy, const std::string& error) {
  // DownloadDone passes null after it has moved the download out of the member and removes the
  // file itself. In that case there is nothing to match or clean up, and only the log and the stop
  // remain.
  if (copy != nullptr) {
    if (!IsRunningDownload(copy)) return;
    std::remove(download_->path.c_str());
    download_.reset();
  }
  DebugTrace("SOLVAN:VIDEO PLAYER: Download failed");
  WriteToLogFile("Download failed: " + error);
  state_ = Playing;
  StopPlayback();
}

void TVideoForm::CancelDownload() {
  if (!download_) return;
  // The downloader's end cancels its download, whose events then never come;
  // its thread lets go of the file at its next report.
  downloader_.reset();
  // On Linux a file can be removed while it is still open; its space is freed when the last handle
  // is closed.
  std::remove(download_->path.c_str());
  download_.reset();
}

std::vector<std::string> TVideoForm::DownloadedCopies() const {
  std::vector<std::string> paths;
  for (const TCopy& copy : copies_) paths.push_back(copy.path);
  return paths;
}

// Removes a file if its path is recorded in copies_. A file that the user queued from the disk is
// not in that list and stays where it is.
void TVideoForm::DeleteCopyOf(ISolvanItem* item) {
  const std::string file = ItemText(item, "file");
  for (auto it = copies_.begin(); it != copies_.end(); ++it) {
    if (it->path != file) continue;
    std::remove(it->path.c_str());
    copies_.erase(it);
    return;
  }
}

void TVideoForm::DeleteCopies() {
  for (const TCopy& copy : copies_) std::remove(copy.path.c_str());
  copies_.clear();
}

std::optional<int> TVideoForm::SourceBufferingPercent() const {
  if (!player_ || !player_->IsNetworkSource()) return std::nullopt;
  return player_->BufferingPercent();
}

void TVideoForm::SendBeacon() {
  // Taken and cleared before sending, so the beacon goes out at most once per start: a failure is
  // logged and the next time report does not try again.
  const std::string url = std::move(beacon_url_);
  beacon_url_.clear();
  if (!SolvanSystem) return;
  try {
    // The base service fetches it; its answer is not awaited.
    const ComPtr<ISolvanMessage> message = solvan::kit::NewMessage(
        SolvanSystem.get(), "orvel-base.generic-download", {{"url", Variant(url)}, {"result-as-string", Variant(true)}});
    OleCheck(message->Send());
    DebugTrace("Sent beacon url: " + url);
  } catch (const std::exception& x) {
    WriteToLogFile(std::string("Beacon not sent: ") + x.what());
  }
}

// ---- Resume points and the stored view of each video ----

namespace {

std::string JoinFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A whole number filling the text (blanks around it allowed).
bool ParseWhole(const std::string& text, int64_t& value) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  const char* begin = t.data();
  // std::from_chars accepts a minus but no plus, so a plus is skipped by hand. The end must be
  // reached: " +45 " gives 45, while "45s", "4.5" and a number too large for 64 bits are refused.
  const auto [end, error] = std::from_chars(begin + (t[0] == '+' ? 1 : 0), t.data() + t.size(), value);
  return error == std::errc() && end == t.data() + t.size();
}

// The system's float text, with "." whatever the process locale.
std::string FloatText(double value) {
  char buf[64];
  const auto [end, error] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return error == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string TagText(ISolvanItem* tags, const char* name) {
  Variant value;
  if (tags == nullptr || FAILED(tags->get_Values(Variant(name), &value)) || value.IsEmpty() || value.IsNull()) return {};
  try {
    return VariantToString(value);
  } catch (const std::exception&) {
    return {};
  }
}

// A stored whole number within [low, high]; false for an empty or other value.
bool StoredNumber(ISolvanItem* tags, const char* name, int32_t low, int32_t high, int32_t& out) {
  // out is written on success alone, so the caller's present setting survives a missing, malformed
  // or out of range value.
  int64_t value = 0;
  if (!ParseWhole(TagText(tags, name), value) || value < low || value > high) return false;
  out = static_cast<int32_t>(value);
  return true;
}

void SetTag(ISolvanItem* tags, const char* name, const Variant& value) {
  OleCheck(tags->put_Values(Variant(name), value));
}

bool TrueText(const std::string& text) {
  // Numbers other than 0 count as true as well, so "1" and "-1" do, while "0", an empty text and
  // other words do not.
  int64_t n = 0;
  return SameText(text, "true") || (ParseWhole(text, n) && n != 0);
}

// SwitchDisplayMode uses the mode number as the index into these tables, so a row's place must
// equal its mode.
struct DisplayModeRow {
  int mode;
  const char* name;
  int next;
  // Can differ from the next row's own name: stepping into pan-scan shows "Pan & Scan", while
  // announcing it later as the current mode shows "4 x 3".
  const char* next_name;
};
// By mode: the name shown in it, the mode that follows and the name shown then.
constexpr DisplayModeRow kDVDModes[] = {
    {TVideoForm::DefaultMode, "Default Mode", TVideoForm::FillScreenDVD, "Fill Screen"},
    {TVideoForm::FillScreenDVD, "Fill Screen", TVideoForm::FourBy3PanScan, "Pan & Scan"},
    {TVideoForm::FourBy3PanScan, "4 x 3", TVideoForm::Crop, "Crop"},
    {TVideoForm::Crop, "Crop", TVideoForm::AnamorphicDVD, "Anamorphic"},
    {TVideoForm::AnamorphicDVD, "Anamorphic", TVideoForm::DefaultMode, "Default Mode"},
};
constexpr DisplayModeRow kFileModes[] = {
    {TVideoForm::DefaultAR, "Default", TVideoForm::FillScreenVideo, "Fill Screen"},
    {TVideoForm::FillScreenVideo, "Fill Screen", TVideoForm::Force4x3, "4 x 3"},
    {TVideoForm::Force4x3, "4 x 3", TVideoForm::Force16x9, "16 x 9"},
    {TVideoForm::Force16x9, "16 x 9", TVideoForm::AnamorphicVideo, "Anamorphic"},
    {TVideoForm::AnamorphicVideo, "Anamorphic", TVideoForm::DefaultAR, "Default"},
};

}  // namespace

// The readers pass false and go on without a section if there is none; SavePlayState passes true
// because it has something to store.
ComPtr<ISLSection> TVideoForm::OpenOfflineSection(bool create) const {
  if (!SolvanLibrary) return {};
  ComPtr<ISLSection> section;
  if (FAILED(SolvanLibrary->OpenSection(kOfflineSection, create ? VARIANT_TRUE : VARIANT_FALSE, section.put())))
    return {};
  return section;
}

void TVideoForm::MergeLibraryValues(ISolvanItem* item) {
  // Added values are a convenience: if the library throws, the item keeps what it has by then and
  // is queued all the same.
  try {
    const std::string file = ItemText(item, "file");
    if (PlainSectionName(ItemText(item, "section"))) {
      const auto found = FindLibraryItem(item);
      if (!found) return;
      ComPtr<ISolvanItem> tags;
      OleCheck(found->get_Tags(tags.put()));
      if (tags) OleCheck(item->CopyFrom(tags.get()));
      std::string image;
      OleCheck(found->get_Image(&image));
      OleCheck(item->put_Values(Variant("image"), Variant(image)));
      // The tags may contain a "file" of their own, so the queued one is written back after the
      // copy and the merge does not change what is played.
      OleCheck(item->put_Values(Variant("file"), Variant(file)));
      return;
    }
    // No section, or one that may not be opened: the offline resume point.
    if (file.empty()) return;
    const auto offline = OpenOfflineSection(false);
    if (!offline) return;
    ComPtr<ISLItem> found;
    OleCheck(offline->FindItemByLocation(file, found.put()));
    if (!found) return;
    ComPtr<ISolvanItem> tags;
    OleCheck(found->get_Tags(tags.put()));
    const std::string state = TagText(tags.get(), "resume-state");
    // The resume point alone is taken from the offline item. The zoom and aspect stored beside it
    // are read when the video starts, in ApplySavedViewState.
    if (!state.empty()) OleCheck(item->put_Values(Variant("resume-state"), Variant(state)));
  } catch (const std::exception&) {
  }
}

// Answers true when it has sent a question and the graph must wait. False lets the graph run,
// whether it was moved to a stored point automatically or there was nothing to resume.
bool TVideoForm::TryResume() {
  if (is_dvd_) {
    try {
      const std::string id = DiscIdentifier();
      if (!PromptResumeDVDs) {
        WriteToLogFile("Automatic DVD resume event: " + id);
        // resume_waiting_ is not set yet at this point, so the restore moves the disc without
        // running it and GetInterfaces starts it afterwards.
        RestoreDVDBookmark(id);
        return false;
      }
      struct stat st {};
      // The question is asked if a bookmark file for this disc exists; its contents are not
      // checked until RestoreDVDBookmark reads them.
      if (OnFileResume && !id.empty() && ::stat(BookmarkFile(id).c_str(), &st) == 0) {
        OnFileResume(this, id, 0, true, "", -1);
        WriteToLogFile("Sent DVD resume event: " + id);
        return true;
      }
    } catch (const std::exception&) {
    }
    return false;
  }
  if (SuppressResume) {
    SuppressResume = false;
    return false;
  }
  const auto item = CurrentItem();
  const std::string file = ItemText(item.get(), "file");
  const std::string stored = ItemText(item.get(), "resume-state");
  // A "resume" value of -1 asks for a start from the beginning: the stored point is ignored this
  // time but not erased here.
  std::string text = ItemText(item.get(), "resume") == "-1" ? std::string() : stored;
  WriteToLogFile("Resume video file: " + file + ", (time: " + text + " ), (Resume-state value = " + stored + ")");
  int32_t part_position = -1;
  if (const size_t comma = text.find(','); comma != std::string::npos) {
    // The parts are the queue items sharing the "externalid" that saving
    // marks them by; the part is counted from the first of them.
    const std::string external = ItemText(item.get(), "externalid");
    int64_t part = -1;
    if (!external.empty() && ParseWhole(text.substr(0, comma), part) && part >= 0) {
      const int32_t count = QueueCount();
      for (int32_t i = 0; i < count; ++i) {
        ComPtr<ISolvanItem> other;
        OleCheck(queue_->get_Items(i, other.put()));
        if (ItemText(other.get(), "externalid") != external) continue;
        // part counts from 0 and i is the index of the first part. For "1,600" with the first part
        // at index 2, at = 2 + 1 + 1 = 4, the fourth position in the queue.
        const int64_t at = i + 1 + part;
        if (at <= count) {
          ComPtr<ISolvanItem> target;
          // The queue may have changed since the point was saved, so the item found must carry the
          // same "externalid"; otherwise the part is ignored and the seconds apply to the current
          // item.
          OleCheck(queue_->get_Items(static_cast<int32_t>(at - 1), target.put()));
          if (ItemText(target.get(), "externalid") == external) part_position = static_cast<int32_t>(at);
        }
        break;
      }
    }
    text = text.substr(comma + 1);
  }
  // Points from 31 to 2147483 seconds are used. Below that the video starts from the beginning,
  // which matches the limit SavePlayState keeps when it writes.
  int64_t seconds = 0;
  // Beyond some 24 days the milliseconds would not fit a seek.
  if (!ParseWhole(text, seconds) || seconds <= 30 || seconds > INT32_MAX / 1000) return false;
  const int32_t at = static_cast<int32_t>(seconds);
  if (PromptResumeVideos) {
    if (!OnFileResume) return false;
    OnFileResume(this, file, at, false, ItemText(item.get(), "name"), part_position);
    WriteToLogFile("Sent resume event: " + file + ", " + std::to_string(at));
    return true;
  }
  if (part_position != -1 && part_position != position_) {
    // This part's graph never ran: it keeps no resume point of its own.
    state_ = Init;
    // Opens the other part before SetTime seeks, so the time is applied to that part's graph and
    // not to the one being left.
    SetQueuePosition(part_position);
  }
  SetTime(at * 1000, -1);
  WriteToLogFile("Automatically resume video file at: " + std::to_string(at * 1000));
  return false;
}

void TVideoForm::ApplySavedViewState() {
  try {
    const auto item = CurrentItem();
    ComPtr<ISLItem> found;
    if (!ItemText(item.get(), "externalid").empty() || !ItemText(item.get(), "id").empty())
      found = FindLibraryItem(item.get());
    if (!found) {
      // Where saving put the state of an item without a library item.
      const std::string key = is_dvd_ ? DiscIdentifier() : solvan::text::FoldCase(ItemText(item.get(), "file"));
      const auto offline = key.empty() ? ComPtr<ISLSection>() : OpenOfflineSection(false);
      if (offline) OleCheck(offline->FindItemByExternalID(key, found.put()));
    }
    if (!found) return;
    ComPtr<ISolvanItem> tags;
    OleCheck(found->get_Tags(tags.put()));
    int32_t value = 0;
    // ZoomInset doubles the inset and adds it to a width or height. A quarter of the 32-bit range
    // leaves room for both without an overflow.
    if (StoredNumber(tags.get(), "ZoomFactor", INT32_MIN / 4, INT32_MAX / 4, value)) ZoomFactor = value;
    if (StoredNumber(tags.get(), "VideoAspectRatio", DefaultAR, AnamorphicVideo, value))
      SetVideoAspectRatio(static_cast<VideoAspectRatioEnum>(value));
    if (StoredNumber(tags.get(), "DVDAspectRatio", DefaultMode, AnamorphicDVD, value))
      DVDDisplayMode = static_cast<DVDDisplayModeEnum>(value);
  } catch (const std::exception&) {
  }
}

void TVideoForm::SaveResumePoint(const std::string& file) {
  // measured tells SavePlayState whether the times mean something. While it is false, the view
  // settings are stored and the watched mark, resume point and duration stay as they are.
  bool finished = false, measured = false;
  double position = 0, duration = 0;
  if (resume_waiting_) {
    // The resume question was never answered: the graph never ran, and its
    // start would be written over the stored point (or bookmark).
    SavePlayState(false, 0, 0, false);
    return;
  }
  if (is_dvd_) {
    if (ResumeDVDs) {
      measured = true;
      WriteToLogFile("Saving DVD bookmark ");
      if (auto* dvd = DVDControl()) {
        // If the bookmark cannot be written, the play state is left as it was too.
        if (!SaveDVDBookmark(DiscIdentifier(), dvd->SaveState())) return;
        // Whole seconds, as the disc's time codes count them.
        duration = static_cast<double>(dvd->TotalTitleMs() / 1000);
        // The title counts as finished in its last 5 percent or its last 300 seconds, whichever
        // begins first. For 7200 seconds that is past 6840, since the other limit would be 6900.
        position = static_cast<double>(dvd->CurrentTimeMs() / 1000);
        // Outside a title there is no length to be near the end of.
        finished = duration > 0 && (duration - position < 300 || position > 0.95 * duration);
      }
    }
  } else if (ResumeVideos) {
    measured = true;
    const auto at = player_ ? player_->Position() : std::nullopt;
    const auto length = player_ ? player_->Duration() : std::nullopt;
    if (at && length) {
      position = static_cast<double>(*at) / kSecondNs;
      duration = static_cast<double>(*length) / kSecondNs;
    }
    // A point is kept from 30 seconds on until 300 seconds before the end or 95 percent, whichever
    // comes first: in 3600 seconds, from 30 to 3300. A video of less than 330 seconds keeps none.
    const bool keep = duration - position >= 300 && position <= 0.95 * duration && position >= 30;
    if (!keep) {
      // A point that is not kept becomes 0, which erases an older one. From 30 seconds on this
      // means that the video was finished; below that it was just opened briefly and is not marked
      // as watched.
      finished = position >= 30;
      position = 0;
    }
    // An address keeps no resume point of its own.
    if (!IsNetworkAddress(file) && ItemText(CurrentItem().get(), "resume-state").empty() &&
        (position == 0 || position > 30))
      SaveResumeTime(file, position);
  }
  SavePlayState(finished, position, duration, measured);
}

void TVideoForm::SaveResumeTime(const std::string& file, double position) {
  if (BookmarkFolder.empty()) return;
  try {
    // Square brackets mark the section names of an INI file, so a file name with them would break
    // its own section: "a[1].avi" is stored as "a(1).avi".
    const std::string section = WideStringReplace(WideStringReplace(file, "[", "(", 0), "]", ")", 0);
    solvan::ini::WriteIniString(JoinFolder(BookmarkFolder, "Resume.dat"), section, "ResumeTime", FloatText(position));
  } catch (const std::exception& x) {
    WriteToLogFile(std::string("Resume.dat not written: ") + x.what());
  }
}

// Gives the current item's part number, from 0, among the queued items with the same "externalid";
// a lone item has none. It is the distance from the first part: with that at position 3 and
// position_ 4, the answer is 1 and first_part receives the index 2. TryResume turns the number
// back into a position.
std::optional<int32_t> TVideoForm::GetPartIndex(int32_t* first_part) {
  const int32_t count = QueueCount();
  if (count == 0) return std::nullopt;
  const std::string external = ItemText(CurrentItem().get(), "externalid");
  if (external.empty()) return std::nullopt;
  int32_t same = 0, first = 0;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(queue_->get_Items(i, item.put()));
    if (ItemText(item.get(), "externalid") != external) continue;
    if (same++ == 0) first = i + 1;
  }
  if (same < 2) return std::nullopt;
  if (first_part) *first_part = first - 1;
  return position_ - first;
}

void TVideoForm::SavePlayState(bool finished, double position, double duration, bool measured) {
  try {
    if (QueueCount() == 0) return;
    const auto item = CurrentItem();
    if (!item) return;
    const int32_t seconds = static_cast<int32_t>(position), length = static_cast<int32_t>(duration);
    // 0 is written because it clears an older point. Values above 0 and up to 30 are not written,
    // so the stored point stays.
    const bool write_position = position == 0 || position > 30;
    // "part,seconds" for a video of several parts, also on its other queued parts.
    auto part_state = [&]() -> std::optional<std::string> {
      int32_t first = 0;
      const auto part = GetPartIndex(&first);
      if (!part) return std::nullopt;
      const std::string text = std::to_string(*part) + "," + std::to_string(seconds);
      const std::string external = ItemText(item.get(), "externalid");
      const int32_t count = QueueCount();
      // The other queued parts get the same text, so a start from one of them still leads to the
      // part that was last played. Parts before first do not exist, hence the start there.
      for (int32_t i = first; i < count; ++i) {
        ComPtr<ISolvanItem> other;
        OleCheck(queue_->get_Items(i, other.put()));
        if (ItemText(other.get(), "externalid") == external)
          OleCheck(other->put_Values(Variant("resume-state"), Variant(text)));
      }
      return text;
    };
    if (const auto found = FindLibraryItem(item.get())) {
      ComPtr<ISolvanItem> tags;
      OleCheck(found->get_Tags(tags.put()));
      // A library item keeps the aspect modes for both discs and files, while the offline branch
      // below stores the one that applies to what is playing.
      SetTag(tags.get(), "ZoomFactor", Variant(ZoomFactor));
      SetTag(tags.get(), "DVDAspectRatio", Variant(static_cast<int32_t>(DVDDisplayMode)));
      SetTag(tags.get(), "VideoAspectRatio", Variant(static_cast<int32_t>(VideoAspectRatio)));
      SetTag(tags.get(), "ZoomBehavior", Variant(ZoomBehavior));
      if (measured) {
        SetTag(tags.get(), "watched", Variant(finished));
        if (const auto text = part_state())
          SetTag(tags.get(), "resume-state", Variant(*text));
        else if (write_position)
          SetTag(tags.get(), "resume-state", Variant(seconds));
        SetTag(tags.get(), "duration", Variant(length));
      }
      OleCheck(found->SaveTags());
      WriteToLogFile("Save State: Resume file time is: " + TagText(tags.get(), "resume-state"));
      return;
    }
    const std::string file = ItemText(item.get(), "file");
    // An address without a library item leaves no trace in the offline section.
    if (!is_dvd_ && IsNetworkAddress(file)) return;
    // Folding the case makes two spellings of a path that differ in case alone share one entry.
    // Without a key, as for a disc that has no identifier, nothing is stored.
    const std::string key = is_dvd_ ? DiscIdentifier() : solvan::text::FoldCase(file);
    if (key.empty()) return;
    const auto offline = OpenOfflineSection(true);
    if (!offline) return;
    ComPtr<ISLItem> stored;
    OleCheck(offline->FindItemByExternalID(key, stored.put()));
    if (!stored) {
      const std::string name = is_dvd_ ? key : file;
      OleCheck(offline->AddItem(name, name, stored.put()));
      // The key becomes the external identifier, by which the next save and ApplySavedViewState
      // find the item again.
      OleCheck(stored->put_ExternalID(key));
    }
    ComPtr<ISolvanItem> tags;
    OleCheck(stored->get_Tags(tags.put()));
    SetTag(tags.get(), "ZoomFactor", Variant(ZoomFactor));
    if (is_dvd_)
      SetTag(tags.get(), "DVDAspectRatio", Variant(static_cast<int32_t>(DVDDisplayMode)));
    else
      SetTag(tags.get(), "VideoAspectRatio", Variant(static_cast<int32_t>(VideoAspectRatio)));
    SetTag(tags.get(), "ZoomBehavior", Variant(ZoomBehavior));
    if (measured) {
      SetTag(tags.get(), "watched", Variant(finished));
      // A disc takes the plain seconds: part numbers are made for videos that are spread over
      // several queued files.
      if (const auto text = is_dvd_ ? std::nullopt : part_state())
        SetTag(tags.get(), "resume-state", Variant(*text));
      else if (write_position)
        SetTag(tags.get(), "resume-state", Variant(seconds));
      SetTag(tags.get(), "duration", Variant(length));
    }
    OleCheck(stored->SaveTags());
    WriteToLogFile("Save State in Offline Library: Resume file time is: " + TagText(tags.get(), "resume-state"));
  } catch (const std::exception&) {
  }
}

// Reads the first 16 hexadecimal digits as eight bytes, lowest first, and writes the number in
// decimal: "0100000000000000" gives "1" and "0001000000000000" gives "256". A shorter text or one
// with other characters gives an empty identifier, which callers take as none.
std::string TVideoForm::DiscIdentifierOf(const std::string& hex) {
  if (hex.size() < 16) return {};
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    unsigned byte = 0;
    const auto [end, error] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, byte, 16);
    if (error != std::errc() || end != hex.data() + 2 * i + 2) return {};
    value = value << 8 | byte;
  }
  return std::to_string(value);
}

std::string TVideoForm::DiscIdentifier() const {
  auto* dvd = DVDControl();
  return dvd ? DiscIdentifierOf(dvd->DiscId()) : std::string();
}

std::string TVideoForm::BookmarkFile(const std::string& disc_id) const {
  return JoinFolder(BookmarkFolder, disc_id + ".bmk");
}

namespace {

constexpr const char* kBookmarkSection = "Bookmark";
// The order must match BookmarkValues, which supplies the values when saving, and the indexes by
// which RestoreDVDBookmark reads them back.
constexpr const char* kBookmarkKeys[] = {"Title", "Chapter", "TimeMS", "Audio", "Subpicture", "SubpictureOn", "Angle"};

std::vector<int64_t> BookmarkValues(const solvan::media::DvdState& s) {
  return {s.title, s.chapter, s.time_ms, s.audio, s.subpicture, s.subpicture_on ? 1 : 0, s.angle};
}

// What the bookmark names that the disc lacks; empty when it all exists.
std::string BookmarkProblem(solvan::media::DvdControl& dvd, const solvan::media::DvdState& s) {
  solvan::media::DvdTitleLayout t;
  // Checked first, because the limits for the chapter, streams and angle come from this title's
  // layout.
  if (!dvd.TitleLayout(s.title, &t)) return "the disc has no title " + std::to_string(s.title);
  if (s.chapter < 1 || s.chapter > t.chapters)
    return "title " + std::to_string(s.title) + " has no chapter " + std::to_string(s.chapter);
  if (s.time_ms < 0) return "the time is negative";
  if (s.audio < -1 || s.audio >= t.audio_streams) return "the title has no audio stream " + std::to_string(s.audio);
  // Stream 0 with subpictures off is accepted even where the title has no subpicture streams;
  // otherwise a plain title's own bookmark would be refused.
  if (s.subpicture < 0 || (s.subpicture >= t.subpicture_streams && (s.subpicture_on || s.subpicture != 0)))
    return "the title has no subpicture stream " + std::to_string(s.subpicture);
  // Angles count from 1, and a title that reports none is treated as having one.
  if (s.angle < 1 || s.angle > std::max(1, t.angles)) return "the title has no angle " + std::to_string(s.angle);
  return {};
}

}  // namespace

bool TVideoForm::SaveDVDBookmark(const std::string& disc_id, const solvan::media::DvdState& state) {
  if (disc_id.empty() || BookmarkFolder.empty()) return false;
  try {
    TIniDocument doc;
    const auto values = BookmarkValues(state);
    for (size_t i = 0; i < values.size(); ++i)
      doc.WriteString(kBookmarkSection, kBookmarkKeys[i], std::to_string(values[i]));
    // Replaced whole: a reader sees the old bookmark or the new one.
    solvan::ini::SaveIniFile(BookmarkFile(disc_id), doc);
    return true;
  } catch (const std::exception& x) {
    WriteToLogFile(std::string("DVD bookmark not written: ") + x.what());
    return false;
  }
}

// Restores the whole bookmark or none of it: the values are read, checked against the disc and
// handed over in one call. A waiting graph is run in both cases. The limit of 20 characters is the
// length of the largest unsigned 64-bit number.
void TVideoForm::RestoreDVDBookmark(const std::string& disc_id) {
  try {
    // The identifier names a file: only the digits that DiscIdentifier writes.
    const bool digits = !disc_id.empty() && disc_id.size() <= 20 &&
                        std::all_of(disc_id.begin(), disc_id.end(), [](char c) { return c >= '0' && c <= '9'; });
    auto* dvd = DVDControl();
    struct stat st {};
    if (!digits) {
      if (!disc_id.empty()) WriteToLogFile("RestoreDVDState: not a disc identifier");
    } else if (dvd != nullptr && ::stat(BookmarkFile(disc_id).c_str(), &st) == 0) {
      const std::string path = BookmarkFile(disc_id);
      WriteToLogFile("RestoreDVDState: " + path);
      std::string problem;
      solvan::media::DvdState state;
      try {
        const TIniDocument doc = LoadIniFile(path);
        std::vector<int64_t> values;
        for (const char* key : kBookmarkKeys) {
          std::string text;
          int64_t value = 0;
          // The 32-bit limits make the casts to int further down lossless.
          if (!doc.Find(kBookmarkSection, key, text) || !ParseWhole(text, value) || value < INT32_MIN ||
              value > INT32_MAX) {
            problem = std::string("its ") + key + " is missing or no number";
            break;
          }
          values.push_back(value);
        }
        if (problem.empty()) {
          state.title = static_cast<int>(values[0]);
          state.chapter = static_cast<int>(values[1]);
          state.time_ms = values[2];
          state.audio = static_cast<int>(values[3]);
          state.subpicture = static_cast<int>(values[4]);
          state.subpicture_on = values[5] != 0;
          state.angle = static_cast<int>(values[6]);
          problem = BookmarkProblem(*dvd, state);
        }
      } catch (const std::exception& x) {
        problem = x.what();
      }
      if (problem.empty() && !dvd->RestoreState(state)) problem = "the navigator refused it";
      if (!problem.empty()) WriteToLogFile("RestoreDVDState: bookmark ignored (" + problem + "), the disc plays from the start");
    }
  } catch (const std::exception&) {
  }
  // Placed after the try block, so that the disc also plays when the bookmark was missing, refused
  // or unreadable.
  RunWaitingGraph();
}

void TVideoForm::RunWaitingGraph() {
  // Does nothing unless GetInterfaces left a graph waiting, so Play and SetTime can call it
  // without a test of their own.
  if (!resume_waiting_ || !player_) return;
  // Clearing the flag also lets SaveResumePoint store positions again, which it refuses to do
  // while the question is open.
  resume_waiting_ = false;
  std::string error;
  player_->Run(&error);
}

// ---- Display modes, aspect and zoom ----

void TVideoForm::SetVideoAspectRatio(VideoAspectRatioEnum mode) {
  VideoAspectRatio = mode;
  PositionVideo();
}

void TVideoForm::SwitchDisplayMode(bool show_only) {
  const DisplayModeRow* rows = is_dvd_ ? kDVDModes : kFileModes;
  const int current = is_dvd_ ? static_cast<int>(DVDDisplayMode) : static_cast<int>(VideoAspectRatio);
  // A mode outside 0 to 4 is treated as the first row, so the index stays within the table and the
  // next step leads to a valid mode.
  const DisplayModeRow& row = rows[current >= 0 && current < 5 ? current : 0];
  std::string name = row.name;
  if (!show_only) {
    if (is_dvd_)
      DVDDisplayMode = static_cast<DVDDisplayModeEnum>(row.next);
    else
      VideoAspectRatio = static_cast<VideoAspectRatioEnum>(row.next);
    name = row.next_name;
    // The zoom was chosen for the mode being left, so the new one starts without it.
    ZoomFactor = 0;
    PositionVideo();
  }
  ShowStatus(true, name, "info");
  display_mode_name_ = name;
}

void TVideoForm::Zoom(bool in) {
  // A negative inset enlarges. From 0, one step in gives -5: with behaviour 0 the edges move out
  // by 5 and the picture grows by 10 in width and in height.
  ZoomFactor += in ? -5 : 5;
  PositionVideo();
}

void TVideoForm::ApplyVideoAspect(bool for_dvd) {
  int w = 0, h = 0;
  // Without a known picture size destination_ stays as PositionVideo set it, the whole area, and
  // that method then applies the zoom.
  if (!player_ || !player_->NativeVideoSize(w, h) || w <= 0 || h <= 0) return;
  const int W = video_rect_.width, H = video_rect_.height;
  const double r = static_cast<double>(h) / w;
  int mode = VideoAspectRatio;
  // Disc modes are numbered differently from file modes, so they are translated: fill becomes 1,
  // anamorphic 4, and the rest the picture's own shape.
  if (for_dvd) mode = DVDDisplayMode == FillScreenDVD ? 1 : DVDDisplayMode == AnamorphicDVD ? 4 : 0;
  // Every mode stretches the picture over the destination computed here.
  keep_aspect_ = false;
  // The picture's own size comes before the mode when it fits, and the return skips the mode's
  // zoom below. A picture that is too large is placed by the mode as usual.
  if (TrueText(ItemText(CurrentItem().get(), "native-size")) && solvan::video::NativeSizeFits(W, H, w, h)) {
    destination_ = solvan::video::NativeSizeDestination(W, H, w, h);
    return;
  }
  switch (mode) {
    case 1:
      if (RendererChoice == 0) WriteToLogFile("Video aspect mode: Fill Screen");
      break;
    case 2:
      WriteToLogFile("Video aspect mode: Force 4 X 3");
      break;
    case 3:
      WriteToLogFile("Video aspect mode: Force 16 X 9");
      break;
    case 4:
      WriteToLogFile("Video aspect mode: Anamorphic");
      break;
    default:
      mode = 0;
      break;
  }
  // The zoom is applied to the finished rectangle. A forced 4:3 picture in 640 x 360 gives {80, 0,
  // 480, 360}, and an inset of -5 makes it {75, -5, 490, 370}.
  destination_ = solvan::video::ZoomInset(solvan::video::AspectDestination(mode, W, H, r), ZoomFactor, ZoomBehavior);
}

void TVideoForm::ApplyDVDDisplayMode() {
  try {
    // The renderer choice stands for the Part's renderer branches: 0 the
    // overlay mixer, 2 the VMR-9, any other the VMR-7.
    const bool overlay = RendererChoice == 0;
    const int W = video_rect_.width, H = video_rect_.height;
    int w = 0, h = 0;
    const bool sized = player_ && player_->NativeVideoSize(w, h) && w > 0 && h > 0;
    const double r = sized ? static_cast<double>(h) / w : 0;
    // A branch that does not set destination_ leaves the whole area, which PositionVideo then
    // zooms. That is the case for pan-scan without a known size and for crop without the overlay.
    switch (DVDDisplayMode) {
      case DefaultMode:
        if (overlay)
          keep_aspect_ = true;  // letter box: the sink keeps the shape inside the target
        else
          ApplyVideoAspect(true);
        WriteToLogFile("SetDVDVideoMode: Default Mode");
        break;
      case FillScreenDVD:
        ApplyVideoAspect(true);
        WriteToLogFile("SetDVDVideoMode: FillScreen");
        break;
      case FourBy3PanScan:
        if (!overlay)
          WriteToLogFile(RendererChoice == 2 ? "Set VMR9 aspect ratio to stretch" : "Set VMR7 aspect ratio to stretch");
        // The 4:3 pan-scan preference: the picture's middle 4:3 part.
        if (sized) destination_ = solvan::video::PanScanDestination(W, H, r);
        WriteToLogFile("SetDVDVideoMode: 4x3PanScan");
        break;
      case Crop:
        if (overlay && sized) destination_ = solvan::video::CropDestination(W, H, r);
        WriteToLogFile("SetDVDVideoMode: Crop");
        break;
      case AnamorphicDVD:
        ApplyVideoAspect(true);
        WriteToLogFile("SetDVDVideoMode: Anamorphic");
        break;
    }
  } catch (const std::exception&) {
  }
}
