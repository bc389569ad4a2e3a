// The TV setup wizard tests' fixture: the wizard through the real runner
// and the scripted host, in a test installation: graph files written here
// and the analogue ones the build ships, file-backed tuner folders and V4L2
// test cards as the cards, the real TV engine for the lineup question, and
// a device folder of its own for the serial ports.
#pragma once

#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <thread>

#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/ui/clipboard.h"
#include "tv/tuner/devices/testing/test_v4l2.h"
#include "wizards/setup/testing/scripted_host.h"
#include "wizards/setup/testing/setup_test_base.h"

namespace {

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::testing::TShownStep;
using solvan::tv::testing::TTestV4L2;
using solvan::tv::testing::TTestV4L2Card;
using Strings = std::vector<std::string>;

constexpr char kWizardId[] = "{34DCD6B6-DF35-410B-B618-3BFC55CCF7CB}";
constexpr char kBreak[] = "\n\r\n\r";
constexpr char kCopied[] = " This message has been copied to the clipboard.";
const std::string kCards = "Configure TV tuner cards (required to watch or record TV).";
const std::string kListings = "Configure TV listings and channels (required to see channel lineup and schedule).";
const std::string kPlayback = "Configure TV playback and recording options (required to record or watch TV).";
const std::string kAdd = "Add an available TV tuner card";
const std::string kChange = "Change properties for an existing TV tuner card";
const std::string kRemove = "Remove an existing TV tuner card from the configuration";
const std::string kNotExternal = "No, it is not";
const std::string kAnalogueCard = "Linux analogue TV capture (MPEG)";

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string GraphFile(const std::string& flags) {
  return "<graph device=\"Solvan File Tuner\" flags=\"" + flags + "\"><device id=\"file-tuner\"/><sink/></graph>";
}

// A "tuner" element of the file: its attributes and properties as
// "name=value" lines, attributes first.
using TSavedTuner = Strings;

std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

std::vector<TSavedTuner> SavedTuners(const std::string& file) {
  std::vector<TSavedTuner> out;
  xmlDoc* doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  if (doc == nullptr) return out;
  auto named = [](xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
  };
  for (xmlNode* group = xmlDocGetRootElement(doc)->children; group; group = group->next) {
    if (!named(group, "group")) continue;
    for (xmlNode* tuner = group->children; tuner; tuner = tuner->next) {
      if (!named(tuner, "tuner")) continue;
      TSavedTuner saved;
      for (const char* a : {"device", "instance", "graph", "id"}) saved.push_back(std::string(a) + "=" + Attribute(tuner, a));
      for (xmlNode* list = tuner->children; list; list = list->next)
        if (named(list, "tuner-properties"))
          for (xmlNode* p = list->children; p; p = p->next)
            if (named(p, "tuner-property")) {
              xmlChar* text = xmlNodeGetContent(p);
              saved.push_back(Attribute(p, "name") + "=" + (text ? reinterpret_cast<const char*>(text) : ""));
              xmlFree(text);
            }
      out.push_back(saved);
    }
  }
  xmlFreeDoc(doc);
  return out;
}

TSavedTuner FileTuner(int instance, const std::string& graph, const Strings& properties) {
  TSavedTuner t{"device=Solvan File Tuner", "instance=" + std::to_string(instance), "graph=" + graph, "id=file-tuner"};
  t.insert(t.end(), properties.begin(), properties.end());
  return t;
}

// An analogue card whose first input is its tuner, with its sound at audio
// input 0, then a composite and an S-Video input: output 0 takes 0 to 2,
// output 1 the tuner's sound (3) and a line input (4).
TTestV4L2Card TunerCard() {
  TTestV4L2Card card;
  card.Inputs = {{.Name = "Television", .Tuner = true, .AudioSet = 1}, {.Name = "Composite 1"}, {.Name = "S-Video"}};
  return card;
}

class TvSetupWizardTest : public solvan::testing::TSetupWizardTestBase {
 protected:
  void SetUp() override {
    TSetupWizardTestBase::SetUp();
    host_ = std::make_unique<solvan::testing::TScriptedWizardHost>(journal_);
    fs::create_directories(root_ + "tv/graphs");
    const std::string module = InstallStagedWizard(SETUP_WIZARD_FOLDER, "TvSetupWizard");
    // The wizard's module holds its own device layer: the test cards go in
    // there, in place of whatever the machine has.
    module_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    use_io_ = reinterpret_cast<UseIo>(dlsym(module_, "_ZN6solvan2tv7devices9UseV4L2IoESt10shared_ptrINS1_7TV4L2IoEE"));
    ASSERT_NE(use_io_, nullptr) << dlerror();
    UseCards({});
    // The serial ports are the test's: none until it maps some.
    use_ports_ = reinterpret_cast<UsePorts>(
        dlsym(module_, "_ZN6solvan7wizards7tvsetup16UseComPortFolderERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
    ASSERT_NE(use_ports_, nullptr) << dlerror();
    fs::create_directories(registry_.folder() + "dev");
    ports_before_ = use_ports_(registry_.folder() + "dev/");
    UnmapPorts();
  }
  void TearDown() override {
    runner_.reset();
    UnmapPorts();
    if (use_ports_ != nullptr) use_ports_(ports_before_);
    if (use_io_ != nullptr) use_io_(before_);
    if (module_ != nullptr) dlclose(module_);
    fs::permissions(data_, fs::perms::owner_all, fs::perm_options::add);
    TSetupWizardTestBase::TearDown();
  }

  // ---- The installation ----
  void UseCards(std::vector<TTestV4L2Card> cards) {
    auto before = use_io_(std::make_shared<TTestV4L2>(std::move(cards)));
    if (!before_) before_ = before;
  }
  // File-backed tuners, one per folder name (instances in name order).
  void AddFileTuners(const Strings& folders) {
    for (const std::string& f : folders) {
      fs::create_directories(root_ + "tv/streams/" + f);
      std::ofstream(root_ + "tv/streams/" + f + "/506000.ts");
    }
  }
  void WriteGraph(const std::string& name, const std::string& text) {
    std::ofstream(root_ + "tv/graphs/" + name + ".stv-graph") << text;
  }
  void InstallAnalogueGraphs() {
    for (const char* g : {"v4l2-mpeg.stv-graph", "v4l2-raw.stv-graph"})
      fs::copy_file(std::string(ANALOGUE_GRAPHS) + g, root_ + "tv/graphs/" + g, fs::copy_options::overwrite_existing);
  }
  std::string ConfigFile() const { return data_ + "tuner-configuration.xml"; }
  // Port n is that device (a pseudo-terminal).
  static void MapPort(int n, const std::string& device) {
    setenv(("SOLVAN_COM" + std::to_string(n)).c_str(), device.c_str(), 1);
  }
  static void UnmapPorts() {
    for (int n = 1; n <= 9; ++n) unsetenv(("SOLVAN_COM" + std::to_string(n)).c_str());
  }
  std::string CodesFolder() const { return root_ + "tv/tuning/codes/"; }
  // A code file in the installation's codes folder; answers its path.
  std::string WriteCodeFile(const std::string& name, const std::string& text = "") {
    fs::create_directories(CodesFolder());
    std::ofstream(CodesFolder() + name) << text;
    return CodesFolder() + name;
  }
  // The infrared transceiver's driver where the changers load it.
  void InstallTransceiverDriver() {
    fs::create_directories(root_ + "tv/tuning");
    fs::copy_file(QUILLON2_LIBRARY_PATH, root_ + "tv/tuning/" + fs::path(QUILLON2_LIBRARY_PATH).filename().string(),
                  fs::copy_options::overwrite_existing);
  }
  // The analogue test card configured with these tuner properties.
  void WriteAnalogueConfig(const std::vector<std::pair<std::string, std::string>>& properties) {
    std::string text = "<tuner-config><group lineup=\"1\"><tuner device=\"" + kAnalogueCard +
                       "\" instance=\"0\" graph=\"v4l2-mpeg\" id=\"v4l2\"><tuner-properties>";
    for (const auto& [name, value] : properties)
      text += "<tuner-property name=\"" + name + "\">" + value + "</tuner-property>";
    std::ofstream(ConfigFile()) << text << "</tuner-properties></tuner></group></tuner-config>";
  }
  // A configuration of file tuners: (instance, graph) each.
  void WriteConfig(const std::vector<std::pair<int, std::string>>& tuners) {
    std::string text = "<tuner-config><group lineup=\"1\">";
    for (const auto& [instance, graph] : tuners)
      text += "<tuner device=\"Solvan File Tuner\" instance=\"" + std::to_string(instance) + "\" graph=\"" + graph +
              "\" id=\"file-tuner\"><tuner-properties><tuner-property name=\"tuning-mode\">BDA</tuner-property>"
              "</tuner-properties></tuner>";
    std::ofstream(ConfigFile()) << text << "</group></tuner-config>";
  }

  void SaveLineup() {
    auto tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->NewLineup(lineup.put()));
    OleCheck(lineup->put_Name("Home"));
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(lineup->Save(&error, &saved));
    ASSERT_TRUE(saved) << error;
  }

  // ---- The run ----
  void Start() {
    runner_.reset();
    host_ = std::make_unique<solvan::testing::TScriptedWizardHost>(journal_);
    runner_ = CreateWizardRunner(host_.get(), kWizardId, plugins_);
  }
  void Run(const std::string& script) { host_->Run(*runner_, script); }
  void ChooseNext(const std::string& caption) { Run("choose " + caption + "\nnext"); }
  const TShownStep& Shown() const { return host_->Shown(); }
  std::string Name() const { return Shown().Name; }
  // Next with nothing chosen keeps a single-choice page.
  void ExpectNextNeedsAChoice() {
    const std::string name = Name();
    const size_t shown = host_->Steps().size();
    Run("choose \nnext");
    EXPECT_EQ(host_->Steps().size(), shown) << name;
    EXPECT_EQ(host_->Current()->Name(), name);
  }
  // From the first page onto the card list of that configure-cards choice.
  void ToCardPage(const std::string& choice) {
    Start();
    ChooseNext(kCards);
    ASSERT_EQ(Name(), "configure-cards");
    ChooseNext(choice);
  }
  void AddCard(const std::string& graph) {
    ToCardPage(kAdd);
    ASSERT_EQ(Name(), "config-new-card");
    ChooseNext(graph);
  }

  std::unique_ptr<solvan::testing::TScriptedWizardHost> host_;
  std::unique_ptr<IWizardRunner> runner_;
  using UseIo = std::shared_ptr<solvan::tv::devices::TV4L2Io> (*)(std::shared_ptr<solvan::tv::devices::TV4L2Io>);
  void* module_ = nullptr;
  UseIo use_io_ = nullptr;
  std::shared_ptr<solvan::tv::devices::TV4L2Io> before_;
  using UsePorts = std::string (*)(const std::string&);
  UsePorts use_ports_ = nullptr;
  std::string ports_before_;
};

}  // namespace
