// Frequency lists read from files in a folder, as the DVB scan offers and
// loads them; and the lists the installation ships.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "tv/tuner/library/frequencies/frequency_lists.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::TempFolder;

namespace {

// Each entry as "name=value name=value ...", in value order.
std::vector<std::string> Entries(ISolvanItemList* list) {
  // The list is read through its own interface into plain strings, so a failed comparison prints
  // readable entries and nothing in the result refers back to the list.
  std::vector<std::string> out;
  int32_t count = 0;
  list->get_Count(&count);
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    list->get_Items(i, item.put());
    int32_t values = 0;
    item->get_Count(&values);
    std::string text;
    for (int32_t v = 0; v < values; ++v) {
      std::string name;
      item->get_Names(v, &name);
      Variant value;
      // The value is looked up by the name just read, not by index, so the text shows what a
      // lookup of that name returns.
      item->get_Values(Variant(name), &value);
      // The blank goes before every value but the first. An item without values therefore becomes
      // an empty string, which the empty sr case relies on.
      text += (v ? " " : "") + name + "=" + VariantToString(value);
    }
    out.push_back(text);
  }
  return out;
}

// Wraps the sources in the root element the reader insists on; under another root name a file
// offers no sources.
std::string List(const std::string& sources) {
  return "<?xml version=\"1.0\"?>\n<frequencies>" + sources + "</frequencies>\n";
}

class FrequencyListsTest : public ::testing::Test {
 protected:
  // The temporary list pointer lives until the end of the full expression, long enough for Entries
  // to copy everything out.
  std::vector<std::string> Load(const std::string& name, const std::string& mask = "*.dvbs") {
    return Entries(LoadFrequencies(folder_.Path(), mask, name).get());
  }
  std::vector<std::string> Names(const std::string& mask) {
    return GetFrequencySourceNames(folder_.Path(), mask)->Strings();
  }

  TempFolder folder_{"frequency-lists"};
};

// The sr element is itself a child of its source and passes through the entry loop. With variants
// present it is dropped for having no attributes, so 3 entries and 2 variants give 6 items. An
// empty sr yields no variants, so it is added like any entry and shows as "" in second place.
TEST_F(FrequencyListsTest, EntriesOfASource) {
  struct Case {
    const char* what;
    const char* source;
    std::vector<std::string> entries;
  } cases[] = {
      {"without variants: the entries in document order",
       "<f cf='1' p='H'/><f cf='2'/><!-- note --><f cf='3' p='V'/>",
       {"cf=1 p=H", "cf=2", "cf=3 p=V"}},
      {"each entry with each variant, a variant value replacing the entry's",
       "<f cf='1' r='9'/><f cf='2'/><f cf='3'/><sr><v r='27500'/><v r='22000' m='qpsk'/></sr>",
       {"cf=1 r=27500", "cf=1 r=22000 m=qpsk", "cf=2 r=27500", "cf=2 r=22000 m=qpsk", "cf=3 r=27500",
        "cf=3 r=22000 m=qpsk"}},
      {"an empty sr: an entry without values where it stands",
       "<f cf='1'/><sr/><f cf='2'/><f cf='3'/>",
       {"cf=1", "", "cf=2", "cf=3"}},
      {"no child: nothing", "", {}},
  };
  // Every case overwrites the same file. Under separate names the sources called S would add up,
  // and variants from one case would combine with the entries of the next.
  for (const auto& c : cases) {
    folder_.Write("list.dvbs", List(std::string("<source name='S'>") + c.source + "</source>"));
    EXPECT_EQ(Load("S"), c.entries) << c.what;
  }
}

