/*
 * Joins programs connected over the network to the message queue as plug-ins. TNetworkPluginServer
 * owns the socket server and, once a client has logged in, puts a TNetworkPlugin for it into the
 * queue; the disconnect takes it out again. The record turns the client's commands into masks and
 * messages, and sends queue messages back as lines. It refers to the client weakly, and the client
 * refers back through OnCommand and PluginHandle, so either may go first.
 */
#include "host/runtime/netserver/network_plugin.h"

#include <stdexcept>
#include <string_view>

#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "host/runtime/bus/message.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::IsSecretName;
using solvan::text::Trim;

namespace {

// The fields as the debug log shows them: comma-separated, with the value
// after a field named like a secret masked in a message's pairs. A "PASS"
// line sent again after the login holds a password in any of its fields:
// none of them is shown.
std::string LoggedFields(const std::string& command, const TNoFailStringList& fields) {
  if (command == "PASS") return "<masked>";
  // A "MSG" line's pairs start after subject, source name, handles, system mark and count.
  constexpr int kFirstPair = 6;
  std::string out;
  // In a "MSG" line, a secret name at index 6 masks index 7. Names and values aren't told apart,
  // so a value that reads like a secret name masks the field after it too.
  bool mask_next = false;
  for (int i = 0; i < fields.Count(); ++i) {
    if (i > 0) out += ',';
    const std::string field = fields[i];
    out += mask_next ? std::string("<masked>") : field;
    mask_next = command == "MSG" && i >= kFirstPair && IsSecretName(field);
  }
  return out;
}

}  // namespace

// ---- The record ----

TNetworkPlugin::TNetworkPlugin(const std::shared_ptr<TPluginSocketClient>& client)
    : TPlugin(client->Name()), client_(client) {
  client->OnCommand = [this](TSocketClient*, const std::string& command, const TNoFailStringList& fields, bool&) {
    Command(command, fields);
  };
}

TNetworkPlugin::~TNetworkPlugin() {
  // The handler holds a bare pointer to this record, so it must be cleared if the client outlives
  // the record.
  if (auto client = client_.lock()) client->OnCommand = nullptr;
}

// The client gets a copy of the handle, because ClientDisconnected finds the record by it.
void TNetworkPlugin::SetHandle(uint32_t handle) {
  TPlugin::SetHandle(handle);
  if (auto client = client_.lock()) client->PluginHandle = handle;
}

HRESULT TNetworkPlugin::HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        *continue_delivery = VARIANT_TRUE;
        // If the client is gone the message is dropped, but delivery to others goes on, since
        // continue_delivery is already set.
        auto client = client_.lock();
        if (!client) return;
        std::string line = MessageToNetworkLine(message);
        std::string_view text(line);
        // SendLine gets the text without its line end, so one closing CR LF is cut off here.
        if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
        client->SendLine(text);
      },
      continue_delivery);
}

void TNetworkPlugin::Command(const std::string& command, const TNoFailStringList& fields) {
  LogDebug("Received command : " + command + " [" + LoggedFields(command, fields) + "]");
  try {
    if (command == "ADDMASK") {
      // Trimmed and folded as in REMOVEMASK, so a mask can be removed whatever its letter case or
      // outer blanks.
      const std::string mask = FoldCase(Trim(fields[0]));
      if (!mask.empty()) {
        SubjectMasks().Add(mask);
        LogDebug(Format("Added mask \"%s\"", {mask}));
      }
    } else if (command == "REMOVEMASK") {
      const std::string mask = FoldCase(Trim(fields[0]));
      SubjectMasks().Remove(mask);
      LogDebug(Format("Removed mask \"%s\"", {mask}));
    } else if (command == "MSG") {
      const std::string subject = FoldCase(Trim(fields[0]));
      if (subject.empty()) return;
      ComPtr<ISolvanMessage> message;
      OleCheck(CreateMessage(subject, std::string(), message.put()));
      // The message must be filled from the fields before it is sent. OleCheck turns a failed
      // result into an exception, which ends in the log line below.
      ReadNetworkMessage(message.get(), fields.Strings());
      OleCheck(message->Send());
    }
  } catch (const std::exception& e) {
    // A bad line is the remote program's problem: it is logged and the
    // connection stays open.
    Log(Format("Failed to handle command \"%s\" : %s", {command, std::string(e.what())}));
  }
}

// ---- The main object's side ----

TNetworkPluginServer::TNetworkPluginServer(TMessageQueue& queue, AddToQueueFn add_to_queue)
    : queue_(queue), add_to_queue_(std::move(add_to_queue)) {}

// Ends the server while the other members still exist, because its handlers point to this object
// and use them.
TNetworkPluginServer::~TNetworkPluginServer() { server_.reset(); }

