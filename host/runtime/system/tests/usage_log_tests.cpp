/*
 * Exercises the usage log from the formatting of one line to the confirmed upload, using real
 * files in a temporary folder and a real HTTP server on the loopback address. TestItem supplies
 * event values, UsageFolder supplies the paths of log, stamp and batch, and UsageService stores
 * what arrives and decides the answer. Elements parses a sent document back, so the tests compare
 * names and attributes instead of raw XML. The upload tests read the stored uploads after the
 * upload call has ended, when the handler has finished adding to them.
 */
#include "host/runtime/system/usage_log.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/path_utils.h"
#include "foundation/ref_counted.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::TRefCounted;
using solvan::oleauto::Now;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::text::JoinCommaText;
using solvan::text::SplitCommaText;
using solvan::system::BuildUsageDocument;
using solvan::system::FormatUsageLine;
using solvan::system::IsUploadConfirmed;
using solvan::system::RunUsageUpload;
using solvan::system::UsageUploadDue;
using solvan::system::UsageUploadUrl;
using solvan::system::kUsageUploadPath;

namespace fs = std::filesystem;

namespace {

// The smallest item the usage line reads: values by position with their
// names; `fail` makes every call fail as a broken plug-in's item would.
class TestItem : public TRefCounted<ISolvanItem> {
 public:
  // Only get_Values looks at `fail`; get_Count and get_Names still succeed. The formatter
  // therefore gets as far as the first value before it meets the error.
  TestItem(std::vector<std::pair<std::string, Variant>> values, bool fail = false)
      : values_(std::move(values)), fail_(fail) {}
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const std::string*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }
  // The key is a position counted from 0, not a name, which matches the Variant(i) that
  // FormatUsageLine passes. A position outside the vector throws from at().
  HRESULT get_Values(const Variant& key, Variant* value) override {
    if (fail_) return E_FAIL;
    *value = values_.at(static_cast<size_t>(VariantToInt32(key))).second;
    return S_OK;
  }
  HRESULT put_Values(const Variant&, const Variant&) override { return E_NOTIMPL; }
  HRESULT get_Count(int32_t* count) override {
    *count = static_cast<int32_t>(values_.size());
    return S_OK;
  }
  HRESULT Exists(const std::string&, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_Names(int32_t position, std::string* name) override {
    *name = values_.at(static_cast<size_t>(position)).first;
    return S_OK;
  }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT GetValueDef(const std::string&, const Variant&, Variant*) override { return E_NOTIMPL; }
  HRESULT CopyFrom(ISolvanItem*) override { return E_NOTIMPL; }
  HRESULT BeginUpdate() override { return S_OK; }
  HRESULT EndUpdate() override { return S_OK; }

 private:
  std::vector<std::pair<std::string, Variant>> values_;
  bool fail_;
};

// Callers often write Item(...).get() inside a call. That works because the temporary ComPtr holds
// its reference until the whole statement ends; a raw pointer kept for later would dangle.
ComPtr<ISolvanItem> Item(std::vector<std::pair<std::string, Variant>> values, bool fail = false) {
  return MakeCom<TestItem>(std::move(values), fail);
}

// An ofstream does not create folders, so the parent is made first. Each call replaces the former
// text, which lets a test loop over several stamps in one file.
void Spit(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The threads of this process.
size_t ThreadCount() {
  // Linux lists one entry per living thread in this folder, so a detached thread stays in the
  // count until it has really ended.
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class UsageFolder : public ::testing::Test {
 protected:
  // InFolder joins by plain concatenation, so the trailing slash is needed: without it the log
  // would become "instinst.dat" beside the folder.
  void SetUp() override { files_ = TUsageFiles::InFolder(root_.string() + "/inst/"); }
  solvan::testing::TempFolder folder_{"solvan-usage"};
  // Initialised from folder_, so it must stay declared after it.
  fs::path root_ = folder_.File("root");
  TUsageFiles files_;
};

// A usage service on 127.0.0.1 that keeps every upload and answers `answer`.
struct UsageService {
  // One entry stands for one file part of a request, not for the request itself. The tests count
  // entries as uploads because they expect a single part in each.
  struct Upload {
    std::string field, file_name, content_type, content;
  };
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex m;
  std::vector<Upload> uploads;
  // Confirms by default: the root name is compared without regard to case.
  std::string answer = "<?xml version=\"1.0\"?><SUCCESS/>";
  std::function<void()> during;  // runs while a request is being answered

  UsageService() {
    server.Post(std::string(kUsageUploadPath), [this](const httplib::Request& req, httplib::Response& res) {
      // Runs on a server thread before the mutex is taken and before any answer exists, so the
      // client is still waiting inside its upload call while the callback works.
      if (during) during();
      std::lock_guard lock(m);
      for (const auto& [name, part] : req.files) uploads.push_back({name, part.filename, part.content_type, part.content});
      res.set_content(answer, "text/xml");
    });
    // Binding happens before the thread starts, so the port is known and Url() is usable as soon
    // as the constructor returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~UsageService() {
    // Stopping the server makes listen_after_bind return. The join would otherwise wait forever,
    // and destroying a thread that is still joinable would end the process.
    server.stop();
    thread.join();
  }
  // The explicit scheme matters: UsageUploadUrl puts https in front of a server without one, and
  // this service speaks plain HTTP.
  std::string Url() const { return UsageUploadUrl("http://127.0.0.1:" + std::to_string(port)); }
};

// Element name and attributes of each child of the document's root.
std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> Elements(const std::string& xml) {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> out;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "doc.xml", nullptr, XML_PARSE_NONET);
  // Text that does not parse gives an empty list, which the callers' size checks then report.
  if (!doc) return out;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "doc");
  for (xmlNodePtr n = root->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    std::vector<std::pair<std::string, std::string>> attrs;
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
      // libxml2 returns a newly allocated string with entities resolved, so it is copied first and
      // then released with xmlFree.
      xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
      attrs.emplace_back(reinterpret_cast<const char*>(a->name), reinterpret_cast<const char*>(v));
      xmlFree(v);
    }
    out.emplace_back(reinterpret_cast<const char*>(n->name), std::move(attrs));
  }
  xmlFreeDoc(doc);
  return out;
}

}  // namespace

