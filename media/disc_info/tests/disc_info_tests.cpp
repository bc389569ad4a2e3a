// The CD information service in the plug-in test host against a loopback
// CDDB server with canned replies; the test is the requester.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/disc_info/tests/cddb_server.h"
#include "media/disc_info/tests/lookup_wait.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;
using Settings = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

namespace {

// Start loads the service by this ID from the plug-ins folder.
const char* const kServiceId = "{D5143B86-B9CD-46E8-86CE-5EB51A769CB8}";
// In the order of the CDDB query command: the disc ID, the track count 2, the two track offsets
// 150 and 14717, and the disc length of 340 seconds. The cache tests expect the same text as a
// file name.
const char* const kQuery = "7a0a6b09 2 150 14717 340";
// Canned replies are set at the server under the command with plain spaces, whereas Targets()
// gives the request as sent, with "cddb+query+...".
const char* const kQueryCmd = "cddb query 7a0a6b09 2 150 14717 340";
const char* const kReadCmd = "cddb read rock 7a0a6b09";

// "name=value" of each value, then " | " and each list entry's values.
std::string Render(const PluginTestHost::Message& m, const Lines& skip = {}) {
  // The ";" depends on what has been written so far, so a skipped first value leaves no stray
  // separator. With "cddb-query" skipped, a reply of one match reads "match-type=exact |
  // category=rock discid=...".
  std::string out;
  for (const auto& [name, value] : m.values) {
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    out += (out.empty() ? "" : ";") + name + "=" + value;
  }
  for (const auto& entry : m.list) {
    out += " |";
    for (const auto& [name, value] : entry) out += " " + name + "=" + value;
  }
  return out;
}

// A log line of the service that ends in text.
bool Contains(const Lines& lines, const std::string& text) {
  // The 3 is the length of " : ", so text has to be the whole last field of the line: "DTITLE=A /
  // B" does not match a line ending in "DTITLE=A / BC". The size test comes first because the
  // unsigned subtraction would wrap on a shorter line.
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.size() >= text.size() + 3 && line.compare(line.size() - text.size() - 3, std::string::npos, " : " + text) == 0;
  });
}

// Each test gets its own server and at most one host at a time. The usual order is to set the
// replies, call Start, send requests, wait for the transfers or answers and then look at what was
// sent, logged or cached.
class DiscInfoTest : public ::testing::Test {
 protected:
  // The service is unloaded while server_ still exists, so a transfer under way does not outlive
  // the server it talks to.
  ~DiscInfoTest() override { host_.reset(); }

