// The own photo albums module launched by the plug-in test host with the
// default theme's screen. The test plays the base service (its sign-in and
// download replies), and at the end the real base service signs in against
// a loopback portal and fetches the lists from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "platform/registry/registry.h"
#include "portal/content/common/tests/base_service_host.h"
#include "portal/service/helper/tests/album_screen_test.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/plugin_host.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;
using album_test::Captions;
using album_test::Entry;
using album_test::Items;
using album_test::Message;
using album_test::Only;
using album_test::Site;

namespace {

// The class id by which the test host loads the module.
const char* const kAlbumsId = "{A17B1891-3F2F-4617-83D8-3DB921CFF0C5}";
// Repeats the module's wait text word for word, as the tests compare the whole message; a change
// of wording there has to be made here too.
const char* const kWait = "Please wait while your photos are retrieved.";
const char* const kPhotosFailed =
    "Sorry! There was a problem retrieving the photos for this album. Please try again later.";

// The arguments go into the XML as they are, so a caller escapes them itself, as in "a b&amp;c".
// The caption also forms the image and page addresses and should hold no characters that need
// encoding there. numPhotos is 2 whatever photo list a test later sends.
std::string Album(const std::string& id, const std::string& caption, const std::string& desc) {
  return "<Album id=\"" + id + "\"><Caption>" + caption + "</Caption><Image>" + Site() + "/" + caption +
         ".jpg</Image><Url>" + Site() + "/albums/" + caption + "</Url><numPhotos>2</numPhotos><Desc>" + desc +
         "</Desc></Album>";
}

// Has no Url element on purpose of the comparison below: the photo entry's "url" is expected to
// equal its image address. Desc and ModTime come back as "desc" and "date".
std::string Photo(const std::string& id, const std::string& caption) {
  return "<Photo id=\"" + id + "\"><Caption>" + caption + "</Caption><Image>" + Site() + "/" + id +
         ".jpg</Image><Desc>About " + caption + "</Desc><ModTime>2026-07-01</ModTime></Photo>";
}

// Three albums; the second's id needs encoding and it has no description.
const std::string kThreeAlbums = "<Albums>" + Album("a1", "Beach", "Summer at the sea") + Album("a b&amp;c", "Garden", "") +
                                 Album("a3", "Snow", "Winter") + "</Albums>";

// Ids and captions count from 1: Photos(2) holds p1 "Photo 1" and p2 "Photo 2".
std::string Photos(int count) {
  std::string xml = "<Photos>";
  for (int i = 1; i <= count; ++i) xml += Photo("p" + std::to_string(i), "Photo " + std::to_string(i));
  return xml + "</Photos>";
}

// Loads the module in the test host and answers its requests by hand, so a test decides when each
// reply comes, in which order and for which album.
class AlbumsTest : public album_test::AlbumScreenTest {
 protected:
  AlbumsTest() : AlbumScreenTest("OrvelPhotosAlbums") {}
  void SetUp() override {
    // Written before the module is loaded. The module builds its "Please go to" messages from the
    // configured portal address, and the tests expect Site() in them.
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString(std::string(solvan::portal::kPortalHostValue), Site());
    // The caption and sub.caption given here are what the first test finds as the screen's title
    // and subtitle.
    ASSERT_TRUE(host.LoadWithData(kAlbumsId, {{"caption", Variant("My Photo Albums")},
                                              {"image", Variant("group-pictures")},
                                              {"sub.caption", Variant("Photos")}}))
        << ::testing::PrintToString(host.MainLog());
    ASSERT_TRUE(Screen());
  }

