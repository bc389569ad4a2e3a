#include "foundation/objects/b_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;

namespace {

std::vector<std::string> Keys(const TBTree& t) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < t.Count(); ++i) r.push_back(t.GetKey(i));
  return r;
}

int Depth(const TBNode* n) { return n ? 1 + std::max(Depth(n->left), Depth(n->right)) : 0; }

TEST(BTree, PositionsFollowFirstSettingAndSortFollowsNames) {
  TBTree t;
  for (const char* k : {"b", "a", "c"}) t.SetValue(k, Variant(k));
  EXPECT_EQ(Keys(t), (std::vector<std::string>{"b", "a", "c"}));
  t.Sort();
  EXPECT_EQ(Keys(t), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(VariantToString(t.GetValueAt(0)), "a");
  // A name set after sorting is appended, not sorted in.
  t.SetValue("0", Variant(0));
  EXPECT_EQ(Keys(t), (std::vector<std::string>{"a", "b", "c", "0"}));
}

TEST(BTree, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  struct Case {
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"Key", "KEY"},
      {"straße", "STRASSE"},       // full Unicode folding
      {"Ärger", "äRGER"},
      {"", ""},                    // the empty name is a name
      {"\xff\xfeX", "\xff\xfex"},  // bytes that are not UTF-8 stay as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    TBTree t;
    t.SetValue(c.first, Variant(1));
    t.SetValue(c.second, Variant(2));
    EXPECT_EQ(t.Count(), 1);
    EXPECT_EQ(t.GetKey(0), c.first);
    EXPECT_EQ(VariantToInt32(t.GetValue(c.second)), 2);
    EXPECT_TRUE(t.Exists(c.first));
  }
  TBTree t;
  t.SetValue("a", Variant(1));
  EXPECT_FALSE(t.Exists("ä"));
  EXPECT_FALSE(t.Exists("a "));
  EXPECT_TRUE(t.GetValue("b").IsEmpty());
}

TEST(BTree, AsciiLookupsFollowTheFoldedOrderOfEveryKey) {
  // Punctuation between the upper and the lower case letters, bytes above
  // ASCII and a sign that folds to an ASCII letter all sit in one tree.
  const char* keys[] = {"[", "_", "a", "Zeta", "^x", "\xc3\xa9t\xc3\xa9", "\xe2\x84\xaa" "elvin", "~",
                        "ab", "A_B", "zz", "`", "@", "a\x7f", "Mid", "m"};
  TBTree t;
  for (int i = 0; i < 16; ++i) t.SetValue(keys[i], Variant(i));
  ASSERT_EQ(t.Count(), 16);
  auto upper = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(keys[i]);
    for (const std::string& name : {std::string(keys[i]), upper(keys[i]), lower(keys[i])}) {
      const Variant* v = t.Find(name);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(VariantToInt32(*v), i);
    }
  }
  EXPECT_EQ(VariantToInt32(t.GetValue("KELVIN")), 6);  // the sign's folded form, asked in ASCII
  for (const char* absent : {"b", "Y", "a_", "", "Z", "\xc3\xa9", "mi", "zzz", "{"}) EXPECT_FALSE(t.Exists(absent)) << absent;
  t.SetValue("MID", Variant(99));  // an ASCII name replaces the value of its folded twin
  EXPECT_EQ(t.Count(), 16);
  EXPECT_EQ(t.GetKey(14), "Mid");
  EXPECT_EQ(VariantToInt32(t.GetValue("mid")), 99);
}

TEST(BTree, PositionsOutOfRangeReadEmptyAndWriteNothing) {
  TBTree t;
  t.SetValue("x", Variant(7));
  for (int32_t pos : {-1, 1, 1000}) {
    SCOPED_TRACE(pos);
    EXPECT_TRUE(t.GetValueAt(pos).IsEmpty());
    EXPECT_EQ(t.GetKey(pos), "");
    t.SetValueAt(pos, Variant(9));
    EXPECT_EQ(t.Count(), 1);
    EXPECT_EQ(VariantToInt32(t.GetValueAt(0)), 7);
  }
  t.SetValueAt(0, Variant(8));
  EXPECT_EQ(VariantToInt32(t.GetValue("X")), 8);
}