// Names are trimmed and lowered, values only trimmed. A blank, comma or quote puts the whole
// name=value field in quotes, and inner quotes are doubled. Null and empty values keep their name,
// as in "n=". The last row shows that lowering works on UTF-8 letters too: C3 89 becomes C3 A9.
TEST(UsageLine, FieldsFollowTheLogsForm) {
  struct Case {
    const char* event;
    std::vector<std::pair<std::string, Variant>> values;
    const char* expected;
  } cases[] = {
      {"Play", {{"Channel", Variant("Main News")}, {"count", Variant(int32_t{3})}},
       "play,\"channel=Main News\",count=3,t=1700000000"},
      {"OPEN", {}, "open,t=1700000000"},
      {"e", {{"  Big NAME ", Variant("x")}}, "e,\"big name=x\",t=1700000000"},
      {"e", {{"title", Variant("a,b")}}, "e,\"title=a,b\",t=1700000000"},
      {"e", {{"q", Variant("say \"hi\"")}}, "e,\"q=say \"\"hi\"\"\",t=1700000000"},
      {"e", {{"n", Variant::Null()}, {"m", Variant()}, {"v", Variant("  padded  ")}}, "e,n=,m=,v=padded,t=1700000000"},
      {"Zapp\xC3\x89", {}, "zapp\xC3\xA9,t=1700000000"},
  };
  for (const auto& c : cases) {
    auto values = Item(c.values);
    // Rows without values pass a null item, so they cover events recorded with no item at all.
    EXPECT_EQ(FormatUsageLine(c.event, c.values.empty() ? nullptr : values.get(), 1700000000), c.expected) << c.event;
  }
  EXPECT_THROW(FormatUsageLine("e", Item({{"a", Variant("1")}}, true).get(), 1), std::exception);
}

