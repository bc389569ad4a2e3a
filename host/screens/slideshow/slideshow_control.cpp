/*
 * Runs a slide show over one locked list of files and folders. ShowFiles builds the list, shows
 * the start entry if it is a file, and starts a scanner thread that inserts the pictures it finds
 * in folders. The timer, the commands and the mouse wheel all move the same position through
 * Advance, which hands the new path to ShowFile. The scanner walks with its own iterator and
 * reaches the control only through calls run on the user-interface thread. It holds node pointers,
 * so it must be stopped before the list's nodes are freed. With the renderer in use, a paint draws
 * the renderer's latest frame instead of the picture itself.
 */
#include "host/screens/slideshow/slideshow_control.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "foundation/directory_scan.h"
#include "foundation/objects/intf_object.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/slideshow/transition_renderer.h"
#include "interfaces/screens.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/form.h"
#include "platform/ui/sync_call.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::text::SameAsciiText;
using solvan::text::SameText;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;

namespace {

constexpr uint32_t kPictureIntervalMs = 5000;
// Progress reports pass two gates: the count must be a multiple of this number, and kReportPause
// must have gone by since the last such report.
constexpr int kReportEvery = 100;
constexpr auto kReportPause = std::chrono::milliseconds(250);

VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

bool IsWebSource(const std::string& source) {
  auto starts = [&](std::string_view prefix) {
    return source.size() >= prefix.size() && SameAsciiText(std::string_view(source).substr(0, prefix.size()), prefix);
  };
  return starts("http://") || starts("https://");
}

solvan::slideshow::PictureRect SizeOf(TImageResource& picture) {
  const gfx::Image* image = picture.GetImage();
  return {0, 0, image->Width(), image->Height()};
}

// The scripting face of the control: each call goes through Safe and reaches the control by
// Show(), which checks the link before the pointer is used.
class TSlideshowControlIntf : public TControlInterfaceOf<ISolvanSlideshow> {
 public:
  explicit TSlideshowControlIntf(TSlideShowControl* show) : TControlInterfaceOf(show), show_(show) {}

  HRESULT get_Paused(VARIANT_BOOL* paused) override {
    return Safe([&] { *paused = ToVariantBool(Show().Paused()); }, paused);
  }
  HRESULT put_Paused(VARIANT_BOOL paused) override {
    // Compares with VARIANT_FALSE rather than VARIANT_TRUE, so a caller passing 1 instead of -1
    // still means true.
    return Safe([&] { Show().SetPaused(paused != VARIANT_FALSE); });
  }
  HRESULT get_Duration(int32_t* seconds) override {
    return Safe([&] { *seconds = Show().Duration(); }, seconds);
  }
  HRESULT put_Duration(int32_t seconds) override {
    return Safe([&] { Show().SetDuration(seconds); });
  }
  HRESULT Next() override {
    return Safe([&] { Show().Next(); });
  }
  HRESULT Previous() override {
    return Safe([&] { Show().Previous(); });
  }
  HRESULT ShowFiles(ISolvanItem* item, const std::string& start_file) override {
    return Safe([&] { Show().ShowFiles(item, start_file); });
  }
  HRESULT Stop() override {
    return Safe([&] { Show().Stop(); });
  }
  HRESULT get_Enlarge(VARIANT_BOOL* enlarge) override {
    return Safe([&] { *enlarge = ToVariantBool(Show().Enlarge()); }, enlarge);
  }
  HRESULT put_Enlarge(VARIANT_BOOL enlarge) override {
    return Safe([&] { Show().SetEnlarge(enlarge != VARIANT_FALSE); });
  }
  HRESULT get_ExcludeSystem(VARIANT_BOOL* exclude) override {
    return Safe([&] { *exclude = ToVariantBool(Show().ExcludeSystem); }, exclude);
  }
  HRESULT put_ExcludeSystem(VARIANT_BOOL exclude) override {
    // Only stored here. The scanner copies this setting and ExcludeSize when it is made, so a
    // change takes effect with the next ShowFiles.
    return Safe([&] { Show().ExcludeSystem = exclude != VARIANT_FALSE; });
  }
  HRESULT get_ExcludeSize(int32_t* kilobytes) override {
    return Safe([&] { *kilobytes = Show().ExcludeSize; }, kilobytes);
  }
  HRESULT put_ExcludeSize(int32_t kilobytes) override {
    return Safe([&] { Show().ExcludeSize = kilobytes; });
  }
  HRESULT RotateRight() override {
    return Safe([&] { Show().Rotate(true); });
  }
  HRESULT RotateLeft() override {
    return Safe([&] { Show().Rotate(false); });
  }
  HRESULT get_TransitionType(int32_t* transition) override {
    return Safe([&] { *transition = Show().TransitionType(); }, transition);
  }
  HRESULT put_TransitionType(int32_t transition) override {
    return Safe([&] { Show().SetTransitionType(transition); });
  }
  HRESULT get_UseDirect3D(VARIANT_BOOL* use) override {
    return Safe([&] { *use = ToVariantBool(Show().UseDirect3D()); }, use);
  }
  HRESULT put_UseDirect3D(VARIANT_BOOL use) override {
    return Safe([&] { Show().SetUseDirect3D(use != VARIANT_FALSE); });
  }
  HRESULT get_CurrentFile(std::string* file) override {
    return Safe([&] { *file = Show().CurrentFile(); }, file);
  }

