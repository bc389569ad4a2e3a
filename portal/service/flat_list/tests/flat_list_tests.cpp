/*
 * Checks the flat-list reader from the outside: each reply goes through ParseFlatList, and the
 * resulting list is written out as one string to compare. Parse returns that string together with
 * the error text, so a test can look at the items kept and at the failure in one step. The cases
 * cover naming and nesting, a broken document and external entities.
 */
#include "portal/service/flat_list/flat_list_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/objects/intf_object.h"
#include "testing/suite_typelib_env.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace {

// "name=value;..." per item, items joined by "|".
std::string Dump(ISolvanItemList* list) {
  // Values appear in the order the item holds them, so the expected strings check the order as
  // well. Two items with only an id give "id=1|id=2".
  std::string out;
  int32_t count = 0;
  solvan::objects::OleCheck(list->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    solvan::objects::OleCheck(list->get_Items(i, item.put()));
    int32_t values = 0;
    solvan::objects::OleCheck(item->get_Count(&values));
    if (i > 0) out += "|";
    for (int32_t v = 0; v < values; ++v) {
      std::string name;
      Variant value;
      solvan::objects::OleCheck(item->get_Names(v, &name));
      solvan::objects::OleCheck(item->get_Values(Variant(v), &value));
      out += (v > 0 ? ";" : "") + name + "=" + VariantToString(value);
    }
  }
  return out;
}

// The items and the error ("" when none) of one reply.
std::pair<std::string, std::string> Parse(const std::string& reply, const std::string& element) {
  std::istringstream stream(reply);
  ComPtr<ISolvanItemList> list;
  std::string error;
  try {
    ParseFlatList(stream, element, list);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  // The list is dumped even after an error, which shows the items read before it.
  return {list ? Dump(list.get()) : "no list", error};
}

// Values go in when an element ends, so in the case with "deep" the inner b is stored before a. In
// the tag case the third tag has no text, so y stays, while its attribute replaces 1 with 2.
TEST(FlatListTest, RepliesBecomeItems) {
  struct {
    const char* reply;
    const char* element;
    const char* items;
  } cases[] = {
      {"<r><Album id=\"1\"><Caption>A</Caption><owner id=\"7\">Photo Club</owner></Album><Album id=\"2\"/></r>",
       "Album", "id=1;Caption=A;owner=Photo Club;owner.id=7|id=2"},
      // Local names, compared exactly.
      {"<x:Photo xmlns:x=\"u\" x:id=\"3\"/>", "Photo", "id=3"},
      {"<x:Photo xmlns:x=\"u\" id=\"3\"/>", "photo", ""},
      {"<r><other/></r>", "Photo", ""},
      // A blank text adds no value, its attributes still go in.
      {"<Photo><size w=\"2\" h=\"1\">  \n\t </size></Photo>", "Photo", "size.w=2;size.h=1"},
      // Depth plays no part; the last value of a name wins.
      {"<Photo><a>x<b>deep</b></a></Photo>", "Photo", "b=deep;a=x"},
      {"<Photo><tag>x</tag><tag n=\"1\">y</tag><tag n=\"2\"/></Photo>", "Photo", "tag=y;tag.n=2"},
      // A nested occurrence starts its own item; after its end nothing of the outer one is stored.
      {"<r><Photo id=\"1\"><t>a</t><Photo id=\"2\"><t>b</t></Photo><after>lost</after></Photo><Photo id=\"3\"/></r>",
       "Photo", "id=1;t=a|id=2;t=b|id=3"},
      // Entities of the document itself expand.
      {"<Photo title=\"a &amp; b\"><c>&lt;x&gt;</c></Photo>", "Photo", "title=a & b;c=<x>"},
  };
  for (const auto& c : cases) {
    const auto [items, error] = Parse(c.reply, c.element);
    EXPECT_EQ(items, c.items) << c.reply;
    EXPECT_EQ(error, "") << c.reply;
  }
}

TEST(FlatListTest, ABrokenReplyRaisesAndKeepsTheItemsBeforeTheBreak) {
  const auto [items, error] = Parse("<r><Photo id=\"1\"><t>a</t></Photo><Photo id=\"2\"><t>b</Photo></r>", "Photo");
  // The second item has its id because attributes of the occurrence are stored at its start. The t
  // inside it is never closed, so its text b is not stored.
  EXPECT_EQ(items, "id=1;t=a|id=2");
  // rfind with position 0 matches only at the start, so this tests the prefix; the next check
  // wants a reason after it.
  EXPECT_EQ(error.rfind("Failed to parse data from stream : ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("Failed to parse data from stream : ").size());
}

TEST(FlatListTest, OutsideEntitiesAreNotRead) {
  solvan::testing::TempFolder folder("flat");
  const std::string secret = folder.File("secret.txt");
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the parse.
  std::ofstream(secret) << "SECRET";
  const auto [items, error] =
      Parse("<!DOCTYPE r [<!ENTITY ext SYSTEM \"file://" + secret + "\">]><r><Photo id=\"1\">[&ext;]<t>&ext;</t></Photo></r>",
            "Photo");
  // Whether the parse raises an error is left open; the content of the file must appear neither in
  // the items nor in the message.
  EXPECT_EQ(items.find("SECRET"), std::string::npos) << items;
  EXPECT_EQ(error.find("SECRET"), std::string::npos) << error;
}

}  // namespace
