/*
 * Exercises the socket transport between windows of one process, against a raw frame writer and
 * against a separate echo program, then runs two message queues over it. The window sockets live
 * in the runtime folder named by SOLVAN_RUNTIME_DIR, so the fixture points that at a temporary
 * folder before a test makes its first window. A window announces itself, peers enter its list,
 * and data arrives through OnData while the test turns the message loop. Tests wait with RunUntil
 * for what must happen, and give the loop extra time with Settle before checking that something
 * did not.
 */
#include "host/runtime/ipc/ipc_transport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "host/runtime/bus/plugin_record.h"
#include "platform/loop/message_loop.h"
#include "platform/process/child_process.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::objects::ReleaseSuiteTypeLibrary;
using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::bus::MessageTransportFactory;
using solvan::ipc::BuildIPCPayload;

namespace {

namespace fs = std::filesystem;

class IPCTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SOLVAN_RUNTIME_DIR", dir_.c_str(), 1);
    logger_ = MakeCom<TStringsLogger>(&lines_);
  }
  void TearDown() override {
    ::unsetenv("SOLVAN_RUNTIME_DIR");
  }
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 3000) {
    return MessageLoop::Instance().RunUntil(done, timeout_ms);
  }
  // The condition is never met, so the loop turns for the full 100 ms. Checks that nothing arrived
  // rest on this wait.
  void Settle() { MessageLoop::Instance().RunUntil([] { return false; }, 100); }
  bool Logged(const std::string& line) const {
    for (const std::string& s : lines_.Strings())
      if (s.find(line) != std::string::npos) return true;
    return false;
  }

  solvan::testing::TempFolder folder_{"ipc-test"};
  // Not made yet: the transport makes its runtime folder.
  fs::path dir_ = folder_.File("run");
  // Declared before the logger, which writes through a pointer to it, so that the logger is
  // released first.
  TStringList lines_;
  ComPtr<ILogger> logger_;
};

struct Received {
  int32_t Peer;
  int32_t Kind;
  std::string Bytes;
};

void Record(TIPCWindow& window, std::vector<Received>* into) {
  // The handler writes through the pointer, so the vector must exist for as long as the loop may
  // deliver to this window. Bytes keeps the payload's closing zero: "hello" is recorded as 6
  // bytes.
  window.OnData = [into](int32_t peer, int32_t kind, const uint8_t* bytes, size_t length) {
    into->push_back({peer, kind, std::string(reinterpret_cast<const char*>(bytes), length)});
  };
}

// Writes one raw frame to a window's socket, as a peer process would.
bool WriteFrame(const std::string& path, uint8_t kind, int32_t type, int32_t window, int32_t data_kind,
                const std::string& payload) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and one byte is held back, so the path stays terminated even when
  // it is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  // The frame header is 24 bytes: the first word at 0, the frame kind as a single byte at 4, zeros
  // at 5 to 7, then type, window, data kind and payload size at 8, 12, 16 and 20. words[1] only
  // keeps the array in step with these offsets and is not copied from there.
  uint8_t header[24] = {};
  uint32_t words[6] = {0x43504953, kind, static_cast<uint32_t>(type), static_cast<uint32_t>(window),
                       static_cast<uint32_t>(data_kind), static_cast<uint32_t>(payload.size())};
  std::memcpy(header, &words[0], 4);
  header[4] = kind;
  std::memcpy(header + 8, &words[2], 16);
  // No empty send: the receiver may have acknowledged and closed by then.
  bool ok = send(fd, header, sizeof header, MSG_NOSIGNAL) == sizeof header &&
            (payload.empty() ||
             send(fd, payload.data(), payload.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(payload.size()));
  // Blocks until the acknowledging byte comes. Callers do not turn the loop meanwhile, so the
  // receiver must acknowledge without it. A connection closed without that byte makes read return
  // 0, and the result is false.
  char ack;
  ok = ok && read(fd, &ack, 1) == 1;
  close(fd);
  return ok;
}

