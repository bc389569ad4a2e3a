/*
 * Accepts TCP connections, cuts their input into lines, and lets a client issue commands once it
 * has sent the right password. Readiness travels from a descriptor watch through the server, which
 * finds the client by serial number, to the client's read, line cutting and command handling. A
 * false result on the way back makes the server close the client. Output is buffered per client,
 * and a wait for a writable socket starts when the system takes no more. Server and clients share
 * flags (held, failed, closing) that decide which steps still apply. Listening needs a password
 * set, and the code relies on running on the loop's thread.
 */
#include "host/runtime/netserver/socket_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <glib-unix.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

#include "foundation/loggers.h"
#include "foundation/text_format.h"
#include "platform/loop/message_loop.h"

using solvan::loop::MessageLoop;
using solvan::text::Trim;
using solvan::netserver::ConstantTimeEquals;
using solvan::netserver::kPreAuthBufferLimit;
using solvan::netserver::kReasonIncorrectPassword;
using solvan::netserver::kReasonInvalidCommand;
using solvan::netserver::kReasonLineTooLong;
using solvan::netserver::kReasonNotOnTime;
using solvan::netserver::kReasonPreAuthOverflow;
using solvan::netserver::kReasonQuit;
using solvan::netserver::kReasonReadError;
using solvan::netserver::kReasonSendOverflow;
using solvan::netserver::kReasonTerminated;
using solvan::netserver::kReasonTooManyClients;
using solvan::netserver::kReasonTooManyConnections;

namespace {

std::string ErrorText(int error) {
  char buffer[256];
  // This form of strerror_r returns a pointer that may lead to a fixed system text instead of the
  // buffer, so the result is what must be used.
  return strerror_r(error, buffer, sizeof buffer);
}

// Pending connections the system keeps before the loop accepts them; room
// for a burst of clients connecting at once.
constexpr int kListenBacklog = 128;
// Connections taken per wake-up, so a flood of connects leaves the loop time
// for other work.
constexpr int kAcceptsPerWakeUp = 64;
// How long accepting rests when the process runs out of descriptors.
constexpr uint32_t kAcceptPauseMs = 200;
// Failure records of addresses; the oldest idle ones go beyond this many.
constexpr size_t kMaxFailureRecords = 4096;
// Failures this long ago no longer raise the delay.
constexpr std::chrono::minutes kFailureMemory{15};
// An empty send buffer keeps at most this much memory.
constexpr size_t kKeptSendCapacity = 64 * 1024;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The descriptors the process has open.
int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  // With nothing counted, MakeRoomFor subtracts nothing from the descriptor limit except the
  // reserve.
  if (!dir) return 0;
  int count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the folder's own
}

// Changes a to z and leaves other bytes alone, so UTF-8 text survives and the result does not
// depend on the locale. It is why "pass" and "PASS" are the same command.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

// ---- A descriptor watched by the loop ----

// A source on the loop's context that reports one descriptor's readiness to a
// plain function; SetEvents changes what is watched without a new source.
struct TFdWatch {
  using Handler = void (*)(void* context, uint64_t argument, unsigned condition);