  // The service loaded afresh on the server (cache on unless set).
  void Start(Settings settings = {}) {
    // The old host goes before the new one is built; a plain assignment would build the new one
    // first and have two alive together.
    host_.reset();
    host_ = std::make_unique<PluginTestHost>(std::string(PLUGINS_FOLDER) + "/");
    settings.insert(settings.begin(), {"freedb-url", server_.Url()});
    ASSERT_TRUE(host_->Load(kServiceId, settings)) << ::testing::PrintToString(host_->MainLog());
    // Messages sent during the load are dropped, so the tests count answers from zero.
    host_->ClearSent();
  }
  void Query(const std::string& text) { host_->Send("cdinfo.query", {{"cddb-query", Variant(text)}}); }
  void Details(const std::string& category, const std::string& discid) {
    // The query text is kQuery whatever disc ID is asked for. The service copies these four values
    // into its answer, where the tests find them again.
    host_->Send("cdinfo.get-details", {{"category", Variant(category)},
                                       {"discid", Variant(discid)},
                                       {"cddb-query", Variant(kQuery)},
                                       {"match-type", Variant("exact")}});
  }
  // Runs the loop until the condition holds (at most 10 s).
  bool WaitFor(const std::function<bool()>& done) { return cddbtest::WaitFor(*host_, done); }
  // Counts over the whole log of the current host. ClearSent does not empty that log, so tests
  // that loop over cases compare with a running total; Start begins again at zero with a new host.
  size_t Downloads() const {
    size_t n = 0;
    for (const std::string& line : host_->MainLog()) n += line.find(" : Download ok : ") != std::string::npos;
    return n;
  }
  // Failures are written to the debug log, successes to the main log, hence two counters.
  size_t Failures() const {
    size_t n = 0;
    for (const std::string& line : host_->DebugLog()) n += line.find(" : Download failed : ") != std::string::npos;
    return n;
  }
  // Waits until that many replies came from the server.
  bool WaitForDownloads(size_t n) {
    // At least n, because several transfers may finish between two checks of the condition.
    return WaitFor([&] { return Downloads() >= n; });
  }
  // The subject has to match in full, so asking for "cdinfo.result.query" leaves out
  // "cdinfo.result.query.failed".
  std::vector<PluginTestHost::Message> Answers(const std::string& subject) const {
    std::vector<PluginTestHost::Message> out;
    for (const auto& m : host_->Sent())
      if (m.subject == subject) out.push_back(m);
    return out;
  }
  std::string Cache() const { return host_->DataFolder() + "freedb/"; }
  Lines CacheFiles() const {
    Lines names;
    // The iterator throws when the folder is missing, so a call also requires that the service has
    // made its cache folder. The names are sorted because a folder is listed in no fixed order.
    for (const auto& e : fs::directory_iterator(Cache())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  cddbtest::CddbServer server_;
  std::unique_ptr<PluginTestHost> host_;
};

// No reply is set for these commands; the test looks at the request targets alone. The query text
// is split at its spaces into tokens joined by "+", while a category or disc ID is one token, so
// the space in "../x y" becomes %20 and its slash %2F.
TEST_F(DiscInfoTest, EveryTokenOfARequestIsEncodedAndPlusOnlySeparates) {
  Start({{"cache", "False"}});
  const char* const hello = "&hello=solvan+localhost+Solvan+1&proto=5";
  Query(kQuery);
  // Blanks at the ends are dropped, and each character with a meaning in a URL is encoded: & as
  // %26, = as %3D, # as %23, % as %25, ? as %3F and + as %2B. Left bare, "&" would start another
  // parameter and "#" would cut the target short.
  Query("  x&y=1#f%?+z ");
  Details("a&b", "7a0a6b09");
  Details("rock", "../x y");
  ASSERT_TRUE(WaitForDownloads(4));
  // The four transfers may reach the server in any order, so both lists are sorted before they are
  // compared.
  Lines targets = server_.Targets();
  std::sort(targets.begin(), targets.end());
  Lines expected{std::string("/~cddb/cddb.cgi?cmd=cddb+query+7a0a6b09+2+150+14717+340") + hello,
                 std::string("/~cddb/cddb.cgi?cmd=cddb+query+x%26y%3D1%23f%25%3F%2Bz") + hello,
                 std::string("/~cddb/cddb.cgi?cmd=cddb+read+a%26b+7a0a6b09") + hello,
                 std::string("/~cddb/cddb.cgi?cmd=cddb+read+rock+..%2Fx%20y") + hello};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(targets, expected);
}

TEST_F(DiscInfoTest, QueryRepliesGiveTheMatchesOrNothing) {
  const std::string q = std::string("cddb-query=") + kQuery;
  const char* const result = "cdinfo.result.query";
  // A caption is split at " / " into artist and album; "Plain" has no such separator and gives a
  // caption alone, with its outer blanks removed. Of two "." lines just the last ends the list:
  // the first is read as a match whose category is ".".
  const struct {
    const char* name;
    std::string reply;
    const char* subject;  // null: nothing sent
    std::string sent;
  } cases[] = {
      {"200", "200 rock 7a0a6b09 Artist / Album\r\n", result,
       q + ";match-type=exact | category=rock discid=7a0a6b09 caption=Artist / Album artist=Artist album=Album"},
      {"210", "210 Found exact matches\r\nrock 7a0a6b09 Artist / Album\r\nmisc 7a0a6b10  Plain  \r\n.\r\n", result,
       q + ";match-type=exact | category=rock discid=7a0a6b09 caption=Artist / Album artist=Artist album=Album"
           " | category=misc discid=7a0a6b10 caption=Plain"},
      {"211", "211 Found inexact matches\r\nrock 7a0a6b09 A / B\r\n.\r\n", result,
       q + ";match-type=inexact | category=rock discid=7a0a6b09 caption=A / B artist=A album=B"},
      {"202", "202 No match found\r\n", nullptr, ""},
      {"HTML error page", "<html><body>500</body></html>\n", nullptr, ""},
      // The shared downloader fails a body of no bytes.
      {"empty body", "", "cdinfo.result.query.failed", q + ";error=Failed to download file, it has zero length"},
      {"two \".\" lines", "210 Found\n.\nrock 7a0a6b09 A / B\n.\n", result,
       q + ";match-type=exact | category=. discid= caption= | category=rock discid=7a0a6b09 caption=A / B artist=A album=B"},
  };
  Start({{"cache", "False"}});
  size_t downloads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Set(kQueryCmd, c.reply);
    host_->ClearSent();
    Query(kQuery);
    // The empty body ends as a failure and the other replies as downloads, so the sum of both
    // counts rises by one per case. Waiting for it keeps a late answer from being taken for the
    // next case's.
    ASSERT_TRUE(WaitFor([&] { return Downloads() + Failures() > downloads; }));
    ++downloads;
    if (!c.subject) {
      // The text after << is evaluated when the check fails, and then a message exists, so front()
      // is not called on an empty list.
      EXPECT_TRUE(host_->Sent().empty()) << Render(host_->Sent().front());
      continue;
    }
    const auto answers = Answers(c.subject);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Render(answers[0]), c.sent);
    // The answer is addressed to the sender of the request.
    EXPECT_EQ(answers[0].target, host_->TestHandle());
  }
}

