// The radio station loader against a radio service on 127.0.0.1, and the
// reply bindings it reads.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/xml/xml_without_namespaces.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "players/music/playlists/playlist_loader.h"
#include "players/video/playlists/radio_replies.h"
#include "players/video/playlists/tests/playlist_test_env.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::ReadFile;
using Strings = std::vector<std::string>;

namespace {

// Answers each path with its body and logs every request as path and query.
class RadioServer {
 public:
  // The route handler runs on the server's threads while the test thread calls Serve and Log, so
  // both sides take m_ around bodies_ and log_. The constructor returns only once the server
  // reports that it runs, so a test can send requests at once.
  RadioServer() {
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(m_);
      // Logged before the lookup, so a request answered with 404 shows up too. The log keeps the
      // query, the lookup ignores it: "/radio?station=5" is logged whole and answered with the
      // body stored under "/radio".
      log_.push_back(req.target);
      auto it = bodies_.find(req.path);
      if (it == bodies_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/xml");
    });
    // The system picks a free port, so no fixed number can clash with another process. Url needs
    // port_, which is why binding is split from listening.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stop() makes listen_after_bind return, which lets join() finish. Without the join the
  // std::thread would still be joinable when destroyed, and that ends the process.
  ~RadioServer() {
    srv_.stop();
    thread_.join();
  }
  // A second call for the same path replaces the body, also for station files written earlier that
  // point there.
  void Serve(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_);
    bodies_[path] = body;
  }
  std::string Url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
  // Returns a copy made under the lock, so the caller can walk it while requests still come in.
  Strings Log() {
    std::lock_guard<std::mutex> lock(m_);
    return log_;
  }
  // Compares the part before "?", or the whole target if there is none: "/radio?station=5&ai=480"
  // counts for "/radio", "/radio/next.wavelander" does not. It locks through Log, so it must not
  // be called with m_ held.
  int Count(const std::string& path) {
    int n = 0;
    for (const std::string& t : Log()) n += t.substr(0, t.find('?')) == path;
    return n;
  }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::map<std::string, std::string> bodies_;
  Strings log_;
};

std::string Images(const std::vector<int>& sizes) {
  std::string list = "<AlbumImageList id=\"7\">";
  for (size_t i = 0; i < sizes.size(); ++i)
    list += "<image imageSize=\"" + std::to_string(sizes[i]) + "\" defaultImage=\"0\">http://img/" +
            std::to_string(i) + ".jpg</image>";
  return list + "</AlbumImageList>";
}

// The arguments go in as raw XML: a location must bring its own escapes, and root_attrs must start
// with a space. The images land beside the track, not inside it.
std::string SongReply(const std::string& location, const std::string& images = "",
                      const std::string& annotation = "song", const std::string& root_attrs = "") {
  return "<?xml version=\"1.0\"?><MediaInfo" + root_attrs + "><track omp=\"o\"><annotation>" + annotation +
         "</annotation><title>Blue Song</title><creator>The Band</creator><album>First Album</album>"
         "<songID>11</songID><genre>Jazz</genre><location>" + location +
         "</location><reasonText>You liked it</reasonText><skinCode>2</skinCode></track>"
         "<UserPlayCount>4</UserPlayCount><MediaLogURL>http://log.example/played</MediaLogURL>" + images +
         "</MediaInfo>";
}

// Leaves out the title, the creator and UserPlayCount; the bindings test relies on the missing
// count to see its getter throw.
std::string AdReply(const std::string& location) {
  return "<MediaInfo><track omp=\"o\"><annotation>ad</annotation><location>" + location +
         "</location><adPingURL>http://ads.example/ping</adPingURL><skinCode>1</skinCode></track></MediaInfo>";
}

// The debug trace written while it lives.
class Trace {
 public:
  // gtest allows one stderr capture at a time, so two of these must not overlap.
  Trace() {
    solvan::files::SetDebugTraceOnForTesting(true);
    ::testing::internal::CaptureStderr();
  }
  // Ends the capture and switches the trace off again, so it has to be called exactly once per
  // object, and before the checks that use the text.
  std::string Text() {
    const std::string text = ::testing::internal::GetCapturedStderr();
    solvan::files::SetDebugTraceOnForTesting(false);
    return text;
  }
};

