/*
 * Drives the network plug-in server from both ends: a TCP peer logs in and becomes a record in a
 * message queue, and the tests compare what the peer reads, what a listener record receives and
 * what the logs hold. Peer and server share one thread, so the server's work goes on while a read
 * or a wait runs the message loop. Lines sent on one connection are handled in order, and several
 * tests therefore end a series with an ADDMASK line and wait for its mask as proof that the lines
 * before it were handled.
 */
#include "host/runtime/netserver/network_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "host/runtime/bus/message.h"
#include "host/runtime/bus/message_queue.h"
#include "host/runtime/netserver/tests/net_test_peer.h"
#include "foundation/install_folders.h"
#include "platform/loop/message_loop.h"
#include "platform/process/child_process.h"
#include "testing/bus_test_env.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::files::SetDebugTraceOnForTesting;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::bus::MessageTransportFactory;

namespace {

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Finds a fragment, for lines whose end a test leaves open, such as the error text after "Failed
// to handle command". HasLine needs the whole line to be equal.
bool HasLineContaining(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A queue with the host's own record (handle 1) and a listener for
// "music.*", and the network server on a free port with password "pw".
class NetworkPluginTest : public BusTest {
 protected:
  // Handle numbering restarts before the records are made, because expected lines hold the literal
  // "system\t1": the system record has to get handle 1 in each test, whatever ran before.
  void SetUp() override {
    TMessageQueue::SetNextHandle(1);
    queue = std::make_unique<TMessageQueue>(1, MessageTransportFactory());
    system = new TTestRecord("system", 1, nullptr);
    queue->AddPlugin(system);
    listener = new TTestRecord("listener", 1, &journal);
    listener->SubjectMasks().Add("music.*");
    // Messages are kept in their network form, so expected texts in the tests include the tab
    // after the last field and the closing CR LF.
    listener->OnMessage = [this](ISolvanMessage* m) { received.push_back(MessageToNetworkLine(m)); };
    queue->InsertByKind(listener);
    // Called with the record of a client that has logged in. The record joins the queue first, and
    // only then is a message addressed to its handle. That message is the line the remote end
    // reads right after "OK".
    host = std::make_unique<TNetworkPluginServer>(*queue, [this](TPlugin* record) {
      queue->InsertByKind(record);
      ComPtr<ISolvanMessage> loaded;
      OleCheck(system->CreateSystemMessage("plugin.loaded", VARIANT_TRUE, loaded.put()));
      OleCheck(loaded->SendTo(static_cast<int32_t>(record->Handle())));
    });
  }
  // The host goes first: it was built with a reference to the queue, and its callback uses the
  // queue as well.
  void TearDown() override {
    host.reset();
    queue.reset();
  }

  // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
  // number in use comes from Server()->Port().
  void Start() {
    host->StartPluginServer({true, 0, "pw", true});
    ASSERT_NE(host->Server(), nullptr);
  }
  // Logs in as bob and reads the first line after "OK".
  std::unique_ptr<TestPeer> Login(std::string* first_line = nullptr) {
    auto peer = std::make_unique<TestPeer>(host->Server()->Port());
    peer->SendLine("PASS\tpw\tbob");
    // Both reads matter to the callers: once "OK" and the plugin.loaded line are taken, the next
    // ReadLine gives something the test itself caused.
    EXPECT_EQ(peer->ReadLine(), "OK");
    auto line = peer->ReadLine();
    EXPECT_TRUE(line.has_value());
    if (first_line && line) *first_line = *line;
    return peer;
  }
  // Returns the first network record in the queue whatever its name, so the socat test uses it
  // too. Null means that no remote program is logged in, which tests poll for after a disconnect.
  TNetworkPlugin* Bob() {
    for (int i = 0; i < queue->PluginCount(); ++i)
      if (auto* r = dynamic_cast<TNetworkPlugin*>(queue->PluginAt(i))) return r;
    return nullptr;
  }
  // Sent in the listener's name, so a remote end sees "listener" and the listener's handle in the
  // sender fields.
  void Broadcast(const std::string& subject) {
    ComPtr<ISolvanMessage> m;
    OleCheck(listener->CreateMessage(subject, "", m.put()));
    OleCheck(m->Send());
  }
  bool WaitFor(const std::function<bool()>& done) { return loop.RunUntil(done, 3000); }
  // Lets posted work (commands, deliveries) run.
  void Settle() { loop.RunUntil([] { return false; }, 50); }

  // Created with the fixture, before SetUp runs, so the lines about the server's start are
  // captured too.
  CapturedLogs logs;
  MessageLoop& loop = MessageLoop::Instance();
  std::unique_ptr<TMessageQueue> queue;
  TTestRecord* system = nullptr;
  TTestRecord* listener = nullptr;
  std::vector<std::string> journal, received;
  std::unique_ptr<TNetworkPluginServer> host;
};

}  // namespace

TEST_F(NetworkPluginTest, StartUpSaysWhatBecameOfTheServer) {
  // Holds a port for the whole test, which makes the "Address already in use" case certain instead
  // of a matter of luck.
  TSocketServer holder(TSocketServer::ClientClass<TSocketClient>(), 0, "x");
  holder.SetActive(true);
  const int32_t busy = holder.Port();
  // Each case pairs settings with the one log line they must give. Port 70000 is refused by its
  // value, since TCP ports end at 65535, while the busy port fails only when the socket is bound.
  struct Case {
    PluginServerSettings settings;
    std::string line;  // "ready" when the server should run
  } cases[] = {
      {{false, 0, "pw", true}, "Network plugin server is disabled"},
      {{true, 0, "", true},
       "Network plugin server failed to start : no password is set (\"plugin-server-password\" is empty)"},
      {{true, 70000, "pw", true}, "Network plugin server failed to start : port 70000 is not a valid port"},
      {{true, busy, "pw", true},
       "Network plugin server failed to start : Failed to start server : Exception while binding socket to port " +
           std::to_string(busy) + " : Address already in use"},
      {{true, 0, "pw", false}, "ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A capture for each case keeps the comparison exact: Main() must hold this case's single
    // line, not those of the cases before.
    CapturedLogs captured;
    host->StartPluginServer(c.settings);
    const auto main = captured.Main();
    if (c.line == "ready") {
      ASSERT_NE(host->Server(), nullptr);
      EXPECT_TRUE(host->Server()->Active());
      EXPECT_EQ(main, std::vector<std::string>{"Network plugin server ready and listening on port " +
                                               std::to_string(host->Server()->Port())});
    } else {
      // A failed start does not throw to the caller. It shows as a null server and one log line.
      EXPECT_EQ(host->Server(), nullptr);
      EXPECT_EQ(main, std::vector<std::string>{c.line});
    }
    // Also called after a failed start, so stopping has to work when there is no server.
    host->StopPluginServer();
  }
}

TEST_F(NetworkPluginTest, RemoteProgramTakesPartInTheBus) {
  Start();
  std::string first;
  auto peer = Login(&first);
  TNetworkPlugin* bob = Bob();
  ASSERT_NE(bob, nullptr);
  const uint32_t h = bob->Handle();
  EXPECT_EQ(bob->Name(), "bob@127.0.0.1");
  EXPECT_EQ(bob->GetKind(), 5);
  EXPECT_EQ(first, "MSG\tplugin.loaded\tsystem\t1\t" + std::to_string(h) + "\tSYS\t0\t0\t")
      << "the first line carries the record's handle as target";
  EXPECT_EQ(queue->PluginAt(queue->PluginCount() - 1), bob) << "after the general plug-ins";

  // The spaces and the capital are deliberate: the mask must end up as "music.*".
  peer->SendLine("ADDMASK\t Music.* ");
  // The peer claims the name "ignored", handle 99 and the SYS mark, and the check below shows all
  // three replaced or dropped. The literal is split after \x01 because a hex escape takes in all
  // hex digits that follow: "\x01b" would be the one character 0x1B.
  peer->SendLine("MSG\tMusic.Play\tignored\t99\t0\tSYS\t1\tfile\ta\x01" "b\t1\t1\ttrack\t7");
  ASSERT_TRUE(WaitFor([&] { return !received.empty(); }));
  EXPECT_EQ(received[0], "MSG\tmusic.play\tbob@127.0.0.1\t" + std::to_string(h) + "\t0\t\t1\tfile\ta\x01" "b\t1\t1\ttrack\t7\t\r\n")
      << "lower-case subject, the record as sender, not a system message";

  // Its own broadcast does not come back: the next line is the listener's.
  Broadcast("music.stop");
  auto line = peer->ReadLine();
  ASSERT_TRUE(line.has_value());
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // rest of the line is left open.
  EXPECT_EQ(line->rfind("MSG\tmusic.stop\tlistener\t" + std::to_string(listener->Handle()) + "\t", 0), 0u) << *line;

  const auto debug = logs.Debug();
  const std::string from = "DEBUG : FROM bob@127.0.0.1 (" + std::to_string(h) + ") : ";
  // The logged field keeps its leading space, which stands inside the line after a tab. The
  // trailing space stood at the line's end and was trimmed with it.
  EXPECT_TRUE(HasLine(debug, from + "Received command : ADDMASK [ Music.*]"));
  EXPECT_TRUE(HasLine(debug, from + "Added mask \"music.*\""));

  peer->Close();
  // The record's removal gives the last of the expected lines, so the test waits for that and not
  // just for the closed socket.
  ASSERT_TRUE(WaitFor([&] { return Bob() == nullptr; }));
  const auto main = logs.Main();
  // The whole list is compared, which fixes the order and rules out extra lines.
  EXPECT_EQ(main, (std::vector<std::string>{
                      "Network plugin server ready and listening on port " + std::to_string(host->Server()->Port()),
                      "Network plugin connected : 127.0.0.1",
                      "Network plugin authenticated : bob@127.0.0.1",
                      "Added network plugin bob@127.0.0.1 (" + std::to_string(h) + ")",
                      "Network plugin disconnected : bob@127.0.0.1 : Client terminated connection",
                      "Removed network plugin bob@127.0.0.1 (" + std::to_string(h) + ")",
                  }));
  EXPECT_EQ(queue->FindByHandle(h), nullptr);
}

TEST_F(NetworkPluginTest, MasksAndTargetsDecideWhatIsReceived) {
  Start();
  auto peer = Login();
  TNetworkPlugin* bob = Bob();
  ASSERT_NE(bob, nullptr);

  peer->SendLine("ADDMASK");
  peer->SendLine("ADDMASK\ttv.*");
  peer->SendLine("UNKNOWN\tx");
  ASSERT_TRUE(WaitFor([&] { return bob->SubjectMasks().Count() == 1; }));
  // The wait above can end as soon as "tv.*" is added. This gives the UNKNOWN line behind it time
  // to be handled before the count is checked again.
  Settle();
  EXPECT_EQ(bob->SubjectMasks().Count(), 1u) << "an empty mask adds nothing";
  EXPECT_EQ(bob->SubjectMasks().At(0), "tv.*");

  // A targeted message reaches the listener although its masks do not match.
  peer->SendLine("MSG\tscreen.show\t\t\t" + std::to_string(listener->Handle()) + "\t\t0\t0");
  ASSERT_TRUE(WaitFor([&] { return !received.empty(); }));
  // 16 characters are "MSG", a tab, the 11 of "screen.show" and a tab, so the check includes the
  // end of the subject.
  EXPECT_EQ(received[0].substr(0, 16), "MSG\tscreen.show\t");

  Broadcast("tv.tune");
  // value_or turns a timeout into an empty text, which fails the comparison instead of reading an
  // empty optional.
  EXPECT_EQ(peer->ReadLine().value_or("").substr(0, 12), "MSG\ttv.tune\t");
  // Removal trims and lower-cases as adding does, or " TV.* " would not find "tv.*".
  peer->SendLine("REMOVEMASK\t TV.* ");
  ASSERT_TRUE(WaitFor([&] { return bob->SubjectMasks().Count() == 0; }));
  Broadcast("tv.tune");
  Broadcast("music.x");  // nothing matches at bob's end any more
  // A passing run waits out the full time, hence 200 ms instead of the default 3000.
  EXPECT_FALSE(peer->ReadLine(200).has_value());
}

TEST_F(NetworkPluginTest, BadMessagesAreLoggedAndSecretsMasked) {
  Start();
  auto peer = Login();
  TNetworkPlugin* bob = Bob();
  ASSERT_NE(bob, nullptr);

  peer->SendLine("MSG\tmusic.x\t\t\t\t\t5\ta\tb");  // counts for more fields than are there
  // The 2 announces two name and value pairs, user=bob and Password=secret. Only the second value
  // may be replaced in the log, and the capital P must not prevent it.
  peer->SendLine("MSG\tuser.login\t\t\t\t\t2\tuser\tbob\tPassword\tsecret\t0");
  // Names are trimmed when the message is read, so the mask trims them too.
  peer->SendLine("MSG\tuser.code\t\t\t\t\t3\t pin \tsecret1\tPIN\tsecret2\tpin\tsecret3\t0");
  peer->SendLine("ADDMASK\tafter.*");
  ASSERT_TRUE(WaitFor([&] { return bob->SubjectMasks().Count() == 1; })) << "the connection stays open";

  const std::string from = "FROM bob@127.0.0.1 (" + std::to_string(bob->Handle()) + ") : ";
  EXPECT_TRUE(HasLineContaining(logs.Main(), from + "Failed to handle command \"MSG\" : "));
  const auto debug = logs.Debug();
  EXPECT_TRUE(HasLine(debug, "DEBUG : " + from + "Received command : MSG [user.login,,,,,2,user,bob,Password,<masked>,0]"));
  // "secret" is also the beginning of secret1, secret2 and secret3, so one search covers the
  // values of both messages.
  EXPECT_FALSE(HasLineContaining(debug, "secret"));
  EXPECT_FALSE(HasLineContaining(logs.Main(), "secret"));
}

// A PASS line sent again after the login is never logged, in any of its
// fields: not in the log files, not on standard error.
TEST_F(NetworkPluginTest, ResentPasswordReachesNoLogAndNoOutput) {
  const std::string password = "Zq7-never-in-a-log";
  solvan::testing::TempFolder folder("solvan-netlogs");
  ComPtr<ILogger> debug_file = MakeCom<TBufferedFileLogger>(folder.File("OVTV.debug.log"), 0, 0);
  ComPtr<ILogger> main_file = MakeCom<TBufferedFileLogger>(folder.File("OVTV.log"), 0, 0);
  debug_file->EnableAutoFlush();
  main_file->EnableAutoFlush();
  DebugLogger = MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{debug_file, MakeCom<TODSLogger>("")});
  MainLogger = main_file;
  // With the trace on, debug lines also go to standard error, where the capture picks them up. The
  // setting is global and is turned off again below.
  SetDebugTraceOnForTesting(true);
  ::testing::internal::CaptureStderr();
  host->StartPluginServer({true, 0, password, true});
  ASSERT_NE(host->Server(), nullptr);
  auto peer = std::make_unique<TestPeer>(host->Server()->Port());
  peer->SendLine("PASS\t" + password + "\tbob");
  ASSERT_EQ(peer->ReadLine(), "OK");
  peer->SendLine("PASS\t" + password + "\tbob");
  // Lower case, the password in another field and one field more: masking must not depend on the
  // spelling of the command or on the field's position.
  peer->SendLine("pass\tbob\t" + password + "\textra");
  peer->SendLine("ADDMASK\tafter.*");
  ASSERT_TRUE(WaitFor([&] { return Bob() && Bob()->SubjectMasks().Count() == 1; }));
  peer->SendLine("QUIT");
  EXPECT_TRUE(peer->WaitClosed());
  Settle();
  // Stopping the host before the capture ends brings its shutdown output into the search. The
  // reset in TearDown then finds an empty pointer and does nothing.
  host.reset();
  const std::string err = ::testing::internal::GetCapturedStderr();
  SetDebugTraceOnForTesting(false);
  debug_file->Flush();
  main_file->Flush();

  const std::string debug = solvan::testing::ReadFile(folder.File("OVTV.debug.log"));
  // Shows that the resent lines were logged at all. Without this, the searches for the password
  // would also pass on empty logs.
  EXPECT_NE(debug.find("Received command : PASS [<masked>]"), std::string::npos) << debug;
  EXPECT_NE(err.find("Received command : PASS [<masked>]"), std::string::npos);
  EXPECT_EQ(err.find(password), std::string::npos);
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Dir())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(solvan::testing::ReadFile(entry.path().string()).find(password), std::string::npos) << entry.path();
  }
  // Exactly the two log files must have been searched. A wrong folder would give 0 and make the
  // loop above prove nothing.
  EXPECT_EQ(files, 2);
}