TEST_F(DiscInfoTest, ReadRepliesGiveAlbumYearAndTracks) {
  std::string many;
  Lines many_tracks;
  for (int n = 0; n < 101; ++n) {
    many += "TTITLE" + std::to_string(n) + "=T" + std::to_string(n) + "\r\n";
    // Title n belongs to track n + 1, so TTITLE99 is expected as "100 A T99". TTITLE100 would be
    // track 101 and is expected to be left out: the list stops at 100 tracks.
    if (n < 100) many_tracks.push_back(std::to_string(n + 1) + " A T" + std::to_string(n));
  }
  // Lines of one name are joined without a space: "Art / Al" and "bum" give the album "Album". The
  // year 87 yields neither year nor decade, 1987 yields both, with decade 1980. A title with its
  // own " / " overrides the album artist, and a DTITLE without one gives no artist and no album.
  const struct {
    const char* name;
    std::string content;
    std::string values;  // other than the four copied from the request
    Lines tracks;        // "number artist title"
  } cases[] = {
      {"title over two lines", "DTITLE=Art / Al\r\nDTITLE=bum\r\nTTITLE0=One\r\n", "artist=Art;album=Album;genre=",
       {"1 Art One"}},
      {"two-digit year", "DTITLE=A / B\r\nDYEAR=87\r\nDGENRE= Rock \r\n", "artist=A;album=B;genre=Rock", {}},
      {"four-digit year", "DTITLE=A / B\r\nDYEAR=1987\r\n", "artist=A;album=B;year=1987;decade=1980;genre=", {}},
      {"an empty fourth title ends the tracks",
       "DTITLE=A / B\r\nTTITLE0=a\r\nTTITLE1=b\r\nTTITLE2=c\r\nTTITLE3=\r\nTTITLE4=e\r\n", "artist=A;album=B;genre=",
       {"1 A a", "2 A b", "3 A c"}},
      {"101 titles", "DTITLE=A / B\r\n" + many, "artist=A;album=B;genre=", many_tracks},
      {"guest artist; no album artist", "DTITLE=Only\r\nTTITLE0=Guest / Song\r\nTTITLE1=Plain\r\n", "genre=",
       {"1 Guest Song", "2 - Plain"}},
      {"comments dropped, names merged without regard to case",
       "# DTITLE=X / Y\r\n  #TTITLE0=no\r\nDTITLE=A / B\r\ndtitle=C\r\nTTITLE0=x\r\nttitle0=y\r\nDYEAR\r\n",
       "artist=A;album=BC;genre=", {"1 A xy"}},
  };
  Start({{"cache", "False"}});
  size_t downloads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases hold just the entry's own lines; the status line before them and the "." after
    // them are added here.
    server_.Set(kReadCmd, "210 rock 7a0a6b09 CD database entry follows\r\n" + c.content + ".\r\n");
    host_->ClearSent();
    Details("rock", "7a0a6b09");
    ASSERT_TRUE(WaitForDownloads(++downloads));
    const auto answers = Answers("cdinfo.result.get-details");
    ASSERT_EQ(answers.size(), 1u);
    const auto& m = answers[0];
    EXPECT_EQ(m.target, host_->TestHandle());
    EXPECT_EQ(m.Value("cddb-query"), kQuery);
    EXPECT_EQ(m.Value("match-type"), "exact");
    EXPECT_EQ(m.Value("category"), "rock");
    EXPECT_EQ(m.Value("discid"), "7a0a6b09");
    // Comparing the start alone leaves the track list to the check below. A year would stand
    // before "genre=", so the cases without a usable year also show that none was sent.
    EXPECT_EQ(Render(m, {"cddb-query", "match-type", "category", "discid"}).substr(0, c.values.size()), c.values);
    Lines tracks;
    for (const auto& entry : m.list) {
      // The "-" stays when an entry has no artist value, which tells a missing artist from an
      // empty one, as in "2 - Plain".
      std::string number, artist = "-", title;
      for (const auto& [name, value] : entry) {
        if (name == "track") number = value;
        if (name == "artist") artist = value;
        if (name == "title") title = value;
      }
      tracks.push_back(number + " " + artist + " " + title);
    }
    EXPECT_EQ(tracks, c.tracks);
  }
  // Every merged line is logged with its number.
  EXPECT_TRUE(Contains(host_->MainLog(), "Content line 01 : \"DTITLE=A / BC\"")) << ::testing::PrintToString(host_->MainLog());
  // The number counts merged lines, not lines received: two comment lines and a second DTITLE line
  // come before this title, and it is still 02.
  EXPECT_TRUE(Contains(host_->MainLog(), "Content line 02 : \"TTITLE0=xy\""));
}