TEST_F(IPCTransportTest, RefusesPeerTypeZero) {
  try {
    TIPCWindow window(logger_.get(), 1, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot create IPC window with peer type equal to 0");
  }
}

// In the first round only b announces, and a must still enter b's list, so hearing an announcement
// has to make both sides known to each other. In the second round a has already announced to an
// empty folder, which must change nothing.
TEST_F(IPCTransportTest, EitherStartOrderGivesEachPeerOnceAndRepeatedAnnouncementsOnlyReconnect) {
  for (bool first_announces : {false, true}) {
    SCOPED_TRACE(first_announces);
    TIPCWindow a(logger_.get(), 1, 1);
    int a_connects = 0;
    a.OnConnect = [&](int32_t) { ++a_connects; };
    if (first_announces) a.Announce();  // nobody hears it
    TIPCWindow b(logger_.get(), 1, 2);
    b.Announce();
    ASSERT_TRUE(RunUntil([&] { return a.PeerCount() == 1 && b.PeerCount() == 1; }));
    EXPECT_EQ(a.IndexOfPeer(b.OwnWindow()), 0);
    EXPECT_EQ(b.IndexOfPeer(a.OwnWindow()), 0);
    EXPECT_EQ(b.Peers()[0].PeerType, 1);
    b.Announce();
    // One connect came from b's first announcement and one from its repeat. OnConnect therefore
    // fires again for a known peer while the peer count stays at 1.
    ASSERT_TRUE(RunUntil([&] { return a_connects == 2; }));
    Settle();
    EXPECT_EQ(a.PeerCount(), 1);
    EXPECT_EQ(b.PeerCount(), 1);
  }
}

TEST_F(IPCTransportTest, DiscoveryNumbersKeepTransportsApart) {
  TIPCWindow a(logger_.get(), 1, 1);
  TIPCWindow b(logger_.get(), 2, 2);
  b.Announce();
  a.Announce();
  Settle();
  EXPECT_EQ(a.PeerCount(), 0);
  EXPECT_EQ(b.PeerCount(), 0);
}

TEST_F(IPCTransportTest, SendDataChoosesPeersByTypeAndWindow) {
  TIPCWindow a(logger_.get(), 1, 1), b(logger_.get(), 1, 2), c(logger_.get(), 1, 2), d(logger_.get(), 1, 3);
  std::vector<Received> at_b, at_c, at_d;
  Record(b, &at_b);
  Record(c, &at_c);
  Record(d, &at_d);
  b.Announce();
  c.Announce();
  d.Announce();
  ASSERT_TRUE(RunUntil([&] { return a.PeerCount() == 3; }));

  // Peer type and window are filters that must both match, and 0 leaves a filter open. Type 2
  // reaches b and c, window c alone reaches c, and no filter reaches all three. Type 3 with c's
  // window reaches nobody, because c has type 2.
  struct Case {
    int32_t Type;
    bool ToC;
    size_t B, C, D;
  } cases[] = {{2, false, 1, 1, 0}, {0, true, 0, 1, 0}, {0, false, 1, 1, 1}, {3, true, 0, 0, 0}};
  for (const Case& k : cases) {
    at_b.clear(), at_c.clear(), at_d.clear();
    a.SendData(k.Type, 7, "hello", k.ToC ? c.OwnWindow() : 0);
    Settle();
    EXPECT_EQ(at_b.size(), k.B) << k.Type;
    EXPECT_EQ(at_c.size(), k.C) << k.Type;
    EXPECT_EQ(at_d.size(), k.D) << k.Type;
  }
  ASSERT_EQ(at_b.size(), 0u);
  a.SendData(2, 9, "", b.OwnWindow());
  ASSERT_TRUE(RunUntil([&] { return at_b.size() == 1; }));
  EXPECT_EQ(at_b[0].Peer, a.OwnWindow());
  EXPECT_EQ(at_b[0].Kind, 9);
  EXPECT_EQ(at_b[0].Bytes, std::string(1, '\0'));  // the payload was the tag and one zero byte
  EXPECT_TRUE(Logged("Sending data of type 9 to peer type 2 ("));
  EXPECT_TRUE(Logged("Message sent"));
}

TEST_F(IPCTransportTest, PayloadIsTagTextAndZero) {
  std::string payload = BuildIPCPayload("ab");
  // 16 bytes of tag, 2 of text and 1 closing zero.
  ASSERT_EQ(payload.size(), 19u);
  EXPECT_EQ(std::memcmp(payload.data(), &IPCDataTag, 16), 0);
  EXPECT_EQ(payload.substr(16), std::string("ab\0", 3));
}

TEST_F(IPCTransportTest, DataIsTakenOnlyFromKnownPeersWithTheTag) {
  TIPCWindow a(logger_.get(), 1, 1);
  std::vector<Received> got;
  Record(a, &got);
  // Own windows number 1 to 255 in the low byte, so 0 names no real one.
  int32_t fake = static_cast<int32_t>(static_cast<uint32_t>(getpid()) << 8);
  // Frames of kind 4 carry data and those of kind 1 announce. The same tagged data is sent before
  // and after the announcement, with data kinds 1 and 5, so the kind that arrives tells which
  // frame was taken.
  std::string tagged = BuildIPCPayload("x");
  ASSERT_TRUE(WriteFrame(a.SocketPath(), 4, 2, fake, 1, tagged));  // not a peer yet
  ASSERT_TRUE(WriteFrame(a.SocketPath(), 1, 2, fake, 0, ""));
  ASSERT_TRUE(RunUntil([&] { return a.PeerCount() == 1; }));
  std::string wrong = tagged;
  // Flips one bit inside the tag and leaves the length right, so only the comparison of the tag
  // can reject it.
  wrong[3] ^= 1;
  ASSERT_TRUE(WriteFrame(a.SocketPath(), 4, 2, fake, 1, wrong));
  // One byte short of a whole tag: the length must be checked before the tag is compared. Like the
  // other dropped data frames it is still acknowledged, so an acknowledgement does not mean
  // delivery.
  ASSERT_TRUE(WriteFrame(a.SocketPath(), 4, 2, fake, 1, tagged.substr(0, 15)));
  // A frame speaking for a window of another process is dropped.
  int32_t other = static_cast<int32_t>((static_cast<uint32_t>(getppid()) << 8) | 1);
  EXPECT_FALSE(WriteFrame(a.SocketPath(), 1, 2, other, 0, ""));  // not even acknowledged
  ASSERT_TRUE(WriteFrame(a.SocketPath(), 4, 2, fake, 5, tagged));
  ASSERT_TRUE(RunUntil([&] { return !got.empty(); }));
  Settle();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Kind, 5);
  EXPECT_EQ(got[0].Bytes, std::string("x\0", 2));
  EXPECT_EQ(a.PeerCount(), 1);
}