 private:
  // Checks the link first, so a freed control is never touched.
  TSlideShowControl& Show() const {
    Control();
    return *show_;
  }
  TSlideShowControl* show_;
};

}  // namespace

// ---- The scanner --------------------------------------------------------------

class TScannerThread {
 public:
  TScannerThread(TSlideShowControl* control, const TFileIterator& position, bool exclude_system, int32_t exclude_size)
      : control_(control),
        position_(position.Copy()),
        start_(position.Current()),
        exclude_system_(exclude_system),
        exclude_size_(exclude_size) {
    // Started in the body, after the initializer list, because Execute may run at once and reads
    // the members set there.
    thread_ = std::make_unique<ui::Thread>([this](std::stop_token stop) { Execute(stop); });
  }
  // Terminates and waits, serving the scanner's calls meanwhile.
  ~TScannerThread() { thread_.reset(); }

  bool Finished() const { return thread_->Finished(); }

 private:
  void Execute(const std::stop_token& stop);
  void Report(const std::stop_token& stop) {
    const int32_t count = count_;
    // Synchronize waits for the call, so capturing locals by reference is sound. The stop request
    // is tested inside the call, on the user-interface thread, because it may arrive while the
    // call is still waiting its turn.
    ui::Synchronize([&] {
      if (!stop.stop_requested()) control_->ScannerReport(count);
    });
  }

  TSlideShowControl* control_;
  // A copy of the show's iterator, so that scanning does not move the picture on show.
  std::unique_ptr<TFileIterator> position_;
  // Both where the scan begins and the mark that ends its round, so this node must stay in the
  // list while the thread runs.
  TFileList::Node* start_;
  bool first_file_pending_ = true;
  bool exclude_system_;
  int32_t exclude_size_;
  int32_t count_ = 0;
  std::unique_ptr<ui::Thread> thread_;
};

