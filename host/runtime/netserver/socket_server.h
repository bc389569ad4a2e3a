// The line-protocol socket server that outside programs use to join the bus.
//
// TSocketServer listens on one TCP port and keeps one TSocketClient per
// connection. A client speaks lines of TAB-separated fields ended by CR LF;
// its first line must be "PASS" TAB password TAB name, and every later
// command goes to its owner. Sockets are non-blocking and watched by the
// loop of platform/loop, so no call waits on the network and everything runs
// on the loop's thread.
//
// Limits that keep hostile clients in check: 1,024 bytes before
// authentication, a maximum line length and a maximum of pending output per
// client afterwards, the drop of clients that do not authenticate in time,
// and a growing delay before a wrong password from an address with recent
// failures is answered. A right password is answered at once, so failures
// from a shared address never lock its other users out.
//
// Descriptors: connections not yet logged in are capped per address and in
// all, and the server leaves a reserve of the process's descriptors unused.
// A new connection that would pass a cap closes the connection not yet
// logged in that has been idle longest (of its address for the address's
// cap) and takes its place, so idle connections never keep a login out; one
// that waits for a wrong password's answer is not closed early: while an
// address has kMaxHeldPerAddress of those, its new connections are closed at
// once. Logged-in clients have a cap of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/text_utils.h"

class TSocketServer;
struct TFdWatch;

namespace solvan::netserver {

// The reasons a connection ends, as the disconnect event sees them.
inline constexpr char kReasonReadError[] = "Read error";
inline constexpr char kReasonPreAuthOverflow[] = "Non-authenticated client buffer overflow";
inline constexpr char kReasonQuit[] = "Client quit";
inline constexpr char kReasonInvalidCommand[] = "Non-authenticated client issued an invalid command";
inline constexpr char kReasonIncorrectPassword[] = "Incorrect password";
inline constexpr char kReasonTerminated[] = "Client terminated connection";
inline constexpr char kReasonNotOnTime[] = "Not authenticated on time";
inline constexpr char kReasonLineTooLong[] = "Line too long";
inline constexpr char kReasonSendOverflow[] = "Send buffer overflow";
inline constexpr char kReasonTooManyConnections[] = "Too many connections";
inline constexpr char kReasonTooManyClients[] = "Too many authenticated clients";

// Text before authentication is limited to this many bytes.
inline constexpr size_t kPreAuthBufferLimit = 1024;
// After authentication: the longest line, and the most output waiting for a
// client that does not read.
inline constexpr size_t kDefaultMaxLineLength = 1024 * 1024;
inline constexpr size_t kDefaultMaxPendingOutput = 8 * 1024 * 1024;

// Connections not yet logged in: from one address, and from all.
inline constexpr int kDefaultMaxPendingPerAddress = 32;
inline constexpr int kDefaultMaxPending = 256;
// Logged-in clients.
inline constexpr int kDefaultMaxAuthenticated = 64;
// Connections of one address that wait for a wrong password's answer.
inline constexpr int kMaxHeldPerAddress = 64;
// Descriptors of the process that connections never take.
inline constexpr int kDescriptorReserve = 64;

}  // namespace solvan::netserver

// Received bytes not yet cut into lines.
class TLineBuffer {
 public:
  void Append(std::string_view bytes);
  // Cuts the next whole line: CR and LF before it are dropped, it runs to the
  // next CR or LF and is trimmed of blanks and control characters. False when
  // no line end follows; the text then waits for more.
  bool Cut(std::string& line);
  // Bytes held and not yet cut.
  // True when Cut would find a line.
  bool HasLine() const;
  size_t Size() const { return data_.size() - start_; }
  void Clear();

 private:
  std::string data_;
  size_t start_ = 0;
};

namespace solvan::netserver {

// True when both texts are equal; the time taken does not depend on where
// they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace solvan::netserver

class TSocketClient : public std::enable_shared_from_this<TSocketClient> {
 public:
  using CommandHandler = std::function<void(TSocketClient* client, const std::string& command,
                                            const TNoFailStringList& fields, bool& result)>;