TEST_F(IPCTransportTest, GoodbyeRemovesThePeerAndFiresDisconnect) {
  TIPCWindow a(logger_.get(), 1, 1);
  std::vector<int32_t> gone;
  a.OnDisconnect = [&](int32_t w) { gone.push_back(w); };
  // Kept outside the block because b is gone when they are compared. Leaving the block destroys b,
  // which must say goodbye and remove its socket file.
  int32_t b_window;
  std::string b_socket;
  {
    TIPCWindow b(logger_.get(), 1, 2);
    b_window = b.OwnWindow();
    b_socket = b.SocketPath();
    b.Announce();
    ASSERT_TRUE(RunUntil([&] { return a.PeerCount() == 1 && b.PeerCount() == 1; }));
  }
  ASSERT_TRUE(RunUntil([&] { return !gone.empty(); }));
  EXPECT_EQ(gone, std::vector<int32_t>{b_window});
  EXPECT_EQ(a.PeerCount(), 0);
  EXPECT_FALSE(fs::exists(b_socket));
}

TEST_F(IPCTransportTest, PeerProcessEchoesAndAKilledPeerFailsOnlyItsOwnSends) {
  TIPCWindow a(logger_.get(), 1, 1);
  TIPCWindow b(logger_.get(), 1, 1);
  std::vector<Received> at_a, at_b;
  Record(a, &at_a);
  Record(b, &at_b);
  b.Announce();
  ASSERT_TRUE(RunUntil([&] { return a.PeerCount() == 1; }));

  solvan::process::TChildOptions options{{IPC_PEER_PROGRAM}};
  options.idle_priority = false;
  options.output = solvan::process::TChildOutput::Pipe;
  solvan::process::TChildProcess child(options);
  // The peer prints its number only after announcing itself, and flushes it, so a complete line
  // means the announcement has been made.
  ASSERT_TRUE(child.ReadOutputUntil("\n"));  // the peer's window handle
  int32_t peer = std::stoi(child.Output());
  ASSERT_TRUE(RunUntil([&] { return a.IndexOfPeer(peer) >= 0 && b.IndexOfPeer(peer) >= 0; }));

  // The peer receives "ping" with its zero, drops that last byte and answers "echo:ping", which
  // gains a zero again: 10 bytes. It answers to the sender's window number, so b, which has the
  // same type as a, must hear nothing.
  a.SendData(2, 3, "ping", 0);
  ASSERT_TRUE(RunUntil([&] { return !at_a.empty(); }));
  EXPECT_EQ(at_a[0].Peer, peer);
  EXPECT_EQ(at_a[0].Bytes, std::string("echo:ping\0", 10));
  Settle();
  EXPECT_TRUE(at_b.empty());  // the answer went to the sender only

  // SIGKILL leaves the peer no chance to say goodbye, so a still lists it and the next send has to
  // fail for it alone.
  kill(child.pid(), SIGKILL);
  ASSERT_TRUE(child.Wait(-1));
  // Drops the lines of the earlier successful send, so the "Message sent" found below belongs to
  // b.
  lines_.Clear();
  at_b.clear();
  a.SendData(0, 3, "after", 0);
  ASSERT_TRUE(RunUntil([&] { return !at_b.empty(); }));
  EXPECT_TRUE(Logged("Failed to send message : "));
  EXPECT_TRUE(Logged("Message sent"));
}