  TFdWatch(int fd, unsigned events, Handler handler, void* context, uint64_t argument)
      : handler_(handler), context_(context), argument_(argument), events_(events) {
    // No prepare or check function is needed: GLib dispatches a source when a descriptor added to
    // it is ready.
    static GSourceFuncs funcs = {nullptr, nullptr, &TFdWatch::Dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->owner = this;
    tag_ = g_source_add_unix_fd(source_, fd, static_cast<GIOCondition>(events));
    g_source_attach(source_, g_main_context_default());
  }
  ~TFdWatch() {
    // A handler may free its own watch while Dispatch is running. GLib holds a reference to the
    // source during dispatch, so the source can outlive the watch, and the cleared owner tells
    // Dispatch that nobody is left to call.
    reinterpret_cast<Source*>(source_)->owner = nullptr;
    g_source_destroy(source_);
    // Gives back the reference that g_source_new handed to the constructor; destroying alone only
    // detaches the source from the context.
    g_source_unref(source_);
  }
  TFdWatch(const TFdWatch&) = delete;
  TFdWatch& operator=(const TFdWatch&) = delete;

  void SetEvents(unsigned events) {
    if (events == events_) return;
    events_ = events;
    g_source_modify_unix_fd(source_, tag_, static_cast<GIOCondition>(events));
  }

 private:
  struct Source {
    GSource base;
    TFdWatch* owner;
  };

  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    TFdWatch* watch = reinterpret_cast<Source*>(source)->owner;
    if (!watch) return G_SOURCE_CONTINUE;
    // Hang-up and error conditions can appear here even when they were not asked for, because poll
    // reports them regardless. A held client, watched for nothing, is still noticed when its
    // connection breaks.
    const unsigned condition = g_source_query_unix_fd(source, watch->tag_);
    if (condition == 0) return G_SOURCE_CONTINUE;
    // The handler may free the watch: take what it needs first.
    Handler handler = watch->handler_;
    void* context = watch->context_;
    const uint64_t argument = watch->argument_;
    // Nothing may unwind through the loop's C frames.
    try {
      handler(context, argument, condition);
    } catch (const std::exception& e) {
      MainLogger->LogException("Network plugin server", e);
    } catch (...) {
      MainLogger->Log("Network plugin server : unknown exception");
    }
    // Keeps the source even after an exception; a watch ends through its destructor.
    return G_SOURCE_CONTINUE;
  }

  GSource* source_;
  gpointer tag_;
  Handler handler_;
  void* context_;
  uint64_t argument_;
  unsigned events_;
};

// ---- Lines ----

void TLineBuffer::Append(std::string_view bytes) {
  // Cut only moves an index, so text already cut is removed here, once per read and not once per
  // line.
  if (start_ > 0) {
    data_.erase(0, start_);
    start_ = 0;
  }
  data_.append(bytes);
}

// For "\r\nPASS\tx\r\nAB" the first call skips two bytes, returns "PASS\tx" and stops just after
// the CR. The second skips the LF, finds no line end and returns false with "AB" kept. Trimming
// also takes TABs at the ends, so empty fields at the end of a line are lost, and a line of blanks
// comes out empty.
bool TLineBuffer::Cut(std::string& line) {
  while (start_ < data_.size() && IsLineEnd(data_[start_])) ++start_;
  size_t end = start_;
  while (end < data_.size() && !IsLineEnd(data_[end])) ++end;
  if (end == data_.size()) return false;
  line = Trim(std::string_view(data_).substr(start_, end - start_));
  start_ = end + 1;
  // Once everything is consumed, the index returns to zero and the next Append has nothing to
  // erase.
  if (start_ == data_.size()) Clear();
  return true;
}

bool TLineBuffer::HasLine() const {
  size_t i = start_;
  while (i < data_.size() && IsLineEnd(data_[i])) ++i;
  for (; i < data_.size(); ++i)
    if (IsLineEnd(data_[i])) return true;
  return false;
}

void TLineBuffer::Clear() {
  data_.clear();
  start_ = 0;
}

// Runs over the longer length without stopping at a difference and gathers the differences in one
// value. The shorter text is padded with zeros, so unequal lengths must set a bit at the start;
// otherwise "a" would equal "a" followed by a zero byte.
bool solvan::netserver::ConstantTimeEquals(std::string_view a, std::string_view b) {
  const size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(ca ^ cb);
  }
  return diff == 0;
}

// ---- Client ----

TSocketClient::TSocketClient(int socket, const std::string& password, const std::string& peer_address)
    : socket_(socket),
      password_(password),
      peer_address_(peer_address),
      created_(std::chrono::steady_clock::now()),
      last_activity_(created_),
      name_(peer_address) {}

