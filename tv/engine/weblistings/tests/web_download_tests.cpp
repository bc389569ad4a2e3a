// The web listings plug-in as the factory makes it, downloading from a web
// server on 127.0.0.1 into the update's temporary folder.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "platform/registry/registry.h"
#include "tv/engine/update/import_plugin_factory.h"
#include "tv/engine/weblistings/tests/web_fixture.h"
#include "tv/engine/weblistings/web_listings_maker.h"
#include "tv/engine/weblistings/web_listings_wizard.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::objects::OleCheck;
using solvan::files::kInstallKeyPath;

namespace solvan::tv::testing {
namespace {

namespace fs = std::filesystem;
using solvan::tv::web::TZipMember;
using solvan::tv::web::WriteZipArchive;

// Reads the file without newline translation; a file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same seed gives the same bytes, so a failure can be repeated. Random bytes barely compress,
// which keeps archives and bodies made of them near n bytes.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Listings text of `count` records titled `title` on 2 June 2026.
std::string TitledRecords(const std::string& title, int count = 1) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // Records follow each other every five minutes from 13:00 and last five, so neighbours do not
    // overlap. Record 132 is at 780 + 660 = 1440 minutes, which becomes 0000 on 3 June.
    const int minutes = 13 * 60 + 5 * i;
    char time[8];
    std::snprintf(time, sizeof time, "%02d%02d", minutes / 60 % 24, minutes % 60);
    text += WebRecord({{8, title}, {5, minutes < 24 * 60 ? "20260602" : "20260603"}, {6, time}, {7, "0005"}}) + "\n";
  }
  return text;
}

// Runs the wizard against an HTTP server on its own thread. A test sets body_, status_ or stall_
// before Run, and reads the captured requests after it.
class WebWizardTest : public WebListingsTest {
 protected:
  void SetUp() override {
    WebListingsTest::SetUp();
    server_.Get("/V0_1/tribune", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard<std::mutex> hold(seen_lock_);
        targets_.push_back(request.target);
        agents_.push_back(request.get_header_value("User-Agent"));
        providers_.push_back(request.get_param_value("provider"));
      }
      // A stalled reply is a chunked body that starts and then hangs, so the client meets its
      // timeout in the middle of a download.
      if (stall_) {
        response.set_chunked_content_provider("application/zip", [this](size_t offset, httplib::DataSink& sink) {
          // The first call, at offset 0, sends two bytes; the next comes at offset 2 and waits up
          // to 1000 * 10 ms = 10 s, or until released_ is set.
          if (offset == 0) return sink.write("PK", 2);
          for (int i = 0; i < 1000 && !released_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          sink.done();
          return true;
        });
        return;
      }
      response.status = status_;
      response.set_content(body_, "application/zip");
    });
    // Binding before the thread starts makes the port known for SetHost, and taking a free port
    // avoids a clash with another server.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SetHost("127.0.0.1:" + std::to_string(port_));
    wizard_ = MakeCom<TTribuneListingsWizard>();
    OleCheck(session_->get_TemporaryDirectory(&temp_));
  }
  void TearDown() override {
    // Set before stop() so that a stalled reply leaves its wait; otherwise join() could be held
    // until the 10 s run out. The thread is joined before the base teardown because the handler
    // uses this fixture's members.
    released_ = true;
    server_.stop();
    thread_.join();
    WebListingsTest::TearDown();
  }

  void SetHost(const std::string& host) {
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("listings-host", host);
  }
  void ServeArchive(const std::vector<TZipMember>& members) {
    const std::string path = folder_ + "served.zip";
    WriteZipArchive(path, members);
    body_ = FileBytes(path);
    fs::remove(path);
  }
  // Runs the plug-in over the session; the failure text, empty on success.
  std::string Run(std::vector<std::pair<std::string, std::string>> props = {
                      {"headend-id", "PA12345"}, {"device-id", "X"}, {"country", "us"}}) {
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    for (const auto& [name, value] : props) item->SetValue(name, Variant(value));
    session_->SetProgress(ComPtr<ISLImportProgress>(sink_.get()));
    std::string error;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Import is expected to return S_OK even when it fails: the failure shows in ok and in the
    // text, which must agree.
    EXPECT_EQ(ComPtr<ITVListingsImportPlugin>(wizard_.get())->Import(item.get(), session_.get(), &error, &ok), S_OK);
    EXPECT_EQ(ok != VARIANT_FALSE, error.empty()) << error;
    return error;
  }
  // The names of the files in the temporary folder.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // temp_ is joined without a separator, so it has to end in one. The time is that of the
  // fixture's engine clock, so runs within one test reuse the same names.
  std::string Stem() const { return temp_ + "listings.1.2026-06-01-12-00-00"; }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex seen_lock_;
  std::vector<std::string> targets_, agents_, providers_;
  std::string body_;
  int status_ = 200;
  std::atomic<bool> stall_{false}, released_{false};
  ComPtr<TTribuneListingsWizard> wizard_;
  std::string temp_;
};

