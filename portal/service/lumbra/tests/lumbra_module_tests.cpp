// The photo-sharing browse module launched as the home menu launches it, on
// the headless screen engine with the default theme, against a loopback
// portal that answers the service's REST calls and serves the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/registry.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/image_test_util.h"
#include "testing/plugin_host.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::PluginTestHost;
using Message = PluginTestHost::Message;
using Entry = PluginTestHost::Entry;

namespace {

// Serves twice: Launch() loads the module by it, and StateFile() builds the state file's name from
// it.
constexpr const char* kLumbra = "{6C25AC23-03D0-49F0-A907-522481956A74}";
// The key the requests carry while no setting replaces it. It is part of the query text, so a
// request with another key matches neither the fixtures nor the counts made with it.
constexpr const char* kKey = "5f3c9a1e7b2d4086c1e9f0a3b7d2c845";
constexpr const char* kRest = "/services/rest/";
// This text and the apology below are compared whole with "page-message", so a change of wording
// in the module has to be made here too.
constexpr const char* kWait = "Please wait while the photos are retrieved.";
constexpr const char* kSorry =
    "Sorry! There was a problem retrieving the photos for this group. Please try again later.";

// Used both to register a fixture and to count requests, each time as one whole string: the order
// of the parameters matters as much as their values.
std::string InterestingQuery() {
  return "method=lumbra.interestingness.getList&api_key=" + std::string(kKey) + "&extras=owner_name";
}
std::string GroupQuery(const std::string& group) {
  return "method=lumbra.groups.pools.getPhotos&api_key=" + std::string(kKey) + "&group_id=" + group +
         "&extras=owner_name";
}

// The first three fields make the picture's address and the last two its description; see
// Picture() for the address.
struct TPhoto {
  std::string id, server, secret, title, owner;
};

// A reply as the service sends it; absent title or owner when empty.
std::string Reply(const std::vector<TPhoto>& photos) {
  // The values go into single-quoted attributes without escaping, so a test photo must not hold a
  // quote, an ampersand or an angle bracket.
  std::string r = "<?xml version='1.0' encoding='utf-8'?><rsp stat='ok'><photos page='1' pages='1'>";
  for (const TPhoto& p : photos) {
    r += "<photo id='" + p.id + "' server='" + p.server + "' secret='" + p.secret + "'";
    // An empty field leaves the attribute out instead of writing it empty, which makes photo 102
    // one without a title and photo 103 one without an owner.
    if (!p.title.empty()) r += " title='" + p.title + "'";
    if (!p.owner.empty()) r += " ownername='" + p.owner + "'";
    r += "/>";
  }
  return r + "</photos></rsp>";
}

// The delay decides what a test can observe: 20000 keeps a fetch pending while the waiting page is
// checked, 200 lets the reply come after the user has moved to another source.
TFixture Body(const std::string& body, int status = 200, int delay_ms = 0) {
  TFixture f;
  f.Body = body;
  f.Status = status;
  f.DelayMs = delay_ms;
  return f;
}

// One photo with title and owner, one with the owner alone and one with the title alone, so that
// each form of the description is met in one round.
const std::vector<TPhoto> kThree = {
    {"101", "7", "aa", "Sunset", "ann"}, {"102", "7", "bb", "", "bob"}, {"103", "8", "cc", "Dawn", ""}};
const std::vector<TPhoto> kGroupPhotos = {{"201", "9", "dd", "Harbour", "cid"}};

class LumbraTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The host goes before the folder, so that nothing the module may still write on its way out
    // outlives the removal. A state file left behind could change the picture the next test starts
    // with.
    host_.reset();
    std::filesystem::remove_all(GetDataFolder() + "state");
  }

  // The port is known at run time only, so addresses are put together on each call and are not
  // constants.
  std::string Portal() const { return "http://127.0.0.1:" + std::to_string(portal_.Port()); }
  // The address the module has to build from a photo's attributes: kThree[0] gives the portal's
  // address followed by /7/101_aa.jpg.
  std::string Picture(const TPhoto& p) const { return Portal() + "/" + p.server + "/" + p.id + "_" + p.secret + ".jpg"; }
  static std::string StateFile() { return GetDataFolder() + "state/" + kLumbra + ".state"; }

  // Apart from Launch() so that a test can prepare files between the making of the host and the
  // start of the module. The portal's address must be in the registry before the module loads, for
  // its requests to reach the loopback portal.
  void MakeHost() {
    host_ = std::make_unique<PluginTestHost>("", true);
    RegKey::Create(RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString(std::string(solvan::portal::kPortalHostValue), Portal());
  }
  void Launch() {
    // A host made beforehand is kept. Tests that loop over cases reset host_ at the end of each
    // one, so the next Launch() starts the module in a new host.
    if (!host_) MakeHost();
    ASSERT_TRUE(host_->LoadWithData(kLumbra, {{"caption", Variant("Photos")},
                                              {"image", Variant("group-pictures")},
                                              {"sub.caption", Variant("Public Photos")}}))
        << ::testing::PrintToString(host_->MainLog());
    ASSERT_TRUE(Screen());
  }
  // The pictures of the photos served, so that the image control shows them.
  void ServePictures(const std::vector<TPhoto>& photos) {
    // One small picture does for all the photos, because the tests compare addresses and
    // descriptions and not pixels.
    const std::string jpeg = imgtest::Encode(imgtest::Solid(16, 12, 0xFF336699), "image/jpeg");
    for (const TPhoto& p : photos) {
      TFixture f = Body(jpeg);
      f.ContentType = "image/jpeg";
      portal_.Set("/" + p.server + "/" + p.id + "_" + p.secret + ".jpg", f);
    }
  }
  // The query is part of the fixture's key, so each source can be given a reply of its own.
  void SetInteresting(const TFixture& f) { portal_.Set(kRest + ("?" + InterestingQuery()), f); }
  // Call this after Launch(): the group's identifier is read from the menu the module has filled.
  void SetGroup(int index, const TFixture& f) { portal_.Set(kRest + ("?" + GroupQuery(SourceId(index))), f); }

  // Runs the loop (the downloads end on it) until the check holds.
  bool Until(const std::function<bool()>& check) {
    // The outcome of the wait is not used. Messages are delivered after it and may change what the
    // check sees, so the check is made once more for the result.
    solvan::loop::MessageLoop::Instance().RunUntil(check, 30000);
    host_->Deliver();
    return check();
  }

  ComPtr<ISolvanScreen> Screen() const { return host_->MadeScreen("OrvelLumbra"); }
  // Gives null when the screen hands back no control of that name.
  template <class I>
  ComPtr<I> Control(const std::string& name) const {
    ComPtr<ISolvanControl> control;
    OleCheck(Screen()->get_Controls(name, control.put()));
    return control ? control.template As<I>() : nullptr;
  }
  // Reads one value of the screen's data item, where the module puts the texts and the picture
  // address for the screen to show.
  std::string Data(const std::string& key) const {
    ComPtr<ISolvanItem> data;
    OleCheck(Screen()->get_Data(data.put()));
    Variant v;
    OleCheck(data->get_Values(Variant(key), &v));
    return VariantToString(v);
  }
  std::string Page() const {
    std::string page;
    OleCheck(Control<ISolvanPages>("pages")->get_Page(&page));
    return page;
  }
  // The page is checked along with the address, since an address in the data does not prove that
  // the picture page, and not the message page, is in front.
  bool Showing(const std::string& address) const { return Page() == "photos" && Data("current-photo") == address; }
  std::string SourceValue(int index, const std::string& key) const {
    ComPtr<ISolvanItem> entry;
    OleCheck(Control<ISolvanMenu>("left-hand-menu")->get_Items(index, entry.put()));
    Variant v;
    OleCheck(entry->get_Values(Variant(key), &v));
    return VariantToString(v);
  }
  // Taken from the menu and not repeated here, so the tests do not depend on which groups the
  // module lists.
  std::string SourceId(int index) const { return SourceValue(index, "id"); }
  // The source chosen by keys: the sources focused, DOWN to it, OK.
  void Choose(int index) {
    // The focus comes first because the commands are meant for this menu. The steps are counted
    // from the selected entry: from 3 to 0 it sends UP three times, and for the entry already
    // selected it sends just SELECT.
    ComPtr<ISolvanMenu> menu = Control<ISolvanMenu>("left-hand-menu");
    OleCheck(menu->SetFocus());
    int32_t at = 0;
    OleCheck(menu->get_SelectedIndex(&at));
    for (; at < index; ++at) host_->Command("DOWN");
    for (; at > index; --at) host_->Command("UP");
    host_->Command("SELECT");
  }
  int Requests(const std::string& query) const {
    int n = 0;
    // The comparison adds 1 or 0. Path and query must both match exactly, so downloads of pictures
    // are not counted.
    for (const auto& r : portal_.Log()) n += r.Path == kRest && r.Query == query;
    return n;
  }
  // The pointers lead into the host's own record of messages: use them before ClearSent() or
  // before more messages are sent.
  std::vector<const Message*> Sent(const std::string& subject) const {
    std::vector<const Message*> out;
    for (const Message& m : host_->Sent())
      if (m.subject == subject) out.push_back(&m);
    return out;
  }

  // What the module sent to play a slide show, in order (the screen's own
  // events left out).
  std::vector<const Message*> Played() const {
    std::vector<const Message*> out;
    // rfind with position 0 can match at the start only, which makes it a test for the prefix.
    for (const Message& m : host_->Sent())
      if (m.subject.rfind("slideshow.", 0) == 0 || m.subject.rfind("orvel-base.", 0) == 0) out.push_back(&m);
    return out;
  }

  // Declared before host_ and so destroyed after it. The portal serves all cases of a looping
  // test, which is why such a test replaces fixtures between cases.
  TLoopbackPortal portal_{false};
  std::unique_ptr<PluginTestHost> host_;
};

