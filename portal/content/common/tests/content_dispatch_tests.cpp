// Handler tables, predicates, the plug-in frame and the generic downloads,
// on a frame plug-in of the test's own in the plug-in test host, the
// downloads also through the real base service and a loopback portal; the
// URL canonicalizer on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "portal/content/common/content_dispatch.h"
#include "portal/content/common/plugin_frame.h"
#include "portal/content/common/tests/base_service_host.h"
#include "portal/content/common/tests/content_host_fixture.h"

namespace pred = solvan::portal::content::pred;
using content_test::ComPtr;
using content_test::ContentHostTest;
using content_test::Entry;
using content_test::PluginTestHost;
using content_test::Variant;
namespace util = solvan::portal::content::util;

namespace {

// A small frame plug-in whose constructor fills the handler table the tests drive. Launching it
// through Start or LoadObject brings the loaded message that attaches the download manager, so the
// tests call downloads.get only after that.
class TFrameFixture final : public util::plugin_frame_t<>, public solvan::com::ComModuleObject {
 public:
  TFrameFixture() : plugin_frame_t(ISolvanPlugin::kIID, true) {
    // No host has been met in the constructor, so attaching waits for the loaded message, when
    // system() has an object to give. The handler table is handed over in the middle of a
    // dispatch, so entries added to it there count from the next message on.
    handlers().add(pred::plugin_loaded(), [this](ISolvanMessage*) { downloads.attach(system(), handlers()); });
    // A std::exception carries a text, so the frame shows what() under error_caption() and
    // OnMessage still answers S_OK.
    handlers().add(pred::subject_is("fixture.standard"),
                   [](ISolvanMessage*) { throw std::runtime_error("The reply was not understood"); });
    // An int is no std::exception and has no text to show: the frame falls back to
    // critical_caption() with a fixed description and answers E_UNEXPECTED.
    handlers().add(pred::subject_is("fixture.other"), [](ISolvanMessage*) { throw 42; });
  }
  using plugin_frame_t::handlers;
  using plugin_frame_t::system;
  // A member of the derived class, so it is destroyed before the plugin_frame_t base.
  util::download_manager_t downloads;

