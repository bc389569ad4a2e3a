#include "players/video/window/video_form.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item_list.h"
#include "foundation/text_utils.h"
#include "platform/inifile/ini_file.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/keys.h"
#include "platform/ui/window_options.h"
#include "platform/volumes/volume_label.h"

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
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(const std::string& s) { return std::string(solvan::text::Trim(s)); }

// An address read over the network, as opposed to a local file.
bool IsNetworkAddress(const std::string& file) {
  const size_t colon = file.find("://");
  if (StartsWithText(file, "mms:") || StartsWithText(file, "http:") || StartsWithText(file, "https:")) return true;
  return colon != std::string::npos && colon > 1 && !StartsWithText(file, "file:") && !StartsWithText(file, "dvd:");
}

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
  int renderer_choice;
};
constexpr FilterName kLegacyFilters[] = {
    {"Video Renderer", 0},
    {"Video Mixing Renderer", 1},
    {"Video Mixing Renderer 9", 2},
};

// A library section name that stays inside the library folder.
bool PlainSectionName(const std::string& section) {
  return !section.empty() && section.find('/') == std::string::npos && section.find('\\') == std::string::npos &&
         section.find("..") == std::string::npos;
}

}  // namespace

TVideoForm::TVideoForm(ComPtr<ISolvanItemList> queue, TOptions options)
    : queue_(std::move(queue)), options_(std::move(options)) {
  if (!queue_) queue_ = TSolvanItemList::Create();
  target_handle_ = MessageLoop::Instance().RegisterTarget();
  timer_video_.OnTimer = [this] {
    if (state_ == Init) {
      timer_video_.SetEnabled(false);
    } else if (state_ == Playing) {
      ReportTime();
    }
  };
  timer_fade_.OnTimer = [this] { TimerFadeTimer(); };
}

TVideoForm::~TVideoForm() {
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

ComPtr<ISolvanItem> TVideoForm::CurrentItem() const {
  int32_t count = 0;
  queue_->get_Count(&count);
  if (position_ < 1 || position_ > count) return {};
  ComPtr<ISolvanItem> item;
  if (FAILED(queue_->get_Items(position_ - 1, item.put()))) return {};
  return item;
}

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

void TVideoForm::DropGraph() {
  player_.reset();
  video_attached_ = false;
  renderer_seen_ = TRendererSeen::None;
  graph_failed_ = false;
}

void TVideoForm::HandleGraphEvents() {
  Event e;
  while (player_ && player_->PopEvent(e)) {
    DebugTraceFmt("SOLVAN:VIDEO PLAYER: DS EVENT : %x", {static_cast<int>(e.kind)});
    switch (e.kind) {
      case EventKind::EndOfStream:
        FileCompleted();
        break;
      case EventKind::Buffering:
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
        break;
      case EventKind::PointerMoved:
        OnMouseMove({panel_.x + video_rect_.x + static_cast<int>(e.x), panel_.y + video_rect_.y + static_cast<int>(e.y)});
        break;
      default:
        break;
    }
  }
}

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
  panel_known_ = handle != 0;
  SetWindowBounds(0, 0, panel.width, panel.height);
}

void TVideoForm::SetWindowBounds(int /*left*/, int /*top*/, int width, int height) {
  // The video window is a child of the panel: its own corner is (0, 0).
  target_ = {0, 0, width, height};
  if (auto monitor = ChosenMonitor()) target_ = *monitor;
  PositionVideo();
}

void TVideoForm::ShowVideoWindow(bool show) {
  panel_known_ = show;
  if (!HasVideoWindow()) return;
  const solvan::media::VideoRect shown{video_rect_.x, video_rect_.y, video_rect_.width, video_rect_.height};
  player_->SetRenderRectangle(show ? shown : solvan::media::VideoRect{});
}

bool TVideoForm::SetFullscreenMode(bool on) {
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
    video_rect_ = cover.Offset(-panel_.x, -panel_.y);
    player_->SetRenderRectangle({video_rect_.x, video_rect_.y, video_rect_.width, video_rect_.height});
  } else {
    PositionVideo();
    if (OnFullscreenLost) OnFullscreenLost(this);
  }
  return true;
}

