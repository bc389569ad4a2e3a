// The video window of the video player: one queue of items played in order
// into the host's video panel, with pause, stop, skipping, trick play, the
// media keys, the end-of-queue choice, the one-second time reports and the
// video log ("VideoPlayer.log" in LogFolder).
//
// The window owns at most one graph at a time: a media-layer player made for
// the current item (an address rendered, or the user's graph of
// "MediaFiles.solgraph" for the file's type). Its video shows in a video
// window the player makes inside the panel; headless, or without a display,
// the pictures are kept by the player's frame sink.
//
// Threading: user-interface thread only. The player's events are posted to
// the message loop and handled there; TimerVideo (1000 ms) and TimerFade
// (4000 ms) run on the window layer's clock, so tests move them by hand.
// Header checks and whole-file downloads run on threads of their own and
// post their answers to the loop; the header check's limit is a loop timer
// in real time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/net/multi_downloader.h"
#include "interfaces/host.h"
#include "interfaces/library.h"
#include "platform/com/com_base.h"
#include "platform/inifile/ini_file.h"
#include "platform/media/dvd.h"
#include "platform/media/media.h"
#include "platform/oleauto/oleauto.h"
#include "platform/ui/geometry.h"
#include "platform/ui/timer.h"

namespace solvan::ui {
class Form;
}

class TVideoForm {
 public:
  enum TPlayState { Init, Playing, Paused, Stopped };
  enum RewindBehaviorEnum { RewindBehavior, RepeatBackBehavior };
  enum FastForwardBehaviorEnum { FastForward, Advance };
  enum BuildManualGraphEnum {
    DefaultDecoderSelected,
    WinDVD,
    PowerDVD,
    NVDVD,
    Cinemaster,
    PowerDVDATI,
    PowerDVDDell,
    SnapStreamDVD,
    CustomGraphFile
  };
  enum DVDDisplayModeEnum { DefaultMode, FillScreenDVD, FourBy3PanScan, Crop, AnamorphicDVD };
  enum VideoAspectRatioEnum { DefaultAR, FillScreenVideo, Force4x3, Force16x9, AnamorphicVideo };

  // The renderer the element list shows.
  enum class TRendererSeen { None, VMR7, VMR9 };

  // The events, in their order; an unset one is skipped.
  std::function<void(TVideoForm* sender, int32_t elapsed_ms, int32_t total_ms, const std::string& display)>
      OnTimeReport;
  std::function<void(TVideoForm* sender, const std::string& state)> OnPlayStateChanged;
  std::function<void(TVideoForm* sender, int32_t position)> OnPlaylistPositionChange;
  std::function<void(TVideoForm* sender)> OnPlaylistChanged;
  std::function<void(TVideoForm* sender, int32_t chapter)> OnDVDChapterChanged;
  std::function<void(TVideoForm* sender, int32_t title)> OnDVDTitleChanged;
  std::function<void(TVideoForm* sender)> OnFullscreenLost;
  std::function<void(TVideoForm* sender, const std::string& domain)> OnDVDDomainChanged;
  std::function<void(TVideoForm* sender, const std::string& file, int32_t time, bool dvd, const std::string& title,
                     int32_t part)>
      OnFileResume;
  std::function<void(TVideoForm* sender, const std::string& status, bool visible, const std::string& destination)>
      OnDisplayChange;
  std::function<void(TVideoForm* sender, const std::string& message, const std::string& caption)>
      OnCustomVideoEvent;
  std::function<void(TVideoForm* sender)> OnProblem;