TEST_F(LumbraTest, StartListsTheSourcesAndAsksForTheSelection) {
  SetInteresting(Body(Reply(kThree), 200, 20000));  // answered only when the portal goes
  Launch();
  ComPtr<ISolvanMenu> menu = Control<ISolvanMenu>("left-hand-menu");
  int32_t count = 0;
  OleCheck(menu->get_Count(&count));
  ASSERT_EQ(count, 10);
  EXPECT_EQ(SourceValue(0, "caption"), "Interestingness");
  EXPECT_EQ(SourceValue(0, "service"), "interesting");
  EXPECT_EQ(SourceValue(0, "frame"), "new-left-active-frame");
  std::vector<std::string> ids;
  for (int i = 1; i < count; ++i) {
    EXPECT_EQ(SourceValue(i, "service"), "group");
    EXPECT_FALSE(SourceValue(i, "caption").empty());
    EXPECT_EQ(SourceValue(i, "frame"), "");
    ids.push_back(SourceId(i));
  }
  // std::unique finds equal neighbours only, so the identifiers have to be sorted before a
  // duplicate can show.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "each group has an identifier of its own";
  EXPECT_EQ(Data("title"), "Photos");
  EXPECT_EQ(Data("subtitle"), "Public Photos");
  EXPECT_EQ(Data("active-subtitle"), "Interestingness");
  EXPECT_EQ(Page(), "message");
  EXPECT_EQ(Data("page-message"), kWait);
  EXPECT_EQ(host_->FocusedControl(), "left-hand-menu");
  // The request goes out while the loop runs, so its arrival is waited for and not expected
  // straight after the launch.
  EXPECT_TRUE(Until([&] { return Requests(InterestingQuery()) == 1; }));

  // A group: its own request, still waiting.
  SetGroup(3, Body(Reply(kGroupPhotos), 200, 20000));
  Choose(3);
  EXPECT_TRUE(Until([&] { return Requests(GroupQuery(SourceId(3))) == 1; }));
  EXPECT_EQ(Data("active-subtitle"), SourceValue(3, "caption"));
  EXPECT_EQ(SourceValue(3, "frame"), "new-left-active-frame");
  EXPECT_EQ(SourceValue(0, "frame"), "");
  EXPECT_EQ(Page(), "message");
  EXPECT_EQ(Data("page-message"), kWait);
}

