/*
 * Implements the bus message and its two text forms, the inter-process text and the network line.
 * Sending hands the message and its target handle to the queue. Both forms write their values and
 * list items through the same emit functions and read them back through ContentReader, which first
 * checks all counts against the fields present and only then stores. They differ in that the
 * inter-process text also carries a source window and must have its counts, while a network line
 * may end early. All writing and reading of texts goes through the message interface, not the
 * class.
 */
#include "host/runtime/bus/message.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/plugin_kit/subject_masks.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::bus::MessageValueText;
using solvan::bus::NewBusItemList;
using solvan::bus::SplitMessageFields;
using solvan::kit::SubjectMatchesMask;

TSolvanMessage::TSolvanMessage(IMessageQueue* queue, bool is_system, const std::string& subject,
                               const std::string& source_name, uint32_t source_handle)
    : TSolvanIntfImpl(ISolvanMessage::kIID, true),
      queue_(queue),
      subject_(subject),
      source_name_(source_name),
      source_handle_(source_handle),
      system_(is_system) {}

ComPtr<ISolvanMessage> TSolvanMessage::New(IMessageQueue* queue, bool is_system, const std::string& subject,
                                           const std::string& source_name, uint32_t source_handle) {
  return MakeCom<TSolvanMessage>(queue, is_system, subject, source_name, source_handle);
}

bool TSolvanMessage::Matches(const std::string& mask) const { return SubjectMatchesMask(subject_, mask); }

void TSolvanMessage::MaskInLog(const std::string& name) {
  // MaskedInLog compares with SameText, so names which that takes as equal are held once.
  if (!MaskedInLog(name)) masked_.push_back(name);
}

bool TSolvanMessage::MaskedInLog(std::string_view name) const {
  for (const std::string& m : masked_)
    if (SameText(m, name)) return true;
  return false;
}

namespace {
// One count for the whole process, atomic so that entries may begin and end on different threads.
std::atomic<int> g_secret_entries{0};
}  // namespace

void solvan::bus::BeginSecretEntry() { ++g_secret_entries; }

void solvan::bus::EndSecretEntry() {
  int open = g_secret_entries.load();
  // Takes one off but never goes below 0. When another thread changes the count in between, the
  // exchange reloads open and the test runs again. A plain decrement would let an unmatched End
  // give -1, and the next Begin would then not show as open.
  while (open > 0 && !g_secret_entries.compare_exchange_weak(open, open - 1)) {
  }
}

bool solvan::bus::SecretEntryOpen() { return g_secret_entries.load() > 0; }

void TSolvanMessage::DoSend() {
  // A message made without a queue is not posted anywhere, and no error is raised.
  if (queue_) queue_->Post(this, static_cast<int32_t>(target_));
}

HRESULT TSolvanMessage::get_Subject(std::string* subject) {
  return Safe([&] { *subject = subject_; }, subject);
}

HRESULT TSolvanMessage::get_IsSystem(VARIANT_BOOL* is_system) {
  return Safe([&] { *is_system = ToVariantBool(system_); }, is_system);
}

HRESULT TSolvanMessage::SubjectIs(const std::string& mask, VARIANT_BOOL* matches) {
  return Safe([&] { *matches = ToVariantBool(Matches(mask)); }, matches);
}

HRESULT TSolvanMessage::Send() {
  return Safe([&] { DoSend(); });
}

HRESULT TSolvanMessage::SendTo(int32_t handle) {
  return Safe([&] {
    // The target stays in the message, so a later Send goes to the same handle again.
    target_ = static_cast<uint32_t>(handle);
    DoSend();
  });
}

HRESULT TSolvanMessage::SendToSystem() { return SendTo(1); }

HRESULT TSolvanMessage::get_SourceName(std::string* name) {
  return Safe([&] { *name = source_name_; }, name);
}

HRESULT TSolvanMessage::get_SourceHandle(int32_t* handle) {
  return Safe([&] { *handle = static_cast<int32_t>(source_handle_); }, handle);
}

// An empty command asks only whether this is a command message; otherwise its "command" value has
// to match as well.
HRESULT TSolvanMessage::IsCommand(const std::string& command, VARIANT_BOOL* is_command) {
  return Safe(
      [&] {
        bool yes = Matches("command") && (command.empty() || SameText(MessageValueText(GetValue("command")), command));
        *is_command = ToVariantBool(yes);
      },
      is_command);
}