// gtest builds a new fixture for each test, so the server, its log and the station numbering start
// afresh, while the registry below is shared by the whole suite.
class RadioTest : public PlayListTest {
 protected:
  static void SetUpTestSuite() {
    PlayListTest::SetUpTestSuite();
    // A static local outlives this function, so the keys written here stay in force for all tests
    // of the suite. A test that changes one has to put it back.
    static solvan::registry::ScopedTestRegistry registry;
    RegKey key = RegKey::Create(RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("data", registry.folder() + "data/");
    key.SetString("portal-host", "http://portal.example:8080");
  }
  void SetUp() override {
    // The loader registry is global; clearing it before registering gives each test one set of
    // loaders, whatever ran before.
    solvan::playlists::ClearPlayListLoaders();
    RegisterPlayListLoaders();
    server_.Serve("/two.m3u", "http://media.example/first.mp3\nhttp://media.example/second.mp3\n");
    server_.Serve("/local.m3u", "/home/someone/a.mp3\n");
    server_.Serve("/empty.m3u", "#EXTM3U\n");
  }
  void TearDown() override { solvan::playlists::ClearPlayListLoaders(); }

  // A station file whose service answers reply; "agsid" written unless told.
  std::string Station(const std::string& reply, bool with_id = true) {
    // All station files share the path "/radio", so a file must be loaded before the next call to
    // Station replaces its reply.
    server_.Serve("/radio", reply);
    // The counter is raised first, so a test's first file is "station1.wavelander", a name one
    // test spells out. With "agsid" present the loader has no id to write, and the file and the
    // request stay as given.
    return temp_.Write("station" + std::to_string(++stations_) + ".wavelander",
                       "[media]\nurl=" + server_.Url("/radio?station=5") + "\n[station]\n" +
                           (with_id ? "agsid=1\n" : "") + "title=Jazz FM\nimage=http://img/station.png\n");
  }
  ComPtr<ISolvanItemList> LoadStation(const std::string& path) {
    return Load(MakeCom<TWavelanderPlayListLoader>().get(), path);
  }
  // The names of an entry's keys, in order.
  static Strings Keys(ISolvanItemList* list, int32_t index) {
    ComPtr<ISolvanItem> item;
    OleCheck(list->get_Items(index, item.put()));
    int32_t count = 0;
    OleCheck(item->get_Count(&count));
    Strings names;
    // Reads the names by position, so comparing the result also checks the order of the keys.
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(item->get_Names(i, &name));
      names.push_back(name);
    }
    return names;
  }
  static int32_t CountOf(ISolvanItemList* list) {
    int32_t n = 0;
    OleCheck(list->get_Count(&n));
    return n;
  }

  RadioServer server_;
  int stations_ = 0;
};

// Serves both as the expected key order and as the names to read, so the expected text of a song
// lines up with it field by field. "image" is there only when a picture was picked.
const Strings kSongKeys = {"file", "artist", "caption", "album", "image", "reason", "genre", "is-foreign",
                           "ocallback", "otitle", "hide-playcontrols", "hide-seek", "oratings", "playlist-image",
                           "playlist-caption", "connecting-image", "clear-playlist", "playcontrols-pauselimit",
                           "playcontrols-pause", "playcontrols-seek"};

