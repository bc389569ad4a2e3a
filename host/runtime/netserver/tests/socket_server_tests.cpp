#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

struct Disconnect {
  std::string name, reason;
  bool authenticated;
};

class SocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start("pw"); }
  void TearDown() override { server.reset(); }

  void Start(const std::string& password) {
    server = std::make_unique<TSocketServer>(TSocketServer::ClientClass<TSocketClient>(), 0, password);
    server->OnClientConnect = [this](TSocketServer*, TSocketClient* client) {
      connects.push_back(client->Name());
      client->OnAuthenticated = [this](TSocketClient* c) { authenticated.push_back(c->Name()); };
      client->OnCommand = [this](TSocketClient*, const std::string& command, const TNoFailStringList& fields,
                                 bool& result) {
        std::string text = command;
        for (const auto& item : fields.Items()) text += "|" + item.Text;
        commands.push_back(text);
        if (command == "BYE") result = false;
      };
    };
    server->OnClientDisconnect = [this](TSocketServer*, TSocketClient* client) {
      disconnects.push_back({client->Name(), client->Reason(), client->Authenticated()});
    };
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
  bool WaitDisconnects(size_t n, int timeout_ms = 3000) {
    return WaitFor([&] { return disconnects.size() >= n; }, timeout_ms);
  }
  bool WaitCommands(size_t n) {
    return WaitFor([&] { return commands.size() >= n; });
  }
  // The one client's server side (tests with a single connection).
  TSocketClient* OnlyClient() {
    WaitFor([&] { return server->ClientCount() == 1; });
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
  EXPECT_FALSE(client.ReceiveData("PASS\r\n"));
  EXPECT_EQ(client.Reason(), "Incorrect password");
  EXPECT_FALSE(client.Authenticated());
}

TEST_F(SocketServerTest, LinesAreCutWhereverTheSendsBreak) {
  auto peer = Login();
  peer->Send("ONE\ta\r\nTW");
  ASSERT_TRUE(WaitCommands(1));
  loop.RunUntil([] { return false; }, 50);
  EXPECT_EQ(commands.size(), 1u) << "half a line waits for its end";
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
  peer->Send("BYE\r\nAFTER\r\n");
  EXPECT_TRUE(peer->WaitClosed());
  ASSERT_TRUE(WaitDisconnects(1));
  EXPECT_EQ(commands, std::vector<std::string>{"BYE"}) << "nothing after the ending command";
}

TEST_F(SocketServerTest, PeerClosingIsReportedOnce) {
  auto peer = Login();
  peer->Close();
  ASSERT_TRUE(WaitDisconnects(1));
  loop.RunUntil([] { return false; }, 50);
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0].reason, "Client terminated connection");
  EXPECT_EQ(server->ClientCount(), 0);
}

TEST_F(SocketServerTest, FailingDisconnectHandlerStillFreesTheClient) {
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
    peer->Send(std::string(1024, 'x'));
    loop.RunUntil([] { return false; }, 100);
    EXPECT_EQ(server->ClientCount(), 1) << "1,024 bytes are allowed";
    peer->Send("y");
    EXPECT_TRUE(peer->WaitClosed());
    ASSERT_TRUE(WaitDisconnects(1));
    EXPECT_EQ(disconnects[0].reason, "Non-authenticated client buffer overflow");
  }
  {
    // The limit holds even when a valid password stands in the same text.
    auto peer = Connect();
    peer->Send("PASS\tpw\tbob\r\n" + std::string(1100, 'z'));
    EXPECT_TRUE(peer->WaitClosed());
    ASSERT_TRUE(WaitDisconnects(2));
    EXPECT_EQ(disconnects[1].reason, "Non-authenticated client buffer overflow");
    EXPECT_TRUE(authenticated.empty());
  }
}

TEST_F(SocketServerTest, AuthenticatedLinesAreLimited) {
  server->SetClientLimits(100, 1 << 20);
  auto peer = Login();
  peer->SendLine(std::string(100, 'a'));
  ASSERT_TRUE(WaitCommands(1));
  EXPECT_EQ(commands[0], std::string(100, 'A'));

  peer->Send(std::string(60, 'b'));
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
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent->WaitClosed(3000));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 2500ms);
  ASSERT_TRUE(WaitDisconnects(1));
  EXPECT_EQ(disconnects[0].reason, "Not authenticated on time");

  loop.RunUntil([] { return false; }, 400);
  EXPECT_EQ(disconnects.size(), 1u) << "an authenticated client stays";
  member->SendLine("STILL\there");
  EXPECT_TRUE(WaitCommands(1));
}