  // Published properties.
  int32_t AdvanceTime = 30;
  int32_t RepeatTime = 10;
  int32_t SkipTime = 60;
  RewindBehaviorEnum RewindMode = RewindBehavior;
  FastForwardBehaviorEnum FastForwardMode = FastForward;
  bool UseCustomDVDNavigator = false;
  BuildManualGraphEnum DVDDecoder = DefaultDecoderSelected;
  DVDDisplayModeEnum DVDDisplayMode = DefaultMode;
  bool ClosedCaption = false;
  bool UseFFDShow = false;
  // Read freely; written through SetVideoAspectRatio, which places the video.
  VideoAspectRatioEnum VideoAspectRatio = DefaultAR;
  void SetVideoAspectRatio(VideoAspectRatioEnum mode);
  std::string AudioDevice;
  std::string CustomDVDGraphFile;
  int32_t MonitorDisplayNumber = 0;
  bool FullscreenMode() const { return fullscreen_mode_; }
  // With a video window: on covers the main window's monitor, off returns to
  // the panel and raises OnFullscreenLost. Without one the value is kept and
  // false is answered.
  bool SetFullscreenMode(bool on);
  TPlayState CurrentPlayState() const { return state_; }
  int32_t Volume() const { return volume_; }
  void SetVolume(int32_t volume);

  // Further settings and services the plug-in stores.
  bool ResumeVideos = false;
  bool PromptResumeVideos = false;
  bool ResumeDVDs = false;
  bool PromptResumeDVDs = false;
  int32_t RendererChoice = 3;
  bool CheckExists = false;
  bool SkipBySeconds = false;
  int32_t EndOfQueueBehavior = 0;
  int32_t ZoomBehavior = 0;
  int32_t ZoomFactor = 0;
  // No resume question for the next file start, which clears it.
  bool SuppressResume = false;
  solvan::com::ComPtr<ISolvanSystem> SolvanSystem;
  solvan::com::ComPtr<ISolvanLibrary> SolvanLibrary;
  std::string LogFolder;
  std::string BookmarkFolder;
  // The folder of the plug-in's own module, where "MediaFiles.solgraph" lives.
  std::string PluginFolder;
  // The host's main window (for the full-screen monitor and mouse moves).
  solvan::ui::Form* MainWindow = nullptr;

  struct TOptions {
    // The sound output of the graphs (a name of the media layer's outputs,
    // or its null output); empty: the system's.
    std::string audio_output;
  };
  // The queue comes from the plug-in; none: the window makes its own.
  explicit TVideoForm(solvan::com::ComPtr<ISolvanItemList> queue = {}, TOptions options = {});
  virtual ~TVideoForm();
  TVideoForm(const TVideoForm&) = delete;
  TVideoForm& operator=(const TVideoForm&) = delete;

  // ---- Graph building and renderers ----
  // The panel's window handle and its bounds on the screen (the Linux
  // counterpart of its device context); handle 0 leaves the panel unknown.
  void SetVideoWindow(uintptr_t handle, const solvan::ui::Rect& panel);
  void SetWindowBounds(int left, int top, int width, int height);
  void ShowVideoWindow(bool show);
  bool GetInterfaces();
  void CloseInterfaces();
  void AddVideoRenderer();
  bool AddCustomGraphForFile();
  // The element factory of a device category's friendly name; none for a
  // name the layer's tables lack (strict: throws "Unable to find filter").
  std::optional<std::string> FindFilterByName(const std::string& category, const std::string& name, bool strict);
  void LogFiltersInGraph();
  void AttachVideoWindow();
  void PositionVideo();
  // The audio renderer category's names, lower bound 0.
  solvan::oleauto::Variant GetAudioDevices();
  void WriteToLogFile(const std::string& text);
  void StartLogSession();

  // ---- Queue ----
  void AddToQueue(ISolvanItem* message);
  void PlayDVD(ISolvanItem* message);
  void RemoveFromQueue(ISolvanItem* message);
  void ClearQueue();
  void SetQueuePosition(int32_t position);
  int32_t QueuePosition() const { return position_; }
  ISolvanItemList* Queue() const { return queue_.get(); }
  // An empty queue in place of the window's own (the plug-in's, at its
  // start); none: a new one of the window's.
  void SetQueue(solvan::com::ComPtr<ISolvanItemList> queue);
  std::string GetItemTitle(ISolvanItem* item);

