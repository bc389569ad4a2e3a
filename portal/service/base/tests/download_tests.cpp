// The download service in the plug-in test host against a loopback portal
// over plain http: a user signed in at start with one saved token, the
// service directory listing the family "photo", and the test's own record as
// the requester. The cache is the host's data folder's "ocache".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/dataprotect/data_protect.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/registry.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using solvan::testing::PluginTestHost;

namespace {

constexpr const char* kBaseService = "{164DF71C-B2AF-4F66-8A80-99D351422A70}";
// Property in which Start saves the sign-in token under the user's name, "alice", with the token
// passed through Protect first.
constexpr const char* kTokens = "orvel-base.login-tokens";
constexpr const char* kTokenLogin = "/config/pwtoken_login";
constexpr const char* kAlbums = "/photo/listAlbums";
constexpr const char* kAlbumsBody = "<Albums><Album id='1'/></Albums>";
// Name the tests expect for the cached album list: user, family, call and parameters joined by
// underscores. Without parameters the last part is empty, hence the underscore before ".tmp"; with
// "oid=b%26b" it would be alice_photo_listAlbums_oid=b%26b.tmp.
constexpr const char* kCacheName = "alice_photo_listAlbums_.tmp";

// Fields other than the body and status keep the fixture's defaults, so a reply that must set a
// cookie or be slowed down is changed by the caller before it goes to the portal.
TFixture Body(const std::string& body, int status = 200) {
  TFixture f;
  f.Body = body;
  f.Status = status;
  return f;
}

// Builds the portal's error list, giving each code a description derived from it: Errors({"4",
// "1002"}) describes its entries as E4 and E1002, which the service joins into the reason "E4 :
// E1002".
std::string Errors(std::initializer_list<const char*> codes) {
  std::string body = "<ErrorList>";
  for (const char* code : codes)
    body += std::string("<Error><Code>") + code + "</Code><Desc>E" + code + "</Desc></Error>";
  return body + "</ErrorList>";
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file and dates it back by the given age, creating its folders first. The stream is
// a temporary that closes at the end of its own statement; the time has to be set after that, or
// the write would make the file new again.
void WriteFile(const std::string& path, const std::string& text, std::chrono::seconds age = {}) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The process's standard error into a file that can be read at any time:
// the service's traces.
class TraceFile {
 public:
  // The real standard error is duplicated before dup2 replaces it, so that the destructor can put
  // it back. The opened descriptor can be closed at once because standard error now refers to the
  // same open file.
  explicit TraceFile(std::string path) : path_(std::move(path)) {
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  // Puts back whatever standard error was at construction, so two of these alive together would
  // have to end in reverse order.
  ~TraceFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  // Reads the whole file anew on each call. As the file is written by appending, the size of one
  // result can serve as the starting position for looking at later traces.
  std::string Text() const { return ReadFile(path_); }

 private:
  std::string path_;
  int saved_ = -1;
};

class Downloads : public ::testing::Test {
 protected:
  // The host goes first, while standard error still leads to the trace file and the portal still
  // answers; the members are destroyed only after this.
  void TearDown() override { host_.reset(); }

  std::string Portal() const { return "http://localhost:" + std::to_string(portal_.Port()); }

  // version_status 404: the version check fails and the service is offline.
  void Start(int version_status = 200) {
    // Prepares everything the service reads while loading, then loads it: portal address, saved
    // token, and the replies for version check, sign-in and directory. Sign-in happens inside
    // Load, so a reply set afterwards would come too late for it.
    host_ = std::make_unique<PluginTestHost>();
    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, GLOBAL_PROPERTIES_SERVER, "GlobalProperties Object");
    auto key =
        solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString(std::string(solvan::portal::kPortalHostValue), Portal());
    key.SetString("ovtv", std::string(solvan::files::kDebugSwitchWord));
    ComPtr<ISolvanGlobalProperties> store;
    OleCheck(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                              reinterpret_cast<void**>(store.put())));
    // Clearing the property first makes alice its single entry, whatever the store held before.
    OleCheck(store->DeleteProperty(kTokens));
    OleCheck(store->SetValue(kTokens, "alice", solvan::dataprotect::Protect("tok-a")));
    portal_.Set("/ws/misc/V1/getLatest", Body("<Product/>", version_status));
    portal_.Set("/rate/rate-256k.html", Body(std::string(1024, 'x')));
    TFixture login = Body("0");
    // The session cookie comes with the token login's reply; a later request carrying sid=s1
    // therefore shows that the sign-in took place and its cookie was kept.
    login.SetCookies = {"sid=s1; Path=/"};
    portal_.Set(kTokenLogin, login);
    // A test that has set its own directory reply before calling Start keeps it.
    if (!directory_set_) SetDirectory();
    portal_.Set(kAlbums, Body(kAlbumsBody));
    portal_.Set("/ws/misc/V1/getAd", Body("<AdProduct/>"));
    // Redirected before Load so that the traces of the sign-in and the directory fetch are caught
    // too.
    traces_ = std::make_unique<TraceFile>(temp_.string() + "/traces.txt");
    ASSERT_TRUE(host_->Load(kBaseService));
    cache_ = ::GetDataFolder() + "ocache/";  // the process's, as the service sees it
    // Dropping the requests and messages of the start lets the tests count from zero. Requests
    // still under way at this point can appear in the log later.
    portal_.ClearLog();
    host_->ClearSent();
  }
  void SetDirectory() {
    // The directory has two levels: this list leads from the family "photo" to a second list,
    // which gives a URL for each call.
    portal_.Set("/listServices", Body("<Services><Service><id>photo</id><url>" + Portal() +
                                      "/photo/list</url></Service></Services>"));
    // The "local" entry points at a file instead of a web address; FailuresAndReLogin expects the
    // service to refuse it as if it had no URL.
    portal_.Set("/photo/list", Body("<Services><Service><id>listAlbums</id><Url>" + Portal() + kAlbums +
                                    "</Url></Service><Service><id>local</id><Url>file:///etc/hostname</Url>"
                                    "</Service></Services>"));
  }

  // The reply with this "tag", waited for on the loop.
  const PluginTestHost::Message* Await(const std::string& tag) {
    // Points into the host's list of sent messages and is not a copy, so the reply must be used
    // before ClearSent. It stays null when no matching reply comes within the time limit.
    const PluginTestHost::Message* found = nullptr;
    // The list also holds replies to earlier requests, and the last match wins. Requests within
    // one test therefore need different tags, which is why the table tests count theirs up.
    solvan::loop::MessageLoop::Instance().RunUntil(
        [&] {
          for (const PluginTestHost::Message& m : host_->Sent())
            if (m.subject.rfind("orvel-base.response.", 0) == 0 && m.Value("tag") == tag)
              found = &m;
          return found != nullptr;
        },
        30000);
    return found;
  }
  // The tag is not added here: the caller must put the same one into the values, or Await will
  // look for a reply that cannot match.
  const PluginTestHost::Message* Ask(const std::string& subject, solvan::kit::MessageValues values,
                                     const std::string& tag) {
    host_->Send(subject, values, true);
    return Await(tag);
  }
  // Goes by name alone, which tells a value that is absent from one that is present but empty.
  static bool Has(const PluginTestHost::Message& m, const std::string& name) {
    for (const auto& [n, v] : m.values)
      if (n == name) return true;
    return false;
  }
  // Compares the path without its query, so a request for the album list counts the same with or
  // without parameters. Each match adds one.
  int Requests(const std::string& path) const {
    int n = 0;
    for (const auto& r : portal_.Log()) n += r.Path == path;
    return n;
  }
  // Returns the names of all regular files, whatever their extension, and does not descend: copies
  // under "canned" or "generic" are not seen from the cache folder. A folder that does not exist
  // gives an empty list through the error code instead of an exception.
  std::vector<std::string> TmpFilesIn(const std::string& folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    return out;
  }

  // A folder of each test's own: the cases run side by side.
  solvan::testing::TempFolder temp_folder_{"solvan-downloads"};
  // Must stay below temp_folder_, from which it is initialised. Members are destroyed in reverse
  // order, so the trace file is closed before the folder goes.
  fs::path temp_ = temp_folder_.Dir();
  TLoopbackPortal portal_{false};
  std::unique_ptr<PluginTestHost> host_;
  std::unique_ptr<TraceFile> traces_;
  // Ends with a slash, so file names are appended directly. Empty until Start has loaded the
  // service.
  std::string cache_;
  // Set to true before Start by a test that supplies its own answer for the directory.
  bool directory_set_ = false;
};

TEST_F(Downloads, SignInListsTheServicesAndCarriesTheCookie) {
  Start();
  // Asks for the result as a string: the body then travels in the reply itself, and neither a
  // "file" value nor a cached copy is expected.
  const PluginTestHost::Message* m = Ask(
      "orvel-base.download",
      {{"service", Variant("photo.listAlbums")}, {"params", Variant("oid=b%26b")}, {"result-as-string", Variant(true)},
       {"tag", Variant("t")}},
      "t");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->subject, "orvel-base.response.download-ok");
  EXPECT_EQ(m->target, host_->TestHandle());
  EXPECT_EQ(m->Value("from-cache"), "no");
  EXPECT_EQ(m->Value("result"), kAlbumsBody);
  EXPECT_EQ(m->Value("url"), Portal() + kAlbums + "?oid=b%26b");
  EXPECT_TRUE(Has(*m, ".download-handle"));
  EXPECT_FALSE(Has(*m, "file"));
  // The start's own requests (page stamps, the bandwidth test) may come in
  // after it: the album list's request is looked up, not taken as the last.
  const auto log = portal_.Log();
  // Searches from the newest request backwards. The log is taken once into a variable because both
  // iterators must belong to the same container.
  const auto albums = std::find_if(log.rbegin(), log.rend(), [](const auto& r) { return r.Path == kAlbums; });
  ASSERT_NE(albums, log.rend());
  EXPECT_EQ(albums->Query, "oid=b%26b");  // as given, not decoded
  EXPECT_NE(albums->Cookie.find("sid=s1"), std::string::npos);  // the token login's sign-in
  EXPECT_FALSE(fs::exists(cache_ + "alice_photo_listAlbums_oid=b%26b.tmp"));
  // The directory and the photo list were fetched at start, after the token login.
  const std::string traces = traces_->Text();
  const size_t login = traces.find("Logging in as \"alice\""), list = traces.find("Getting service list"),
               photo = traces.find("Getting service URLs for \"photo\"");
  // A trace that is not found gives npos, the largest size_t. These two comparisons thus prove
  // that the first two traces exist, but the last one would pass as npos and needs its own check.
  EXPECT_LT(login, list);
  EXPECT_LT(list, photo);
  EXPECT_NE(photo, std::string::npos);
  // The start-up stamps, in order.
  auto stamp = [&](const char* space) {
    return traces.find("Starting page stamp : " + Portal() + "/ws/misc/V1/getAd?product=hearthtv&spaceid=" + space);
  };
  const size_t first = stamp("2015050015"), second = stamp("2015050086");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
}