TEST_F(LumbraTest, PicturesChangeEveryFiveSecondsWhileTheScreenIsShown) {
  SetInteresting(Body(Reply(kThree)));
  Launch();
  ASSERT_TRUE(Until([&] { return Showing(Picture(kThree[0])); })) << Data("current-photo");
  EXPECT_EQ(Data("current-photo-desc"), "Sunset : ann");
  // 4999 and then 1 pin the change to exactly 5000: one tick earlier the first picture must still
  // be there.
  host_->AdvanceTimers(4999);
  EXPECT_EQ(Data("current-photo"), Picture(kThree[0]));
  host_->AdvanceTimers(1);
  EXPECT_EQ(Data("current-photo"), Picture(kThree[1]));
  host_->AdvanceTimers(5000);
  EXPECT_EQ(Data("current-photo"), Picture(kThree[2]));
  host_->AdvanceTimers(5000);
  EXPECT_EQ(Data("current-photo"), Picture(kThree[0]));  // round again

  // Choosing the source shown changes nothing: no request, the same picture.
  host_->AdvanceTimers(5000);
  // By now the source has moved on to its second picture. Had the choice restarted it, the first
  // one would be back, so the next check tells the two apart.
  Choose(0);
  EXPECT_EQ(Data("current-photo"), Picture(kThree[1]));
  EXPECT_EQ(Requests(InterestingQuery()), 1);

  // Hidden, the picture stays; shown again, it moves on.
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(Screen()->Close(VARIANT_FALSE, &closed));
  ASSERT_TRUE(closed);
  host_->AdvanceTimers(15000);
  EXPECT_EQ(Data("current-photo"), Picture(kThree[1]));
  OleCheck(Screen()->Show());
  host_->AdvanceTimers(5000);
  EXPECT_EQ(Data("current-photo"), Picture(kThree[2]));
}