TEST_F(RadioTest, TheStationIdIsWrittenOnceAndSentOnce) {
  // The comment line and the CRLF line ends are there to show that writing the id leaves the rest
  // of the file byte for byte as it was.
  const std::string path = temp_.Write("id.wavelander", "; picked in the portal\r\n[media]\r\nurl=" +
                                                            server_.Url("/radio?station=5") +
                                                            "\r\n[station]\r\ntitle=Jazz FM\r\n");
  server_.Serve("/radio", SongReply(server_.Url("/two.m3u")));
  Trace trace;
  LoadStation(path);
  const std::string traced = trace.Text();
  EXPECT_NE(traced.find("L: AGSID is empty, writing new value"), std::string::npos);
  EXPECT_NE(traced.find("L: Sending AGSID"), std::string::npos);
  EXPECT_EQ(ReadFile(path), "; picked in the portal\r\n[media]\r\nurl=" + server_.Url("/radio?station=5") +
                                "\r\n[station]\r\ntitle=Jazz FM\r\nagsid=720384965\r\n");
  // The file now has its id, so this second load must neither write nor send it: log[0] carries
  // "agsid", log[2] does not.
  LoadStation(path);
  const Strings log = server_.Log();
  ASSERT_EQ(log.size(), 4u);  // each load: the service, then the song's list
  EXPECT_EQ(log[0], "/radio?station=5&ai=480&agsid=720384965");
  EXPECT_EQ(log[2], "/radio?station=5&ai=480");
}

// The song's list holds two files, but only first.mp3 becomes an entry. The second entry is the
// station file's own path, marked invisible.
TEST_F(RadioTest, ASongIsItsListsFirstFileAndThenTheStationAgain) {
  const std::string path = Station(SongReply(server_.Url("/two.m3u"), Images({135, 300, 300})));
  Trace trace;
  ComPtr<ISolvanItemList> list = LoadStation(path);
  const std::string traced = trace.Text();
  ASSERT_EQ(CountOf(list.get()), 2) << traced;
  EXPECT_EQ(Keys(list.get(), 0), kSongKeys);
  // The playlist picture and caption come from the station file's image and title, the connecting
  // image from the registry's portal host, and the rest that varies from the reply.
  EXPECT_EQ(Entries(list.get(), kSongKeys)[0],
            "http://media.example/first.mp3|The Band|Blue Song|First Album|http://img/1.jpg|You liked it|Jazz|False|"
            "http://log.example/played|logo-wavelander|previous,fwd,rew|true|false|http://img/station.png|"
            "Wavelander station: Jazz FM|http://portal.example:8080/images/radio/connecting.png|true|30|true|false");
  EXPECT_EQ(Keys(list.get(), 1), (Strings{"file", "invisible"}));
  EXPECT_EQ(Entries(list.get(), {"file", "invisible"})[1], path + "|true");
  ComPtr<ISolvanItem> first;
  OleCheck(list->get_Items(0, first.put()));
  solvan::oleauto::Variant limit;
  OleCheck(first->get_Values(solvan::oleauto::Variant("playcontrols-pauselimit"), &limit));
  // Read as text, a number 30 and a string "30" look alike, so the variant's type is checked
  // apart.
  EXPECT_EQ(limit.vt(), VT_I4);
  // The loop over a braced list needs one element type, hence the explicit std::string around the
  // literals.
  for (const std::string& line : {"L: URL: " + server_.Url("/radio?station=5") + "&ai=480",
                                  std::string("L: XML type: song"),
                                  std::string("Wavelander file: http://media.example/first.mp3")})
    EXPECT_NE(traced.find(line), std::string::npos) << line;
}

TEST_F(RadioTest, ThePictureIsTheFirstOfTheLargestSize) {
  const struct {
    const char* what;
    std::string images;
    std::string image;
  } cases[] = {
      {"135, 300, 300", Images({135, 300, 300}), "http://img/1.jpg"},
      {"sizes of 0", Images({0, 0}), ""},
      {"no images", Images({}), ""},
      {"no image list", "", ""},
  };
  // With 135, 300, 300 the second picture wins and the equal third does not replace it, giving
  // 1.jpg. Sizes of 0 pick nothing, just like an empty or absent list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<ISolvanItemList> list = LoadStation(Station(SongReply(server_.Url("/two.m3u"), c.images)));
    ASSERT_EQ(CountOf(list.get()), 2);
    const Strings keys = Keys(list.get(), 0);
    // Entries gives an empty text for the no-picture cases, which would not show whether the key
    // was left out, so the key list is searched as well.
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "image") != keys.end(), !c.image.empty());
    EXPECT_EQ(Entries(list.get(), {"image"})[0], c.image);
  }
}