// The first directory fetch gets status 500, yet the service still loads. Once the portal has a
// good directory, a new sign-in must fetch both levels again, after which downloads work.
TEST_F(Downloads, DirectoryFailureFailsTheSilentSignInAndIsFetchedAgain) {
  portal_.Set("/listServices", Body("down", 500));
  directory_set_ = true;
  Start();
  EXPECT_NE(traces_->Text().find("ORVEL BASE : Failed to load service list"), std::string::npos);
  SetDirectory();
  host_->Send("orvel-base.login", {}, true);  // a fresh token sign-in
  // Checked straight after Send without running the loop: the sign-in and both fetches are
  // finished when Send returns.
  EXPECT_EQ(Requests("/listServices"), 1);
  EXPECT_EQ(Requests("/photo/list"), 1);
  const PluginTestHost::Message* m =
      Ask("orvel-base.download", {{"service", Variant("photo.listAlbums")}, {"tag", Variant("t")}}, "t");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->subject, "orvel-base.response.download-ok");
}

TEST_F(Downloads, FileDownloadsAndTheCache) {
  Start();
  const std::string regular = cache_ + kCacheName, canned = cache_ + "canned/" + kCacheName;
  const struct {
    const char* name;
    int copy_age_s;  // a regular copy this old; -1: none
    bool nocache;
    bool canned;
    bool as_string;
    // The oldest copy the requester accepts, in minutes: with "10", a copy of 240 s is taken and
    // reported as 4, while one of 660 s, or 11 minutes, is fetched anew. With "0" even the copy of
    // 30 s, which reports as 1, is refused.
    const char* age;
    const char* from_cache;
    const char* reply_age;
    const char* file;  // "regular", "canned" or ""
    int requests;
  } cases[] = {
      {"no copy", -1, false, false, false, "10", "no", "0", "regular", 1},
      {"copy 4 min old", 240, false, false, false, "10", "yes", "4", "regular", 0},
      {"copy 30 s old", 30, false, false, false, "10", "yes", "1", "regular", 0},
      {"copy too old", 660, false, false, false, "10", "no", "0", "regular", 1},
      {"age 0", 30, false, false, false, "0", "no", "0", "regular", 1},
      {"nocache marker", 30, true, false, false, "10", "no", "0", "regular", 1},
      {"canned", -1, true, true, false, "10", "yes", "2147483647", "canned", 0},
      {"string with copy", 30, false, false, true, "10", "no", "0", "", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty cache, so no copy or "nocache" marker from the case before
    // can decide the result.
    fs::remove_all(cache_);
    if (c.copy_age_s >= 0) WriteFile(regular, "old copy", std::chrono::seconds(c.copy_age_s));
    // The marker's presence is what counts, its content is empty. It turns off the regular copy,
    // but the "canned" case shows that a canned copy is still served beside it.
    if (c.nocache) WriteFile(cache_ + "nocache", "");
    if (c.canned) WriteFile(canned, "canned copy");
    portal_.ClearLog();
    const std::string tag = std::to_string(++n);
    const PluginTestHost::Message* m = Ask("orvel-base.download",
                                           {{"service", Variant("photo.listAlbums")},
                                            {"age", Variant(c.age)},
                                            {"result-as-string", Variant(c.as_string)},
                                            {"tag", Variant(tag)}},
                                           tag);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->subject, "orvel-base.response.download-ok");
    EXPECT_EQ(m->Value("from-cache"), c.from_cache);
    EXPECT_EQ(m->Value("age"), c.reply_age);
    EXPECT_EQ(Requests(kAlbums), c.requests);
    const std::string file = std::string(c.file) == "regular" ? regular : std::string(c.file) == "canned" ? canned : "";
    if (file.empty()) {
      EXPECT_FALSE(Has(*m, "file"));
      EXPECT_EQ(m->Value("result"), kAlbumsBody);
      EXPECT_EQ(ReadFile(regular), "old copy");  // untouched
    } else {
      EXPECT_EQ(m->Value("file"), file);
      // A request means the portal's body was written to the file; without one the text shows
      // which of the prepared copies was served.
      EXPECT_EQ(ReadFile(file), c.requests ? kAlbumsBody : c.canned ? "canned copy" : "old copy");
    }
    // No temporary file stays behind.
    for (const std::string& f : TmpFilesIn(cache_)) EXPECT_TRUE(f == kCacheName || f == "nocache") << f;
  }
}