 protected:
  // The two captions differ so that a dialog tells which of the two catch paths made it.
  std::string error_caption() const override { return "Serious error"; }
  std::string critical_caption() const override { return "Critical error"; }
};

// Runs the host fixture with the frame plug-in in the place of the probe, so system_ is the object
// the frame itself kept.
class ContentDispatchTest : public ContentHostTest {
 protected:
  // The base SetUp is left out on purpose, since it would launch a probe object instead. Start
  // calls the lambda only after LoadObject has succeeded, when the frame has its system object.
  void SetUp() override {
    frame_ = solvan::com::MakeCom<TFrameFixture>();
    Start(frame_.get(), [this] { return frame_->system(); });
  }
  // Drops the test's own reference first; the base then releases the screen, the plug-in and the
  // host in that order, so the host goes last.
  void TearDown() override {
    frame_.reset();
    ContentHostTest::TearDown();
  }
  ComPtr<TFrameFixture> frame_;
};

// Works on a bare table without the frame, so the answer of dispatch_message and its exceptions
// can be seen directly. The answer tells whether an entry matched.
TEST_F(ContentDispatchTest, EveryMatchingEntryRunsInOrderAndAddedEntriesCountFromTheNextMessage) {
  util::handler_table_t table;
  std::vector<std::string> ran;
  table.add(pred::subject_is("t.*"), [&](ISolvanMessage*) { ran.push_back("any"); });
  // Written in capitals but matched by "t.two" below: subjects are compared without regard to
  // case, unlike the values in the next test.
  table.add(pred::subject_is("T.TWO"), [&](ISolvanMessage*) { ran.push_back("two"); });
  // Grows the table while dispatch_message is walking it. The walk must survive the growth of the
  // container and must not reach the new entry, although its pattern "t.*" matches "t.grow" as
  // well.
  table.add(pred::subject_is("t.grow"), [&](ISolvanMessage*) {
    table.add(pred::subject_is("t.*"), [&](ISolvanMessage*) { ran.push_back("late"); });
  });
  EXPECT_TRUE(util::dispatch_message(table, NewMessage("t.two").get()));
  EXPECT_EQ(ran, (std::vector<std::string>{"any", "two"}));
  ran.clear();
  // No pattern fits "other", so the answer is false and no handler runs.
  EXPECT_FALSE(util::dispatch_message(table, NewMessage("other").get()));
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(util::dispatch_message(table, NewMessage("t.grow").get()));
  EXPECT_EQ(ran, (std::vector<std::string>{"any"}));
  ran.clear();
  // The entry added during the previous dispatch is now part of the table and runs after the older
  // one, in the order of adding.
  util::dispatch_message(table, NewMessage("t.x").get());
  EXPECT_EQ(ran, (std::vector<std::string>{"any", "late"}));

  // A handler that raises ends the walk.
  table.add(pred::subject_is("t.*"), [&](ISolvanMessage*) { ran.push_back("never"); });
  // A second table, because the entries of the first are still in place and would run too.
  util::handler_table_t raising;
  raising.add(pred::subject_is("*"), [](ISolvanMessage*) { throw std::runtime_error("stop"); });
  raising.add(pred::subject_is("*"), [&](ISolvanMessage*) { ran.push_back("after"); });
  // The table does not catch: the exception reaches the caller. Turning it into a dialog is the
  // work of the frame.
  EXPECT_THROW(util::dispatch_message(raising, NewMessage("t.x").get()), std::runtime_error);
  // ran still holds "any" and "late" from the message before, so the test counts "after" instead
  // of expecting an empty list.
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "after"), 0);
}