TEST_F(RadioTest, TheLocationLosesItsEscapedAmpersands) {
  // The reply's text holds "&amp;" after the XML's own escape is read.
  server_.Serve("/list", "http://media.example/x.mp3\n");
  // "&amp;amp;" is read by the XML parser as "&amp;", and the loader must turn that into "&"
  // before it asks for the list.
  ComPtr<ISolvanItemList> list = LoadStation(Station(SongReply(server_.Url("/list?a=1&amp;amp;b=/x.m3u"))));
  // The service is asked first and the song's list after it, so the last logged target is the
  // location as really sent.
  EXPECT_EQ(server_.Log().back(), "/list?a=1&b=/x.m3u");
  EXPECT_EQ(Entries(list.get(), {"file"})[0], "http://media.example/x.mp3");
}

TEST_F(RadioTest, TheAnnotationPicksTheForm) {
  const std::string names = "file|nowplaying-text|hide-playcontrols|hide-seek|ocallback|otitle";
  const struct {
    const char* what;
    std::string reply;
    Strings entries;  // file, nowplaying-text, hide-playcontrols, ocallback
    const char* trace;
  } cases[] = {
      {"\"Song\" in another case", SongReply(server_.Url("/two.m3u"), "", "SoNg"),
       {"http://media.example/first.mp3||previous,fwd,rew|http://log.example/played", "|||"}, "L: XML type: song"},
      {"an advertisement", AdReply(server_.Url("/two.m3u")),
       {"http://media.example/first.mp3|Advertisement|previous,next,stop,fwd,rew|http://ads.example/ping", "|||"},
       "L: XML type: ad"},
      {"a default namespace", SongReply(server_.Url("/two.m3u"), "", "song", " xmlns=\"urn:radio\""),
       {"http://media.example/first.mp3||previous,fwd,rew|http://log.example/played", "|||"}, "L: XML type: song"},
      {"another annotation", SongReply(server_.Url("/two.m3u"), "", "news"), {}, "L: Unknown annotation type"},
      {"no annotation", "<MediaInfo><track><title>x</title></track></MediaInfo>", {}, "L: Can't find ANNOTATION node"},
      {"no track", "<MediaInfo><UserPlayCount>1</UserPlayCount></MediaInfo>", {}, "L: Can't find TRACK node"},
      {"another root", "<Other><track><annotation>song</annotation></track></Other>", {}, "L: XML type: song"},
  };
  // Empty entries mean a list without items, not one with an error entry, so the trace is what
  // tells those cases apart. With the root "Other" the song type is still traced, yet no entry
  // results.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Station(c.reply);
    Trace trace;
    ComPtr<ISolvanItemList> list = LoadStation(path);
    const std::string traced = trace.Text();
    Strings expected = c.entries;
    // The last entry is the station file's path, known only once Station has numbered the file, so
    // the table's "|||" is filled in here. The other three fields of that entry stay empty.
    if (!expected.empty()) expected[1] = path + "|||";
    EXPECT_EQ(Entries(list.get(), {"file", "nowplaying-text", "hide-playcontrols", "ocallback"}), expected);
    EXPECT_NE(traced.find(c.trace), std::string::npos);
  }
  ComPtr<ISolvanItemList> ad = LoadStation(Station(AdReply(server_.Url("/two.m3u"))));
  EXPECT_EQ(Keys(ad.get(), 0),
            (Strings{"file", "ocallback", "otitle", "hide-playcontrols", "hide-seek", "nowplaying-text"}));
  EXPECT_EQ(Entries(ad.get(), {"otitle", "hide-seek"})[0], "logo-wavelander|true");
}

