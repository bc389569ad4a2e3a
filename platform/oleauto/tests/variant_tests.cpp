/*
 * Exercises the Variant value type from the outside: copying and moving, conversion between kinds,
 * comparison, interface references, by-reference values and the arrays a Variant can hold.
 * Conversion and comparison are table-driven, with a missing expected value standing for a row
 * that must raise. FakeObject supplies a COM object on the stack whose public counter lets the
 * interface tests check that references are taken and given back in balance. The by-reference
 * tests write through a Variant and then look at the plain variable behind it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "platform/com/com_error.h"
#include "platform/oleauto/oleauto.h"

using solvan::com::ComError;
using solvan::oleauto::SafeArray;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantCompare;
using solvan::oleauto::VariantConversionError;
using solvan::oleauto::VariantEquals;
using solvan::oleauto::VariantToDispatch;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::oleauto::VariantToUInt8;
using solvan::oleauto::VariantToUnknown;
using solvan::oleauto::VariantTypeName;

void PrintTo(const Variant& v, std::ostream* os) {
  *os << VariantTypeName(v.vt());
  // Some values have no text, such as Null or an array, and VariantToString throws for them; the
  // kind name alone is then printed.
  try {
    *os << " " << VariantToString(v);
  } catch (const std::exception&) {
  }
}

namespace {

// Currency is an integer count of ten-thousandths, so Cy(25000) is 2.5 and Cy(-15000) is -1.5.
Variant Cy(int64_t scaled) { return Variant(CURRENCY{scaled}); }

// A dispatch object whose default property is a fixed value; counts its references.
class FakeObject : public IDispatch {
 public:
  // An Empty value stands for an object without a default property, since Invoke then answers
  // DISP_E_MEMBERNOTFOUND.
  explicit FakeObject(Variant value = Variant()) : value_(std::move(value)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    // Both interfaces yield the same pointer, so the object has a single identity whichever way it
    // is asked for.
    if (iid == IUnknown::kIID || iid == IDispatch::kIID) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  int32_t AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, because the tests keep these objects on the stack and read refs
  // afterwards. The count starts at 0, so it equals the references held by others.
  int32_t Release() override { return --refs; }
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const std::string*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* params, Variant* result, EXCEPINFO*,
                 uint32_t*) override {
    // Only a plain read of the default property is served: the DISPID_VALUE member, the
    // property-get flag and no arguments.
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || params->cArgs != 0) return DISP_E_MEMBERNOTFOUND;
    if (value_.IsEmpty()) return DISP_E_MEMBERNOTFOUND;
    *result = value_;
    return S_OK;
  }
  int32_t refs = 0;

 private:
  Variant value_;
};

TEST(VariantValue, CopiesMovesAndSwapsKeepTheirTexts) {
  // One text is short and one long because std::string commonly keeps short text inside the object
  // and long text on the heap, and a move has to handle both.
  const std::string long_text(100, 'x');
  Variant a("ab"), b(long_text);
  a.swap(b);
  EXPECT_EQ(a.str(), long_text);
  EXPECT_EQ(b.str(), "ab");
  Variant c = std::move(b);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(c.str(), "ab");
  // Self-assignment must not destroy the text before it is copied.
  c = c;
  EXPECT_EQ(c.str(), "ab");
  c = a;
  // Overwriting the source shows that c holds a text of its own.
  a = Variant(1);
  EXPECT_EQ(c.str(), long_text);

  // Assigning one of its own elements replaces an array held by the Variant.
  Variant list(SafeArray::OfVariants({Variant("first"), Variant(long_text)}));
  list = std::move(list.array().Variants()[1]);
  EXPECT_EQ(list.str(), long_text);
  Variant again(SafeArray::OfVariants({Variant("first")}));
  // The element is an lvalue here, so this takes the copy assignment, while the case above takes
  // the move assignment; both read from an array that the assignment destroys.
  again = again.array().Variants()[0];
  EXPECT_EQ(again.str(), "first");
}

struct ConversionCase {
  const char* what;
  Variant in;
  VARTYPE to;
  std::optional<Variant> expected;  // none: the conversion raises
  // Compared only in rows without an expected value; there it is both the code carried by the
  // exception and the HRESULT returned by VariantChangeType.
  HRESULT error = 0;
};

TEST(VariantConversion, FollowsTheAutomationRules) {
  const double kBig = 3e9;
  // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, for doubles, texts and
  // currency alike. 1.23456 is 12345.6 ten-thousandths and becomes 12346. True is -1 as a number,
  // whose low byte is 255. The overflow rows sit at or beyond a limit: 128 is one above the signed
  // byte range, and 2^63 is one above the largest Int64, which a double cannot tell from 2^63.
  const ConversionCase cases[] = {
      {"numeric text", "5", VT_I4, Variant(5)},
      {"spaces and fraction", " 12.5 ", VT_R8, Variant(12.5)},
      {"exponent", "1e3", VT_I4, Variant(1000)},
      {"exact 64-bit text", "9223372036854775807", VT_I8, Variant(int64_t(9223372036854775807LL))},
      {"exact unsigned 64-bit text", "18446744073709551615", VT_UI8,
       Variant(std::numeric_limits<uint64_t>::max())},
      {"half to even down", 2.5, VT_I4, Variant(2)},
      {"half to even up", 3.5, VT_I4, Variant(4)},
      {"negative half", -2.5, VT_I4, Variant(-2)},
      {"above half", 2.5000001, VT_I4, Variant(3)},
      {"text with half", "2.5", VT_I2, Variant(int16_t(2))},
      {"currency half", Cy(25000), VT_I4, Variant(2)},
      {"currency half up", Cy(35000), VT_I4, Variant(4)},
      {"currency from double", 1.23456, VT_CY, Cy(12346)},
      {"boolean text", true, VT_BSTR, Variant("True")},
      {"boolean text false", false, VT_BSTR, Variant("False")},
      {"boolean number", true, VT_I4, Variant(-1)},
      {"boolean into byte sets every bit", true, VT_UI1, Variant(uint8_t(255))},
      {"text true", " TRUE ", VT_BOOL, Variant(true)},
      {"text number to boolean", "0", VT_BOOL, Variant(false)},
      {"number to boolean", 0.5, VT_BOOL, Variant(true)},
      {"empty to number", Variant(), VT_I4, Variant(0)},
      {"empty to text", Variant(), VT_BSTR, Variant("")},
      {"integer text", -42, VT_BSTR, Variant("-42")},
      {"double text", 0.1, VT_BSTR, Variant("0.1")},
      {"double text keeps every digit", 1.0 / 3, VT_BSTR, Variant("0.3333333333333333")},
      {"large double text", 1e20, VT_BSTR, Variant("1E+20")},
      {"single text", 0.1f, VT_BSTR, Variant("0.1")},
      {"currency text", Cy(-15000), VT_BSTR, Variant("-1.5")},
      {"date text", Variant::FromDate(45000.5), VT_BSTR, Variant("2023-03-15 12:00:00")},
      {"text date", "2023-03-15 12:00", VT_DATE, Variant::FromDate(45000.5)},
      {"number to date", 5, VT_DATE, Variant::FromDate(5)},
      {"null to null", Variant::Null(), VT_NULL, Variant::Null()},
      {"anything to variant", "x", VT_VARIANT, Variant("x")},
      // Failures.
      {"word to integer", "abc", VT_I4, std::nullopt, DISP_E_TYPEMISMATCH},
      {"empty text to integer", "", VT_I4, std::nullopt, DISP_E_TYPEMISMATCH},
      {"comma is no decimal point", "1,5", VT_R8, std::nullopt, DISP_E_TYPEMISMATCH},
      {"trailing garbage", "12abc", VT_I4, std::nullopt, DISP_E_TYPEMISMATCH},
      {"no infinity text", "inf", VT_R8, std::nullopt, DISP_E_TYPEMISMATCH},
      {"null to number", Variant::Null(), VT_I4, std::nullopt, DISP_E_TYPEMISMATCH},
      {"null to text", Variant::Null(), VT_BSTR, std::nullopt, DISP_E_TYPEMISMATCH},
      {"yes is no boolean", "yes", VT_BOOL, std::nullopt, DISP_E_TYPEMISMATCH},
      {"error to number", Variant::Missing(), VT_I4, std::nullopt, DISP_E_TYPEMISMATCH},
      {"300 to byte", 300, VT_UI1, std::nullopt, DISP_E_OVERFLOW},
      {"negative to byte", -1, VT_UI1, std::nullopt, DISP_E_OVERFLOW},
      {"128 to signed byte", 128, VT_I1, std::nullopt, DISP_E_OVERFLOW},
      {"3e9 to integer", kBig, VT_I4, std::nullopt, DISP_E_OVERFLOW},
      {"2^63 to Int64", 9223372036854775808.0, VT_I8, std::nullopt, DISP_E_OVERFLOW},
      {"not a number to integer", std::numeric_limits<double>::quiet_NaN(), VT_I4, std::nullopt, DISP_E_OVERFLOW},
      {"huge text", "1e400", VT_R8, std::nullopt, DISP_E_OVERFLOW},
      {"tiny text is zero", "1e-400", VT_R8, Variant(0.0)},
      {"too large for single", 1e39, VT_R4, std::nullopt, DISP_E_OVERFLOW},
      {"too large for currency", 1e18, VT_CY, std::nullopt, DISP_E_OVERFLOW},
      {"beyond year 9999", 3e6, VT_DATE, std::nullopt, DISP_E_OVERFLOW},
      {"unsigned 64 to signed", Variant(std::numeric_limits<uint64_t>::max()), VT_I8, std::nullopt,
       DISP_E_OVERFLOW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.expected) {
      Variant got = c.in.ChangeType(c.to);
      // The kind is compared separately because VariantEquals converts between kinds: the text "5"
      // would pass as equal to the Integer 5.
      EXPECT_EQ(got.vt(), c.expected->vt());
      EXPECT_TRUE(VariantEquals(got, *c.expected)) << ::testing::PrintToString(got);
    } else {
      try {
        c.in.ChangeType(c.to);
        ADD_FAILURE() << "no error";
      } catch (const VariantConversionError& e) {
        EXPECT_EQ(e.code(), c.error);
      }
      // The same conversion through the HRESULT interface has to report the code as its return
      // value and not by throwing.
      Variant out(7);
      EXPECT_EQ(VariantChangeType(&out, c.in, c.to), c.error);
    }
  }
}

// The message names the source kind first and the target second, and overflow has a wording of its
// own. A plain int argument is an Integer, hence that name for 300.
TEST(VariantConversion, ErrorsNameBothKinds) {
  try {
    VariantToInt32(Variant("abc"));
    FAIL();
  } catch (const VariantConversionError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Integer)");
  }
  try {
    VariantToUInt8(Variant(300));
    FAIL();
  } catch (const VariantConversionError& e) {
    EXPECT_STREQ(e.what(), "Overflow while converting variant of type (Integer) into type (Byte)");
  }
}

struct CompareCase {
  const char* what;
  Variant a, b;
  std::optional<int> order;  // sign of VariantCompare(a, b); none: raises
};

TEST(VariantComparison, ConvertsBetweenKindsAndKeepsEmptyAndNullApart) {
  // Empty sorts before Null and Null before other values, so neither is converted to 0 or "" for
  // the comparison. The row with 9223372036854775807 and 9223372036854775808 needs integer
  // arithmetic: as doubles both are 2^63 and would compare equal. Two texts compare as texts, so
  // "10" comes before "9", but a text against a number compares as a number.
  const CompareCase cases[] = {
      {"text equals number", "5", 5, 0},
      {"text is case-sensitive", "A", "a", -1},
      {"texts compare as texts", "10", "9", -1},
      {"text against number compares numbers", "10", 9, 1},
      {"integer and double", 5, 5.0, 0},
      {"byte and Int64", uint8_t(200), int64_t(-3), 1},
      {"exact beyond double precision", int64_t(9223372036854775807LL), uint64_t(9223372036854775808ULL), -1},
      {"boolean is -1", true, -1, 0},
      {"boolean against its text", true, "True", 0},
      {"currency against double", Cy(15000), 1.5, 0},
      {"date against its text", Variant::FromDate(45000.5), "2023-03-15 12:00:00", 0},
      {"empty equals empty", Variant(), Variant(), 0},
      {"null equals null", Variant::Null(), Variant::Null(), 0},
      {"empty before null", Variant(), Variant::Null(), -1},
      {"empty is not zero", Variant(), 0, -1},
      {"empty is not empty text", Variant(), "", -1},
      {"null before any value", Variant::Null(), -1000, -1},
      {"null is not empty text", "", Variant::Null(), 1},
      {"word against number", "abc", 5, std::nullopt},
      {"error against number", Variant::Missing(), 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.order) {
      int got = VariantCompare(c.a, c.b);
      // Reduces the result to -1, 0 or 1, because only its sign is part of the contract.
      EXPECT_EQ((got > 0) - (got < 0), *c.order);
      // Swapping the operands must flip the sign, which catches rules that look at the kind of one
      // side only.
      int back = VariantCompare(c.b, c.a);
      EXPECT_EQ((back > 0) - (back < 0), -*c.order);
      EXPECT_EQ(VariantEquals(c.a, c.b), *c.order == 0);
    } else {
      // Values that cannot be compared raise in both functions; VariantEquals does not answer
      // false for them.
      EXPECT_THROW(VariantCompare(c.a, c.b), VariantConversionError);
      EXPECT_THROW(VariantEquals(c.a, c.b), VariantConversionError);
    }
  }
}

TEST(VariantInterfaces, HoldCountedReferencesAndCompareByIdentity) {
  FakeObject obj(Variant(42));
  {
    Variant v(static_cast<IDispatch*>(&obj));
    EXPECT_EQ(obj.refs, 1);
    Variant copy = v;
    EXPECT_EQ(obj.refs, 2);
    // A move hands the reference over, so the count stays at 2 and copy is left Empty.
    Variant moved = std::move(copy);
    EXPECT_EQ(obj.refs, 2);
    EXPECT_TRUE(VariantEquals(v, moved));
    // The same object held as Dispatch and as Unknown is equal, since the object's identity
    // decides and not the kind.
    EXPECT_TRUE(VariantEquals(v, Variant(static_cast<IUnknown*>(&obj))));
    FakeObject other;
    EXPECT_FALSE(VariantEquals(v, Variant(static_cast<IDispatch*>(&other))));
    // Gives back the reference of v; the one left belongs to moved and goes at the end of the
    // block.
    v = Variant(1);
    EXPECT_EQ(obj.refs, 1);
  }
  EXPECT_EQ(obj.refs, 0);
}

TEST(VariantInterfaces, ObjectsStandForTheirDefaultValue) {
  FakeObject answer(Variant("42"));
  Variant v(static_cast<IDispatch*>(&answer));
  // Two steps are involved: the object's default property is read through Invoke and gives the
  // text "42", which is then converted to a number.
  EXPECT_EQ(VariantToInt32(v), 42);
  EXPECT_TRUE(VariantEquals(v, 42));
  FakeObject none;
  // Neither an object without a default property nor a null pointer has a value to convert, so
  // both raise.
  EXPECT_THROW(VariantToString(Variant(static_cast<IDispatch*>(&none))), VariantConversionError);
  EXPECT_THROW(VariantToString(Variant(static_cast<IDispatch*>(nullptr))), VariantConversionError);
  // Asking for the interface itself returns the object and does not go through its default
  // property.
  EXPECT_EQ(VariantToUnknown(v).get(), static_cast<IUnknown*>(&answer));
  EXPECT_EQ(VariantToDispatch(Variant()).get(), nullptr);
}

TEST(VariantByRef, ReadsAndWritesCallerStorage) {
  int32_t i = 5;
  Variant ref = Variant::ByRef(&i);
  EXPECT_TRUE(ref.IsByRef());
  EXPECT_EQ(ref.vt(), VT_I4 | VT_BYREF);
  EXPECT_TRUE(ref.IsOrdinal());
  EXPECT_EQ(ref.Deref().vt(), VT_I4);
  EXPECT_EQ(VariantToString(ref), "5");
  // The text is converted to the kind of the target, so i receives the number 7.
  ref.AssignThroughRef("7");
  EXPECT_EQ(i, 7);

  uint8_t b = 9;
  // 300 does not fit a byte. The conversion comes before the store, so b keeps 9.
  EXPECT_THROW(Variant::ByRef(&b).AssignThroughRef(300), VariantConversionError);
  EXPECT_EQ(b, 9);

  std::string s;
  Variant::ByRef(&s).AssignThroughRef(true);
  EXPECT_EQ(s, "True");

  VARIANT_BOOL flag = VARIANT_FALSE;
  // Any non-zero number is true, and what gets stored is VARIANT_TRUE, not the 1 that was passed
  // in.
  Variant::ByRefBool(&flag).AssignThroughRef(1);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(Variant::ByRefBool(&flag).Deref().vt(), VT_BOOL);

  DATE d = 0;
  // DATE is a plain double, so the pointer type alone could not say that a date is meant; the
  // named builder records the kind.
  Variant::ByRefDate(&d).AssignThroughRef("2023-03-15");
  EXPECT_EQ(d, 45000.0);

  // A Variant slot takes any value as it is, and a slot holding a reference writes through it.
  Variant slot;
  // The slot receives the current value of i, 7 at this point, and not a reference to it; hence
  // the plain VT_I4 below.
  Variant::ByRef(&slot).AssignThroughRef(Variant::ByRef(&i));
  EXPECT_EQ(slot.vt(), VT_I4);
  Variant via = Variant::ByRef(&i);
  // via already holds a reference to i, so the 11 passes through both levels and via itself stays
  // a reference.
  Variant::ByRef(&via).AssignThroughRef(11);
  EXPECT_EQ(i, 11);
  EXPECT_EQ(VariantToInt32(Variant::ByRef(&via)), 11);

  Variant holds_number(3);
  // For a reference to a Variant the answer depends on the value in the slot, here an Integer.
  EXPECT_TRUE(Variant::ByRef(&holds_number).IsOrdinal());

  EXPECT_THROW(Variant(1).AssignThroughRef(2), std::logic_error);
  // A slot that refers to itself fails instead of looping.
  Variant self;
  self = Variant::ByRef(&self);
  EXPECT_THROW(self.Deref(), VariantConversionError);
  EXPECT_THROW(self.AssignThroughRef(1), VariantConversionError);
}

TEST(VariantByRef, InterfaceSlotsOwnOneReference) {
  FakeObject first, second;
  IDispatch* slot = &first;
  // The slot owns one reference, which a raw pointer does not take by itself, so it is counted by
  // hand.
  first.AddRef();
  Variant::ByRef(&slot).AssignThroughRef(Variant(static_cast<IDispatch*>(&second)));
  EXPECT_EQ(slot, &second);
  EXPECT_EQ(first.refs, 0);
  EXPECT_EQ(second.refs, 1);
  {
    // Reading the slot takes a reference of its own, given back at the end of the block.
    Variant read = Variant::ByRef(&slot).Deref();
    EXPECT_EQ(second.refs, 2);
  }
  // Empty becomes a null interface pointer, and the slot's last reference is released.
  Variant::ByRef(&slot).AssignThroughRef(Variant());
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(second.refs, 0);
}

TEST(SafeArrayValue, KeepsLowerBoundAndCopiesDeeply) {
  // Three elements from lower bound 5 have the indexes 5, 6 and 7, so index 6 is "b".
  Variant v(SafeArray::OfStrings({"a", "b", "c"}, 5));
  EXPECT_EQ(v.vt(), VT_ARRAY | VT_BSTR);
  Variant copy = v;
  copy.array().Put(6, "changed");
  EXPECT_EQ(copy.array().LowerBound(), 5);
  EXPECT_EQ(copy.array().UpperBound(), 7);
  EXPECT_EQ(VariantToString(v.array().Get(6)), "b");
  EXPECT_EQ(VariantToString(copy.array().Get(6)), "changed");
  EXPECT_FALSE(VariantEquals(v, copy));

  // Converting to an array of Variants keeps the bounds and the elements.
  Variant as_variants = v.ChangeType(VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(as_variants.array().LowerBound(), 5);
  EXPECT_TRUE(VariantEquals(as_variants, v));
  EXPECT_THROW(VariantToString(v), VariantConversionError);
}

TEST(SafeArrayValue, ChecksIndexesAndElementKinds) {
  // Lower bound -1 with two elements gives the indexes -1 and 0. UInts() counts from zero instead,
  // so index -1 is found at UInts()[0].
  SafeArray a(VT_UI4, -1, 2);
  EXPECT_EQ(a.Count(), 2u);
  a.Put(-1, "12");
  EXPECT_EQ(a.UInts()[0], 12u);
  // Index 0 is valid, but -1 does not fit an unsigned element; the next two lines fail on the
  // index itself.
  EXPECT_THROW(a.Put(0, -1), VariantConversionError);
  EXPECT_THROW(a.Put(1, 0), ComError);
  EXPECT_THROW(a.Get(-2), ComError);
  EXPECT_THROW(a.Strings(), std::logic_error);
  EXPECT_THROW(SafeArray(VT_I4, 0, 1), std::invalid_argument);
  // The second element would have index 2147483648, which does not fit a 32-bit index.
  EXPECT_THROW(SafeArray(VT_VARIANT, std::numeric_limits<int32_t>::max(), 2), std::invalid_argument);

  // Elements own their values: a reference put in is read at once.
  int32_t i = 3;
  SafeArray vars(VT_VARIANT, 0, 1);
  vars.Put(0, Variant::ByRef(&i));
  i = 4;
  EXPECT_EQ(vars.Get(0).vt(), VT_I4);
  EXPECT_EQ(VariantToInt32(vars.Get(0)), 3);

  SafeArray empty;
  EXPECT_EQ(empty.UpperBound(), -1);
  EXPECT_THROW(empty.Get(0), ComError);
}

}  // namespace