void TScannerThread::Execute(const std::stop_token& stop) {
  TFileList& list = position_->List();
  {
    // Held for the whole count, since each iterator step locks only for itself and this loop
    // follows the node links directly.
    std::lock_guard lock(*position_);
    for (auto* n = list.Sentinel()->Next; n != list.Sentinel(); n = n->Next)
      if (!n->Data->Folder) ++count_;
  }
  std::optional<std::chrono::steady_clock::time_point> last_report;
  // The control counted the same entries when it built the list, so this
  // report need not hold up the scan: it is queued, and still runs before
  // every later call of the scanner.
  ui::Queue([control = control_, stop, count = count_] {
    if (!stop.stop_requested()) control->ScannerReport(count);
  });

  TDirectoryScan scan;
  scan.IncludeMasks = {"*.jpg", "*.jpeg", "*.png", "*.gif", "*.tif", "*.bmp", "*.ico"};
  // Pictures from subfolders are reported in the same scan and land before the one listed folder's
  // entry; the subfolders get no entries of their own.
  scan.Recursive = true;
  scan.ListFolders = false;
  scan.SkipHidden = exclude_system_;
  scan.MinSizeKB = exclude_size_;
  // Only the paths are used.
  scan.ReadDetails = false;
  TFileList::Node* scanning = nullptr;
  const bool start_is_folder = start_->Data->Folder;
  scan.OnFile = [&](TDirectoryScan&, const TFileInfo& file, bool& continue_scan) {
    // Inserting before the folder's entry keeps the order of discovery: with x and then y found in
    // folder F, the list reads x, y, F. The round has already reached F, so it does not meet them
    // next.
    TFileList::Node* node = list.InsertBefore(scanning, new TFileNode{file.FullPath, true, false});
    // Applies only when the show starts on a folder; a starting file was shown by ShowFiles
    // already. The first find of the whole scan counts, so if the starting folder is empty, the
    // picture comes from a later folder.
    if (first_file_pending_ && start_is_folder) {
      first_file_pending_ = false;
      ui::Synchronize([&] {
        if (!stop.stop_requested()) control_->ScannerShowFirst(node);
      });
    }
    // Set after the insertion, so a file found as the stop arrives still joins the list and is
    // freed with it.
    continue_scan = !stop.stop_requested();
    ++count_;
    if (count_ % kReportEvery == 0) {
      const auto now = std::chrono::steady_clock::now();
      // The first multiple of 100 reports at once. If 200 follows 100 ms later it is skipped, and
      // 300 reports if at least 250 ms have passed since the report at 100.
      if (!last_report || now - *last_report >= kReportPause) {
        last_report = now;
        Report(stop);
      }
    }
  };

  // Once around the list from the start node.
  position_->SetCurrent(start_);
  // For A (folder), b.jpg, C (folder) with the start at C, the order is C, A, b.jpg, then the
  // files just found in C, which are no folders and are passed over, and back to C. StepForward
  // skips the sentinel, so the round closes on the start node.
  do {
    TFileList::Node* node = position_->Current();
    bool unscanned;
    {
      // Taken only to read the flags. The lock is not held during the scan, so the user can keep
      // moving through the list meanwhile.
      std::lock_guard lock(*position_);
      unscanned = node->Data->Folder && !node->Data->Ready;
    }
    if (unscanned) {
      scanning = node;
      scan.Folders = {node->Data->Path};
      scan.Scan();
      // Leaves without marking the folder ready, since its contents are incomplete.
      if (stop.stop_requested()) return;
      // Advance reads Ready under the same lock, and by now all files of the folder are in the
      // list, so navigation may pass the entry.
      std::lock_guard lock(*position_);
      node->Data->Ready = true;
    }
    if (stop.stop_requested()) return;
    position_->StepForward();
  } while (position_->Current() != start_);

  bool any_file = false;
  {
    std::lock_guard lock(*position_);
    for (auto* n = list.Sentinel()->Next; n != list.Sentinel() && !any_file; n = n->Next)
      any_file = !n->Data->Folder;
  }
  if (any_file) {
    // Sent whatever the gates above held back: with 250 files the last progress report can be no
    // later than 200, and this one gives 250.
    Report(stop);
  } else {
    ui::Synchronize([&] {
      if (!stop.stop_requested()) control_->ScannerEmpty();
    });
  }
}

// ---- The control --------------------------------------------------------------

std::function<std::unique_ptr<TDirect3DDevice>()> TSlideShowControl::RendererFactory = [] {
  return std::make_unique<TDirect3DDevice>();
};