TEST_F(DiscInfoTest, TheCacheAnswersARepeatWithinItsDelivery) {
  server_.Set(kQueryCmd, "210 Found\r\nrock 7a0a6b09 A / B\r\n.\r\n");
  server_.Set(kReadCmd, "210 rock 7a0a6b09\r\nDTITLE=A / B\r\nTTITLE0=x\r\n.\r\n");
  Start();
  const auto both = [&] {
    Query(std::string(" ") + kQuery + " ");  // the file name is the trimmed text
    Details("rock", "7a0a6b09");
  };
  // The two transfers may end in either order, so the rendered answers are sorted to make both
  // rounds comparable.
  const auto answers = [&] {
    Lines out;
    for (const auto& m : host_->Sent()) out.push_back(m.subject + " " + Render(m, {"cddb-query"}));
    std::sort(out.begin(), out.end());
    return out;
  };
  both();
  ASSERT_TRUE(WaitForDownloads(2));
  ASSERT_TRUE(WaitFor([&] { return host_->Sent().size() == 2; }));
  EXPECT_EQ(CacheFiles(), (Lines{kQuery, "rock.7a0a6b09"}));
  // The stored text is the reply with its line ends kept but without the closing "." line.
  EXPECT_EQ(solvan::testing::ReadFile(Cache() + kQuery), "210 Found\r\nrock 7a0a6b09 A / B\r\n");
  const Lines first = answers();

  // Both again: answered before the requests' delivery ends, the same, with
  // no transfer and no file written.
  const auto written = fs::last_write_time(Cache() + kQuery);
  host_->ClearSent();
  both();
  // No wait stands between the requests and this check, so it holds only when both answers were
  // sent before Send returned.
  EXPECT_EQ(answers(), first);
  EXPECT_EQ(server_.Targets().size(), 2u);
  EXPECT_EQ(fs::last_write_time(Cache() + kQuery), written);
  EXPECT_EQ(CacheFiles(), (Lines{kQuery, "rock.7a0a6b09"}));
  EXPECT_TRUE(Contains(host_->MainLog(), "Response came from cache"));
}

