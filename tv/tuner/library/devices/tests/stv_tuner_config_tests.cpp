// The tuner configuration matched against a catalogue: configuration files
// written by the tests, a fixed table of devices and graph files of a test
// root; and once through the installation's folders with file-backed tuners.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "platform/oleauto/oleauto.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/file_tuner.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "tv/tuner/library/devices/tests/catalogue_fixture.h"

using namespace solvan::tv::devices;
using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::testing::ReadFile;
using solvan::testing::TempFolder;
using solvan::tv::testing::GraphText;
using solvan::tv::testing::CardCatalogue;
using solvan::tv::testing::TableEnumerator;

namespace {

// The installation: two file tuners and a graph file for them, with a
// configuration naming the second. Folders are read once per process.
class InstallEnvironment : public ::testing::Environment {
 public:
  // Prepares what the default constructors need: the registry keys for the root and data folders
  // first, then the files in them. The keys must stand before any code asks for an installation
  // folder, because a value read earlier would stay for the whole process.
  void SetUp() override {
    // Items need the suite's type library, registered in the build's registry.
    solvan::objects::LoadSuiteTypeLibrary();
    // Made after the type library is loaded, and held in a member because a local would end with
    // SetUp, before the first test runs.
    registry_ = std::make_unique<solvan::registry::ScopedTestRegistry>();
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("root", folder_.Path() + "root");
    key.SetString("data", folder_.Path() + "data");
    folder_.Write("root/tv/streams/a/506000.ts", "");
    folder_.Write("root/tv/streams/b/506000.ts", "");
    folder_.Write("root/tv/graphs/file-dvb.stv-graph", GraphText(kFileTunerName, {kFileTunerId}, "BDA DVB-T"));
    // The lower-case device name must still match. Instance 1 is folder b, since the folders are
    // numbered in name order, so a stays available.
    folder_.Write("data/tuner-configuration.xml",
                  "<tuner-config><group lineup=\"1\"><tuner device=\"solvan file tuner\" instance=\"1\" "
                  "graph=\"file-dvb\" id=\"file-tuner\"/></group></tuner-config>");
  }
  void TearDown() override { registry_.reset(); }
  static const TempFolder& Folder() { return folder_; }

 private:
  // Static so that tests can reach the folder without the environment object, which the test
  // framework owns.
  static inline TempFolder folder_{"tuner-config-install"};
  std::unique_ptr<solvan::registry::ScopedTestRegistry> registry_;
};
// Registering during static initialization puts SetUp ahead of every test. The framework takes
// ownership and deletes the object, so the pointer must not be deleted here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new InstallEnvironment);

// Configurations read against the cards of CardCatalogue.
class TunerConfigTest : public ::testing::Test {
 protected:
  // Opens the file in the reading form. Each call writes the graph files again and builds a new
  // catalogue of three devices, so a graph file removed by a test is back after the next call.
  std::unique_ptr<TSTVTunerConfig> Load(const std::string& file) const {
    return std::make_unique<TSTVTunerConfig>(file, CardCatalogue(folder_));
  }
  // "Name|Location|graph" of each configured tuner, in list order.
  static std::vector<std::string> Configured(const TSTVTunerConfig& config) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < config.ConfiguredCount(); ++i) {
      const TSTVConfiguredDevice& c = config.Configured(i);
      out.push_back(c.Device().Name + "|" + c.Device().Location + "|" + c.GetGraph());
    }
    return out;
  }
  // Counts the tuner elements of the document in memory over all its groups. Comparing this with
  // ConfiguredCount() shows whether elements that matched no device have left the document.
  static int32_t DocumentTuners(const TSTVTunerConfig& config) {
    int32_t count = 0;
    for (int32_t g = 0; g < config.Document()->GetCount(); ++g) count += config.Document()->Get_Group(g)->GetCount();
    return count;
  }
  // The values go into the XML unescaped, so they must not contain quotes, ampersands or angle
  // brackets.
  static std::string Tuner(const std::string& device, const std::string& instance, const std::string& graph,
                           const std::string& id = "VEN_1") {
    return "<tuner device=\"" + device + "\" instance=\"" + instance + "\" graph=\"" + graph + "\" id=\"" + id +
           "\"/>";
  }
  // Groups get the lineups 1, 2 and so on. The text starts with an XML declaration and is not
  // indented, unlike a file written by Save(), so a rewrite shows up when the text is compared.
  static std::string Config(const std::vector<std::string>& groups) {
    std::string text = "<?xml version=\"1.0\"?>\n<tuner-config>";
    for (size_t g = 0; g < groups.size(); ++g)
      text += "<group lineup=\"" + std::to_string(g + 1) + "\">" + groups[g] + "</group>";
    return text + "</tuner-config>\n";
  }

  TempFolder folder_{"tuner-config"};
};