TEST_F(SocketServerTest, ClientThatStopsReadingIsCutOffWithoutHoldingOthers) {
  constexpr size_t kLimit = 256 * 1024;
  server->SetClientLimits(kDefaultMaxLineLength, kLimit);
  auto stalled = std::make_unique<TestPeer>(server->Port(), 4096);
  stalled->SendLine("PASS\tpw\tstalled");
  ASSERT_TRUE(WaitFor([&] { return authenticated.size() == 1; }));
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
  for (int i = 0; i < 4000 && disconnects.empty(); ++i) {
    stalled_client->SendLine(line);
    most_pending = std::max(most_pending, stalled_client->PendingCount());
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
  for (int i = 0; i < kLines; ++i) client->SendFields(fields);
  EXPECT_FALSE(client->CanSend()) << "the socket filled up";
  EXPECT_GT(client->PendingCount(), 0u);
  EXPECT_EQ(peer->ReadLine(), "OK");
  for (int i = 0; i < kLines; ++i) {
    auto line = peer->ReadLine();
    ASSERT_TRUE(line.has_value()) << i;
    ASSERT_EQ(*line, "MSG\t\t" + value + "\t");
  }
  EXPECT_EQ(client->PendingCount(), 0u);
  EXPECT_TRUE(client->CanSend());
}

TEST_F(SocketServerTest, ManyClientsAtOnceAreAllAnswered) {
  constexpr int kClients = 200;
  const uint16_t port = server->Port();
  std::atomic<int> served{0}, refused{0}, finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  EXPECT_TRUE(WaitFor([&] { return finished.load() == kClients; }, 30000));
  for (auto& t : threads) t.join();
  EXPECT_EQ(served + refused, kClients);
  EXPECT_EQ(served.load(), kClients);
  EXPECT_EQ(static_cast<int>(authenticated.size()), served.load());
  EXPECT_TRUE(WaitDisconnects(kClients, 5000));
  EXPECT_EQ(server->ClientCount(), 0);
}

// Wrong passwords are answered late, each failure from the address doubling
// the delay; a right password from the same address is answered at once,
// and a held client is not dropped for lack of time.
TEST_F(SocketServerTest, WrongPasswordsAreAnsweredLateWithoutHoldingBackRightOnes) {
  server->SetFailureDelays(300ms, 3000ms);
  server->SetAuthenticationTime(100ms, 50);
  auto start = std::chrono::steady_clock::now();
  auto wrong = Connect();
  wrong->SendLine("PASS\tguess\tx");
  EXPECT_TRUE(wrong->WaitClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

  std::vector<std::unique_ptr<TestPeer>> attackers;
  for (int i = 0; i < 50; ++i) {
    attackers.push_back(Connect());
    attackers.back()->SendLine("PASS\tguess" + std::to_string(i) + "\tx");
  }
  ASSERT_TRUE(WaitFor([&] { return server->ClientCount() == 50; }));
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
  EXPECT_TRUE(WaitFor([&] { return rejected() == 51; }, 10000));
  for (const auto& d : disconnects) {
    if (!d.authenticated) {
      EXPECT_EQ(d.reason, "Incorrect password");
    }
  }
}

TEST_F(SocketServerTest, StoppingClosesClientsSilentlyAndTheServerStartsAgain) {
  auto peer = Login();
  const uint16_t port = server->Port();
  server->SetActive(false);
  EXPECT_FALSE(server->Active());
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_TRUE(disconnects.empty()) << "no disconnect events while stopping";
  EXPECT_EQ(server->ClientCount(), 0);

  server->SetActive(true);
  EXPECT_EQ(server->Port(), port);
  auto again = std::make_unique<TestPeer>(port);
  again->SendLine("PASS\tpw\tamy");
  EXPECT_EQ(again->ReadLine(), "OK");
}

TEST_F(SocketServerTest, PortInUseFailsWithTheSystemsReason) {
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
  EXPECT_FALSE(ConstantTimeEquals("secret", "secret2"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secre"));
  EXPECT_FALSE(ConstantTimeEquals("", "a"));
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}