// An unquoted blank separates fields just as a comma does, so "a b,c" gives three. A trailing
// comma adds an empty field while empty text gives none, and an unclosed quote runs to the end of
// the text.
TEST(CommaText, SplitsAndJoins) {
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"play,\"channel=Main News\",count=3,t=1", {"play", "channel=Main News", "count=3", "t=1"}},
      {"a b,c", {"a", "b", "c"}},
      {"  a ,  b  ", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"\"x \"\"y\"\"\",z", {"x \"y\"", "z"}},
      {"\"open", {"open"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.fields) << c.text;
  // The empty string stands last on purpose: the joined text has to keep it visible, or the split
  // would return five fields instead of six.
  std::vector<std::string> odd = {"plain", "with blank", "tab\there", "quote\"d", "com,ma", ""};
  EXPECT_EQ(SplitCommaText(JoinCommaText(odd)), odd);
}

TEST_F(UsageFolder, RecordingCreatesTheLogAndAppendsLines) {
  TSolvanInstrumentation instrumentation(files_.Log);
  instrumentation.RecordEvent("Start", nullptr);
  instrumentation.RecordEvent("Play", Item({{"Channel", Variant("Main News")}}).get());
  // A broken item drops its event and leaves the log as it was.
  instrumentation.RecordEvent("Broken", Item({{"a", Variant("1")}}, true).get());

  std::string text = solvan::testing::ReadFile(files_.Log);
  ASSERT_FALSE(text.empty());
  std::vector<std::string> lines;
  // Each step cuts at the next CR LF and moves two characters past it, so a last line without its
  // ending fails the assertion.
  for (size_t p = 0; p < text.size();) {
    size_t end = text.find("\r\n", p);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    lines.push_back(text.substr(p, end - p));
    p = end + 2;
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("start,t=", 0), 0u);
  EXPECT_EQ(lines[1].rfind("play,\"channel=Main News\",t=", 0), 0u);
  // The time is the last field, so searching backwards for "t=" finds it whatever the values
  // contain. Five seconds of difference are allowed for a slow run.
  int64_t t = std::stoll(lines[1].substr(lines[1].rfind("t=") + 2));
  EXPECT_LE(std::llabs(t - UnixTimeNow()), 5);
}

TEST_F(UsageFolder, UploadIsDueOncePerDay) {
  const DATE now = 46000.5;  // 2025-12-09 12:00
  EXPECT_FALSE(UsageUploadDue(files_, now)) << "no log";
  EXPECT_FALSE(fs::exists(files_.Stamp)) << "no stamp is written without a log";

  Spit(files_.Log, "start,t=1\r\n");
  EXPECT_FALSE(UsageUploadDue(files_, now)) << "the first sight of the log only stamps";
  EXPECT_EQ(solvan::testing::ReadFile(files_.Stamp), std::to_string(DateTimeToPacked(now)));

  // The limit is 23 hours in both directions: 22 hours is too soon, 23 is due, and a stamp as far
  // in the future is due too, so a clock set back cannot block uploads. The remaining rows are
  // unusable stamps: an empty first line, text, a negative number and one above the 32-bit range.
  // All of them count as due.
  struct Case {
    std::string stamp;
    bool due;
  } cases[] = {
      {std::to_string(DateTimeToPacked(now - 22.0 / 24)), false},
      {std::to_string(DateTimeToPacked(now - 23.0 / 24)), true},
      {std::to_string(DateTimeToPacked(now + 22.0 / 24)), false},
      {std::to_string(DateTimeToPacked(now + 23.0 / 24)), true},
      {"", true},
      {"\r\nstale", true},
      {"not a number", true},
      {std::to_string((45 << 25) | (15 << 21) | (1 << 16)), true},  // month 15 decodes to no date
      {"-5", true},
      {"99999999999", true},
  };
  for (const auto& c : cases) {
    Spit(files_.Stamp, c.stamp);
    EXPECT_EQ(UsageUploadDue(files_, now), c.due) << "stamp \"" << c.stamp << "\"";
  }

  // A batch left by a failed upload is due as well, with no log beside it.
  fs::remove(files_.Log);
  Spit(files_.Upload, "start,t=1\r\n");
  // An empty stamp is due by itself, so the result depends only on the batch being noticed without
  // a log.
  Spit(files_.Stamp, "");
  EXPECT_TRUE(UsageUploadDue(files_, now));
}

