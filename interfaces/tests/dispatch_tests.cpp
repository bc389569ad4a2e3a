/*
 * Drives late-bound calls through solvan_dispatch::Invoke into a counting fixture object and
 * checks conversion, write-back, argument mapping and failure reports. Most calls go through Call,
 * which finds the DISPID by name, reverses the arguments and passes the fixture's table; a thunk
 * then reaches a Fixture method, whose answer returns in the result Variant or the caller's own
 * variables. SetUp has to load the type library before Id or Call can work. The object, the
 * exception record and the argument position are shared by the calls of one test.
 */
#include "interfaces/dispatch.h"

#include <gtest/gtest.h>

#include <map>

#include "interfaces/fixture.h"
#include "platform/com/com_error.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateToText;
using solvan::oleauto::SetErrorInfo;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::typelib::LoadTypeLibFile;

namespace solvan_dispatch {
// The fixture lies outside the suite, so its table goes to the Invoke overload that takes one.
const InvokeTable* FindFixtureInvokeTable(const GUID& iid);
}

namespace {

using solvan_dispatch::Invoke;

// A fixture object with plain counting; IDispatch itself is not under test here.
class Fixture final : public IFixtureMore {
 public:
  // One pointer answers all four identifiers, which relies on IFixtureMore's method table
  // beginning with those of its bases.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IUnknown::kIID || iid == IDispatch::kIID || iid == IFixture::kIID || iid == IFixtureMore::kIID) {
      *out = static_cast<IFixtureMore*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  int32_t AddRef() override { return ++refs; }
  // The count is copied to n first, because refs no longer exists once the object has deleted
  // itself.
  int32_t Release() override {
    int32_t n = --refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const std::string*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }

  // The first two parameters are read and written; changed is the method's result, so callers pass
  // two arguments and find the flag in the result Variant.
  HRESULT Exchange(int32_t* number, std::string* text, VARIANT_BOOL* changed) override {
    *number = *number * 2;
    *text += "!";
    *changed = VARIANT_TRUE;
    return S_OK;
  }
  // Joins all six converted parameters with slashes so that one string shows each conversion.
  // std::to_string prints six decimals, so 2.5 appears as 2.500000.
  HRESULT Describe(int32_t n, VARIANT_BOOL flag, const std::string& s, double d, DATE when, const Variant& v,
                   std::string* text) override {
    *text = std::to_string(n) + "/" + (flag ? "T" : "F") + "/" + s + "/" + std::to_string(d) + "/" +
            DateToText(when) + "/" + VariantToString(v);
    return S_OK;
  }
  // The map's operator[] adds a default Variant for an unknown name, so a get succeeds even before
  // any put.
  HRESULT get_Item(const std::string& name, Variant* value) override {
    *value = items[name];
    return S_OK;
  }
  HRESULT put_Item(const std::string& name, const Variant& value) override {
    items[name] = value;
    return S_OK;
  }
  // The error information must be set before returning, since Invoke fills the exception record
  // from it when the method fails.
  HRESULT Fail(int32_t code) override {
    SetErrorInfo(IFixture::kIID, "failed on purpose", 7);
    return code;
  }
  // A new Fixture starts at zero references; the AddRef here is the one handed to the caller.
  HRESULT Child(IFixture** child) override {
    *child = new Fixture;
    (*child)->AddRef();
    return S_OK;
  }
  HRESULT Take(IFixture* other, int32_t* seen, std::string* name) override {
    *seen = other ? 1 : 0;
    *name = other == this ? "self" : "other";
    return S_OK;
  }
  HRESULT Extra(int32_t* value) override {
    *value = 42;
    return S_OK;
  }

  // Starts at zero, so the first holder brings it to 1. Public so that a test can check for leaked
  // references.
  int32_t refs = 0;
  std::map<std::string, Variant> items;
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = LoadTypeLibFile(FIXTURE_TYPELIB);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // info_.
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(IFixtureMore::kIID, info_.put()), S_OK);
    obj_ = new Fixture;
  }

  // Uses EXPECT because ASSERT needs a function returning void; after a failed lookup the caller
  // still gets an identifier and goes on.
  DISPID Id(const std::string& name) {
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(info_->GetIDsOfNames(&name, 1, &id), S_OK) << name;
    return id;
  }
  // Arguments in the caller's order; reversed here as IDispatch expects them.
  HRESULT Call(const std::string& name, uint16_t flags, std::vector<Variant> args, Variant* result = nullptr,
               std::vector<DISPID> named = {}) {
    // The Variants are copied, but a by-reference one still points at the caller's variable, so
    // write-back reaches it.
    std::vector<Variant> rg(args.rbegin(), args.rend());
    // Names pair with the reversed array: named[0] belongs to the last entry of args.
    DISPPARAMS p{rg.data(), named.data(), uint32_t(rg.size()), uint32_t(named.size())};
    // No argument has position 999, so finding it afterwards shows that Invoke reported no
    // position.
    arg_err_ = 999;
    return Invoke(static_cast<IFixtureMore*>(obj_.get()), info_.get(), solvan_dispatch::FindFixtureInvokeTable(IFixtureMore::kIID),
                  Id(name), flags, &p, result, &excep_, &arg_err_);
  }

  ComPtr<ITypeLib> lib_;
  ComPtr<ITypeInfo> info_;
  ComPtr<Fixture> obj_;
  EXCEPINFO excep_;
  uint32_t arg_err_ = 0;
};