TEST_F(WebWizardTest, TheFactoryMakesThePlugIn) {
  EXPECT_TRUE(TTVListingsImportPluginFactory().CreatePlugin(std::string(kWebListingsPluginID)));
}

TEST_F(WebWizardTest, TheRequestCarriesTheLineupsValuesEncodedAndTheClientIdentifier) {
  const std::string text = TitledRecords("Downloaded", 3);
  ServeArchive({{"listings.txt", text}});
  EXPECT_EQ(Run(), "");
  // The reserved characters must be escaped: a raw & would end the value, # would end the query,
  // and a newline would break the request line.
  EXPECT_EQ(Run({{"headend-id", "A&B #1\n"}, {"device-id", "X"}, {"country", "us"}}), "");
  ASSERT_EQ(targets_.size(), 2u);
  EXPECT_EQ(targets_[0], "/V0_1/tribune?mode=schedule&provider=PA12345&device=X&country=us");
  EXPECT_EQ(targets_[1], "/V0_1/tribune?mode=schedule&provider=A%26B%20%231%0A&device=X&country=us");
  EXPECT_EQ(providers_[1], "A&B #1\n");
  EXPECT_EQ(agents_[0], "{7B1E5C09-D24A-4B6F-93C8-A05E6D2B17C4}");

  // Two runs leave one pair of files, because the second replaces files of the same names.
  EXPECT_EQ(TempFiles(),
            (std::vector<std::string>{"listings.1.2026-06-01-12-00-00.mlt", "listings.1.2026-06-01-12-00-00.mlz"}));
  EXPECT_EQ(FileBytes(Stem() + ".mlz"), body_);
  EXPECT_EQ(FileBytes(Stem() + ".mlt"), text);
  for (const std::string& line : {std::string("Starting import"), "Downloaded listings to " + Stem() + ".mlz",
                                  "Unpacked listings to " + Stem() + ".mlt", std::string("Counted 3 lines"),
                                  std::string("Processed 3 program(s)")})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_EQ(sink_->reports.front(), "0 Downloading listings. This could take several minutes.");
  EXPECT_NE(std::find(sink_->reports.begin(), sink_->reports.end(), "0 Download completed, unpacking..."),
            sink_->reports.end());
  // Still three rows after two imports of the same three records.
  EXPECT_EQ(Stored("select count(*) , min(title) from programs"), "3|Downloaded\n");
}

TEST_F(WebWizardTest, IgnoredChannelsComeAsCommaText) {
  std::string text;
  for (const char* id : {"a b", "C,D", "Kept", "E\"F"}) text += WebRecord({{1, id}, {8, id}}) + "\n";
  ServeArchive({{"listings.txt", text}});
  // The text lists three ids: A B, then c,d, then e"f, with quotes around an id that holds a blank
  // or comma and a doubled quote for one quote. A comma or a blank separates them, and matching
  // ignores case, so just Kept is imported.
  EXPECT_EQ(Run({{"ignored-channels", "\"A B\",\"c,d\" \"e\"\"f\""}}), "");
  EXPECT_EQ(Stored("select title from programs"), "Kept\n");
}