// The catalogue holds Card at bus-1 (instance 0), Card at bus-2 (instance 1) and Other at port-1.
// Each row gives the expected configured list, the tuner elements left in the document and the
// devices left over.
TEST_F(TunerConfigTest, MatchingTable) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> configured;
    int32_t document_tuners;
    int32_t available;
  };
  // The last two numbers of a row are checked apart: in the first row one of two elements stays in
  // the document, and one of three devices is taken, which leaves 2. In the third row the tuner
  // for Other fails because "card-dvbt" is a graph of Card and not of Other. In the last row the
  // earlier element leaves the document as well, so the count is 1.
  const Case cases[] = {
      {"a tuner naming an absent device is not configured and leaves the document",
       Config({Tuner("Gone", "0", "card-dvbt") + Tuner("Card", "0", "card-dvbt")}),
       {"Card|bus-1|card-dvbt"},
       1,
       2},
      {"identical cards are told apart by instance; names, ids and graphs ignore case",
       Config({Tuner("Card", "1", "card-analog") + Tuner("CARD", "0", "Card-DVBT", "ven_1") +
               Tuner("other", "0", "OTHER", "other")}),
       {"Card|bus-2|card-analog", "Card|bus-1|Card-DVBT", "Other|port-1|OTHER"},
       3,
       0},
      {"a graph with a folder or an extension, another id or instance matches nothing",
       Config({Tuner("Card", "0", "tv/graphs/card-dvbt") + Tuner("Card", "0", "card-dvbt.stv-graph") +
               Tuner("Card", "0", "card-dvbt", "VEN_2") + Tuner("Card", "2", "card-dvbt") +
               Tuner("Other", "0", "card-dvbt", "OTHER")}),
       {},
       0,
       3},
      {"the last group's tuners come first, each group in document order",
       Config({Tuner("Card", "0", "card-dvbt"), Tuner("Card", "1", "card-dvbt") + Tuner("Other", "0", "other", "OTHER")}),
       {"Card|bus-2|card-dvbt", "Other|port-1|other", "Card|bus-1|card-dvbt"},
       3,
       0},
      {"of two tuners for one device the later one keeps it",
       Config({Tuner("Card", "0", "card-dvbt") + Tuner("Card", "0", "card-analog")}),
       {"Card|bus-1|card-analog"},
       1,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder_.Write("tuner-configuration.xml", c.text);
    auto config = Load(file);
    EXPECT_EQ(Configured(*config), c.configured);
    EXPECT_EQ(DocumentTuners(*config), c.document_tuners);
    EXPECT_EQ(config->AvailableCount(), c.available);
    EXPECT_EQ(config->UnsupportedCount(), 0);
    // Whoever saves the document next drops what matched no device.
    const std::string saved = folder_.File("saved.xml");
    // This saves the bare document and goes past the configuration's own Save(), so nothing is put
    // back at the end of the groups.
    config->Document()->GetOwnerDocument()->SaveToFile(saved);
    // Released before the file is compared, so that a write made on destruction would be noticed
    // too.
    config.reset();
    // Readers never write the file back.
    EXPECT_EQ(ReadFile(file), c.text);
    // Reading the saved copy gives the same count, which shows that the elements kept in the
    // document all match again.
    EXPECT_EQ(DocumentTuners(*Load(saved)), c.document_tuners);
  }
}

