#include "host/runtime/builtins/message_spy.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>


#include "foundation/install_folders.h"
#include "platform/loop/message_loop.h"

namespace {

void AppendLine(GtkTextBuffer* buffer, const std::string& line) {
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  std::string text = line;
  if (gtk_text_buffer_get_char_count(buffer) > 0) text.insert(0, "\n");
  // Invalid UTF-8 would be refused by the buffer; it shows as replacement marks instead.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  gtk_text_buffer_insert(buffer, &end, valid, -1);
  g_free(valid);
  const int lines = gtk_text_buffer_get_line_count(buffer);
  if (lines > kMessageSpyWindowLines) {
    GtkTextIter start, cut;
    gtk_text_buffer_get_start_iter(buffer, &start);
    gtk_text_buffer_get_iter_at_line(buffer, &cut, lines - kMessageSpyWindowLines);
    gtk_text_buffer_delete(buffer, &start, &cut);
  }
}

// The window's lines: written on the loop's thread, handed over from others.
class TTextBufferLogger final : public TLogger {
 public:
  explicit TTextBufferLogger(GtkTextBuffer* buffer) : buffer_(GTK_TEXT_BUFFER(g_object_ref(buffer))) {}
  ~TTextBufferLogger() override { g_object_unref(buffer_); }
  void WriteLine(const std::string& line) override {
    if (MessageLoop::Instance().IsLoopThread()) {
      AppendLine(buffer_, line);
      return;
    }
    GtkTextBuffer* buffer = GTK_TEXT_BUFFER(g_object_ref(buffer_));
    MessageLoop::Instance().Post([buffer, line] {
      AppendLine(buffer, line);
      g_object_unref(buffer);
    });
  }
  void Clear() override {
    if (MessageLoop::Instance().IsLoopThread()) gtk_text_buffer_set_text(buffer_, "", 0);
  }

 private:
  GtkTextBuffer* buffer_;
};

// The spy lives until the program ends; it is never torn down while loggers may still write.
TMessageSpyForm* g_spy = nullptr;

std::string ProgramPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("OVTV");
}

}  // namespace

std::string MessageSpyFileName(const std::string& role, const std::string& data_folder,
                               const std::string& program_path) {
  std::string name = program_path.substr(program_path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return data_folder + "logs/" + name + (role.empty() ? std::string() : "." + role) + ".debug.log";
}

TMessageSpyForm::TMessageSpyForm(const std::string& file_name) {
  g_remove(file_name.c_str());
  const std::string folder = file_name.substr(0, file_name.rfind('/') + 1);
  if (!folder.empty()) g_mkdir_with_parents(folder.c_str(), 0755);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), "Message Spy");
  gtk_window_set_default_size(GTK_WINDOW(window_), 817, 334);
  // Closing the window hides it: its logger stays in use until the program ends.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_ALWAYS, GTK_POLICY_ALWAYS);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_NONE);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window_), scroller);
  buffer_ = GTK_TEXT_BUFFER(g_object_ref(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view))));

  ComPtr<ILogger> lines(new TTextBufferLogger(buffer_));
  ComPtr<ILogger> file(new TBufferedFileLogger(file_name, 0, 0));
  logger_ = ComPtr<ILogger>(new TMultiLogger({lines, file}));
  logger_->EnableAutoFlush();
  gtk_widget_show_all(window_);
}

TMessageSpyForm::~TMessageSpyForm() {
  logger_.reset();
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  g_object_unref(buffer_);
}

std::string TMessageSpyForm::Text() const {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer_, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer_, &start, &end, FALSE);
  std::string out(text);
  g_free(text);
  return out;
}

ComPtr<ILogger> CreateMessageSpy(const std::string& role) {
  if (!g_spy) g_spy = new TMessageSpyForm(MessageSpyFileName(role, GetDataFolder(), ProgramPath()));
  return g_spy->Logger();
}

TMessageSpyForm* MessageSpyForm() { return g_spy; }