TEST_F(Downloads, FailuresAndReLogin) {
  Start();
  const struct {
    const char* name;
    const char* service;
    int status;
    std::string body;
    // Cases with no requests fail before the album list is asked for. With code 5 the service
    // asks, signs in, asks, signs in and asks a last time: three requests and two logins. Code 4
    // alone brings no new login, but together with 1002 it does.
    const char* reason;
    int requests;
    int logins;
    // Only the last case overrides this: the answer "1" refuses the login, so the service stops
    // after one request and one login and adds the refusal to the reason.
    const char* login = "0";  // the token login's answer
  } cases[] = {
      {"no dot", "photo", 200, "", "Invalid service parameter \"photo\"", 0, 0},
      {"other family", "video.x", 200, "", "Failed to get URLs for service \"video\"", 0, 0},
      {"empty", "", 200, "", "Service parameter is empty", 0, 0},
      {"unlisted call", "photo.nothing", 200, "", "Failed to get service URL for photo.nothing", 0, 0},
      {"local file listed", "photo.local", 200, "", "Failed to get service URL for photo.local", 0, 0},
      {"code 5, two passes", "photo.listAlbums", 400, Errors({"5"}), "E5", 3, 2},
      {"code 3, two passes", "photo.listAlbums", 400, Errors({"3"}), "E3", 3, 2},
      {"code 4 alone", "photo.listAlbums", 400, Errors({"4"}), "E4", 1, 0},
      {"codes 4 and 1002", "photo.listAlbums", 400, Errors({"4", "1002"}), "E4 : E1002", 3, 2},
      {"400 without errors", "photo.listAlbums", 400, "plain", "HTTP CODE 400", 1, 0},
      {"status 500", "photo.listAlbums", 500, "oops", "HTTP CODE 500", 1, 0},
      {"re-login refused", "photo.listAlbums", 400, Errors({"5"}), "E5 : Failed to login with token for alice", 1, 1,
       "1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal_.Set(kAlbums, Body(c.body, c.status));
    // Set after Start, so the first sign-in has already succeeded and only repeated logins get
    // this answer.
    portal_.Set(kTokenLogin, Body(c.login));
    portal_.ClearLog();
    const std::string brought = temp_.string() + "/brought.txt";
    // The requester names an existing file of its own. It must keep its text through the failed
    // download, so it is written afresh for each case.
    WriteFile(brought, "mine");
    const std::string tag = std::to_string(++n);
    const PluginTestHost::Message* m = Ask(
        "orvel-base.download",
        {{"service", Variant(c.service)}, {"file", Variant(brought)}, {"tag", Variant(tag)}}, tag);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->subject, "orvel-base.response.download-failed");
    EXPECT_EQ(m->Value("reason"), c.reason);
    EXPECT_EQ(Requests(kAlbums), c.requests);
    EXPECT_EQ(Requests(kTokenLogin), c.logins);
    // The "file" value is checked only for cases that got as far as asking the portal.
    if (c.requests) {
      EXPECT_EQ(m->Value("file"), "");
    }
    EXPECT_EQ(ReadFile(brought), "mine");
    EXPECT_TRUE(TmpFilesIn(cache_).empty());  // its own file deleted
  }
}

