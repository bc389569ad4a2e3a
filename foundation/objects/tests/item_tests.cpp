/*
 * Exercises the dictionary item, an ordered set of named values that can be reached by name or by
 * position. The tests cover how the kind of a key selects the entry, how changes are signalled and
 * gathered between BeginUpdate and EndUpdate, how values are copied between items, and how items
 * behave through COM and late binding. Subclasses of the item observe or disturb it from inside:
 * one counts the signals and one fails while being read. The helper functions read items back
 * through the public interface, so the checks see what a host would see.
 */
#include "foundation/objects/item.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/objects/tests/item_test_env.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::ErrorInfo;
using solvan::oleauto::GetErrorInfo;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;

namespace {

// An item that counts the change signals reaching DoChanged.
class TCountingItem : public TDictionary {
 public:
  TCountingItem() : TDictionary(ISolvanItem::kIID, true) {}
  int changes = 0;

 protected:
  // Counting happens in the virtual method and not in OnChange, so a test can watch both routes
  // separately.
  void DoChanged() override { ++changes; }
};

ComPtr<TCountingItem> NewCountingItem() { return MakeCom<TCountingItem>(); }

// Returns the names in position order, which lets a test check order and spelling together.
std::vector<std::string> Names(ISolvanItem* item) {
  int32_t n = 0;
  OleCheck(item->get_Count(&n));
  std::vector<std::string> r(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) OleCheck(item->get_Names(i, &r[static_cast<size_t>(i)]));
  return r;
}

Variant Get(ISolvanItem* item, const Variant& key) {
  Variant v;
  OleCheck(item->get_Values(key, &v));
  return v;
}

class ItemTest : public ItemTestBase {};

TEST_F(ItemTest, FirstSpellingStaysAndTheLastValueWins) {
  auto item = TDictionary::CreateCounted();
  ASSERT_EQ(item->put_Values(Variant("Title"), Variant(1)), S_OK);
  // Names are matched without regard to case, so this overwrites the first entry and adds none.
  ASSERT_EQ(item->put_Values(Variant("TITLE"), Variant(2)), S_OK);
  EXPECT_EQ(Names(item.get()), (std::vector<std::string>{"Title"}));
  EXPECT_EQ(VariantToInt32(Get(item.get(), Variant("title"))), 2);
  VARIANT_BOOL exists = VARIANT_FALSE;
  ASSERT_EQ(item->Exists("tItLe", &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
}

TEST_F(ItemTest, TheKeysKindChoosesBetweenNameAndPosition) {
  auto item = TDictionary::CreateCounted();
  // Position 0 of an empty item is out of range, which reads as Empty and not as an error.
  EXPECT_TRUE(Get(item.get(), Variant(int32_t{0})).IsEmpty());  // empty item

  // The name "3" sits at position 0, so reading by name and reading by position cannot be
  // confused: text "3" finds it, while integer 3 is past the end.
  item->SetValue("3", Variant("by name"));
  item->SetValue("b", Variant("second"));
  int32_t one = 1;
  std::string name = "b";
  struct Case {
    const char* what;
    Variant key;
    const char* expected;  // null: Empty
  };
  // Integer kinds and booleans are positions, and true is -1, so it finds nothing. Floating values
  // and dates are neither names nor positions, even when whole. Cut to 32 bits, 1 << 32 would
  // become 0 and wrongly find the first entry, so large values must be checked before they are
  // narrowed.
  const Case cases[] = {
      {"integer 0", Variant(int32_t{0}), "by name"},
      {"16-bit 1", Variant(int16_t{1}), "second"},
      {"unsigned byte 1", Variant(uint8_t{1}), "second"},
      {"64-bit 1", Variant(int64_t{1}), "second"},
      {"false", Variant(false), "by name"},
      {"true (-1)", Variant(true), nullptr},
      {"text 3", Variant("3"), "by name"},
      {"text B", Variant("B"), "second"},
      {"text 0", Variant("0"), nullptr},
      {"floating 1.5", Variant(1.5), nullptr},
      {"floating 1.0", Variant(1.0), nullptr},
      {"date", Variant::FromDate(1.0), nullptr},
      {"Empty", Variant(), nullptr},
      {"Null", Variant::Null(), nullptr},
      {"position 3", Variant(int32_t{3}), nullptr},
      {"beyond 32 bits", Variant(int64_t{1} << 32), nullptr},
      {"huge unsigned", Variant(~uint64_t{0}), nullptr},
      {"integer by reference", Variant::ByRef(&one), "second"},
      {"text by reference", Variant::ByRef(&name), "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Variant v = Get(item.get(), c.key);
    if (c.expected)
      EXPECT_EQ(VariantToString(v), c.expected);
    else
      EXPECT_TRUE(v.IsEmpty());
  }
}

TEST_F(ItemTest, PutByKeyKindAndWhatItSignals) {
  struct Case {
    const char* what;
    Variant key;
    std::vector<std::string> names;
    const char* at0;
    int changes;
  };
  // A key that is a name or a position signals once, even if the position is out of range and
  // nothing is stored. A key of another kind is ignored without a signal. Only names can add
  // entries.
  const Case cases[] = {
      {"new name", Variant("d"), {"a", "b", "c", "d"}, "a", 1},
      {"existing name", Variant("A"), {"a", "b", "c"}, "new", 1},
      {"position 0", Variant(int32_t{0}), {"a", "b", "c"}, "new", 1},
      {"position 5", Variant(int32_t{5}), {"a", "b", "c"}, "a", 1},  // nothing changes, still signals
      {"position -1", Variant(int32_t{-1}), {"a", "b", "c"}, "a", 1},
      {"floating key", Variant(0.0), {"a", "b", "c"}, "a", 0},
      {"Empty key", Variant(), {"a", "b", "c"}, "a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto item = NewCountingItem();
    for (const char* n : {"a", "b", "c"}) item->SetValue(n, Variant(n));
    // Filling the item has already signalled three times, so the count restarts here.
    item->changes = 0;
    ASSERT_EQ(item->put_Values(c.key, Variant("new")), S_OK);
    EXPECT_EQ(Names(item.get()), c.names);
    EXPECT_EQ(VariantToString(item->GetValueAt(0)), c.at0);
    EXPECT_EQ(item->changes, c.changes);
  }
}

TEST_F(ItemTest, GetValueDefUsesTheDefaultOnlyForEmpty) {
  auto item = TDictionary::CreateCounted();
  item->SetValue("null", Variant::Null());
  item->SetValue("empty", Variant());
  item->SetValue("zero", Variant(0));
  item->SetValue("text", Variant(""));
  struct Case {
    const char* name;
    VARTYPE vt;
  };
  // The default 42 is a VT_I4, so that type marks the cases where it was used. A stored Empty is
  // treated like an absent name, while Null and the empty text are returned as they are.
  const Case cases[] = {{"null", VT_NULL}, {"empty", VT_I4}, {"absent", VT_I4}, {"zero", VT_I4}, {"text", VT_BSTR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variant v;
    ASSERT_EQ(item->GetValueDef(c.name, Variant(42), &v), S_OK);
    EXPECT_EQ(v.vt(), c.vt);
  }
  Variant v;
  ASSERT_EQ(item->GetValueDef("absent", Variant(42), &v), S_OK);
  EXPECT_EQ(VariantToInt32(v), 42);
  // The stored 0 has the same type as the default, so only its value shows that the default was
  // not used.
  ASSERT_EQ(item->GetValueDef("zero", Variant(42), &v), S_OK);
  EXPECT_EQ(VariantToInt32(v), 0);
}

TEST_F(ItemTest, UpdateBracketsGatherChangesIntoOneSignal) {
  auto item = NewCountingItem();
  int listened = 0;
  item->OnChange = [&](TDictionary* sender) {
    EXPECT_EQ(sender, item.get());
    ++listened;
  };

  // An unmatched EndUpdate signals and leaves the counter at 0.
  ASSERT_EQ(item->EndUpdate(), S_OK);
  EXPECT_EQ(item->changes, 1);
  EXPECT_EQ(item->UpdateCount(), 0);

  item->changes = listened = 0;
  // Brackets nest, and the ten puts and the Clear inside them produce a single signal when the
  // outer bracket closes.
  item->BeginUpdate();
  item->BeginUpdate();
  for (int i = 0; i < 10; ++i) item->put_Values(Variant("n" + std::to_string(i)), Variant(i));
  item->Clear();
  item->EndUpdate();
  EXPECT_EQ(item->changes, 0);  // still one bracket open
  item->EndUpdate();
  EXPECT_EQ(item->changes, 1);
  EXPECT_EQ(listened, 1);

  // Clear signals; Sort does not.
  item->changes = 0;
  item->SetValue("x", Variant(1));
  item->Sort();
  item->Clear();
  // SetValue and Clear account for one signal each, and Sort adds none.
  EXPECT_EQ(item->changes, 2);
}

TEST_F(ItemTest, AFailingListenerNeitherStopsDoChangedNorFailsTheSetter) {
  auto item = NewCountingItem();
  // The exception stays inside the signalling: the value is already stored, DoChanged still runs
  // and the setter reports S_OK.
  item->OnChange = [](TDictionary*) { throw std::runtime_error("listener broke"); };
  EXPECT_EQ(item->put_Values(Variant("a"), Variant(1)), S_OK);
  EXPECT_EQ(item->changes, 1);
  EXPECT_EQ(VariantToInt32(item->GetValue("a")), 1);
}

// An item of another implementation whose reading fails at one position.
class TBrokenItem : public TDictionary {
 public:
  TBrokenItem() : TDictionary(ISolvanItem::kIID, true) {}
  // Only reading by position 1 fails; names and other positions go to the base class. The kind is
  // tested first, so a text key is never converted to a number.
  HRESULT get_Values(const Variant& key, Variant* value) override {
    if (key.IsOrdinal() && VariantToInt32(key) == 1)
      return Safe([] { throw std::runtime_error("unreadable"); }, value);
    return TDictionary::get_Values(key, value);
  }
};

TEST_F(ItemTest, CopyFromMergesByNameThroughTheSourcesInterface) {
  auto target = NewCountingItem();
  target->SetValue("keep", Variant("mine"));
  target->SetValue("Shared", Variant("old"));
  // A null source is accepted and changes nothing.
  EXPECT_EQ(target->CopyFrom(nullptr), S_OK);
  EXPECT_EQ(target->Count(), 2);

  auto source = TDictionary::CreateCounted();
  source->SetValue("new", Variant(1));
  source->SetValue("SHARED", Variant("new"));
  target->changes = 0;
  ASSERT_EQ(target->CopyFrom(source.get()), S_OK);
  // "SHARED" updates the existing entry, which keeps its place and spelling, and "new" is appended
  // at the end.
  EXPECT_EQ(Names(target.get()), (std::vector<std::string>{"keep", "Shared", "new"}));
  EXPECT_EQ(VariantToString(target->GetValue("shared")), "new");
  EXPECT_EQ(target->changes, 2);  // one per copied entry

  // Copying an item into itself changes nothing.
  ASSERT_EQ(target->CopyFrom(target.get()), S_OK);
  EXPECT_EQ(Names(target.get()), (std::vector<std::string>{"keep", "Shared", "new"}));

  // A source that fails midway: an error result, the entries before it stay.
  auto broken = MakeCom<TBrokenItem>();
  for (const char* n : {"first", "second", "third"}) broken->SetValue(n, Variant(n));
  auto into = TDictionary::CreateCounted();
  // The copy reads the source by position and in order: "first" is stored, position 1 fails, and
  // "third" is never reached. There is no rollback.
  EXPECT_EQ(into->CopyFrom(broken.get()), E_UNEXPECTED);
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "unreadable");
  EXPECT_EQ(Names(into.get()), (std::vector<std::string>{"first"}));
}

TEST_F(ItemTest, CopyItemValuesExceptSkipsListedNamesInAsciiCase) {
  auto source = TDictionary::CreateCounted();
  for (const char* n : {"Name", "id", "title", "Émile", "year"}) source->SetValue(n, Variant(n));
  auto dest = TDictionary::CreateCounted();
  dest->SetValue("year", Variant("dest"));
  // The list is compared without regard to ASCII case, so "name" drops "Name" and "ID" drops "id".
  // The entry "year" is overwritten where it stands, which is why it comes first below.
  CopyItemValuesExcept(dest.get(), source.get(), {"name", "ID", "émile"});
  // "Émile" is kept: only ASCII letters fold here.
  EXPECT_EQ(Names(dest.get()), (std::vector<std::string>{"year", "title", "Émile"}));
  EXPECT_EQ(VariantToString(dest->GetValue("year")), "year");

  // A null destination or source makes the call do nothing.
  CopyItemValuesExcept(nullptr, source.get(), {});
  CopyItemValuesExcept(dest.get(), nullptr, {});
  EXPECT_EQ(dest->Count(), 3);
}

TEST_F(ItemTest, BothIdentifiersShareOneMethodTableAndDispatchWorks) {
  auto item = TDictionary::CreateCounted();
  ComPtr<ISolvanItem> as_item = item.As<ISolvanItem>();
  ComPtr<IUpdatableItem> as_updatable = item.As<IUpdatableItem>();
  ASSERT_TRUE(as_item && as_updatable);
  // IUpdatableItem extends ISolvanItem, so one pointer can serve both identifiers and no second
  // table is needed.
  EXPECT_EQ(static_cast<ISolvanItem*>(as_updatable.get()), as_item.get());

  ComPtr<IDispatch> disp = item.As<IDispatch>();
  ASSERT_TRUE(disp);
  // In a property put the new value comes last, after the key. The integer key below then reads
  // the same entry by position.
  CallByName(disp.get(), "Values", DISPATCH_PROPERTYPUT, {Variant("Artist"), Variant("someone")});
  EXPECT_EQ(VariantToString(CallByName(disp.get(), "Values", DISPATCH_PROPERTYGET, {Variant(int32_t{0})})),
            "someone");
  EXPECT_EQ(VariantToInt32(CallByName(disp.get(), "Count", DISPATCH_PROPERTYGET, {})), 1);
}

TEST_F(ItemTest, UncountedItemsLiveUntilTheirOwnerFreesThem) {
  std::unique_ptr<TDictionary> item = TDictionary::CreateUncounted();
  EXPECT_FALSE(item->RefCounted());
  {
    // The smart pointer's release must not free the item, which belongs to the unique_ptr.
    // Otherwise the calls after the block would use freed memory and the owner would delete it
    // twice.
    ComPtr<ISolvanItem> ref(item.get());
  }
  item->SetValue("still", Variant(true));
  EXPECT_EQ(item->Count(), 1);
}

}  // namespace
