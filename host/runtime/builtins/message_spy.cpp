/*
 * Shows log lines in a window and writes them to a file at the same time. CreateMessageSpy builds
 * one form on first use and hands out its combined logger, which feeds a window logger and a file
 * logger. The window is touched only on the message loop's thread, so lines from other threads are
 * posted there. A loop target stands for the window's lifetime: once it is destroyed, the window
 * logger no longer writes to the window.
 */
#include "host/runtime/builtins/message_spy.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "foundation/install_folders.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/form.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::loop::MessageLoop;
using solvan::builtins::MessageSpyFileName;
using solvan::builtins::MessageSpyForm;
using solvan::builtins::kMessageSpyWindowLines;

namespace ui = solvan::ui;

// The window: the last lines, newest at the bottom; the wheel scrolls back.
class TMessageSpyWindow : public ui::Form {
 public:
  TMessageSpyWindow() : ui::Form(ui::FormKind::Tool) {
    SetCaption("Message Spy");
    SetBounds({0, 0, 817, 334});
    SetColor(0xFFFFFFFF);
  }

  // The oldest lines are dropped beyond the limit. A view that is scrolled back moves along with
  // new lines, because scroll_ counts from the newest one.
  void Append(const std::string& line) {
    // Invalid UTF-8 shows as replacement marks.
    gchar* valid = g_utf8_make_valid(line.data(), static_cast<gssize>(line.size()));
    lines_.emplace_back(valid);
    g_free(valid);
    while (lines_.size() > static_cast<size_t>(kMessageSpyWindowLines)) lines_.pop_front();
    Invalidate();
  }
  void Clear() {
    lines_.clear();
    // An old offset larger than the new line count would leave the window blank.
    scroll_ = 0;
    Invalidate();
  }
  std::string Text() const {
    std::string text;
    for (const std::string& line : lines_) {
      // The address test keeps the line break after an empty first line: the lines "" and "a" give
      // a break followed by "a", not just "a".
      if (!text.empty() || &line != &lines_.front()) text += '\n';
      text += line;
    }
    return text;
  }

 protected:
  void Paint(cairo_t* cr, const ui::Rect& clip) override {
    ui::Form::Paint(cr, clip);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Monospace");
    // An absolute size is given in Pango units, so 12 device units need the PANGO_SCALE factor and
    // do not depend on the font resolution.
    pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    constexpr int kLine = 15;
    // A height of 334 gives 22 rows; the maximum keeps one row in a very low window.
    const int rows = std::max(1, Height() / kLine);
    // With 100 lines and scroll_ at 3 the bottom row shows index 96. An empty list gives -1, and
    // the loop below draws nothing.
    const int last = static_cast<int>(lines_.size()) - 1 - scroll_;
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Drawing runs from the bottom row upwards, so a few lines sit at the bottom with the space
    // above them left empty.
    for (int row = rows - 1, i = last; row >= 0 && i >= 0; --row, --i) {
      pango_layout_set_text(layout, lines_[i].c_str(), -1);
      cairo_move_to(cr, 4, row * kLine);
      pango_cairo_show_layout(cr, layout);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
  }
  bool MouseWheel(const ui::WheelEvent& e) override {
    // Scrolling stops when the oldest line has reached the bottom row.
    const int most = std::max(0, static_cast<int>(lines_.size()) - 1);
    scroll_ = std::clamp(scroll_ + (e.delta > 0 ? 3 : -3), 0, most);
    Invalidate();
    return true;
  }

 private:
  std::deque<std::string> lines_;
  int scroll_ = 0;  // lines back from the newest
};

namespace {

// The window's lines: written on the loop's thread, handed over from others.
// Lines still on their way when the window goes are dropped.
class TSpyWindowLogger final : public TLogger {
 public:
  explicit TSpyWindowLogger(TMessageSpyWindow* window)
      : window_(window), target_(MessageLoop::Instance().RegisterTarget()) {}
  ~TSpyWindowLogger() override { Detach(); }
  void WriteLine(const std::string& line) override {
    MessageLoop& loop = MessageLoop::Instance();
    if (!loop.IsLoopThread()) {
      // The callback takes the window pointer and its own copy of the line, because it runs after
      // this call has returned.
      TMessageSpyWindow* window = window_;
      loop.PostTo(target_, [window, line] { window->Append(line); });
    } else if (loop.TargetExists(target_)) {
      window_->Append(line);
    }
  }
  void Clear() override {
    // A clear request from another thread is ignored, not posted.
    if (MessageLoop::Instance().IsLoopThread() && MessageLoop::Instance().TargetExists(target_)) window_->Clear();
  }
  void Detach() { MessageLoop::Instance().DestroyTarget(target_); }

 private:
  TMessageSpyWindow* window_;
  MessageLoop::TargetHandle target_;
};

// The spy lives until the program ends; it is never torn down while loggers may still write.
TMessageSpyForm* g_spy = nullptr;

std::string ProgramPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminating zero, so the returned length sets the end of the string. On
  // failure a fixed name is used.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("OVTV");
}

}  // namespace

std::string solvan::builtins::MessageSpyFileName(const std::string& role, const std::string& data_folder,
                               const std::string& program_path) {
  // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
  // "/opt/app/tool.bin" with role "ui" and data folder "/data/" yields
  // "/data/logs/tool.ui.debug.log".
  std::string name = program_path.substr(program_path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // A dot in first position is kept, since cutting there would leave no name.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return data_folder + "logs/" + name + (role.empty() ? std::string() : "." + role) + ".debug.log";
}

TMessageSpyForm::TMessageSpyForm(const std::string& file_name) : window_(std::make_unique<TMessageSpyWindow>()) {
  // The log of an earlier run is deleted, and the folder is created before the file logger gets
  // the name.
  g_remove(file_name.c_str());
  const std::string folder = file_name.substr(0, file_name.rfind('/') + 1);
  if (!folder.empty()) g_mkdir_with_parents(folder.c_str(), 0755);
  auto lines = MakeCom<TSpyWindowLogger>(window_.get());
  // This plain pointer is kept for the destructor's Detach; logger_ holds the reference that keeps
  // the object alive.
  lines_ = lines.get();
  ComPtr<ILogger> file = MakeCom<TBufferedFileLogger>(file_name, 0, 0);
  logger_ = MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{ComPtr<ILogger>(lines), file});
  logger_->EnableAutoFlush();
  // Closing the window only hides it: its logger stays in use until the program ends.
  window_->Show();
}

TMessageSpyForm::~TMessageSpyForm() {
  // The order matters: detaching needs the logger still alive, and the window must outlast its
  // last possible write. Holders of the logger may keep it longer than the form.
  static_cast<TSpyWindowLogger*>(lines_)->Detach();
  logger_.reset();
  window_.reset();
}

solvan::ui::Form& TMessageSpyForm::Window() const { return *window_; }

std::string TMessageSpyForm::Text() const { return window_->Text(); }

ComPtr<ILogger> CreateMessageSpy(const std::string& role) {
  // Later calls return the same logger, and their role has no effect on the file name.
  if (!g_spy) g_spy = new TMessageSpyForm(MessageSpyFileName(role, GetDataFolder(), ProgramPath()));
  return g_spy->Logger();
}

// The result is null until CreateMessageSpy has run.
TMessageSpyForm* solvan::builtins::MessageSpyForm() { return g_spy; }