void TVideoForm::SetVolume(int32_t volume) {
  volume_ = std::clamp(volume, 0, 10000);
  if (player_) player_->SetVolume(volume_);
}

bool TVideoForm::FileExists(const std::string& file) const {
  if (!CheckExists) return true;
  if (StartsWithText(file, "http:") || StartsWithText(file, "mms:")) return true;
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TVideoForm::RenderFailed(const std::string& file) {
  // Every failure reaches the screens: a network address as a problem, a
  // local file as a stop; the window stays in Init.
  timer_video_.SetEnabled(false);
  DropGraph();
  state_ = Init;
  if (IsNetworkAddress(file)) {
    if (OnProblem) OnProblem(this);
  } else {
    RaiseState("stop");
  }
}

bool TVideoForm::GetInterfaces() {
  DebugTrace("GetInterfaces started: " + TimeText());
  const std::string file = is_dvd_ ? ("dvd:" + dvd_directory_) : CurrentFile();
  try {
    if (is_dvd_) {
      WriteToLogFile("DVD mode: Directory= " + dvd_directory_);
      // No DVD graph is built yet: the item ends as a failed render does.
      RenderFailed(file);
      return false;
    }
    state_ = Playing;
    DropGraph();
    WriteToLogFile("Video file to be rendered is: " + file);
    const bool custom = AddCustomGraphForFile();
    if (!custom) AddVideoRenderer();
    WriteToLogFile("Added user specified filters to graph successfully");
    const bool exists = FileExists(file);
    if ((StartsWithText(file, "http:") || StartsWithText(file, "mms:")) && !CheckStream(file)) {
      state_ = Playing;
      StopPlayback();
      DropGraph();
      state_ = Init;
      if (OnProblem) OnProblem(this);
      return false;
    }
    if (!exists) {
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
    AttachVideoWindow();
    bool resumed = false;
    if (SuppressResume)
      SuppressResume = false;
    else if (ResumeVideos)
      resumed = TryResume();
    ApplySavedViewState();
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
  LogFiltersInGraph();
  if (graph_failed_) {
    RenderFailed(file);
    return false;
  }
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
  DropGraph();
}

void TVideoForm::AddVideoRenderer() {
  renderer_sink_ = RendererSink(RendererChoice);
  renderer_name_.clear();
  overlay_renderer_ = RendererChoice == 0;
  try {
    switch (RendererChoice) {
      case 2:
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
        renderer_sink_ = RendererSink(3);
        break;
    }
  } catch (const std::exception&) {
  }
}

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
    renderer_name_.clear();
    player_ = NewPlayer(RendererSink(3), "");
    player_->NewGraph(file);
    WriteToLogFile("AddCustomGraphForFile started");
    for (int i = 1;; ++i) {
      const std::string value = doc.ReadString(section, "Filter" + std::to_string(i), "");
      if (value.empty()) break;
      const size_t first = value.find(','), last = value.rfind(',');
      const std::string kind = Trimmed(value.substr(0, first));
      const std::string filter = first == std::string::npos ? kind : Trimmed(value.substr(last + 1));
      std::string error;
      const bool added = player_->AddElement(kind, filter, &error);
      WriteToLogFile("AddCustomGraphForFile: Custom Filter Added: " + filter +
                     ", Result: " + (added ? std::string("ok") : error) + " , GUID: " + kind);
    }
    for (int i = 1;; ++i) {
      const std::string value = doc.ReadString(section, "Connection" + std::to_string(i), "");
      if (value.empty()) break;
      const auto f = SplitCommas(value);
      std::string result;
      if (f.size() == 3 && SameText(f[2], "render")) {
        result = player_->Render(f[0], f[1]);
      } else if (f.size() == 4) {
        result = player_->Link(f[0], f[1], f[2], f[3]);
      } else {
        result = "Not a connection: \"" + value + "\"";
      }
      WriteToLogFile("Connection #: " + std::to_string(i) + ", Connected Pins: HR = " + result);
    }
    return true;
  } catch (const std::exception& x) {
    WriteToLogFile(std::string("Error occured in AddCustomGraphForFile: Error = ") + x.what());
    return false;
  }
}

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
  video_attached_ = player_ != nullptr && player_->NativeVideoSize(w, h);
  if (!video_attached_) return;
  solvan::ui::SetPointerHidden(true);
  PositionVideo();
  if (fullscreen_mode_) SetFullscreenMode(true);
}