TSocketClient::~TSocketClient() { Disconnect(); }

void TSocketClient::Disconnect() {
  // The watch goes before the socket is closed, since the system may give the same descriptor
  // number to something else straight away.
  watch_.reset();
  if (socket_ >= 0) {
    ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
    // Marks the socket as gone, so a second call, such as the destructor's after CloseClient,
    // closes nothing twice.
    socket_ = -1;
  }
  // Others may still own the client after the server is gone; without this, a later Fail would
  // reach a freed server.
  server_ = nullptr;
}

// Takes one buffer per wake-up. Anything left keeps the socket readable and brings another
// wake-up, so a busy client cannot hold the loop.
bool TSocketClient::ReadData() {
  char buffer[2048];
  const ssize_t n = ::recv(socket_, buffer, sizeof buffer - 1, 0);
  if (n < 0) {
    // Nothing to read at this moment is no failure; the connection stays open.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    reason_ = errno == ECONNRESET ? kReasonTerminated : kReasonReadError;
    return false;
  }
  if (n == 0) {
    // The peer closed its side: the orderly end of a connection.
    if (reason_.empty()) reason_ = kReasonTerminated;
    return false;
  }
  return ReceiveData(std::string_view(buffer, static_cast<size_t>(n)));
}

bool TSocketClient::ReceiveData(std::string_view bytes) {
  if (failed_) return false;
  last_activity_ = std::chrono::steady_clock::now();
  // Drops the rest of this read from its first zero byte on: "AB\0CD" adds "AB". The next read is
  // taken as usual.
  const size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  received_.Append(bytes);
  AfterRead();
  // Measured before lines are cut, so commands sent along with the password count too: 1,000 bytes
  // held plus 30 new ones make 1,030 and end the connection.
  if (!authenticated_ && received_.Size() > kPreAuthBufferLimit) {
    reason_ = kReasonPreAuthOverflow;
    return false;
  }
  return ProcessReceived();
}

bool TSocketClient::ProcessReceived() {
  std::string line;
  for (;;) {
    // Both flags are tested before every line because the line before may have set them: a reply
    // may have overflowed the send buffer, or a wrong password may have put the client on hold. A
    // held client returns true, since its timer closes it, and its remaining lines stay uncut.
    if (failed_) return false;
    if (held_) return true;
    if (!received_.Cut(line)) break;
    if (authenticated_ && max_line_ > 0 && line.size() > max_line_) {
      reason_ = kReasonLineTooLong;
      return false;
    }
    if (!ProcessLine(line)) return false;
  }
  // Cut has found no further line end, so what remains is one unfinished line. Without this test,
  // a client that sends no line end could make the buffer grow without limit.
  if (authenticated_ && max_line_ > 0 && received_.Size() > max_line_) {
    reason_ = kReasonLineTooLong;
    return false;
  }
  return !failed_;
}