// The reading form supplies the empty group with lineup 1 in memory, so callers can rely on a
// first group, while the disk stays as it was.
TEST_F(TunerConfigTest, AMissingFileIsOneEmptyGroupAndStaysMissing) {
  const std::string file = folder_.File("tuner-configuration.xml");
  auto config = Load(file);
  EXPECT_EQ(config->FileName(), file);
  // An assertion that ends the test, because the next line takes group 0 and needs it to exist.
  ASSERT_EQ(config->Document()->GetCount(), 1);
  EXPECT_EQ(config->Document()->Get_Group(0)->Get_Lineup(), 1);
  EXPECT_EQ(config->ConfiguredCount(), 0);
  EXPECT_EQ(config->AvailableCount(), 3);
  EXPECT_FALSE(std::filesystem::exists(file));
  // So does a file without groups.
  const std::string empty = folder_.Write("empty.xml", "<tuner-config/>");
  EXPECT_EQ(Load(empty)->Document()->Get_Group(0)->Get_Lineup(), 1);
  EXPECT_EQ(ReadFile(empty), "<tuner-config/>");
}

// Two kinds of failure are told apart: a document that cannot be loaded is reported with the
// file's name in front, while a bad tuner element passes on the binding's own error. In both cases
// the file must be left unchanged.
TEST_F(TunerConfigTest, FilesThatCannotBeReadFailTheReading) {
  struct Case {
    const char* name;
    std::string text;
    bool load_failure;
  };
  // The row without "instance" names the device "Gone", which is not in the catalogue, and has a
  // valid tuner after it. The reading must still fail: an unreadable element is an error even when
  // no device could match it.
  const Case cases[] = {
      {"not well-formed", "<tuner-config><group lineup=\"1\">", true},
      {"another root", "<tuners/>", true},
      {"a tuner without \"instance\"",
       Config({"<tuner device=\"Gone\" graph=\"g\" id=\"i\"/>" + Tuner("Card", "0", "card-dvbt")}), false},
      {"a tuner with \"instance\" \"x\"", Config({Tuner("Card", "x", "card-dvbt")}), false},
      {"a tuner without \"graph\"", Config({"<tuner device=\"Card\" instance=\"0\" id=\"VEN_1\"/>"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder_.Write("tuner-configuration.xml", c.text);
    try {
      Load(file);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      const std::string prefix = "Failed to load tuner configuration file \"" + file + "\" : ";
      const std::string message = e.what();
      // The comparison works both ways: a load failure must begin with the prefix and have a
      // reason after it, and an error of the binding must not have that form.
      EXPECT_EQ(message.rfind(prefix, 0) == 0 && message.size() > prefix.size(), c.load_failure) << message;
      EXPECT_FALSE(message.empty());
    }
    EXPECT_EQ(ReadFile(file), c.text);
  }
}

// The properties and the flags are taken once and kept, so later changes to the document or to the
// graph file must not show through the same configured tuner.
TEST_F(TunerConfigTest, PropertiesAndGraphFlagsAreReadOnce) {
  const std::string file = folder_.Write(
      "tuner-configuration.xml",
      Config({"<tuner device=\"Card\" instance=\"0\" graph=\"card-dvbt\" id=\"VEN_1\"><tuner-properties>"
              "<tuner-property name=\"tuning-mode\">external</tuner-property>"
              "<tuner-property name=\"channel-digits\">4</tuner-property>"
              "<tuner-property name=\"Tuning-Mode\">internal</tuner-property>"
              "<tuner-property name=\"code-file\"/>"
              "</tuner-properties></tuner>" +
              Tuner("Card", "1", "card-analog")}));
  auto config = Load(file);
  ASSERT_EQ(config->ConfiguredCount(), 2);
  TSTVConfiguredDevice& digital = config->Configured(0);
  ComPtr<ISolvanItem> properties = digital.GetProperties();
  // The same object must come back, since edits made through an earlier pointer would otherwise be
  // lost to later callers.
  EXPECT_EQ(properties.get(), digital.GetProperties().get());
  int32_t count = 0;
  properties->get_Count(&count);
  // Four elements give three values: "Tuning-Mode" falls on "tuning-mode" without regard to case.
  // The later text "internal" replaces "external" but keeps the first place, so index 1 is still
  // "channel-digits".
  EXPECT_EQ(count, 3);
  std::string name;
  properties->get_Names(1, &name);
  EXPECT_EQ(name, "channel-digits");
  Variant value;
  properties->get_Values(Variant(std::string("TUNING-MODE")), &value);
  EXPECT_EQ(solvan::oleauto::VariantToString(value), "internal");
  properties->get_Values(Variant(std::string("code-file")), &value);
  EXPECT_EQ(solvan::oleauto::VariantToString(value), "");
  // Later edits of the document do not reach the properties already read.
  digital.Tuner()->Get_Tunerproperties()->Get_Tunerproperty(1)->SetText("9");
  properties->get_Values(Variant(std::string("channel-digits")), &value);
  EXPECT_EQ(solvan::oleauto::VariantToString(value), "4");

  EXPECT_EQ(digital.GraphFile(), folder_.File("root/tv/graphs/card-dvbt.stv-graph"));
  EXPECT_EQ(digital.GetGraphFlags(), "BDA DVB-T");
  EXPECT_TRUE(digital.HasGraphFlag("BDA"));
  EXPECT_FALSE(digital.HasGraphFlag("bda"));
  // The flags were read above, so the next check must be answered from the kept text, as the file
  // is gone.
  std::filesystem::remove(digital.GraphFile());
  EXPECT_TRUE(digital.HasGraphFlag("DVB-T"));

  TSTVConfiguredDevice& analog = config->Configured(1);
  analog.GetProperties()->get_Count(&count);
  EXPECT_EQ(count, 0);
  // This card's graph is flagged "analog", so the answer comes from its own graph file and not
  // from the first card's.
  EXPECT_FALSE(analog.HasGraphFlag("BDA"));
  EXPECT_EQ(DocumentTuners(*config), 2);
}

// Builds a document from nothing, saves it and reads it back, first through the binding and then
// through the configuration. Elements are placed by both Add and Insert, so the order in the file
// differs from the order in which they were made.
TEST_F(TunerConfigTest, ADocumentWrittenThroughTheBindingReadsBackTheSame) {
  ComPtr<IXMLTunerconfigType> doc = NewTunerconfig();
  EXPECT_EQ(doc->GetNodeName(), "tuner-config");
  ComPtr<IXMLGroupType> group = doc->Add();
  group->Set_Lineup(1);
  ComPtr<IXMLTunerType> tuner = group->Add();
  tuner->Set_Device("Card");
  tuner->Set_Instance(1);
  tuner->Set_Graph("card-analog");
  tuner->Set_Id("VEN_1");
  // The tuner is new and nobody has added a "tuning" element, so the getter must supply one that
  // can be filled and is saved with the rest. The property list below relies on the same.
  tuner->Get_Tuning()->Set_Mode("analog");
  ComPtr<IXMLTunerpropertiesType> list = tuner->Get_Tunerproperties();
  ComPtr<IXMLTunerpropertyType> country = list->Add();
  country->Set_Name("country-code");
  country->SetText("44");
  // Inserted at 0, this property comes before "country-code", although it is made after it.
  ComPtr<IXMLTunerpropertyType> mode = list->Insert(0);
  mode->Set_Name("tuning-mode");
  // The ampersand and angle brackets must be escaped in the file and come back as plain text.
  mode->SetText("external & <alt>");
  // A group inserted before the first, with a tuner of its own.
  ComPtr<IXMLGroupType> first = doc->Insert(0);
  first->Set_Lineup(2);
  ComPtr<IXMLTunerType> other = first->Insert(0);
  other->Set_Device("Other");
  other->Set_Instance(0);
  other->Set_Graph("other");
  other->Set_Id("OTHER");
  const std::string file = folder_.File("tuner-configuration.xml");
  doc->GetOwnerDocument()->SaveToFile(file);

  // The insertion at 0 leaves lineup 2 as the first group and the card's group as the second, so
  // the checks look for the card in group 1.
  ComPtr<IXMLTunerconfigType> loaded = LoadTunerconfig(file);
  ASSERT_EQ(loaded->GetCount(), 2);
  EXPECT_EQ(loaded->Get_Group(0)->Get_Lineup(), 2);
  EXPECT_EQ(loaded->Get_Group(0)->Get_Tuner(0)->Get_Device(), "Other");
  ComPtr<IXMLTunerType> read = loaded->Get_Group(1)->Get_Tuner(0);
  EXPECT_EQ(read->Get_Device() + "|" + std::to_string(read->Get_Instance()) + "|" + read->Get_Graph() + "|" +
                read->Get_Id() + "|" + read->Get_Tuning()->Get_Mode(),
            "Card|1|card-analog|VEN_1|analog");
  ComPtr<IXMLTunerpropertiesType> properties = read->Get_Tunerproperties();
  ASSERT_EQ(properties->GetCount(), 2);
  EXPECT_EQ(properties->Get_Tunerproperty(0)->Get_Name() + "=" + properties->Get_Tunerproperty(0)->GetText(),
            "tuning-mode=external & <alt>");
  EXPECT_EQ(properties->Get_Tunerproperty(1)->Get_Name() + "=" + properties->Get_Tunerproperty(1)->GetText(),
            "country-code=44");

  auto config = Load(file);
  // The card is listed first because its group is now the last one. Its instance 1 binds it to
  // bus-2.
  EXPECT_EQ(Configured(*config), (std::vector<std::string>{"Card|bus-2|card-analog", "Other|port-1|other"}));
  Variant value;
  config->Configured(0).GetProperties()->get_Values(Variant(std::string("country-code")), &value);
  EXPECT_EQ(solvan::oleauto::VariantToString(value), "44");
}

// Uses the default constructors, so the file name, the graph files and the devices all come from
// the folders set up by the environment. The configured tuner has instance 1 and so sits on folder
// b, which leaves a available.
TEST(InstalledTunerConfig, TheDataFoldersFileAndTheInstalledFileTuners) {
  const TempFolder& folder = InstallEnvironment::Folder();
  TSTVTunerConfig config;
  EXPECT_EQ(config.FileName(), folder.File("data/tuner-configuration.xml"));
  ASSERT_EQ(config.ConfiguredCount(), 1);
  EXPECT_EQ(config.Configured(0).Device().Location, folder.File("root/tv/streams/b/"));
  EXPECT_EQ(config.Configured(0).GetInstance(), 1);
  EXPECT_TRUE(config.Configured(0).HasGraphFlag("BDA"));
  ASSERT_EQ(config.AvailableCount(), 1);
  EXPECT_EQ(config.Available(0).Location, folder.File("root/tv/streams/a/"));
  // A catalogue built on its own still counts both tuners: the configuration above takes its
  // device out of its own catalogue and no other.
  EXPECT_EQ(TSTVDevices().Count(), 2);
}

// ---- The editing form ----

class TunerConfigEditTest : public TunerConfigTest {
 protected:
  // Like Load, but in the editing form, whose constructor may already write to the file.
  std::unique_ptr<TSTVTunerConfig> Edit(const std::string& file) const {
    return std::make_unique<TSTVTunerConfig>(file, CardCatalogue(folder_), TConfigForm::Editing);
  }
  // The cards without the capture device "Other", as when it is unplugged.
  std::unique_ptr<TSTVDevices> CardsOnly() const {
    // Called just for the graph files it writes; the catalogue it returns is dropped. Without them
    // both cards would be unsupported and no tuner could match.
    CardCatalogue(folder_);
    return std::make_unique<TSTVDevices>(
        TableEnumerator({{kCategoryBDAReceiver, "Card", "pci#VEN_1#bus-1"},
                         {kCategoryBDAReceiver, "Card", "pci#VEN_1#bus-2"}}),
        folder_.File("root/"));
  }
  // The value is converted to text, so a number and its digits compare alike: 3 reads as "3".
  static std::string Text(ISolvanItem* item, const std::string& name) {
    Variant value;
    item->get_Values(Variant(name), &value);
    return solvan::oleauto::VariantToString(value);
  }
  // A count of file clock ticks, of use only for comparing two readings of the same file's time.
  static int64_t ModifiedTime(const std::string& file) {
    return std::filesystem::last_write_time(file).time_since_epoch().count();
  }
};

TEST_F(TunerConfigEditTest, AMissingFileOrGroupIsWrittenAtOnce) {
  const std::string file = folder_.File("tuner-configuration.xml");
  auto config = Edit(file);
  EXPECT_EQ(config->ConfiguredCount(), 0);
  ASSERT_TRUE(std::filesystem::exists(file));
  // Read from the disk again, because the document in memory would have its group even if nothing
  // had been written.
  ComPtr<IXMLTunerconfigType> written = LoadTunerconfig(file);
  ASSERT_EQ(written->GetCount(), 1);
  EXPECT_EQ(written->Get_Group(0)->Get_Lineup(), 1);
  EXPECT_EQ(written->Get_Group(0)->GetCount(), 0);

  const std::string empty = folder_.Write("empty.xml", "<tuner-config/>");
  // The object is gone at the end of this statement, so opening the file must be enough to write
  // the group, with no call to Save().
  Edit(empty);
  ASSERT_EQ(LoadTunerconfig(empty)->GetCount(), 1);
  EXPECT_EQ(LoadTunerconfig(empty)->Get_Group(0)->Get_Lineup(), 1);
}

// First opens the file and makes calls that change nothing, then adds a tuner, fills it in and
// saves. The second part is checked both in the raw text and through the reading form.
TEST_F(TunerConfigEditTest, AddingSettingTheGraphAndAPropertyThenSaving) {
  const std::string text = Config({Tuner("card", "1", "CARD-ANALOG")});
  const std::string file = folder_.Write("tuner-configuration.xml", text);
  {
    // Without a change nothing is written, not even the time stamp.
    auto config = Edit(file);
    const int64_t before = ModifiedTime(file);
    config->Configured(0).GetProperties();
    // Without its folder and extension the path is "CARD-ANALOG", exactly the present graph, so
    // this is no change. The comparison counts letter case: "card-analog" would be one.
    config->Configured(0).SetGraph("tv/graphs/CARD-ANALOG.stv-graph");
    EXPECT_FALSE(config->IsModified());
    config->Save();
    EXPECT_EQ(ReadFile(file), text);
    EXPECT_EQ(ModifiedTime(file), before);
  }
  auto config = Edit(file);
  // The file uses the card with instance 1, which leaves the card with instance 0 and Other, in
  // that order.
  ASSERT_EQ(config->AvailableCount(), 2);
  EXPECT_EQ(config->Available(1).Name, "Other");
  const int32_t added = config->AddConfigured(1);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(config->AvailableCount(), 1);
  // Taken after the tuner was added. The list holds pointers to its tuners, so this reference
  // stays good as long as the tuner is not removed.
  TSTVConfiguredDevice& other = config->Configured(added);
  EXPECT_EQ(other.GetGraph(), "");
  EXPECT_EQ(other.Tuner()->Get_Device() + "|" + std::to_string(other.Tuner()->Get_Instance()) + "|" +
                other.Tuner()->Get_Id(),
            "Other|0|OTHER");
  EXPECT_TRUE(config->IsModified());
  ASSERT_EQ(other.GraphCount(), 1);
  // GraphName gives a full path and SetGraph keeps its bare name, so the entry of the graph list
  // can be passed on as it is.
  other.SetGraph(other.GraphName(0));
  EXPECT_EQ(other.GetGraph(), "other");
  EXPECT_THROW(other.GraphName(1), std::out_of_range);
  ComPtr<ISolvanItem> properties = other.GetProperties();
  // A number is stored as its digits. The empty value below still gets an element, so the name is
  // not lost in the file.
  properties->put_Values(Variant(std::string("serial-port")), Variant(int32_t{3}));
  properties->put_Values(Variant(std::string("code-file")), Variant());
  config->Save();
  EXPECT_FALSE(config->IsModified());

  const std::string saved = ReadFile(file);
  // The original began with an XML declaration and the saved text has none, so these checks also
  // prove that the file was really rewritten, indented by two spaces a level.
  EXPECT_EQ(saved.find("<?xml"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\n  <group lineup=\"1\">\n    <tuner "), std::string::npos) << saved;
  EXPECT_NE(saved.find("<tuner-property name=\"serial-port\">3</tuner-property>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<tuner-property name=\"code-file\"/>"), std::string::npos) << saved;
  // What the tuner service reads back.
  auto read = Load(file);
  EXPECT_EQ(Configured(*read), (std::vector<std::string>{"Card|bus-2|CARD-ANALOG", "Other|port-1|other"}));
  EXPECT_EQ(Text(read->Configured(1).GetProperties().get(), "serial-port"), "3");
}

// Follows the modified state through reading a property, changing it, setting an equal graph and
// removing a tuner, and then checks what the save leaves in the file.
TEST_F(TunerConfigEditTest, RemovingAndWhatCountsAsAChange) {
  const std::string file = folder_.Write(
      "tuner-configuration.xml",
      Config({"<tuner device=\"Card\" instance=\"0\" graph=\"card-dvbt\" id=\"VEN_1\"><tuner-properties>"
              "<tuner-property name=\"channel-digits\">4</tuner-property></tuner-properties></tuner>" +
              Tuner("Other", "0", "other", "OTHER")}));
  auto config = Edit(file);
  ASSERT_EQ(config->ConfiguredCount(), 2);
  TSTVConfiguredDevice& card = config->Configured(0);
  ComPtr<ISolvanItem> properties = card.GetProperties();
  // Building the properties fills the item with values, and that must not mark the tuner as
  // changed. The put_Values call that follows does.
  EXPECT_FALSE(config->IsModified());
  properties->put_Values(Variant(std::string("channel-digits")), Variant(std::string("3")));
  EXPECT_TRUE(config->IsModified());

  // A graph changed on a tuner whose properties were never read leaves its elements.
  TSTVConfiguredDevice& other = config->Configured(1);
  // The extension is cut off and "other" is already the graph, so the tuner stays unmodified.
  other.SetGraph("other.xml");
  EXPECT_FALSE(other.Modified());
  // The reference "other" belongs to the tuner removed here and must not be used after this line.
  config->RemoveConfigured(1);
  ASSERT_EQ(config->AvailableCount(), 2);
  // The free card at bus-2 is at index 0, and the returned device joins the end of the list at
  // index 1.
  EXPECT_EQ(config->Available(1).Name, "Other");
  EXPECT_EQ(DocumentTuners(*config), 1);
  config->Save();
  auto read = Load(file);
  EXPECT_EQ(Configured(*read), (std::vector<std::string>{"Card|bus-1|card-dvbt"}));
  EXPECT_EQ(Text(read->Configured(0).GetProperties().get(), "channel-digits"), "3");
}

// Opens and saves the file without the capture device, looks at what was written, and opens it
// once more with the device present. "Gone" is in no catalogue, so its element must be carried
// through the save too.
TEST_F(TunerConfigEditTest, AnAbsentDevicesTunerSurvivesSavesAndComesBackWithItsSettings) {
  const std::string file = folder_.Write(
      "tuner-configuration.xml",
      Config({Tuner("Card", "0", "card-dvbt") +
                  "<tuner device=\"Other\" instance=\"0\" graph=\"other\" id=\"OTHER\"><tuner-properties>"
                  "<tuner-property name=\"tuning-mode\">external</tuner-property></tuner-properties></tuner>" +
                  Tuner("Card", "1", "card-analog"),
              Tuner("Gone", "0", "gone")}));
  {
    TSTVTunerConfig unplugged(file, CardsOnly(), TConfigForm::Editing);
    ASSERT_EQ(unplugged.ConfiguredCount(), 2);
    // Of the four elements two belong to cards that are present; those of Other and Gone are set
    // aside and do not count in the document.
    EXPECT_EQ(DocumentTuners(unplugged), 2);
    // Save() does nothing without a change, so a property is set to make it write the file.
    unplugged.Configured(0).GetProperties()->put_Values(Variant(std::string("channel-digits")),
                                                        Variant(std::string("4")));
    unplugged.Save();
    // Kept in the file, not in the document.
    EXPECT_EQ(DocumentTuners(unplugged), 2);
  }
  ComPtr<IXMLTunerconfigType> written = LoadTunerconfig(file);
  ASSERT_EQ(written->GetCount(), 2);
  // The first group holds its three tuners again. Other stood between the two cards and now comes
  // after them, at index 2, because set-aside elements go back at the end of their group.
  ASSERT_EQ(written->Get_Group(0)->GetCount(), 3);
  EXPECT_EQ(written->Get_Group(0)->Get_Tuner(2)->Get_Device(), "Other");
  // While Gone was set aside its group had no tuner, yet the group must stay in the document so
  // that the element has a place to return to.
  EXPECT_EQ(written->Get_Group(1)->Get_Tuner(0)->Get_Device(), "Gone");

  auto plugged = Edit(file);
  EXPECT_EQ(Configured(*plugged),
            (std::vector<std::string>{"Card|bus-1|card-dvbt", "Card|bus-2|card-analog", "Other|port-1|other"}));
  // These properties were never read while the device was absent; they survive because the whole
  // element was kept.
  EXPECT_EQ(Text(plugged->Configured(2).GetProperties().get(), "tuning-mode"), "external");
  EXPECT_EQ(Text(plugged->Configured(0).GetProperties().get(), "channel-digits"), "4");
}

// The save goes through a temporary file next to the target, so a failure to make that file must
// leave the old text complete and the change still pending.
TEST_F(TunerConfigEditTest, ASaveThatCannotWriteLeavesTheOldFileWhole) {
  const std::string text = Config({Tuner("Card", "0", "card-dvbt")});
  const std::string file = folder_.Write("tuner-configuration.xml", text);
  auto config = Edit(file);
  // Gives the save something to do; without a change it would return before touching the disk and
  // the test would prove nothing.
  config->AddConfigured(0);
  // The save's temporary file cannot be made: a folder holds its name.
  std::filesystem::create_directories(file + ".tmp-" + std::to_string(::getpid()));
  try {
    config->Save();
    ADD_FAILURE() << "saved";
  } catch (const std::runtime_error& e) {
    // The message names the configuration file and not the temporary one.
    EXPECT_EQ(std::string(e.what()), "Failed to write \"" + file + "\"");
  }
  EXPECT_EQ(ReadFile(file), text);
  // The change still counts as pending, so a later Save() will try again.
  EXPECT_TRUE(config->IsModified());
}

// The same promise with real file tuners and the installation's folders: a tuner whose folder is
// away keeps its element, and another tuner can be added and saved meanwhile.
TEST(InstalledTunerConfig, AFileTunerFolderMovedAwayKeepsItsTunerInTheFile) {
  const TempFolder& folder = InstallEnvironment::Folder();
  const std::string file = folder.File("data/tuner-configuration.xml");
  // The installation is shared by all the tests of this program, so the text is kept here and
  // written back at the end.
  const std::string original = ReadFile(file);
  // The new place is outside "streams", so the folder is no longer found as a tuner.
  std::filesystem::rename(folder.File("root/tv/streams/b"), folder.File("root/tv/away"));
  {
    TSTVTunerConfig config(TConfigForm::Editing);
    // Folder a is now the sole tuner and has instance 0, while the file asks for instance 1.
    // Nothing matches, and the element must not slip over to a.
    EXPECT_EQ(config.ConfiguredCount(), 0);
    ASSERT_EQ(config.AvailableCount(), 1);
    const int32_t first = config.AddConfigured(0);
    config.Configured(first).SetGraph("file-dvb");
    config.Configured(first).GetProperties()->put_Values(Variant(std::string("tuning-mode")),
                                                         Variant(std::string("BDA")));
    config.Save();
  }
  // The folder must be back before the next configuration is made, because the catalogue looks for
  // its devices when it is built.
  std::filesystem::rename(folder.File("root/tv/away"), folder.File("root/tv/streams/b"));
  TSTVTunerConfig config(TConfigForm::Editing);
  ASSERT_EQ(config.ConfiguredCount(), 2);
  // The tuner added for a comes first, although the one for b was in the file before it: b's
  // element was set aside and written back at the end of the group.
  EXPECT_EQ(config.Configured(0).GetInstance(), 0);
  EXPECT_EQ(config.Configured(1).GetInstance(), 1);
  EXPECT_EQ(config.Configured(1).Device().Location, folder.File("root/tv/streams/b/"));
  // Puts the shared file back as SetUp wrote it, so that the other installation test passes in
  // whatever order the two run.
  folder.Write("data/tuner-configuration.xml", original);
}

}  // namespace