TEST_F(IPCTransportTest, RefusesConnectionsOfAnotherUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TIPCWindow a(logger_.get(), 1, 1);
  // Opens the folders and the socket to everyone, so file permissions cannot stop the connection
  // and the refusal has to come from the transport's own check of the user id.
  chmod(folder_.Path().c_str(), 0755);
  chmod(dir_.c_str(), 0777);
  chmod(a.SocketPath().c_str(), 0777);
  std::string path = a.SocketPath();
  pid_t child = fork();
  if (child == 0) {
    if (setuid(65534) != 0) _exit(2);
    // Built from the child's own process id, as a real window number is, so the frame gives no
    // other reason to be dropped.
    int32_t window = static_cast<int32_t>((static_cast<uint32_t>(getpid()) << 8) | 1);
    WriteFrame(path, 1, 2, window, 0, "");
    // Ends the child at once, without running exit handlers or the destructors of the window and
    // fixture it copied from the parent.
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  Settle();
  EXPECT_EQ(a.PeerCount(), 0);
  EXPECT_TRUE(Logged("Refused a connection from user id 65534"));
}

}  // namespace

namespace {

// A record that keeps what it is handed and may answer it.
class TKeepingRecord : public TPlugin {
 public:
  explicit TKeepingRecord(const std::string& name) : TPlugin(name) {}
  int32_t GetKind() override { return 1; }
  // Notes the message before OnMessage runs, so an answer sent from there finds it already in
  // seen. Setting go_on to -1, the automation value for true, lets the queue carry on with the
  // message.
  HRESULT HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* go_on) override {
    return Safe(
        [&] {
          std::string subject;
          int32_t source = 0;
          OleCheck(message->get_Subject(&subject));
          OleCheck(message->get_SourceHandle(&source));
          seen.push_back({subject, source});
          if (OnMessage) OnMessage(message, source);
          *go_on = -1;
        },
        go_on);
  }
  std::vector<std::pair<std::string, int32_t>> seen;
  std::function<void(ISolvanMessage*, int32_t)> OnMessage;
};

// Makes windows with discovery number 1 that report to the queue's events and have already
// announced themselves when the queue receives them. The logger is held as a plain pointer and
// must outlive the queues.
MessageTransportFactory RealTransport(ILogger* logger) {
  return [logger](IMessageTransportEvents& events, int32_t type) {
    auto window = std::make_unique<TIPCWindow>(logger, 1, type, &events);
    window->Announce();
    return std::unique_ptr<IMessageTransport>(std::move(window));
  };
}

}  // namespace

// The inner block ends the queues and the messages before the type library is released. The
// message goes from sender through ui and the transport to service and tuner, and the answer takes
// the same way back.
TEST_F(IPCTransportTest, BroadcastReachesTheOtherQueueThroughAProxyAndTheAnswerReachesTheSender) {
  UseSuiteTypeLibraryFile(std::string(std::getenv("SOLVAN_STAGE_DIR") ? std::getenv("SOLVAN_STAGE_DIR") : ".") +
                          "/SolvanSuite.tlb");
  {
    TMessageQueue ui(1, RealTransport(logger_.get()));
    int connected = 0;
    ui.OnPeerConnected = [&](TMessageQueue*) { ++connected; };
    TMessageQueue service(2, RealTransport(logger_.get()));
    ASSERT_TRUE(RunUntil([&] { return ui.Transport()->PeerCount() == 1 && service.Transport()->PeerCount() == 1; }));
    auto* sender = new TKeepingRecord("sender");
    sender->SubjectMasks().Add("reply.*");
    ui.AddPlugin(sender);
    auto* tuner = new TKeepingRecord("tuner");
    tuner->SubjectMasks().Add("tv.*");
    service.AddPlugin(tuner);
    tuner->OnMessage = [&](ISolvanMessage*, int32_t source) {
      ComPtr<ISolvanMessage> answer;
      OleCheck(tuner->CreateMessage("reply.ok", "", answer.put()));
      OleCheck(answer->SendTo(source));
    };

    ComPtr<ISolvanMessage> tune;
    OleCheck(sender->CreateMessage("tv.tune", "", tune.put()));
    OleCheck(tune->Send());
    ASSERT_TRUE(RunUntil([&] { return !sender->seen.empty(); }));
    ASSERT_EQ(tuner->seen.size(), 1u);
    // The service side sees the sender under a handle of its own, which belongs to a proxy.
    // Sending the answer to that handle is what takes it back to the real sender in the other
    // queue.
    EXPECT_NE(static_cast<uint32_t>(tuner->seen[0].second), sender->Handle());
    ASSERT_NE(service.ProxyByLocalHandle(static_cast<uint32_t>(tuner->seen[0].second)), nullptr);
    EXPECT_EQ(sender->seen[0].first, "reply.ok");
    // At least one, not exactly one, since a repeated announcement fires the connect event again.
    EXPECT_GE(connected, 1);
    ui.DestroyPlugins();
    service.DestroyPlugins();
  }
  ReleaseSuiteTypeLibrary();
}