// The service answers properly in these cases, but the song's location yields nothing playable.
// The result is a single entry with the error flag, the message and no file.
TEST_F(RadioTest, FailuresEndInOneErrorEntry) {
  const struct {
    const char* what;
    std::string location;
    bool served;
    std::string message;
    int radio_requests;
  } cases[] = {
      {"an empty location list", "/empty.m3u", true, "Playlist is empty", 1},
      {"a list of local paths", "/local.m3u", true, "Playlist is empty", 1},
      {"another station file", "/radio/next.wavelander", true, "Playlist is empty", 1},
      {"a station file in capitals", "/next.WaveLander?x=1", true, "Playlist is empty", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The server lives through all the cases, so its count keeps growing and only the difference
    // belongs to this case.
    const int before = server_.Count("/radio");
    // Both station files really exist on the server and point back to "/radio", so a loader that
    // followed one would raise the counts checked below. The mixed-case name shows that the ending
    // is recognised whatever its case.
    server_.Serve("/radio/next.wavelander", "[media]\nurl=" + server_.Url("/radio?again=1") + "\n");
    server_.Serve("/next.WaveLander", "[media]\nurl=" + server_.Url("/radio?again=1") + "\n");
    ComPtr<ISolvanItemList> list = LoadStation(Station(SongReply(server_.Url(c.location))));
    EXPECT_EQ(Entries(list.get(), {"error", "error.message", "file"}), Strings{"true|" + c.message + "|"});
    EXPECT_EQ(server_.Count("/radio") - before, c.radio_requests);
    EXPECT_EQ(server_.Count("/radio/next.wavelander") + server_.Count("/next.WaveLander"), 0);
  }
  ComPtr<ISolvanItemList> ad = LoadStation(Station(AdReply(server_.Url("/empty.m3u"))));
  EXPECT_EQ(Entries(ad.get(), {"error", "error.message"}), Strings{"true|Playlist is empty"});
}

// The wording of the download error is not fixed here: it only has to be non-empty and to appear
// in the trace just as it does in the entry.
TEST_F(RadioTest, ARefusedDownloadIsTheErrorsText) {
  const std::string path = temp_.Write("gone.wavelander", "[media]\nurl=" + server_.Url("/nothing?s=1") +
                                                              "\n[station]\nagsid=3\n");
  Trace trace;
  ComPtr<ISolvanItemList> list = LoadStation(path);
  const std::string traced = trace.Text();
  const Strings entries = Entries(list.get(), {"error", "error.message"});
  // An ASSERT, because the next lines index entries[0].
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].substr(0, 5), "true|");
  EXPECT_GT(entries[0].size(), 5u);
  // Skips the five characters of "true|" to leave the bare message.
  EXPECT_NE(traced.find("WAVELANDER: " + entries[0].substr(5)), std::string::npos);
}

// Unlike a refused download, malformed XML and a missing station file throw out of Load instead of
// becoming an error entry.
TEST_F(RadioTest, BrokenInputFailsTheLoad) {
  const std::string malformed = Station("<MediaInfo><track>");
  std::string parser;
  try {
    // Parsing the same text directly gives the parser's own message, so the comparison does not
    // depend on its wording.
    LoadXMLWithoutNamespaces("<MediaInfo><track>");
  } catch (const std::exception& e) {
    parser = e.what();
  }
  EXPECT_FALSE(parser.empty());
  EXPECT_EQ(ErrorOf(MakeCom<TWavelanderPlayListLoader>().get(), malformed), parser);
  const std::string missing = temp_.Path() + "missing.wavelander";
  EXPECT_EQ(ErrorOf(MakeCom<TWavelanderPlayListLoader>().get(), missing), "The file does not exist");
  // The loader writes ids into station files, so this checks that a failed load does not create
  // one.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(RadioTest, EachPlayerLoadsStationFilesThroughItsRegistry) {
  std::vector<std::string> masks;
  GetPlayListMasks(masks);
  // Guards the index size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(masks.size(), 2u);
  EXPECT_EQ(masks[masks.size() - 2], "*.mpl");
  EXPECT_EQ(masks.back(), "*.wavelander");
  ComPtr<ISolvanItemList> list;
  LoadPlayList(nullptr, Station(SongReply(server_.Url("/two.m3u"))), "", list);
  // No loader is named here; the station file is recognised through the registered ones.
  // "station1" holds because this is the test's first Station call.
  EXPECT_EQ(Entries(list.get(), {"file"}), (Strings{"http://media.example/first.mp3", temp_.Path() + "station1.wavelander"}));
}