  // Takes the socket (-1 for none) and closes it when it goes.
  TSocketClient(int socket, const std::string& password, const std::string& peer_address);
  virtual ~TSocketClient();
  TSocketClient(const TSocketClient&) = delete;
  TSocketClient& operator=(const TSocketClient&) = delete;

  // One line of fields; false ends the connection (the reason says why).
  virtual bool ProcessLine(const std::string& line);
  // An authenticated client's command other than "QUIT"; false ends the connection.
  virtual bool HandleCommand(const std::string& command, const TNoFailStringList& fields);
  // Called after every read that brought bytes.
  virtual void AfterRead() {}

  // The text and CR LF to the send buffer, then a flush. A client whose
  // pending output would pass the limit is closed instead.
  void SendLine(std::string_view text);
  // The fields, each followed by one TAB, as one line.
  void SendFields(const TStringList& fields);
  // Sends pending bytes while the socket takes them.
  void FlushPending();
  // Reads what the socket has; false when the connection must end.
  bool ReadData();
  // The bytes of one read, as ReadData handles them after receiving.
  bool ReceiveData(std::string_view bytes);
  // The socket takes bytes again.
  void ResumeSending();

  int Socket() const { return socket_; }
  const std::string& PeerAddress() const { return peer_address_; }
  const std::string& Name() const { return name_; }
  const std::string& Reason() const { return reason_; }
  void SetReason(const std::string& reason) { reason_ = reason; }
  bool Authenticated() const { return authenticated_; }
  std::chrono::steady_clock::time_point Created() const { return created_; }
  // When bytes last came in (the creation time before any).
  std::chrono::steady_clock::time_point LastActivity() const { return last_activity_; }
  size_t PendingCount() const { return out_.size() - out_start_; }
  bool CanSend() const { return can_send_; }
  // Text received and not yet cut into lines.
  size_t ReceivedCount() const { return received_.Size(); }

  void SetMaxLineLength(size_t bytes) { max_line_ = bytes; }
  void SetMaxPendingOutput(size_t bytes) { max_pending_ = bytes; }

  std::function<void(TSocketClient* client)> OnAuthenticated;
  CommandHandler OnCommand;

 protected:
  // The fields of the line in hand; reading past the end gives empty text.
  TNoFailStringList fields_;

 private:
  friend class TSocketServer;

  // Cuts and processes whole lines until none is left, a line ends the
  // connection, or a wrong password holds the client for its answer.
  bool ProcessReceived();
  void Fail(const char* reason);
  // Stops watching, shuts the socket down both ways and closes it.
  void Disconnect();
  void UpdateWatch();

  int socket_;
  std::string password_;
  std::string peer_address_;
  std::chrono::steady_clock::time_point created_;
  std::chrono::steady_clock::time_point last_activity_;
  bool authenticated_ = false;
  std::string name_;
  std::string reason_;
  TLineBuffer received_;
  std::string out_;
  size_t out_start_ = 0;
  bool can_send_ = true;
  bool failed_ = false;     // closing: further output is dropped
  bool held_ = false;       // a wrong password waits for the address's delay before its answer
  bool reading_ = true;     // the socket's input is watched
  bool closing_ = false;    // the disconnect event is under way
  size_t max_line_ = solvan::netserver::kDefaultMaxLineLength;
  size_t max_pending_ = solvan::netserver::kDefaultMaxPendingOutput;
  TSocketServer* server_ = nullptr;
  uint64_t serial_ = 0;
  std::unique_ptr<TFdWatch> watch_;
};

// A client of the network plug-in server: it knows the bus handle of the
// record that serves it.
class TPluginSocketClient : public TSocketClient {
 public:
  using TSocketClient::TSocketClient;
  uint32_t PluginHandle = 0;
};

class TSocketServer {
 public:
  using ClientFactory =
      std::function<std::shared_ptr<TSocketClient>(int socket, const std::string& password, const std::string& peer)>;
  using ClientEvent = std::function<void(TSocketServer* server, TSocketClient* client)>;

  // A factory for clients of class T.
  template <class T>
  static ClientFactory ClientClass() {
    return [](int socket, const std::string& password, const std::string& peer) {
      return std::make_shared<T>(socket, password, peer);
    };
  }

