/*
 * Routes messages between the records of one process and, through a transport, to a peer process.
 * Post appends to a locked pending list and schedules Deliver on the message loop, which drains
 * the list and offers each message to the records from last to first; what was not consumed may
 * then go out as text. Incoming text takes the same road: ReceiveIPC turns it into a message whose
 * source is a local proxy handle, and sends it. Records and messages reach the queue through a
 * counted sender object, which may outlive the queue and is detached in its destructor.
 */
#include "host/runtime/bus/message_queue.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "host/runtime/bus/message.h"
#include "platform/loop/message_loop.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::IsSecretName;
using solvan::text::SameText;
using solvan::bus::MessageTransportFactory;
using solvan::bus::MessageValueText;
using solvan::bus::SecretEntryOpen;
using solvan::bus::kTabSeparator;

namespace {

constexpr int32_t kDataKindMessage = 1;
// Never handed out by the counter: once the counter stands here, AllocateHandle searches for a
// free handle instead.
constexpr uint32_t kLastHandle = 4294967295u;

// Shared by all queues of the process. It starts at 1 because handle 0 means "none".
std::atomic<uint32_t> g_next_handle{1};

std::mutex g_factory_lock;
MessageTransportFactory g_transport_factory;

// Returns a copy, so that the factory itself runs without the lock held.
MessageTransportFactory CurrentTransportFactory() {
  std::lock_guard<std::mutex> lock(g_factory_lock);
  return g_transport_factory;
}

// Formatting every posted and delivered message costs more than delivering
// it; with the debug log off (or only tracing while the switch is off) the
// lines are not built at all.
bool DebugLogOn() {
  ILogger* l = DebugLogger.get();
  auto* own = dynamic_cast<TLogger*>(l);
  // A logger that is not a TLogger cannot be asked whether it writes, so it counts as on.
  return l && !(own && own->WritesNothing());
}

void DebugLine(const std::string& line) { DebugLogger->Log(line); }

// The name is checked before the value is looked at, and arrays are caught before they reach
// MessageValueText. Null shows as "<not logged>", while Empty goes through as "".
std::string LoggedValue(const std::string& name, const Variant& value) {
  if (IsSecretName(name)) return "<masked>";
  Variant v = value.Deref();
  if (v.IsArray()) return "<array>";
  if (v.IsNull()) return "<not logged>";
  return MessageValueText(v);
}

struct Snapshot {
  std::string subject;
  std::string folded;
  std::string source_name;
  uint32_t source = 0;
  uint32_t target = 0;
  uint32_t remote = 0;
  int32_t window = 0;
  bool system = false;
};

// Throws when a getter fails. Handles cross the interface as signed numbers and are cast back
// here, so -1 reads as 4294967295.
Snapshot Read(ISolvanMessage* m) {
  Snapshot s;
  int32_t source = 0, target = 0, remote = 0;
  VARIANT_BOOL sys = 0;
  OleCheck(m->get_Subject(&s.subject));
  OleCheck(m->get_SourceName(&s.source_name));
  OleCheck(m->get_SourceHandle(&source));
  OleCheck(m->get_TargetHandle(&target));
  OleCheck(m->get_RemoteSourceHandle(&remote));
  OleCheck(m->get_SourceWindow(&s.window));
  OleCheck(m->get_IsSystem(&sys));
  s.source = static_cast<uint32_t>(source);
  s.target = static_cast<uint32_t>(target);
  s.remote = static_cast<uint32_t>(remote);
  s.system = sys != 0;
  s.folded = FoldCase(s.subject);
  return s;
}

}  // namespace

// Affects only queues built afterwards with the one-argument constructor; existing queues keep
// their transport.
void solvan::bus::SetMessageTransportFactory(MessageTransportFactory factory) {
  std::lock_guard<std::mutex> lock(g_factory_lock);
  g_transport_factory = std::move(factory);
}

// ---- TMessageSender ---------------------------------------------------------

void TMessageSender::Post(ISolvanMessage* message, int32_t target) {
  // The lock is held through the queue's Post, so Detach, and with it the queue's destructor,
  // waits for a post in progress. The mutex is not recursive: nothing called under it may come
  // back to this sender.
  std::lock_guard<std::mutex> lock(lock_);
  if (queue_ && message) queue_->Post(message, target);
}

// The record leaves the list but is not unbound or deleted here; the returned pointer carries it
// to the caller. Null when the handle is unknown or the queue is gone.
ComPtr<TPlugin> TMessageSender::Remove(uint32_t handle) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!queue_) return nullptr;
  TPlugin* record = queue_->FindByHandle(handle);
  return record ? queue_->ExtractPlugin(record) : nullptr;
}