void TVideoForm::PositionVideo() {
  if (!HasVideoWindow()) return;
  if (auto monitor = ChosenMonitor()) {
    video_rect_ = monitor->Offset(-panel_.x, -panel_.y);
  } else {
    video_rect_ = {0, 0, target_.width, target_.height};
  }
  player_->SetRenderRectangle({video_rect_.x, video_rect_.y, video_rect_.width, video_rect_.height});
}

Variant TVideoForm::GetAudioDevices() { return Variant(SafeArray::OfStrings(solvan::media::AudioOutputs(), 0)); }

void TVideoForm::WriteToLogFile(const std::string& text) {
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

std::string TVideoForm::GetItemTitle(ISolvanItem* item) {
  const std::string section = ItemText(item, "section");
  if (!section.empty() && PlainSectionName(section) && SolvanLibrary) {
    try {
      ComPtr<ISLSection> opened;
      if (SUCCEEDED(SolvanLibrary->OpenSection(section, VARIANT_FALSE, opened.put())) && opened) {
        ComPtr<ISLItem> found;
        const std::string external = ItemText(item, "externalid");
        if (!external.empty()) {
          opened->FindItemByExternalID(external, found.put());
        } else {
          const std::string id = ItemText(item, "id");
          if (!id.empty()) opened->FindItemByID(static_cast<int32_t>(std::strtol(id.c_str(), nullptr, 10)), found.put());
        }
        std::string name;
        if (found && SUCCEEDED(found->get_Name(&name))) return name;
      }
    } catch (const std::exception&) {
    }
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
  return VolumeLabelLookup ? VolumeLabelLookup(path) : solvan::volumes::VolumeLabel(path);
}

void TVideoForm::AddToQueue(ISolvanItem* message) {
  is_dvd_ = false;
  ComPtr<ISolvanItem> item;
  OleCheck(queue_->AddNew(item.put()));
  OleCheck(item->CopyFrom(message));
  OleCheck(item->put_Values(Variant("file"), Variant(ItemText(message, "file"))));
  MergeLibraryValues(item.get());
  OleCheck(item->put_Values(Variant("name"), Variant(GetItemTitle(item.get()))));
  ResolveASXReference(item.get());
  RaiseChanged();
}

void TVideoForm::PlayDVD(ISolvanItem* message) {
  ComPtr<ISolvanItem> item;
  OleCheck(queue_->AddNew(item.put()));
  OleCheck(item->CopyFrom(message));
  MergeLibraryValues(item.get());
  OleCheck(item->put_Values(Variant("file"), Variant("dvd:" + ItemText(message, "path"))));
  OleCheck(item->put_Values(Variant("name"), Variant(GetItemTitle(item.get()))));
  status_text_ = "Playing";
  RaiseChanged();
  ShowStatus(true);
}

void TVideoForm::RemoveFromQueue(ISolvanItem* message) {
  int32_t index = -1;
  OleCheck(queue_->IndexOf("file", Variant(ItemText(message, "file")), &index));
  if (index < 0) return;
  int32_t count = 0;
  OleCheck(queue_->get_Count(&count));
  if (count == 1) {
    ClearQueue();
    return;
  }
  const int32_t current = position_ - 1;
  OleCheck(queue_->Delete(index));
  if (index <= current) {
    // The current item keeps playing when it is the one removed.
    position_ = std::max(1, position_ - 1);
    RaisePosition();
  }
  RaiseChanged();
}

void TVideoForm::ClearQueue() {
  StopPlayback();
  OleCheck(queue_->Clear());
  position_ = 1;
  state_ = Init;
  RaiseChanged();
  RaisePosition();
}

void TVideoForm::SetQueue(ComPtr<ISolvanItemList> queue) {
  queue_ = queue ? std::move(queue) : TSolvanItemList::Create();
  position_ = 0;
}

void TVideoForm::SetQueuePosition(int32_t position) {
  int32_t count = 0;
  OleCheck(queue_->get_Count(&count));
  if (position < 1 || position > count) return;
  position_ = position;
  QueueFileForPlayback();
}

// ---- Transport ----

void TVideoForm::QueueFileForPlayback() {
  if (player_) player_->Stop();
  const std::string file = CurrentFile();
  if (file.rfind("dvd:", 0) == 0) {
    is_dvd_ = true;
    downloading_ = false;
    dvd_directory_ = file.substr(4);
    timer_video_.SetEnabled(false);
    state_ = Init;
    OpenCurrentItem();
    RaisePosition();
    return;
  }
  is_dvd_ = false;
  timer_video_.SetEnabled(true);
  state_ = Init;
  if (StartsWithText(file, "http:") &&
      (EndsWithText(file, "mpg") || EndsWithText(file, "avi") || EndsWithText(file, "mpeg")) &&
      StartDownload(file))
    return;
  downloading_ = false;
  StartCurrentItem();
}

void TVideoForm::StartCurrentItem() {
  if (OnTimeReport) OnTimeReport(this, 0, -1, "Connecting to media...");
  ShowStatus(true);
  const std::string beacon = ItemText(CurrentItem().get(), "beacon-url");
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
    const bool built = GetInterfaces();
    WriteToLogFile("* created interfaces");
    if (built) {
      PositionVideo();
      state_ = Playing;
    }
  } else {
    state_ = Init;
    RaiseState("stop");
  }
}

void TVideoForm::Play() {
  rate_ = 1.0;
  last_rewind_ = false;
  RaiseState("play");
  if (!video_attached_) AttachVideoWindow();
  std::string error;
  switch (state_) {
    case Init:
      if (!downloading_) OpenCurrentItem();
      status_text_ = "Playing";
      break;
    case Playing:
      if (player_) {
        player_->SetRate(1.0);
        if (!IsNetworkAddress(CurrentFile())) player_->Run(&error);
        player_->SetVolume(volume_);
      }
      status_text_ = "Playing";
      break;
    default:
      if (player_) {
        player_->Run(&error);
        player_->SetVolume(volume_);
        player_->SetRate(1.0);
      }
      state_ = Playing;
      status_text_ = "Playing";
      ShowStatus(true);
      break;
  }
}

void TVideoForm::Pause() {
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
  downloading_ = false;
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
  player_->Seek(std::max<int64_t>(0, now + static_cast<int64_t>(seconds) * kSecondNs), &error);
}

void TVideoForm::PlayNext() {
  if (is_dvd_) {
    status_text_ = "Next Chapter";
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
  } else if (SkipBySeconds) {
    status_text_.clear();
    JumpBy(-SkipTime);
  } else {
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
}  // namespace

void TVideoForm::Forward(bool always_advance) {
  if (!is_dvd_) {
    if (last_rewind_) rate_ = 1.0;
    rate_ = NextFileRate(rate_);
    if (FastForwardMode == Advance || always_advance) {
      JumpBy(AdvanceTime);
      status_text_.clear();
    } else {
      if (player_) {
        player_->SetRate(rate_);
        player_->SetVolume(rate_ == 1.0 ? volume_ : 0);
      }
      status_text_ = rate_ == 1.0 ? "Playing" : "";
    }
  }
  ShowStatus(true);
  last_rewind_ = false;
}

void TVideoForm::Rewind(bool always_repeat) {
  if (!is_dvd_) {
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
      JumpBy(-RepeatTime);
      status_text_.clear();
    } else {
      status_text_ = "REW " + std::to_string(static_cast<int>(rate_)) + "x";
      player_->SetVolume(0);
    }
  }
  ShowStatus(true);
  last_rewind_ = true;
}

void TVideoForm::SetTime(int32_t milliseconds, int32_t /*title*/) {
  if (is_dvd_ || !player_) return;
  std::string error;
  player_->Seek(static_cast<int64_t>(milliseconds) * 1000000, &error);
}

void TVideoForm::ChangeVolume(bool up) {
  if ((state_ != Playing && state_ != Paused) || !player_) return;
  if (up) {
    if (player_->Volume() != 10000) volume_ += 200;
  } else if (player_->Volume() > 0) {
    volume_ -= 200;
  }
  volume_ = std::clamp(volume_, 0, 10000);
  player_->SetVolume(volume_);
}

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
  if (player_->IsNetworkSource()) {
    const auto percent = player_->BufferingPercent();
    if (percent && *percent >= 1 && *percent <= 99) {
      if (OnTimeReport) OnTimeReport(this, 0, -1, "Buffering Data " + std::to_string(*percent) + "% ...");
      ShowStatus(true);
      return;
    }
  }
  const int64_t position = player_->Position().value_or(0);
  const int64_t duration = player_->Duration().value_or(0);
  if (OnTimeReport)
    OnTimeReport(this, static_cast<int32_t>(position / kSecondNs * 1000), static_cast<int32_t>(duration / 1000000), "");
}