  // Starts the authentication timer; does not listen yet. Port 0 takes any free port.
  TSocketServer(ClientFactory client_class, uint16_t port, const std::string& password);
  ~TSocketServer();
  TSocketServer(const TSocketServer&) = delete;
  TSocketServer& operator=(const TSocketServer&) = delete;

  // Starts or stops listening; nothing happens when the state does not
  // change. Starting fails with "Failed to start server : %s" (also for an
  // empty password); stopping frees every client without disconnect events.
  void SetActive(bool active);
  bool Active() const { return listen_socket_ >= 0; }
  // The port listened on (the one the system chose for port 0).
  uint16_t Port() const { return port_; }

  int ClientCount() const { return static_cast<int>(clients_.size()); }
  // The client of a socket; null when none.
  TSocketClient* ClientBySocket(int socket) const;
  // Fires OnClientDisconnect and frees the client; the reason, when given,
  // replaces the client's. A socket without a client is ignored.
  void CloseClient(int socket, const std::string& reason = std::string());

  // For tests: the authentication time and the timer's interval, the
  // password-failure delays (first and longest), and the limits given to new clients.
  void SetAuthenticationTime(std::chrono::milliseconds age, uint32_t timer_interval_ms);
  void SetFailureDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest);
  void SetClientLimits(size_t max_line_length, size_t max_pending_output);
  // Connections not yet logged in per address and in all, and logged-in clients.
  void SetConnectionLimits(int pending_per_address, int pending, int authenticated);

  ClientEvent OnClientConnect;
  ClientEvent OnClientDisconnect;

 private:
  friend class TSocketClient;
  struct FailureRecord;

  void StartListening();
  void StopListening();
  void AcceptClients();
  void PauseAccepting();
  void ClientReady(uint64_t serial, unsigned condition);
  std::shared_ptr<TSocketClient> FindClient(uint64_t serial) const;
  void CheckAuthentication();
  void StartTimer(uint32_t interval_ms);
  // Closes the client later, from the loop, unless it has gone by then.
  void CloseLater(const TSocketClient& client);
  // Closes connections not yet logged in until one more from the address
  // (on the new socket) keeps within the caps and the descriptor reserve;
  // false when that cannot be done.
  bool MakeRoomFor(const std::string& address, int socket);
  // The socket of the connection not yet logged in and not held that has
  // been idle longest, from the address (any when empty); -1 when none.
  int OldestIdlePending(const std::string& address) const;
  // Whether one more client may log in.
  bool MayAuthenticate() const;

  // Records a wrong password from the client's address and holds the client
  // (no more reading, no authentication time-out) until the delay it earned
  // has passed; then it is closed.
  void HoldRejected(TSocketClient& client);

  ClientFactory client_class_;
  uint16_t port_;
  std::string password_;
  int listen_socket_ = -1;
  std::unique_ptr<TFdWatch> listen_watch_;
  uint32_t accept_timer_ = 0;
  std::map<int, std::shared_ptr<TSocketClient>> clients_;
  std::map<uint64_t, int> by_serial_;
  uint64_t next_serial_ = 1;
  uint32_t target_ = 0;  // loop target for deferred work; its end drops that work
  uint32_t timer_ = 0;
  std::chrono::milliseconds auth_time_{5000};
  std::chrono::milliseconds first_delay_{1000};
  std::chrono::milliseconds longest_delay_{16000};
  size_t max_line_ = solvan::netserver::kDefaultMaxLineLength;
  size_t max_pending_ = solvan::netserver::kDefaultMaxPendingOutput;
  int max_pending_per_address_ = solvan::netserver::kDefaultMaxPendingPerAddress;
  int max_pending_clients_ = solvan::netserver::kDefaultMaxPending;
  int max_authenticated_ = solvan::netserver::kDefaultMaxAuthenticated;
  int base_descriptors_ = 0;  // open in the process when listening started
  std::map<std::string, std::unique_ptr<FailureRecord>> failures_;
  std::map<uint64_t, uint32_t> rejection_timers_;  // held client's serial -> its timer
};
