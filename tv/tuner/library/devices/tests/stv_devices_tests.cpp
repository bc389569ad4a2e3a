// The device catalogue over file-backed tuner folders and over tables of
// devices handed through the enumerator's interface, with graph files of a
// test root.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "tv/tuner/devices/file_tuner.h"
#include "tv/tuner/library/devices/stv_devices.h"
#include "tv/tuner/library/devices/tests/catalogue_fixture.h"

using namespace solvan::tv::devices;
using solvan::testing::TempFolder;
using solvan::tv::testing::Describe;
using solvan::tv::testing::GraphText;
using solvan::tv::testing::TableEnumerator;
using solvan::tv::testing::TTableDevice;

namespace {

// Name is joined to "tv/graphs/" with its extension as given, so a row can also plant a file such
// as "d.xml" that the catalogue must pass over.
struct TGraphFile {
  std::string Name;
  std::string Text;
};

// Folder b is written before a, yet a must come out as instance 0 and b as 1, so the numbering
// cannot follow the order of creation. The file "other.stv-graph" names the right device but
// carries the id "another", and so must be missing from both lines.
TEST(DeviceCatalogue, TwoFolderTunersAreTwoInstancesOfOneDeviceInAStableOrder) {
  TempFolder folder("catalogue-folders");
  folder.Write("streams/b/506000.ts", "");
  folder.Write("streams/a/506000.ts", "");
  folder.Write("root/tv/graphs/file.stv-graph", GraphText(kFileTunerName, {kFileTunerId}));
  folder.Write("root/tv/graphs/other.stv-graph", GraphText(kFileTunerName, {"another"}));
  // The folders are answered for the BDA category alone; another category gets an empty list, so
  // the two tuners come from a single pass.
  auto enumerate = [&](const GUID& category) {
    return category == kCategoryBDAReceiver ? EnumerateFileTuners({folder.File("streams/")})
                                            : std::vector<TDeviceInfo>{};
  };
  TSTVDevices first(enumerate, folder.File("root/"));
  const std::string a = folder.File("streams/a/"), b = folder.File("streams/b/");
  EXPECT_EQ(Describe(first), (std::vector<std::string>{"Solvan File Tuner|file-tuner|" + a + "|0|file.stv-graph",
                                                       "Solvan File Tuner|file-tuner|" + b + "|1|file.stv-graph"}));
  EXPECT_EQ(first.UnsupportedCount(), 0);
  // A second enumeration (after a reboot, say) numbers the same folders alike.
  TSTVDevices second(enumerate, folder.File("root/"));
  // The described text holds name, id, location, instance and graph names, so a swap of the two
  // instances would show here.
  EXPECT_EQ(Describe(second), Describe(first));
}

// Each row gives devices and graph files and expects lines of the form
// "Name|Id|Location|Instance|graphs". In the first row "CARD" with "ven_1" repeats the BDA card's
// name and id in other letter case and is dropped although its location is bus-2, while VEN_2 is a
// device of its own and becomes instance 1.
TEST(DeviceCatalogue, DetectionAndGraphFilesTable) {
  const GUID bda = kCategoryBDAReceiver, capture = kCategoryCapture;
  struct Case {
    const char* name;
    std::vector<TTableDevice> devices;
    std::vector<TGraphFile> graphs;  // none: no tv/graphs folder at all
    std::vector<std::string> supported;
    std::vector<std::string> unsupported;
  };
  // In the second row "a#b#c#d" gives id b and location c, and the fourth part is ignored. "a#b"
  // has too few parts and gives an empty id, so the graph file with id "b" does not serve "One". A
  // device element with no id attribute does not count as one with an empty id, which leaves
  // "Unserved" without a graph.
  const Case cases[] = {
      {"a device of both passes with one key is listed once, from the BDA pass",
       {{bda, "Card", "pci#VEN_1#bus-1"}, {capture, "CARD", "usb#ven_1#bus-2"}, {capture, "Card", "pci#VEN_2#bus-3"}},
       {{"card.stv-graph", GraphText("card", {"ven_1", "VEN_2"})}},
       {"Card|VEN_1|bus-1|0|card.stv-graph", "Card|VEN_2|bus-3|1|card.stv-graph"},
       {}},
      {"display names split at \"#\"; an empty id is served only by an element with an empty id",
       {{bda, "Split", "a#b#c#d"}, {bda, "Bare", "a"}, {bda, "One", "a#b"}, {bda, "Unserved", "x"}},
       {{"bare.stv-graph", GraphText("Bare", {""})},
        {"one.stv-graph", GraphText("One", {"b"})},
        {"split.stv-graph", GraphText("split", {"B"})},
        {"unserved.stv-graph", "<graph device=\"Unserved\"><device/></graph>"}},
       {"Split|b|c|0|split.stv-graph", "Bare|||0|bare.stv-graph"},
       {"Unserved|||0|", "One|||0|"}},
      {"a root \"Graph\", a root without \"device\" and broken files serve nothing",
       {{bda, "Card", "x#id#l"}},
       {{"a.stv-graph", "<Graph device=\"Card\"><device id=\"id\"/></Graph>"},
        {"b.stv-graph", "<graph><device id=\"id\"/></graph>"},
        {"c.stv-graph", "<graph device=\"Card\"><device id=\"id\">"},
        {"d.xml", GraphText("Card", {"id"})},
        {"e.stv-graph", GraphText("Card", {"id"})}},
       {"Card|id|l|0|e.stv-graph"},
       {}},
      {"a root naming the device whose elements carry another id does not serve it",
       {{bda, "Card", "x#id#l"}},
       {{"card.stv-graph", GraphText("Card", {"other", "id-2"})}},
       {},
       {"Card|id|l|0|"}},
      {"files serve in name order",
       {{bda, "Card", "x#id#l"}},
       {{"z.stv-graph", GraphText("Card", {"id"})}, {"m.stv-graph", GraphText("Card", {"ID"})}},
       {"Card|id|l|0|m.stv-graph,z.stv-graph"},
       {}},
      {"without a tv/graphs folder every device is unsupported, last detected first",
       {{bda, "One", "x#1#l"}, {bda, "Two", "x#2#l"}, {capture, "Three", "x#3#l"}},
       {},
       {},
       {"Three|3|l|0|", "Two|2|l|0|", "One|1|l|0|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root("catalogue-table");
    // A row without graph files writes nothing here, so the tv/graphs folder does not exist at
    // all, as the last row needs.
    for (const TGraphFile& g : c.graphs) root.Write("tv/graphs/" + g.Name, g.Text);
    // A folder below tv/graphs is not looked into.
    if (!c.graphs.empty()) root.Write("tv/graphs/sub/deep.stv-graph", GraphText("Card", {"id", "VEN_1"}));
    TSTVDevices catalogue(TableEnumerator(c.devices), root.Path());
    EXPECT_EQ(Describe(catalogue), c.supported);
    EXPECT_EQ(Describe(catalogue.Unsupported()), c.unsupported);
  }
}

TEST(DeviceCatalogue, OnlyAFailedEnumerationFailsTheCatalogue) {
  TempFolder root("catalogue-failure");
  // The return type must be spelled out: a body that just throws would be deduced as void and
  // would not fit the enumerator's type.
  auto failing = [](const GUID&) -> std::vector<TDeviceInfo> { throw std::runtime_error("no bus"); };
  try {
    TSTVDevices catalogue(failing, root.Path());
    FAIL() << "built";
  } catch (const std::runtime_error& e) {
    // The caller sees the catalogue's own message and not the enumerator's "no bus".
    EXPECT_STREQ(e.what(), "Failed to enumerate devices");
  }
  // Devices without a name or a display name are passed over.
  TSTVDevices catalogue(TableEnumerator({{kCategoryBDAReceiver, "", "a#b#c"}, {kCategoryBDAReceiver, "N", ""}}),
                        root.Path());
  // The sum shows that the two devices are in neither list, not merely moved to the unsupported
  // one.
  EXPECT_EQ(catalogue.Count() + catalogue.UnsupportedCount(), 0);
  EXPECT_THROW(catalogue.Item(0), std::out_of_range);
}

}  // namespace