  // ---- Transport ----
  void QueueFileForPlayback();
  void StartCurrentItem();
  void OpenCurrentItem();
  void Play();
  void Pause();
  void StopPlayback();
  void AdvanceQueue();
  void PlayNext();
  void PlayPrevious();
  void Forward(bool always_advance);
  void Rewind(bool always_repeat);
  virtual void SetTime(int32_t milliseconds, int32_t title);
  void ChangeVolume(bool up);
  // An application command (the window layer's numbers).
  void WMAppCommand(int command);
  void ReportTime();
  void ShowStatus(bool visible, const std::string& text = {}, const std::string& destination = {});
  void TimerFadeTimer();
  // A pointer move over the video (screen coordinates).
  void OnMouseMove(solvan::ui::Point pos);

  // ---- What tests and the plug-in read ----
  bool PanelKnown() const { return panel_known_; }
  const solvan::ui::Rect& TargetRect() const { return target_; }
  // Where the video window stands, in panel coordinates.
  const solvan::ui::Rect& VideoRect() const { return video_rect_; }
  // Where the picture lands inside the video window (its corner is 0, 0),
  // and whether the sink keeps the picture's shape inside it (letter box).
  const solvan::ui::Rect& DestinationRect() const { return destination_; }
  bool KeepAspect() const { return keep_aspect_; }
  // The display mode's name last shown.
  const std::string& DisplayModeName() const { return display_mode_name_; }
  bool HasVideoWindow() const { return player_ != nullptr && video_attached_; }
  double PlaybackRate() const { return rate_; }
  const std::string& StatusText() const { return status_text_; }
  bool StatusShown() const { return status_shown_; }
  bool IsDVD() const { return is_dvd_; }
  TRendererSeen RendererSeen() const { return renderer_seen_; }
  solvan::media::Player* Graph() const { return player_.get(); }
  solvan::ui::Timer& TimerVideo() { return timer_video_; }
  solvan::ui::Timer& TimerFade() { return timer_fade_; }
  // Runs the graph's queued events now (they are also posted to the loop).
  void HandleGraphEvents();

  // ---- Resume points and the stored view of each video ----
  // The library section of the files and discs that have no library item.
  static constexpr const char* kOfflineSection = "Solvan-offline-videos";
  // A queued item takes its library item's tags, or its offline resume point.
  virtual void MergeLibraryValues(ISolvanItem* item);
  // True when it took over the start: a resume question went out and the
  // graph waits for the answer.
  virtual bool TryResume();
  virtual void ApplySavedViewState();
  virtual void SaveResumePoint(const std::string& file);
  // Writes the current item's state; without `measured` (its kind's resume
  // setting is off) only the zoom and aspect values.
  void SavePlayState(bool finished, double position, double duration, bool measured = true);
  // The current item's part index among the queued items sharing its
  // "externalid" (0-based), with the first part's 0-based queue index; none
  // for a video of one part.
  std::optional<int32_t> GetPartIndex(int32_t* first_part);
  // The disc's identifier in decimal; empty without a disc.
  std::string DiscIdentifier() const;
  // The first 8 bytes of a disc id in hexadecimal (libdvdread's), as an
  // unsigned little-endian number in decimal; empty for a malformed id.
  static std::string DiscIdentifierOf(const std::string& hex);
  // "<BookmarkFolder>/<identifier>.bmk".
  std::string BookmarkFile(const std::string& disc_id) const;