// Values a requester may send that name the service's own markers change
// nothing: the pass count, the kind and the target file are the service's.
TEST_F(Downloads, RequestValuesCannotSetTheServicesOwnFields) {
  Start();
  portal_.Set(kAlbums, Body(Errors({"5"}), 400));
  // Had the service taken the pass count of -5 from the message, it would have gone through more
  // rounds. Two logins and three requests are the same as for code 5 without these values.
  const PluginTestHost::Message* m = Ask("orvel-base.download",
                                         {{"service", Variant("photo.listAlbums")},
                                          {"error-pass", Variant(-5)},
                                          {"is-generic", Variant(true)},
                                          {"is-beacon", Variant(true)},
                                          {"tag", Variant("p")}},
                                         "p");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->subject, "orvel-base.response.download-failed");
  EXPECT_EQ(Requests(kTokenLogin), 2);
  EXPECT_EQ(Requests(kAlbums), 3);
  EXPECT_EQ(m->Value("is-beacon"), "True");  // carried back

  portal_.Set(kAlbums, Body(kAlbumsBody));
  const std::string elsewhere = temp_.string() + "/elsewhere.txt";
  WriteFile(elsewhere, "keep");
  // The page-stamp marker comes together with a file outside the cache. The body must still go to
  // the usual cache name, and the requester's file must keep its text.
  m = Ask("orvel-base.download",
          {{"service", Variant("photo.listAlbums")}, {"file", Variant(elsewhere)}, {"is-page-stamp", Variant(true)},
           {"tag", Variant("f")}},
          "f");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->subject, "orvel-base.response.download-ok");
  EXPECT_EQ(m->Value("file"), cache_ + kCacheName);
  EXPECT_EQ(ReadFile(elsewhere), "keep");
}

