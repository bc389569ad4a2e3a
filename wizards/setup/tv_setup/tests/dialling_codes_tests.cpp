/*
 * Checks the list of countries and dialling codes that FillDiallingCodes puts into a dictionary.
 * The value of a row is the caption to show, and its key goes to DiallingCodeOf, which takes the
 * code out of it. One test goes through the filled list for size, order, unique keys and a few
 * known codes. The other gives DiallingCodeOf keys of its own, with and without a valid number.
 */
#include "wizards/setup/tv_setup/dialling_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "foundation/objects/item.h"
#include "testing/suite_typelib_env.h"

namespace {

using solvan::com::ComPtr;
using solvan::oleauto::VariantToString;
using solvan::wizards::tvsetup::DiallingCodeOf;
using solvan::wizards::tvsetup::FillDiallingCodes;
using solvan::wizards::tvsetup::kDiallingCodeRows;

TEST(DiallingCodes, TheChoicesInDisplayOrderWithTheirCodes) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  FillDiallingCodes(item.get());
  ASSERT_EQ(item->Count(), 218);
  ASSERT_EQ(kDiallingCodeRows, 218);
  EXPECT_EQ(item->GetName(0), "1-1");

  // What the properties page makes of the rows: caption and id.
  struct Choice {
    std::string caption;
    int32_t id;
  };
  std::vector<Choice> choices;
  std::set<std::string> keys;
  for (int32_t i = 0; i < item->Count(); ++i) {
    const std::string key = item->GetName(i);
    // insert() reports a key already seen with second == false. Canada and the United States both
    // have code 1, so the part before the dash has to tell their keys apart.
    EXPECT_TRUE(keys.insert(key).second) << key;
    choices.push_back({VariantToString(item->GetValueAt(i)), DiallingCodeOf(key)});
  }
  const Choice first[] = {{"United States", 1}, {"Canada", 1}, {"Spain", 34}, {"Albania", 355}};
  for (size_t i = 0; i < std::size(first); ++i) {
    EXPECT_EQ(choices[i].caption, first[i].caption);
    EXPECT_EQ(choices[i].id, first[i].id) << first[i].caption;
  }
  auto code_of = [&](const std::string& name) {
    for (const Choice& c : choices)
      if (c.caption == name) return c.id;
    // None of the codes expected below is -1, so a missing caption fails the comparison.
    return -1;
  };
  EXPECT_EQ(code_of("Czechoslovakia"), 42);
  EXPECT_EQ(code_of("Guantanamo Bay"), 5399);
  EXPECT_EQ(code_of("Zimbabwe"), 263);
  EXPECT_EQ(code_of("Libyan Arab People's Socialist Jamahiriya"), 218);
  // Canada stores what the United States stores.
  EXPECT_EQ(code_of("Canada"), code_of("United States"));
  // After the first three the names run in alphabetical order.
  for (size_t i = 4; i < choices.size(); ++i) EXPECT_LT(choices[i - 1].caption, choices[i].caption) << i;
}

TEST(DiallingCodes, AKeyWithoutANumberRaisesTheConversionError) {
  const std::pair<const char*, const char*> cases[] = {{"5-", "'' is not a valid integer value"},
                                                       {"5-x1", "'x1' is not a valid integer value"}};
  for (const auto& [key, message] : cases) {
    try {
      DiallingCodeOf(key);
      ADD_FAILURE() << key;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_EQ(DiallingCodeOf("84-5399"), 5399);
}

}  // namespace
