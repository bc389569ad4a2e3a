/*
 * Checks the type library reader, its lookups, its registry entries and the library held for the
 * whole process. Most cases start from the text in kSmall, either parsed directly or written to a
 * file and loaded through the registry functions. The registry tests run on a fixture that holds a
 * test registry and its folder. The process library is global state, so the test that changes it
 * puts the earlier one back.
 */
#include "platform/typelib/typelib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/com/com_error.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"

using solvan::com::ComPtr;
using solvan::com::GuidToString;
using solvan::com::MakeGuid;
using solvan::oleauto::ClearErrorInfo;
using solvan::oleauto::ErrorInfo;
using solvan::oleauto::GetErrorInfo;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::FuncDesc;
using solvan::typelib::ParseTypeLib;
using solvan::typelib::ProcessTypeInfo;
using solvan::typelib::ProcessTypeLib;
using solvan::typelib::SetProcessTypeLib;
using solvan::typelib::TypeAttr;
using solvan::typelib::TypeLibError;

namespace {

// These repeat the identifiers written in kSmall, the first for the library and the other two for
// IThing and IMore. Change both places together, or the lookups fail.
constexpr GUID kLib = MakeGuid("{11111111-2222-3333-4444-555555555555}");
constexpr GUID kThing = MakeGuid("{AAAAAAAA-0000-0000-0000-000000000001}");
constexpr GUID kMore = MakeGuid("{AAAAAAAA-0000-0000-0000-000000000002}");

// Each count must agree with the records that follow: IThing announces 3 functions from slot 7, so
// they take slots 7, 8 and 9, and IMore goes on at 10. IPlain has "-" for its identifier, and
// Greeting holds blanks and escaped quotes to exercise the text constants.
const char kSmall[] =
    "SOLVAN-TYPELIB 1\n"
    "library {11111111-2222-3333-4444-555555555555} 1.0 Small\n"
    "interface {AAAAAAAA-0000-0000-0000-000000000001} IThing IDispatch dual 3 7\n"
    "func 7 1 propget Value hresult 2\n"
    "param in string key\n"
    "param outretval variant value\n"
    "func 8 1 propput Value hresult 2\n"
    "param in string key\n"
    "param in variant value\n"
    "func 9 2 method Add hresult 2\n"
    "param in iface:IThing:{AAAAAAAA-0000-0000-0000-000000000001} other\n"
    "param inout long count\n"
    "interface {AAAAAAAA-0000-0000-0000-000000000002} IMore IThing dual 1 10\n"
    "func 10 3 method Grow hresult 0\n"
    "interface - IPlain IUnknown plain,noid 1 3\n"
    "func 3 1 method Count long 0\n"
    "enum Mode 2\n"
    "value modeA 0\n"
    "value modeB 7\n"
    "const string Greeting \"say \\\"hi\\\" there\"\n"
    "end\n";

// A failed lookup is recorded but does not stop the test, so the caller may get an empty pointer
// back.
ComPtr<ITypeInfo> InfoOf(ITypeLib* lib, const GUID& iid) {
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(iid, info.put()), S_OK);
  return info;
}