// The timer starts disabled, in line with paused_ being true at first; nothing moves until
// SetPaused(false).
TSlideShowControl::TSlideShowControl(ui::Control* owner, std::unique_ptr<TDictionary> properties,
                                     TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack), timer_(kPictureIntervalMs, false) {
  TypeName = "slideshow";
  TDictionary* p = Properties();
  if (stack != nullptr)
    image_format_ = GetImageFormatResource(*stack, solvan::controls::ItemText(p, "image_format"), true);
  // Without a theme the pictures still fit the control, enlarged.
  if (!image_format_) image_format_ = std::make_unique<TImageFormatResource>(TImageFormatResource::CreateDefault());
  SetTabStop(solvan::controls::ItemBool(p, "selectable", true));
  timer_.OnTimer = [this] { TimerStep(); };
  use_d3d_ = solvan::controls::ItemBool(p, "use_d3d", false);
  if (use_d3d_) CreateRenderer();
  // The first show's scanner then starts without waiting for a new thread.
  ui::Thread::Prestart();
}

// The timer and the scanner end first, as both use the position and the list. FreeAll is needed
// because the list's own destructor frees its nodes but not the file entries they point to.
TSlideShowControl::~TSlideShowControl() {
  timer_.SetEnabled(false);
  StopScanner();
  position_.reset();
  if (list_) list_->FreeAll();
  current_.reset();
  previous_.reset();
  if (renderer_) renderer_->ReleaseDevice();
}

ComPtr<ISolvanControl> TSlideShowControl::CreateInterface() {
  return ComPtr<ISolvanSlideshow>(MakeCom<TSlideshowControlIntf>(this));
}

// The new renderer is set up in a local pointer and kept only when it is available. Otherwise, or
// on an exception, use_d3d_ falls back to false and the pictures are drawn fitted.
void TSlideShowControl::CreateRenderer() {
  try {
    std::unique_ptr<TDirect3DDevice> renderer = RendererFactory ? RendererFactory() : nullptr;
    if (renderer && renderer->IsAvailable()) {
      renderer->ResetTransition();
      renderer->ScreenWidth = Width();
      renderer->ScreenHeight = Height();
      renderer->TransitionType = uint8_t(transition_type_);
      renderer_ = std::move(renderer);
      return;
    }
  } catch (const std::exception&) {
  }
  use_d3d_ = false;
  renderer_.reset();
}

// A finished scanner object stays in scanner_ until the next StopScanner, so its existence alone
// does not mean that a scan is running.
bool TSlideShowControl::Scanning() const { return scanner_ && !scanner_->Finished(); }

// Destroying the scanner requests the stop and waits for the thread; without a scanner this does
// nothing.
void TSlideShowControl::StopScanner() { scanner_.reset(); }

void TSlideShowControl::SendEvent(const std::string& event,
                                  std::initializer_list<std::pair<const char*, Variant>> values) {
  ComPtr<ISolvanMessage> m = NewControlMessage(event);
  // Without a message the event is dropped. Otherwise all values are in place before Send.
  if (!m) return;
  for (const auto& [name, value] : values) OleCheck(m->put_Values(Variant(name), value));
  OleCheck(m->Send());
}

void TSlideShowControl::SetPaused(bool paused) {
  // An unchanged state neither touches the timer nor sends a "state" event; Rotate relies on this
  // when the show was paused already.
  if (paused == paused_) return;
  paused_ = paused;
  timer_.SetEnabled(!paused_);
  SendEvent("state", {{"paused", Variant(paused_)}});
}

void TSlideShowControl::SetDuration(int32_t seconds) {
  duration_ = seconds;
  // A running timer starts its interval afresh.
  timer_.SetInterval(seconds > 0 ? uint32_t(seconds) * 1000u : 0u);
}

void TSlideShowControl::Next() {
  // Starts the interval afresh, so that a tick almost due does not move the show again right after
  // the user did.
  timer_.Restart();
  Advance(true);
}

void TSlideShowControl::Previous() {
  timer_.Restart();
  Advance(false);
}

bool TSlideShowControl::Enlarge() const { return image_format_->Enlarge; }

void TSlideShowControl::SetEnlarge(bool enlarge) { image_format_->Enlarge = enlarge; }

void TSlideShowControl::SetTransitionType(int32_t type) {
  transition_type_ = type;
  if (renderer_) renderer_->TransitionType = uint8_t(type);
}

void TSlideShowControl::SetUseDirect3D(bool use) {
  if (!use) return;
  use_d3d_ = true;
  if (!renderer_) CreateRenderer();
}

