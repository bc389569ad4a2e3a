// The shared photo albums module launched by the plug-in test host with the
// default theme's screen and a state file of its own. The test plays the
// base service (its sign-in and download replies); at the end the real base
// service signs in against a loopback portal and fetches the lists from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "interfaces/menu.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screens.h"
#include "platform/registry/registry.h"
#include "portal/content/common/tests/base_service_host.h"
#include "portal/service/helper/tests/album_screen_test.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/plugin_host.h"

using album_test::Captions;
using album_test::Entry;
using album_test::Items;
using album_test::Message;
using album_test::Only;
using album_test::Site;
using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;

namespace {

// Registry-style ID of the module under test; it is passed to the host's load calls and also names
// the state file.
const char* const kSharedId = "{C38C9B82-24FB-4835-8D94-8697B97DED86}";
const char* const kScreen = "OrvelPhotosSharedAlbums";
const char* const kSignInWait = "Please wait while your Orvel! sign-in is checked.";
// The frame value expected on the selected left entry; the other entries are expected to carry an
// empty one, so comparing whole entries also checks which one is selected.
const char* const kActive = "new-left-active-frame";

// The state file of a module launched without a menu item; every host of
// the process keeps its states in the first one's data folder, which goes
// with that host.
std::string StateFile() { return GetDataFolder() + "state/" + kSharedId + ".state"; }
// Must run before the module is loaded if the module is to start from these lines. The temporary
// stream closes at the end of its statement, so the text is on disk when the function returns.
// Binary mode writes the "\r\n" ends given by the caller as they are, and trunc drops what an
// earlier test left.
void WriteState(const std::string& lines) {
  std::filesystem::create_directories(GetDataFolder() + "state");
  std::ofstream(StateFile(), std::ios::binary | std::ios::trunc) << lines;
}
// Binary mode again, so that a test can compare the stored "\r\n" byte for byte. A file that
// cannot be opened reads as an empty string.
std::string ReadState() {
  std::ifstream in(StateFile(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A null `num_photos` leaves the element out, which is a different input from "0". The values go
// in without XML escaping, so callers must pass an ID and caption free of "&" and "<"; a blank as
// in "x y" is fine.
std::string Album(const std::string& id, const std::string& caption, const char* num_photos) {
  std::string xml = "<Album id=\"" + id + "\"><Caption>" + caption + "</Caption><Image>" + Site() + "/" + id +
                    ".jpg</Image><Url>" + Site() + "/albums/" + id + "</Url><Desc>About " + caption + "</Desc>";
  if (num_photos) xml += std::string("<numPhotos>") + num_photos + "</numPhotos>";
  return xml + "</Album>";
}

// Photo i without a picture when i is `no_image`.
std::string Photos(int count, int no_image = 0) {
  std::string xml = "<Photos>";
  // Photos count from 1, so the default `no_image` of 0 matches none and each photo gets a
  // picture.
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    // The day is built as "0" plus the number, so the date keeps its two-digit form only for
    // counts up to 9.
    xml += "<Photo id=\"p" + n + "\"><Caption>Photo " + n + "</Caption>" +
           (i == no_image ? "" : "<Image>" + Site() + "/p" + n + ".jpg</Image>") + "<Desc>About " + n +
           "</Desc><ModTime>2026-07-0" + n + "</ModTime></Photo>";
  }
  return xml + "</Photos>";
}

// Starts each test with the module loaded and its sign-in still unanswered. The helpers then act
// for the two other parties: SignIn, Reply and Failed send what the base service would, while
// Choose and Type do what the viewer would with the menus and the keyboard. Replies are sent by
// hand, so a test can deliver them late, twice or for somebody no longer shown.
class SharedAlbumsTest : public album_test::AlbumScreenTest {
 protected:
  SharedAlbumsTest() : AlbumScreenTest(kScreen) {}
  // The portal address and the state are in place before the load, so it does not matter how early
  // the module reads them. A fatal failure in here keeps the test body from running.
  void SetUp() override {
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString(std::string(solvan::portal::kPortalHostValue), Site());
    // Two users with separate lists: "c d" needs quotes because of its blank. The stored order is
    // user-a, then "c d", but the menu sorts them, so after signing in as user-b index 0 is "Add a
    // new user", 1 is "c d" and 2 is "user-a". The tests rely on these positions.
    WriteState("user-b.shared-users=user-a,\"c d\"\r\nuser-z.shared-users=zed\r\n");
    ASSERT_TRUE(host.LoadWithData(kSharedId, {{"caption", Variant("Shared Photo Albums")},
                                              {"image", Variant("group-pictures")},
                                              {"sub.caption", Variant("Photos")}}))
        << ::testing::PrintToString(host.MainLog());
    ASSERT_TRUE(Screen());
  }

  // Only sends the reply; messages the module sent earlier, such as its login request, stay
  // recorded until a test takes or clears them.
  void SignIn(const char* user = "user-b") { host.Send("orvel-base.response.login-ok", {{"user", Variant(user)}}); }
  // OK on the left entry at the index.
  void Choose(int32_t index) {
    // The focus is moved to the left menu because SELECT goes to the focused control. An ASSERT in
    // a helper leaves only the helper, so the test itself carries on after a failure here.
    ASSERT_EQ(Left()->put_SelectedIndex(index), S_OK);
    ASSERT_EQ(Left()->SetFocus(), S_OK);
    host.Command("SELECT");
  }
  // The service, person and album IDs say which request is being answered, and they are the raw
  // values, not the encoded ones of "params". An album list has no album of its own, so callers
  // pass an empty `album_id` for it.
  void Reply(const char* service, const std::string& oid, const std::string& album_id, const std::string& xml) {
    host.Send("orvel-base.response.download-ok", {{"service-id", Variant(service)},
                                                   {"oid", Variant(oid)},
                                                   {"album-id", Variant(album_id)},
                                                   {"result-as-string", Variant(true)},
                                                   {"result", Variant(xml)}});
  }
  // Carries the same IDs as a good reply, with a reason in place of the result. The messages the
  // tests expect on screen do not contain that reason.
  void Failed(const char* service, const std::string& oid, const std::string& album_id) {
    host.Send("orvel-base.response.download-failed", {{"service-id", Variant(service)},
                                                       {"oid", Variant(oid)},
                                                       {"album-id", Variant(album_id)},
                                                       {"reason", Variant("HTTP CODE 500")}});
  }
  // The ID typed on the keyboard and OK pressed below it.
  void Type(const std::string& oid) {
    // The text is set on the control directly, so the keyboard need not have been opened with OK
    // on "Add a new user" first. Focus ends on the OK button as far as this helper goes; where it
    // moves next is up to the module.
    ASSERT_EQ(Control<ISolvanKeyboard>("keyboard")->put_Text(oid), S_OK);
    host.Deliver();
    ASSERT_EQ(Control<ISolvanControl>("keyboard-ok")->SetFocus(), S_OK);
    host.Command("SELECT");
  }
  bool Visible(const char* name) const {
    // VARIANT_TRUE is -1, so the result is compared with VARIANT_FALSE and not with 1. EXPECT is
    // used because ASSERT cannot return from a function that yields a value.
    VARIANT_BOOL visible = VARIANT_FALSE;
    EXPECT_EQ(Control<ISolvanControl>(name)->get_Visible(&visible), S_OK);
    return visible != VARIANT_FALSE;
  }
  int32_t LeftIndex() const {
    // Starts at -1 so that a failed call cannot pass for the first entry.
    int32_t index = -1;
    EXPECT_EQ(Left()->get_SelectedIndex(&index), S_OK);
    return index;
  }
  // Gives one text per item, and an empty one where the item lacks the name, so that positions in
  // the result match positions in the menu.
  std::vector<std::string> Column(ISolvanMenu* menu, const std::string& name) {
    std::vector<std::string> out;
    for (const Entry& item : Items(menu)) {
      std::string text;
      for (const auto& [n, v] : item)
        if (n == name) text = v;
      out.push_back(text);
    }
    return out;
  }
  // Taking empties the record, so this counts the downloads since the last taking or clearing and
  // also discards the other messages among them.
  size_t Downloads() { return Only(Take(), "orvel-base.download").size(); }
  // Signed in, "user-a" chosen and its two albums shown; the first opened
  // and its photos shown.
  void FirstAlbumOpen(const std::string& photos) {
    // Leaves the left menu with the albums "Picnic" and "Party" and the right menu with the given
    // photos. The focus stays where opening the album put it.
    SignIn();
    Choose(2);
    Reply("listAlbums", "user-a", "", "<Albums>" + Album("x y", "Picnic", "3") + Album("a2", "Party", "0") + "</Albums>");
    // SELECT on the right menu opens its selected album, which is the first one after a fresh
    // list; that is why the next reply names "x y".
    ASSERT_EQ(Right()->SetFocus(), S_OK);
    host.Command("SELECT");
    Reply("listPhotos", "user-a", "x y", photos);
    // Drops the login and both download requests, so that the test sees only the messages it
    // causes itself.
    host.ClearSent();
  }
};

TEST_F(SharedAlbumsTest, TheSignedInUsersPeopleAreListedAndASecondSignInSwitchesToTheirs) {
  // The module asks for the sign-in by itself on loading. Until the reply comes there is no list,
  // only the waiting message.
  EXPECT_EQ(Subjects(), std::vector<std::string>{"orvel-base.login"});
  EXPECT_EQ(Shown(), std::string("message: ") + kSignInWait);
  EXPECT_FALSE(Visible("remove-user"));
  EXPECT_EQ(Data("title"), "Shared Photo Albums");
  EXPECT_EQ(Data("subtitle"), "Photos");

  SignIn();
  // Sorted without regard to case.
  EXPECT_EQ(Items(Left().get()), (std::vector<Entry>{{{"caption", "Add a new user"}, {"is-add-new", "True"}, {"frame", kActive}},
                                                    {{"caption", "c d"}, {"oid", "c d"}, {"frame", ""}},
                                                    {{"caption", "user-a"}, {"oid", "user-a"}, {"frame", ""}}}));
  // At this point "oid" on the screen is the signed-in user, not a person chosen from the list.
  EXPECT_EQ(Data("oid"), "user-b");
  EXPECT_EQ(Data("active-subtitle"), "Add a new user");
  EXPECT_EQ(Shown(), "add-new-user");
  EXPECT_EQ(host.FocusedControl(), "left-hand-menu");
  EXPECT_TRUE(Take().empty());
  // The timer went with the sign-in.
  host.AdvanceTimers(10000);
  // With the sign-in answered, ten more seconds must not bring up a timeout message over the page.
  EXPECT_EQ(Shown(), "add-new-user");

  // What the first user added stays theirs across the other's sign-in.
  Type("newbie");
  // The module is not closed between the sign-ins, so "newbie" has to be kept under user-b while
  // user-z's list is shown. It comes back sorted between "c d" and "user-a".
  SignIn("user-z");
  EXPECT_EQ(Captions(Left().get()), (std::vector<std::string>{"Add a new user", "zed"}));
  EXPECT_EQ(Data("oid"), "user-z");
  SignIn();
  EXPECT_EQ(Captions(Left().get()), (std::vector<std::string>{"Add a new user", "c d", "newbie", "user-a"}));
}

// A sign-in reply while an album is open lists the people at their own
// level: choosing one then asks for that person's albums.
TEST_F(SharedAlbumsTest, ASignInWhileAnAlbumIsOpenListsThePeopleAgain) {
  // Here the left menu holds albums, not people. If the sign-in changed only the captions and not
  // the level, the later Choose(1) would ask for the photos of an album.
  FirstAlbumOpen(Photos(2));
  SignIn("user-z");
  EXPECT_EQ(Captions(Left().get()), (std::vector<std::string>{"Add a new user", "zed"}));
  EXPECT_TRUE(Items(Right().get()).empty());
  Choose(1);
  const std::vector<Message> sent = Only(Take(), "orvel-base.download");
  ASSERT_EQ(sent.size(), 1u);
  // "listAlbums" with nothing but an oid proves the level; a request for photos would be
  // "listPhotos" with an "aid" as well.
  EXPECT_EQ(sent[0].Value("service-id"), "listAlbums");
  EXPECT_EQ(sent[0].Value("params"), "oid=zed");
}

TEST(SharedAlbumsSignIn, TheSignInRepliesAndItsTimeout) {
  album_test::ExpectSignInReplies(kSharedId, kScreen, kSignInWait);
}

// The module's login request is cleared first, so the single message counted below is the
// download.
TEST_F(SharedAlbumsTest, APersonsAlbumsAreAskedForWithTheirEntryAndListed) {
  SignIn();
  host.ClearSent();
  Choose(2);
  EXPECT_EQ(Shown(), "message: Please wait while the photo albums for \"user-a\" are retrieved.");
  EXPECT_EQ(Data("active-subtitle"), "user-a");
  const std::vector<Message> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subject, "orvel-base.download");
  // The entry's values come first; the screen engine's own are not looked at.
  EXPECT_EQ(album_test::OwnValues(sent[0].values), (Entry{{"caption", "user-a"},
                                   {"oid", "user-a"},
                                   {"frame", kActive},
                                   {"service", "photo.listAlbums"},
                                   {"service-id", "listAlbums"},
                                   {"params", "oid=user-a"},
                                   {"timeout", "10000"},
                                   {"age", "5"},
                                   {"result-as-string", "True"}}));

  Reply("listAlbums", "user-a", "",
        "<Albums>" + Album("a1", "One", "1") + Album("a2", "None", "0") + Album("a3", "Unknown", nullptr) +
            Album("a4", "Seven", "7") + "</Albums>");
  EXPECT_EQ(Shown(), "photos");
  // The total includes the albums whose photo count is zero or unknown.
  EXPECT_EQ(Data("active-desc"), "4 albums");
  // The four albums cover the forms of the count: "1" is singular, "7" is plural, and both "0" and
  // a missing element give an empty text.
  EXPECT_EQ(Column(Right().get(), "num-photos-text"), (std::vector<std::string>{"1 photo", "", "", "7 photos"}));
  // Index 3 is the fourth album, and "item-number" counts from 1. The "oid" is not in the XML; it
  // is the person the reply was for.
  EXPECT_EQ(Items(Right().get())[3], (Entry{{"caption", "Seven"},
                                            {"image", Site() + "/a4.jpg"},
                                            {"url", Site() + "/albums/a4"},
                                            {"album-id", "a4"},
                                            {"num-photos", "7"},
                                            {"album-caption", "Seven"},
                                            {"album-description", "About Seven"},
                                            {"desc", "About Seven"},
                                            {"item-number", "4"},
                                            {"oid", "user-a"},
                                            {"num-photos-text", "7 photos"}}));
  // One right menu serves both levels, and its mode tells them apart. The slide show is offered
  // for photos only, so its cell stays hidden while albums are listed.
  std::string mode;
  ASSERT_EQ(Right()->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, "albums");
  EXPECT_FALSE(Visible("play-slideshow-cell"));
}

TEST_F(SharedAlbumsTest, NoAlbumsOrAFailedListSayWhyAndAreAskedForAgain) {
  // `ok` chooses between a download reply carrying `xml` and a failed download; `remove_entry`
  // tells whether the button for removing the person is expected.
  struct Case {
    const char* name;
    bool ok;
    const char* xml;
    std::string shown;
    bool remove_entry;
  };
  const std::string failed = "message: Sorry! There was a problem retrieving the photo albums for \"user-a\".";
  // An empty but well-formed list is a valid answer with its own message and no offer to remove
  // the person. XML cut off in the middle arrives as a successful download and still has to be
  // treated like a failed one.
  const std::vector<Case> cases = {
      {"no albums", true, "<Albums/>", "message: There are no shared photo albums for this Orvel! ID.", false},
      {"no document", true, "<Albums><Album id=\"1\"><Caption>Cut", failed, true},
      {"a failed download", false, "", failed, true},
  };
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moving to "Add a new user" first makes the next Choose(2) a fresh choice. That the request
    // goes out again in each round shows that neither an empty list nor a failure is kept as an
    // answer.
    Choose(0);
    host.ClearSent();
    Choose(2);
    EXPECT_EQ(Downloads(), 1u);
    if (c.ok)
      Reply("listAlbums", "user-a", "", c.xml);
    else
      Failed("listAlbums", "user-a", "");
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(Visible("remove-user"), c.remove_entry);
  }
}

TEST_F(SharedAlbumsTest, AReplyForAPersonNoLongerShownOnlyFillsTheCache) {
  SignIn();
  // The request for user-a is still unanswered when "c d" is chosen, so what follows for user-a
  // arrives while the screen waits for someone else.
  Choose(2);
  Choose(1);
  const std::string wait = "message: Please wait while the photo albums for \"c d\" are retrieved.";
  Reply("listAlbums", "user-a", "", "<Albums>" + Album("a1", "One", "1") + "</Albums>");
  // A failure for a person not shown must not replace the waiting message of the one who is.
  Failed("listAlbums", "user-a", "");
  EXPECT_EQ(Shown(), wait);
  // A second, longer answer for user-a; the two albums expected below show that the later list
  // takes the place of the earlier one.
  Reply("listAlbums", "user-a", "", "<Albums>" + Album("a1", "One", "1") + Album("a2", "Two", "2") + "</Albums>");
  EXPECT_EQ(Shown(), wait);
  host.ClearSent();
  Choose(2);
  // No request at all: the list comes from the replies that arrived while "c d" was shown.
  EXPECT_EQ(Downloads(), 0u);
  EXPECT_EQ(Captions(Right().get()), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(Data("active-desc"), "2 albums");
}

TEST_F(SharedAlbumsTest, AnOpenedAlbumsPhotosAreListedAndBackReturnsToThePeople) {
  SignIn();
  host.ClearSent();
  // An ID that needs encoding, typed on the keyboard.
  Choose(0);
  Type("a&b");
  // Adding an ID also selects it, which is why the request for its albums is already among the
  // sent messages. Sorting puts it at index 1.
  EXPECT_EQ(Captions(Left().get()), (std::vector<std::string>{"Add a new user", "a&b", "c d", "user-a"}));
  std::vector<Message> sent = Only(Take(), "orvel-base.download");
  ASSERT_EQ(sent.size(), 1u);
  // Unencoded, the "&" would end the value, and the portal would read the ID as "a". The reply
  // below names the person in raw form again.
  EXPECT_EQ(sent[0].Value("params"), "oid=a%26b");
  Reply("listAlbums", "a&b", "", "<Albums>" + Album("x y", "Picnic", "3") + Album("a2", "Party", "0") + "</Albums>");

  ASSERT_EQ(Right()->SetFocus(), S_OK);
  host.Command("SELECT");
  // Opening an album moves the album list to the left menu, with the opened one selected, and
  // empties the right menu until the photos arrive.
  EXPECT_EQ(Captions(Left().get()), (std::vector<std::string>{"Picnic", "Party"}));
  EXPECT_TRUE(Items(Right().get()).empty());
  EXPECT_EQ(LeftIndex(), 0);
  EXPECT_EQ(Data("active-subtitle"), "Picnic");
  EXPECT_EQ(Shown(), "message: Please wait while the photos for this album are retrieved.");
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Value("service"), "photo.listPhotos");
  // The blank in the album ID becomes "%20", not "+". The raw IDs travel beside the query so that
  // the reply can name its album.
  EXPECT_EQ(sent[0].Value("params"), "oid=a%26b&aid=x%20y");
  EXPECT_EQ(sent[0].Value("album-id"), "x y");
  EXPECT_EQ(sent[0].Value("oid"), "a&b");
  EXPECT_EQ(sent[0].Value("timeout"), "10000");

  Reply("listPhotos", "a&b", "x y", Photos(2));
  EXPECT_EQ(Shown(), "photos");
  EXPECT_EQ(Data("active-desc"), "2 photos");
  EXPECT_TRUE(Visible("play-slideshow-cell"));
  std::string mode;
  ASSERT_EQ(Right()->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, "photos");
  // For a photo, "url" repeats the picture's address, "date" comes from ModTime, and the two
  // "album-" values hold the photo's own caption and description, not those of the album.
  EXPECT_EQ(Items(Right().get())[1], (Entry{{"caption", "Photo 2"},
                                            {"image", Site() + "/p2.jpg"},
                                            {"url", Site() + "/p2.jpg"},
                                            {"id", "p2"},
                                            {"desc", "About 2"},
                                            {"date", "2026-07-02"},
                                            {"album-caption", "Photo 2"},
                                            {"album-description", "About 2"},
                                            {"item-number", "2"}}));

  // The second album has none; a late reply for the first only fills its cache.
  Choose(1);
  // The request for the second album is open at this moment, so the waiting message belongs to
  // "a2" and must outlast a reply for "x y".
  Reply("listPhotos", "a&b", "x y", Photos(1));
  EXPECT_EQ(Shown(), "message: Please wait while the photos for this album are retrieved.");
  Reply("listPhotos", "a&b", "a2", "<Photos/>");
  EXPECT_EQ(Shown(), "message: This album has no photos.");
  // The two failures differ only in the album: the one for "x y" changes nothing on the screen,
  // while the one for the shown "a2" replaces its message even though a reply had already come.
  Failed("listPhotos", "a&b", "x y");
  EXPECT_EQ(Shown(), "message: This album has no photos.");
  Failed("listPhotos", "a&b", "a2");
  EXPECT_EQ(Shown(), "message: Sorry! There was a problem retrieving the photos for this album. Please try again later.");

  // Back: the people again, that person chosen and the albums from the cache.
  host.ClearSent();
  // Back goes up a level only from the left menu; from the photos it would just move the focus, so
  // the test makes sure of the starting point.
  ASSERT_EQ(host.FocusedControl(), "left-hand-menu");
  host.Command("BACK");
  EXPECT_EQ(Captions(Left().get()), (std::vector<std::string>{"Add a new user", "a&b", "c d", "user-a"}));
  EXPECT_EQ(LeftIndex(), 1);
  EXPECT_EQ(Captions(Right().get()), (std::vector<std::string>{"Picnic", "Party"}));
  EXPECT_EQ(Shown(), "photos");
  EXPECT_TRUE(Take().empty());
  host.Command("BACK");
  // At the level of people there is nothing above, so the same key now closes the module.
  EXPECT_EQ(Subjects(), std::vector<std::string>{"plugin.close"});
}

TEST_F(SharedAlbumsTest, TheKeyboardAddsAnIdOnceAndKeepsTheFocusWhileTextIsTyped) {
  SignIn();
  Choose(2);
  // The first OK on "Add a new user" opens its page, the second the keys.
  Choose(0);
  EXPECT_EQ(Shown(), "add-new-user");
  EXPECT_EQ(host.FocusedControl(), "left-hand-menu");
  host.Command("SELECT");
  EXPECT_EQ(host.FocusedControl(), "keyboard");

  // The text differs from the stored "user-a" in its capitals and the blanks around it, and must
  // still be recognised as the same ID.
  ASSERT_EQ(Control<ISolvanKeyboard>("keyboard")->put_Text(" USER-A "), S_OK);
  host.Deliver();
  EXPECT_EQ(Data("keyboard-text"), " USER-A ");
  host.Command("BACK");
  // With text typed, Back does not leave the keyboard; with none, as further down, it moves the
  // focus to the left menu.
  EXPECT_EQ(host.FocusedControl(), "keyboard");
  host.ClearSent();
  Type(" USER-A ");
  // No second entry appears. The existing one is selected and keeps its stored spelling, which is
  // also the one sent to the portal.
  EXPECT_EQ(Captions(Left().get()), (std::vector<std::string>{"Add a new user", "c d", "user-a"}));
  EXPECT_EQ(LeftIndex(), 2);
  EXPECT_EQ(Data("active-subtitle"), "user-a");
  // The earlier request for user-a was never answered, so nothing is cached and the albums are
  // asked for again. at(0) throws if no download was sent, which fails the test instead of reading
  // past the end.
  EXPECT_EQ(Only(Take(), "orvel-base.download").at(0).Value("params"), "oid=user-a");

  // Opened again, the keys are empty, and Back leaves them.
  Choose(0);
  EXPECT_EQ(Data("keyboard-text"), "");
  host.Command("SELECT");
  ASSERT_EQ(host.FocusedControl(), "keyboard");
  host.Command("BACK");
  EXPECT_EQ(host.FocusedControl(), "left-hand-menu");
  // Nothing typed adds nobody.
  Type("   ");
  // Three entries are "Add a new user" and the two stored people: text made of blanks alone counts
  // as no ID.
  EXPECT_EQ(Captions(Left().get()).size(), 3u);
}

TEST_F(SharedAlbumsTest, RemovingTheCurrentPersonKeepsTheSelectionsPosition) {
  SignIn();
  Choose(1);
  // The failure is what brings up the button for removing the person, so it has to come before the
  // button can be used.
  Failed("listAlbums", "c d", "");
  ASSERT_TRUE(Visible("remove-user"));
  host.ClearSent();
  ASSERT_EQ(Control<ISolvanControl>("remove-user")->SetFocus(), S_OK);
  host.Command("SELECT");
  EXPECT_EQ(Captions(Left().get()), (std::vector<std::string>{"Add a new user", "user-a"}));
  // The index stays 1, but "user-a" has moved up into that place, so the module has to show that
  // person and ask for their albums.
  EXPECT_EQ(LeftIndex(), 1);
  EXPECT_EQ(Data("active-subtitle"), "user-a");
  EXPECT_EQ(Only(Take(), "orvel-base.download").at(0).Value("params"), "oid=user-a");

  // The last entry removed: the one before it takes its place.
  Failed("listAlbums", "user-a", "");
  ASSERT_EQ(Control<ISolvanControl>("remove-user")->SetFocus(), S_OK);
  host.Command("SELECT");
  EXPECT_EQ(Captions(Left().get()), std::vector<std::string>{"Add a new user"});
  // Index 1 no longer exists after this removal. The selection falls back to 0, which is "Add a
  // new user", and so its page is shown.
  EXPECT_EQ(LeftIndex(), 0);
  EXPECT_EQ(Shown(), "add-new-user");
}

TEST_F(SharedAlbumsTest, TheSlideShowPlaysFromAChosenPhotoOrFromTheMenu) {
  // The second photo has no picture and is left out.
  FirstAlbumOpen(Photos(3, 2));
  const std::string first = Site() + "/p1.jpg", third = Site() + "/p3.jpg";
  // The keys carry the photo's place in the menu, counted from 0 in ten digits. The photo without
  // a picture leaves a gap, so the third one stays at 0000000002.
  const Entry files = {{"0000000000", first}, {"title0000000000", "Photo 1"},
                       {"0000000002", third}, {"title0000000002", "Photo 3"}};
  const Entry common = {{"exclude-sys", "True"}, {"exclude-size", "0"}, {"enlarge", "True"}, {"black", "True"}};

  // The photo without a picture is missing from the show but still listed in the menu, so index 2
  // is the third photo.
  ASSERT_EQ(Right()->put_SelectedIndex(2), S_OK);
  ASSERT_EQ(Right()->SetFocus(), S_OK);
  host.Command("SELECT");
  std::vector<Message> sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  // Started from a photo, the show opens paused at that photo's file; started from the menu, it
  // runs and names no file. The start message goes out before the list of files.
  Entry start = {{"paused", "True"}, {"start-file", third}};
  start.insert(start.end(), common.begin(), common.end());
  EXPECT_EQ(sent[0].subject, "slideshow.start");
  EXPECT_EQ(sent[0].values, start);
  EXPECT_EQ(sent[1].subject, "slideshow.files");
  EXPECT_EQ(sent[1].values, files);

  // The menu: from the start, no page stamp.
  ASSERT_EQ(Control<ISolvanControl>("play-slideshow-menu")->SetFocus(), S_OK);
  host.Command("SELECT");
  sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  start = {{"paused", "False"}};
  start.insert(start.end(), common.begin(), common.end());
  EXPECT_EQ(sent[0].values, start);
  EXPECT_EQ(sent[1].values, files);
  // Back from the menu and the photos moves the focus.
  host.Command("BACK");
  EXPECT_EQ(host.FocusedControl(), "right-hand-menu");
  host.Command("BACK");
  EXPECT_EQ(host.FocusedControl(), "left-hand-menu");
  EXPECT_TRUE(Take().empty());
}

// Closing writes the signed-in user's list as comma text; the next start
// reads IDs holding a blank, a comma and a double quote back unchanged.
TEST(SharedAlbumsState, ClosingStoresTheListAndTheNextStartReadsItBack) {
  // Outlives the two runs, so that the second finds the first one's state.
  PluginTestHost first;
  // The empty last entry of the trailing comma names nobody.
  WriteState("user-b.shared-users=\"x,y\",\"a b\",\r\nuser-z.shared-users=zed\r\n");
  // Held by pointer so that the run can be ended in the middle of the test and a new host started
  // on the same data folder.
  auto host = std::make_unique<PluginTestHost>("", true);
  ASSERT_TRUE(host->Load(kSharedId));
  host->Send("orvel-base.response.login-ok", {{"user", Variant("user-b")}});
  ComPtr<ISolvanScreen> screen = host->MadeScreen(kScreen);
  ASSERT_TRUE(screen);
  ComPtr<ISolvanControl> control;
  ASSERT_EQ(screen->get_Controls("keyboard", control.put()), S_OK);
  ASSERT_EQ(control.As<ISolvanKeyboard>()->put_Text("say \"hi\""), S_OK);
  ASSERT_EQ(screen->get_Controls("keyboard-ok", control.put()), S_OK);
  ASSERT_EQ(control->SetFocus(), S_OK);
  host->Command("SELECT");
  // As the program unloads the module.
  host->Send("plugin.closing");
  // The file is read only after the host is gone, so anything written as late as unloading is
  // included.
  host.reset();
  // The list is stored sorted. IDs holding a blank, a comma or a quote are quoted and inner quotes
  // doubled, so say "hi" becomes "say ""hi""", while zed stays bare. The line of user-z, who never
  // signed in, must survive.
  EXPECT_EQ(ReadState(),
            "user-b.shared-users=\"a b\",\"say \"\"hi\"\"\",\"x,y\"\r\nuser-z.shared-users=zed\r\n");

  host = std::make_unique<PluginTestHost>("", true);
  ASSERT_TRUE(host->Load(kSharedId));
  host->Send("orvel-base.response.login-ok", {{"user", Variant("user-b")}});
  screen = host->MadeScreen(kScreen);
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->get_Controls("left-hand-menu", control.put()), S_OK);
  EXPECT_EQ(Captions(control.As<ISolvanMenu>().get()),
            (std::vector<std::string>{"Add a new user", "a b", "say \"hi\"", "x,y"}));
  host.reset();
}