void TVideoForm::ShowStatus(bool visible, const std::string& text, const std::string& destination) {
  if (visible) {
    if (text.empty() && !timer_fade_.Enabled() && rate_ == 1.0) status_text_ = RecomputeStatus();
    timer_fade_.SetEnabled(false);
    timer_fade_.SetEnabled(true);
  } else if (rate_ == 1.0) {
    status_text_ = RecomputeStatus();
  }
  if (destination.empty()) status_shown_ = visible;
  if (!OnDisplayChange) return;
  if (!destination.empty()) {
    OnDisplayChange(this, text, visible, destination);
  } else {
    OnDisplayChange(this, status_text_, visible, "");
  }
}

void TVideoForm::TimerFadeTimer() {
  if (!HasVideoWindow()) return;
  solvan::ui::SetPointerHidden(true);
  timer_fade_.SetEnabled(false);
  ShowStatus(false);
  // The window under the pointer hears a move and hides the cursor at once.
  solvan::ui::MovePointerBy(0, 1);
}

void TVideoForm::OnMouseMove(Point pos) {
  if (MainWindow != nullptr && !solvan::ui::IsForegroundForm(*MainWindow)) return;
  if (std::abs(pos.x - last_mouse_.x) < 4 && std::abs(pos.y - last_mouse_.y) < 4) return;
  last_mouse_ = pos;
  solvan::ui::SetPointerHidden(false);
  ShowStatus(true);
}