std::string TSlideShowControl::CurrentFile() const { return current_ ? current_->Source() : std::string(); }

// Replaces the running show: old scanner and list go first, then the new list is filled, the start
// entry chosen and the new scanner started. The timer stays off until the end, so no tick meets a
// half-built list.
void TSlideShowControl::ShowFiles(ISolvanItem* item, const std::string& start_file) {
  timer_.SetEnabled(false);
  total_ = 0;
  // Must come before FreeAll, because the scanner works on these nodes. Calls it still has waiting
  // see the stop request and do nothing, so total_ stays 0.
  StopScanner();
  if (list_)
    list_->FreeAll();
  else
    list_ = std::make_unique<TFileList>();
  position_.reset();
  current_.reset();
  if (use_d3d_) {
    previous_.reset();
    if (renderer_) {
      renderer_->ResetTransition();
      renderer_->ReleaseCurrentTexture();
      renderer_->ReleasePreviousTexture();
      renderer_->Render();
    }
  }

  TFileList::Node* start_node = nullptr;
  int32_t count = 0;
  if (item != nullptr) OleCheck(item->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    Variant value;
    OleCheck(item->get_Values(Variant(i), &value));
    std::string path = value.IsEmpty() || value.IsNull() ? std::string() : VariantToString(value);
    std::error_code ec;
    // With the error code the test does not throw; a path that is missing or cannot be examined
    // counts as a file, not a folder.
    const bool folder = !path.empty() && std::filesystem::is_directory(path, ec);
    TFileList::Node* node = list_->Append(new TFileNode{path, !folder, folder});
    if (!folder) ++total_;
    // If the start file is listed more than once, the last match wins.
    if (SameText(path, start_file)) start_node = node;
  }

  position_ = std::make_unique<TFileIterator>(*list_);
  // Without a match the iterator stays where it was made, at the first entry.
  if (start_node != nullptr) {
    while (!position_->AtEnd() && position_->Current() != start_node) position_->TakeAndStep();
    if (position_->AtEnd()) position_->First();
  }
  if (list_->IsEmpty()) {
    position_.reset();
    list_->FreeAll();
    SendEvent("empty");
  } else {
    const TFileNode* entry = position_->Current()->Data;
    // A starting folder shows nothing yet; the scanner supplies the picture through
    // ScannerShowFirst.
    if (!entry->Folder) ShowFile(entry->Path);
    scanner_ = std::make_unique<TScannerThread>(this, *position_, ExcludeSystem, ExcludeSize);
  }

  Invalidate();
  // A failing transition is swallowed, so the timer and the "state" event below still follow.
  if (use_d3d_ && renderer_) {
    try {
      renderer_->RunTransition();
    } catch (const std::exception&) {
    }
  }
  timer_.SetEnabled(!paused_);
  // Sent directly, because SetPaused would stay silent when the state has not changed.
  SendEvent("state", {{"paused", Variant(paused_)}});
}

void TSlideShowControl::ShowFile(const std::string& path) {
  // The outgoing picture is kept only for the renderer, which needs its size for the transition.
  if (use_d3d_) previous_ = std::move(current_);
  current_ = std::make_unique<TImageResource>(path);
  if (use_d3d_ && renderer_) {
    if (previous_) renderer_->PreviousRect = SizeOf(*previous_);
    renderer_->CurrentRect = SizeOf(*current_);
    LoadCurrentTexture();
  }
  Invalidate();
  if (!current_->Source().empty()) SendEvent("show-image", {{"file", Variant(current_->Source())}});
  SendPosition();
}

void TSlideShowControl::LoadCurrentTexture() {
  // A picture the control has decoded already is handed over as it is; a
  // web picture is downloaded by the renderer.
  if (IsWebSource(current_->Source()))
    renderer_->LoadTexture(current_->Source());
  else
    renderer_->LoadTexture(*current_->GetImage());
}

void TSlideShowControl::Stop() {
  SetPaused(true);
  StopScanner();
  current_.reset();
  position_.reset();
  if (list_) list_->FreeAll();
  if (use_d3d_ && renderer_) renderer_->ReleaseDevice();
}