// Splits at each TAB and keeps empty fields between them. "PASS\tpw\tbob" becomes three fields,
// and once the command is taken off, field 0 is "pw" and field 1 is "bob". An empty line is
// accepted and ignored.
bool TSocketClient::ProcessLine(const std::string& line) {
  fields_.Clear();
  if (line.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields_.Add(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  const std::string command = UpperAscii(fields_[0]);
  fields_.Delete(0);

  if (authenticated_) {
    if (command == "QUIT") {
      reason_ = kReasonQuit;
      return false;
    }
    return HandleCommand(command, fields_);
  }
  if (command != "PASS") {
    reason_ = kReasonInvalidCommand;
    return false;
  }
  // No password authenticates nobody.
  const bool correct = !password_.empty() && ConstantTimeEquals(fields_[0], password_);
  // Returning true keeps the connection open so that the answer can be delayed; HoldRejected has
  // set the timer that closes it. A client without a server has no timer and ends at once.
  if (!correct) {
    reason_ = kReasonIncorrectPassword;
    if (!server_) return false;
    server_->HoldRejected(*this);
    return true;
  }
  // Asked after the password check, so wrong passwords are still recorded and delayed while the
  // server is full.
  if (server_ && !server_->MayAuthenticate()) {
    reason_ = kReasonTooManyClients;
    return false;
  }
  // Set before the reply and the event, so the handler sees a logged-in client, and "OK" goes into
  // the send buffer ahead of anything the handler sends.
  authenticated_ = true;
  SendLine("OK");
  // The name given by the client is joined to its address; without a name field the result starts
  // with "@".
  name_ = fields_[1] + "@" + peer_address_;
  if (OnAuthenticated) OnAuthenticated(this);
  return true;
}

bool TSocketClient::HandleCommand(const std::string& command, const TNoFailStringList& fields) {
  // Without a handler, or when the handler leaves the result alone, the connection goes on.
  bool result = true;
  if (OnCommand) OnCommand(this, command, fields, result);
  return result;
}

void TSocketClient::SendLine(std::string_view text) {
  if (failed_) return;
  // Counts the CR LF. A single line longer than the limit fails even when nothing is pending.
  const size_t need = text.size() + 2;
  if (max_pending_ > 0 && PendingCount() + need > max_pending_) {
    Fail(kReasonSendOverflow);
    return;
  }
  // Sent bytes are removed once they make up at least half the buffer, so no more bytes are moved
  // than were sent. With 100 bytes of which 60 are sent, 40 move.
  if (out_start_ > 0 && out_start_ >= out_.size() / 2) {
    out_.erase(0, out_start_);
    out_start_ = 0;
  }
  out_.append(text);
  out_.append("\r\n");
  FlushPending();
}

void TSocketClient::SendFields(const TStringList& fields) {
  std::string line;
  for (const auto& item : fields.Items()) {
    line += item.Text;
    line += '\t';
  }
  SendLine(line);
}

void TSocketClient::FlushPending() {
  if (!can_send_ || socket_ < 0) return;
  while (PendingCount() > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error code; otherwise SIGPIPE
    // could end the process.
    const ssize_t n = ::send(socket_, out_.data() + out_start_, PendingCount(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_start_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Stops further attempts until the socket is writable again; UpdateWatch asks the loop to
      // report that, and ResumeSending carries on.
      can_send_ = false;
      UpdateWatch();
    }
    // Any other error leaves the rest for the disconnect.
    break;
  }
  if (PendingCount() == 0) {
    out_start_ = 0;
    // Clearing a string normally keeps its memory, so a buffer that grew large is swapped for an
    // empty one.
    if (out_.capacity() > kKeptSendCapacity)
      std::string().swap(out_);
    else
      out_.clear();
  }
}

void TSocketClient::ResumeSending() {
  // Must be set before the flush, which does nothing while it is false. If the socket fills up
  // again, the flush turns the wait back on.
  can_send_ = true;
  UpdateWatch();
  FlushPending();
}

// Leaves the actual closing to the loop, because SendLine may be running inside a handler that
// still uses the client. Until then the flag refuses further input and output, and the pending
// bytes are dropped.
void TSocketClient::Fail(const char* reason) {
  failed_ = true;
  reason_ = reason;
  std::string().swap(out_);
  out_start_ = 0;
  if (server_) server_->CloseLater(*this);
}

void TSocketClient::UpdateWatch() {
  // Writability is watched only while output is blocked; an idle socket is nearly always writable
  // and would wake the loop again and again. A held client with no blocked output is watched for
  // neither.
  if (watch_) watch_->SetEvents((reading_ ? G_IO_IN : 0) | (can_send_ ? 0 : G_IO_OUT));
}

// ---- Server ----

struct TSocketServer::FailureRecord {
  unsigned count = 0;
  std::chrono::steady_clock::time_point last_failure;
};

TSocketServer::TSocketServer(ClientFactory client_class, uint16_t port, const std::string& password)
    : client_class_(std::move(client_class)), port_(port), password_(password) {
  target_ = MessageLoop::Instance().RegisterTarget();
  StartTimer(5000);
}

// The timers' functions hold a bare pointer to the server, so each timer must be killed before the
// object goes. Destroying the target drops closings still posted by CloseLater.
TSocketServer::~TSocketServer() {
  MessageLoop& loop = MessageLoop::Instance();
  loop.KillTimer(timer_);
  StopListening();
  for (auto& [serial, timer] : rejection_timers_) loop.KillTimer(timer);
  loop.DestroyTarget(target_);
}

void TSocketServer::StartTimer(uint32_t interval_ms) {
  MessageLoop& loop = MessageLoop::Instance();
  if (timer_) loop.KillTimer(timer_);
  timer_ = loop.AddTimer(interval_ms, true, [this] { CheckAuthentication(); });
}

void TSocketServer::SetAuthenticationTime(std::chrono::milliseconds age, uint32_t timer_interval_ms) {
  auth_time_ = age;
  StartTimer(timer_interval_ms);
}

void TSocketServer::SetFailureDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
  first_delay_ = first;
  longest_delay_ = longest;
}

void TSocketServer::SetClientLimits(size_t max_line_length, size_t max_pending_output) {
  max_line_ = max_line_length;
  max_pending_ = max_pending_output;
}

void TSocketServer::SetConnectionLimits(int pending_per_address, int pending, int authenticated) {
  max_pending_per_address_ = pending_per_address;
  max_pending_clients_ = pending;
  max_authenticated_ = authenticated;
}

void TSocketServer::SetActive(bool active) {
  if (active == Active()) return;
  if (active)
    StartListening();
  else
    StopListening();
}

void TSocketServer::StartListening() {
  if (password_.empty()) throw std::runtime_error("Failed to start server : no password is set");
  // Non-blocking, so that accepting ends with EAGAIN when no connection waits; close-on-exec keeps
  // the socket out of programs the process starts.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    throw std::runtime_error(
        Format("Failed to start server : %s", {Format("Exception while creating socket : %s", {ErrorText(errno)})}));
  }
  std::string error;
  // Lets the server bind its port again while old connections on it are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port_);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = Format("Exception while binding socket to port %d : %s", {static_cast<int32_t>(port_), ErrorText(errno)});
  } else if (::listen(s, kListenBacklog) != 0) {
    error = Format("Exception while listening : %s", {ErrorText(errno)});
  }
  if (!error.empty()) {
    ::close(s);
    throw std::runtime_error(Format("Failed to start server : %s", {error}));
  }
  socklen_t length = sizeof address;
  // Replaces port 0 with the port the system chose, so stopping and starting again asks for that
  // same port.
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) port_ = ntohs(address.sin_port);
  listen_socket_ = s;
  // Counted after the listening socket is open, so that one belongs to the base and not to the
  // room left for clients.
  base_descriptors_ = OpenDescriptors();
  listen_watch_ = std::make_unique<TFdWatch>(
      s, G_IO_IN,
      [](void* context, uint64_t, unsigned) { static_cast<TSocketServer*>(context)->AcceptClients(); }, this, 0);
}