TEST_F(DispatchTest, ByReferenceIntegerAndStringAreWrittenBack) {
  int32_t number = 21;
  std::string text = "hi";
  Variant result;
  // The lower-case name also checks that the lookup ignores case.
  ASSERT_EQ(Call("exchange", DISPATCH_METHOD, {Variant::ByRef(&number), Variant::ByRef(&text)}, &result), S_OK);
  EXPECT_EQ(number, 42);
  EXPECT_EQ(text, "hi!");
  EXPECT_EQ(result.vt(), VT_BOOL);
  EXPECT_TRUE(VariantToBool(result));

  // A by-reference Variant slot takes the written value as it is.
  Variant slot(std::string("5"));
  Variant text_slot(std::string("x"));
  ASSERT_EQ(Call("Exchange", DISPATCH_METHOD, {Variant::ByRef(&slot), Variant::ByRef(&text_slot)}), S_OK);
  // The text "5" is converted to 5 and doubled; the slot then holds the integer 10, no longer
  // text.
  EXPECT_EQ(slot.vt(), VT_I4);
  EXPECT_EQ(VariantToInt32(slot), 10);
  EXPECT_EQ(text_slot.str(), "x!");

  // [in, out] passed by value: the call works and nothing is written.
  ASSERT_EQ(Call("Exchange", DISPATCH_METHOD, {Variant(int32_t(3)), Variant("v")}, &result), S_OK);

  // [out] needs a reference.
  EXPECT_EQ(Call("Take", DISPATCH_METHOD, {Variant(), Variant(int32_t(0)), Variant::ByRef(&text)}),
            DISP_E_TYPEMISMATCH);
  // Reversed, name is at 0, seen at 1 and other at 2; seen was passed by value.
  EXPECT_EQ(arg_err_, 1u);
}

TEST_F(DispatchTest, ArgumentsAreConvertedByTheAutomationRules) {
  Variant result;
  ASSERT_EQ(Call("Describe", DISPATCH_METHOD,
                 {Variant("12"), Variant(int32_t(1)), Variant(int32_t(5)), Variant("2.5"),
                  Variant("2024-03-01 10:30:00"), Variant(int32_t(3))},
                 &result),
            S_OK);
  EXPECT_EQ(result.str(), "12/T/5/2.500000/2024-03-01 10:30:00/3");

  struct Case {
    const char* what;
    std::vector<Variant> args;
    HRESULT hr;
    uint32_t arg_err;  // position in rgvarg: the last argument is 0
  };
  // With six arguments the position is 5 minus the parameter's index: n gives 5, and when, at
  // index 4, gives 1.
  const Case cases[] = {
      {"text for a number", {Variant("abc"), Variant(true), Variant(""), Variant(0.0), Variant(0.0), Variant()},
       DISP_E_TYPEMISMATCH, 5},
      {"too large", {Variant(int64_t(1) << 40), Variant(true), Variant(""), Variant(0.0), Variant(0.0), Variant()},
       DISP_E_OVERFLOW, 5},
      {"not a date", {Variant(1), Variant(true), Variant(""), Variant(0.0), Variant("soon"), Variant()},
       DISP_E_TYPEMISMATCH, 1},
      // The fixture's own conversion of a Null fails inside the method.
      {"method raises", {Variant(1), Variant(true), Variant(""), Variant(0.0), Variant(0.0), Variant::Null()},
       DISP_E_EXCEPTION, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call("Describe", DISPATCH_METHOD, c.args), c.hr);
    EXPECT_EQ(arg_err_, c.arg_err);
  }
}