  // ---- Network addresses ----
  // An item whose file has the extension "asx", or whose "is-asx" is "Yes",
  // takes the address its play list names; references to further lists are
  // followed for at most kMaxASXLoads loads (a chain may loop).
  static constexpr int kMaxASXLoads = 5;
  void ResolveASXReference(ISolvanItem* item);
  // The header check's whole time (its inactivity limit is never longer).
  int32_t HeaderCheckLimitMs = 10000;
  // Asks an address for its response headers on a thread of its own; `then`
  // runs later on this thread with the answer, unless a stop or another
  // start cancelled the check first.
  void CheckStreamHeaders(const std::string& address, std::function<void(bool answered)> then);
  bool CheckingHeaders() const { return check_ != nullptr; }
  // The downloader of whole files, made at its first need.
  void CreateDownloader();
  void ReportConnecting();
  void RaiseProblem();
  // A whole-file download runs (for the item it was started for).
  bool Downloading() const { return download_ != nullptr; }
  // The local copies of downloaded items still kept, oldest first.
  std::vector<std::string> DownloadedCopies() const;
  // The source's buffering percent while the graph plays a network address.
  virtual std::optional<int> SourceBufferingPercent() const;

  // ---- DVDs ----
  // Without DirectShow's graph builder: the user's graph of
  // CustomDVDGraphFile, or the decoder brands in their order (none exists
  // here, so that path answers false).
  bool BuildManualDVDGraph();
  // Saved DirectShow graphs are structured-storage files, which do not
  // exist here: logs and answers false.
  bool LoadGraphFile(const std::string& path);
  // The brand numbers (BuildManualGraphEnum) in the order tried for a choice.
  static std::vector<int> DVDBrandOrder(BuildManualGraphEnum chosen);
  // The video decoder name a brand's try logs.
  static const char* DVDVideoDecoderName(int brand);
  // 0 no buttons, 1 menu buttons shown, 2 a still without buttons.
  uint8_t ButtonState() const { return button_state_; }
  // The navigator's time code: raises OnTimeReport.
  void GetCurrentDVDTime(int64_t elapsed_ms, int64_t total_ms);
  void OnDiscEjected();
  // A pointer press over the video (picture coordinates).
  void OnMouseDown(double x, double y);
  // The navigator of the DVD playing; null otherwise.
  solvan::media::DvdControl* DVDControl() const;
  // "English" for "en": the language names of the system's ISO 639 list;
  // the code itself when the list lacks it.
  static std::string LanguageName(const std::string& code);

  virtual void MoveUp();
  virtual void MoveDown();
  virtual void MoveLeft();
  virtual void MoveRight();
  virtual void ActivateButton();
  virtual void ShowTitleMenu();
  virtual void ShowRootMenu();
  virtual void NextAngle();
  virtual void NextAudioStream();
  virtual void NextSubtitle(bool toggle);
  // Shows the display mode's name ("info"); unless show_only, first moves
  // to the next mode, resets the zoom and places the video.
  virtual void SwitchDisplayMode(bool show_only);
  // Plays the disc from its bookmark; a bookmark that names what the disc
  // lacks, or cannot be read, is ignored and the disc plays from the start.
  virtual void RestoreDVDBookmark(const std::string& disc_id);
  virtual void Zoom(bool in);
  // The destination by the file aspect rules (for_dvd: the DVD display
  // mode's counterpart), and by the DVD display mode.
  void ApplyVideoAspect(bool for_dvd);
  void ApplyDVDDisplayMode();

  // The property pages of a DVD decoder brand's audio filter (0 InterVideo,
  // 1 CyberLink, 2 NVIDIA, 3 Sonic); nothing when no such filter exists, as
  // on every Linux system.
  void ShowAudioDecoderProperties(int brand);
  // The filter names the look-up tries, by brand.
  static const char* AudioDecoderFilterName(int brand);

  // The label of the volume holding a path; unset: the system's volumes.
  std::function<std::string(const std::string& path)> VolumeLabelLookup;