TEST(TypeLibTest, DescribesInterfacesFunctionsAndConstants) {
  ComPtr<ITypeLib> lib = ParseTypeLib(kSmall, "small");
  GUID libid;
  // Starting from 9 shows that GetLibAttr really writes both numbers, above all the minor version,
  // whose expected value is 0.
  uint16_t major = 9, minor = 9;
  lib->GetLibAttr(&libid, &major, &minor);
  EXPECT_EQ(libid, kLib);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);

  auto more = InfoOf(lib.get(), kMore);
  const TypeAttr* attr = nullptr;
  ASSERT_EQ(more->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(attr->dual);
  EXPECT_EQ(attr->first_slot, 10);
  // The base is described in the same library, so the answer is S_OK; for a base of IUnknown or
  // IDispatch it would be S_FALSE.
  ComPtr<ITypeInfo> base;
  ASSERT_EQ(more->GetBaseTypeInfo(base.put()), S_OK);
  ASSERT_EQ(base->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->name, "IThing");

  // Inherited members are found through the derived interface.
  const FuncDesc* f = nullptr;
  // IMore itself has only Grow, so identifier 1 is found one step up in IThing. The get in slot 7
  // shares that identifier, and the invoke kind picks the put in slot 8.
  ASSERT_EQ(more->FindFuncDesc(1, INVOKE_PROPERTYPUT, &f), S_OK);
  EXPECT_EQ(f->slot, 8);
  EXPECT_EQ(f->ArgumentCount(), 2u);
  ASSERT_EQ(more->FindFuncDesc(2, INVOKE_FUNC, &f), S_OK);
  EXPECT_EQ(f->params[0].type.interface_iid, kThing);
  EXPECT_EQ(f->params[1].flags, PARAMFLAG_FIN | PARAMFLAG_FOUT);
  // Identifier 2 exists but only as a method, and asking for it as a property get must not match.
  EXPECT_EQ(more->FindFuncDesc(2, INVOKE_PROPERTYGET, &f), DISP_E_MEMBERNOTFOUND);

  Variant v;
  ASSERT_EQ(lib->GetConstant("modeB", &v), S_OK);
  EXPECT_EQ(VariantToInt32(v), 7);
  ASSERT_EQ(lib->GetConstant("Greeting", &v), S_OK);
  EXPECT_EQ(v.str(), "say \"hi\" there");

  ComPtr<ITypeInfo> plain;
  // The file spells it IPlain; interface names are found whatever their case.
  ASSERT_EQ(lib->FindTypeInfo("iplain", plain.put()), S_OK);
  ASSERT_EQ(plain->GetFuncDesc(0, &f), S_OK);
  EXPECT_FALSE(f->returns_hresult);
  EXPECT_EQ(f->result.vt, VT_I4);
  // An interface without an identifier cannot be found by one.
  ComPtr<ITypeInfo> none;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(GUID_NULL, none.put()), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibTest, TheProcessLibrarysInformationFollowsTheLibrarySet) {
  // Keeps the library that was set before, to be restored at the end. The checks here are EXPECT
  // and not ASSERT, so a failure still reaches that last line.
  const ComPtr<ITypeLib> saved = ProcessTypeLib();
  ComPtr<ITypeLib> first = ParseTypeLib(kSmall, "first");
  ComPtr<ITypeLib> second = ParseTypeLib(kSmall, "second");
  SetProcessTypeLib(first.get());
  ComPtr<ITypeInfo> thing = ProcessTypeInfo(kThing);
  // Comparing addresses works because a library hands out the one object it owns for each
  // interface. Two libraries parsed from the same text therefore give different pointers, which
  // shows below which of them answered.
  EXPECT_EQ(thing.get(), InfoOf(first.get(), kThing).get());
  EXPECT_EQ(ProcessTypeInfo(kThing).get(), thing.get());
  EXPECT_EQ(ProcessTypeInfo(kMore).get(), InfoOf(first.get(), kMore).get());
  // kLib names the library and not an interface, so nothing is found.
  EXPECT_FALSE(ProcessTypeInfo(kLib));
  SetProcessTypeLib(second.get());
  EXPECT_EQ(ProcessTypeInfo(kThing).get(), InfoOf(second.get(), kThing).get());
  SetProcessTypeLib(nullptr);
  EXPECT_FALSE(ProcessTypeInfo(kThing));
  // What was found is not held past the library's time: only this test holds the first one now.
  thing.reset();
  // A type information counts its references on its library, so an entry left in the process cache
  // would make this more than 2. The Release that follows takes back the reference added here.
  EXPECT_EQ(first->AddRef(), 2);
  first->Release();
  SetProcessTypeLib(saved.get());
}