TEST_F(FrequencyListsTest, NamesAreOfferedThatCannotBeLoaded) {
  folder_.Write("a.dvbt", List("<source name='A  B'><f cf='1'/></source><source NAME='Upper'><f cf='2'/></source>"
                               "<source><f cf='3'/></source><source name=' Berlin '><f cf='4'/></source>"));
  // The upper-case extension still matches "*.dvbt", as the expected name "Second" shows.
  folder_.Write("b.DVBT", List("<source name='Second'><f cf='5'/></source>"));
  folder_.Write("c.dvbc", List("<source name='Cable'><f cf='6'/></source>"));
  // This file does not parse and the next has a different root element; both are passed over
  // without stopping the files around them.
  folder_.Write("d.dvbt", "not a list");
  folder_.Write("e.dvbt", "<list><source name='Other root'/></list>");
  folder_.Write("sub/f.dvbt", List("<source name='Below'><f cf='7'/></source>"));
  // Names come back as written, with their blanks kept and an empty string for the source that has
  // no name.
  EXPECT_EQ(Names("*.dvbt"), (std::vector<std::string>{"A  B", "Upper", "", " Berlin ", "Second"}));
  // The wanted name is compared with the source's blanks collapsed, and the
  // attribute is "name" exactly.
  EXPECT_EQ(Load("A  B", "*.dvbt"), std::vector<std::string>{});
  EXPECT_EQ(Load("A B", "*.dvbt"), std::vector<std::string>{"cf=1"});
  EXPECT_EQ(Load("Upper", "*.dvbt"), std::vector<std::string>{});
  // Blanks at either end are trimmed before the comparison, so " Berlin " is found as "Berlin".
  EXPECT_EQ(Load("Berlin", "*.dvbt"), std::vector<std::string>{"cf=4"});
  EXPECT_EQ(Load("Cable", "*.dvbt"), std::vector<std::string>{});
  EXPECT_EQ(Names("*.dvbs"), std::vector<std::string>{});
}

TEST_F(FrequencyListsTest, EveryFileWithTheSourceAddsItsEntriesInNameOrder) {
  // File 2 is written before file 1, so the expected order can come only from sorting by name.
  folder_.Write("2.dvbs", List("<source name='S'><f cf='3'/></source>"));
  // The sr follows the entries here, yet both get r=5, because a source's variants are collected
  // before its entries are combined.
  folder_.Write("1.dvbs", List("<source name='S'><f cf='1'/><f cf='2'/><sr><v r='5'/></sr></source>"));
  folder_.Write("3.dvbs", List("<source name='T'><f cf='9'/></source>"));
  // The variants of the first file still stand for the second.
  EXPECT_EQ(Load("S"), (std::vector<std::string>{"cf=1 r=5", "cf=2 r=5", "cf=3 r=5"}));
}

TEST_F(FrequencyListsTest, EntitiesReadNothingOutsideTheFile) {
  // The content is a well-formed entry, so if the entity were expanded it would show up as an
  // extra "cf=666".
  folder_.Write("secret.txt", "<f cf='666'/>");
  // The references stay entity nodes, which are not elements and so give no entries. The declared
  // default for bw must not appear either, or the result would be "cf=1 bw=7".
  folder_.Write("list.dvbs", "<?xml version='1.0'?>\n<!DOCTYPE frequencies [\n<!ENTITY ext SYSTEM \"" +
                                 folder_.File("secret.txt") + "\">\n<!ENTITY net SYSTEM \"http://127.0.0.1:9/x\">\n"
                                 "<!ATTLIST f bw CDATA '7'>\n]>\n"
                                 "<frequencies><source name='S'><f cf='1'/>&ext;&net;</source></frequencies>\n");
  EXPECT_EQ(Load("S"), std::vector<std::string>{"cf=1"});
  EXPECT_EQ(Names("*.dvbs"), std::vector<std::string>{"S"});
}

// Uses no fixture, because it reads the lists from the staged installation rather than from files
// it writes.
TEST(StagedFrequencyLists, ShipTheDebianScanTables) {
  const std::string folder = std::string(SOLVAN_STAGE_DIR) + "/tv/tuning/";
  auto names = GetFrequencySourceNames(folder, "*.dvbt");
  EXPECT_GE(names->IndexOf("de-Berlin"), 0);
  auto berlin = Entries(LoadFrequencies(folder, "*.dvbt", "de-Berlin").get());
  // An ASSERT ends the test here, since calling front() on an empty vector would be undefined.
  ASSERT_FALSE(berlin.empty());
  EXPECT_EQ(berlin.front(), "cf=506000 bw=8 m=q16");
  auto astra = Entries(LoadFrequencies(folder, "*.dvbs", "Astra-19.2E").get());
  ASSERT_FALSE(astra.empty());
  EXPECT_EQ(astra.front(), "cf=11362000 p=H r=22000");
  EXPECT_GT(GetFrequencySourceNames(folder, "*.dvbc")->Count(), 0);
}

}  // namespace
