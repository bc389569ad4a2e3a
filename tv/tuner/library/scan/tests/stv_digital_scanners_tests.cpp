// The digital scanners on the file-backed tuner: multiplexes made by the
// multiplex maker in the tuner's folder, frequency lists written here, the
// staged graph files and graph texts for the other networks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "platform/loop/message_loop.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/testing/tuner_install.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/graph/stv_bda_graph.h"
#include "tv/tuner/library/graph/tests/graph_text.h"
#include "tv/tuner/library/scan/stv_digital_scanners.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::testing::TempFolder;
using namespace solvan::tv::graph;
using namespace solvan::tv::testing;
using solvan::tv::graph_text::Connect;
using solvan::tv::graph_text::Filter;
using solvan::tv::graph_text::Graph;

namespace {

// These class ids pick the network: TunerGraph puts one on the provider filter and the other
// filters stay the same. kATSC is also written as the network type of the "[ATSC]" section in the
// tuning space store.
constexpr const char* kDVBS = "{FA4B375A-45B4-4D45-8440-263957B11623}";
constexpr const char* kDVBC = "{DC0C0FE7-0485-4266-B93F-68FBF80ED834}";
constexpr const char* kATSC = "{0DAD2FDD-5FD7-11D3-8F50-00C04F7971E2}";
// The multiplexes are made with this original network id and the services' tuning strings are
// checked against it, so both ends must use the same constant.
constexpr uint16_t kOnid = 0x2114;

// Turns a throw into its message so that a case can compare it. A call that doesn't throw gives
// "", which never equals an expected message, so a missing error fails the check too.
std::string Error(const std::function<void()>& call) {
  try {
    call();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The name is appended directly to the macro's folder, so that folder has to end with its
// separator.
std::string StagedGraph(const std::string& name) { return std::string(SOLVAN_STAGED_GRAPHS) + name + ".stv-graph"; }

// A graph of the file tuner whose provider has the class id; `before` goes
// ahead of the sink section ("scan" settings).
std::string TunerGraph(const std::string& clsid, bool tables = true, const std::string& before = "") {
  // Only CAP to DEMUX is connected by name; the auto_demux entry stands for the other connections.
  // With `tables` false the BDA-MST filter is left out, which gives the graph that CreateScanner
  // must refuse.
  return Graph(Filter("PROVIDER", "BDA-PROVIDER", "clsid=\"" + clsid + "\"") +
                   Filter("CAP", "BDA-CAPTURE", "name=\"Solvan File Tuner\"") + Filter("DEMUX", "MPEG2DEMUX") +
                   Filter("PARSE", "MPEG2ANALYZER") +
                   (tables ? Filter("BDA-MST", "BDA-TIF", "clsid=\"{5E1C7A40-3B2D-4F61-9A8E-0C4D2B6F1A06}\"") : "") +
                   Filter("SINK", "SBESINK") + Connect("CAP", "#0", "DEMUX", "sink") + "<connect auto_demux=\"true\"/>",
               before);
}

// Wraps bare source elements in the root element, so cases write only what differs. An empty
// argument would still give a well-formed list.
std::string List(const std::string& sources) { return "<?xml version=\"1.0\"?>\n<frequencies>" + sources + "</frequencies>\n"; }

// Every record a whole scan hands out, in order.
std::vector<TSTVChannelInfo> Scan(TSTVChannelScanner& scanner) {
  // Reset has to come before the first Step. One info is handed to every Step and copied into the
  // vector after each success, so later steps can't change earlier records. The limit of 100 ends
  // a scan that would never report its end; the cases expect at most nine records.
  std::vector<TSTVChannelInfo> records;
  TSTVChannelInfo info;
  scanner.Reset(info);
  while (records.size() < 100 && scanner.Step(info)) records.push_back(info);
  return records;
}

// As gives an empty pointer when the channel lacks the interface, so use this only on records of a
// DVB scan.
ComPtr<ISTVDVBChannel> Dvb(const TSTVChannelInfo& info) { return info.Channel.As<ISTVDVBChannel>(); }

// One installation for the program, its file tuner's folder "a".
class ScanEnvironment : public ::testing::Environment {
 public:
  // The installation lives from before the first case until after the last. It is released in
  // TearDown, while the static folder it was built on still exists.
  void SetUp() override { install_ = std::make_unique<TunerTestInstall>(folder_.Path()); }
  void TearDown() override { install_.reset(); }
  static const TempFolder& Folder() { return folder_; }

 private:
  // Static, so that fixtures can reach the path through Folder() without holding the environment
  // object, which belongs to GoogleTest.
  static inline TempFolder folder_{"scan"};
  std::unique_ptr<TunerTestInstall> install_;
};
// GoogleTest takes ownership of the environment and deletes it. Registering from a static's
// initialiser makes it known before the tests run.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ScanEnvironment);

// Each case starts without multiplexes, frequency lists and tuning spaces.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    solvan::loop::MessageLoop::Instance();
    // The folders are emptied and made again, not just removed, because the cases write
    // multiplexes and lists straight into them. Files left by an earlier case would add sources or
    // make a frequency succeed that a case expects to fail.
    for (const std::string& folder : {Streams(), Folder().File("root/tv/tuning")}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
    }
    // The ATSC cases write their own store here. Without this removal their channel range or their
    // space of the wrong kind would reach the following cases.
    std::filesystem::remove(TTuningSpaceStore::DefaultFile());
  }
  static const TempFolder& Folder() { return ScanEnvironment::Folder(); }
  static std::string Streams() { return Folder().Path() + "root/tv/streams/a/"; }
  // The extension of the name decides which network reads the list: a DVB-T scanner sees "a.dvbt"
  // but not "c.dvbs".
  static void WriteList(const std::string& name, const std::string& sources) {
    Folder().Write("root/tv/tuning/" + name, List(sources));
  }
};

TEST(FrequencyEntry, ValuesByTheTablesWithExactMatches) {
  // Each row gives the attributes and the expected polarisation, frequency, modulation, bandwidth
  // and symbol rate. Missing or unreadable values become -1, except the bandwidth, which becomes
  // 8. The offset is added to the frequency: 506000 with -167 gives 505833. A sum past the int32
  // range, 2147483647 + 1, counts as no frequency. Names match by exact case, so "H" gives 1 while
  // "h" gives -1.
  struct Case {
    std::vector<std::pair<const char*, const char*>> values;
    TFrequencyEntry entry;
  } cases[] = {
      {{}, {-1, -1, -1, 8, -1}},
      {{{"cf", "506000"}, {"o", "166"}}, {-1, 506166, -1, 8, -1}},
      {{{"cf", "506000"}, {"o", "-167"}, {"bw", "7"}}, {-1, 505833, -1, 7, -1}},
      {{{"cf", "11778 MHz"}, {"o", "x"}}, {-1, -1, -1, 8, -1}},
      {{{"cf", "2147483647"}, {"o", "1"}}, {-1, -1, -1, 8, -1}},
      {{{"p", "H"}, {"r", "27500"}}, {1, -1, -1, 8, 27500}},
      {{{"p", "h"}}, {-1, -1, -1, 8, -1}},
      {{{"p", "NS"}}, {0, -1, -1, 8, -1}},
      {{{"p", "M"}}, {5, -1, -1, 8, -1}},
      {{{"m", "q256"}}, {-1, -1, 11, 8, -1}},
      {{{"m", "qpsk"}}, {-1, -1, 20, 8, -1}},
      {{{"m", "QPSK"}}, {-1, -1, -1, 8, -1}},
      {{{"m", "max"}}, {-1, -1, 27, 8, -1}},
  };
  for (const Case& c : cases) {
    // A new item for each row, so that no attribute of the row before remains set.
    auto item = TDictionary::CreateCounted();
    std::string what;
    for (const auto& [name, value] : c.values) {
      item->SetValue(name, Variant(std::string(value)));
      what += std::string(name) + "=" + value + " ";
    }
    const TFrequencyEntry e = ReadFrequencyEntry(*item);
    EXPECT_EQ(e.Polarisation, c.entry.Polarisation) << what;
    EXPECT_EQ(e.Frequency, c.entry.Frequency) << what;
    EXPECT_EQ(e.Modulation, c.entry.Modulation) << what;
    EXPECT_EQ(e.Bandwidth, c.entry.Bandwidth) << what;
    EXPECT_EQ(e.SymbolRate, c.entry.SymbolRate) << what;
  }
}

TEST_F(ScanTest, DVBTMultiplexesGiveTheirFreeServicesAndNumbersRunOn) {
  // Three free services and a scrambled one; a frequency without multiplex;
  // three more services on another bandwidth.
  MakeMultiplex(Streams(), {.frequency_khz = 506166, .services = 4, .seconds = 1, .tsid = 1, .onid = kOnid,
                            .provider = "Prov", .scrambled = {4}});
  // Service 4 above is scrambled and must not appear in the records. This second multiplex names
  // no provider, and its captions are expected to end in the maker's "(Solvan)".
  MakeMultiplex(Streams(), {.frequency_khz = 530000, .services = 3, .seconds = 1, .tsid = 2, .onid = kOnid});
  WriteList("test.dvbt", "<source name='Test'><t cf='506000' o='166'/><t cf='522000'/><t cf='530000' bw='7'/></source>");
  TSTVBDASinkGraph graph;
  graph.Create(OpenGraphDescription(StagedGraph("file-dvbt")), 0);
  std::unique_ptr<TSTVChannelScanner> scanner = graph.CreateScanner();
  scanner->SelectSource("Test");
  // One step for each list entry, whether or not a multiplex answers there. The first entry
  // reaches its multiplex only through the offset: 506000 + 166 = 506166.
  EXPECT_EQ(scanner->StepCount(), 3);

  struct Row {
    // Numbers start below 0 and rise by one for each record of a multiplex that was found and each
    // service. The first multiplex is 0 and its services 1 to 3; 522000 finds nothing and repeats
    // 3; the next multiplex takes 4 and its services 5 to 7. Progress is the index of the list
    // entry.
    int32_t number, progress;
    uint8_t succeeded;
    int32_t frequency, bandwidth;
    int32_t tsid, sid;  // of a service
    std::string caption;
  } rows[] = {
      {0, 0, 0, 506166, 8, -1, -1, ""},
      {1, 0, 1, 506166, 8, 1, 1, ServiceName(1, 1) + " (Prov)"},
      {2, 0, 1, 506166, 8, 1, 2, ServiceName(1, 2) + " (Prov)"},
      {3, 0, 1, 506166, 8, 1, 3, ServiceName(1, 3) + " (Prov)"},
      {3, 1, 0, 522000, 8, -1, -1, ""},  // "Failed to get PAT": not found, and the scan goes on
      {4, 2, 0, 530000, 7, -1, -1, ""},
      {5, 2, 1, 530000, 7, 2, 1, ServiceName(2, 1) + " (Solvan)"},
      {6, 2, 1, 530000, 7, 2, 2, ServiceName(2, 2) + " (Solvan)"},
      {7, 2, 1, 530000, 7, 2, 3, ServiceName(2, 3) + " (Solvan)"},
  };
  const std::vector<TSTVChannelInfo> records = Scan(*scanner);
  // An ASSERT, because the loop below indexes `rows` by record and would run past its end if there
  // were more records.
  ASSERT_EQ(records.size(), std::size(rows));
  std::vector<int32_t> kept;
  for (size_t i = 0; i < records.size(); ++i) {
    const TSTVChannelInfo& r = records[i];
    const Row& row = rows[i];
    EXPECT_EQ(r.Number, row.number) << i;
    EXPECT_EQ(r.Progress, row.progress) << i;
    EXPECT_EQ(r.TuneSucceeded, row.succeeded) << i;
    EXPECT_EQ(r.SignalPresent, 0) << i;
    EXPECT_EQ(r.TuneFailed, 0) << i;
    EXPECT_EQ(r.Caption, row.caption) << i;
    // A service's tuning string parses back to the multiplex's values and its ids.
    auto channel = ParseChannel(r.Channel->GetText()).As<ISTVDVBTChannel>();
    ASSERT_TRUE(channel) << i;
    EXPECT_EQ(channel->GetCarrierFrequency(), row.frequency) << i;
    EXPECT_EQ(channel->GetBandwidth(), row.bandwidth) << i;
    // Multiplex records have no service ids, and their -1 entries in the row are placeholders that
    // are not compared. Only service rows go on to the id checks and into `kept`.
    if (!row.succeeded) continue;
    kept.push_back(row.number);
    EXPECT_EQ(r.Name, ServiceName(static_cast<uint16_t>(row.tsid), row.sid)) << i;
    EXPECT_EQ(channel->GetONID(), kOnid) << i;
    EXPECT_EQ(channel->GetTSID(), row.tsid) << i;
    EXPECT_EQ(channel->GetSID(), row.sid) << i;
  }
  // The base keeps the services, never the multiplexes.
  ASSERT_EQ(scanner->FoundCount(), static_cast<int32_t>(kept.size()));
  // The numbers of the kept services have gaps where multiplexes took one: 1, 2, 3, 5, 6, 7. The
  // stored number is therefore not the index in the found list.
  for (int32_t i = 0; i < scanner->FoundCount(); ++i) EXPECT_EQ(scanner->GetFound(i).Number, kept[i]);
  EXPECT_TRUE(scanner->EndScan(true));
}

TEST_F(ScanTest, SourcesComeFromTheFilesOfTheNetwork) {
  TSTVBDASinkGraph graph;
  graph.Create(OpenGraphDescription(StagedGraph("file-dvbt")), 0);
  std::unique_ptr<TSTVChannelScanner> scanner = graph.CreateScanner();
  // The tuning folder is empty at this point. The same scanner finds the sources once the lists
  // are written below, so the earlier failure must not be remembered.
  EXPECT_EQ(Error([&] { scanner->GetSourceNames(); }), "The frequency list is empty");
  // Before a source is chosen there is nothing to scan.
  EXPECT_EQ(scanner->StepCount(), 0);
  EXPECT_TRUE(Scan(*scanner).empty());

  WriteList("a.dvbt", "<source name='One'><t cf='650000'/></source><source name='Empty'/>"
                      "<source name='Bad'><t cf='506000' bw='9'/><t cf='650000'/></source>");
  WriteList("b.dvbt", "<source name='One'><t cf='658000'/><t cf='666000'/></source>");
  WriteList("c.dvbs", "<source name='Sat'><t cf='11778000'/></source>");
  // Names come in file order, then in the order within a file. "One" is in two files and is listed
  // twice, an empty source is listed as well, and "Sat" is missing because its file belongs to
  // another network.
  EXPECT_EQ(*scanner->GetSourceNames(), (std::vector<std::string>{"One", "Empty", "Bad", "One"}));
  for (const char* name : {"Nowhere", "Sat"})
    EXPECT_EQ(Error([&] { scanner->SelectSource(name); }), std::string("Cannot find ") + name);

  scanner->SelectSource("Empty");
  EXPECT_EQ(scanner->StepCount(), 0);
  EXPECT_TRUE(Scan(*scanner).empty());

  // A tuning that fails ends the scan, entries left or not.
  scanner->SelectSource("Bad");
  // The first entry of "Bad" has a bandwidth of 9, which can't be tuned. Its second entry, 650000,
  // would tune by itself, as "One" shows below, yet no record comes out.
  EXPECT_TRUE(Scan(*scanner).empty());

  // Both files' entries, file after file; none has a multiplex.
  scanner->SelectSource("One");
  // One entry from a.dvbt and two from b.dvbt: choosing a name merges the sources that carry it.
  EXPECT_EQ(scanner->StepCount(), 3);
  std::vector<int32_t> frequencies;
  for (const TSTVChannelInfo& r : Scan(*scanner)) {
    frequencies.push_back(Dvb(r)->GetCarrierFrequency());
    // No multiplex is found in the whole scan, so the number never leaves its starting value of
    // -1.
    EXPECT_EQ(r.Number, -1);
    EXPECT_EQ(r.TuneSucceeded, 0);
  }
  EXPECT_EQ(frequencies, (std::vector<int32_t>{650000, 658000, 666000}));
  EXPECT_EQ(scanner->FoundCount(), 0);
}

TEST_F(ScanTest, SatelliteAndCableEntriesTuneTheirOwnValues) {
  WriteList("s.dvbs", "<source name='S'><t cf='11778000' p='h' r='27500'/><t cf='11837000' p='V' r='27500'/></source>");
  WriteList("c.dvbc", "<source name='C'><t cf='346000' m='q256' r='6900'/></source>");
  struct Case {
    const char* clsid;
    const char* source;
    // The middle value depends on the network: polarisation for satellite, modulation for cable.
    // The lower-case 'h' matches no polarisation and stays -1, 'V' gives 2 and 'q256' gives 11.
    std::vector<std::vector<int32_t>> tuned;  // frequency, polarisation or modulation, symbol rate
  } cases[] = {
      {kDVBS, "S", {{11778000, -1, 27500}, {11837000, 2, 27500}}},
      {kDVBC, "C", {{346000, 11, 6900}}},
  };
  for (const Case& c : cases) {
    TSTVBDASinkGraph graph;
    graph.Create(ParseGraphText(TunerGraph(c.clsid)), 0);
    std::unique_ptr<TSTVChannelScanner> scanner = graph.CreateScanner();
    ASSERT_TRUE(dynamic_cast<TSTVDVBChannelScanner*>(scanner.get())) << c.source;
    EXPECT_EQ(*scanner->GetSourceNames(), std::vector<std::string>{c.source});
    scanner->SelectSource(c.source);
    std::vector<std::vector<int32_t>> tuned;
    // The streams folder is empty, so nothing is found, but every tuning still yields a record
    // whose channel holds the values that were tuned. Those values are what is compared.
    for (const TSTVChannelInfo& r : Scan(*scanner)) {
      if (auto s = r.Channel.As<ISTVDVBSChannel>())
        tuned.push_back({s->GetCarrierFrequency(), s->GetSignalPolarisation(), s->GetSymbolRate()});
      else if (auto k = r.Channel.As<ISTVDVBCChannel>())
        tuned.push_back({k->GetCarrierFrequency(), k->GetModulation(), k->GetSymbolRate()});
    }
    EXPECT_EQ(tuned, c.tuned) << c.source;
  }
}

TEST_F(ScanTest, ATSCReportsTheVisibleTelevisionChannelsOfEachNewTable) {
  // Physical channels 8 to 10; channel 9 repeats channel 8's transport stream id.
  std::filesystem::create_directories(std::filesystem::path(TTuningSpaceStore::DefaultFile()).parent_path());
  // The stream is a temporary that closes at the end of the statement, so the store is complete on
  // disk before the graph and its scanner read it.
  std::ofstream(TTuningSpaceStore::DefaultFile())
      << "[ATSC]\nnetwork-type=" << kATSC << "\nspace=atsc\nlocator=atsc\nmin-physical-channel=8\n"
      << "max-physical-channel=10\n";
  using solvan::tv::devices::AtscCentreFrequency;
  // The multiplexes have to lie exactly on the frequencies the scanner tunes for channels 8 to 10,
  // so they come from the device code's own function.
  auto frequency = [](int physical) { return static_cast<uint32_t>(AtscCentreFrequency(physical)); };
  MakeMultiplex(Streams(), {.frequency_khz = frequency(8), .services = 2, .seconds = 1, .tsid = 0x0A,
                            .virtual_channels = {{.short_name = u"KAAA", .major = 8, .minor = 1, .program = 1},
                                                 {.short_name = u"HIDDEN", .major = 8, .minor = 2, .hidden = true},
                                                 {.short_name = u"DATA", .major = 8, .minor = 3, .service_type = 3},
                                                 {.short_name = u"KAAA-A", .major = 8, .minor = 4, .program = 2,
                                                  .service_type = 1}}});
  MakeMultiplex(Streams(), {.frequency_khz = frequency(9), .services = 1, .seconds = 1, .tsid = 0x0A,
                            .virtual_channels = {{.short_name = u"AGAIN", .major = 9, .minor = 1, .program = 1}}});
  MakeMultiplex(Streams(), {.frequency_khz = frequency(10), .services = 1, .seconds = 1, .tsid = 0x0B,
                            .virtual_channels = {{.short_name = u"KCCC", .major = 10, .minor = 1, .program = 1}}});
  TSTVBDASinkGraph graph;
  graph.Create(OpenGraphDescription(StagedGraph("file-atsc")), 0);
  std::unique_ptr<TSTVChannelScanner> scanner = graph.CreateScanner();
  // Channels 8 to 10 make three steps. The range comes from the tuning space, so there are no
  // source names and SelectSource isn't called.
  EXPECT_EQ(scanner->StepCount(), 3);
  EXPECT_EQ(scanner->GetSourceNames(), nullptr);

  // The channel text reads major, minor, physical channel, with -1 for the first two on a
  // multiplex record. Unlike in the DVB-T case, multiplex records take no number: channel 10
  // repeats 2 and its KCCC gets 3. HIDDEN and DATA, of service type 3, are left out, while KAAA-A
  // of type 1 is kept.
  struct Row {
    int32_t number, progress;
    uint8_t succeeded;
    std::string channel, name, caption;
  } rows[] = {
      {0, 0, 0, "atsc:-1:-1:8", "", ""},
      {1, 0, 1, "atsc:8:1:8", "KAAA", "8.1 KAAA"},
      {2, 0, 1, "atsc:8:4:8", "KAAA-A", "8.4 KAAA-A"},
      {2, 1, 0, "atsc:-1:-1:9", "", ""},  // the same table five times: not found
      {2, 2, 0, "atsc:-1:-1:10", "", ""},
      {3, 2, 1, "atsc:10:1:10", "KCCC", "10.1 KCCC"},
  };
  const std::vector<TSTVChannelInfo> records = Scan(*scanner);
  ASSERT_EQ(records.size(), std::size(rows));
  for (size_t i = 0; i < records.size(); ++i) {
    const TSTVChannelInfo& r = records[i];
    EXPECT_EQ(r.Number, rows[i].number) << i;
    EXPECT_EQ(r.Progress, rows[i].progress) << i;
    EXPECT_EQ(r.TuneSucceeded, rows[i].succeeded) << i;
    EXPECT_EQ(r.SignalPresent + r.TuneFailed, 0) << i;
    EXPECT_EQ(r.Channel->GetText(), rows[i].channel) << i;
    EXPECT_EQ(r.Name, rows[i].name) << i;
    EXPECT_EQ(r.Caption, rows[i].caption) << i;
  }
  ASSERT_EQ(scanner->FoundCount(), 3);
  // Since only services are counted here, the numbers of the found channels run from 1 without
  // gaps.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(scanner->GetFound(i).Number, i + 1);
}

TEST_F(ScanTest, AScannerNeedsTheProviderTheTablesAndAnATSCSpace) {
  {
    // Create was never called, so there is no provider to find. Both constructors must report that
    // before anything else they need.
    TSTVBDASinkGraph unbuilt;
    EXPECT_EQ(Error([&] { TSTVDVBChannelScanner scanner(unbuilt); }), "Graph does not have a BDA provider filter");
    EXPECT_EQ(Error([&] { TSTVATSCChannelScanner scanner(unbuilt); }), "Graph does not have a BDA provider filter");
  }
  // The tables filter is required for either kind of network, so both ids run with `tables` false.
  for (const char* clsid : {"{216C62DF-6D7F-4E9A-8571-05F14EDB766A}", kATSC}) {
    TSTVBDASinkGraph graph;
    graph.Create(ParseGraphText(TunerGraph(clsid, false)), 0);
    EXPECT_EQ(Error([&] { graph.CreateScanner(); }), "Graph does not have MPEG2 Sections and Tables filter") << clsid;
  }
  // A user's store whose "ATSC" space is of the DVB kind.
  std::filesystem::create_directories(std::filesystem::path(TTuningSpaceStore::DefaultFile()).parent_path());
  // The network type still says ATSC, so the space is found by it and the graph builds. Only the
  // scanner's request for the ATSC interface fails, which is why Create stays outside Error.
  std::ofstream(TTuningSpaceStore::DefaultFile()) << "[ATSC]\nnetwork-type=" << kATSC << "\nspace=dvb\nlocator=atsc\n";
  TSTVBDASinkGraph graph;
  graph.Create(OpenGraphDescription(StagedGraph("file-atsc")), 0);
  EXPECT_EQ(Error([&] { graph.CreateScanner(); }), "Failed to get ATSC tuning space interface from tuning space");
}

TEST_F(ScanTest, TheScanSettingsAreTracedAtTheStartOfEveryScan) {
  struct Case {
    // Each line is the full text of a trace line, with the number padded to two places, hence the
    // two blanks before 5. In the last row the readable min-quality replaces 20, the unreadable
    // min-locked keeps 75, and min-present isn't given.
    std::string graph;
    std::vector<std::string> lines;
  } cases[] = {
      {TunerGraph("{216C62DF-6D7F-4E9A-8571-05F14EDB766A}"),
       {"min quality = 24", "min present = 75", "min locked  = -2147483648"}},
      {TunerGraph(kATSC), {"min quality = 20", "min present = 75", "min locked  = 75"}},
      {TunerGraph(kATSC, true, "<scan min-quality='5' min-locked='x'/>"),
       {"min quality =  5", "min present = 75", "min locked  = 75"}},
  };
  for (const Case& c : cases) {
    TSTVBDASinkGraph graph;
    graph.Create(ParseGraphText(c.graph), 0);
    std::unique_ptr<TSTVChannelScanner> scanner = graph.CreateScanner();
    // Two rounds on one scanner show that Reset traces the settings every time and not just once
    // after creation.
    for (int scan = 0; scan < 2; ++scan) {
      // Tracing is on only around Reset, so the captured text holds nothing from building the
      // graph.
      solvan::files::SetDebugTraceOnForTesting(true);
      ::testing::internal::CaptureStderr();
      TSTVChannelInfo info;
      scanner->Reset(info);
      const std::string err = ::testing::internal::GetCapturedStderr();
      solvan::files::SetDebugTraceOnForTesting(false);
      // The line break is part of the search, so that a longer number starting with the same
      // digits, such as 750 for 75, doesn't match.
      for (const std::string& line : c.lines) EXPECT_NE(err.find(line + "\n"), std::string::npos) << line << "\n" << err;
    }
  }
}

}  // namespace