void TSocketServer::StopListening() {
  listen_watch_.reset();
  if (accept_timer_) {
    MessageLoop::Instance().KillTimer(accept_timer_);
    accept_timer_ = 0;
  }
  // The tables are emptied before any client is disconnected, so a lookup by serial finds nobody.
  // Rejection timers still running after a stop therefore close nothing.
  auto clients = std::move(clients_);
  clients_.clear();
  by_serial_.clear();
  // Explicit, since a client that someone else still owns would otherwise keep its socket open.
  for (auto& [socket, client] : clients) client->Disconnect();
  clients.clear();
  if (listen_socket_ >= 0) {
    ::close(listen_socket_);
    listen_socket_ = -1;
  }
}

void TSocketServer::AcceptClients() {
  // The listening socket is tested on each pass because an event handler may have stopped the
  // server. Connections beyond the limit per wake-up keep the socket readable and are taken next
  // time.
  for (int i = 0; i < kAcceptsPerWakeUp && listen_socket_ >= 0; ++i) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int s =
        ::accept4(listen_socket_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        PauseAccepting();
        return;
      }
      continue;  // a connection that failed before it was taken
    }
    char text[INET_ADDRSTRLEN] = "";
    if (address.sin_family == AF_INET) ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    if (!MakeRoomFor(text, s)) {
      ::close(s);
      continue;
    }
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);

    std::shared_ptr<TSocketClient> client;
    // Until a client exists, nothing else owns the descriptor, so it is closed here when the
    // factory throws or returns none.
    try {
      client = client_class_(s, password_, text);
    } catch (...) {
      ::close(s);
      throw;
    }
    if (!client) {
      ::close(s);
      continue;
    }
    client->server_ = this;
    client->serial_ = next_serial_++;
    client->max_line_ = max_line_;
    client->max_pending_ = max_pending_;
    // The watch carries the serial and not the client or its socket. Socket numbers are reused but
    // serials are not, so a late event cannot reach a newer client.
    client->watch_ = std::make_unique<TFdWatch>(
        s, G_IO_IN,
        [](void* context, uint64_t serial, unsigned condition) {
          auto* server = static_cast<TSocketServer*>(context);
          server->ClientReady(serial, condition);
        },
        this, client->serial_);
    // Both tables are filled before the event, so its handler can already look the client up or
    // close it.
    clients_[s] = client;
    by_serial_[client->serial_] = s;
    if (OnClientConnect) OnClientConnect(this, client.get());
  }
}