void TSlideShowControl::Advance(bool forwards) {
  // Moves to the next picture file in the given direction and shows it. With no list or no entries
  // there is nowhere to go.
  if (!position_ || !list_ || list_->IsEmpty()) return;
  std::string path;
  {
    // Held across the whole search, so the scanner cannot insert between the steps. The steps lock
    // again themselves, which the re-entrant lock allows.
    std::lock_guard lock(*position_);
    TFileList::Node* start = position_->Current();
    // On a folder not yet scanned the show has no picture to move from; the scanner moves the
    // position when it finds the first file.
    if (start == list_->Sentinel() || !start->Data->Ready) return;
    // With a.jpg, a scanned folder and b.jpg, going forwards from a.jpg skips the folder and stops
    // at b.jpg; the next move wraps to a.jpg. Meeting an unscanned folder puts the position back
    // to the start, which ends the loop.
    do {
      if (forwards)
        position_->StepForward();
      else
        position_->StepBackward();
      const TFileNode* entry = position_->Current()->Data;
      if (!entry->Folder) break;
      // An unscanned folder may still hold pictures that belong here.
      if (!entry->Ready) position_->SetCurrent(start);
    } while (position_->Current() != start);
    // Back at the start means no other picture, or a folder in the way that is still unscanned;
    // nothing is shown again and no event goes out.
    if (position_->Current() == start) return;
    // Copied under the lock and used after it is released, so that loading the picture and sending
    // events do not hold up the scanner.
    path = position_->Current()->Data->Path;
  }
  if (renderer_) renderer_->Direction = forwards;
  ShowFile(path);
  SendEvent(forwards ? "advanced" : "back", {{"file", Variant(path)}});
  if (use_d3d_ && renderer_) {
    try {
      renderer_->RunTransition();
    } catch (const std::exception&) {
    }
  }
}

// Calls Advance directly, not Next, as the interval has just run out and needs no restart.
void TSlideShowControl::TimerStep() {
  // A hidden screen's show does not move.
  if (Owner() == nullptr || Owner()->Visible()) Advance(true);
}

void TSlideShowControl::SendPosition() {
  // Counts from 1 and skips folders: for a.jpg, a folder and b.jpg, b.jpg is number 2. Files the
  // scanner inserts ahead of the current entry raise its number, so each report sends the position
  // again.
  int32_t position = 1;
  if (position_) {
    std::lock_guard lock(*position_);
    const TFileList::Node* current = position_->Current();
    for (auto* n = list_->Sentinel()->Next; n != current && n != list_->Sentinel(); n = n->Next)
      if (!n->Data->Folder) ++position;
  }
  SendEvent("position", {{"position", Variant(position)}, {"total", Variant(total_)}});
}

void TSlideShowControl::Rotate(bool clockwise) {
  if (!current_) return;
  const bool was_paused = paused_;
  SetPaused(true);
  // Puts the earlier state back on every way out, exceptions included. A running show therefore
  // sends two "state" events, one paused and one running, and a paused show sends none.
  struct Restore {
    TSlideShowControl* show;
    bool paused;
    ~Restore() { show->SetPaused(paused); }
  } restore{this, was_paused};

  const std::string source = current_->Source();
  // A turn to the left is given as 270 degrees clockwise.
  const int32_t angle = clockwise ? 90 : 270;
  if (current_->RotateAndSave(clockwise)) {
    if (use_d3d_ && renderer_) {
      // From the turned picture itself: a web picture is turned only in memory.
      renderer_->ReleaseCurrentTexture();
      renderer_->CurrentRect = SizeOf(*current_);
      renderer_->LoadTexture(*current_->GetImage());
      renderer_->Render();
    }
    Invalidate();
    SendEvent("image-changed", {{"file", Variant(source)}});
    SendEvent("image-rotated", {{"angle", Variant(angle)}, {"url", Variant(source)}});
  } else if (IsWebSource(source)) {
    // The plug-in turns web pictures.
    SendEvent("image-rotated", {{"angle", Variant(angle)}, {"url", Variant(source)}});
  }
}

