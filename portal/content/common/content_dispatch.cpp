/*
 * Builds message predicates, runs the handlers whose predicates match, and carries out downloads
 * as host messages. A download stores its callbacks under a sequence number and sends that number
 * along; the reply comes back through dispatch_message to the handlers that attach put in the
 * table, which find the callbacks by it. So attach has to come before get, and the replies have to
 * be dispatched through the same table. The URL normaliser at the end works on text alone and
 * shares no state with the rest.
 */
#include "portal/content/common/content_dispatch.h"

#include <cctype>

#include "foundation/net/download.h"
#include "portal/content/common/content_error.h"
#include "portal/content/common/host_helpers.h"

namespace solvan::portal::content::pred {

using solvan::oleauto::Variant;

bool same_value(const Variant& a, const Variant& b) {
  // No conversion between types: a text "1" and a number 1 are unequal.
  if (a.vt() != b.vt()) return false;
  if (a.vt() == VT_BSTR) return a.str() == b.str();
  try {
    return solvan::oleauto::VariantEquals(a, b);
  } catch (...) {
    return false;
  }
}

bool_predicate<ISolvanMessage> subject_is(const std::string& mask) {
  return {[mask](ISolvanMessage* m, VARIANT_BOOL* out) { return m->SubjectIs(mask, out); }, Variant(mask)};
}

bool_predicate<ISolvanMessage> plugin_loaded() {
  return {[](ISolvanMessage* m, VARIANT_BOOL* out) { return m->IsPluginLoaded(out); }, Variant()};
}

bool_predicate<ISolvanMessage> from_control(ISolvanScreen* screen, const std::string& name) {
  // Looked up once, when the predicate is built; the lambda's ComPtr then keeps that control alive
  // as long as the predicate exists.
  solvan::com::ComPtr<ISolvanControl> control = util::get_control<ISolvanControl>(screen, name);
  return {[control](ISolvanMessage* m, VARIANT_BOOL* out) { return m->IsFromControl(control.get(), out); },
          Variant(control)};
}

map_predicate<ISolvanMessage> value_is(const std::string& key, const std::string& value) {
  map_predicate<ISolvanMessage> p;
  p.getter = [](ISolvanMessage* m, const Variant& k, Variant* out) { return m->get_Values(k, out); };
  p.key = Variant(key);
  p.value = Variant(value);
  return p;
}

map_predicate<ISolvanMessage> command_is(const std::string& name) { return value_is("command", name); }

map_predicate<ISolvanMessage> launch_mode_is(const std::string& name) { return value_is("launch-mode", name); }

and_<ISolvanMessage> all_of(predicate_t p1, predicate_t p2, predicate_t p3, predicate_t p4, predicate_t p5) {
  and_<ISolvanMessage> all;
  all.predicates = {std::move(p1), std::move(p2)};
  // The last three are optional and empty ones are left out, so three given predicates make a list
  // of three. The loop runs over pointers because elements of an initializer list are const and
  // could not be moved from.
  for (predicate_t* p : {&p3, &p4, &p5})
    if (*p) all.predicates.push_back(std::move(*p));
  return all;
}

}  // namespace solvan::portal::content::pred