TEST_F(DiscInfoTest, WithTheCacheOffEveryRequestGoesToTheServer) {
  server_.Set(kQueryCmd, "200 rock 7a0a6b09 A / B\r\n");
  Start({{"cache", "False"}});
  // Both requests go out before the loop runs, and the second is neither merged with the first nor
  // answered from its reply.
  for (int i = 0; i < 2; ++i) Query(kQuery);
  ASSERT_TRUE(WaitForDownloads(2));
  EXPECT_EQ(server_.Targets().size(), 2u);
  EXPECT_TRUE(CacheFiles().empty());
}

// Names from a request or a server's match line that are not in the CDDB
// form neither read nor write a file; a link in the cache is not followed.
TEST_F(DiscInfoTest, UnsafeCacheNamesTouchNothingOutsideTheCache) {
  // The load comes first because the planted files need the data folder and the cache folder
  // inside it.
  Start();
  const std::string outside = host_->DataFolder() + "outside/";
  fs::create_directories(outside);
  const std::string planted = "200 evil 00000000 Planted / Reply\r\n";
  // A cache file of a valid name that is a link to a file outside.
  std::ofstream(outside + "target") << planted;
  fs::create_symlink(outside + "target", Cache() + "0badf00d 1 150 100");
  // Files that "../" names would reach.
  std::ofstream(host_->DataFolder() + "x.7a0a6b09") << planted;
  std::ofstream(outside + "q") << planted;
  const struct {
    const char* name;
    std::function<void()> send;
  } cases[] = {
      {"query through a link", [&] { Query("0badf00d 1 150 100"); }},
      {"query with ../", [&] { Query("../outside/q"); }},
      {"category with ../", [&] { Details("../x", "7a0a6b09"); }},
      {"disc id with ../", [&] { Details("rock", "../../x"); }},
      {"category in upper case", [&] { Details("ROCK", "7a0a6b09"); }},
  };
  server_.Set("cddb query 0badf00d 1 150 100", "200 rock 0badf00d Server / Reply\r\n");
  server_.Set("cddb query ../outside/q", "200 rock 0badf00d Server / Reply\r\n");
  for (const char* cmd : {"cddb read ../x 7a0a6b09", "cddb read rock ../../x", "cddb read ROCK 7a0a6b09"})
    server_.Set(cmd, "210 rock 0badf00d\r\nDTITLE=Server / Reply\r\n.\r\n");
  size_t downloads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->ClearSent();
    c.send();
    // This count shows where the reply came from: an answer read from a planted file would bring
    // no transfer, and the wait would run out.
    ASSERT_TRUE(WaitForDownloads(++downloads));
    ASSERT_TRUE(WaitFor([&] { return !host_->Sent().empty(); }));
    // The server's reply, not the planted one.
    EXPECT_NE(Render(host_->Sent().front()).find("album=Reply"), std::string::npos) << Render(host_->Sent().front());
  }
  // The server's replies were not written through the link or the "../" names, or these files
  // would hold other text.
  EXPECT_EQ(solvan::testing::ReadFile(outside + "target"), planted);
  EXPECT_EQ(solvan::testing::ReadFile(outside + "q"), planted);
  EXPECT_EQ(solvan::testing::ReadFile(host_->DataFolder() + "x.7a0a6b09"), planted);
  EXPECT_TRUE(fs::is_symlink(Cache() + "0badf00d 1 150 100"));
  // The link is still the sole entry, so the refused names, "ROCK" among them, left no file in the
  // cache either.
  EXPECT_EQ(CacheFiles(), Lines{"0badf00d 1 150 100"});
}