TMessageSender::TSender TMessageSender::FindSender(uint32_t handle) {
  std::lock_guard<std::mutex> lock(lock_);
  TSender sender;
  if (!queue_ || handle == 0) return sender;
  if (TPlugin* record = queue_->FindByHandle(handle)) {
    sender.Where = TSender::Local;
    sender.PluginId = record->GetPluginId();
    sender.RecordKind = record->GetKind();
  } else if (queue_->ProxyByLocalHandle(handle)) {
    sender.Where = TSender::OtherInstance;
  }
  return sender;
}

void TMessageSender::Detach() {
  std::lock_guard<std::mutex> lock(lock_);
  queue_ = nullptr;
}

// ---- TMessageQueue ----------------------------------------------------------

TMessageQueue::TMessageQueue(int32_t peer_type) : TMessageQueue(peer_type, CurrentTransportFactory()) {}

TMessageQueue::TMessageQueue(int32_t peer_type, const MessageTransportFactory& transport)
    : sender_(MakeCom<TMessageSender>(this)), peer_type_(peer_type) {
  // The window is registered before the transport exists, so a message arriving during the
  // transport's start can already be scheduled.
  Restart();
  if (transport) transport_ = transport(*this, peer_type);
}

// The order matters. The transport goes first, so that nothing new comes in from peers. Records
// are destroyed while the sender is still attached, so they can still post, though what remains
// pending is dropped at the end. Detach comes before the members die, which turns later calls
// through the sender into no-ops.
TMessageQueue::~TMessageQueue() {
  transport_.reset();
  DestroyPlugins();
  Stop();
  sender_->Detach();
  std::lock_guard<std::mutex> lock(pending_lock_);
  pending_.clear();
}

void TMessageQueue::Stop() {
  // The exchange to 0 makes a second Stop do nothing and lets Post see that there is no window.
  uint32_t w = window_.exchange(0);
  if (w) MessageLoop::Instance().DestroyTarget(w);
}

void TMessageQueue::Restart() {
  Stop();
  window_ = MessageLoop::Instance().RegisterTarget();
}

void TMessageQueue::SetNextHandle(uint32_t next) { g_next_handle = next; }

bool TMessageQueue::HandleInUse(uint32_t handle) const {
  for (const auto& r : records_) {
    if (r->Handle() == handle) return true;
  }
  for (const auto& p : proxies_) {
    if (p->LocalHandle == handle) return true;
  }
  return false;
}

uint32_t TMessageQueue::AllocateHandle() {
  // Counts up until the last value is reached, then looks for the lowest handle from 2 that no
  // record or proxy of this queue uses. With the counter at 4294967294 that handle is returned and
  // the counter stays at 4294967295; the next call starts the search and gives 2 if it is free.
  uint32_t h = g_next_handle.load();
  if (h < kLastHandle) {
    g_next_handle = h + 1;
    return h;
  }
  for (uint32_t candidate = 2; candidate < kLastHandle; ++candidate) {
    if (!HandleInUse(candidate)) return candidate;
  }
  throw std::runtime_error("No free message queue handle");
}

void TMessageQueue::Take(TPlugin* record) {
  if (!record) throw std::invalid_argument("No plug-in record to add to the message queue");
  // A record that already has a handle keeps it, so a handle set beforehand survives being added.
  if (record->Handle() == 0) record->SetHandle(AllocateHandle());
  record->Queue = ComPtr<IMessageQueue>(sender_.get());
}

void TMessageQueue::AddPlugin(TPlugin* record) {
  Take(record);
  records_.emplace_back(record);
}

void TMessageQueue::InsertPlugin(int index, TPlugin* record) {
  Take(record);
  index = std::clamp(index, 0, PluginCount());
  records_.insert(records_.begin() + index, ComPtr<TPlugin>(record));
}

// Keeps the list sorted by kind, with a new record behind those of equal kind: kind 2 put into 1,
// 2, 2, 3 lands at index 3. As delivery runs from the end, higher kinds are offered a message
// first. This holds only if the list was sorted before.
void TMessageQueue::InsertByKind(TPlugin* record) {
  int32_t kind = record->GetKind();
  int index = 0;
  while (index < PluginCount() && records_[index]->GetKind() <= kind) ++index;
  InsertPlugin(index, record);
}