TEST_F(WebWizardTest, ReplyBodiesThatAreNoListingsGiveTheirTexts) {
  const std::string unexpected = "An unexpected error ocurred while retrieving listings : ";
  const std::string unpacking = "There was a problem unpacking the downloaded listings : ";
  std::string other(200, 'x');
  // Cycling letters make the cut visible: 200 are sent and the message must hold just the first
  // 100.
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<char>('a' + i % 26);
  WriteZipArchive(folder_ + "no-text.zip", {{"readme.md", "read me"}});
  // The stored megabyte of random bytes makes this archive large. The small one's bytes are
  // reported as an unexpected reply, which begins with PK, while the large one is reported as an
  // unpacking failure.
  WriteZipArchive(folder_ + "large-no-text.zip", {{"pad.bin", RandomBytes(1 << 20, 7), true}, {"readme.md", "x"}});
  // The service's message is taken from between ERROR and END, whatever their case and surrounding
  // blanks, and under status 404 as well as 200.
  const struct {
    const char* name;
    std::string body;
    int status;
    std::string error;  // a prefix when `prefix`
    bool prefix;
  } cases[] = {
      {"service error", "ERROR Bad headend END", 200, "An error ocurred while retrieving listings : Bad headend",
       false},
      {"error in other case", "\r\n error  Bad headend end \r\n", 404,
       "An error ocurred while retrieving listings : Bad headend", false},
      {"other text", other, 200, unexpected + other.substr(0, 100), false},
      {"empty", "", 200,
       "Failed to download updated listings, please try again later : Failed to download file, it has zero length",
       false},
      {"garbage", RandomBytes(2 << 20, 3), 200, unpacking, true},
      {"zip without text", FileBytes(folder_ + "no-text.zip"), 200, unexpected + "PK", true},
      {"large zip without text", FileBytes(folder_ + "large-no-text.zip"), 200,
       unpacking + "Text file not found inside listings archive", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    body_ = c.body;
    status_ = c.status;
    const std::string error = Run();
    if (c.prefix)
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    else
      EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(Stored("select count(*) from programs"), "0\n");
}

TEST_F(WebWizardTest, DownloadsThatFailGiveTheDownloadText) {
  const std::string failed = "Failed to download updated listings, please try again later : ";
  // The empty host is refused before a request is made, which the empty targets_ confirms.
  SetHost("");
  EXPECT_EQ(Run(), failed + "No host is set for the web listings service");
  EXPECT_TRUE(targets_.empty());

  SetHost("127.0.0.1:" + std::to_string(port_));
  stall_ = true;
  // Far below the 10 s the server stalls, so the client gives up first.
  wizard_->TimeoutMs = 300;
  const std::string timed_out = Run();
  EXPECT_EQ(timed_out.rfind(failed + "Download timed out after ", 0), 0u) << timed_out;
  EXPECT_FALSE(Logged("Downloaded listings to " + Stem() + ".mlz"));

  // A folder in the archive's place cannot be deleted.
  fs::remove(Stem() + ".mlz");
  // The inner folder makes the directory non-empty, so a plain delete fails. The server still
  // stalls here, yet the text is not a timeout: the old archive is dealt with before the download.
  fs::create_directories(Stem() + ".mlz/inside");
  EXPECT_EQ(Run(), "Failed to delete existing temporary file \"" + Stem() + ".mlz\"");
}

// The download stops at the cap (the text's cap, lowered here), keeping no
// more than the cap; a reply of exactly the cap is taken.
TEST_F(WebWizardTest, ADownloadLargerThanTheCapIsRefused) {
  body_ = RandomBytes(1 << 20, 7);
  wizard_->MaxDownloadBytes = 64 << 10;
  EXPECT_EQ(Run(), "Failed to download updated listings, please try again later : The listings are larger than 65536 "
                   "bytes");
  EXPECT_LE(fs::file_size(Stem() + ".mlz"), uint64_t{64} << 10);
  EXPECT_FALSE(Logged("Downloaded listings to " + Stem() + ".mlz"));

  ServeArchive({{"listings.txt", TitledRecords("Kept")}});
  wizard_->MaxDownloadBytes = body_.size();
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(Stored("select title from programs"), "Kept\n");
}

TEST_F(WebWizardTest, StoppingDuringTheDownloadAfterItOrDuringTheRecordsCancels) {
  // 150 records take the import past its hundredth line, where a record progress report comes;
  // with fewer than 100 the last case would have nothing to stop at.
  ServeArchive({{"listings.txt", TitledRecords("Kept", 150)}});
  // The first predicate passes over the opening and closing reports, which start with Download,
  // and the record reports, so it stops at a report from the transfer itself.
  const struct {
    const char* name;
    std::function<bool(const std::string&)> stop_when;
    bool downloaded, unpacked;
  } cases[] = {
      {"during the download",
       [](const std::string& t) { return t.rfind("Download", 0) != 0 && t.find("% complete") == std::string::npos; },
       false, false},
      {"after it", [](const std::string& t) { return t == "Download completed, unpacking..."; }, true, false},
      {"during the records", [](const std::string& t) { return t.find("% complete") != std::string::npos; }, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->stop_when = c.stop_when;
    // Emptied for each case, so a .mlt found afterwards comes from this run. The directory is
    // asked for again because the old one is gone.
    fs::remove_all(temp_);
    OleCheck(session_->get_TemporaryDirectory(&temp_));
    // The log grows across the cases; the search starts at this mark so lines of earlier runs do
    // not count.
    const size_t logged = Log().size();
    EXPECT_EQ(Run(), "canceled");
    const std::vector<std::string> log = Log();
    const auto seen = [&](const std::string& line) {
      return std::find(log.begin() + logged, log.end(), line) != log.end();
    };
    EXPECT_EQ(seen("Downloaded listings to " + Stem() + ".mlz"), c.downloaded);
    EXPECT_EQ(seen("Unpacked listings to " + Stem() + ".mlt"), c.unpacked);
    EXPECT_EQ(fs::exists(Stem() + ".mlt"), c.unpacked);
  }
}

TEST_F(WebWizardTest, OnlyASafeTextEntryIsTakenAndItsTextIsCapped) {
  const std::string good = TitledRecords("Good");
  const std::string unexpected = "An unexpected error ocurred while retrieving listings : PK";
  const std::string unpacking = "There was a problem unpacking the downloaded listings : ";
  std::string big;
  while (big.size() < (3u << 20)) big += TitledRecords("Big");
  // Makes the archive large enough to be reported as an unpacking failure, not as an unexpected
  // reply text.
  const TZipMember pad{"pad.bin", RandomBytes(1 << 20, 11), true};
  const struct {
    const char* name;
    std::vector<TZipMember> members;
    std::string error;  // a prefix
    const char* titles;
  } cases[] = {
      {"unsafe names beside a proper entry",
       {{"../evil.txt", TitledRecords("Evil")},
        {"/abs.txt", TitledRecords("Abs")},
        {"sub/../../up.txt", "x"},
        {"good.txt", good}},
       "",
       "Good\n"},
      {"only unsafe names",
       {{"../evil.txt", TitledRecords("Evil")}, {"/abs.txt", TitledRecords("Abs")}},
       unexpected,
       ""},
      {"only unsafe names, large",
       {pad, {"../evil.txt", TitledRecords("Evil")}},
       unpacking + "Text file not found inside listings archive",
       ""},
      {"the text second", {{"readme.md", "x"}, {"LISTINGS.TXT", good}}, "", "Good\n"},
      {"a stored entry", {{"listings.txt", good, true}}, "", "Good\n"},
      {"past the cap", {pad, {"big.txt", big}}, unpacking + "The listings text is larger than 2 MiB", ""},
  };
  wizard_->MaxTextBytes = 2 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServeArchive(c.members);
    const std::string error = Run();
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // An empty prefix matches any text, so the success cases need this check as well.
    EXPECT_EQ(error.empty(), c.error.empty()) << error;
    EXPECT_EQ(Stored("select title from programs"), c.titles);
    EXPECT_LE(fs::file_size(Stem() + ".mlt"), 2u << 20);
    ClearProgrammes();
  }
  // Searches by bare name, so an entry written outside its place is found at any depth under
  // folder_.
  for (const auto& e : fs::recursive_directory_iterator(folder_)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name != "evil.txt" && name != "abs.txt" && name != "up.txt") << e.path();
  }
}

TEST_F(WebWizardTest, AMadeArchiveFillsEveryFieldAndImportsWhole) {
  const std::string made = folder_ + "made.zip";
  const std::string printed =
      ProgramOutput({SOLVAN_TVENGINE, "make-web-listings", made, "--channels", "2", "--days", "1", "--seed", "3"});
  // std::stoi below raises on an empty text, so the test stops here first. The number of records
  // leads the program's output.
  ASSERT_FALSE(printed.empty());
  const int records = std::stoi(printed);
  EXPECT_GT(records, 20);
  body_ = FileBytes(made);
  EXPECT_EQ(Run(), "");
  std::ifstream text(Stem() + ".mlt");
  int lines = 0;
  for (std::string line; std::getline(text, line);) {
    if (line.front() == '#') continue;
    ++lines;
    // 187 separators bound 188 fields; two of them side by side would mean an empty field.
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 187);
    EXPECT_EQ(line.find("||"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, records);
  EXPECT_EQ(Stored("select count(*) , count(distinct channel_id) from programs"), std::to_string(records) + "|2\n");
  EXPECT_EQ(Sqlite3("select count(*) from program_details where long_desc = '' or origin_studio = '' or run_time = 0 "
                    "or original_air_date = ''"),
            "0\n");
  // Forty people to a record: fields 43 to 162 in threes of first name, last name and role, 120 /
  // 3 = 40.
  EXPECT_EQ(Sqlite3("select count(*) from program_people"), std::to_string(records * 40) + "\n");
}

}  // namespace
}  // namespace solvan::tv::testing