// Five lines give two elements. A bad element or attribute name drops its whole line, while a
// field without "=" or with nothing before it is merely skipped. The value starts after the first
// "=", so "pos=1=2" gives pos the value "1=2".
TEST(UsageDocument, OneElementPerLine) {
  std::string xml = BuildUsageDocument({
      "play,\"channel=Main News\",count=3,t=17",
      "9bad,t=1",           // no XML name: passed over
      "Stop,\"bad name=1\"",  // attribute name with a blank: passed over
      "seek,noequals,=empty,pos=1=2,t=18",
      "",
  });
  EXPECT_NE(xml.find("encoding=\"UTF-8\""), std::string::npos);
  auto elements = Elements(xml);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].first, "play");
  EXPECT_EQ(elements[0].second,
            (std::vector<std::pair<std::string, std::string>>{{"channel", "Main News"}, {"count", "3"}, {"t", "17"}}));
  EXPECT_EQ(elements[1].first, "seek");
  EXPECT_EQ(elements[1].second, (std::vector<std::pair<std::string, std::string>>{{"pos", "1=2"}, {"t", "18"}}));
}

// The answer must be well-formed XML and its root must be named success, in any case and with any
// declared prefix. A success element further down does not count.
TEST(UsageAnswer, OnlyASuccessRootConfirms) {
  struct Case {
    const char* answer;
    bool confirmed;
  } cases[] = {
      {"<success/>", true},
      {"<?xml version=\"1.0\"?>\n<SUCCESS>ok</SUCCESS>", true},
      {"<m:Success xmlns:m=\"urn:x\"/>", true},
      {"<failure/>", false},
      {"<doc><success/></doc>", false},
      {"success", false},
      {"<success>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUploadConfirmed(c.answer), c.confirmed) << c.answer;
  EXPECT_EQ(UsageUploadUrl("usage.example.org"), "https://usage.example.org/solvan/uploadMetrics.php");
  EXPECT_EQ(UsageUploadUrl("http://127.0.0.1:81/"), "http://127.0.0.1:81/solvan/uploadMetrics.php");
  // A blank server gives an empty URL, which CheckUsageUpload takes as nothing to do.
  EXPECT_EQ(UsageUploadUrl("  "), "");
}

TEST_F(UsageFolder, ConfirmedUploadSendsTheDocumentAndClearsTheBatch) {
  UsageService service;
  // Two days is beyond the 23-hour limit, so the later CheckUsageUpload starts an upload.
  const DATE old_stamp = Now() - 2;
  WriteUploadStamp(files_.Stamp, old_stamp);
  TSolvanInstrumentation instrumentation(files_.Log);
  instrumentation.RecordEvent("Play", Item({{"Channel", Variant("Main News")}}).get());
  instrumentation.RecordEvent("Stop", nullptr);

  // A negative answer changes neither the stamp nor the lines to send.
  service.answer = "<failure/>";
  EXPECT_FALSE(RunUsageUpload(files_, service.Url()));
  EXPECT_EQ(solvan::testing::ReadFile(files_.Stamp), std::to_string(DateTimeToPacked(old_stamp)));
  // The refused upload has already moved the first two lines into the batch, so this event starts
  // a new log. The next upload has to merge both files.
  instrumentation.RecordEvent("Later", nullptr);

  service.answer = "<SUCCESS/>";
  // Counted before the upload thread starts, to give the level that the wait below returns to.
  const size_t threads = ThreadCount();
  auto upload = CheckUsageUpload(files_, service.Url(), Now());
  ASSERT_TRUE(upload);
  ASSERT_TRUE(upload->WaitFor(10000));
  EXPECT_TRUE(upload->Succeeded());
  // The detached upload thread frees its XML library state only as it ends.
  for (int i = 0; i < 1000 && ThreadCount() > threads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The refused request was stored as well, so the confirmed one has index 1.
  ASSERT_EQ(service.uploads.size(), 2u);
  const auto& sent = service.uploads[1];
  EXPECT_EQ(sent.field, "metrics");
  EXPECT_EQ(sent.file_name, "inst.dat");
  EXPECT_EQ(sent.content_type, "text/xml");
  auto elements = Elements(sent.content);
  // Batch lines come before those of the newer log, which keeps the order of recording.
  ASSERT_EQ(elements.size(), 3u) << sent.content;
  EXPECT_EQ(elements[0].first, "play");
  EXPECT_EQ(elements[0].second.at(0), (std::pair<std::string, std::string>{"channel", "Main News"}));
  EXPECT_EQ(elements[0].second.at(1).first, "t");
  EXPECT_EQ(elements[1].first, "stop");
  EXPECT_EQ(elements[2].first, "later");

  EXPECT_FALSE(fs::exists(files_.Upload));
  EXPECT_FALSE(fs::exists(files_.Log));
  EXPECT_NE(solvan::testing::ReadFile(files_.Stamp), std::to_string(DateTimeToPacked(old_stamp)));
  EXPECT_FALSE(UsageUploadDue(files_, Now()));
}

TEST_F(UsageFolder, EventsRecordedDuringAnUploadGoIntoTheNextOne) {
  UsageService service;
  TSolvanInstrumentation instrumentation(files_.Log);
  // When the callback runs, the log has already been renamed into the batch, so the event creates
  // a fresh log file.
  service.during = [&] { instrumentation.RecordEvent("During", nullptr); };
  instrumentation.RecordEvent("Before", nullptr);

  ASSERT_TRUE(RunUsageUpload(files_, service.Url()));
  ASSERT_TRUE(fs::exists(files_.Log)) << "the event of the upload's time is kept";
  // Without this the second upload would record another event and leave a log behind again.
  service.during = nullptr;
  ASSERT_TRUE(RunUsageUpload(files_, service.Url()));
  ASSERT_EQ(service.uploads.size(), 2u);
  EXPECT_EQ(Elements(service.uploads[0].content).at(0).first, "before");
  auto second = Elements(service.uploads[1].content);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].first, "during");
}

TEST_F(UsageFolder, WritersRacingUploadsLoseNoLine) {
  UsageService service;
  constexpr int kWriters = 4, kLines = 150;
  std::atomic<int> writing{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      // Each writer has its own object, so only the lock on the file and the check of its path
      // coordinate them with the uploads.
      TSolvanInstrumentation instrumentation(files_.Log);
      for (int i = 0; i < kLines; ++i) instrumentation.RecordEvent("w" + std::to_string(w), nullptr);
      // Counted down after the writer's last line, so uploads keep running for as long as any
      // writer is active.
      --writing;
    });
  while (writing > 0) RunUsageUpload(files_, service.Url());
  for (auto& t : writers) t.join();
  // Collects the lines written after the loop's last upload had moved the log.
  RunUsageUpload(files_, service.Url());
  size_t received = 0;
  for (const auto& u : service.uploads) received += Elements(u.content).size();
  // 4 writers with 150 lines each make 600. Equality catches a line sent twice as well as a lost
  // one.
  EXPECT_EQ(received, static_cast<size_t>(kWriters * kLines));
}

TEST_F(UsageFolder, UnreachableServiceKeepsTheLines) {
  Spit(files_.Log, "start,t=1\r\n");
  WriteUploadStamp(files_.Stamp, Now() - 2);
  std::string stamp = solvan::testing::ReadFile(files_.Stamp);
  EXPECT_FALSE(RunUsageUpload(files_, "http://127.0.0.1:1/solvan/uploadMetrics.php"));
  EXPECT_EQ(solvan::testing::ReadFile(files_.Stamp), stamp);
  // The log is moved before anything is sent, so after a failed connection the lines are found in
  // the batch file.
  EXPECT_EQ(solvan::testing::ReadFile(files_.Upload), "start,t=1\r\n");
}
