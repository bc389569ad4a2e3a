// The portal download client through a probe module that owns one for the
// family "photo": the request it sends for each call, and which callback
// each reply of the base service ends in.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;

namespace {

const char* const kProbeId = "{700AC8A1-7EDD-4D86-BB0C-076FA598CD3B}";

// The folder comes from a macro of the build; the slash is added because the macro's value is used
// as a bare path.
std::string Plugins() { return std::string(DOWNLOADER_PROBE_FOLDER) + "/"; }

// Each test gets a fresh host with the probe loaded. Tests drive the probe by sending it messages
// and judge it only by the messages it sends in turn.
class DownloaderTest : public ::testing::Test {
 protected:
  // A failed load stops the test here and prints the host's log, since every later check would
  // fail without the probe.
  void SetUp() override { ASSERT_TRUE(host.Load(kProbeId)) << ::testing::PrintToString(host.MainLog()); }
  // What the probe sent since the last call, each as subject and values.
  std::vector<std::pair<std::string, PluginTestHost::Entry>> Sent() {
    std::vector<std::pair<std::string, PluginTestHost::Entry>> out;
    for (const PluginTestHost::Message& m : host.Sent()) out.emplace_back(m.subject, m.values);
    // Clearing after the copy keeps the cases apart: each one sees only the messages that its own
    // Send caused.
    host.ClearSent();
    return out;
  }

  PluginTestHost host{Plugins()};
};

TEST_F(DownloaderTest, EachCallSendsOneRequestToEveryoneWithItsOwnValuesLast) {
  struct Case {
    const char* name;
    const char* subject;
    solvan::kit::MessageValues values;
    // An entry keeps its values in order, so the order is checked too. In the case with an item,
    // "service-id" stands first because the item brought it; the request's later write replaces
    // the value but keeps the place, and "service" follows after "tag".
    PluginTestHost::Entry want;
  };
  // An array, so that the values of each case live as long as it.
  const Case cases[] = {
      {"no timeout, no age",
       "probe.request",
       {{"service-id", Variant("listAlbums")}, {"timeout", Variant(-1)}, {"age", Variant(-1)}},
       {{"service", "photo.listAlbums"}, {"service-id", "listAlbums"}, {"result-as-string", "True"}}},
      {"params, timeout and age of 0",
       "probe.request",
       {{"service-id", "listPhotos"}, {"params", "aid=a%20b"}, {"timeout", Variant(0)}, {"age", Variant(0)}},
       {{"service", "photo.listPhotos"},
        {"service-id", "listPhotos"},
        {"params", "aid=a%20b"},
        {"timeout", "0"},
        {"age", "0"},
        {"result-as-string", "True"}}},
      {"the caller's item first, its service-id overridden",
       "probe.request",
       {{"service-id", "listPhotos"}, {"item", Variant(true)}, {"timeout", Variant(10000)}},
       {{"service-id", "listPhotos"},
        {"tag", "own"},
        {"service", "photo.listPhotos"},
        {"timeout", "10000"},
        {"result-as-string", "True"}}},
      {"with an age alone",
       "probe.request-with-age",
       {{"service-id", "listAlbums"}, {"age", Variant(5)}},
       {{"service", "photo.listAlbums"}, {"service-id", "listAlbums"}, {"age", "5"}, {"result-as-string", "True"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.Send(c.subject, c.values);
    // This must be an ASSERT, because the next check reads element 0. It also proves that a call
    // sends one request and no more.
    ASSERT_EQ(host.Sent().size(), 1u);
    EXPECT_EQ(host.Sent()[0].target, 0);
    // The fixture's Sent() empties the host's list, so it has to come after the checks that read
    // host.Sent() directly.
    EXPECT_EQ(Sent(), (std::vector<std::pair<std::string, PluginTestHost::Entry>>{{"orvel-base.download", c.want}}));
  }
}

TEST_F(DownloaderTest, EachReplyEndsInOneCallbackWithTheBodyOrTheReason) {
  solvan::testing::TempFolder folder{"solvan-downloader"};
  const std::string file = folder.File("reply.xml");
  folder.Write("reply.xml", "<r><Album id=\"1\"/></r>");
  // This path is never written. It serves the missing-file case, and the first case also names it
  // beside a string result, which shows that the file is not touched when "result-as-string" is
  // true.
  const std::string missing = folder.File("gone.xml");
  struct Case {
    const char* name;
    const char* subject;
    solvan::kit::MessageValues values;
    // The full list of messages expected from the probe, so an extra callback fails a case as
    // surely as a wrong one. The raising case expects "probe.failed" alone, with the exception's
    // text as its reason, and an unrelated subject expects an empty list.
    std::vector<std::pair<std::string, PluginTestHost::Entry>> want;
  };
  // An array, so that the values of each case live as long as it.
  const Case cases[] = {
      {"the result as a string",
       "orvel-base.response.download-ok",
       {{"tag", "a"}, {"result-as-string", Variant(true)}, {"result", "<r/>"}, {"file", missing}},
       {{"probe.done", {{"body", "<r/>"}, {"tag", "a"}}}}},
      {"an empty result: an empty stream",
       "orvel-base.response.download-ok",
       {{"tag", "b"}, {"result-as-string", Variant(true)}, {"result", ""}},
       {{"probe.done", {{"body", ""}, {"tag", "b"}}}}},
      {"the reply's file",
       "orvel-base.response.download-ok",
       {{"tag", "c"}, {"result-as-string", Variant(false)}, {"file", file}},
       {{"probe.done", {{"body", "<r><Album id=\"1\"/></r>"}, {"tag", "c"}}}}},
      {"a missing file",
       "orvel-base.response.download-ok",
       {{"tag", "d"}, {"result-as-string", Variant(false)}, {"file", missing}},
       {{"probe.failed",
         {{"reason", "Failed to open download file \"" + missing + "\" : No such file or directory"}, {"tag", "d"}}}}},
      {"a raising done callback",
       "orvel-base.response.download-ok",
       {{"tag", "e"}, {"result-as-string", Variant(true)}, {"result", "<r/>"}, {"raise", Variant(true)}},
       {{"probe.failed", {{"reason", "The callback failed"}, {"tag", "e"}}}}},
      {"a failed download",
       "orvel-base.response.download-failed",
       {{"tag", "f"}, {"reason", "HTTP CODE 500"}},
       {{"probe.failed", {{"reason", "HTTP CODE 500"}, {"tag", "f"}}}}},
      {"a failure without a reason", "orvel-base.response.download-failed", {{"tag", "g"}},
       {{"probe.failed", {{"reason", ""}, {"tag", "g"}}}}},
      {"another subject", "orvel-base.response.generic-download-ok", {{"tag", "h"}, {"result", "<r/>"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test plays the base service here: no request was sent before, and none is needed,
    // because the downloader keeps no record of its requests. The "tag" value shows that each
    // callback received the values of the reply just sent.
    host.Send(c.subject, c.values);
    EXPECT_EQ(Sent(), c.want);
  }
}

}  // namespace