TEST_F(Downloads, TwoDownloadsOfOneCacheNameReadTheSameCompleteBody) {
  Start();
  const std::string body(64 * 1024, 'b');
  TFixture slow = Body(body);
  // 64 KiB at 256 KiB per second takes about a quarter of a second, so the second request is made
  // while the first body is still arriving.
  slow.BytesPerSecond = 256 * 1024;
  portal_.Set(kAlbums, slow);
  host_->Send("orvel-base.download", {{"service", Variant("photo.listAlbums")}, {"tag", Variant("1")}}, true);
  // Willing to take a copy: a half-written one must not be offered.
  host_->Send("orvel-base.download",
              {{"service", Variant("photo.listAlbums")}, {"age", Variant(10)}, {"tag", Variant("2")}}, true);
  const PluginTestHost::Message* first = Await("1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Value("from-cache"), "no");
  // Compared in full as soon as the first reply is in, while the second download of the same name
  // may still be running: a partly written file would show here.
  EXPECT_EQ(ReadFile(first->Value("file")), body);
  const PluginTestHost::Message* second = Await("2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Value("from-cache"), "no");
  EXPECT_EQ(ReadFile(second->Value("file")), body);
  // Two requests show that the second download neither took the unfinished copy nor waited to
  // share the first one's result.
  EXPECT_EQ(Requests(kAlbums), 2);
}

TEST_F(Downloads, GenericDownloadsAndThePurge) {
  Start();
  portal_.Set("/files/a.bin", Body("generic body"));
  const struct {
    const char* name;
    std::string url;
    bool as_string;
    const char* subject;
    // Null where the reason is not checked, either because the case succeeds or because only the
    // failure itself matters.
    const char* reason;
    const char* result;
  } cases[] = {
      {"other scheme", "ftp://localhost/x", false, "orvel-base.response.generic-download-failed",
       "URL failed check : 2", ""},
      {"outside the portal", "http://example.com/x", false, "orvel-base.response.generic-download-failed",
       "URL failed check : 5", ""},
      {"status 404", Portal() + "/files/none", false, "orvel-base.response.generic-download-failed", nullptr, ""},
      {"as string", Portal() + "/files/a.bin", true, "orvel-base.response.generic-download-ok", nullptr,
       "generic body"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++n);
    const PluginTestHost::Message* m = Ask(
        "orvel-base.generic-download",
        {{"url", Variant(c.url)}, {"result-as-string", Variant(c.as_string)}, {"tag", Variant(tag)}}, tag);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->subject, c.subject);
    if (c.reason) {
      EXPECT_EQ(m->Value("reason"), c.reason);
    }
    EXPECT_EQ(m->Value("file"), "");
    EXPECT_EQ(m->Value("result"), c.result);
    // Holds after failures and after a string result alike, so the download to a file has to come
    // after this loop.
    EXPECT_TRUE(TmpFilesIn(cache_ + "generic").empty());
  }

  const PluginTestHost::Message* m =
      Ask("orvel-base.generic-download", {{"url", Variant(Portal() + "/files/a.bin")}, {"tag", Variant("f")}}, "f");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->subject, "orvel-base.response.generic-download-ok");
  EXPECT_EQ(m->Value("is-generic"), "True");
  const std::string file = m->Value("file");
  // The cache path is put into the pattern literally, so each character special to a regex gets a
  // backslash: "a.b" becomes "a\.b". The file name after it must be eight upper-case hexadecimal
  // digits and ".tmp".
  EXPECT_TRUE(std::regex_match(file, std::regex(std::regex_replace(cache_, std::regex("[.^$|()\\[\\]{}*+?\\\\]"),
                                                                   "\\$&") +
                                                "generic/[0-9A-F]{8}\\.tmp")))
      << file;
  EXPECT_EQ(ReadFile(file), "generic body");

  WriteFile(cache_ + "canned/" + kCacheName, "canned copy");
  // Two levels down, to show that the purge goes through subfolders; the canned copy is the one
  // that must survive.
  WriteFile(cache_ + "deep/er/old.tmp", "x");
  host_->Send("plugin.closing");  // closing purges
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(cache_ + "deep/er/old.tmp"));
  EXPECT_TRUE(fs::exists(cache_ + "canned/" + kCacheName));
}