// A client that connects and closes in a loop leaves a few lines, not a
// line a connection.
TEST_F(NetworkPluginTest, ConnectAndCloseFloodsAddOnlyAFewLines) {
  Start();
  // Longer than any run of the test, so no second interval begins and lets more lines through.
  host->SetQuietInterval(std::chrono::hours(1));
  int accepted = 0;
  // The assignment below replaces the plug-in server's own handler, so a copy is kept and called
  // from the new one. Otherwise the test would count connections that the host never hears of.
  auto inner = host->Server()->OnClientConnect;
  host->Server()->OnClientConnect = [&, inner](TSocketServer* s, TSocketClient* c) {
    ++accepted;
    inner(s, c);
  };
  constexpr int kCycles = 10000, kBatch = 100;
  for (int done = 0; done < kCycles; done += kBatch) {
    // The peer is destroyed at the end of each pass, so it connects and closes at once. The loop
    // stands still meanwhile and the connections wait in the listening queue, which is why they
    // come in batches of 100.
    for (int i = 0; i < kBatch; ++i) TestPeer peer(host->Server()->Port());
    ASSERT_TRUE(loop.RunUntil([&] { return accepted == done + kBatch; }, 10000));
  }
  ASSERT_TRUE(loop.RunUntil([&] { return host->Server()->ClientCount() == 0; }, 10000));
  size_t bytes = 0;
  for (const std::string& line : logs.Main()) bytes += line.size() + 60;  // with the prefix of the file's lines
  // A line of 60 characters counts as 120 bytes here, so about 34 such lines fit, against 10,000
  // connections.
  EXPECT_LE(bytes, 4096u) << logs.Main().size() << " lines";
  std::printf("%d connect-and-close cycles: %zu lines, about %zu bytes\n", kCycles, logs.Main().size(), bytes);
}