HRESULT TSolvanMessage::IsFromScreen(ISolvanScreen* screen, VARIANT_BOOL* from_screen) {
  return Safe(
      [&] {
        if (!screen) return;
        int32_t h = 0;
        OleCheck(screen->get_Handle(&h));
        *from_screen = ToVariantBool(static_cast<uint32_t>(h) == source_handle_);
      },
      from_screen);
}

HRESULT TSolvanMessage::IsFromControl(ISolvanControl* control, VARIANT_BOOL* from_control) {
  return Safe(
      [&] {
        *from_control = 0;
        if (!control) return;
        ComPtr<ISolvanScreen> screen;
        OleCheck(control->get_Screen(screen.put()));
        VARIANT_BOOL on_screen = 0;
        // The screen is compared before the name, since a control of the same name on another
        // screen is not the source.
        OleCheck(IsFromScreen(screen.get(), &on_screen));
        if (!on_screen) return;
        std::string name;
        OleCheck(control->get_Name(&name));
        *from_control = ToVariantBool(name == source_name_);
      },
      from_control);
}

HRESULT TSolvanMessage::IsPluginLoaded(VARIANT_BOOL* loaded) {
  return Safe([&] { *loaded = ToVariantBool(Matches("plugin.loaded")); }, loaded);
}

HRESULT TSolvanMessage::get_TargetHandle(int32_t* handle) {
  return Safe([&] { *handle = static_cast<int32_t>(target_); }, handle);
}

HRESULT TSolvanMessage::put_TargetHandle(int32_t handle) {
  return Safe([&] { target_ = static_cast<uint32_t>(handle); });
}

HRESULT TSolvanMessage::IsPluginClosing(VARIANT_BOOL* closing) {
  return Safe([&] { *closing = ToVariantBool(Matches("plugin.closing")); }, closing);
}

HRESULT TSolvanMessage::IsAction(VARIANT_BOOL* is_action) {
  return Safe([&] { *is_action = ToVariantBool(Matches("action")); }, is_action);
}

HRESULT TSolvanMessage::get_Lists(ISolvanItemList** lists) {
  return Safe(
      [&] {
        // Made on first use. The caller gets the message's own list, not a copy; ContentReader
        // relies on this when it adds items through it.
        if (!lists_) lists_ = NewBusItemList();
        CopyToOut(lists_, lists);
      },
      lists);
}

HRESULT TSolvanMessage::put_Lists(ISolvanItemList* lists) {
  return Safe([&] {
    ComPtr<ISolvanItemList> copy;
    // Keeps a copy, so later changes to the caller's list do not reach the message. The old list
    // is replaced only after the clone has succeeded; null drops it, and the next get_Lists makes
    // an empty one.
    if (lists) OleCheck(lists->Clone(copy.put()));
    lists_ = copy;
  });
}

HRESULT TSolvanMessage::get_SourceWindow(int32_t* window) {
  return Safe([&] { *window = source_window_; }, window);
}

HRESULT TSolvanMessage::put_SourceWindow(int32_t window) {
  return Safe([&] { source_window_ = window; });
}

HRESULT TSolvanMessage::get_RemoteSourceHandle(int32_t* handle) {
  return Safe([&] { *handle = static_cast<int32_t>(remote_source_handle_); }, handle);
}

HRESULT TSolvanMessage::put_RemoteSourceHandle(int32_t handle) {
  return Safe([&] { remote_source_handle_ = static_cast<uint32_t>(handle); });
}

// ---- Text forms -------------------------------------------------------------