TEST_F(DispatchTest, ArgumentCountsNamesAndKindsAreChecked) {
  EXPECT_EQ(Call("Exchange", DISPATCH_METHOD, {Variant(1)}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call("Extra", DISPATCH_METHOD, {Variant(1)}), DISP_E_BADPARAMCOUNT);
  // Extra also gets one argument too many here, yet the answer is about the member: the kind is
  // matched before the count.
  EXPECT_EQ(Call("Extra", DISPATCH_PROPERTYPUT, {Variant(1)}), DISP_E_MEMBERNOTFOUND);
  DISPPARAMS none;
  EXPECT_EQ(Invoke(static_cast<IFixtureMore*>(obj_.get()), info_.get(),
                   solvan_dispatch::FindFixtureInvokeTable(IFixtureMore::kIID), 555, DISPATCH_METHOD, &none, nullptr,
                   nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);

  // Property put with the value named DISPID_PROPERTYPUT, then get; a method
  // called with the method and get flags together, as scripts do.
  {
    // Named arguments come first in rgvarg, so the value 9 precedes the positional key.
    Variant rg[2] = {Variant(int32_t(9)), Variant("k")};
    DISPID named[1] = {DISPID_PROPERTYPUT};
    DISPPARAMS p{rg, named, 2, 1};
    ASSERT_EQ(Invoke(static_cast<IFixtureMore*>(obj_.get()), info_.get(),
                     solvan_dispatch::FindFixtureInvokeTable(IFixtureMore::kIID), Id("Item"), DISPATCH_PROPERTYPUT, &p,
                     nullptr, nullptr, nullptr),
              S_OK);
  }
  Variant result;
  ASSERT_EQ(Call("Item", DISPATCH_PROPERTYGET, {Variant("k")}, &result), S_OK);
  EXPECT_EQ(VariantToInt32(result), 9);
  ASSERT_EQ(Call("Extra", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(VariantToInt32(result), 42);

  // Named arguments by position; a name given twice is refused.
  int32_t number = 1;
  std::string text = "a";
  // After reversal number is first and takes name 0, text takes name 1, which matches Exchange's
  // parameter order.
  ASSERT_EQ(Call("Exchange", DISPATCH_METHOD, {Variant::ByRef(&text), Variant::ByRef(&number)}, nullptr, {0, 1}),
            S_OK);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(text, "a!");
  EXPECT_EQ(Call("Exchange", DISPATCH_METHOD, {Variant::ByRef(&text), Variant::ByRef(&number)}, nullptr, {0, 0}),
            DISP_E_PARAMNOTFOUND);
  // One name for two arguments: it belongs to number, and Exchange has no parameter 5.
  EXPECT_EQ(Call("Exchange", DISPATCH_METHOD, {Variant::ByRef(&text), Variant::ByRef(&number)}, nullptr, {5}),
            DISP_E_PARAMNOTFOUND);
}

TEST_F(DispatchTest, InterfacesPassBothWaysAndFailuresCarryTheirDescription) {
  Variant child;
  ASSERT_EQ(Call("Child", DISPATCH_METHOD, {}, &child), S_OK);
  ASSERT_EQ(child.vt(), VT_DISPATCH);
  ASSERT_NE(child.dispatch(), nullptr);

  int32_t seen = -1;
  std::string name;
  ASSERT_EQ(Call("Take", DISPATCH_METHOD, {Variant(static_cast<IDispatch*>(obj_.get())), Variant::ByRef(&seen), Variant::ByRef(&name)}), S_OK);
  // The object passed as IDispatch came back from QueryInterface as the same pointer, so Take
  // recognises itself.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(name, "self");
  ASSERT_EQ(Call("Take", DISPATCH_METHOD, {Variant::Null(), Variant::ByRef(&seen), Variant::ByRef(&name)}), S_OK);
  EXPECT_EQ(seen, 0);
  // An object that does not answer the parameter's interface is a mismatch.
  EXPECT_EQ(Call("Take", DISPATCH_METHOD, {Variant("text"), Variant::ByRef(&seen), Variant::ByRef(&name)}),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err_, 2u);
  EXPECT_EQ(obj_->refs, 1);  // every reference taken for a call is given back

  // The method's own code travels in scode, while Invoke itself returns DISP_E_EXCEPTION.
  ASSERT_EQ(Call("Fail", DISPATCH_METHOD, {Variant(int32_t(E_ACCESSDENIED))}), DISP_E_EXCEPTION);
  EXPECT_EQ(excep_.scode, E_ACCESSDENIED);
  EXPECT_EQ(excep_.bstrDescription, "failed on purpose");
  EXPECT_EQ(excep_.dwHelpContext, 7u);
}

}  // namespace