TEST_F(NetworkPluginTest, ClientThatNeverAuthenticatesLeavesNoRecord) {
  Start();
  const int records = queue->PluginCount();
  auto peer = std::make_unique<TestPeer>(host->Server()->Port());
  peer->SendLine("PASS\twrong\tbob");
  EXPECT_TRUE(peer->WaitClosed());
  Settle();
  EXPECT_EQ(queue->PluginCount(), records);
  const auto main = logs.Main();
  // Ready, connected and disconnected: a fourth line would mean that the failed login had been
  // logged as authenticated or given a record.
  ASSERT_EQ(main.size(), 3u);
  EXPECT_EQ(main[1], "Network plugin connected : 127.0.0.1");
  EXPECT_EQ(main[2], "Network plugin disconnected : 127.0.0.1 : Incorrect password");
}

// Clients that never log in leave one disconnect line per address and
// reason per interval; the next line counts the ones left out.
TEST_F(NetworkPluginTest, UnauthenticatedDisconnectsAreLoggedOncePerInterval) {
  Start();
  // Wrong passwords are answered late, so the delay is cut to 1 ms to keep eleven of them quick.
  host->Server()->SetFailureDelays(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
  auto attack = [&](const std::string& line) {
    auto peer = std::make_unique<TestPeer>(host->Server()->Port());
    peer->SendLine(line);
    EXPECT_TRUE(peer->WaitClosed());
  };
  auto count = [&](const std::string& part) {
    const auto main = logs.Main();
    return std::count_if(main.begin(), main.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  // Ten failures for one reason give one line and nine left out. The four with another reason have
  // a line of their own and do not add to the nine.
  for (int i = 0; i < 10; ++i) attack("PASS\twrong\tx");
  for (int i = 0; i < 4; ++i) attack("HELLO");
  Settle();
  EXPECT_EQ(count("127.0.0.1 : Incorrect password"), 1);
  EXPECT_EQ(count("127.0.0.1 : Non-authenticated client issued an invalid command"), 1);

  // With no interval left to wait for, the next failure is logged at once and carries the count:
  // 10 - 1 = 9.
  host->SetQuietInterval(std::chrono::milliseconds(0));
  attack("PASS\twrong\tx");
  Settle();
  EXPECT_EQ(count("127.0.0.1 : Incorrect password (9 more like it not logged)"), 1);
  auto peer = Login();
  peer->SendLine("QUIT");
  EXPECT_TRUE(peer->WaitClosed());
  Settle();
  EXPECT_EQ(count("disconnected : bob@127.0.0.1 : Client quit"), 1) << "authenticated clients are always logged";
}

TEST_F(NetworkPluginTest, RecordOutlivesTheServerSafely) {
  Start();
  auto peer = Login();
  peer->SendLine("ADDMASK\tmusic.*");
  TNetworkPlugin* bob = Bob();
  ASSERT_NE(bob, nullptr);
  ASSERT_TRUE(WaitFor([&] { return bob->SubjectMasks().Count() == 1; }));

  host->StopPluginServer();  // frees every client, without disconnect events
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_EQ(Bob(), bob) << "the record waits for the queue's shutdown";
  EXPECT_EQ(bob->Client(), nullptr);
  // The record still has its mask, so the queue delivers to it even though its client is gone.
  Broadcast("music.next");
  Settle();
  EXPECT_TRUE(HasLineContaining(logs.Debug(), "DELIVER : music.next : TO bob@127.0.0.1"));
  EXPECT_FALSE(HasLineContaining(logs.Main(), "Delivering message")) << "a record without its client writes nothing";
}

// An ordinary outside program as the remote end: socat joined to pipes.
TEST_F(NetworkPluginTest, SocatSessionSubscribesAndReceives) {
  Start();
  using namespace solvan::process;
  TChildOptions options{{"socat", "-t", "1", "-", "TCP:127.0.0.1:" + std::to_string(host->Server()->Port())}};
  options.idle_priority = false;
  options.search_path = true;
  options.input = TChildInput::Pipe;
  options.output = TChildOutput::Pipe;
  std::unique_ptr<TChildProcess> socat;
  // A missing program shows as a system_error from the constructor, and the test is then skipped,
  // not failed.
  try {
    socat = std::make_unique<TChildProcess>(options);
  } catch (const std::system_error&) {
    GTEST_SKIP() << "socat is not installed";
  }
  const std::string& output = socat->Output();

  const std::string input = "PASS\tpw\tsocat\r\nADDMASK\tmusic.*\r\n";
  ASSERT_TRUE(socat->WriteInput(input));
  ASSERT_TRUE(WaitFor([&] { return Bob() && Bob()->SubjectMasks().Count() == 1; }));
  Broadcast("music.play");
  // The condition reads the pipe itself each time it is tried, and output grows through the
  // reference taken above.
  EXPECT_TRUE(WaitFor([&] {
    socat->ReadAvailable();
    return output.find("music.play") != std::string::npos;
  }));
  // Taken while the record exists, because the removal line is checked after it has gone.
  const std::string h = std::to_string(Bob()->Handle());
  EXPECT_EQ(output, "OK\r\nMSG\tplugin.loaded\tsystem\t1\t" + h + "\tSYS\t0\t0\t\r\nMSG\tmusic.play\tlistener\t" +
                        std::to_string(listener->Handle()) + "\t0\t\t0\t0\t\r\n");

  socat->CloseInput();  // socat ends the connection
  EXPECT_TRUE(WaitFor([&] { return Bob() == nullptr; }));
  EXPECT_TRUE(HasLine(logs.Main(), "Removed network plugin socat@127.0.0.1 (" + h + ")"));
  EXPECT_TRUE(socat->Wait(-1));
}