  void SignIn() { host.Send("orvel-base.response.login-ok", {{"user", Variant("alice")}}); }
  // Stands in for a finished download: the body travels as a string in "result", and "id" names
  // the album a photo list belongs to. It is empty for the album list, which belongs to no album.
  void Reply(const char* service, const std::string& album_id, const std::string& xml) {
    host.Send("orvel-base.response.download-ok", {{"service-id", Variant(service)},
                                                   {"id", Variant(album_id)},
                                                   {"result-as-string", Variant(true)},
                                                   {"result", Variant(xml)}});
  }
  // Signed in, three albums listed, and the first album's photos answered.
  void ThreeAlbums(int first_photos = 3) {
    SignIn();
    // This reply makes the module select a1 and request its photos, so the next one is for the
    // current album and is shown.
    Reply("listAlbums", "", kThreeAlbums);
    Reply("listPhotos", "a1", Photos(first_photos));
    // Drops the sign-in and both download requests, so that a test sees only the messages it
    // causes itself.
    host.ClearSent();
  }
};

TEST_F(AlbumsTest, TheModuleSignsInFirstAndAsksForTheAlbumsOnceSignedIn) {
  // The album request must wait for the sign-in, so nothing but the login has gone out yet.
  EXPECT_EQ(Subjects(), std::vector<std::string>{"orvel-base.login"});
  EXPECT_EQ(Shown(), std::string("message: ") + kWait);
  EXPECT_EQ(Data("title"), "My Photo Albums");
  EXPECT_EQ(Data("subtitle"), "Photos");

  SignIn();
  const std::vector<Message> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subject, "orvel-base.download");
  EXPECT_EQ(sent[0].target, 0);
  // Entry compares names, values and their order, so reordering what the module sends fails here.
  EXPECT_EQ(sent[0].values, (Entry{{"service", "photo.listAlbums"},
                                   {"service-id", "listAlbums"},
                                   {"age", "5"},
                                   {"result-as-string", "True"}}));
  EXPECT_EQ(Data("oid"), "alice");
  // The timer went with the sign-in.
  host.AdvanceTimers(10000);
  EXPECT_EQ(Shown(), std::string("message: ") + kWait);
}

TEST(AlbumsSignIn, TheSignInRepliesAndItsTimeout) {
  album_test::ExpectSignInReplies(kAlbumsId, "OrvelPhotosAlbums", kWait);
}

TEST_F(AlbumsTest, TimedOutTheModuleStillTakesALaterSignIn) {
  // Reaches the sign-in timeout. The module shows its message but keeps listening, which the late
  // SignIn then proves with a download request.
  host.AdvanceTimers(5000);
  EXPECT_EQ(Shown(), "message: Sorry! There was a problem signing you into Orvel!");
  host.ClearSent();
  SignIn();
  EXPECT_EQ(Subjects(), std::vector<std::string>{"orvel-base.download"});
}

TEST_F(AlbumsTest, TheAlbumsReplyListsTheAlbumsAndOpensTheFirst) {
  SignIn();
  host.ClearSent();
  Reply("listAlbums", "", kThreeAlbums);
  const std::vector<Entry> left = Items(Left().get());
  ASSERT_EQ(left.size(), 3u);
  // The id is back to its plain form "a b&c" after parsing. "frame" is not from the reply: marking
  // the active album adds it, empty for the others and filled for the first.
  EXPECT_EQ(left[1], (Entry{{"caption", "Garden"},
                            {"image", Site() + "/Garden.jpg"},
                            {"url", Site() + "/albums/Garden"},
                            {"id", "a b&c"},
                            {"is-album", "True"},
                            {"num-photos", "2"},
                            {"album-caption", "Garden"},
                            {"album-description", ""},
                            {"frame", ""}}));
  EXPECT_EQ(left[0].back(), (std::pair<std::string, std::string>{"frame", "new-left-active-frame"}));
  int32_t selected = -1;
  ASSERT_EQ(Left()->get_SelectedIndex(&selected), S_OK);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(host.FocusedControl(), "left-hand-menu");
  EXPECT_EQ(Data("active-subtitle"), "Summer at the sea");
  // The first album is selected but its photos are unanswered, so the wait message stays.
  EXPECT_EQ(Shown(), std::string("message: ") + kWait);

  // The first album's photos asked for with its entry's values first.
  const std::vector<Message> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subject, "orvel-base.download");
  // The request carries the entry's values, then its frame, then the values of the request itself.
  // The frame is taken out and added again to spell out that order.
  Entry want = left[0];
  want.erase(std::remove_if(want.begin(), want.end(), [](const auto& v) { return v.first == "frame"; }), want.end());
  want.insert(want.end(), {{"frame", "new-left-active-frame"},
                           {"service", "photo.listPhotos"},
                           {"service-id", "listPhotos"},
                           {"params", "aid=a1"},
                           {"age", "5"},
                           {"result-as-string", "True"}});
  EXPECT_EQ(sent[0].values, want);

  // The second album: its id percent-encoded, its caption as the subtitle.
  host.Command("DOWN");
  host.Command("SELECT");
  // The space of the id becomes %20 and its ampersand %26. Without a description the caption
  // "Garden" serves as subtitle, and the photo count stays blank until a reply comes.
  const std::vector<Message> second = Only(Take(), "orvel-base.download");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Value("params"), "aid=a%20b%26c");
  EXPECT_EQ(Data("active-subtitle"), "Garden");
  EXPECT_EQ(Data("active-desc"), "");
  // Selecting the album shown does nothing.
  host.Command("SELECT");
  EXPECT_TRUE(Take().empty());
}