// ---- Scanner calls --------------------------------------------------------------

void TSlideShowControl::ScannerShowFirst(TFileList::Node* node) {
  // Without a position there is no show to place the file in.
  if (!position_) return;
  std::string path;
  {
    // Position and path are taken together under the lock; ShowFile runs after it is released.
    std::lock_guard lock(*position_);
    position_->SetCurrent(node);
    path = node->Data->Path;
  }
  ShowFile(path);
}

void TSlideShowControl::ScannerReport(int32_t count) {
  // The count covers the whole list so far and replaces the old total rather than adding to it.
  total_ = count;
  SendPosition();
}

void TSlideShowControl::ScannerEmpty() { SendEvent("empty"); }

// ---- Painting and input --------------------------------------------------------

void TSlideShowControl::PresentFrame() {
  // A paint under way shows the frame when it ends.
  if (in_paint_) return;
  // While Resized renders, the frame is only marked for a later paint instead of forcing one now.
  if (defer_present_) {
    Invalidate();
    return;
  }
  ui::Form* form = GetForm();
  if (form == nullptr) return;
  // Tells PaintControl that the paint caused below is for a frame already rendered, so it draws
  // that frame and does not start another render or transition from within the renderer's call.
  presenting_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{presenting_};
  Invalidate();
  form->Update();
}

void TSlideShowControl::PaintControl(const Rect& clip) {
  // An ordinary paint first lets the renderer produce a frame. Frames it announces meanwhile are
  // ignored by PresentFrame, because PaintPictures below draws the latest one.
  if (use_d3d_ && renderer_ && !presenting_) {
    in_paint_ = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{in_paint_};
    // The device is made at the first paint that needs it, and the current picture is loaded then,
    // as it may have been chosen before there was a device.
    if (!renderer_->HasDevice()) {
      renderer_->Window = [this] { PresentFrame(); };
      renderer_->ScreenWidth = Width();
      renderer_->ScreenHeight = Height();
      try {
        renderer_->CreateDevice();
      } catch (const std::exception&) {
        // Drawn fitted from now on.
        use_d3d_ = false;
        renderer_.reset();
        PaintPictures(clip);
        return;
      }
      renderer_->ReleasePreviousTexture();
      if (current_) LoadCurrentTexture();
      renderer_->Render();
    }
    // A failed render or transition does not end the paint; PaintPictures still runs.
    try {
      if (renderer_->HasCurrentTexture() && current_ && !renderer_->TransitionDone)
        renderer_->RunTransition();
      else
        renderer_->Render();
    } catch (const std::exception&) {
    }
  }
  PaintPictures(clip);
}

void TSlideShowControl::PaintPictures(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  // Without a graphics object nothing is drawn, but FlushPaint is still called to close the paint.
  if (g) {
    if (use_d3d_ && renderer_) {
      if (const gfx::Image* frame = renderer_->Frame()) {
        // The frame replaces what is beneath it instead of being blended over it.
        g->SetCompositingMode(gfx::CompositingMode::SourceCopy);
        g->DrawImage(*frame, 0, 0);
      }
    } else if (current_) {
      const gfx::RectF r = GetClientGPRect();
      current_->DrawWithFormat(*g, gfx::Rect{int(r.x), int(r.y), int(r.width), int(r.height)}, *image_format_);
    }
  }
  FlushPaint(std::move(g), clip);
}

void TSlideShowControl::Resized() {
  TBaseControl::Resized();
  if (use_d3d_ && renderer_) {
    renderer_->ScreenWidth = Width();
    renderer_->ScreenHeight = Height();
    // Shown by the next paint: the form may be laying out right now.
    defer_present_ = true;
    renderer_->Render();
    defer_present_ = false;
  }
}

void TSlideShowControl::Click() {
  TBaseControl::Click();
  SendCommand("SELECT");
}

bool TSlideShowControl::MouseWheel(const ui::WheelEvent& event) {
  // A delta of zero counts as forwards too; only a positive one, such as 120, goes back. The event
  // is reported as handled even when the show cannot move.
  if (event.delta <= 0)
    Next();
  else
    Previous();
  return true;
}
