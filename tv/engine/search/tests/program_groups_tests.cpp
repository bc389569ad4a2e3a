// Programme groups over programmes of a real listings file.
#include "tv/engine/search/program_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tv/engine/search/tests/listings_fixture.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace {

// Checks how programme groups order their keys, treat duplicates and answer lookups. Each test
// starts with an empty groups_ made by the listings object, fills it through Add with programmes
// fetched by id, and reads it back through Keys and Group. Group takes a position in the current
// key order, so the same number can mean another group once a new key has come in.
class GroupsTest : public solvan::tv::testing::SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    ASSERT_EQ(listings_->NewProgramGroups(groups_.put()), S_OK);
  }
  void TearDown() override {
    // Let go before the listings object that made it.
    groups_ = nullptr;
    SearchTest::TearDown();
  }

  ComPtr<ITVProgram> Prog(int32_t id) {
    ComPtr<ITVProgram> p;
    EXPECT_EQ(listings_->FindProgramByID(id, p.put()), S_OK);
    return p;
  }
  void Add(const Variant& key, int32_t id, bool duplicates = false) {
    // Id 0 passes a null programme, which makes a group with nothing in it. The pointer from Prog
    // lives until the call is over.
    ASSERT_EQ(groups_->Add(key, id ? Prog(id).get() : nullptr, ToVariantBool(duplicates)), S_OK);
  }
  std::vector<std::string> Keys() {
    int32_t count = 0;
    groups_->get_Count(&count);
    std::vector<std::string> keys;
    for (int32_t i = 0; i < count; ++i) {
      Variant key;
      EXPECT_EQ(groups_->get_Keys(i, &key), S_OK);
      // Keys are compared as text, so the number 5 and the text "5" look alike here.
      keys.push_back(VariantToString(key));
    }
    return keys;
  }
  std::vector<int32_t> Group(int32_t index) {
    ComPtr<ITVProgramList> list;
    EXPECT_EQ(groups_->get_Programs(index, list.put()), S_OK);
    return ProgramIds(list.get());
  }

  ComPtr<ITVProgramGroups> groups_;
};

TEST_F(GroupsTest, SortedOrFirstAppearanceOrder) {
  // Sorting is on from the start: nothing has set it yet.
  for (int k : {3, 1, 2}) Add(Variant(int32_t(k)), k);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1", "2", "3"}));

  groups_->Clear();
  groups_->put_Sorted(VARIANT_FALSE);
  for (int k : {3, 1, 2}) Add(Variant(int32_t(k)), k);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"3", "1", "2"}));
  // Sorting again reorders only at the next new key.
  groups_->put_Sorted(VARIANT_TRUE);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"3", "1", "2"}));
  // Key 2 is already there, so programme 4 joins its group and the order stays.
  Add(Variant(int32_t(2)), 4);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"3", "1", "2"}));
  // A new key sorts the older ones as well: 3, 1, 2 becomes 0, 1, 2, 3, and key 2 moves to
  // position 2.
  Add(Variant(int32_t(0)), 5);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(Group(2), (std::vector<int32_t>{2, 4}));
}

TEST_F(GroupsTest, TextKeysAndMixedKeysKeepTheTreesOrder) {
  for (const char* k : {"news", "film", "sport"}) Add(Variant(k), 1);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"film", "news", "sport"}));

  // Keys of mixed kinds: "abc" has no order against numbers and goes after
  // them; "5" and 5 are one key.
  groups_->Clear();
  Add(Variant(int32_t(10)), 1);
  Add(Variant("abc"), 2);
  Add(Variant(int32_t(2)), 3);
  Add(Variant("5"), 4);
  // Joins the group that the text "5" opened, giving programmes 4 and 6 under one key.
  Add(Variant(int32_t(5)), 6);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"2", "5", "10", "abc"}));
  EXPECT_EQ(Group(1), (std::vector<int32_t>{4, 6}));
  ComPtr<ITVProgramList> list;
  ASSERT_EQ(groups_->get_ProgramsForKey(Variant("abc"), list.put()), S_OK);
  EXPECT_EQ(ProgramIds(list.get()), (std::vector<int32_t>{2}));
}

TEST_F(GroupsTest, DuplicatesAndLookups) {
  Add(Variant("a"), 1);
  Add(Variant("a"), 1);
  EXPECT_EQ(Group(0), (std::vector<int32_t>{1}));
  // Only the duplicates flag lets the same programme in twice.
  Add(Variant("a"), 1, true);
  EXPECT_EQ(Group(0), (std::vector<int32_t>{1, 1}));
  Add(Variant("empty"), 0);
  EXPECT_EQ(Group(1), std::vector<int32_t>{});

  ComPtr<ITVProgramList> list;
  // An unknown key succeeds with a null list, while a position past the end, as below, is a
  // failure.
  ASSERT_EQ(groups_->get_ProgramsForKey(Variant("never"), list.put()), S_OK);
  EXPECT_FALSE(list);
  // The group's own list, not a copy.
  ASSERT_EQ(groups_->get_ProgramsForKey(Variant("a"), list.put()), S_OK);
  list->Add(Prog(6).get());
  EXPECT_EQ(Group(0), (std::vector<int32_t>{1, 1, 6}));
  ComPtr<ITVProgramList> beyond;
  // There are two groups, so 2 is the first position out of range.
  EXPECT_TRUE(FAILED(groups_->get_Programs(2, beyond.put())));

  // Empties the groups but keeps their keys.
  ASSERT_EQ(groups_->ClearPrograms(), S_OK);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "empty"}));
  EXPECT_EQ(Group(0), std::vector<int32_t>{});
}

TEST_F(GroupsTest, FindProgramReportsTheLastGroup) {
  Add(Variant("a"), 2);
  Add(Variant("a"), 1);
  Add(Variant("b"), 3);
  Add(Variant("c"), 4);
  Add(Variant("c"), 1);
  int32_t key = 0, index = 0;
  VARIANT_BOOL found = VARIANT_FALSE;
  ASSERT_EQ(groups_->FindProgram(1, &key, &index, &found), S_OK);
  EXPECT_EQ(found, VARIANT_TRUE);
  // Programme 1 is second in both "a" and "c", so index is 1 either way and only the key position,
  // 2 for "c", tells which group was reported.
  EXPECT_EQ(key, 2);
  EXPECT_EQ(index, 1);
  // Programme 5 is in the file but in no group: the call succeeds and both positions become -1.
  ASSERT_EQ(groups_->FindProgram(5, &key, &index, &found), S_OK);
  EXPECT_EQ(found, VARIANT_FALSE);
  EXPECT_EQ(key, -1);
  EXPECT_EQ(index, -1);
}

TEST_F(GroupsTest, CopyFromSkipsEmptyGroups) {
  ComPtr<ITVProgramGroups> source = MakeCom<TTVProgramGroups>();
  source->Add(Variant("x"), Prog(1).get(), VARIANT_FALSE);
  source->Add(Variant("empty"), nullptr, VARIANT_FALSE);
  source->Add(Variant("y"), Prog(2).get(), VARIANT_FALSE);
  Add(Variant("x"), 1);
  // Programme 1 is already under "x" and is not added again, "y" arrives as a new key, and "empty"
  // is left behind.
  ASSERT_EQ(groups_->CopyFrom(source.get(), VARIANT_FALSE), S_OK);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(Group(0), (std::vector<int32_t>{1}));
  EXPECT_TRUE(FAILED(groups_->CopyFrom(nullptr, VARIANT_FALSE)));
}

}  // namespace
