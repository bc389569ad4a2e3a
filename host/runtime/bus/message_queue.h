// The message bus of one instance of the main program.
//
// The queue keeps the plug-in records in delivery order, gives each a
// handle, holds posted messages in arrival order (any thread may post) and
// delivers them on the loop's thread, one at a time, from the last record to
// the first until one consumes it. Messages made here also go to the other
// instance through the inter-process transport, where proxies stand for the
// plug-ins of that process.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ref_counted.h"
#include "host/runtime/bus/plugin_record.h"
#include "interfaces/host.h"

// The inter-process transport as the queue uses it. The transport owns the
// own window, knows the peers and announces itself when it is made.
class IMessageTransport {
 public:
  virtual ~IMessageTransport() = default;
  virtual int32_t OwnWindow() const = 0;
  virtual int PeerCount() const = 0;
  // To every known peer of the type (0: any) and window (0: any).
  virtual void SendData(int32_t peer_type, int32_t data_kind, const std::string& text, int32_t peer_window) = 0;
};

// What the transport reports to the queue, on the loop's thread.
class IMessageTransportEvents {
 public:
  virtual void OnConnect(int32_t peer_window) = 0;
  virtual void OnDisconnect(int32_t peer_window) = 0;
  virtual void OnData(int32_t peer_window, int32_t data_kind, const uint8_t* bytes, size_t length) = 0;

 protected:
  ~IMessageTransportEvents() = default;
};

namespace solvan::bus {

using MessageTransportFactory =
    std::function<std::unique_ptr<IMessageTransport>(IMessageTransportEvents& events, int32_t peer_type)>;
// The factory queues use when made without one; empty: no transport.
void SetMessageTransportFactory(MessageTransportFactory factory);

}  // namespace solvan::bus

// One plug-in of the other process.
struct TProxy {
  int32_t PeerWindow = 0;
  uint32_t RemoteHandle = 0;
  uint32_t LocalHandle = 0;
};

class TMessageQueue;

// The queue's IMessageQueue, given to every record. It outlives the queue
// when plug-ins keep messages: posts after the queue is gone are dropped.
class TMessageSender final : public solvan::com::TRefCounted<IMessageQueue> {
 public:
  explicit TMessageSender(TMessageQueue* queue) : queue_(queue) {}
  void Post(ISolvanMessage* message, int32_t target) override;
  void RemovePlugin(int32_t handle) override { Remove(static_cast<uint32_t>(handle)); }
  // Takes the record out of the list without freeing it; null when none.
  solvan::com::ComPtr<TPlugin> Remove(uint32_t handle);
  // Who holds a handle: a record of this instance (with its plug-in
  // identifier, empty for records without a description such as network
  // clients), a proxy for a plug-in of the other instance, or nobody.
  struct TSender {
    enum Kind { Nobody, Local, OtherInstance } Where = Nobody;
    std::string PluginId;
    int32_t RecordKind = 0;  // the local record's GetKind
  };
  TSender FindSender(uint32_t handle);
  void Detach();

 private:
  std::mutex lock_;
  TMessageQueue* queue_;
};

class TMessageQueue : private IMessageTransportEvents {
 public:
  // Peer type 1 in the user-interface instance, 2 in the service instance.
  explicit TMessageQueue(int32_t peer_type);
  TMessageQueue(int32_t peer_type, const solvan::bus::MessageTransportFactory& transport);
  ~TMessageQueue();
  TMessageQueue(const TMessageQueue&) = delete;
  TMessageQueue& operator=(const TMessageQueue&) = delete;

  // A record with handle 0 gets one; its queue becomes this one's sender.
  void AddPlugin(TPlugin* record);
  void InsertPlugin(int index, TPlugin* record);
  // Before the first record of a higher kind: the list stays in kind order.
  void InsertByKind(TPlugin* record);
  // Out of the list without freeing; null when it is not there.
  solvan::com::ComPtr<TPlugin> ExtractPlugin(TPlugin* record);

  // Any thread. The target is only logged; the message keeps its own.
  void Post(ISolvanMessage* message, int32_t target);
  // Drains the pending list on the loop's thread; never nests.
  void Deliver();

  TPlugin* FindByHandle(uint32_t handle) const;
  TPlugin* FindByPluginId(const std::string& id) const;
  int PluginCount() const { return static_cast<int>(records_.size()); }
  TPlugin* PluginAt(int index) const;

  // Takes every record out from the last: Unbind, then counted ones are left
  // to their references and the others freed.
  void DestroyPlugins();
  // Posted messages wait for a direct Deliver until Restart.
  void Stop();
  void Restart();

  uint32_t AllocateHandle();
  TProxy* ProxyFor(int32_t peer_window, uint32_t remote_handle);
  TProxy* ProxyByLocalHandle(uint32_t handle);
  int ProxyCount() const { return static_cast<int>(proxies_.size()); }

  void ReceiveIPC(int32_t peer_window, int32_t data_kind, const uint8_t* bytes, size_t length);
  void PeerConnected(int32_t peer_window);
  void PeerDisconnected(int32_t peer_window);

  IMessageQueue* Sender() const { return sender_.get(); }
  IMessageTransport* Transport() const { return transport_.get(); }
  int32_t PeerType() const { return peer_type_; }
  uint32_t DeliveredCount() const { return delivered_; }
  size_t PendingCount();

  std::function<void(TMessageQueue* sender)> OnPeerConnected;

  // The process's handle counter (tests reach its upper end with it).
  static void SetNextHandle(uint32_t next);

 private:
  void OnConnect(int32_t peer_window) override { PeerConnected(peer_window); }
  void OnDisconnect(int32_t peer_window) override { PeerDisconnected(peer_window); }
  void OnData(int32_t peer_window, int32_t kind, const uint8_t* bytes, size_t length) override {
    ReceiveIPC(peer_window, kind, bytes, length);
  }

  void Take(TPlugin* record);
  void LogPosted(ISolvanMessage* message, int32_t target);
  void DeliverOne(ISolvanMessage* message);
  void Forward(ISolvanMessage* message, bool targeted, uint32_t target);
  bool HandleInUse(uint32_t handle) const;

  std::atomic<uint32_t> window_{0};  // the loop target that drains the queue; 0 when stopped
  std::vector<solvan::com::ComPtr<TPlugin>> records_;
  std::mutex pending_lock_;
  std::deque<solvan::com::ComPtr<ISolvanMessage>> pending_;
  solvan::com::ComPtr<TMessageSender> sender_;
  uint32_t delivered_ = 0;
  int32_t peer_type_;
  std::unique_ptr<IMessageTransport> transport_;
  std::vector<std::unique_ptr<TProxy>> proxies_;
  bool delivering_ = false;
};
