/*
 * Exercises the line-based TCP server: login by password, cutting of lines, limits on size, time
 * and connections, buffered output, and stopping and starting again. The fixture's handlers copy
 * each event into vectors, and the tests run the message loop until those vectors hold what they
 * wait for. Most clients are peers on the same thread, whose reads run the loop, while one test
 * uses threads and another a child process for clients that must act on their own. The last two
 * tests check the line buffer and the password comparison without a network.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime/netserver/socket_server.h"
#include "host/runtime/netserver/tests/net_test_peer.h"
#include "platform/loop/message_loop.h"

using solvan::loop::MessageLoop;
using solvan::netserver::ConstantTimeEquals;
using solvan::netserver::kDefaultMaxLineLength;

using namespace std::chrono_literals;

namespace {

// A copy of what the client reports during its disconnect event. The client object is freed
// afterwards, so tests cannot ask it later.
struct Disconnect {
  std::string name, reason;
  bool authenticated;
};

class SocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start("pw"); }
  void TearDown() override { server.reset(); }

  // Also called inside a test to replace the running server. The vectors belong to the fixture and
  // keep their entries, so such a test clears them itself.
  void Start(const std::string& password) {
    server = std::make_unique<TSocketServer>(TSocketServer::ClientClass<TSocketClient>(), 0, password);
    // Handlers for a single client are attached as it connects, before its first line is handled,
    // so no login or command goes unrecorded.
    server->OnClientConnect = [this](TSocketServer*, TSocketClient* client) {
      connects.push_back(client->Name());
      client->OnAuthenticated = [this](TSocketClient* c) { authenticated.push_back(c->Name()); };
      client->OnCommand = [this](TSocketClient*, const std::string& command, const TNoFailStringList& fields,
                                 bool& result) {
        // The command and its fields are joined with "|", so an empty field stays visible:
        // "three", "" and "c" become "THREE||c".
        std::string text = command;
        for (const auto& item : fields.Items()) text += "|" + item.Text;
        commands.push_back(text);
        // A handler ends the connection by setting result to false. BYE is the tests' own command
        // for this.
        if (command == "BYE") result = false;
      };
    };
    server->OnClientDisconnect = [this](TSocketServer*, TSocketClient* client) {
      disconnects.push_back({client->Name(), client->Reason(), client->Authenticated()});
    };
    // Comes last, so that no client can connect before the handlers are in place.
    server->SetActive(true);
  }

  std::unique_ptr<TestPeer> Connect() { return std::make_unique<TestPeer>(server->Port()); }
  std::unique_ptr<TestPeer> Login(const std::string& name = "bob") {
    auto peer = Connect();
    peer->SendLine("PASS\tpw\t" + name);
    EXPECT_EQ(peer->ReadLine(), "OK");
    return peer;
  }
  bool WaitFor(const std::function<bool()>& done, int timeout_ms = 3000) { return loop.RunUntil(done, timeout_ms); }
  // n is the total since the vector was last cleared, not the number of new ones: a second dropped
  // client is awaited with 2.
  bool WaitDisconnects(size_t n, int timeout_ms = 3000) {
    return WaitFor([&] { return disconnects.size() >= n; }, timeout_ms);
  }
  bool WaitCommands(size_t n) {
    return WaitFor([&] { return commands.size() >= n; });
  }
  // The one client's server side (tests with a single connection).
  TSocketClient* OnlyClient() {
    WaitFor([&] { return server->ClientCount() == 1; });
    // Clients are looked up by socket number, so the numbers are tried in turn. The first hit is
    // the right one only while a single client is connected.
    for (int fd = 0; fd < 65536; ++fd)
      if (auto* c = server->ClientBySocket(fd)) return c;
    return nullptr;
  }

  MessageLoop& loop = MessageLoop::Instance();
  std::unique_ptr<TSocketServer> server;
  std::vector<std::string> connects, authenticated, commands;
  std::vector<Disconnect> disconnects;
};

}  // namespace

TEST_F(SocketServerTest, FirstLineDecidesTheConnection) {
  // The cases show that the command's case does not matter but the password's does, that blank
  // lines before the login are skipped, and that any other first command ends the connection.
  struct Case {
    const char* sent;
    const char* reason;  // empty: authenticated
    const char* name;
  } cases[] = {
      {"PASS\tpw\tbob\r\n", "", "bob@127.0.0.1"},
      {"pass\tpw\tamy\r\n", "", "amy@127.0.0.1"},
      {"\r\n\n  PASS\tpw\tcarl  \n", "", "carl@127.0.0.1"},
      {"PASS\tPW\tbob\r\n", "Incorrect password", "127.0.0.1"},
      {"PASS\r\n", "Incorrect password", "127.0.0.1"},
      {"PASS\tpw2\tbob\r\n", "Incorrect password", "127.0.0.1"},
      {"QUIT\r\n", "Non-authenticated client issued an invalid command", "127.0.0.1"},
      {"ADDMASK\t*\r\n", "Non-authenticated client issued an invalid command", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    Start("pw");  // a fresh server: wrong passwords would delay the next case
    // These still hold the previous case's events, which would satisfy the waits and checks below
    // too early.
    disconnects.clear();
    authenticated.clear();
    auto peer = Connect();
    peer->Send(c.sent);
    if (*c.reason == '\0') {
      EXPECT_EQ(peer->ReadLine(), "OK");
      ASSERT_EQ(authenticated.size(), 1u);
      EXPECT_EQ(authenticated[0], c.name);
      EXPECT_TRUE(disconnects.empty());
    } else {
      EXPECT_TRUE(peer->WaitClosed());
      // Buffered() holds whatever arrived, even half a line, so an empty buffer proves that not
      // one byte was sent back.
      EXPECT_TRUE(peer->Buffered().empty()) << "failures are answered only by closing";
      ASSERT_TRUE(WaitDisconnects(1));
      EXPECT_EQ(disconnects[0].reason, c.reason);
      EXPECT_EQ(disconnects[0].name, c.name);
      EXPECT_TRUE(authenticated.empty());
    }
  }
}

TEST_F(SocketServerTest, EmptyPasswordNeverAuthenticates) {
  TSocketServer open(TSocketServer::ClientClass<TSocketClient>(), 0, "");
  try {
    open.SetActive(true);
    FAIL() << "a server without a password started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to start server : no password is set");
  }
  EXPECT_FALSE(open.Active());

  // A client given no password refuses the bare "PASS" too.
  TSocketClient client(-1, "", "10.0.0.1");
  // The client is fed directly and has no socket. A false return tells the caller to end the
  // connection, and Reason() says why.
  EXPECT_FALSE(client.ReceiveData("PASS\r\n"));
  EXPECT_EQ(client.Reason(), "Incorrect password");
  EXPECT_FALSE(client.Authenticated());
}

TEST_F(SocketServerTest, LinesAreCutWhereverTheSendsBreak) {
  auto peer = Login();
  // The second line is broken inside its command: "TW" stays behind until the next send brings
  // "o", and together they become TWO.
  peer->Send("ONE\ta\r\nTW");
  ASSERT_TRUE(WaitCommands(1));
  loop.RunUntil([] { return false; }, 50);
  EXPECT_EQ(commands.size(), 1u) << "half a line waits for its end";
  // The empty line between the two LFs gives no command. FOUR is ended by its CR alone, so the
  // next send starts a new line, which is trimmed from "\t five \t" to "five".
  peer->Send("o\tb\r\nthree\t\tc\n\nFOUR\r");
  peer->Send("\t five \t\r\n");
  ASSERT_TRUE(WaitCommands(5));
  EXPECT_EQ(commands, (std::vector<std::string>{"ONE|a", "TWO|b", "THREE||c", "FOUR", "FIVE"}))
      << "commands in upper case, empty fields kept, line trimmed";

  peer->SendLine("QUIT");
  EXPECT_TRUE(peer->WaitClosed());
  ASSERT_TRUE(WaitDisconnects(1));
  EXPECT_EQ(disconnects[0].reason, "Client quit");
  EXPECT_EQ(disconnects[0].name, "bob@127.0.0.1");
  EXPECT_TRUE(disconnects[0].authenticated);
}

TEST_F(SocketServerTest, CommandHandlerMayEndTheConnection) {
  auto peer = Login();
  // Both lines go out in one send, so AFTER can already be in the server's buffer when BYE ends
  // the connection. It must then be dropped, not handled.
  peer->Send("BYE\r\nAFTER\r\n");
  EXPECT_TRUE(peer->WaitClosed());
  ASSERT_TRUE(WaitDisconnects(1));
  EXPECT_EQ(commands, std::vector<std::string>{"BYE"}) << "nothing after the ending command";
}

TEST_F(SocketServerTest, PeerClosingIsReportedOnce) {
  auto peer = Login();
  peer->Close();
  ASSERT_TRUE(WaitDisconnects(1));
  // Gives a second report time to appear. The wait above would already be content with the first.
  loop.RunUntil([] { return false; }, 50);
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0].reason, "Client terminated connection");
  EXPECT_EQ(server->ClientCount(), 0);
}

TEST_F(SocketServerTest, FailingDisconnectHandlerStillFreesTheClient) {
  // The exception leaves the handler in the middle of the disconnect, and the client must be freed
  // all the same, or ClientCount would stay at 1.
  server->OnClientDisconnect = [](TSocketServer*, TSocketClient*) { throw std::runtime_error("handler failed"); };
  auto peer = Connect();
  peer->SendLine("HELLO");
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_TRUE(WaitFor([&] { return server->ClientCount() == 0; }));
  auto next = Login();  // the server goes on
}

TEST_F(SocketServerTest, UnauthenticatedTextIsLimited) {
  {
    auto peer = Connect();
    // There is no line end in this text, so nothing can be cut from it and all 1,024 bytes stay in
    // the buffer.
    peer->Send(std::string(1024, 'x'));
    loop.RunUntil([] { return false; }, 100);
    EXPECT_EQ(server->ClientCount(), 1) << "1,024 bytes are allowed";
    // Byte 1,025 is the first one over the limit.
    peer->Send("y");
    EXPECT_TRUE(peer->WaitClosed());
    ASSERT_TRUE(WaitDisconnects(1));
    EXPECT_EQ(disconnects[0].reason, "Non-authenticated client buffer overflow");
  }
  {
    // The limit holds even when a valid password stands in the same text.
    auto peer = Connect();
    // 13 bytes of login and 1,100 more make 1,113, which is over 1,024. The size has to be checked
    // before any line is cut, or the password would be accepted first.
    peer->Send("PASS\tpw\tbob\r\n" + std::string(1100, 'z'));
    EXPECT_TRUE(peer->WaitClosed());
    ASSERT_TRUE(WaitDisconnects(2));
    EXPECT_EQ(disconnects[1].reason, "Non-authenticated client buffer overflow");
    EXPECT_TRUE(authenticated.empty());
  }
}

TEST_F(SocketServerTest, AuthenticatedLinesAreLimited) {
  // Set before the peer connects. The first value is the longest line allowed, the second the most
  // output that may wait for a client.
  server->SetClientLimits(100, 1 << 20);
  auto peer = Login();
  // Exactly at the limit, so still accepted. The line comes back in capitals because it is all
  // command.
  peer->SendLine(std::string(100, 'a'));
  ASSERT_TRUE(WaitCommands(1));
  EXPECT_EQ(commands[0], std::string(100, 'A'));

  peer->Send(std::string(60, 'b'));
  // 60 + 60 = 120 characters without a line end: the client is dropped as soon as the line cannot
  // fit, without waiting for it to finish.
  peer->Send(std::string(60, 'b'));
  EXPECT_TRUE(peer->WaitClosed());
  ASSERT_TRUE(WaitDisconnects(1));
  EXPECT_EQ(disconnects[0].reason, "Line too long");
  EXPECT_EQ(commands.size(), 1u);
}

TEST_F(SocketServerTest, SilentClientIsDroppedWhenItsTimeIsUp) {
  server->SetAuthenticationTime(300ms, 100);
  auto silent = Connect();
  auto member = Login();
  // Taken after the member's login, when part of the silent client's 300 ms has already passed.
  // The lower bound is therefore 250 ms, and the upper one leaves room for a slow machine.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent->WaitClosed(3000));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 2500ms);
  ASSERT_TRUE(WaitDisconnects(1));
  EXPECT_EQ(disconnects[0].reason, "Not authenticated on time");

  // Runs past the 300 ms once more, so the member has outstayed the time limit and would be gone
  // if it still applied after the login.
  loop.RunUntil([] { return false; }, 400);
  EXPECT_EQ(disconnects.size(), 1u) << "an authenticated client stays";
  member->SendLine("STILL\there");
  EXPECT_TRUE(WaitCommands(1));
}

TEST_F(SocketServerTest, ClientThatStopsReadingIsCutOffWithoutHoldingOthers) {
  constexpr size_t kLimit = 256 * 1024;
  server->SetClientLimits(kDefaultMaxLineLength, kLimit);
  // The small receive buffer makes the connection fill up early. This peer never reads, not even
  // its "OK", so the login is awaited on the server's side.
  auto stalled = std::make_unique<TestPeer>(server->Port(), 4096);
  stalled->SendLine("PASS\tpw\tstalled");
  ASSERT_TRUE(WaitFor([&] { return authenticated.size() == 1; }));
  // Has to be fetched before the second client connects, while a single one exists.
  TSocketClient* stalled_client = OnlyClient();
  ASSERT_NE(stalled_client, nullptr);
  auto reader = Login("reader");
  TSocketClient* reader_client = nullptr;
  for (int fd = 0; fd < 65536 && !reader_client; ++fd)
    if (auto* c = server->ClientBySocket(fd); c && c != stalled_client) reader_client = c;
  ASSERT_NE(reader_client, nullptr);

  // Far more than the socket buffers hold: sending never waits, the
  // pending output stays under the limit, and the client is closed.
  const std::string line(4000, 'm');
  size_t most_pending = 0;
  // At most 4,000 lines of 4,000 characters, 16 million bytes or about 61 times the limit. The
  // test on disconnects also protects stalled_client: the loop runs inside the reader's ReadLine,
  // and after a disconnect event the pointer may no longer be used.
  for (int i = 0; i < 4000 && disconnects.empty(); ++i) {
    stalled_client->SendLine(line);
    most_pending = std::max(most_pending, stalled_client->PendingCount());
    // The stalled client has output waiting at this point, so a server that blocked on it would
    // not deliver the ping in time.
    if (i % 100 == 99) {
      reader_client->SendLine("ping");
      ASSERT_EQ(reader->ReadLine(2000), "ping") << "the other client is served at once";
    }
  }
  EXPECT_LE(most_pending, kLimit);
  ASSERT_TRUE(WaitDisconnects(1));
  EXPECT_EQ(disconnects[0].reason, "Send buffer overflow");
  EXPECT_EQ(disconnects[0].name, "stalled@127.0.0.1");
  reader_client->SendLine("still");
  EXPECT_EQ(reader->ReadLine(), "still");
}

TEST_F(SocketServerTest, OutputWaitsForTheSocketAndArrivesWhole) {
  auto peer = std::make_unique<TestPeer>(server->Port(), 4096);
  peer->SendLine("PASS\tpw\tbob");
  ASSERT_TRUE(WaitFor([&] { return authenticated.size() == 1; }));
  TSocketClient* client = OnlyClient();
  ASSERT_NE(client, nullptr);
  TStringList fields;
  fields.Add("MSG");
  fields.Add("");
  const std::string value(3000, 'x');
  fields.Add(value);
  const int kLines = 2000;
  // The message loop does not run here, so the peer cannot read in between. 2,000 lines of 3,008
  // bytes make about 6 million, far beyond the small receive buffer, and the rest has to wait in
  // the client.
  for (int i = 0; i < kLines; ++i) client->SendFields(fields);
  EXPECT_FALSE(client->CanSend()) << "the socket filled up";
  EXPECT_GT(client->PendingCount(), 0u);
  EXPECT_EQ(peer->ReadLine(), "OK");
  for (int i = 0; i < kLines; ++i) {
    auto line = peer->ReadLine();
    ASSERT_TRUE(line.has_value()) << i;
    // Each field is followed by a tab, the last one too, and the empty second field shows as two
    // tabs in a row.
    ASSERT_EQ(*line, "MSG\t\t" + value + "\t");
  }
  // Once the peer has read the last line, nothing may be left waiting and the client must accept
  // output again.
  EXPECT_EQ(client->PendingCount(), 0u);
  EXPECT_TRUE(client->CanSend());
}

TEST_F(SocketServerTest, ManyClientsAtOnceAreAllAnswered) {
  constexpr int kClients = 200;
  // More at once from one address than its caps allow by default.
  server->SetConnectionLimits(kClients, kClients, kClients);
  // Read once before the threads start, so that they share only the number and never touch the
  // server object.
  const uint16_t port = server->Port();
  std::atomic<int> served{0}, refused{0}, finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // Uses plain blocking sockets, because TestPeer runs the message loop, which here belongs to
    // the test's main thread.
    threads.emplace_back([&, i] {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A reply that never comes ends the read after 15 seconds and counts as refused, so no
      // thread waits for ever.
      timeval timeout{15, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool ok = false;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string pass = "PASS\tpw\tc" + std::to_string(i) + "\r\n";
        ::send(fd, pass.data(), pass.size(), MSG_NOSIGNAL);
        char reply[16];
        std::string got;
        // TCP may deliver the reply in pieces, so reading goes on until the four bytes of "OK\r\n"
        // are there.
        while (got.size() < 4) {
          const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
          if (n <= 0) break;
          got.append(reply, static_cast<size_t>(n));
        }
        ok = got == "OK\r\n";
      }
      ++(ok ? served : refused);
      ::close(fd);
      ++finished;
    });
  }
  // The wait must come before the joins: the server answers only while this thread runs the loop,
  // and joining first would leave the clients without replies. The 30 seconds exceed the threads'
  // own 15.
  EXPECT_TRUE(WaitFor([&] { return finished.load() == kClients; }, 30000));
  for (auto& t : threads) t.join();
  EXPECT_EQ(served + refused, kClients);
  EXPECT_EQ(served.load(), kClients);
  // Both sides have to agree: each client that read "OK" is also one that the server reported as
  // logged in.
  EXPECT_EQ(static_cast<int>(authenticated.size()), served.load());
  EXPECT_TRUE(WaitDisconnects(kClients, 5000));
  EXPECT_EQ(server->ClientCount(), 0);
}

namespace {

// Another process that opens `count` connections to the port and keeps them
// open, sending nothing, until it is killed; it writes one byte to `done`
// when it has opened them all (or could open no more).
pid_t StartIdleConnections(uint16_t port, int count, int done) {
  const pid_t pid = ::fork();
  // The parent returns here, with -1 if the fork failed. Everything below runs in the child, which
  // never returns to the tests.
  if (pid != 0) return pid;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // The child inherits the limit its parent has just lowered, so it raises its own, for 3,000
  // connections to 3,064, as far as the hard limit allows.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(count) + 64);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    // A pause now and then lets the server take them from the listening
    // queue, which would otherwise overflow and hold connects back a second.
    if (i % 64 == 63) ::usleep(20000);
  }
  const char byte = 1;
  // _exit leaves without running the exit handlers and buffered output inherited from the test
  // program.
  if (::write(done, &byte, 1) != 1) ::_exit(1);
  // Keeps the sockets open. They are closed by the system when the process is killed.
  for (;;) ::pause();
}

// A timeout of 0 makes poll return at once, so this can serve as a condition of the loop without
// holding up the server.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

}  // namespace

// 3,000 idle connections from one address, with the process's descriptors
// lowered so that they would run out: the caps or the reserve keep room, a
// login from the same address is answered, and the program's own files open.
TEST_F(SocketServerTest, IdleConnectionsNeverUseUpTheDescriptors) {
  constexpr int kIdle = 3000;
  // The first case keeps the default caps, which should act before 256 descriptors are used up.
  // The second raises the caps to 6,000, twice the connections opened, so that only the reserve
  // can limit them.
  struct Case {
    const char* what;
    int per_address, pending;
    rlim_t descriptors;
  } cases[] = {
      {"the caps of connections not logged in", solvan::netserver::kDefaultMaxPendingPerAddress,
       solvan::netserver::kDefaultMaxPending, 256},
      {"the reserve of descriptors, caps out of the way", kIdle * 2, kIdle * 2, 200},
  };
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server->SetConnectionLimits(c.per_address, c.pending, solvan::netserver::kDefaultMaxAuthenticated);
    // Only the soft limit is lowered. The hard limit stays, which is what allows the saved value
    // to be set again at the end.
    rlimit lowered = saved;
    lowered.rlim_cur = std::min(c.descriptors, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t attacker = StartIdleConnections(server->Port(), kIdle, done[1]);
    ASSERT_GT(attacker, 0);
    // The child writes its byte after its last connect, so the pipe becomes readable when the
    // flood is complete. The server has to keep accepting meanwhile, hence the wait in the loop.
    EXPECT_TRUE(WaitFor([&] { return Readable(done[0]); }, 120000));
    loop.RunUntil([] { return false; }, 100);  // the last ones accepted

    const int evicted = int(std::count_if(disconnects.begin(), disconnects.end(), [](const Disconnect& d) {
      return d.reason == solvan::netserver::kReasonTooManyConnections;
    }));
    EXPECT_GT(evicted, 0);
    // The tighter bound counts: in the second case the cap of 6,000 is out of reach, and 200 less
    // the reserve decides.
    EXPECT_LE(server->ClientCount(),
              std::min<int>(c.per_address, int(c.descriptors) - solvan::netserver::kDescriptorReserve));
    const auto start = std::chrono::steady_clock::now();
    auto peer = Login("late");
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::printf("login answered in %.2f ms beside %d connections\n", double(ms.count()) / 1000, server->ClientCount());
    std::vector<int> files;
    // All 16 are held open together, because opening and closing them one by one would need just
    // one free descriptor.
    for (int i = 0; i < 16; ++i) files.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(std::all_of(files.begin(), files.end(), [](int fd) { return fd >= 0; })) << "the program's own files";
    for (int fd : files)
      if (fd >= 0) ::close(fd);

    ::kill(attacker, SIGKILL);
    ::waitpid(attacker, nullptr, 0);
    ::close(done[0]);
    ::close(done[1]);
    // Closed before the server restarts, and the events are cleared after it, so the next case
    // counts only its own evictions.
    peer.reset();
    server->SetActive(false);  // frees the clients the attacker left
    server->SetActive(true);
    disconnects.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
}

// The oldest idle connection of the address makes room; one whose login
// waits to be read is read instead, and logged-in clients have a cap too.
TEST_F(SocketServerTest, CapsCloseTheLongestIdleFirstAndCountLoggedInClients) {
  // At most 2 connections not logged in per address, 10 in all, and 2 logged-in clients.
  server->SetConnectionLimits(2, 10, 2);
  // True once the server has read exactly that many bytes from some client. A finished send on the
  // peer's side does not prove that.
  auto received = [&](size_t bytes) {
    for (int fd = 0; fd < 65536; ++fd)
      if (auto* c = server->ClientBySocket(fd); c && c->ReceivedCount() == bytes) return true;
    return false;
  };
  auto first = Connect();
  // Waiting after each connect fixes the order in which the server sees the two, and with it which
  // one has been idle longer.
  ASSERT_TRUE(WaitFor([&] { return server->ClientCount() == 1; }));
  auto second = Connect();
  ASSERT_TRUE(WaitFor([&] { return server->ClientCount() == 2; }));
  first->Send("PA");  // the first is now the more recently active
  ASSERT_TRUE(WaitFor([&] { return received(2); }));
  // A third connection exceeds the cap of 2. The second is closed, although the first is older,
  // because the first has just sent something.
  auto third = Connect();
  EXPECT_TRUE(second->WaitClosed());
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0].reason, solvan::netserver::kReasonTooManyConnections);
  // Completes the "PA" sent earlier to "PASS", which also shows that the first client kept its
  // half line.
  first->SendLine("SS\tpw\tone");
  EXPECT_EQ(first->ReadLine(), "OK");

  auto fourth = Connect();
  // Three clients fit although the cap is 2: the first has logged in and no longer counts, which
  // leaves the third and the fourth.
  ASSERT_TRUE(WaitFor([&] { return server->ClientCount() == 3; }));
  // The fifth comes while the third's login waits in its socket: the
  // listening socket is served first, and the third is the longest idle.
  third->SendLine("PASS\tpw\ttwo");
  auto fifth = Connect();
  EXPECT_EQ(third->ReadLine(), "OK") << "a login waiting to be read is not closed as idle";
  // Reading the third's login turned it into a logged-in client, so only the fourth and the fifth
  // still count and neither has to go.
  EXPECT_FALSE(fourth->WaitClosed(100));
  EXPECT_EQ(disconnects.size(), 1u);

  // The password is right, but the first and the third already fill the 2 places for logged-in
  // clients.
  fifth->SendLine("PASS\tpw\tthree");
  EXPECT_TRUE(fifth->WaitClosed());
  EXPECT_EQ(disconnects.back().reason, solvan::netserver::kReasonTooManyClients);
  EXPECT_EQ(authenticated, (std::vector<std::string>{"one@127.0.0.1", "two@127.0.0.1"}));
}

// Wrong passwords are answered late, each failure from the address doubling
// the delay; a right password from the same address is answered at once,
// and a held client is not dropped for lack of time.
TEST_F(SocketServerTest, WrongPasswordsAreAnsweredLateWithoutHoldingBackRightOnes) {
  server->SetFailureDelays(300ms, 3000ms);
  // Shorter than the 300 ms delay on purpose: a client held back for its wrong password would be
  // dropped as late if its time still ran.
  server->SetAuthenticationTime(100ms, 50);
  auto start = std::chrono::steady_clock::now();
  auto wrong = Connect();
  wrong->SendLine("PASS\tguess\tx");
  EXPECT_TRUE(wrong->WaitClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

  std::vector<std::unique_ptr<TestPeer>> attackers;
  // Doubling without end from 300 ms would give 9,600 ms for the sixth failure and 19,200 for the
  // seventh. The 10-second waits below therefore rely on the delay staying bounded.
  for (int i = 0; i < 50; ++i) {
    attackers.push_back(Connect());
    attackers.back()->SendLine("PASS\tguess" + std::to_string(i) + "\tx");
  }
  // Fifty connections take their time on a loaded machine.
  ASSERT_TRUE(WaitFor([&] { return server->ClientCount() == 50; }, 20000));
  // These logins come from the same address while the fifty wrong ones are pending, so a delay for
  // the whole address would show here.
  for (int round = 0; round < 3; ++round) {
    auto right = Connect();
    right->SendLine("PASS\tpw\tbob" + std::to_string(round));
    EXPECT_EQ(right->ReadLine(5000), "OK") << round;
  }
  EXPECT_EQ(authenticated.size(), 3u);
  auto rejected = [&] {
    return std::count_if(disconnects.begin(), disconnects.end(), [](const Disconnect& d) { return !d.authenticated; });
  };
  EXPECT_LT(rejected(), 51) << "the later wrong passwords are still waiting for their answer";
  for (auto& a : attackers) EXPECT_TRUE(a->WaitClosed(10000));
  // 51 is the first wrong password and the fifty after it.
  EXPECT_TRUE(WaitFor([&] { return rejected() == 51; }, 10000));
  for (const auto& d : disconnects) {
    if (!d.authenticated) {
      // None may read "Not authenticated on time", which would mean that the time limit had
      // overtaken the delay.
      EXPECT_EQ(d.reason, "Incorrect password");
    }
  }
}

TEST_F(SocketServerTest, StoppingClosesClientsSilentlyAndTheServerStartsAgain) {
  auto peer = Login();
  // The fixture asked for port 0, so this is the number the system chose. The restart below must
  // take the same one again, or clients that know the port could not return.
  const uint16_t port = server->Port();
  server->SetActive(false);
  EXPECT_FALSE(server->Active());
  EXPECT_TRUE(peer->WaitClosed());
  // The peer has seen its connection close, yet no event was recorded: code that keeps clients
  // must not count on a disconnect event when the server stops.
  EXPECT_TRUE(disconnects.empty()) << "no disconnect events while stopping";
  EXPECT_EQ(server->ClientCount(), 0);

  server->SetActive(true);
  EXPECT_EQ(server->Port(), port);
  auto again = std::make_unique<TestPeer>(port);
  again->SendLine("PASS\tpw\tamy");
  EXPECT_EQ(again->ReadLine(), "OK");
}

TEST_F(SocketServerTest, PortInUseFailsWithTheSystemsReason) {
  // The fixture's server already listens on this port. Building the second one is harmless, since
  // the port is bound only by SetActive.
  TSocketServer second(TSocketServer::ClientClass<TSocketClient>(), server->Port(), "pw");
  try {
    second.SetActive(true);
    FAIL() << "two servers on one port";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to start server : Exception while binding socket to port " +
                                         std::to_string(server->Port()) + " : Address already in use");
  }
  EXPECT_FALSE(second.Active());
}

TEST(LineBufferTest, CutsLinesAsTheyEnd) {
  // left is the number of bytes still waiting for a line end. In the first case CR LF, LF and CR
  // each end a line, and the "d" stays. Trimming takes \x01 but keeps \x7f. A line with only a tab
  // gives one empty text, while an entirely empty line gives none.
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    size_t left;
  } cases[] = {
      {{"a\r\nb\nc\rd"}, {"a", "b", "c"}, 1},
      {{"\r\n\r\n", "x"}, {}, 1},
      {{"  \x01 y \x7f\t \n"}, {"y \x7f"}, 0},
      {{"part", "ial\r", "\n"}, {"partial"}, 0},
      {{"\t\n"}, {""}, 0},
  };
  for (const auto& c : cases) {
    TLineBuffer buffer;
    std::vector<std::string> got;
    std::string line;
    for (const auto& chunk : c.chunks) {
      // Lines are cut after each chunk, so "part", "ial\r" and "\n" give "partial" at the CR, and
      // the LF that arrives later must not count as another line.
      buffer.Append(chunk);
      while (buffer.Cut(line)) got.push_back(line);
    }
    EXPECT_EQ(got, c.lines) << c.chunks[0];
    EXPECT_EQ(buffer.Size(), c.left) << c.chunks[0];
  }
}

TEST(ConstantTimeEqualsTest, ComparesWholeTexts) {
  EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_FALSE(ConstantTimeEquals("secret", "Secret"));
  // This pair and the next differ only in length, one in each direction: a text that begins like
  // the other is not equal to it.
  EXPECT_FALSE(ConstantTimeEquals("secret", "secret2"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secre"));
  EXPECT_FALSE(ConstantTimeEquals("", "a"));
  // The lengths are given so that the zero byte becomes part of the text. The difference lies
  // behind it, where a comparison of C strings would have stopped and found both equal.
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}