TEST(TypeLibTest, NamesMapToIdentifiersWithoutRegardToCase) {
  ComPtr<ITypeLib> lib = ParseTypeLib(kSmall, "small");
  auto more = InfoOf(lib.get(), kMore);
  // The first name is the member and the others are its parameters. Add is inherited from IThing
  // and takes other and count, in positions 0 and 1, whatever order the caller asks in.
  std::string names[] = {"add", "COUNT", "Other"};
  DISPID ids[3] = {};
  ASSERT_EQ(more->GetIDsOfNames(names, 3, ids), S_OK);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 1);  // parameters are named by position
  EXPECT_EQ(ids[2], 0);

  std::string bad[] = {"Add", "nothing"};
  // One unknown parameter fails the call, yet the names that were recognised keep their
  // identifiers.
  EXPECT_EQ(more->GetIDsOfNames(bad, 2, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  std::string unknown[] = {"Shrink"};
  EXPECT_EQ(more->GetIDsOfNames(unknown, 1, ids), DISP_E_UNKNOWNNAME);
}

TEST(TypeLibTest, DamagedFilesAreRejectedWithTheLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* expect;
  };
  const std::string head =
      "SOLVAN-TYPELIB 1\nlibrary {11111111-2222-3333-4444-555555555555} 1.0 Small\n";
  // The cases on bases expect no line number, since bases are resolved only after the whole text
  // is read. In the slot order case the second function should be in slot 4 but says 5. The huge
  // count fails on its range, before any function is looked for.
  const Case cases[] = {
      {"other format", "SOLVAN-TYPELIB 2\n", "line 1: unknown format version"},
      {"not a library", "hello\n", "line 1: expected"},
      {"ends early", head + "interface - IX IUnknown - 2 3\nfunc 3 1 method A hresult 0\n", "ends early"},
      {"no end", head, "ends early"},
      {"bad identifier", head + "interface {XYZ} IX IUnknown - 0 3\nend\n", "line 3: bad identifier"},
      {"slot order", head + "interface - IX IUnknown - 2 3\nfunc 3 1 method A hresult 0\nfunc 5 2 method B hresult 0\nend\n",
       "line 5: functions out of slot order"},
      {"retval first",
       head + "interface - IX IUnknown - 1 3\nfunc 3 1 method A hresult 2\nparam outretval long a\nparam in long b\nend\n",
       "line 5: [out, retval] before the last"},
      {"unknown type", head + "interface - IX IUnknown - 1 3\nfunc 3 1 method A hresult 1\nparam in float a\nend\n",
       "line 5: unknown type"},
      {"unknown base", head + "interface - IX INothing - 0 3\nend\n", "unknown base INothing"},
      {"loop", head + "interface - IX IY - 0 3\ninterface - IY IX - 0 3\nend\n", "derives from itself"},
      {"twice", head + "interface - IX IUnknown - 0 3\ninterface - ix IUnknown - 0 3\nend\n", "described twice"},
      {"huge count", head + "interface - IX IUnknown - 99999999 3\nend\n", "bad number"},
      {"after end", head + "end\nmore\n", "text after the end"},
      {"bad enumeration type", head + "interface - IX IUnknown - 1 3\nfunc 3 1 method A hresult 1\nparam in enum:9 a\nend\n",
       "line 5: bad type"},
      {"bad enumeration identifier", head + "enum E 0 {XYZ}\nend\n", "line 3: bad identifier"},
  };
  // Each case must fail with the same code, name the origin passed in, and hold the expected words
  // somewhere in its message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseTypeLib(c.text, "t.tlb");
      ADD_FAILURE() << "accepted";
    } catch (const TypeLibError& e) {
      EXPECT_EQ(e.code(), TYPE_E_INVDATAREAD);
      EXPECT_NE(std::string(e.what()).find("The type library t.tlb is damaged"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
}

// The test framework builds a new fixture for each test, so entries and files made by one test are
// not carried to the next through registry_.
class TypeLibRegistryTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = registry_.folder() + name;
    // The stream is a temporary and closes at the end of this statement, so the text is fully
    // written before the path is used.
    std::ofstream(path) << text;
    return path;
  }
  ScopedTestRegistry registry_;
};

