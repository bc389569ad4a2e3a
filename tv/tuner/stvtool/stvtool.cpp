// The tuner's test program: tuning strings, generated multiplexes, the
// tables a multiplex file carries, graph files, the device catalogue and the
// configured tuners, a card's crossbar, the inventory of capture devices, a
// set-top box changer set to a channel, a digital graph tuned and a scan.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "tv/tuner/devices/file_tuner.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "platform/loop/message_loop.h"
#include "tv/tuner/library/changers/stv_channel_changer.h"
#include "tv/tuner/library/channels/stv_channel.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "tv/tuner/library/graph/stv_bda_graph.h"
#include "tv/tuner/library/graph/stv_graph.h"
#include "tv/tuner/library/inspection/stv_inspection.h"
#include "tv/tuner/library/tables/mpeg2_tables.h"

using namespace solvan::tv::devices;
using solvan::tv::testing::MakeMultiplex;
using solvan::tv::testing::MultiplexOptions;

namespace {

// Each run carries out one command: main picks a function by the first word and the number of
// arguments, and that function prints its findings as plain lines and returns the exit status.
// Status 0 means done, 1 a failure with a message on standard error, 2 arguments that fit no form
// below, answered with this text. Exceptions from the library pass through the commands to main.
// The commands share no state of their own.
constexpr const char* kUsage =
    "usage: stvtool channel TEXT    the kind, text form, display text and fields of a tuning string\n"
    "       stvtool make-multiplex FOLDER --frequency KHZ --services N --seconds S --tsid T\n"
    "                               writes FOLDER/KHZ.ts, a DVB-T multiplex of N services\n"
    "       stvtool tables FILE.ts  the PAT, SDT and TVCT the file carries\n"
    "       stvtool graph FILE [SECONDS]\n"
    "                               builds and runs a graph file's \"sink\" graph, printing its filters\n"
    "       stvtool devices         the supported and unsupported devices with their graph files\n"
    "       stvtool tuners          the configured tuners with their properties\n"
    "       stvtool crossbar GRAPH [INSTANCE]\n"
    "                               the outputs of the graph's crossbar, their routable and routed inputs\n"
    "       stvtool inventory [--all]\n"
    "                               the capture devices with their pins; --all repeats a device\n"
    "                               listed in several categories\n"
    "       stvtool changer --prop NAME=VALUE ... --channel N\n"
    "                               builds a channel changer from the properties and sets the channel\n"
    "       stvtool tune GRAPH CHANNEL\n"
    "                               builds a digital graph for its device, tunes the channel and prints\n"
    "                               the channel read back and the signal\n"
    "       stvtool scan GRAPH [SOURCE]\n"
    "                               scans with a digital graph, printing each step's record and the\n"
    "                               channels found; a DVB graph without SOURCE prints the sources of\n"
    "                               its frequency lists\n";

// Names the first interface the channel supports, so the order of the tests decides for a channel
// with several. A channel with none of the five is "plain".
const char* KindOf(ISTVChannel& channel) {
  if (channel.Supports(ISTVAnalogChannel::kIID)) return "analog";
  if (channel.Supports(ISTVDVBSChannel::kIID)) return "dvbs";
  if (channel.Supports(ISTVDVBCChannel::kIID)) return "dvbc";
  if (channel.Supports(ISTVDVBTChannel::kIID)) return "dvbt";
  if (channel.Supports(ISTVATSCChannel::kIID)) return "atsc";
  return "plain";
}

int ShowChannel(std::string_view text) {
  auto channel = ParseChannel(text);
  std::printf("kind: %s\ntext: %s\ndisplay: %s\n", KindOf(*channel), channel->GetText().c_str(),
              channel->GetDisplayText().c_str());
  auto fields = channel->GetFields();
  for (int i = 0; i < fields->Count(); ++i) std::printf("field %d: %s\n", i, fields->Get(i).c_str());
  return 0;
}

// Reads name and value pairs after the folder in argv[2]. The map of defaults is also the list of
// accepted names, and a repeated option takes its last value.
int MakeMultiplexCommand(int argc, char** argv) {
  std::map<std::string, long> values{{"--frequency", 506000}, {"--services", 3}, {"--seconds", 2}, {"--tsid", 1}};
  for (int i = 3; i + 1 < argc; i += 2) {
    char* end = nullptr;
    const long value = std::strtol(argv[i + 1], &end, 10);
    // The name is looked up with count because operator[] would add an unknown one. strtol stops
    // at the first character it can't use, so 3x fails on *end; an empty value passes that test
    // but yields 0, which the last condition turns away.
    if (!values.count(argv[i]) || *end || value <= 0) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    values[argv[i]] = value;
  }
  // Program, command and folder make three and each pair adds two, so a complete line has an odd
  // argc. With --services and no value argc is 4: the loop above never starts, and the mistake is
  // caught here. The bound on --tsid keeps the 16-bit cast below from cutting the number.
  if (argc % 2 == 0 || values["--services"] > 20 || values["--tsid"] > 0xFFFF) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  MultiplexOptions multiplex;
  multiplex.frequency_khz = static_cast<uint32_t>(values["--frequency"]);
  multiplex.services = static_cast<int>(values["--services"]);
  multiplex.seconds = static_cast<int>(values["--seconds"]);
  multiplex.tsid = static_cast<uint16_t>(values["--tsid"]);
  std::printf("%s\n", MakeMultiplex(argv[2], multiplex).c_str());
  return 0;
}

// Asks one section filter for the three tables in turn and prints those it gets. One missing table
// is no error; status 1 is for an unreadable file or one with none of the three.
int ShowTables(const std::string& file) {
  if (!std::ifstream(file)) {
    std::fprintf(stderr, "stvtool: cannot read \"%s\"\n", file.c_str());
    return 1;
  }
  auto filter = FileSectionFilter(file);
  const TMpeg2Table pat = GetMpeg2Table(filter.get(), kPatPid, kPatTableId, 1000);
  for (const TMpeg2Section& s : pat.Sections) {
    std::printf("PAT TSID %u\n", s.TSID);
    // A program takes four bytes, and the last four bytes, the section's CRC, are left out. With
    // one program Data has 8 bytes: i = 0 passes as 4 <= 4, i = 4 stops as 8 > 4. The size test
    // comes first because size() - 4 is unsigned and would wrap to a huge bound for shorter data.
    // A PID has 13 bits, so the mask drops the three above it: E1 01 gives 0x101, printed as 257.
    for (size_t i = 0; s.Data.size() >= 4 && i + 4 <= s.Data.size() - 4; i += 4)
      std::printf("  program %u PID %u\n", (s.Data[i] << 8) | s.Data[i + 1], ((s.Data[i + 2] & 0x1F) << 8) | s.Data[i + 3]);
  }
  TDVBSDTChannels services;
  if (GetDVBSDT(filter.get(), 1000, services)) {
    std::printf("SDT\n");
    for (const TDVBSDTChannel& c : services)
      std::printf("  ONID %u TSID %u SID %u type %u (%s) free-CA %u : \"%s\" from \"%s\"\n", c.ONID, c.TSID, c.SID,
                  c.ServiceType, ServiceTypeName(c.ServiceType).c_str(), c.FreeCAMode, c.ServiceName.c_str(),
                  c.ProviderName.c_str());
  }
  TATSCTVCTTable tvct;
  if (GetATSCTVCT(filter.get(), 1000, tvct)) {
    std::printf("TVCT TSID %u\n", tvct.TSID);
    for (const TATSCTVCTChannel& c : tvct.Channels)
      std::printf("  %u.%u \"%s\" program %u type %u%s\n", c.Major, c.Minor, c.ShortName.c_str(), c.ProgramNumber,
                  c.ServiceType, c.Hidden ? " hidden" : "");
  }
  if (pat.Count == 0 && services.empty() && tvct.Channels.empty()) {
    std::fprintf(stderr, "stvtool: no table in \"%s\"\n", file.c_str());
    return 1;
  }
  return 0;
}

// Lists the filters before the graph runs. Filters left unconnected are reported but don't change
// the exit status, and with 0 seconds the graph is still started and its state printed.
int RunGraph(const std::string& file, int seconds) {
  solvan::loop::MessageLoop& loop = solvan::loop::MessageLoop::Instance();
  solvan::tv::graph::TSTVGraph graph;
  graph.Create(solvan::tv::graph::OpenGraphDescription(file), "sink", 0);
  for (const auto& r : graph.Records())
    std::printf("filter %s category %s name \"%s\" %s\n", r.ID.c_str(),
                solvan::tv::graph::CategoryName(r.Category).c_str(), r.Name.c_str(),
                r.Connected ? "connected" : "not connected");
  std::printf("all connected: %s\n", graph.AllFiltersConnected() ? "yes" : "no");
  graph.Run();
  std::printf("running: %s\n", graph.IsRunning() ? "yes" : "no");
  // The condition never holds, so the loop ends by its time limit, in milliseconds: 3 seconds make
  // 3000.
  loop.RunUntil([] { return false; }, seconds * 1000);
  graph.Stop();
  return 0;
}

// Prints the channel read back from the graph, not the argument, so fields left out show up as -1.
// A frequency without a signal is no error: it gives signal 0 and status 0.
int TuneGraph(const std::string& file, const std::string& channel) {
  solvan::loop::MessageLoop::Instance();
  solvan::tv::graph::TSTVBDASinkGraph graph;
  graph.Create(solvan::tv::graph::OpenGraphDescription(file), 0);
  graph.SetChannel(ParseChannel(channel).get());
  std::printf("channel: %s\nsignal: %d\n", graph.GetChannel()->GetText().c_str(), graph.GetSignalStrength());
  return 0;
}

// Without a source, a scanner that has source names gets them printed and nothing is scanned; one
// that returns none goes straight on to the scan.
int ScanGraph(const std::string& file, const char* source) {
  solvan::loop::MessageLoop::Instance();
  solvan::objects::LoadSuiteTypeLibrary();
  solvan::tv::graph::TSTVBDASinkGraph graph;
  graph.Create(solvan::tv::graph::OpenGraphDescription(file), 0);
  // Declared after the graph, so it is destroyed before the graph that made it, also when an
  // exception leaves the function.
  std::unique_ptr<solvan::tv::graph::TSTVChannelScanner> scanner = graph.CreateScanner();
  if (source) {
    scanner->SelectSource(source);
  } else if (auto names = scanner->GetSourceNames()) {
    for (const std::string& name : *names) std::printf("source: %s\n", name.c_str());
    return 0;
  }
  std::printf("steps: %d\n", scanner->StepCount());
  solvan::tv::graph::TSTVChannelInfo info;
  // Reset comes before the first Step, and the same info object goes through the whole scan. A
  // Step that returns true is printed as a record; the false that ends the scan is not. Records
  // can outnumber the steps, since a service found gets a record besides its frequency's.
  scanner->Reset(info);
  while (scanner->Step(info))
    std::printf("record %d progress %d found %u signal %u failed %u channel %s name \"%s\" caption \"%s\"\n",
                info.Number, info.Progress, info.TuneSucceeded, info.SignalPresent, info.TuneFailed,
                info.Channel->GetText().c_str(), info.Name.c_str(), info.Caption.c_str());
  std::printf("found: %d\n", scanner->FoundCount());
  for (int32_t i = 0; i < scanner->FoundCount(); ++i) {
    const solvan::tv::graph::TSTVChannelInfo found = scanner->GetFound(i);
    std::printf("channel %d %s \"%s\"\n", found.Number, found.Channel->GetText().c_str(), found.Caption.c_str());
  }
  scanner->EndScan(true);
  return 0;
}

void PrintDevice(const TSTVDevice& d) {
  std::printf("  \"%s\" instance %d id \"%s\" location \"%s\"\n", d.Name.c_str(), d.Instance, d.Id.c_str(),
              d.Location.c_str());
  for (const std::string& graph : d.Graphs) std::printf("    graph %s\n", graph.c_str());
}

int ShowDevices() {
  TSTVDevices catalogue;
  std::printf("supported: %d\n", catalogue.Count());
  for (int32_t i = 0; i < catalogue.Count(); ++i) PrintDevice(catalogue.Item(i));
  std::printf("unsupported: %d\n", catalogue.UnsupportedCount());
  for (int32_t i = 0; i < catalogue.UnsupportedCount(); ++i) PrintDevice(catalogue.Unsupported().Item(i));
  return 0;
}

int ShowTuners() {
  solvan::objects::LoadSuiteTypeLibrary();
  TSTVTunerConfig config;
  std::printf("file: %s\nconfigured: %d\n", config.FileName().c_str(), config.ConfiguredCount());
  for (int32_t i = 0; i < config.ConfiguredCount(); ++i) {
    TSTVConfiguredDevice& tuner = config.Configured(i);
    std::printf("tuner %d graph \"%s\" flags \"%s\"\n", i, tuner.GetGraph().c_str(), tuner.GetGraphFlags().c_str());
    PrintDevice(tuner.Device());
    auto properties = tuner.GetProperties();
    int32_t count = 0;
    properties->get_Count(&count);
    // The dictionary is read in two steps: the position gives the name, and the name, wrapped in a
    // Variant, is the key to the value.
    for (int32_t p = 0; p < count; ++p) {
      std::string name;
      solvan::oleauto::Variant value;
      properties->get_Names(p, &name);
      properties->get_Values(solvan::oleauto::Variant(name), &value);
      std::printf("    property %s = %s\n", name.c_str(), solvan::oleauto::VariantToString(value).c_str());
    }
  }
  std::printf("available: %d\nunsupported: %d\n", config.AvailableCount(), config.UnsupportedCount());
  return 0;
}

// Prints for an output the input now routed to it, then the inputs it can be routed to. A device
// without a crossbar gives "outputs: 0" and status 0.
int ShowCrossbar(const std::string& graph, int32_t instance) {
  using namespace solvan::tv::inspection;
  const TSTVCrossbarOutputs outputs = ReadGraphCrossbar(graph, instance);
  std::printf("outputs: %zu\n", outputs.size());
  for (const TSTVCrossbarOutputInfo& output : outputs) {
    std::printf("output %d \"%s\" type %d routed to %d\n", output.Pin.Index, output.Pin.Name.c_str(),
                output.Pin.ConnectorType, output.RoutedTo);
    for (const TSTVCrossbarPinInfo& input : output.Inputs)
      std::printf("  input %d \"%s\" type %d\n", input.Index, input.Name.c_str(), input.ConnectorType);
  }
  return 0;
}

int ShowInventory(bool unique) {
  solvan::tv::inspection::TDeviceInfo inventory;
  inventory.Create(unique);
  for (const std::string& line : inventory.Lines()) std::printf("%s\n", line.c_str());
  return 0;
}

// Gathers the properties first and creates the changer after the last argument has been checked,
// so --channel may stand before or after the --prop options.
int SetChangerChannel(int argc, char** argv) {
  solvan::objects::LoadSuiteTypeLibrary();
  auto properties = TDictionary::CreateCounted();
  bool have_channel = false;
  long channel = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    // The first = ends the name, so a=b=c sets a to b=c. An = at position 0 would leave an empty
    // name and is turned down.
    const size_t equals = value.find('=');
    // Set by strtol inside the --channel condition, where the comma operator converts first and
    // tests *end second. For other options the && stops earlier, while end is still null. An empty
    // value is excluded beforehand, as strtol would turn it into 0.
    char* end = nullptr;
    if (option == "--prop" && equals != std::string::npos && equals > 0) {
      properties->SetValue(value.substr(0, equals), solvan::oleauto::Variant(value.substr(equals + 1)));
    } else if (option == "--channel" && !value.empty() && (channel = std::strtol(value.c_str(), &end, 10), !*end) &&
               channel >= INT32_MIN && channel <= INT32_MAX) {
      // A flag of its own, because 0 is also a number the user can give. The range test just
      // passed keeps the later cast to int32_t exact.
      have_channel = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Here the pairs follow the command directly, so a complete line has an even argc; an odd one
  // means a last option without its value.
  if (argc % 2 != 0 || !have_channel) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto changer = solvan::tv::changers::CreateChannelChanger(properties.get());
  changer->SetChannel(static_cast<int32_t>(channel));
  std::printf("channel: %d\n", changer->GetChannel());
  return 0;
}

}  // namespace

// The argc tests guard the argv accesses behind them. make-multiplex and changer take a varying
// number of options and check the rest themselves; changer alone is turned down there for want of
// a channel.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "channel" && argc == 3) return ShowChannel(argv[2]);
    if (command == "make-multiplex" && argc >= 3) return MakeMultiplexCommand(argc, argv);
    if (command == "tables" && argc == 3) return ShowTables(argv[2]);
    if (command == "devices" && argc == 2) return ShowDevices();
    if (command == "tuners" && argc == 2) return ShowTuners();
    if (command == "crossbar" && (argc == 3 || argc == 4))
      return ShowCrossbar(argv[2], argc == 4 ? std::atoi(argv[3]) : 0);
    if (command == "inventory" && argc == 2) return ShowInventory(true);
    if (command == "inventory" && argc == 3 && std::string_view(argv[2]) == "--all") return ShowInventory(false);
    if (command == "changer") return SetChangerChannel(argc, argv);
    if (command == "graph" && (argc == 3 || argc == 4)) return RunGraph(argv[2], argc == 4 ? std::atoi(argv[3]) : 0);
    if (command == "tune" && argc == 4) return TuneGraph(argv[2], argv[3]);
    if (command == "scan" && (argc == 3 || argc == 4)) return ScanGraph(argv[2], argc == 4 ? argv[3] : nullptr);
  } catch (const std::exception& e) {
    // Unwinding has already destroyed the command's graph, scanner or changer; lines printed
    // before the failure stay on standard output.
    std::fprintf(stderr, "stvtool: %s\n", e.what());
    return 1;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