ComPtr<TPlugin> TMessageQueue::ExtractPlugin(TPlugin* record) {
  auto it = std::find_if(records_.begin(), records_.end(), [&](const ComPtr<TPlugin>& r) { return r.get() == record; });
  if (it == records_.end()) return nullptr;
  ComPtr<TPlugin> out = std::move(*it);
  records_.erase(it);
  return out;
}

TPlugin* TMessageQueue::FindByHandle(uint32_t handle) const {
  for (const auto& r : records_) {
    if (r->Handle() == handle) return r.get();
  }
  return nullptr;
}

TPlugin* TMessageQueue::FindByPluginId(const std::string& id) const {
  // Records without an id must not match a search for an empty one.
  if (id.empty()) return nullptr;
  for (const auto& r : records_) {
    if (r->GetPluginId() == id) return r.get();
  }
  return nullptr;
}

TPlugin* TMessageQueue::PluginAt(int index) const {
  if (index < 0 || index >= PluginCount()) return nullptr;
  return records_[index].get();
}

void TMessageQueue::DestroyPlugins() {
  while (!records_.empty()) {
    ComPtr<TPlugin> record = std::move(records_.back());
    // Taken off the list before Unbind, so code run by Unbind no longer finds the record there.
    records_.pop_back();
    try {
      record->Unbind();
    } catch (...) {
    }
    // A counted record is released when the local pointer goes out of scope. Others are detached
    // from it and deleted by hand; name and handle are copied first because the log line for a
    // failed delete needs them afterwards.
    if (record->RefCounted()) continue;
    std::string name = record->Name();
    int32_t handle = static_cast<int32_t>(record->Handle());
    MainLogger->LogFmt("Destroying %s (%d)", {name, handle});
    try {
      delete record.Detach();
    } catch (const std::exception& e) {
      MainLogger->LogExceptionFmt(e, "Destroying %s (%d)", {name, handle});
    }
  }
}

size_t TMessageQueue::PendingCount() {
  std::lock_guard<std::mutex> lock(pending_lock_);
  return pending_.size();
}

// ---- Posting and delivering -------------------------------------------------

void TMessageQueue::LogPosted(ISolvanMessage* message, int32_t target) {
  try {
    Snapshot s = Read(message);
    std::string via = s.window ? Format(" [ %u @ %u ] ", {s.remote, static_cast<uint32_t>(s.window)}) : std::string();
    std::string to = target ? Format(": TO (%u)", {static_cast<uint32_t>(target)}) : std::string();
    DebugLogger->LogFmt("RECEIVE : %s : FROM %s (%u%s) %s", {s.subject, s.source_name, s.source, via, to});
    // What a secret entry or the message itself keeps out of the log.
    const auto* own = dynamic_cast<const TSolvanMessage*>(message);
    // The rfind from position 0 is a prefix test: any subject starting with "control." matches.
    const bool all_masked = SecretEntryOpen() && (s.folded == "input" || s.folded == "command" ||
                                                  s.folded.rfind("control.", 0) == 0);
    auto is_password = [&] {
      Variant flag;
      // A missing value, or one that does not convert to a boolean, counts as no password.
      if (FAILED(message->get_Values(Variant("password"), &flag))) return false;
      try {
        return VariantToBool(flag);
      } catch (const std::exception&) {
        return false;
      }
    };
    const bool password_text = SecretEntryOpen() || is_password();
    auto masked = [&](ISolvanItem* item, const std::string& name) {
      if (item) return false;
      return all_masked || (own && own->MaskedInLog(name)) || (password_text && SameText(name, "text"));
    };
    // Serves both the message and its list items: exactly one of the two pointers is set, and item
    // wins.
    auto values = [&](ISolvanItem* item, ISolvanMessage* msg, const char* format) {
      int32_t n = 0;
      OleCheck(item ? item->get_Count(&n) : msg->get_Count(&n));
      for (int32_t i = 0; i < n; ++i) {
        std::string name;
        Variant v;
        OleCheck(item ? item->get_Names(i, &name) : msg->get_Names(i, &name));
        OleCheck(item ? item->get_Values(Variant(i), &v) : msg->get_Values(Variant(i), &v));
        DebugLogger->LogFmt(format, {name, masked(item, name) ? std::string("<masked>") : LoggedValue(name, v)});
      }
    };
    values(nullptr, message, "  %s = %s");
    ComPtr<ISolvanItemList> lists;
    OleCheck(message->get_Lists(lists.put()));
    int32_t m = 0;
    if (lists) OleCheck(lists->get_Count(&m));
    for (int32_t j = 0; j < m; ++j) {
      DebugLogger->LogFmt("  list[%d]", {j});
      ComPtr<ISolvanItem> item;
      OleCheck(lists->get_Items(j, item.put()));
      if (item) values(item.get(), nullptr, "    %s = %s");
    }
  } catch (...) {
    // A failure while logging must not keep the message from being queued, so everything is caught
    // here.
    DebugLine("UNABLE TO LOG MESSAGE CONTENTS");
  }
}