// The image control reports each picture it shows: the module describes it
// and keeps it as the source's place, where the source starts next time.
TEST_F(LumbraTest, ThePictureShownIsDescribedAndRememberedPerSource) {
  SetInteresting(Body(Reply(kThree)));
  ServePictures(kThree);
  Launch();
  SetGroup(1, Body(Reply(kGroupPhotos)));
  ASSERT_TRUE(Until([&] { return Showing(Picture(kThree[0])); }));
  // The timer writes the address only: the description follows the control.
  host_->AdvanceTimers(5000);
  // Photo 102 has no title, so the description is the owner alone without the " : " that joins the
  // two in "Sunset : ann".
  EXPECT_TRUE(Until([&] { return Data("current-photo-desc") == "bob"; })) << Data("current-photo-desc");
  host_->AdvanceTimers(5000);
  EXPECT_TRUE(Until([&] { return Data("current-photo-desc") == "Dawn"; })) << Data("current-photo-desc");
  // Two changes in one go: from photo 103 round to 101 and on to 102. The source is then left at a
  // picture that is not its first.
  host_->AdvanceTimers(10000);
  ASSERT_TRUE(Until([&] { return Data("current-photo-desc") == "bob"; })) << Data("current-photo-desc");

  Choose(1);
  ASSERT_TRUE(Until([&] { return Showing(Picture(kGroupPhotos[0])); }));
  Choose(0);
  EXPECT_TRUE(Showing(Picture(kThree[1])));  // at once, from the fetched list
  EXPECT_EQ(Requests(InterestingQuery()), 1);

  // The file is read directly after this message, so the module has to have written its places by
  // the time Send() returns.
  host_->Send("plugin.closing");
  const std::string saved = solvan::testing::ReadFile(StateFile());
  EXPECT_NE(saved.find("interestingness=" + Picture(kThree[1])), std::string::npos) << saved;
}