namespace {

// Control characters that replace a separator or line break inside a value, which would otherwise
// cut the field or the line in two.
constexpr char kEscSeparator = 1;
constexpr char kEscLineFeed = 2;
constexpr char kEscReturn = 3;

[[noreturn]] void Malformed(const std::string& why) { throw std::runtime_error("Malformed message text : " + why); }

// A decimal whole number with an optional sign, read as a 32-bit handle
// (signed or unsigned form); false for anything else.
bool ParseHandle(std::string_view text, uint32_t& out) {
  std::string t = Trim(text);
  std::string_view s = t;
  // std::from_chars takes a minus sign but no plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return false;
  // "-1" and "4294967295" are both accepted and give the same 32 bits; "4294967296" is refused.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<uint32_t>::max()) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

uint32_t HandleField(const std::string& text, const char* what) {
  uint32_t v = 0;
  if (!ParseHandle(text, v)) Malformed(Format("'%s' is not a valid %s", {text, what}));
  return v;
}

// A count: 0 when not a number or negative.
size_t CountField(std::string_view text) {
  uint32_t v = 0;
  if (!ParseHandle(text, v)) return 0;
  // Numbers above 2147483647 turn negative here and count as 0.
  int32_t s = static_cast<int32_t>(v);
  return s < 0 ? 0 : static_cast<size_t>(s);
}

// Handles are unsigned in this code and signed in the interfaces; the cast keeps the bits.
int32_t AsInt(uint32_t v) { return static_cast<int32_t>(v); }

void AppendField(std::string& out, std::string_view field, char separator, bool first) {
  if (!first) out.push_back(separator);
  out.append(field);
}

// The count and the name and value pairs of a message or an item.
template <class Item, class Emit>
void EmitPairs(Item* item, char separator, Emit& emit) {
  // A null item is written as a count of 0, so that the reader still finds a count field for it.
  int32_t n = 0;
  if (item) OleCheck(item->get_Count(&n));
  emit(std::to_string(n));
  for (int32_t i = 0; i < n; ++i) {
    std::string name;
    Variant value;
    OleCheck(item->get_Names(i, &name));
    OleCheck(item->get_Values(Variant(i), &value));
    emit(name);
    emit(EscapeFieldValue(value, separator));
  }
}

// The values and list items of a message as fields: N, pairs, M, items.
template <class Emit>
void EmitContents(ISolvanMessage* message, char separator, Emit&& emit) {
  // A value a=1 and one item with b=2 give the fields 1, a, 1, 1, 1, b, 2: one pair, then one item
  // with one pair.
  EmitPairs(message, separator, emit);
  ComPtr<ISolvanItemList> lists;
  OleCheck(message->get_Lists(lists.put()));
  int32_t m = 0;
  if (lists) OleCheck(lists->get_Count(&m));
  emit(std::to_string(m));
  for (int32_t j = 0; j < m; ++j) {
    ComPtr<ISolvanItem> item;
    OleCheck(lists->get_Items(j, item.put()));
    EmitPairs(item.get(), separator, emit);
  }
}

struct Header {
  std::string subject, source_name;
  int32_t source = 0, target = 0;
  bool system = false;
};

Header ReadHeader(ISolvanMessage* message) {
  Header h;
  VARIANT_BOOL sys = 0;
  OleCheck(message->get_Subject(&h.subject));
  OleCheck(message->get_SourceName(&h.source_name));
  OleCheck(message->get_SourceHandle(&h.source));
  OleCheck(message->get_TargetHandle(&h.target));
  OleCheck(message->get_IsSystem(&sys));
  h.system = sys != 0;
  return h;
}

// Reads the pairs and list items from fields[pos] on. With `strict`, a
// missing count field is an error; otherwise it reads as empty (0). Counts
// that ask for more fields than are left are always an error, found before
// anything is stored.
class ContentReader {
 public:
  ContentReader(const std::vector<std::string>& fields, size_t pos, char separator, bool strict)
      : f_(fields), start_(pos), sep_(separator), strict_(strict) {}

  // Walks the fields by their counts alone and touches no message.
  void Check() const {
    size_t pos = start_;
    size_t n = Count(pos);
    // CountField gives at most 2147483647, so the doubled count fits even 32 bits.
    Need(pos, 2 * n);
    pos += 2 * n;
    size_t m = Count(pos);
    // Every item takes at least its count field.
    Need(pos, m);
    for (size_t j = 0; j < m; ++j) {
      size_t k = Count(pos);
      Need(pos, 2 * k);
      pos += 2 * k;
    }
  }

  // Needs a successful Check before it, because Pairs reads the fields without testing the bounds.
  void Store(ISolvanMessage* message) const {
    size_t pos = start_;
    size_t n = Count(pos);
    Pairs(pos, n, [&](const std::string& name, const std::string& value) {
      OleCheck(message->put_Values(Variant(name), Variant(value)));
    });
    size_t m = Count(pos);
    // Leaves before get_Lists, which would make an empty list for a message without items.
    if (m == 0) return;
    ComPtr<ISolvanItemList> lists;
    OleCheck(message->get_Lists(lists.put()));
    for (size_t j = 0; j < m; ++j) {
      size_t k = Count(pos);
      ComPtr<ISolvanItem> item;
      OleCheck(lists->AddNew(item.put()));
      Pairs(pos, k, [&](const std::string& name, const std::string& value) {
        OleCheck(item->put_Values(Variant(name), Variant(value)));
      });
    }
  }

 private:
  // Count can move pos beyond the end, where a plain subtraction would wrap to a huge number.
  size_t Left(size_t pos) const { return pos < f_.size() ? f_.size() - pos : 0; }
  void Need(size_t pos, size_t count) const {
    if (count > Left(pos)) Malformed(Format("a count asks for %u fields where %u are left", {count, Left(pos)}));
  }
  // Reads the count at pos and moves past it.
  size_t Count(size_t& pos) const {
    if (pos >= f_.size()) {
      if (strict_) Malformed("the text ends before a count");
      ++pos;
      return 0;
    }
    return CountField(f_[pos++]);
  }
  template <class Put>
  void Pairs(size_t& pos, size_t count, Put&& put) const {
    for (size_t i = 0; i < count; ++i, pos += 2) {
      std::string name = Trim(f_[pos]);
      // The pair is dropped, but pos still moves past both of its fields, so the next pair stays
      // aligned.
      if (name.empty()) continue;
      put(name, UnescapeFieldValue(f_[pos + 1], sep_));
    }
  }

  // Held by reference, so the fields must outlive the reader.
  const std::vector<std::string>& f_;
  size_t start_;
  char sep_;
  bool strict_;
};

}  // namespace

std::string solvan::bus::MessageValueText(const Variant& value) {
  // A by-reference value is resolved first, so the tests below see what it refers to.
  Variant v = value.Deref();
  if (v.IsEmpty() || v.IsNull()) return std::string();
  if (v.vt() == VT_BSTR) return v.str();
  return VariantToString(v);
}

// Each special character gives way to exactly one other, so the text is changed in place and keeps
// its length. With a tab as separator, "a", tab, "b" becomes "a", byte 1, "b".
std::string EscapeFieldValue(const Variant& value, char separator) {
  std::string text = MessageValueText(value);
  for (char& c : text) {
    if (c == separator)
      c = kEscSeparator;
    else if (c == '\n')
      c = kEscLineFeed;
    else if (c == '\r')
      c = kEscReturn;
  }
  return text;
}

// Byte 1 becomes whatever separator is passed, so it must be the one the text was written with.
std::string UnescapeFieldValue(std::string_view text, char separator) {
  std::string out(text);
  for (char& c : out) {
    if (c == kEscSeparator)
      c = separator;
    else if (c == kEscLineFeed)
      c = '\n';
    else if (c == kEscReturn)
      c = '\r';
  }
  return out;
}

std::vector<std::string> solvan::bus::SplitMessageFields(std::string_view text, char separator) {
  std::vector<std::string> fields;
  if (text.empty()) return fields;
  // One leading separator is skipped, further ones give empty fields: with ";" as separator,
  // ";a;;b" gives "a", "" and "b".
  size_t pos = text.front() == separator ? 1 : 0;
  while (true) {
    size_t next = text.find(separator, pos);
    if (next == std::string_view::npos) {
      // What follows the last separator is always a field, an empty one if the text ends there.
      fields.emplace_back(text.substr(pos));
      break;
    }
    fields.emplace_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  return fields;
}

std::string MessageToText(ISolvanMessage* message, char separator) {
  Header h = ReadHeader(message);
  int32_t window = 0;
  OleCheck(message->get_SourceWindow(&window));
  std::string out;
  bool first = true;
  auto emit = [&](std::string_view field) {
    AppendField(out, field, separator, first);
    first = false;
  };
  emit("MSG");
  emit(h.subject);
  emit(h.source_name);
  emit(std::to_string(h.source));
  emit(std::to_string(h.target));
  emit(h.system ? "SYS" : "");
  emit(std::to_string(window));
  EmitContents(message, separator, emit);
  return out;
}

ComPtr<ISolvanMessage> MessageFromText(std::string_view text, IMessageQueue* queue, uint32_t proxy_handle,
                                       char separator) {
  return MessageFromFields(SplitMessageFields(text, separator), queue, proxy_handle, separator);
}

ComPtr<ISolvanMessage> MessageFromFields(const std::vector<std::string>& all, IMessageQueue* queue,
                                         uint32_t proxy_handle, char separator) {
  // The "MSG" mark is optional; without it the indexes below count from the first field.
  size_t skip = (!all.empty() && all[0] == "MSG") ? 1 : 0;
  std::vector<std::string> f(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
  // A short header gives null, while a bad handle or count throws, so callers have to deal with
  // both.
  if (f.size() < 6) return nullptr;
  uint32_t source = HandleField(f[2], "source handle");
  uint32_t target = HandleField(f[3], "target handle");
  uint32_t window = HandleField(f[5], "source window");
  // Fields 0 to 5 are subject, source name, source, target, system flag and window; the contents
  // start at 6.
  ContentReader reader(f, 6, separator, true);
  reader.Check();

  uint32_t remote = 0;
  // Through a proxy the message appears to come from the proxy, and the handle in the text is kept
  // as the remote one: source 7 with proxy 40 gives source 40 and remote 7. Without a proxy the
  // remote handle is 0.
  if (proxy_handle != 0) {
    remote = source;
    source = proxy_handle;
  }
  ComPtr<ISolvanMessage> m = TSolvanMessage::New(queue, f[4] == "SYS", f[0], f[1], source);
  OleCheck(m->put_RemoteSourceHandle(AsInt(remote)));
  OleCheck(m->put_TargetHandle(AsInt(target)));
  OleCheck(m->put_SourceWindow(AsInt(window)));
  reader.Store(m.get());
  return m;
}

// Reads the source handle without building a message or copying fields. The result is 0 for a text
// that is too short or has an unreadable handle, and also when the handle is 0.
uint32_t TextSourceHandle(std::string_view text, char separator) {
  // Only the first four fields are cut.
  std::vector<std::string_view> f;
  size_t pos = (!text.empty() && text.front() == separator) ? 1 : 0;
  // Four are enough: the source handle is the third field, or the fourth after "MSG".
  while (f.size() < 4) {
    size_t next = text.find(separator, pos);
    if (next == std::string_view::npos) {
      if (pos <= text.size() && !text.empty()) f.push_back(text.substr(pos));
      break;
    }
    f.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  size_t skip = (!f.empty() && f[0] == "MSG") ? 1 : 0;
  if (f.size() < skip + 3) return 0;
  uint32_t v = 0;
  return ParseHandle(f[skip + 2], v) ? v : 0;
}

std::string MessageToNetworkLine(ISolvanMessage* message) {
  Header h = ReadHeader(message);
  std::string out;
  // The tab follows each field here, so the line ends in a tab before CR LF. Splitting it leaves
  // an extra field after the contents, which ContentReader does not look at.
  auto emit = [&](std::string_view field) {
    out.append(field);
    out.push_back('\t');
  };
  emit("MSG");
  emit(h.subject);
  emit(h.source_name);
  emit(std::to_string(h.source));
  emit(std::to_string(h.target));
  emit(h.system ? "SYS" : "");
  EmitContents(message, '\t', emit);
  out.append("\r\n");
  return out;
}

// Expects the fields without "MSG". Subject, source and system flag are not read from them; the
// message must already have been made with its own.
void ReadNetworkMessage(ISolvanMessage* message, const std::vector<std::string>& fields) {
  ContentReader reader(fields, 5, '\t', false);
  // Comes before the first change, so a refused line leaves the message as it was.
  reader.Check();
  uint32_t target = 0;
  // An unreadable target becomes 0 here, where MessageFromFields would throw.
  if (fields.size() > 3 && !ParseHandle(fields[3], target)) target = 0;
  OleCheck(message->put_TargetHandle(AsInt(target)));
  reader.Store(message);
}