TEST_F(Downloads, PageStampAndBeacon) {
  Start();
  // The start's own two stamps may still be under way: one served after a
  // case's reply is set would fetch its beacon a second time.
  const std::string stamp_done = "Download done for \"\" : 200 : " + Portal() + "/ws/misc/V1/getAd";
  // Counts the finished stamps in the traces, moving one character past each match. Two are needed
  // because the start sends two.
  auto start_stamps_done = [&] {
    const std::string t = traces_->Text();
    size_t n = 0;
    for (size_t at = t.find(stamp_done); at != std::string::npos; at = t.find(stamp_done, at + 1)) ++n;
    return n >= 2;
  };
  ASSERT_TRUE(solvan::loop::MessageLoop::Instance().RunUntil(start_stamps_done, 30000)) << traces_->Text();
  const struct {
    const char* name;
    std::string beacon;  // encoded as the portal sends it
    bool fetched;
  } cases[] = {
      {"portal beacon", "http%3A%2F%2Flocalhost%3A" + std::to_string(portal_.Port()) + "%2Fbeacon%3Fa%3D1", true},
      {"local file", "file%3A%2F%2F%2Fetc%2Fhostname", false},
      {"outside the portal", "http%3A%2F%2Fexample.com%2Fb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal_.Set("/ws/misc/V1/getAd",
                Body("<AdProduct><AdList><Ad beacon='" + c.beacon + "'/></AdList></AdProduct>"));
    portal_.Set("/beacon", Body("GIF89a"));
    portal_.ClearLog();
    host_->ClearSent();
    // Traces of earlier cases stay in the file, so only the text after this position may decide
    // whether this case has finished.
    const size_t before = traces_->Text().size();
    host_->Send("orvel-base.page-stamp", {{"space-id", Variant("2015050087")}}, true);
    // A page stamp sends no reply to wait for, so its end is read from the traces: either the
    // beacon was downloaded or its URL was turned down.
    auto finished = [&] {
      const std::string t = traces_->Text().substr(before);
      return c.fetched ? t.find("Download done for \"\" : 200 : " + Portal() + "/beacon") != std::string::npos
                       : t.find("Beacon URL failed check") != std::string::npos;
    };
    EXPECT_TRUE(solvan::loop::MessageLoop::Instance().RunUntil(finished, 30000)) << traces_->Text().substr(before);
    std::string stamp_query;
    for (const auto& r : portal_.Log())
      if (r.Path == "/ws/misc/V1/getAd") stamp_query = r.Query;
    EXPECT_NE(stamp_query.find("spaceid=2015050087"), std::string::npos);
    EXPECT_EQ(Requests("/beacon"), c.fetched ? 1 : 0);
    // rfind with position 0 yields 0 only if the subject begins with the prefix, so this requires
    // that no message sent is a response.
    for (const PluginTestHost::Message& m : host_->Sent()) EXPECT_NE(m.subject.rfind("orvel-base.response.", 0), 0u);
  }
}

TEST_F(Downloads, OfflineAnswersAndDropsStamps) {
  Start(404);
  const struct {
    const char* subject;
    const char* reply;
  } cases[] = {
      {"orvel-base.download", "orvel-base.response.download-failed"},
      {"orvel-base.generic-download", "orvel-base.response.generic-download-failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    host_->ClearSent();
    // Carries both a service and a URL, so the same values suit either kind of download.
    host_->Send(c.subject, {{"service", Variant("photo.listAlbums")}, {"url", Variant(Portal() + "/x")}});
    // Nothing runs the loop here: the refusal must already be there when Send returns, and there
    // must be just one.
    ASSERT_EQ(host_->Sent().size(), 1u);
    EXPECT_EQ(host_->Sent()[0].subject, c.reply);
    EXPECT_EQ(host_->Sent()[0].Value("reason"), "Application is offline");
  }
  const size_t before = traces_->Text().size();
  host_->Send("orvel-base.page-stamp", {{"space-id", Variant("2015050087")}});
  // The search begins where the traces ended before the request, so it concerns this stamp alone;
  // offline, it must not even be started.
  EXPECT_EQ(traces_->Text().find("Starting page stamp", before), std::string::npos);
}

}  // namespace