// The client asking is not yet marked as logged in: with a cap of 64, the 64th sees 63 and passes,
// and the next sees 64 and is refused.
bool TSocketServer::MayAuthenticate() const {
  int authenticated = 0;
  for (const auto& [socket, client] : clients_)
    if (client->authenticated_) ++authenticated;
  return authenticated < max_authenticated_;
}

int TSocketServer::OldestIdlePending(const std::string& address) const {
  int oldest = -1;
  std::chrono::steady_clock::time_point since{};
  for (const auto& [socket, client] : clients_) {
    const TSocketClient& c = *client;
    // Held clients are left out because closing them would cut their delay short, and closing ones
    // are already on their way out.
    if (c.authenticated_ || c.held_ || c.closing_ || (!address.empty() && c.peer_address_ != address)) continue;
    if (oldest < 0 || c.last_activity_ < since) {
      oldest = socket;
      since = c.last_activity_;
    }
  }
  return oldest;
}

bool TSocketServer::MakeRoomFor(const std::string& address, int socket) {
  // Connections may take what the process had not opened when the server
  // started, less the reserve. The system hands out the lowest free
  // descriptor, so a socket numbered at or above the line of the reserve
  // also means that the process has opened more since.
  rlimit limit{};
  int line = INT32_MAX, room = INT32_MAX;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // With a limit of 1,024 the line is 960; if 20 descriptors were open at the start, the room is
    // 940 clients. Without a limit both values stay at the maximum and have no effect.
    line = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT32_MAX)) - solvan::netserver::kDescriptorReserve;
    room = line - base_descriptors_;
  }
  bool over_reserve = socket >= line;
  // Counts afresh on each pass, since reading from or closing a client can change the table, log a
  // client in or put it on hold.
  for (;;) {
    over_reserve = over_reserve || static_cast<int>(clients_.size()) >= room;
    int pending = 0, from_address = 0, held = 0;
    for (const auto& [s, client] : clients_) {
      if (client->authenticated_ || client->closing_) continue;
      if (client->held_) {
        if (client->peer_address_ == address) ++held;
        continue;
      }
      ++pending;
      if (client->peer_address_ == address) ++from_address;
    }
    // Closing a held client would answer its wrong password early; an
    // address with that many waiting for their answer guesses no more now.
    if (held >= solvan::netserver::kMaxHeldPerAddress) return false;
    const bool over_total = over_reserve || pending >= max_pending_clients_;
    if (!over_total && from_address < max_pending_per_address_) return true;
    // When the total or the reserve is the problem, any address may lose a connection; otherwise
    // the newcomer's own address must give one up.
    const int victim = OldestIdlePending(over_total ? std::string() : address);
    if (victim < 0) return false;
    int waiting = 0;
    if (::ioctl(victim, FIONREAD, &waiting) == 0 && waiting > 0) {
      // Not idle after all: its bytes (a login, most likely) are read first.
      ClientReady(ClientBySocket(victim)->serial_, G_IO_IN);
      continue;
    }
    CloseClient(victim, kReasonTooManyConnections);
    // Clears the result of the socket number test; the next pass still compares the client count
    // with the room.
    over_reserve = false;  // a descriptor is free again for this socket's
  }
}