 private:
  solvan::com::ComPtr<ISolvanItem> CurrentItem() const;
  std::string ItemText(ISolvanItem* item, const std::string& name) const;
  std::string CurrentFile() const;
  std::unique_ptr<solvan::media::Player> NewPlayer(const std::string& video_sink, const std::string& sink_name);
  void DropGraph();
  bool FileExists(const std::string& file) const;
  void RenderFailed(const std::string& file);
  void FileCompleted();
  int32_t QueueCount() const;
  // Saves the current item's resume point and starts the item at position.
  void MoveTo(int32_t position);
  void JumpBy(int32_t seconds);
  std::string VolumeLabel(const std::string& path);
  void RaiseState(const std::string& state);
  void RaiseCustom(const std::string& message, const std::string& caption);
  void RaisePosition();
  void RaiseChanged();
  std::optional<solvan::ui::Rect> ChosenMonitor() const;
  bool BuildDVDGraph();
  void BuildUserGraph(const solvan::ini::TIniDocument& doc, const std::string& section, const std::string& log_prefix,
                      const std::string& result_label);
  void HandleDVDEvent(const solvan::media::Event& e);
  std::string RecomputeStatus() const;
  solvan::com::ComPtr<ISLItem> FindLibraryItem(ISolvanItem* item) const;
  solvan::com::ComPtr<ISLSection> OpenOfflineSection(bool create) const;
  void SaveResumeTime(const std::string& file, double position);
  bool SaveDVDBookmark(const std::string& disc_id, const solvan::media::DvdState& state);
  void RunWaitingGraph();
  // Builds and runs the current item's graph (its headers, if any, checked).
  void BuildCurrentItem();
  void HeadersFailed();
  void FinishHeaderCheck(uint64_t id, bool answered, const std::vector<std::string>& headers,
                         const std::string& error);
  void CancelHeaderCheck();
  void StartDownload(solvan::com::ComPtr<ISolvanItem> item, const std::string& address);
  void DownloadDone(ISolvanItem* copy);
  void DownloadFailed(ISolvanItem* copy, const std::string& error);
  void DownloadProgress(ISolvanItem* copy, int32_t percent);
  bool IsRunningDownload(ISolvanItem* copy) const;
  void CancelDownload();
  // Deletes the copy that item plays; all of them.
  void DeleteCopyOf(ISolvanItem* item);
  void DeleteCopies();
  void SendBeacon();

  solvan::com::ComPtr<ISolvanItemList> queue_;
  TOptions options_;
  int32_t position_ = 0;
  TPlayState state_ = Init;
  double rate_ = 1.0;
  bool last_rewind_ = false;
  std::string status_text_;
  bool status_shown_ = false;
  int32_t volume_ = 10000;
  bool fullscreen_mode_ = false;
  bool is_dvd_ = false;
  std::string dvd_directory_;
  std::string beacon_url_;
  struct THeaderCheck;
  struct TDownload;
  // A local copy of a downloaded address.
  struct TCopy {
    std::string address;
    std::string path;
  };
  std::unique_ptr<THeaderCheck> check_;
  uint64_t checks_made_ = 0;
  std::unique_ptr<TMultiDownloader> downloader_;
  std::unique_ptr<TDownload> download_;
  std::vector<TCopy> copies_;

  uintptr_t panel_handle_ = 0;
  solvan::ui::Rect panel_;
  bool panel_known_ = false;
  solvan::ui::Rect target_;
  solvan::ui::Rect video_rect_;
  bool video_attached_ = false;
  solvan::ui::Point last_mouse_{-1000000, -1000000};

  std::unique_ptr<solvan::media::Player> player_;
  // What AddVideoRenderer chose for the next graph.
  std::string renderer_sink_;
  std::string renderer_name_;
  bool overlay_renderer_ = false;
  bool graph_failed_ = false;
  TRendererSeen renderer_seen_ = TRendererSeen::None;

  solvan::ui::Timer timer_video_{1000, false};
  solvan::ui::Timer timer_fade_{4000, true};
  uint32_t target_handle_ = 0;
  bool buffering_ = false;
  uint8_t button_state_ = 0;
  // The DVD graph is the user's, to be prerolled as such.
  bool dvd_user_graph_ = false;

  solvan::ui::Rect destination_;
  bool keep_aspect_ = false;
  std::string display_mode_name_;
  // A resume question is out: the graph waits, unrun, for its answer.
  bool resume_waiting_ = false;
};