void TMessageQueue::Post(ISolvanMessage* message, int32_t target) {
  if (!message) return;
  // target serves the log line only; delivery reads the target handle from the message itself.
  if (DebugLogOn()) LogPosted(message, target);
  {
    std::lock_guard<std::mutex> lock(pending_lock_);
    pending_.emplace_back(message);
  }
  uint32_t w = window_.load();
  // Each post schedules a run, but the first run drains the whole list and later ones find it
  // empty. Without a window the message stays pending until some later run.
  if (w) MessageLoop::Instance().PostTo(w, [this] { Deliver(); });
}

void TMessageQueue::Deliver() {
  // A record may run the message loop while handling a message. The nested call returns at once
  // and the outer loop picks up what was added, so messages are not delivered inside one another.
  if (delivering_) return;
  delivering_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{delivering_};
  while (true) {
    ComPtr<ISolvanMessage> message;
    {
      // Held only to take one message, because a record handling it may post and needs this lock.
      std::lock_guard<std::mutex> lock(pending_lock_);
      if (pending_.empty()) break;
      message = std::move(pending_.front());
      pending_.pop_front();
    }
    ++delivered_;
    try {
      DeliverOne(message.get());
    } catch (const std::exception& e) {
      // Only a message whose own methods fail ends up here.
      MainLogger->LogException("Delivering message", e);
    }
  }
}

void TMessageQueue::DeliverOne(ISolvanMessage* message) {
  // Routing uses the values read here, so a record that changes the message does not redirect it
  // midway.
  const Snapshot s = Read(message);
  const bool targeted = s.target != 0;
  // A message with a source window came from another process and must not be sent out again, or
  // two peers would pass it back and forth.
  bool forward = s.window == 0;
  const bool debug = DebugLogOn();

  for (int i = PluginCount() - 1; i >= 0; --i) {
    // Records may leave the list while a message is offered.
    if (i >= PluginCount()) continue;
    TPlugin* record = records_[i].get();
    // A counted record (a screen) stays alive while it handles the message.
    ComPtr<TPlugin> hold;
    if (record->RefCounted()) hold = record;
    const uint32_t handle = record->Handle();
    const bool is_target = targeted && handle == s.target;
    if (!targeted && handle == s.source) continue;
    if (targeted && !is_target && !record->ReceiveTargeted) continue;
    // A system broadcast goes to every record but its sender; other broadcasts only to records
    // that want the subject. The target of a targeted message gets it whatever its subject, while
    // an onlooker needs both ReceiveTargeted and the subject.
    if (!targeted && !s.system && !record->WantsFoldedSubject(s.folded)) continue;
    if (targeted && !is_target && !record->WantsFoldedSubject(s.folded)) continue;
    try {
      if (debug) {
        DebugLine(" ");
        DebugLogger->LogFmt("DELIVER : %s : TO %s (%d)", {s.subject, record->Name(), static_cast<int32_t>(handle)});
      }
      // Set before the call, so a target that throws still counts as found and the message stays
      // in this process.
      if (is_target) forward = false;
      bool go_on = record->Deliver(message);
      // False stops a broadcast from any record, but a targeted message only from its target; an
      // onlooker cannot consume it. System messages ignore the result.
      if (!go_on && !s.system && (!targeted || is_target)) {
        if (debug) DebugLine("CONSUMED");
        forward = false;
        break;
      }
      if (targeted && s.system) break;
    } catch (const std::exception& e) {
      MainLogger->LogException(
          Format("Delivering message \"%s\" to %s (%d)", {s.subject, record->Name(), static_cast<int32_t>(handle)}), e);
    }
  }

  if (transport_ && forward && transport_->PeerCount() > 0 && !s.system) {
    try {
      Forward(message, targeted, s.target);
    } catch (const std::exception& e) {
      MainLogger->LogException(Format("Forwarding message \"%s\"", {s.subject}), e);
    }
  }
}