// A missing value, another case, a longer text or a value of another type makes a predicate answer
// false; none of them raises.
TEST_F(ContentDispatchTest, PredicatesCompareValuesExactly) {
  struct Case {
    const char* what;
    pred::predicate_t predicate;
    ComPtr<ISolvanMessage> message;
    bool expected;
  };
  int tested = 0;
  // Makes a predicate with a fixed answer that counts its calls. The answer is captured by value
  // because the inner lambda outlives this call; the counter is shared by reference.
  auto counting = [&tested](bool answer) {
    return [&tested, answer](ISolvanMessage*) {
      ++tested;
      return answer;
    };
  };
  // Each message is built with the table, so the loop only evaluates. The number 5 does not equal
  // the text "5", and a predicate without a method answers false instead of raising.
  const Case cases[] = {
      {"same command", pred::command_is("SELECT"), NewMessage("c", {{"command", Variant("SELECT")}}), true},
      {"case differs", pred::command_is("SELECT"), NewMessage("c", {{"command", Variant("select")}}), false},
      {"no command", pred::command_is("SELECT"), NewMessage("c"), false},
      {"longer text", pred::command_is("SELECT"), NewMessage("c", {{"command", Variant("SELECTED")}}), false},
      {"a number is no text", pred::value_is("n", "5"), NewMessage("c", {{"n", Variant(int32_t{5})}}), false},
      {"launch mode", pred::launch_mode_is("listTOS"), NewMessage("c", {{"launch-mode", Variant("listTOS")}}), true},
      {"loaded", pred::plugin_loaded(), NewMessage("plugin.loaded"), true},
      {"not loaded", pred::plugin_loaded(), NewMessage("plugin.closing"), false},
      {"unset method", pred::bool_predicate<ISolvanMessage>{}, NewMessage("c"), false},
      {"both", pred::all_of(pred::subject_is("c"), pred::command_is("BACK")),
       NewMessage("c", {{"command", Variant("BACK")}}), true},
      {"the second false", pred::all_of(pred::subject_is("c"), pred::command_is("BACK")), NewMessage("c"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.predicate(c.message.get()), c.expected) << c.what;
  // A conjunction stops at its first false predicate.
  pred::and_<ISolvanMessage> chain = pred::all_of(counting(true), counting(false), counting(true));
  EXPECT_FALSE(chain(NewMessage("c").get()));
  // Of the three predicates the first answered true and the second false, so the third was never
  // asked: two calls.
  EXPECT_EQ(tested, 2);
  // A conjunction of nothing holds for every message, so an and_ left empty does not filter.
  EXPECT_TRUE(pred::and_<ISolvanMessage>{}(NewMessage("c").get()));
  // The control is found when the predicate is made.
  EXPECT_THROW(pred::from_control(Screen(), "absent"), std::runtime_error);
  // The menu exists, so making the predicate succeeds, but this message did not come from it.
  EXPECT_FALSE(pred::from_control(Screen(), "left")(NewMessage("c").get()));
}

// Calls OnMessage directly where the HRESULT and the handled flag matter, and goes through the
// host where the passing on is tested.
TEST_F(ContentDispatchTest, TheFrameShowsWhatHandlersRaiseAndPassesEveryMessageOn) {
  struct Case {
    const char* subject;
    HRESULT result;
    Entry dialog;
  };
  const Case cases[] = {
      {"fixture.standard", S_OK, {{"caption", "Serious error"}, {"description", "The reply was not understood"}}},
      {"fixture.other", E_UNEXPECTED, {{"caption", "Critical error"}, {"description", "Please report this error"}}},
  };
  for (const Case& c : cases) {
    // Starts as false, so the check below proves that the frame set it, even though the handler
    // raised.
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(frame_->OnMessage(system_, NewMessage(c.subject).get(), &handled), c.result) << c.subject;
    EXPECT_NE(handled, VARIANT_FALSE);
    // Sent() delivers, expects exactly one message and clears the list, so each case sees only its
    // own dialog.
    PluginTestHost::Message dialog = Sent();
    EXPECT_EQ(dialog.subject, "dialogbox.show");
    EXPECT_EQ(dialog.values, c.dialog) << c.subject;
  }
  // Without a matching handler the frame answers the same way: S_OK and handled set.
  VARIANT_BOOL handled = VARIANT_FALSE;
  EXPECT_EQ(frame_->OnMessage(system_, NewMessage("nothing.here").get(), &handled), S_OK);
  EXPECT_NE(handled, VARIANT_FALSE);
  // Watching has to begin before the message is sent.
  host_->WatchPassedOn();
  host_->Send("nothing.either", {}, true);
  EXPECT_EQ(host_->PassedOn(), std::vector<std::string>{"nothing.either"});

  // Each flag starts with the opposite of the expected value, so a call that left it alone would
  // fail.
  VARIANT_BOOL more = VARIANT_TRUE, ok = VARIANT_FALSE, done = VARIANT_FALSE;
  std::string error_text = "kept", value;
  // The frame has no properties of its own: already at index 0 it says that there are no more, and
  // the null property pointer does no harm.
  EXPECT_EQ(frame_->GetProperty(0, nullptr, &more), S_OK);
  EXPECT_EQ(more, VARIANT_FALSE);
  EXPECT_EQ(frame_->SetProperties(nullptr, &error_text, &ok), S_OK);
  EXPECT_NE(ok, VARIANT_FALSE);
  EXPECT_EQ(frame_->EditCustomProperty(0, "", &value, &done), S_OK);
  EXPECT_NE(done, VARIANT_FALSE);

  // A message under another plug-in's system object leaves the first one kept.
  auto other = solvan::com::MakeCom<TContentProbe>();
  // Loading a second object gives it a system object of its own; the two checks after this make
  // sure of that, or the last one would prove nothing.
  ASSERT_TRUE(host_->LoadObject(kContentProbeId, other.get()));
  ASSERT_NE(other->SystemObject(), nullptr);
  ASSERT_NE(other->SystemObject(), system_);
  EXPECT_EQ(frame_->OnMessage(other->SystemObject(), NewMessage("nothing.here").get(), &handled), S_OK);
  EXPECT_EQ(frame_->system(), system_);
}

// The test plays the service here: it reads the requests from the host and sends the replies
// itself, so it can choose their order and sequence numbers freely. A new manager counts from 0,
// one number for each get.
TEST_F(ContentDispatchTest, DownloadsArePairedWithTheirRepliesBySequence) {
  std::vector<std::string> got;
  frame_->downloads.get("http://p/one", [&](const std::string& r) { got.push_back("one:" + r); },
                        [&] { got.push_back("one failed"); });
  frame_->downloads.get("http://p/two", [&](const std::string& r) { got.push_back("two:" + r); });
  // Requests show up in Sent() only once the host has delivered them.
  host_->Deliver();
  ASSERT_EQ(host_->Sent().size(), 2u);
  for (uint32_t n : {0u, 1u}) {
    const PluginTestHost::Message& m = host_->Sent()[n];
    EXPECT_EQ(m.subject, "orvel-base.generic-download");
    // The host records values as texts, so the number and the flag are compared as "5000" and
    // "True". The whole entry is compared, so an extra value would fail too.
    EXPECT_EQ(m.values, (Entry{{"url", n == 0 ? "http://p/one" : "http://p/two"},
                               {"timeout", "5000"},
                               {"result-as-string", "True"},
                               {"sequence", std::to_string(n)}}));
  }
  host_->ClearSent();
  // Sends the success reply for a sequence number the way the service would.
  auto ok = [&](uint32_t sequence, const char* result) {
    host_->Send("orvel-base.response.generic-download-ok", {{"sequence", Variant(sequence)}, {"result", Variant(result)}});
  };
  // The second request is answered first, so pairing by arrival would give "B" to the first
  // callback.
  ok(1, "B");
  ok(7, "stranger");  // another instance's
  ok(0, "A");
  EXPECT_EQ(got, (std::vector<std::string>{"two:B", "one:A"}));
  EXPECT_EQ(frame_->downloads.pending(), 0u);

  // A failure removes the pair, with or without a failure callback; a later success is ignored.
  got.clear();
  // The numbers go on from the first two requests: this one gets 2, the next one 3.
  frame_->downloads.get("http://p/three", [&](const std::string& r) { got.push_back("three:" + r); });
  frame_->downloads.get("http://p/four", [&](const std::string& r) { got.push_back("four:" + r); },
                        [&] { got.push_back("four failed"); });
  host_->Send("orvel-base.response.generic-download-failed", {{"sequence", Variant(uint32_t{2})}});
  // The sequence comes as text here and still finds its pair.
  host_->Send("orvel-base.response.generic-download-failed", {{"sequence", Variant("3")}});
  ok(2, "late");
  // Request 2 had no failure callback and its late success found no pair, so the only trace is
  // from request 3.
  EXPECT_EQ(got, (std::vector<std::string>{"four failed"}));
  EXPECT_EQ(frame_->downloads.pending(), 0u);

  // A success callback that raises keeps its pair; the frame shows the error.
  frame_->downloads.get("http://p/five", [](const std::string&) { throw std::runtime_error("unreadable"); });
  // Delivers and clears the requests still waiting, so that Sent() below finds the dialog alone.
  host_->Deliver();
  host_->ClearSent();
  // The fifth request since the manager was made, so its number is 4.
  ok(4, "x");
  // The pair is removed only after the success callback has returned; the exception skipped that
  // step.
  EXPECT_EQ(frame_->downloads.pending(), 1u);
  PluginTestHost::Message dialog = Sent();
  EXPECT_EQ(dialog.values, (Entry{{"caption", "Serious error"}, {"description", "unreadable"}}));
}

// The frame fixture launched after the real base service, which fetches
// from the loopback portal: the discovered plug-ins are the probe's and the
// staged service's.
class ContentDownloadsWithBaseService : public ::testing::Test {
 protected:
  // Links both plug-in folders into an empty one, so discovery finds nothing else.
  // SOLVAN_STAGE_DIR must be set for this. The service starts before the frame is loaded, so it is
  // there for the first request.
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directory_symlink(std::string(CONTENT_PROBE_FOLDER) + "/ContentProbe", plugins_.File("ContentProbe"));
    fs::create_directory_symlink(std::string(std::getenv("SOLVAN_STAGE_DIR")) + "/plugins/OrvelBaseService",
                                 plugins_.File("OrvelBaseService"));
    base_ = std::make_unique<content_test::TBaseServiceHost>(GLOBAL_PROPERTIES_SERVER, plugins_.Path());
    ASSERT_TRUE(base_->Start());
    frame_ = solvan::com::MakeCom<TFrameFixture>();
    ASSERT_TRUE(base_->host->LoadObject(kContentProbeId, frame_.get()))
        << ::testing::PrintToString(base_->host->MainLog());
  }
  // The frame goes before base_, which owns the host it was loaded into.
  void TearDown() override {
    frame_.reset();
    base_.reset();
  }
  std::string Url(const std::string& path) const { return base_->site + path; }
  // Keeps delivering until the condition holds; a false answer means it never did, so callers
  // assert on it.
  bool Until(const std::function<bool()>& done) { return base_->DeliverUntil(done); }
  // Finds the first dialog among the messages sent, or null. The pointer leads into the host's own
  // list, so it must not be kept over a ClearSent.
  const PluginTestHost::Message* Dialog() const {
    for (const PluginTestHost::Message& m : base_->host->Sent())
      if (m.subject == "dialogbox.show") return &m;
    return nullptr;
  }

  // Declared before base_ and so destroyed after it: the folder outlasts the host that found its
  // plug-ins there.
  solvan::testing::TempFolder plugins_{"solvan-content-plugins"};
  std::unique_ptr<content_test::TBaseServiceHost> base_;
  ComPtr<TFrameFixture> frame_;
};

// The first reply is held back by the portal, so the second comes first.
TEST_F(ContentDownloadsWithBaseService, RepliesComingBackReversedReachTheirOwnCallbacks) {
  solvan::portal::testing::TFixture slow = content_test::Body("A");
  // Long enough for the second reply to overtake, yet well below the timeout of 5000 that each
  // request carries.
  slow.DelayMs = 1500;
  base_->portal.Set("/one", slow);
  base_->portal.Set("/two", content_test::Body("B"));
  std::vector<std::string> got;
  frame_->downloads.get(Url("/one"), [&](const std::string& r) { got.push_back("one:" + r); },
                        [&] { got.push_back("one failed"); });
  frame_->downloads.get(Url("/two"), [&](const std::string& r) { got.push_back("two:" + r); },
                        [&] { got.push_back("two failed"); });
  // Waits for both callbacks of either kind; a failure also adds an entry, so it ends the wait and
  // shows in the comparison.
  ASSERT_TRUE(Until([&] { return got.size() == 2; })) << ::testing::PrintToString(got);
  EXPECT_EQ(got, (std::vector<std::string>{"two:B", "one:A"}));
  EXPECT_EQ(frame_->downloads.pending(), 0u);
}

TEST_F(ContentDownloadsWithBaseService, AFailedFetchRemovesItsPairWithOrWithoutAFailureCallback) {
  struct Case {
    const char* what;
    std::string url;
    bool callback;
  };
  // An address where the connection itself fails, as opposed to the 404 cases, where the portal
  // answers with an error status.
  const std::string refused = "http://127.0.0.1:" + std::to_string(solvan::portal::testing::TLoopbackPortal::RefusedPort()) + "/x";
  const Case cases[] = {
      {"404 with a callback", Url("/missing"), true},
      {"404 without", Url("/missing"), false},
      {"refused with a callback", refused, true},
      {"refused without", refused, false},
  };
  // Follows the manager's own count: the fixture is new for this test and each case makes one
  // request, so case and sequence number run together from 0.
  uint32_t sequence = 0;
  for (const Case& c : cases) {
    std::vector<std::string> got;
    auto failed = [&] { got.push_back("failed"); };
    // In the cases without a callback the null becomes an empty failure_t, the same as leaving the
    // argument out.
    frame_->downloads.get(c.url, [&](const std::string& r) { got.push_back("ok:" + r); },
                          c.callback ? util::download_manager_t::failure_t(failed) : nullptr);
    // Waits for the pair to go and not for an entry in got, since a failure without a callback
    // leaves none. It also means no callback still refers to got when the case ends.
    ASSERT_TRUE(Until([&] { return frame_->downloads.pending() == 0; })) << c.what;
    EXPECT_EQ(got, c.callback ? std::vector<std::string>{"failed"} : std::vector<std::string>{}) << c.what;
    // A success arriving later for that number finds no pair.
    base_->host->Send("orvel-base.response.generic-download-ok",
                      {{"sequence", Variant(sequence)}, {"result", Variant("late")}});
    EXPECT_EQ(got.size(), c.callback ? 1u : 0u) << c.what;
    // A failed fetch is a matter for the failure callback; the frame shows no dialog for it.
    EXPECT_EQ(Dialog(), nullptr) << c.what;
    ++sequence;
  }
}

TEST_F(ContentDownloadsWithBaseService, ASuccessCallbackThatRaisesIsShownAndKeepsItsPair) {
  base_->portal.Set("/doc", content_test::Body("<unreadable"));
  std::string seen;
  // Stores the reply before raising, which proves that the callback was reached and that the
  // exception came from it.
  frame_->downloads.get(Url("/doc"), [&](const std::string& r) {
    seen = r;
    throw std::runtime_error("The reply was not understood");
  });
  // Forgets what was sent during the start, so the wait below can end only on a dialog that comes
  // later.
  base_->host->ClearSent();
  ASSERT_TRUE(Until([&] { return Dialog() != nullptr; })) << ::testing::PrintToString(base_->host->MainLog());
  EXPECT_EQ(seen, "<unreadable");
  EXPECT_EQ(Dialog()->values, (Entry{{"caption", "Serious error"}, {"description", "The reply was not understood"}}));
  // As with the replies sent by hand, the exception leaves the pair in place.
  EXPECT_EQ(frame_->downloads.pending(), 1u);
}

// Only the path is rewritten, up to the first "?" or "#". In "/a b/../c" the segment "a b" is
// taken back by "..", leaving "/c", and a ".." beyond the root is dropped. "%20" is kept, while
// the lone "%" in "100%" becomes "%25". A bare host gets "/", and a text without scheme or host
// comes back unchanged.
TEST(ContentUrl, CanonicalizedBeforeTheQueryAndUntouchedAfter) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/a b/../c?q=x y#z", "http://h/c?q=x y#z"},
      {"http://h/./a/\xC3\xA9", "http://h/a/%C3%A9"},
      {"http://h/p? q ", "http://h/p? q "},
      {"http://h/a/b/../../../c/./d/", "http://h/c/d/"},
      {"http://h/a/%20b/100%", "http://h/a/%20b/100%25"},
      {"http://h/x\"<>{}|\\^`", "http://h/x%22%3C%3E%7B%7D%7C%5C%5E%60"},
      {"https://h:8080", "https://h:8080/"},
      {"http://h/a#frag ment/../x", "http://h/a#frag ment/../x"},
      {"not a url", "not a url"},
      {"http://", "http://"},
      {"://h/a b", "://h/a b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::canonicalize_url(in), out) << in;
}

}  // namespace