TEST_F(AlbumsTest, AlbumRepliesWithoutAlbumsOrThatFailSayWhy) {
  struct Case {
    const char* name;
    bool ok;
    std::string xml;
    std::string shown;
  };
  // The unclosed Album element is a successful download that cannot be parsed; it must end in the
  // same message as a failed one, while a well-formed empty list gets its own.
  const std::vector<Case> cases = {
      {"no albums", true, "<Albums/>",
       "message: You don't seem to have any photo albums. Please go to " + Site() + " and create some albums."},
      {"no document", true, "<Albums><Album id=\"1\">",
       "message: Sorry! There was a problem retrieving your photo albums. Please try again later."},
      {"a failed download", false, "",
       "message: Sorry! There was a problem retrieving your photo albums. Please try again later."},
  };
  // One sign-in serves all the cases, as the module handles every album reply it is sent, not just
  // the first.
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.ClearSent();
    if (c.ok)
      Reply("listAlbums", "", c.xml);
    else
      host.Send("orvel-base.response.download-failed",
                {{"service-id", Variant("listAlbums")}, {"reason", Variant("HTTP CODE 500")}});
    EXPECT_EQ(Shown(), c.shown);
    // Without albums there is nothing to select, so no photo request may follow.
    EXPECT_TRUE(Take().empty());
  }
}

TEST_F(AlbumsTest, PhotoRepliesFillTheirAlbumsCacheAndShowOnlyTheCurrentAlbum) {
  ThreeAlbums();
  EXPECT_EQ(Shown(), "photos");
  EXPECT_EQ(Data("active-desc"), "3 photos");
  const std::vector<Entry> right = Items(Right().get());
  ASSERT_EQ(right.size(), 3u);
  // "itemnum" counts from 1, so the second photo has 2. "album-caption" and "album-description"
  // hold the photo's own caption and description here, not those of the album.
  EXPECT_EQ(right[1], (Entry{{"caption", "Photo 2"},
                             {"image", Site() + "/p2.jpg"},
                             {"url", Site() + "/p2.jpg"},
                             {"id", "p2"},
                             {"desc", "About Photo 2"},
                             {"date", "2026-07-01"},
                             {"album-caption", "Photo 2"},
                             {"album-description", "About Photo 2"},
                             {"itemnum", "2"}}));

  // The second album opened; a late reply for the first only fills its cache.
  host.Command("DOWN");
  host.Command("SELECT");
  EXPECT_EQ(Shown(), std::string("message: ") + kWait);
  // One photo instead of the three cached before: the differing count shows further down that the
  // late reply replaced the cached list.
  Reply("listPhotos", "a1", Photos(1));
  EXPECT_EQ(Shown(), std::string("message: ") + kWait);
  Reply("listPhotos", "a b&c", Photos(1));
  EXPECT_EQ(Shown(), "photos");
  EXPECT_EQ(Data("active-desc"), "1 photo");
  // Back on the first album: its cached photo without a request.
  host.ClearSent();
  // Moves back to a1, whose cache now holds one photo, so it is shown at once.
  host.Command("UP");
  host.Command("SELECT");
  EXPECT_TRUE(Only(Take(), "orvel-base.download").empty());
  EXPECT_EQ(Captions(Right().get()), std::vector<std::string>{"Photo 1"});
  EXPECT_EQ(Data("active-desc"), "1 photo");

  // The third album has no photos; empty lists are asked for again.
  host.Command("DOWN");
  host.Command("DOWN");
  host.Command("SELECT");
  Reply("listPhotos", "a3", "<Photos/>");
  EXPECT_EQ(Shown(), "message: This album has no photos. Please go to " + Site() + " to add photos to it.");
  // Up goes to the second album, which is cached with one photo and sends nothing; Down returns to
  // a3, whose list is empty.
  host.Command("UP");
  host.Command("SELECT");
  host.Command("DOWN");
  host.Command("SELECT");
  // Both requests are for a3, one for each time it was opened.
  EXPECT_EQ(Only(Take(), "orvel-base.download").size(), 2u);
}