void TMessageQueue::Forward(ISolvanMessage* message, bool targeted, uint32_t target) {
  int32_t peer_type;
  if (peer_type_ == 1) {
    peer_type = 2;
  } else if (peer_type_ == 2) {
    peer_type = 1;
  } else {
    DebugLine("UNABLE TO DETERMINE PEER TYPE FOR EXTERNAL QUEUE");
    return;
  }
  // Marks the message as coming from this process, which keeps the receiving queue from forwarding
  // it again.
  OleCheck(message->put_SourceWindow(transport_->OwnWindow()));
  if (!targeted) {
    transport_->SendData(peer_type, kDataKindMessage, MessageToText(message, kTabSeparator), 0);
    return;
  }
  TProxy* proxy = ProxyByLocalHandle(target);
  if (!proxy) {
    DebugLogger->LogFmt("TARGETED MESSAGE TO %u DOES NOT HAVE A LOCAL PROXY", {target});
    return;
  }
  // The peer knows its record by its own handle. If local handle 12 stands for handle 5 at window
  // 900, the text carries target 5 and goes to window 900 alone.
  OleCheck(message->put_TargetHandle(static_cast<int32_t>(proxy->RemoteHandle)));
  transport_->SendData(peer_type, kDataKindMessage, MessageToText(message, kTabSeparator), proxy->PeerWindow);
}

// ---- Proxies and peers ------------------------------------------------------

TProxy* TMessageQueue::ProxyFor(int32_t peer_window, uint32_t remote_handle) {
  // The key is the pair, since two peers may use the same handle number. Local handles come from
  // AllocateHandle like those of records, so one number names either a record or a proxy.
  for (auto& p : proxies_) {
    if (p->PeerWindow == peer_window && p->RemoteHandle == remote_handle) return p.get();
  }
  auto p = std::make_unique<TProxy>();
  p->PeerWindow = peer_window;
  p->RemoteHandle = remote_handle;
  p->LocalHandle = AllocateHandle();
  proxies_.push_back(std::move(p));
  return proxies_.back().get();
}

TProxy* TMessageQueue::ProxyByLocalHandle(uint32_t handle) {
  for (auto& p : proxies_) {
    if (p->LocalHandle == handle) return p.get();
  }
  return nullptr;
}

void TMessageQueue::ReceiveIPC(int32_t peer_window, int32_t data_kind, const uint8_t* bytes, size_t length) {
  if (data_kind != kDataKindMessage || !bytes) return;
  const char* chars = reinterpret_cast<const char*>(bytes);
  // The text ends at the first zero byte, or at length if there is none.
  std::string_view text(chars, std::find(chars, chars + length, '\0') - chars);
  uint32_t remote = TextSourceHandle(text, kTabSeparator);
  if (remote == 0) {
    DebugLine("RECEIVED IPC MESSAGE WITH INVALID SOURCE HANDLE");
    return;
  }
  TProxy* proxy = ProxyFor(peer_window, remote);
  if (!proxy) {
    DebugLine("FAILED TO CREATE OR FIND PROXY FOR IPC MESSAGE");
    return;
  }
  ComPtr<ISolvanMessage> message;
  try {
    // The proxy's handle becomes the source, so an answer sent to it finds its way back through
    // Forward. Text that throws and text that gives null are both treated as invalid below.
    message = MessageFromText(text, sender_.get(), proxy->LocalHandle, kTabSeparator);
  } catch (const std::exception&) {
    message = nullptr;
  }
  if (!message) {
    DebugLogger->LogFmt("RECEIVED INVALID IPC MESSAGE \"%s\"", {text});
    return;
  }
  OleCheck(message->Send());
}

void TMessageQueue::PeerConnected(int32_t peer_window) {
  DebugLogger->LogFmt("CONNECTED TO MESSAGE QUEUE %d", {peer_window});
  // The transport may report a peer while it is still being built, when transport_ is not set yet.
  if (transport_ && transport_->PeerCount() > 1)
    DebugLogger->LogFmt("There are %d message queues connected (more than 1 could be a problem)",
                        {transport_->PeerCount()});
  if (OnPeerConnected) OnPeerConnected(this);
}

void TMessageQueue::PeerDisconnected(int32_t peer_window) {
  DebugLogger->LogFmt("DISCONNECTED FROM MESSAGE QUEUE %d", {peer_window});
  // Frees the proxies, so pointers from ProxyFor or ProxyByLocalHandle must not be kept. A message
  // later targeted at one of these handles is logged and dropped by Forward.
  std::erase_if(proxies_, [&](const std::unique_ptr<TProxy>& p) { return p->PeerWindow == peer_window; });
  DebugLogger->LogFmt("Proxy count is now %d", {ProxyCount()});
}