namespace solvan::portal::content::util {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

bool dispatch_message(const handler_table_t& table, ISolvanMessage* message) {
  bool matched = false;
  // Read once, so an entry that a handler appends is first tried with the next message.
  const size_t count = table.size();
  for (size_t i = 0; i < count; ++i) {
    const auto& [predicate, handler] = table.entry(i);
    // No stop at the first match: later entries are still tested, after the earlier handlers have
    // run.
    if (!predicate(message)) continue;
    matched = true;
    handler(message);
  }
  return matched;
}

void download_manager_t::attach(ISolvanSystem* system, handler_table_t& table) {
  system_ = ComPtr<ISolvanSystem>(system);
  // Both handlers capture this, so the manager must stay at its address for as long as the table
  // may call them.
  table.add(pred::subject_is("orvel-base.response.generic-download-ok"),
            [this](ISolvanMessage* m) { _download_ok(m); });
  table.add(pred::subject_is("orvel-base.response.generic-download-failed"),
            [this](ISolvanMessage* m) { _download_fail(m); });
}

void download_manager_t::get(const std::string& url, success_t on_success, failure_t on_failure) {
  const uint32_t sequence = next_++;
  // Stored before Send, so a reply that arrives while Send is still running finds its callbacks.
  pending_[sequence] = {std::move(on_success), std::move(on_failure)};
  if (!system_) throw std::runtime_error("ERROR: the downloads are not attached at " +
                                         error_location(__FILE__, __PRETTY_FUNCTION__));
  ComPtr<ISolvanMessage> m;
  CONTENT_CHECK(system_->NewMessage("orvel-base.generic-download", m.put()));
  CONTENT_CHECK(m->put_Values(Variant("url"), Variant(url)));
  CONTENT_CHECK(m->put_Values(Variant("timeout"), Variant(int32_t{5000})));
  CONTENT_CHECK(m->put_Values(Variant("result-as-string"), Variant(true)));
  // The reply handlers read this key back, which lets replies come in any order and keeps two
  // downloads of one URL apart.
  CONTENT_CHECK(m->put_Values(Variant("sequence"), Variant(sequence)));
  CONTENT_CHECK(m->Send());
}

void download_manager_t::_download_ok(ISolvanMessage* message) {
  Variant result, sequence;
  CONTENT_CHECK(message->get_Values(Variant("result"), &result));
  const std::string text = solvan::oleauto::VariantToString(result);
  CONTENT_CHECK(message->get_Values(Variant("sequence"), &sequence));
  const uint32_t number = solvan::oleauto::VariantToUInt32(sequence);
  auto it = pending_.find(number);
  // A number that is no longer pending, as when a reply is seen twice, is ignored.
  if (it == pending_.end()) return;
  success_t on_success = it->second.first;  // the callback may start other downloads
  on_success(text);
  // Erased by number because the callback may have changed pending_ since the iterator was
  // obtained.
  pending_.erase(number);
}

void download_manager_t::_download_fail(ISolvanMessage* message) {
  Variant sequence;
  CONTENT_CHECK(message->get_Values(Variant("sequence"), &sequence));
  auto it = pending_.find(solvan::oleauto::VariantToUInt32(sequence));
  if (it == pending_.end()) return;
  failure_t on_failure = std::move(it->second.second);
  // Removed before the callback runs, so the callback sees this download as finished, and an
  // exception from it leaves no entry behind. The failure callback may be empty.
  pending_.erase(it);
  if (on_failure) on_failure();
}

namespace {

// The cast matters: isxdigit is undefined for negative values, which a plain char can hold.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The path with "." and ".." segments resolved, as a browser does.
std::string without_dot_segments(const std::string& path) {
  std::vector<std::string> kept;
  size_t i = 1;  // past the leading "/"
  bool trailing = false;
  // With "<=" the empty segment after a final slash is visited too, so "/a/" keeps its slash.
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(i, end - i);
    const bool last = end == path.size();
    if (segment == ".") {
      trailing = last;
    } else if (segment == "..") {
      // At the root there is nothing to drop: "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      trailing = last;
    } else {
      kept.push_back(segment);
      trailing = false;
    }
    i = end + 1;
  }
  std::string out;
  for (const std::string& s : kept) out += "/" + s;
  // A path that ends in a dot segment names a directory: "/a/b/.." leaves "a" and becomes "/a/".
  // If no segment is left, the result is "/".
  if (trailing || out.empty()) out += "/";
  return out;
}

// Escapes as the wire form does, and a "%" that starts no escape as well.
std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the "%": "%41" stays, while "100%" becomes "100%25" and
    // "%4" becomes "%254" before the wire escaping. The length test comes first and keeps both
    // reads inside the text.
    const bool stray_percent =
        text[i] == '%' && !(i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]));
    out += stray_percent ? std::string("%25") : std::string(1, text[i]);
  }
  return solvan::net::EscapeUrlForWire(out);
}

}  // namespace

std::string canonicalize_url(const std::string& url) {
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return url;
  for (size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return url;
  }
  const size_t tail = url.find_first_of("?#");
  const std::string head = url.substr(0, tail);
  const std::string rest = tail == std::string::npos ? std::string() : url.substr(tail);
  const size_t authority = colon + 3;
  size_t slash = head.find('/', authority);
  const std::string prefix = head.substr(0, slash == std::string::npos ? head.size() : slash);
  if (prefix.size() == authority) return url;  // no host
  // A space, control character or non-ASCII byte in the host part returns the whole URL untouched,
  // its path included.
  for (char c : prefix.substr(authority))
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return url;
  const std::string path = slash == std::string::npos ? "/" : head.substr(slash);
  return prefix + escaped(without_dot_segments(path)) + rest;
}

}  // namespace solvan::portal::content::util