TEST_F(AlbumsTest, AFailedPhotoListIsShownWhateverAlbumIsCurrentAndAskedForAgain) {
  ThreeAlbums();
  struct Case {
    const char* name;
    const char* subject;
    const char* xml;
  };
  // The two ways a list can fail: the first never reaches the cache, the second leaves an empty
  // list there. Either way a3 must be requested when it is opened.
  const Case cases[] = {
      {"a failed download", "orvel-base.response.download-failed", ""},
      {"no document", "orvel-base.response.download-ok", "<Photos><Photo id=\"x\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first album is current; the reply is the third's.
    host.Send(c.subject, {{"service-id", Variant("listPhotos")},
                          {"id", Variant("a3")},
                          {"result-as-string", Variant(true)},
                          {"result", Variant(c.xml)}});
    EXPECT_EQ(Shown(), std::string("message: ") + kPhotosFailed);
  }
  // The third album's list stayed empty: opening it asks for it.
  host.ClearSent();
  host.Command("DOWN");
  host.Command("DOWN");
  host.Command("SELECT");
  EXPECT_EQ(Only(Take(), "orvel-base.download").size(), 1u);
}

TEST_F(AlbumsTest, TheSlideShowStartsPausedOnAChosenPhotoOrFromTheStartWithAStamp) {
  ThreeAlbums();
  const std::string first = Site() + "/p1.jpg", second = Site() + "/p2.jpg", third = Site() + "/p3.jpg";
  // Each photo gives two values: its address under a ten-digit index that counts from 0, and its
  // caption under the same index after "title".
  const Entry files = {{"0000000000", first},  {"title0000000000", "Photo 1"}, {"0000000001", second},
                       {"title0000000001", "Photo 2"}, {"0000000002", third}, {"title0000000002", "Photo 3"}};
  const Entry common = {{"exclude-sys", "True"}, {"exclude-size", "0"}, {"enlarge", "True"}, {"black", "True"}};

  // The second photo chosen: paused on it, no stamp.
  host.Command("RIGHT");
  ASSERT_EQ(host.FocusedControl(), "right-hand-menu");
  host.Command("RIGHT");
  host.Command("SELECT");
  std::vector<Message> sent = Take();
  // Exactly two messages, the start and then the files; a third would be the stamp, which a chosen
  // photo must not send.
  ASSERT_EQ(sent.size(), 2u);
  Entry start = {{"paused", "True"}, {"start-file", second}};
  start.insert(start.end(), common.begin(), common.end());
  EXPECT_EQ(sent[0].subject, "slideshow.start");
  EXPECT_EQ(sent[0].values, start);
  EXPECT_EQ(sent[1].subject, "slideshow.files");
  EXPECT_EQ(sent[1].values, files);

  // The slide-show menu: from the start, then the page stamp.
  host.Command("DOWN");
  ASSERT_EQ(host.FocusedControl(), "play-slideshow-menu");
  host.Command("SELECT");
  sent = Take();
  ASSERT_EQ(sent.size(), 3u);
  // Without a chosen photo the show is not paused and has no start-file, so it begins at the first
  // file.
  start = {{"paused", "False"}};
  start.insert(start.end(), common.begin(), common.end());
  EXPECT_EQ(sent[0].values, start);
  EXPECT_EQ(sent[1].values, files);
  EXPECT_EQ(sent[2].subject, "orvel-base.page-stamp");
  EXPECT_EQ(sent[2].values, (Entry{{"space-id", "2015050088"}}));

  // Back moves the focus from the slide-show menu and the photos; from the albums it closes.
  host.Command("BACK");
  EXPECT_EQ(host.FocusedControl(), "right-hand-menu");
  host.Command("BACK");
  EXPECT_EQ(host.FocusedControl(), "left-hand-menu");
  EXPECT_TRUE(Take().empty());
  host.Command("BACK");
  EXPECT_EQ(Subjects(), std::vector<std::string>{"plugin.close"});
}

// The photos of the album shown before do not play for one without photos.
TEST_F(AlbumsTest, AnAlbumWithoutPhotosPlaysNothing) {
  ThreeAlbums();
  // Up from the first album wraps round to the last, a3. Had a1 stayed current, its three photos
  // would still play at the end.
  host.Command("UP");
  host.Command("SELECT");
  Reply("listPhotos", "a3", "<Photos/>");
  host.Command("RIGHT");
  // With an empty photo menu, RIGHT may land on the slide-show menu directly, so DOWN is pressed
  // only if it did not.
  if (host.FocusedControl() != "play-slideshow-menu") host.Command("DOWN");
  ASSERT_EQ(host.FocusedControl(), "play-slideshow-menu");
  host.ClearSent();
  host.Command("SELECT");
  // Neither a slide show nor a page stamp goes out when there is nothing to play.
  EXPECT_TRUE(Take().empty());
}

// The real base service signs the user in with a stored token and fetches
// both lists from the loopback portal.
TEST(AlbumsWithBaseService, TheAlbumsAndPhotosComeFromThePortal) {
  content_test::TBaseServiceHost base(GLOBAL_PROPERTIES_SERVER);
  PluginTestHost* host = base.host.get();
  // A fatal failure inside the helper returns only from the helper, so this check is what stops
  // the test.
  ASSERT_NO_FATAL_FAILURE(album_test::ServePhotoService(base, "alice"));
  solvan::portal::testing::TLoopbackPortal& portal = base.portal;
  // Both answers are in place before the base service starts. The id "x y" is requested as x%20y,
  // so the photos arrive only if the module encodes it.
  portal.Set("/photo/albums", content_test::Body("<Albums>" + Album("x y", "Party", "") + "</Albums>"));
  portal.Set("/photo/photos?aid=x%20y", content_test::Body(Photos(2)));
  ASSERT_TRUE(base.Start());
  ASSERT_TRUE(host->LoadWithData(kAlbumsId, {{"caption", Variant("My Photo Albums")}}))
      << ::testing::PrintToString(host->MainLog());
  ComPtr<ISolvanScreen> screen = host->MadeScreen("OrvelPhotosAlbums");
  ASSERT_TRUE(screen);
  ComPtr<ISolvanControl> control;
  ASSERT_EQ(screen->get_Controls("right-hand-menu", control.put()), S_OK);
  ComPtr<ISolvanMenu> right = control.As<ISolvanMenu>();
  // No reply is sent by hand: sign-in, album list and photo list each follow from the one before
  // as messages are delivered. Two photo captions mean the whole chain has run.
  ASSERT_TRUE(base.DeliverUntil([&] { return Captions(right.get()).size() == 2; }))
      << ::testing::PrintToString(host->MainLog());
  EXPECT_EQ(Captions(right.get()), (std::vector<std::string>{"Photo 1", "Photo 2"}));
  ASSERT_EQ(screen->get_Controls("left-hand-menu", control.put()), S_OK);
  EXPECT_EQ(Captions(control.As<ISolvanMenu>().get()), std::vector<std::string>{"Party"});
  // Destroys the host while the loopback portal in base still exists. The plain host pointer taken
  // at the top must not be used after this.
  base.host.reset();
}

}  // namespace