TEST_F(RadioTest, WithoutAPortalThereIsNoConnectingImage) {
  RegKey key = RegKey::Create(RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
  key.SetString("portal-host", "");
  ComPtr<ISolvanItemList> list = LoadStation(Station(SongReply(server_.Url("/two.m3u"))));
  EXPECT_EQ(Entries(list.get(), {"connecting-image"})[0], "");
  key.SetString("portal-host", "portal.example");
  EXPECT_EQ(solvan::playlists::RadioConnectingImageUrl(), "https://portal.example/images/radio/connecting.png");
  // Puts back the suite's shared value, which the song test expects in its connecting image.
  key.SetString("portal-host", "http://portal.example:8080");
}

TEST(RadioReplyBindings, AbsentFieldsAndTheImageList) {
  ComPtr<IXMLDocument> doc = LoadXMLWithoutNamespaces(
      "<MediaInfo xmlns=\"urn:x\"><track><annotation>song</annotation><duration>abc</duration></track>"
      "<AlbumImageList id=\"3\"><image imageSize=\"10\" defaultImage=\"1\">http://img/a</image></AlbumImageList>"
      "</MediaInfo>");
  namespace media = solvan::radio::media;
  ComPtr<media::IXMLMediaInfoType> info = media::GetMediaInfo(doc.get());
  ComPtr<media::IXMLTrackType> track = info->Get_Track();
  // A number that is absent (songID) or unreadable ("abc") throws, whereas an absent text such as
  // the genre reads as empty.
  EXPECT_THROW(track->Get_SongID(), std::runtime_error);
  EXPECT_THROW(track->Get_Duration(), std::runtime_error);
  EXPECT_EQ(track->Get_Genre(), "");
  // Setting an absent field creates it, so the getter that threw above now gives 42.
  track->Set_SongID(42);
  EXPECT_EQ(track->Get_SongID(), 42);
  ComPtr<media::IXMLAlbumImageListType> images = info->Get_AlbumImageList();
  EXPECT_EQ(images->Get_Id(), 3);
  // Insert(0) moves the parsed image to index 1 and Add appends at index 2, the order checked
  // below.
  ComPtr<media::IXMLImageType> added = images->Insert(0);
  added->SetText("http://img/new");
  added->Set_ImageSize(5);
  images->Add()->SetText("http://img/last");
  ASSERT_EQ(images->GetCount(), 3);
  EXPECT_EQ(images->Get_Image(0)->GetText(), "http://img/new");
  EXPECT_EQ(images->Get_Image(0)->Get_ImageSize(), 5);
  EXPECT_EQ(images->Get_Image(1)->Get_DefaultImage(), 1);
  EXPECT_EQ(images->Get_Image(2)->GetText(), "http://img/last");
  // The appended image was given a text but no size, and an absent number attribute throws like an
  // absent element.
  EXPECT_THROW(images->Get_Image(2)->Get_ImageSize(), std::runtime_error);

  ComPtr<IXMLDocument> ad = LoadXMLWithoutNamespaces(AdReply("http://a/x.asx"));
  ComPtr<solvan::radio::commercial::IXMLTrackType> ad_track =
      solvan::radio::commercial::GetMediaInfo(ad.get())->Get_Track();
  EXPECT_EQ(ad_track->Get_Location(), "http://a/x.asx");
  EXPECT_EQ(ad_track->Get_AdPingURL(), "http://ads.example/ping");
  EXPECT_EQ(ad_track->Get_SkinCode(), 1);
  EXPECT_THROW(solvan::radio::commercial::GetMediaInfo(ad.get())->Get_UserPlayCount(), std::runtime_error);
  ComPtr<IXMLDocument> other = LoadXMLWithoutNamespaces("<Other/>");
  EXPECT_THROW(media::GetMediaInfo(other.get()), std::runtime_error);
}

}  // namespace
