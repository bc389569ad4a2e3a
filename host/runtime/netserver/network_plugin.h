// Network plug-ins: programs connected to the plug-in server take part in the
// message bus like plug-ins.
//
// Each authenticated connection is one TNetworkPlugin record in the queue
// (kind 5: after the general plug-ins, before the screen modules). The remote
// program subscribes with ADDMASK and REMOVEMASK, sends with MSG (a message
// in the network line form), and receives every message the queue hands its
// record as one network line. TNetworkPluginServer is the main object's side:
// it starts the server from the settings, makes a record for each client
// that authenticates and takes it out of the queue when the client goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/loggers.h"
#include "host/runtime/bus/message_queue.h"
#include "host/runtime/bus/plugin_record.h"
#include "host/runtime/netserver/socket_server.h"

class TNetworkPlugin : public TPlugin {
 public:
  // A record named after the client; the client's commands come here. The
  // client belongs to the server: the record only watches it, so either may
  // go first.
  explicit TNetworkPlugin(const std::shared_ptr<TPluginSocketClient>& client);
  ~TNetworkPlugin() override;

  // Also tells the client its handle.
  void SetHandle(uint32_t handle) override;
  // Writes the message to the client as one network line; never consumes it.
  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;
  int32_t GetKind() override { return kNetworkPluginKind; }

  // The client, while it is connected.
  std::shared_ptr<TPluginSocketClient> Client() const { return client_.lock(); }

 private:
  void Command(const std::string& command, const TNoFailStringList& fields);

  std::weak_ptr<TPluginSocketClient> client_;
};

// The settings of the network plug-in server ("plugin-server-enabled",
// "plugin-server-port", "plugin-server-password", "plugin-server-log").
struct PluginServerSettings {
  bool Enabled = false;
  int32_t Port = 7500;
  std::string Password;
  bool Log = true;
};

class TNetworkPluginServer {
 public:
  // Puts a new record into the queue and sends it "plugin.loaded" (the main
  // object's AddToQueue with "plugin.loaded" and no parameters).
  using AddToQueueFn = std::function<void(TPlugin* record)>;

  TNetworkPluginServer(TMessageQueue& queue, AddToQueueFn add_to_queue);
  // Frees the server, which closes every client.
  ~TNetworkPluginServer();
  TNetworkPluginServer(const TNetworkPluginServer&) = delete;
  TNetworkPluginServer& operator=(const TNetworkPluginServer&) = delete;

  // Starts listening when the settings enable the server and it has a
  // password; every outcome is written to the main log. A failure leaves no
  // server and the program goes on.
  void StartPluginServer(const PluginServerSettings& settings);
  void StopPluginServer() { server_.reset(); }
  // Null when the server is off.
  TSocketServer* Server() const { return server_.get(); }

  void ClientConnected(TSocketServer* server, TSocketClient* client);
  void ClientAuthenticated(TSocketClient* client);
  void ClientDisconnected(TSocketServer* server, TSocketClient* client);

  // For tests: how long one connect line per address, and one
  // unauthenticated disconnect line per address and reason, stands for the
  // others (a minute).
  void SetQuietInterval(std::chrono::milliseconds interval) { quiet_interval_ = interval; }

 private:
  // Lines of clients that are not logged in: the first of its kind in an
  // interval is logged, the next one logged also counts those left out.
  void LogQuietly(const std::string& line);
  static constexpr size_t kMaxQuietLines = 4096;

  // Lines of one kind since the last one logged.
  struct QuietLog {
    std::chrono::steady_clock::time_point logged;
    unsigned not_logged = 0;
  };

  TMessageQueue& queue_;
  AddToQueueFn add_to_queue_;
  std::unique_ptr<TSocketServer> server_;
  solvan::com::ComPtr<ILogger> logger_;
  std::chrono::milliseconds quiet_interval_{60000};
  std::map<std::string, QuietLog> quiet_;
};