void TSocketServer::PauseAccepting() {
  // Out of descriptors: the listening socket stays readable, so watching it
  // now would spin the loop. Rest a moment instead.
  if (!listen_watch_ || accept_timer_) return;
  listen_watch_->SetEvents(0);
  accept_timer_ = MessageLoop::Instance().AddTimer(kAcceptPauseMs, false, [this] {
    accept_timer_ = 0;
    if (listen_watch_) listen_watch_->SetEvents(G_IO_IN);
  });
}

std::shared_ptr<TSocketClient> TSocketServer::FindClient(uint64_t serial) const {
  auto it = by_serial_.find(serial);
  if (it == by_serial_.end()) return nullptr;
  auto client = clients_.find(it->second);
  // The serial is compared as well, in case the socket number now belongs to another client.
  if (client == clients_.end() || client->second->serial_ != serial) return nullptr;
  return client->second;
}

void TSocketServer::ClientReady(uint64_t serial, unsigned condition) {
  // This reference keeps the client alive to the end of the call, even when a handler closes it.
  std::shared_ptr<TSocketClient> client = FindClient(serial);
  if (!client) return;
  const int socket = client->Socket();
  // Reading comes before the hang-up test, so that bytes sent just before the peer left are still
  // processed.
  if ((condition & G_IO_IN) && client->reading_) {
    bool keep;
    try {
      keep = client->ReadData();
    } catch (const std::exception& e) {
      MainLogger->LogException(Format("Network client %s", {client->Name()}), e);
      client->SetReason(e.what());
      keep = false;
    }
    if (!keep) {
      CloseClient(socket);
      return;
    }
  } else if (condition & (G_IO_HUP | G_IO_ERR)) {
    // Nothing left to read: the connection is gone.
    // A held client keeps the reason it is held for.
    CloseClient(socket, client->held_ ? std::string() : std::string(kReasonTerminated));
    return;
  }
  // Looked up again because a command handler may have closed the client during the read.
  if ((condition & G_IO_OUT) && FindClient(serial)) client->ResumeSending();
}

TSocketClient* TSocketServer::ClientBySocket(int socket) const {
  auto it = clients_.find(socket);
  return it == clients_.end() ? nullptr : it->second.get();
}