TEST_F(DiscInfoTest, ACacheThatCannotBeWrittenStillGivesTheReply) {
  server_.Set(kQueryCmd, "200 rock 7a0a6b09 A / B\r\n");
  Start();
  // A folder in the file's place; and, where permissions bind (not as
  // root), a folder that cannot be written.
  fs::create_directories(Cache() + kQuery);
  const bool read_only = geteuid() != 0;
  // The execute bit stays so that names in the folder can still be looked up; what is refused is
  // adding files.
  if (read_only) fs::permissions(Cache(), fs::perms::owner_read | fs::perms::owner_exec);
  Query(kQuery);
  ASSERT_TRUE(WaitForDownloads(1));
  ASSERT_TRUE(WaitFor([&] { return !Answers("cdinfo.result.query").empty(); }));
  // Entries cannot be removed from a folder without write permission, so it is given back before
  // the test ends.
  if (read_only) fs::permissions(Cache(), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_directory(Cache() + kQuery));
}

TEST_F(DiscInfoTest, FailedTransfersAnswerTheRequesterWithTheError) {
  // The server down.
  {
    cddbtest::CddbServer gone;
    // The address is taken while the server runs and used after it has stopped, so nothing answers
    // there.
    const std::string url = gone.Url();
    gone.Stop();
    // The host is built here and not by Start, which would put the address of the running server_
    // in the settings.
    host_ = std::make_unique<PluginTestHost>(std::string(PLUGINS_FOLDER) + "/");
    ASSERT_TRUE(host_->Load(kServiceId, {{"freedb-url", url}}));
  }
  host_->ClearSent();
  Query(kQuery);
  Details("rock", "7a0a6b09");
  ASSERT_TRUE(WaitFor([&] { return host_->Sent().size() == 2; }));
  Lines subjects;
  for (const auto& m : host_->Sent()) {
    subjects.push_back(m.subject);
    EXPECT_EQ(m.target, host_->TestHandle());
    EXPECT_EQ(m.Value("cddb-query"), kQuery);
    EXPECT_FALSE(m.Value("error").empty());
  }
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (Lines{"cdinfo.result.get-details.failed", "cdinfo.result.query.failed"}));
  const Lines debug = host_->DebugLog();
  EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& l) {
    return l.find(" : Download failed : ") != std::string::npos && l.find("?cmd=cddb+query+7a0a6b09") != std::string::npos;
  })) << ::testing::PrintToString(debug);

  // A body past 1 MiB fails as a broken transfer does.
  server_.Set(kQueryCmd, "210 Found\r\n" + std::string(2 << 20, 'x'));
  Start({{"cache", "False"}});
  Query(kQuery);
  ASSERT_TRUE(WaitFor([&] { return !host_->Sent().empty(); }));
  EXPECT_EQ(host_->Sent().front().subject, "cdinfo.result.query.failed");
  EXPECT_TRUE(Answers("cdinfo.result.query").empty());
}

// A server that holds its reply past "timeout" fails the lookup; meanwhile
// other requests are answered on the loop's thread.
TEST_F(DiscInfoTest, AStallLongerThanTheTimeoutFailsWhileOtherMessagesFlow) {
  server_.Set("cddb query 00000001 1 150 10", "200 misc 00000001 Cached / Disc\r\n");
  Start({{"timeout", "1"}});
  // This first lookup fills the cache while the server still answers; the same query has to be
  // answerable later without it.
  Query("00000001 1 150 10");
  ASSERT_TRUE(WaitFor([&] { return !host_->Sent().empty(); }));
  host_->ClearSent();

  server_.Hold();
  Query(kQuery);
  Query("00000001 1 150 10");
  // The stalled query was sent first, yet the one message present is the answer to the second,
  // which came from the cache while Send ran. A lookup that blocked the thread would have delayed
  // it.
  ASSERT_EQ(host_->Sent().size(), 1u);
  EXPECT_EQ(host_->Sent()[0].subject, "cdinfo.result.query");
  ASSERT_TRUE(WaitFor([&] { return host_->Sent().size() == 2; }));
  const auto& failed = host_->Sent()[1];
  EXPECT_EQ(failed.subject, "cdinfo.result.query.failed");
  EXPECT_EQ(failed.target, host_->TestHandle());
  // The text has to name the timeout, which tells this failure from a refused connection.
  EXPECT_NE(failed.Value("error").find("timed out"), std::string::npos) << failed.Value("error");
  server_.Release();
}

}  // namespace
