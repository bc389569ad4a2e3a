/*
 * Drives a real queue with six journaling records and a transport that only stores what it is
 * asked to send. SetUp builds the list anew for each test. Tests set the records' answers or
 * callbacks, post through Send, which drains at once on the test's own thread, and compare the
 * journal, the captured logs or the stored transfers. Incoming traffic is simulated by calling
 * ReceiveIPC and the peer methods directly. The queue owns the transport and frees the uncounted
 * records it still holds, so the fixture's raw pointers to them are good only until then.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "host/runtime/bus/message_queue.h"
#include "platform/loop/message_loop.h"
#include "testing/bus_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::SafeArray;
using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::bus::BeginSecretEntry;
using solvan::bus::EndSecretEntry;
using solvan::bus::SecretEntryOpen;
using solvan::bus::kTabSeparator;

namespace {

// Stands in for the inter-process transport: keeps what is sent.
class TTestTransport : public IMessageTransport {
 public:
  struct Sent {
    int32_t peer_type, kind;
    std::string text;
    int32_t window;
  };
  // A fixed window, which the forwarding test expects to find as the source window of the sent
  // message.
  int32_t OwnWindow() const override { return 900; }
  int PeerCount() const override { return peers; }
  void SendData(int32_t peer_type, int32_t kind, const std::string& text, int32_t window) override {
    sent.push_back({peer_type, kind, text, window});
  }
  int peers = 1;
  std::vector<Sent> sent;
};

// Records of every kind, inserted out of order:
// list order system, general, network, moduleA, moduleB, jumper.
class QueueTest : public BusTest {
 protected:
  void SetUp() override {
    // The counter belongs to the process, so it is reset here. The Add calls below then give
    // system 1, jumper 2, moduleA 3, general 4, network 5 and moduleB 6.
    TMessageQueue::SetNextHandle(1);
    // Peer type 1 makes this the user-interface instance. The queue takes ownership of the
    // transport; transport_ must not be used after queue_ is reset.
    queue_ = std::make_unique<TMessageQueue>(1, [this](IMessageTransportEvents&, int32_t) {
      auto t = std::make_unique<TTestTransport>();
      transport_ = t.get();
      return t;
    });
    // InsertByKind puts a record before the first higher kind, so equal kinds keep their order of
    // arrival: general lands after system, and moduleB after moduleA.
    Add("system", 1, {"system.*"});
    Add("jumper", 50, {"command"});
    Add("moduleA", 25, {"music.*"});
    Add("general", 1, {"music.*"});
    Add("network", 5, {"*"});
    Add("moduleB", 25, {"music.*", "screen.*"});
  }
  // The queue goes first, while the journal its records write to still exists.
  void TearDown() override { queue_.reset(); }

  TTestRecord* Add(const std::string& name, int32_t kind, std::vector<std::string> masks) {
    auto* r = new TTestRecord(name, kind, &journal_);
    for (const auto& m : masks) r->SubjectMasks().Add(m);
    queue_->InsertByKind(r);
    records_[name] = r;
    return r;
  }
  TTestRecord* R(const std::string& name) { return records_.at(name); }
  uint32_t H(const std::string& name) { return R(name)->Handle(); }

  // Posts a message as the named record (or with a raw source handle) and drains.
  void Send(const std::string& subject, uint32_t source, uint32_t target, bool system) {
    // The record whose handle is given as the source is passed over in delivery.
    auto m = TSolvanMessage::New(queue_->Sender(), system, subject, "src", source);
    OleCheck(m->SendTo(static_cast<int32_t>(target)));
    // Drains directly, so a test needs no running loop and sees the results when Send returns.
    queue_->Deliver();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& j : journal_) out.push_back(j.substr(0, j.find(':')));
    return out;
  }
  // The queue gives the record up without freeing it. Detach moves the pointer out of the ComPtr
  // and extracted_ frees the record when the fixture goes, so a record can be extracted from
  // within its own handler.
  void Extract(const std::string& name) { extracted_.emplace_back(queue_->ExtractPlugin(R(name)).Detach()); }

  std::vector<std::string> journal_;
  std::map<std::string, TTestRecord*> records_;
  std::unique_ptr<TMessageQueue> queue_;
  TTestTransport* transport_ = nullptr;
  std::vector<std::unique_ptr<TPlugin>> extracted_;
};

TEST_F(QueueTest, RecordsStandInKindOrderWithHandles) {
  std::vector<std::string> order;
  for (int i = 0; i < queue_->PluginCount(); ++i) order.push_back(queue_->PluginAt(i)->Name());
  EXPECT_EQ(order, (std::vector<std::string>{"system", "general", "network", "moduleA", "moduleB", "jumper"}));
  EXPECT_EQ(H("system"), 1u);
  EXPECT_EQ(queue_->FindByHandle(H("network")), R("network"));
  // Six records have the indexes 0 to 5; an index past either end gives null.
  EXPECT_EQ(queue_->PluginAt(6), nullptr);
  EXPECT_EQ(queue_->PluginAt(-1), nullptr);
  // A record without a description answers an empty identifier, yet a search for the empty string
  // must find nothing.
  EXPECT_EQ(queue_->FindByPluginId(""), nullptr);
  // Joining the list replaces the null queue that the record's constructor set.
  EXPECT_EQ(R("general")->Queue.get(), queue_->Sender());
}

// Each case sets every record's answer and ReceiveTargeted anew, so nothing carries over from the
// case before. Delivery runs from jumper down to system and skips the source.
TEST_F(QueueTest, DeliveryScenarios) {
  struct Case {
    const char* what;
    const char* subject;
    bool system;
    const char* source;
    const char* target;  // record name, or "" for everyone, or "999" for nobody
    // Consuming ends a plain broadcast and also keeps it from the transport: when moduleA
    // consumes, moduleB and moduleA have seen the message, network has not, and forwarded is 0. A
    // system broadcast goes on regardless.
    std::vector<std::string> consumers;
    // These records also see messages aimed at others, if their masks match: of music.x to
    // general, moduleB and network get a copy, while jumper, subscribed to command only, does not.
    // That network consumes it does not keep it from general.
    std::vector<std::string> receive_targeted;
    // The target needs no matching mask: tv.x reaches general. A targeted message with the system
    // flag ends at the first record that passes, here network, so general is not reached.
    std::vector<std::string> expected;
    size_t forwarded;
  } cases[] = {
      {"broadcast, none consumes", "music.play", false, "general", "", {}, {},
       {"moduleB", "moduleA", "network"}, 1},
      {"subject with capitals meets lower-case masks", "Music.Play", false, "general", "", {}, {},
       {"moduleB", "moduleA", "network"}, 1},
      {"targeted subject with capitals reaches watchers", "MUSIC.x", false, "moduleA", "general", {},
       {"moduleB", "network"},
       {"moduleB", "network", "general"}, 0},
      {"consumed broadcast", "music.play", false, "general", "", {"moduleA"}, {},
       {"moduleB", "moduleA"}, 0},
      {"system broadcast ignores masks and consuming", "plugin.loaded", true, "system", "", {"moduleB", "network"}, {},
       {"jumper", "moduleB", "moduleA", "network", "general"}, 0},
      {"system broadcast from a module", "plugin.loaded", true, "moduleA", "", {}, {},
       {"jumper", "moduleB", "network", "general", "system"}, 0},
      {"targeted without a matching mask", "tv.x", false, "moduleA", "general", {}, {}, {"general"}, 0},
      {"targeted, watchers see it when their masks match", "music.x", false, "moduleA", "general", {"network"},
       {"network", "moduleB", "jumper"}, {"moduleB", "network", "general"}, 0},
      {"targeted, consumed by the target", "music.x", false, "system", "moduleA", {"moduleA"}, {"network"},
       {"moduleA"}, 0},
      {"targeted system message reaches the first that passes", "music.x", true, "system", "general", {},
       {"network"}, {"network"}, 0},
      {"targeted at nobody local", "music.x", false, "moduleA", "999", {}, {"network"}, {"network"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    journal_.clear();
    transport_->sent.clear();
    for (auto& [name, r] : records_) {
      r->SetAnswer(std::count(c.consumers.begin(), c.consumers.end(), name) ? TTestRecord::Consume
                                                                           : TTestRecord::Continue);
      r->ReceiveTargeted = std::count(c.receive_targeted.begin(), c.receive_targeted.end(), name) > 0;
    }
    std::string target = c.target;
    // 0 means everyone; 999 is a handle that no record and no proxy has.
    uint32_t t = target.empty() ? 0 : target == "999" ? 999 : H(target);
    Send(c.subject, H(c.source), t, c.system);
    EXPECT_EQ(Names(), c.expected);
    EXPECT_EQ(transport_->sent.size(), c.forwarded);
  }
}

TEST_F(QueueTest, ForwardedBroadcastGoesToTheOtherPeerType) {
  Send("music.play", H("general"), 0, false);
  ASSERT_EQ(transport_->sent.size(), 1u);
  const auto& s = transport_->sent[0];
  // This queue is of type 1, so it addresses type 2; window 0 leaves the peer window open.
  EXPECT_EQ(s.peer_type, 2);
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.window, 0);
  auto back = MessageFromText(s.text, nullptr, 0, kTabSeparator);
  ASSERT_TRUE(back);
  int32_t window = 0;
  OleCheck(back->get_SourceWindow(&window));
  EXPECT_EQ(window, 900);

  // Without a peer it stays here, without a log line.
  transport_->peers = 0;
  CapturedLogs logs;
  Send("music.play", H("general"), 0, false);
  EXPECT_EQ(transport_->sent.size(), 1u);
}

TEST_F(QueueTest, HandlerThatRaisesIsLoggedAndTheNextRecordFollows) {
  CapturedLogs logs;
  // A handler that raises does not end the delivery: moduleA and network still get the message,
  // and a single line in the main log names the message, the record and its handle.
  R("moduleB")->SetAnswer(TTestRecord::Raise);
  Send("music.play", H("general"), 0, false);
  EXPECT_EQ(Names(), (std::vector<std::string>{"moduleB", "moduleA", "network"}));
  auto main = logs.Main();
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(main[0], "EXCEPTION (ComError) : Delivering message \"music.play\" to moduleB (" +
                         std::to_string(H("moduleB")) + ") : handler failed");
}

TEST_F(QueueTest, MessagesPostedWhileDeliveringFollowInTheSameDrain) {
  // moduleA answers from inside its own delivery. The answer waits behind the current message and
  // the inner Deliver returns without delivering, so network and general see music.first before
  // any record sees music.second.
  R("moduleA")->OnMessage = [&](ISolvanMessage* m) {
    std::string subject;
    OleCheck(m->get_Subject(&subject));
    if (subject != "music.first") return;
    ComPtr<ISolvanMessage> answer;
    OleCheck(R("moduleA")->CreateMessage("music.second", "", answer.put()));
    OleCheck(answer->Send());
    queue_->Deliver();  // does not nest
  };
  Send("music.first", H("system"), 0, false);
  // moduleA is missing from the second round because it is the source of music.second.
  EXPECT_EQ(journal_, (std::vector<std::string>{"moduleB:music.first", "moduleA:music.first", "network:music.first",
                                                "general:music.first", "moduleB:music.second",
                                                "network:music.second", "general:music.second"}));
  // Counts messages, not the seven times a record was called.
  EXPECT_EQ(queue_->DeliveredCount(), 2u);
}

TEST_F(QueueTest, RecordsRemovedWhileOfferingArePassedOver) {
  // The list shrinks from six records to three while the queue walks it. The walk has to go on at
  // network without reaching past the new end, and extracted_ keeps jumper alive while its
  // callback runs.
  R("jumper")->OnMessage = [&](ISolvanMessage*) {
    Extract("jumper");
    Extract("moduleB");
    Extract("moduleA");
  };
  Send("command", H("system"), 0, false);
  EXPECT_EQ(Names(), (std::vector<std::string>{"jumper", "network"}));
  EXPECT_EQ(queue_->PluginCount(), 3);
}

TEST_F(QueueTest, ProxiesCarryMessagesBothWays) {
  // 33 is the sender's handle in the other process. The queue makes a proxy for window 500 and
  // handle 33, and here the message carries the proxy's local handle as its source.
  std::string text = "MSG\ttv-service.state\tTuner\t33\t0\t\t4242\t1\tstate\ton\t0";
  auto* general = R("general");
  general->SubjectMasks().Add("tv-service.*");
  int32_t from = 0;
  general->OnMessage = [&](ISolvanMessage* m) {
    OleCheck(m->get_SourceHandle(&from));
    std::string subject;
    OleCheck(m->get_Subject(&subject));
    if (subject != "tv-service.state") return;
    ComPtr<ISolvanMessage> answer;
    OleCheck(general->CreateMessage("tv-service.ack", "", answer.put()));
    OleCheck(answer->SendTo(from));
  };
  // The length includes the closing zero here; the second transfer below comes without it.
  queue_->ReceiveIPC(500, 1, reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  queue_->Deliver();

  // Delivered here from the proxy, not sent back; the answer goes to that peer only.
  EXPECT_EQ(journal_, (std::vector<std::string>{"network:tv-service.state", "general:tv-service.state"}));
  ASSERT_EQ(queue_->ProxyCount(), 1);
  TProxy* proxy = queue_->ProxyFor(500, 33);
  EXPECT_EQ(static_cast<uint32_t>(from), proxy->LocalHandle);
  ASSERT_EQ(transport_->sent.size(), 1u);
  EXPECT_EQ(transport_->sent[0].window, 500);
  auto answer = MessageFromText(transport_->sent[0].text, nullptr, 0, kTabSeparator);
  int32_t target = 0;
  OleCheck(answer->get_TargetHandle(&target));
  // The proxy's local handle was turned back into the remote one on the way out.
  EXPECT_EQ(target, 33);

  // The same remote plug-in keeps its proxy; another peer window gets its own.
  queue_->ReceiveIPC(500, 1, reinterpret_cast<const uint8_t*>(text.c_str()), text.size());
  queue_->Deliver();
  EXPECT_EQ(static_cast<uint32_t>(from), proxy->LocalHandle);
  // ProxyFor makes a proxy when there is none, so this call itself raises the count to 2.
  EXPECT_NE(queue_->ProxyFor(501, 33)->LocalHandle, proxy->LocalHandle);
  EXPECT_EQ(queue_->ProxyCount(), 2);

  CapturedLogs logs;
  // Drops the proxy of window 500 and leaves the one of 501. The pointer in proxy must not be used
  // after this.
  queue_->PeerDisconnected(500);
  EXPECT_EQ(queue_->ProxyCount(), 1);
  EXPECT_EQ(logs.Debug(), (std::vector<std::string>{"DISCONNECTED FROM MESSAGE QUEUE 500", "Proxy count is now 1"}));
}

TEST_F(QueueTest, BadTransfersPostNothing) {
  CapturedLogs logs;
  struct Case {
    int32_t kind;
    std::string text;
    // Null stands for a transfer dropped without a log line, as happens to kind 2; the expected
    // list below therefore starts at cases[1].
    const char* log;
  } cases[] = {
      {2, "MSG\ta\tb\t5\t0\t\t1\t0\t0", nullptr},
      {1, "MSG\ta\tb\t0\t0\t\t1\t0\t0", "RECEIVED IPC MESSAGE WITH INVALID SOURCE HANDLE"},
      {1, "MSG\ta\tb\t5\t0", "RECEIVED INVALID IPC MESSAGE \"MSG\ta\tb\t5\t0\""},
      {1, "MSG\ta\tb\t5\t0\t\t1\t2000000000\tk\tv\t0", "RECEIVED INVALID IPC MESSAGE \"MSG\ta\tb\t5\t0\t\t1\t2000000000\tk\tv\t0\""},
  };
  for (const auto& c : cases) {
    queue_->ReceiveIPC(500, c.kind, reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
    EXPECT_EQ(queue_->PendingCount(), 0u) << c.text;
  }
  EXPECT_EQ(logs.Debug(),
            (std::vector<std::string>{cases[1].log, cases[2].log, cases[3].log}));
}

TEST_F(QueueTest, TargetedMessageWithoutProxyIsLogged) {
  CapturedLogs logs;
  Send("music.x", H("general"), 999, false);
  auto debug = logs.Debug();
  // Searched for rather than compared as a whole, because the debug log also holds the lines about
  // the message itself.
  EXPECT_NE(std::find(debug.begin(), debug.end(), "TARGETED MESSAGE TO 999 DOES NOT HAVE A LOCAL PROXY"), debug.end());
}

TEST_F(QueueTest, PeersAreAnnouncedAndCounted) {
  CapturedLogs logs;
  int fired = 0;
  queue_->OnPeerConnected = [&](TMessageQueue* q) {
    EXPECT_EQ(q, queue_.get());
    ++fired;
  };
  // The number in the second log line comes from PeerCount, so it is set before the connection is
  // reported.
  transport_->peers = 2;
  queue_->PeerConnected(77);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(logs.Debug(), (std::vector<std::string>{"CONNECTED TO MESSAGE QUEUE 77",
                                                    "There are 2 message queues connected (more than 1 could be a problem)"}));
}

TEST_F(QueueTest, PostedMessagesAreLoggedWithTheirValues) {
  CapturedLogs logs;
  auto m = TSolvanMessage::New(queue_->Sender(), false, "music.play", "Music", H("general"));
  OleCheck(m->put_Values(Variant("file"), Variant("a.mp3")));
  OleCheck(m->put_Values(Variant("PIN"), Variant("1234")));
  OleCheck(m->put_Values(Variant("none"), Variant::Null()));
  OleCheck(m->put_Values(Variant("many"), Variant(SafeArray::OfStrings({"a"}))));
  // The remote handle and window show up in the first log line as [ 44 @ 600 ], behind the local
  // handle.
  OleCheck(m->put_SourceWindow(600));
  OleCheck(m->put_RemoteSourceHandle(44));
  ComPtr<ISolvanItemList> lists;
  OleCheck(m->get_Lists(lists.put()));
  ComPtr<ISolvanItem> item;
  OleCheck(lists->AddNew(item.put()));
  OleCheck(item->put_Values(Variant("title"), Variant("t")));
  // moduleB is the first subscriber in delivery order; consuming there limits the expected log to
  // one DELIVER line.
  R("moduleB")->SetAnswer(TTestRecord::Consume);
  OleCheck(m->SendTo(0));
  queue_->Deliver();
  std::string h = std::to_string(H("general"));
  EXPECT_EQ(logs.Debug(), (std::vector<std::string>{
                              "RECEIVE : music.play : FROM Music (" + h + " [ 44 @ 600 ] ) ",
                              "  file = a.mp3",
                              "  PIN = <masked>",
                              "  none = <not logged>",
                              "  many = <array>",
                              "  list[0]",
                              "    title = t",
                              " ",
                              "DELIVER : music.play : TO moduleB (" + std::to_string(H("moduleB")) + ")",
                              "CONSUMED",
                          }));
}

TEST_F(QueueTest, SecretsStayOutOfTheLog) {
  struct Case {
    const char* name;
    const char* subject;
    bool password;     // the message says "password" = true
    bool masked_text;  // MaskInLog("text")
    bool entry;        // a secret entry is open
    const char* text_line;
    const char* key_line;
  };
  // In these cases text is hidden by a password value, by the message's own mask or by an open
  // secret entry. key is hidden only during an entry, and then for input and control.keyboard.text
  // but not for music.play.
  const Case cases[] = {
      {"plain", "osk.show", false, false, false, "  text = zyx", "  key = Q"},
      {"a password request", "osk.show", true, false, false, "  text = <masked>", "  key = Q"},
      {"the message's own mask", "osk.ok", false, true, false, "  text = <masked>", "  key = Q"},
      {"key strokes while typing a secret", "input", false, false, true, "  text = <masked>", "  key = <masked>"},
      {"control events while typing a secret", "control.keyboard.text", false, false, true, "  text = <masked>",
       "  key = <masked>"},
      {"other messages while typing a secret", "music.play", false, false, true, "  text = <masked>", "  key = Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLogs logs;
    if (c.entry) BeginSecretEntry();
    auto m = TSolvanMessage::New(queue_->Sender(), false, c.subject, "OSK", H("general"));
    OleCheck(m->put_Values(Variant("text"), Variant("zyx")));
    OleCheck(m->put_Values(Variant("key"), Variant("Q")));
    if (c.password) OleCheck(m->put_Values(Variant("password"), Variant(true)));
    if (c.masked_text) dynamic_cast<TSolvanMessage*>(m.get())->MaskInLog("text");
    OleCheck(m->Send());
    // The entry is closed before the drain, and the log is read before it too: values are logged,
    // and masked, at the moment of posting.
    if (c.entry) EndSecretEntry();
    const std::vector<std::string> lines = logs.Debug();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.text_line), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.key_line), lines.end()) << ::testing::PrintToString(lines);
    queue_->Deliver();
  }
  EXPECT_FALSE(SecretEntryOpen());
}

TEST_F(QueueTest, PostsFromOtherThreadsAreDeliveredOnTheLoopThread) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread::id> seen;
  // seen needs no lock: the callback runs on the loop's thread, which is this one, and the check
  // below confirms it.
  R("moduleA")->OnMessage = [&](ISolvanMessage*) { seen.push_back(std::this_thread::get_id()); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // 999 is no record's handle, so moduleA is not skipped as the source.
        auto m = TSolvanMessage::New(queue_->Sender(), false, "music.t" + std::to_string(t), "x", 999);
        OleCheck(m->put_Values(Variant("i"), Variant(int32_t{i})));
        OleCheck(m->Send());
      }
    });
  }
  for (auto& th : threads) th.join();
  // The workers only post. Nothing is delivered until the loop runs here, and then 4 times 50
  // posts make 200 calls of moduleA.
  EXPECT_TRUE(MessageLoop::Instance().RunUntil([&] { return seen.size() == kThreads * kEach; }, 5000));
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](auto id) { return id == std::this_thread::get_id(); }));

  // Stopped, posts wait for a direct drain.
  queue_->Stop();
  // Send calls Deliver itself, which still works on a stopped queue, so the count goes to 201.
  Send("music.after", H("system"), 0, false);
  EXPECT_EQ(seen.size(), kThreads * kEach + 1u);
}

TEST_F(QueueTest, HandleCounterAtItsEndReusesTheLowestFreeHandle) {
  Extract("general");  // frees handle 4
  uint32_t freed = extracted_.back()->Handle();
  // 4294967294 is handed out once, then the lowest free handle is searched for. system, jumper and
  // moduleA hold 1, 2 and 3, so the answer is the freed 4.
  TMessageQueue::SetNextHandle(4294967294u);
  EXPECT_EQ(queue_->AllocateHandle(), 4294967294u);
  EXPECT_EQ(queue_->AllocateHandle(), freed);
  // AllocateHandle reserves nothing: a handle is in use only once a record or proxy has it, so
  // late gets the same 4.
  auto* late = Add("late", 1, {});
  EXPECT_EQ(late->Handle(), freed);
  // Proxies count as used too.
  queue_->ProxyFor(500, 1);
  // The records hold 1 to 6 again, so the result has to lie outside that range.
  uint32_t next = queue_->AllocateHandle();
  EXPECT_NE(next, freed);
  for (int i = 0; i < queue_->PluginCount(); ++i) EXPECT_NE(queue_->PluginAt(i)->Handle(), next);
  // A record keeps its handle when it comes back.
  uint32_t module = H("moduleA");
  // Only a record with handle 0 is given a new one, so moduleA stays at 3.
  queue_->AddPlugin(queue_->ExtractPlugin(R("moduleA")).get());
  EXPECT_EQ(H("moduleA"), module);
}

TEST_F(QueueTest, DestroyPluginsUnbindsFromTheLastAndFreesUncountedRecords) {
  CapturedLogs logs;
  // A counted record: the test keeps one reference, the queue another.
  auto* counted_record = new TPlugin("counted", true);
  ComPtr<TPlugin> keep(counted_record);
  queue_->AddPlugin(counted_record);
  std::string jumper = "Destroying jumper (" + std::to_string(H("jumper")) + ")";
  // The counter runs for the whole process, so only the difference says anything about this test.
  uint32_t gone = PluginRecordsDestroyed;
  queue_->DestroyPlugins();
  EXPECT_EQ(queue_->PluginCount(), 0);
  // The counted record leaves no entry, because TPlugin's own Unbind does nothing.
  EXPECT_EQ(journal_, (std::vector<std::string>{"jumper:unbind", "moduleB:unbind", "moduleA:unbind", "network:unbind",
                                                "general:unbind", "system:unbind"}));
  // The six uncounted records are freed. The counted one lives on through keep and has no line in
  // the main log.
  EXPECT_EQ(PluginRecordsDestroyed - gone, 6u);
  auto main = logs.Main();
  ASSERT_EQ(main.size(), 6u);
  EXPECT_EQ(main.front(), jumper);
  EXPECT_EQ(keep->Name(), "counted");
  // The map's pointers now refer to freed records.
  records_.clear();
}

}  // namespace