void TNetworkPluginServer::StartPluginServer(const PluginServerSettings& settings) {
  if (!settings.Enabled) {
    MainLogger->Log("Network plugin server is disabled");
    return;
  }
  logger_ = settings.Log ? MainLogger : DebugLogger;
  // An earlier server is closed before the new one is made, so a restart can use the same port.
  // After a failure no server is left.
  server_.reset();
  try {
    // Without a password anyone who reaches the port would join the bus.
    if (settings.Password.empty())
      throw std::runtime_error("no password is set (\"plugin-server-password\" is empty)");
    if (settings.Port < 0 || settings.Port > 65535)
      throw std::runtime_error(Format("port %d is not a valid port", {settings.Port}));
    server_ = std::make_unique<TSocketServer>(TSocketServer::ClientClass<TPluginSocketClient>(),
                                              static_cast<uint16_t>(settings.Port), settings.Password);
    server_->SetActive(true);
  } catch (const std::exception& e) {
    MainLogger->LogFmt("Network plugin server failed to start : %s", {std::string(e.what())});
    server_.reset();
    return;
  }
  server_->OnClientConnect = [this](TSocketServer* s, TSocketClient* c) { ClientConnected(s, c); };
  server_->OnClientDisconnect = [this](TSocketServer* s, TSocketClient* c) { ClientDisconnected(s, c); };
  // Asks the server for its port instead of repeating the setting, which may be 0.
  MainLogger->LogFmt("Network plugin server ready and listening on port %d", {static_cast<int32_t>(server_->Port())});
}

void TNetworkPluginServer::ClientConnected(TSocketServer*, TSocketClient* client) {
  // A client that connects and closes in a loop would fill the log.
  LogQuietly(Format("Network plugin connected : %s", {client->Name()}));
  // The record is made only after the login, so a client that never logs in doesn't reach the
  // queue.
  client->OnAuthenticated = [this](TSocketClient* c) { ClientAuthenticated(c); };
}

// Logs a given text at most once per quiet_interval_ while its entry is kept, and counts the
// repeats. Five equal lines in quick succession give one log line; the next after the interval
// ends with "(4 more like it not logged)".
void TNetworkPluginServer::LogQuietly(const std::string& line) {
  const auto now = std::chrono::steady_clock::now();
  // Keeps the table bounded: expired entries go first, and if it is still full all go, along with
  // their counts.
  if (quiet_.size() >= kMaxQuietLines) {
    std::erase_if(quiet_, [&](const auto& e) { return now - e.second.logged >= quiet_interval_; });
    if (quiet_.size() >= kMaxQuietLines) quiet_.clear();
  }
  auto [it, added] = quiet_.try_emplace(line);
  QuietLog& q = it->second;
  // A new entry has no real log time yet, so added must be tested before the times are compared.
  if (!added && now - q.logged < quiet_interval_) {
    ++q.not_logged;
    return;
  }
  std::string text = line;
  if (q.not_logged > 0) text += Format(" (%d more like it not logged)", {static_cast<int32_t>(q.not_logged)});
  logger_->Log(text);
  q.logged = now;
  q.not_logged = 0;
}

void TNetworkPluginServer::ClientAuthenticated(TSocketClient* client) {
  logger_->LogFmt("Network plugin authenticated : %s", {client->Name()});
  auto plugin_client = std::dynamic_pointer_cast<TPluginSocketClient>(client->shared_from_this());
  if (!plugin_client) throw std::logic_error("network plugin client of the wrong class");
  auto record = std::make_unique<TNetworkPlugin>(plugin_client);
  // Kept apart from the unique_ptr, since the log line below needs the record after release.
  TNetworkPlugin* added = record.get();
  try {
    add_to_queue_(added);
  } catch (...) {
    // A record that made it into the queue stays there; the disconnect takes it out.
    if (queue_.FindByHandle(added->Handle()) == added) record.release();
    throw;
  }
  // The queue owns the record from here on; until the add succeeds, the unique_ptr frees it on
  // failure.
  record.release();
  logger_->LogFmt("Added network plugin %s (%d)", {added->Name(), static_cast<int32_t>(added->Handle())});
}

void TNetworkPluginServer::ClientDisconnected(TSocketServer*, TSocketClient* client) {
  if (!client->Authenticated()) {
    LogQuietly(Format("Network plugin disconnected : %s : %s", {client->Name(), client->Reason()}));
    return;
  }
  logger_->LogFmt("Network plugin disconnected : %s : %s", {client->Name(), client->Reason()});
  auto* plugin_client = dynamic_cast<TPluginSocketClient*>(client);
  // A handle of 0 means the client's record was never given one, so there is nothing to take out.
  if (!plugin_client || plugin_client->PluginHandle == 0) return;
  // Only this client's own record goes.
  auto* record = dynamic_cast<TNetworkPlugin*>(queue_.FindByHandle(plugin_client->PluginHandle));
  // The handle alone isn't proof: the record found must also belong to this very client.
  if (!record || record->Client().get() != plugin_client) return;
  // Takes ownership back from the queue. The record lives until the end of the method, so the next
  // line can still read its name and handle.
  std::unique_ptr<TPlugin> taken(queue_.ExtractPlugin(record).Detach());
  logger_->LogFmt("Removed network plugin %s (%d)", {record->Name(), static_cast<int32_t>(record->Handle())});
}