// ---- Hooks filled by later work ----

void TVideoForm::MergeLibraryValues(ISolvanItem*) {}
bool TVideoForm::TryResume() { return false; }
void TVideoForm::MoveUp() {}
void TVideoForm::MoveDown() {}
void TVideoForm::MoveLeft() {}
void TVideoForm::MoveRight() {}
void TVideoForm::ActivateButton() {}
void TVideoForm::ShowTitleMenu() {}
void TVideoForm::ShowRootMenu() {}
void TVideoForm::NextAngle() {}
void TVideoForm::NextAudioStream() {}
void TVideoForm::NextSubtitle(bool) {}
void TVideoForm::SwitchDisplayMode(bool) {}
void TVideoForm::RestoreDVDBookmark(const std::string&) {}
void TVideoForm::Zoom(bool) {}

const char* TVideoForm::AudioDecoderFilterName(int brand) {
  static const char* const kNames[] = {"InterVideo Audio Decoder", "CyberLink Audio Decoder", "NVIDIA Audio Decoder",
                                       "Sonic Cinemaster\u00ae DS Audio Decoder"};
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
void TVideoForm::ApplySavedViewState() {}
void TVideoForm::SaveResumePoint(const std::string&) {}
void TVideoForm::ResolveASXReference(ISolvanItem*) {}
bool TVideoForm::CheckStream(const std::string&) { return true; }
bool TVideoForm::StartDownload(const std::string&) { return false; }