TEST_F(LumbraTest, AStoredPictureStartsTheSourceWhileItIsListed) {
  // The listed case stores the third photo, which can come first only if the stored address was
  // used. The other stores an address missing from the reply, and the source falls back to its
  // first photo.
  const struct {
    const char* name;
    std::string stored;
    std::string first;
  } cases[] = {
      {"listed", "/8/103_cc.jpg", "/8/103_cc.jpg"},
      {"no longer listed", "/8/999_zz.jpg", "/7/101_aa.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetInteresting(Body(Reply(kThree)));
    MakeHost();
    std::filesystem::create_directories(GetDataFolder() + "state");
    // The stream is a temporary that closes at the end of the statement, so the line is in the
    // file before Launch() starts the module.
    std::ofstream(StateFile()) << "interestingness=" << Portal() << c.stored << "\r\n";
    Launch();
    EXPECT_TRUE(Until([&] { return Showing(Portal() + c.first); })) << Data("current-photo");
    host_.reset();
  }
}

TEST_F(LumbraTest, TheSlideShowGetsEveryPhotoOfTheSource) {
  SetInteresting(Body(Reply(kThree)));
  Launch();
  SetGroup(2, Body(Reply({})));
  ASSERT_TRUE(Until([&] { return Showing(Picture(kThree[0])); }));
  // Drops what the start has sent, so that what follows comes from the command on the slide show
  // menu.
  host_->ClearSent();
  OleCheck(Control<ISolvanMenu>("play-slideshow-menu")->SetFocus());
  host_->Command("SELECT");

  const std::vector<const Message*> sent = Played();
  std::vector<std::string> order;
  for (const Message* m : sent) order.push_back(m->subject);
  ASSERT_EQ(order, (std::vector<std::string>{"slideshow.start", "slideshow.files", "orvel-base.page-stamp"}));
  EXPECT_EQ(sent[0]->values, (Entry{{"paused", "False"},
                                            {"start-file", ""},
                                            {"duration", "5"},
                                            {"black", "True"},
                                            {"show-controls", "True"},
                                            {"use-direct3d", "False"}}));
  // Address and title are paired by number, "1" with "title1". Here the separator stays even when
  // one side is missing, " : bob", unlike in the description on the screen.
  EXPECT_EQ(sent[1]->values, (Entry{{"0", Picture(kThree[0])},
                                            {"title0", "Sunset : ann"},
                                            {"1", Picture(kThree[1])},
                                            {"title1", " : bob"},
                                            {"2", Picture(kThree[2])},
                                            {"title2", "Dawn : "}}));
  EXPECT_EQ(sent[2]->values, (Entry{{"space-id", "2015050087"}}));
  for (const Message* m : sent) EXPECT_EQ(m->target, 0) << m->subject;

  // Back there returns to the sources; a source without photos plays nothing.
  host_->Command("BACK");
  EXPECT_EQ(host_->FocusedControl(), "left-hand-menu");
  EXPECT_TRUE(Sent("plugin.close").empty());
  // Group 2 was given a reply without photos. Its list is still empty once the apology shows, and
  // PLAY must then send no slide show message.
  Choose(2);
  ASSERT_TRUE(Until([&] { return Data("page-message") == kSorry; }));
  host_->ClearSent();
  OleCheck(Control<ISolvanMenu>("play-slideshow-menu")->SetFocus());
  host_->Command("PLAY");
  EXPECT_TRUE(Played().empty());
}

// Every way a fetch can fail ends in the apology on the message page, and the
// list stays empty: choosing the source again fetches it again.
// The service's key is a setting: a changed key goes with the next request.
TEST_F(LumbraTest, TheServiceKeyIsASettingSentWithEachRequest) {
  SetInteresting(Body(Reply(kThree)));
  Launch();
  ASSERT_TRUE(Until([&] { return Requests(InterestingQuery()) == 1; }));
  // Changed while the module runs and after a request with the first key, so the test shows that
  // the new key is taken up without a restart.
  ASSERT_TRUE(host_->ApplySettings({{"api-key", "00112233445566778899aabbccddeeff"}}));
  Choose(1);
  const std::string changed = "method=lumbra.groups.pools.getPhotos&api_key=00112233445566778899aabbccddeeff&group_id=" +
                              SourceId(1) + "&extras=owner_name";
  // No fixture is set for this query: the test looks at the request in the portal's log and not at
  // the answer.
  EXPECT_TRUE(Until([&] { return Requests(changed) == 1; }));
  EXPECT_EQ(Requests(GroupQuery(SourceId(1))), 0);
}

TEST_F(LumbraTest, AFailedFetchApologisesAndIsTriedAgainAtTheNextChoice) {
  // The server error carries a perfectly good document, so the status alone must fail it. The
  // broken one loses its last 30 characters: 15 of closing tags and the 15 of " title='Dawn'/>",
  // which leaves photos 101 and 102 whole and 103 cut short.
  const struct {
    const char* name;
    TFixture reply;
  } cases[] = {
      {"server error", Body(Reply(kThree), 500)},
      {"no photos", Body(Reply({}))},
      {"not a document", Body("no photos here")},
      // Photos read before the document broke are not kept either.
      {"broken document", Body(Reply(kThree).substr(0, Reply(kThree).size() - 30))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The portal outlives the cases, and the count of 2 at the end is meant for one case alone.
    portal_.ClearLog();
    SetInteresting(c.reply);
    Launch();
    SetGroup(1, Body(Reply(kGroupPhotos)));
    EXPECT_TRUE(Until([&] { return Page() == "message" && Data("page-message") == kSorry; })) << Data("page-message");
    EXPECT_EQ(Data("current-photo"), "");

    SetInteresting(Body(Reply(kThree)));
    // The way back to the failed source leads through another one, so that choosing it is a real
    // change of source.
    Choose(1);
    ASSERT_TRUE(Until([&] { return Showing(Picture(kGroupPhotos[0])); }));
    Choose(0);
    EXPECT_TRUE(Until([&] { return Showing(Picture(kThree[0])); }));
    // One request for the failed fetch and one for the repeat.
    EXPECT_EQ(Requests(InterestingQuery()), 2);
    host_.reset();
  }
}

// A reply for a source the user has left fills that source's list and
// leaves the screen as it is. The late reply is given a moment to land; what
// is checked holds whether or not it did.
TEST_F(LumbraTest, ALateReplyForASourceLeftLeavesTheScreenAlone) {
  const struct {
    const char* name;
    TFixture reply;
  } cases[] = {
      {"photos", Body(Reply(kThree), 200, 200)},
      {"failure", Body("", 500, 200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetInteresting(c.reply);
    Launch();
    SetGroup(1, Body(Reply(kGroupPhotos)));
    Choose(1);
    ASSERT_TRUE(Until([&] { return Showing(Picture(kGroupPhotos[0])); }));
    // The check never holds, so the loop runs for the whole limit, which leaves time for the reply
    // held back by 200.
    solvan::loop::MessageLoop::Instance().RunUntil([] { return false; }, 1000);
    host_->Deliver();
    EXPECT_TRUE(Showing(Picture(kGroupPhotos[0])));
    EXPECT_EQ(Data("current-photo-desc"), "Harbour : cid");

    // A good reply is set for both cases: after the failure the source is fetched again, while
    // after the photos it may start from the list it already has.
    SetInteresting(Body(Reply(kThree)));
    Choose(0);
    EXPECT_TRUE(Until([&] { return Showing(Picture(kThree[0])); }));
    host_.reset();
  }
}

// The counterpart of BACK on the slide show menu, which only returns to the sources: here the
// focus is on the sources and the module asks the host to close it, once.
TEST_F(LumbraTest, BackOnTheSourcesAsksToClose) {
  SetInteresting(Body(Reply(kThree)));
  Launch();
  ASSERT_TRUE(Until([&] { return Showing(Picture(kThree[0])); }));
  host_->Command("BACK");
  EXPECT_EQ(Sent("plugin.close").size(), 1u);
}

}  // namespace
