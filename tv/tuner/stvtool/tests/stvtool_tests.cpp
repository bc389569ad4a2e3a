// The tuner's test program, run as a user runs it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "drivers/ir/tests/pty_transceiver.h"
#include "foundation/install_folders.h"
#include "platform/process/child_process.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/testing/section_writer.h"

// The cases name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Exit status and standard output of stvtool with the arguments.
std::pair<int, std::string> RunStvtool(std::vector<std::string> args) {
  // Each run has a folder of its own for its output, so runs within a test don't mix. It has to
  // live until the file has been read into the return value.
  solvan::testing::TempFolder folder("stvtool-run");
  args.insert(args.begin(), SOLVAN_STVTOOL);
  solvan::process::TChildOptions options{std::move(args)};
  options.idle_priority = false;
  options.output = solvan::process::TChildOutput::Files;
  options.output_file = folder.File("out.txt");
  // Messages and the usage text go to standard error and are dropped, so a failing case is told by
  // its status alone.
  options.error_file = "/dev/null";
  solvan::process::TChildProcess tool(options);
  // The exit code and the complete output file are there only once the process has ended, so the
  // wait comes before both.
  tool.Wait(-1);
  std::ifstream in(options.output_file);
  return {tool.ExitCode(), std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
}

// The input is in capitals and short of fields; the text comes back in lower case with -1 for what
// was left out. The display text turns 11000 into 11 and the 2 into V.
TEST(StvTool, ChannelShowsKindTextDisplayAndFields) {
  auto [status, out] = RunStvtool({"channel", "DVBS:11000:2:275"});
  ASSERT_EQ(status, 0);
  EXPECT_NE(out.find("kind: dvbs\n"), std::string::npos) << out;
  EXPECT_NE(out.find("text: dvbs:11000:2:275:-1:"), std::string::npos) << out;
  EXPECT_NE(out.find("display: 11 (Polarisation: V, 275 ks/sec)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("field 20: -1\n"), std::string::npos) << out;
}

// One file carries a DVB table and an ATSC one beside the PAT, so all three branches of the
// command print. The keys are the PIDs of the sections, and the program's PID 0x101 is expected in
// decimal, 257.
TEST(StvTool, TablesShowsWhatAMultiplexFileCarries) {
  using namespace solvan::tv::testing;
  solvan::testing::TempFolder folder("stvtool");
  const std::string file = folder.File("506000.ts");
  WriteBytes(file, SectionMultiplex({{0x00, PatSection(7, {{1, 0x101}})},
                                     {0x11, SdtSection(7, 0x2114, {{.sid = 1, .provider = "P", .name = "One"}})},
                                     {0x1FFB, TvctSection(7, {{.short_name = u"KQED", .major = 9, .minor = 1}})}},
                                    400));
  auto [status, out] = RunStvtool({"tables", file});
  ASSERT_EQ(status, 0);
  EXPECT_NE(out.find("PAT TSID 7\n  program 1 PID 257\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SID 1 type 1 (digital television service) free-CA 0 : \"One\" from \"P\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("9.1 \"KQED\""), std::string::npos) << out;
  EXPECT_EQ(RunStvtool({"tables", folder.File("none.ts")}).first, 1);
}

// The filters are GStreamer's test source and null sink, so no device is needed. Their categories
// don't fit what they are; the command just prints them. Without SECONDS the graph is stopped
// right after it has started.
TEST(StvTool, GraphBuildsRunsAndPrintsAGraphFile) {
  solvan::testing::TempFolder folder("stvtool-graph");
  const std::string file =
      folder.Write("plain.stv-graph",
                   "<graph><sink><filter id=\"Q\" category=\"AUDIODECODER\" name=\"videotestsrc\"/>"
                   "<filter id=\"S\" category=\"VIDEODECODER\" name=\"fakesink\"/>"
                   "<connect output_filter=\"Q\" output_pin=\"src\" input_filter=\"S\" input_pin=\"sink\"/>"
                   "</sink></graph>");
  auto [status, out] = RunStvtool({"graph", file});
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("filter Q category AUDIODECODER name \"videotestsrc\" connected\n"), std::string::npos) << out;
  EXPECT_NE(out.find("all connected: yes\nrunning: yes\n"), std::string::npos) << out;
  EXPECT_EQ(RunStvtool({"graph", folder.File("none.stv-graph")}).first, 1);
}

// The registry keys lead the tool to this test's folders: streams and graphs under root, the
// configuration under data. The two stream folders a and b become instances 0 and 1 of the file
// tuner, and empty stream files are enough for listing them.
TEST(StvTool, DevicesAndTunersShowTheCatalogueAndTheConfiguration) {
  solvan::registry::ScopedTestRegistry registry;
  ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
  solvan::testing::TempFolder folder("stvtool-devices");
  auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
  key.SetString("root", folder.File("root"));
  key.SetString("data", folder.File("data"));
  folder.Write("root/tv/streams/a/506000.ts", "");
  folder.Write("root/tv/streams/b/506000.ts", "");
  const std::string graph = folder.Write("root/tv/graphs/file-dvb.stv-graph",
                                         "<graph device=\"Solvan File Tuner\" flags=\"BDA\"><device id=\"file-tuner\"/>"
                                         "</graph>");
  folder.Write("data/tuner-configuration.xml",
               "<tuner-config><group lineup=\"1\"><tuner device=\"Solvan File Tuner\" instance=\"1\" "
               "graph=\"file-dvb\" id=\"file-tuner\"><tuner-properties><tuner-property name=\"tuning-mode\">"
               "internal</tuner-property></tuner-properties></tuner></group></tuner-config>");
  const std::string a = folder.File("root/tv/streams/a/"), b = folder.File("root/tv/streams/b/");

  auto [status, out] = RunStvtool({"devices"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "supported: 2\n"
                 "  \"Solvan File Tuner\" instance 0 id \"file-tuner\" location \"" + a + "\"\n    graph " + graph +
                 "\n  \"Solvan File Tuner\" instance 1 id \"file-tuner\" location \"" + b + "\"\n    graph " + graph +
                 "\nunsupported: 0\n");

  std::tie(status, out) = RunStvtool({"tuners"});
  ASSERT_EQ(status, 0) << out;
  // The configuration names instance 1, hence the location b. Instance 0 is left over and makes
  // the one available device.
  EXPECT_EQ(out, "file: " + folder.File("data/tuner-configuration.xml") +
                     "\nconfigured: 1\ntuner 0 graph \"file-dvb\" flags \"BDA\"\n"
                     "  \"Solvan File Tuner\" instance 1 id \"file-tuner\" location \"" + b + "\"\n    graph " + graph +
                     "\n    property tuning-mode = internal\navailable: 1\nunsupported: 0\n");

  // The element is never closed, so reading the configuration fails. The broken file stays for the
  // rest of the test; the crossbar and inventory runs below still succeed with it.
  folder.Write("data/tuner-configuration.xml", "<tuner-config>");
  EXPECT_EQ(RunStvtool({"tuners"}).first, 1);

  // The file tuners have no crossbar; each is listed as a receiver and as a tuner.
  folder.Write("root/tv/graphs/analog.stv-graph",
               "<graph><sink><filter id=\"X\" category=\"CROSSBAR\" name=\"Solvan File Tuner\"/></sink></graph>");
  EXPECT_EQ(RunStvtool({"crossbar", "analog", "1"}), std::make_pair(0, std::string("outputs: 0\n")));
  std::tie(status, out) = RunStvtool({"crossbar", "none"});
  EXPECT_EQ(status, 1);
  std::tie(status, out) = RunStvtool({"inventory"});
  ASSERT_EQ(status, 0) << out;
  const std::string receiver = "<filter name=\"Solvan File Tuner\" category=\"BDA-CAPTURE\" device=\"";
  // rfind with position 0 can match only at the start, so this tests a prefix: the receiver must
  // be the first filter listed.
  EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filters>\n  " + receiver, 0), 0u) << out;
  EXPECT_EQ(out.find("BDA-TUNER"), std::string::npos) << out;
  std::tie(status, out) = RunStvtool({"inventory", "--all"});
  EXPECT_NE(out.find("category=\"BDA-TUNER\""), std::string::npos) << out;
}

TEST(StvTool, ChangerSetsAChannelThroughTheChangerThePropertiesName) {
  solvan::registry::ScopedTestRegistry registry;
  ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
  auto [status, out] = RunStvtool({"changer", "--prop", "channel-changer=none", "--channel", "9"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "channel: 9\n");

  PtyTransceiver box;
  // The tool inherits the environment, so its serial port 2 becomes the pseudo-terminal whose
  // other end the test reads. It must be set before the tool starts.
  setenv("SOLVAN_COM2", box.DevicePath().c_str(), 1);
  std::tie(status, out) = RunStvtool({"changer", "--prop", "channel-changer=dtv", "--prop", "serial-port=2", "--prop",
                                      "command-set=new", "--channel", "300"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "channel: 300\n");
  // The channel number is sent high byte first: 300 is 0x012C, so 01 2C. The length is given so
  // that exactly six bytes are compared.
  EXPECT_EQ(box.Received(6, std::chrono::milliseconds(30000)), std::string("\xFA\xA6\x01\x2C\xFF\xFF", 6));

  // An unknown changer fails when it is created, with status 1. The next three are faults in the
  // arguments, with status 2: no channel, an empty property name, and a number with a letter after
  // it.
  EXPECT_EQ(RunStvtool({"changer", "--prop", "channel-changer=foo", "--channel", "1"}).first, 1);
  EXPECT_EQ(RunStvtool({"changer", "--prop", "channel-changer=none"}).first, 2);
  EXPECT_EQ(RunStvtool({"changer", "--prop", "=none", "--channel", "1"}).first, 2);
  EXPECT_EQ(RunStvtool({"changer", "--channel", "1x"}).first, 2);
}

TEST(StvTool, TuneTunesADigitalGraphAndPrintsTheChannelAndTheSignal) {
  solvan::registry::ScopedTestRegistry registry;
  solvan::testing::TempFolder folder("stvtool-tune");
  auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
  key.SetString("root", folder.File("root"));
  key.SetString("data", folder.File("data"));
  using namespace solvan::tv::testing;
  // Write creates the file and returns its path, which WriteBytes then fills. The file's name is
  // the frequency in kHz on which the file tuner finds it.
  WriteBytes(folder.Write("root/tv/streams/a/506000.ts", ""),
             SectionMultiplex({{0x00, PatSection(7, {{1, 0x101}})}}, 500));
  const std::string graph = std::string(SOLVAN_STAGED_GRAPHS) + "file-dvbt.stv-graph";
  struct Case {
    const char* channel;
    int status;
    std::string out;
  } cases[] = {
      {"dvbt:506000:8:1:7:1", 0, "channel: dvbt:506000:8:1:7:1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1\nsignal: 100\n"},
      {"dvbt:650000:7", 0, "channel: dvbt:650000:7:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1:-1\nsignal: 0\n"},
      {"atsc:-1:-1:33", 1, ""},
  };
  // The first channel has a stream file and gives signal 100. No file exists for 650000, so it is
  // tuned with signal 0 and still status 0. A DVB-T graph refuses the ATSC channel before anything
  // is printed, hence the empty output.
  for (const Case& c : cases) EXPECT_EQ(RunStvtool({"tune", graph, c.channel}), std::make_pair(c.status, c.out));
  EXPECT_EQ(RunStvtool({"tune", graph}).first, 2);
}

TEST(StvTool, ScanRunsADigitalGraphsScannerStepByStep) {
  solvan::registry::ScopedTestRegistry registry;
  ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
  solvan::testing::TempFolder folder("stvtool-scan");
  auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
  key.SetString("root", folder.File("root"));
  key.SetString("data", folder.File("data"));
  using namespace solvan::tv::testing;
  // Two services that differ in scrambling: the scan below is expected to find "One" and to leave
  // out "Pay".
  WriteBytes(folder.Write("root/tv/streams/a/506000.ts", ""),
             SectionMultiplex({{0x00, PatSection(7, {{1, 0x101}, {2, 0x102}})},
                               {0x11, SdtSection(7, 0x2114, {{.sid = 1, .provider = "P", .name = "One"},
                                                             {.sid = 2, .provider = "P", .name = "Pay", .scrambled = true}})}},
                              500));
  // T has one frequency with a stream file and one without; U has none at all, for a scan with no
  // steps.
  folder.Write("root/tv/tuning/t.dvbt", "<frequencies><source name='T'><t cf='506000'/><t cf='522000'/></source>"
                                        "<source name='U'/></frequencies>");
  const std::string graph = std::string(SOLVAN_STAGED_GRAPHS) + "file-dvbt.stv-graph";
  EXPECT_EQ(RunStvtool({"scan", graph}), std::make_pair(0, std::string("source: T\nsource: U\n")));
  const std::string tuned = ":-1:-1:-1:-1:-1:0:-1:-1:-1:-1:-1:-1";
  // The service's channel adds the network, multiplex and service numbers to the frequency and
  // bandwidth: 8468 is 0x2114 from the SDT, then 7 and 1. The frequency records have -1 in these
  // places.
  const std::string service = "dvbt:506000:8:8468:7:1" + tuned;
  // Two steps give three records: the first frequency, the service found on it, and the second
  // frequency. Progress counts frequencies from 0 and so stays 0 for the service, while the
  // record's number goes up to 1 with the channel found.
  EXPECT_EQ(RunStvtool({"scan", graph, "T"}),
            std::make_pair(0, "steps: 2\n"
                              "record 0 progress 0 found 0 signal 0 failed 0 channel dvbt:506000:8:-1:-1:-1" + tuned +
                              " name \"\" caption \"\"\n"
                              "record 1 progress 0 found 1 signal 0 failed 0 channel " + service +
                              " name \"One\" caption \"One (P)\"\n"
                              "record 1 progress 1 found 0 signal 0 failed 0 channel dvbt:522000:8:-1:-1:-1" + tuned +
                              " name \"\" caption \"\"\n"
                              "found: 1\nchannel 1 " + service + " \"One (P)\"\n"));
  EXPECT_EQ(RunStvtool({"scan", graph, "U"}), std::make_pair(0, std::string("steps: 0\nfound: 0\n")));
  // A source name that isn't in the lists is a failure, unlike the empty source U above.
  EXPECT_EQ(RunStvtool({"scan", graph, "V"}).first, 1);
  // With the only frequency list gone, even printing the sources fails.
  std::filesystem::remove(folder.File("root/tv/tuning/t.dvbt"));
  EXPECT_EQ(RunStvtool({"scan", graph}).first, 1);
}

TEST(StvTool, WrongArgumentsPrintUsage) {
  EXPECT_EQ(RunStvtool({"channel"}).first, 2);
  // The options are checked before a multiplex is made, so these two runs write nothing to /tmp.
  // The first has a value that is no number, the second an unknown option.
  EXPECT_EQ(RunStvtool({"make-multiplex", "/tmp", "--services", "x"}).first, 2);
  EXPECT_EQ(RunStvtool({"make-multiplex", "/tmp", "--colour", "3"}).first, 2);
  EXPECT_EQ(RunStvtool({"inventory", "--some"}).first, 2);
}

}  // namespace