void TSocketServer::CloseClient(int socket, const std::string& reason) {
  auto it = clients_.find(socket);
  // The flag stops a second disconnect event when the handler itself asks to close the same
  // client.
  if (it == clients_.end() || it->second->closing_) return;
  std::shared_ptr<TSocketClient> client = it->second;
  client->closing_ = true;
  if (!reason.empty()) client->reason_ = reason;
  // The client goes even when the event handler fails.
  auto remove = [&] {
    if (auto timer = rejection_timers_.find(client->serial_); timer != rejection_timers_.end()) {
      MessageLoop::Instance().KillTimer(timer->second);
      rejection_timers_.erase(timer);
    }
    // The table is searched again because the handler may have changed it, for example by stopping
    // the server.
    auto at = clients_.find(socket);
    if (at != clients_.end() && at->second == client) clients_.erase(at);
    by_serial_.erase(client->serial_);
    client->Disconnect();
  };
  try {
    // Fired while the client is still in the tables, so the handler can read its name and reason.
    if (OnClientDisconnect) OnClientDisconnect(this, client.get());
  } catch (...) {
    remove();
    throw;
  }
  remove();
}

void TSocketServer::CloseLater(const TSocketClient& client) {
  // Keeps the number, not the reference, since the client may be gone when the loop gets to it.
  const uint64_t serial = client.serial_;
  MessageLoop::Instance().PostTo(target_, [this, serial] {
    if (auto c = FindClient(serial)) CloseClient(c->Socket());
  });
}

void TSocketServer::CheckAuthentication() {
  const auto now = std::chrono::steady_clock::now();
  // Collected first, because closing clients changes the table being walked. As age is tested only
  // on timer ticks, a client can outstay the limit: with 5 seconds for both, one that connects 1
  // second after a tick is 4 seconds old at the next and is closed at 9.
  std::vector<int> late;
  for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
    const TSocketClient& c = *it->second;
    if (!c.authenticated_ && !c.held_ && now - c.created_ >= auth_time_) late.push_back(it->first);
  }
  for (int socket : late) CloseClient(socket, kReasonNotOnTime);
}

// ---- Delays after wrong passwords ----
//
// Every password is checked the moment it arrives, and a right one is
// answered at once. A wrong one is answered (the connection closed) only
// after a delay that doubles with each recent failure from its address, up
// to the longest; the client is held meanwhile and spared the authentication
// time-out, since it sent its password in time. Guessing from one address is
// slowed without keeping anyone else on that address from logging in.
void TSocketServer::HoldRejected(TSocketClient& client) {
  const auto now = std::chrono::steady_clock::now();
  auto it = failures_.find(client.peer_address_);
  if (it == failures_.end()) {
    // Keeps the table bounded, however many addresses fail.
    if (failures_.size() >= kMaxFailureRecords) {
      // Forget the address whose last failure is oldest.
      auto oldest = failures_.begin();
      for (auto f = failures_.begin(); f != failures_.end(); ++f)
        if (f->second->last_failure < oldest->second->last_failure) oldest = f;
      failures_.erase(oldest);
    }
    it = failures_.emplace(client.peer_address_, std::make_unique<FailureRecord>()).first;
  }
  FailureRecord& record = *it->second;
  // After a quiet spell the count starts over, so this failure earns the first delay again.
  if (record.count > 0 && now - record.last_failure > kFailureMemory) record.count = 0;
  ++record.count;
  record.last_failure = now;
  auto delay = first_delay_;
  // With the default delays, failures in a row wait 1, 2, 4, 8 and 16 seconds, then stay at 16.
  // Stopping at the longest delay also keeps the doubling from overflowing.
  for (unsigned i = 1; i < record.count && delay < longest_delay_; ++i) delay *= 2;
  delay = std::min(delay, longest_delay_);

  client.held_ = true;
  // Input is no longer watched, since unread bytes would wake the loop throughout the delay.
  client.reading_ = false;
  client.UpdateWatch();
  const uint64_t serial = client.serial_;
  const auto ms = static_cast<uint32_t>(std::max<int64_t>(1, delay.count()));
  rejection_timers_[serial] = MessageLoop::Instance().AddTimer(ms, false, [this, serial] {
    rejection_timers_.erase(serial);
    // No reason is passed, so the client keeps the one set when its password was refused.
    if (auto c = FindClient(serial)) CloseClient(c->Socket());
  });
}
