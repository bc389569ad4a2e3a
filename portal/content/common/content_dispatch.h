// The message half of the content library: predicates over messages, the
// handler table every message of a content plug-in goes through, and the
// generic downloads of the portal base service with their callbacks.
//
// Threading: the plug-in's message thread only, one message at a time, so
// the table and the pending downloads need no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/host.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::portal::content::pred {

using predicate_t = std::function<bool(ISolvanMessage*)>;

// True when the bound method answers 0 and a true out value; unset: false.
template <class M>
struct bool_predicate {
  std::function<HRESULT(M*, VARIANT_BOOL*)> method;
  solvan::oleauto::Variant argument;  // keeps the bound argument alive
  bool operator()(M* m) const {
    if (!method) return false;
    VARIANT_BOOL out = VARIANT_FALSE;
    return method(m, &out) == S_OK && out != VARIANT_FALSE;
  }
};

// True when the value read under the key has the type and content of the
// value (texts byte for byte); a failed read or a missing getter: false.
template <class M>
struct map_predicate {
  std::function<HRESULT(M*, const solvan::oleauto::Variant&, solvan::oleauto::Variant*)> getter;
  std::function<bool(const solvan::oleauto::Variant&, const solvan::oleauto::Variant&)> comparer;
  solvan::oleauto::Variant key;
  solvan::oleauto::Variant value;
  bool operator()(M* m) const;
};

// Every predicate true, tested in order up to the first false one; true when empty.
// ("and" itself is a word of the language.)
template <class M>
struct and_ {
  std::vector<std::function<bool(M*)>> predicates;
  bool operator()(M* m) const {
    for (const auto& p : predicates)
      if (!p(m)) return false;
    return true;
  }
};

bool same_value(const solvan::oleauto::Variant& a, const solvan::oleauto::Variant& b);

template <class M>
bool map_predicate<M>::operator()(M* m) const {
  if (!getter) return false;
  solvan::oleauto::Variant read;
  if (getter(m, key, &read) != S_OK) return false;
  return comparer ? comparer(read, value) : same_value(read, value);
}

// The subject against a file mask, both lower-cased (the host's SubjectIs).
bool_predicate<ISolvanMessage> subject_is(const std::string& mask);
bool_predicate<ISolvanMessage> plugin_loaded();
// Finds the control now (a missing one raises) and holds it.
bool_predicate<ISolvanMessage> from_control(ISolvanScreen* screen, const std::string& name);
map_predicate<ISolvanMessage> value_is(const std::string& key, const std::string& value);
map_predicate<ISolvanMessage> command_is(const std::string& name);
map_predicate<ISolvanMessage> launch_mode_is(const std::string& name);
// Two to five predicates.
and_<ISolvanMessage> all_of(predicate_t p1, predicate_t p2, predicate_t p3 = {}, predicate_t p4 = {},
                            predicate_t p5 = {});

}  // namespace solvan::portal::content::pred

namespace solvan::portal::content::util {

using handler_t = std::function<void(ISolvanMessage*)>;

// (predicate, handler) pairs in order; entries stay where they are while
// others are added, so a walk survives a handler that adds one.
class handler_table_t {
 public:
  void add(pred::predicate_t predicate, handler_t handler) {
    entries_.emplace_back(std::move(predicate), std::move(handler));
  }
  size_t size() const { return entries_.size(); }
  const std::pair<pred::predicate_t, handler_t>& entry(size_t i) const { return entries_[i]; }

 private:
  std::deque<std::pair<pred::predicate_t, handler_t>> entries_;
};

// Every matching entry of those the table holds when the message arrives
// runs, in order; true when one matched. A handler's exception ends the walk.
bool dispatch_message(const handler_table_t& table, ISolvanMessage* message);

// Downloads through the portal base service ("orvel-base.generic-download"),
// numbered, with their callbacks kept until the reply comes.
class download_manager_t {
 public:
  using success_t = std::function<void(const std::string& result)>;
  using failure_t = std::function<void()>;

  // Keeps the system object and adds the two reply handlers to the table.
  void attach(ISolvanSystem* system, handler_table_t& table);
  // url, "timeout" 5000, "result-as-string" true, "sequence" (unsigned).
  void get(const std::string& url, success_t on_success, failure_t on_failure = {});
  // A success callback that raises keeps its pair.
  void _download_ok(ISolvanMessage* message);
  // The pair goes, then its failure callback (when set) runs.
  void _download_fail(ISolvanMessage* message);

  size_t pending() const { return pending_.size(); }
  uint32_t next_sequence() const { return next_; }

 private:
  std::map<uint32_t, std::pair<success_t, failure_t>> pending_;
  solvan::com::ComPtr<ISolvanSystem> system_;
  uint32_t next_ = 0;
};

// The URL as a browser canonicalizes it: before the first "?" or "#", "."
// and ".." segments removed and blanks, controls, bytes above 127 and unsafe
// characters percent-encoded (existing escapes kept); from there on nothing
// changes. A text that is no "scheme://" URL comes back unchanged.
std::string canonicalize_url(const std::string& url);

}  // namespace solvan::portal::content::util