// The real base service signs the user in with a stored token and fetches
// both lists from the loopback portal; an ID holding "&" reaches it as one
// value.
TEST(SharedAlbumsWithBaseService, TheAlbumsAndPhotosComeFromThePortal) {
  content_test::TBaseServiceHost base(GLOBAL_PROPERTIES_SERVER);
  PluginTestHost* host = base.host.get();
  // A fatal failure inside the helper would only end the helper; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(album_test::ServePhotoService(base, "user-b"));
  WriteState("user-b.shared-users=a&b\r\n");
  solvan::portal::testing::TLoopbackPortal& portal = base.portal;
  // The addresses are registered with the encoded query, so these lists are served for an ID sent
  // as "a%26b". Sent raw, it would arrive as an oid of "a" and a separate "b".
  portal.Set("/photo/albums?oid=a%26b", content_test::Body("<Albums>" + Album("x y", "Party", "2") + "</Albums>"));
  portal.Set("/photo/photos?oid=a%26b&aid=x%20y", content_test::Body(Photos(2)));
  ASSERT_TRUE(base.Start());
  ASSERT_TRUE(host->LoadWithData(kSharedId, {{"caption", Variant("Shared Photo Albums")}}))
      << ::testing::PrintToString(host->MainLog());
  ComPtr<ISolvanScreen> screen = host->MadeScreen(kScreen);
  ASSERT_TRUE(screen);
  ComPtr<ISolvanControl> control;
  ASSERT_EQ(screen->get_Controls("left-hand-menu", control.put()), S_OK);
  ComPtr<ISolvanMenu> left = control.As<ISolvanMenu>();
  ASSERT_EQ(screen->get_Controls("right-hand-menu", control.put()), S_OK);
  ComPtr<ISolvanMenu> right = control.As<ISolvanMenu>();
  // Replies now come over a real connection at a time the test does not control, so it delivers
  // messages until the menu has the expected size: "Add a new user" and "a&b".
  ASSERT_TRUE(base.DeliverUntil([&] { return Captions(left.get()).size() == 2; }))
      << ::testing::PrintToString(host->MainLog());

  ASSERT_EQ(left->put_SelectedIndex(1), S_OK);
  host->Command("SELECT");
  ASSERT_TRUE(base.DeliverUntil([&] { return Captions(right.get()).size() == 1; }))
      << ::testing::PrintToString(host->MainLog());
  ASSERT_EQ(right->SetFocus(), S_OK);
  host->Command("SELECT");
  // Two entries can only be the photos, since the album list shown before had a single one.
  ASSERT_TRUE(base.DeliverUntil([&] { return Captions(right.get()).size() == 2; }))
      << ::testing::PrintToString(host->MainLog());
  EXPECT_EQ(Captions(left.get()), std::vector<std::string>{"Party"});
  EXPECT_EQ(Captions(right.get()), (std::vector<std::string>{"Photo 1", "Photo 2"}));
  // The module's host is taken down here, while the portal held by `base` still exists.
  base.host.reset();
}

}  // namespace