TEST(BTree, ClearRecyclesNodesFromThePoolsEnd) {
  TBTree t;
  for (const char* k : {"one", "two", "three"}) t.SetValue(k, Variant(k));
  const std::vector<TBNode*> before = t.Nodes();
  t.Clear();
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.Root(), nullptr);
  EXPECT_EQ(t.GetKey(0), "");
  EXPECT_FALSE(t.Exists("one"));
  ASSERT_EQ(t.FreeNodes().size(), 3u);
  for (const TBNode* n : t.FreeNodes()) EXPECT_TRUE(n->Value.IsNull());

  t.SetValue("x", Variant(1));
  t.SetValue("y", Variant(2));
  // The pool gives its last node first: no new node is made.
  EXPECT_EQ(t.Nodes()[0], before[2]);
  EXPECT_EQ(t.Nodes()[1], before[1]);
  ASSERT_EQ(t.FreeNodes().size(), 1u);
  EXPECT_EQ(t.FreeNodes()[0], before[0]);
  EXPECT_EQ(Keys(t), (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(t.Exists("three"));  // a reused node carries only its new name
}

TEST(BTree, ClearReleasesHeldInterfaces) {
  struct Probe : IUnknown {
    int refs = 0;
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
  } probe;
  {
    TBTree t;
    t.SetValue("p", Variant(static_cast<IUnknown*>(&probe)));
    EXPECT_EQ(probe.refs, 1);
    t.Clear();
    EXPECT_EQ(probe.refs, 0);
    t.SetValue("p", Variant(static_cast<IUnknown*>(&probe)));
    t.SetValue("P", Variant(1));  // replacing releases the old value
    EXPECT_EQ(probe.refs, 0);
    t.SetValue("q", Variant(static_cast<IUnknown*>(&probe)));
  }
  EXPECT_EQ(probe.refs, 0);  // destroying the tree releases the rest
}

TEST(BTree, ByReferenceValuesAreStoredAsTheirTarget) {
  TBTree t;
  int32_t storage = 5;
  t.SetValue("n", Variant::ByRef(&storage));
  storage = 6;
  const Variant v = t.GetValue("n");
  EXPECT_FALSE(v.IsByRef());
  EXPECT_EQ(VariantToInt32(v), 5);
}

TEST(BTree, SortedNamesKeepTheTreeShallowAndSortAgreesWithALinearSort) {
  TBTree t;
  std::vector<std::string> names;
  const int n = 4096;
  for (int i = 0; i < n; ++i) {
    char buf[16];
    snprintf(buf, sizeof buf, "Name%05d", i);
    names.push_back(buf);
    t.SetValue(buf, Variant(i));
  }
  EXPECT_LE(Depth(t.Root()), 18);  // a chain would be 4096 deep
  for (int i = 0; i < n; i += 97) EXPECT_EQ(VariantToInt32(t.GetValue("NAME" + names[i].substr(4))), i);

  // Mixed case and non-ASCII names, set in reverse: Sort gives the order of
  // the name comparison, and the positions before it stay in setting order.
  TBTree m;
  const std::vector<std::string> mixed = {"zeta", "Émile", "alpha", "Beta", "_x", "émile2", "ALPHA2", "10", "9"};
  for (const std::string& s : mixed) m.SetValue(s, Variant(s));
  EXPECT_EQ(Keys(m), mixed);
  m.Sort();
  std::vector<std::string> expected = mixed;
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return TBTree::CompareNames(a, b) < 0; });
  EXPECT_EQ(Keys(m), expected);
  EXPECT_EQ(Keys(m).front(), "10");
  EXPECT_EQ(Keys(m)[3], "alpha");  // '_' before letters, then case-blind order
}

TEST(BTree, FindLinkHoldsTheNodeOrTheEmptyLink) {
  TBTree t;
  EXPECT_EQ(*t.FindLink("a"), nullptr);
  for (const char* k : {"m", "c", "x", "a"}) t.SetValue(k, Variant(k));
  TBNode** link = t.FindLink("C");
  ASSERT_NE(*link, nullptr);
  EXPECT_EQ((*link)->Key, "c");
  EXPECT_EQ(*t.FindLink("b"), nullptr);
}

}  // namespace