TEST_F(TypeLibRegistryTest, RegisteredLibraryIsFoundAndLoaded) {
  std::string path;
  // Cleared first, so that the description read below can only come from the failed query.
  ClearErrorInfo();
  EXPECT_EQ(QueryPathOfRegTypeLib(kLib, 1, 0, 0, &path), TYPE_E_LIBNOTREGISTERED);
  ErrorInfo info;
  EXPECT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "Library not registered");

  std::string file = Write("small.tlb", kSmall);
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(file, lib.put()), S_OK);
  ASSERT_EQ(RegisterTypeLib(lib.get(), file), S_OK);
  ASSERT_EQ(QueryPathOfRegTypeLib(kLib, 1, 0, 0, &path), S_OK);
  EXPECT_EQ(path, file);
  // Another locale falls back to locale 0; another major version is not this library.
  ASSERT_EQ(QueryPathOfRegTypeLib(kLib, 1, 0, 0x409, &path), S_OK);
  EXPECT_EQ(QueryPathOfRegTypeLib(kLib, 2, 0, 0, &path), TYPE_E_LIBNOTREGISTERED);

  ComPtr<ITypeLib> loaded;
  ASSERT_EQ(LoadRegTypeLib(kLib, 1, 0, 0, loaded.put()), S_OK);
  EXPECT_TRUE(InfoOf(loaded.get(), kThing));

  ASSERT_EQ(UnRegisterTypeLib(kLib, 1, 0, 0), S_OK);
  EXPECT_EQ(QueryPathOfRegTypeLib(kLib, 1, 0, 0, &path), TYPE_E_LIBNOTREGISTERED);
  // Removing the only version must also take away the key of the library itself, not just the
  // version below it.
  EXPECT_FALSE(RegKey::Exists(RegRoot::ClassesRoot, "TypeLib\\" + GuidToString(kLib)));
}

TEST_F(TypeLibRegistryTest, HigherMinorVersionServesALowerRequest) {
  std::string text = kSmall;
  // Versions are decimal in the file, so this is minor version 10, which the registry key spells
  // in hexadecimal as 1.a. A request for minor 0 accepts it, while one for 11 is above it and must
  // fail.
  text.replace(text.find(" 1.0 "), 5, " 1.10 ");
  std::string file = Write("newer.tlb", text);
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(file, lib.put()), S_OK);
  ASSERT_EQ(RegisterTypeLib(lib.get(), file), S_OK);
  std::string path;
  EXPECT_EQ(QueryPathOfRegTypeLib(kLib, 1, 0, 0, &path), S_OK);
  EXPECT_EQ(path, file);
  EXPECT_EQ(QueryPathOfRegTypeLib(kLib, 1, 11, 0, &path), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(TypeLibRegistryTest, LoadFailuresSayWhy) {
  ComPtr<ITypeLib> lib;
  ClearErrorInfo();
  EXPECT_EQ(LoadTypeLib(registry_.folder() + "absent.tlb", lib.put()), TYPE_E_CANTLOADLIBRARY);
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_NE(info.description.find("Cannot open the type library file"), std::string::npos);

  // A registered path whose file holds another library is not loaded as this one.
  RegKey::Create(RegRoot::ClassesRoot, "TypeLib\\" + GuidToString(kThing) + "\\1.0\\0\\linux")
      .SetString("", Write("other.tlb", kSmall));
  // The entry was written by hand because RegisterTypeLib takes the identifier from the library
  // and could not produce this mismatch. The file loads well but holds kLib, so the result must be
  // given up and lib left empty.
  EXPECT_EQ(LoadRegTypeLib(kThing, 1, 0, 0, lib.put()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_FALSE(lib);
}

}  // namespace
