/*
 * Exercises the base that plug-in objects are built on, through a small plug-in with two
 * interfaces. Its methods run their bodies inside Safe, which turns exceptions into result codes
 * plus error information, and OleCheck and CallByName turn those back into exceptions on the
 * calling side. Other tests cover reference counting, late binding through IDispatch and the
 * loading of the type library. That library is process-wide state: it must be chosen before an
 * object is made, and the loading tests drop it and put it back.
 */
#include "foundation/objects/intf_object.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "interfaces/host.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"

using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::MakeGuid;
using solvan::oleauto::ClearErrorInfo;
using solvan::oleauto::ErrorInfo;
using solvan::oleauto::GetErrorInfo;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::ProcessTypeLib;
using solvan::typelib::TypeAttr;
using solvan::objects::CallByName;
using solvan::objects::LoadSuiteTypeLibrary;
using solvan::objects::OleCheck;
using solvan::objects::ReleaseSuiteTypeLibrary;
using solvan::objects::TSolvanIntfImpl;
using solvan::objects::UseSuiteTypeLibraryFile;

namespace {

std::string StagedTypeLib() { return SUITE_TYPELIB; }

// A plug-in object that also answers ISolvanLog; its IDispatch serves ISolvanPlugin.
class TTestPlugin : public TSolvanIntfImpl<TSolvanIntfObject, ISolvanPlugin, ISolvanLog> {
 public:
  // The interface identifier given here decides which interface IDispatch and the error
  // information stand for. The destroyed flag may be null when a test does not watch the object's
  // lifetime.
  TTestPlugin(bool counted, bool* destroyed) : TSolvanIntfImpl(ISolvanPlugin::kIID, counted), destroyed_(destroyed) {}
  ~TTestPlugin() override {
    if (destroyed_) *destroyed_ = true;
  }

  HRESULT OnMessage(ISolvanSystem*, ISolvanMessage*, VARIANT_BOOL* go_on) override {
    return Safe([&] { *go_on = VARIANT_TRUE; }, go_on);
  }
  // The index picks the outcome: 1 succeeds with more set to true, 2 fails with E_NOINTERFACE, 3
  // throws an exception carrying a success code, and other values succeed with more set to false.
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty*, VARIANT_BOOL* more) override {
    return Safe(
        [&] {
          if (index == 2) OleCheck(E_NOINTERFACE);         // a failed COM call inside
          if (index == 3) throw ComError(S_FALSE, "odd");  // not a failure code
          *more = ToVariantBool(index == 1);
        },
        more);
  }
  // Both output pointers are handed to Safe after the body, and the text is emptied before the
  // body runs. A null values pointer throws an ordinary runtime_error, which has no result code of
  // its own and so comes back as E_UNEXPECTED.
  HRESULT SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) override {
    return Safe(
        [&] {
          if (!values) throw std::runtime_error("values missing");
          *ok = VARIANT_TRUE;
        },
        error_text, ok);
  }
  // Appends the number to the text, so "x" and 7 give "x7".
  HRESULT EditCustomProperty(int32_t number, const std::string& text, std::string* value, VARIANT_BOOL* done) override {
    return Safe(
        [&] {
          *value = text + std::to_string(number);
          *done = VARIANT_TRUE;
        },
        done);
  }
  HRESULT Write(const std::string& text) override {
    return Safe([&] { lines.push_back(text); });
  }

  std::vector<std::string> lines;

 private:
  bool* destroyed_;
};

class IntfObjectTest : public ::testing::Test {
 protected:
  // Making an object fails while no type library can be loaded, so the staged file is selected
  // before the first test of the suite.
  static void SetUpTestSuite() { UseSuiteTypeLibraryFile(StagedTypeLib()); }
};

TEST_F(IntfObjectTest, UncountedObjectsIgnoreCountingAndSurvive) {
  bool destroyed = false;
  auto* obj = new TTestPlugin(false, &destroyed);
  EXPECT_EQ(obj->AddRef(), -1);
  // There are more releases than references on purpose: a counter that was really kept would reach
  // zero and free the object.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(obj->Release(), -1);
  {
    // These smart pointers release on leaving the block, which must not free an uncounted object
    // either. Freeing it stays the job of the delete below.
    ComPtr<ISolvanPlugin> p(obj);
    ComPtr<ISolvanLog> log = p.As<ISolvanLog>();
    ASSERT_TRUE(log);
  }
  EXPECT_FALSE(destroyed);
  delete obj;
  EXPECT_TRUE(destroyed);
}

TEST_F(IntfObjectTest, CountedObjectIsFreedWithItsLastReference) {
  bool destroyed = false;
  ComPtr<ISolvanPlugin> p = MakeCom<TTestPlugin>(true, &destroyed);
  // A result of 2 shows that the pointer from MakeCom holds exactly one reference.
  EXPECT_EQ(p->AddRef(), 2);
  EXPECT_EQ(p->Release(), 1);
  ComPtr<ISolvanLog> log = p.As<ISolvanLog>();
  // One object: every interface leads back to the same identity.
  ComPtr<IUnknown> a = p.As<IUnknown>(), b = log.As<IUnknown>();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_FALSE(log.As<ISolvanItem>());
  // The identity pointers hold references too, so they are dropped along with p to leave log as
  // the last one.
  a = nullptr;
  b = nullptr;
  p = nullptr;
  EXPECT_FALSE(destroyed);
  log = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST_F(IntfObjectTest, FailuresBecomeResultsWithErrorInformation) {
  auto obj = MakeCom<TTestPlugin>(true, nullptr);
  std::string error_text = "stale";
  VARIANT_BOOL ok = VARIANT_TRUE;

  // Error information outlives the call that set it, so it is cleared to make sure that what is
  // read below comes from this call.
  ClearErrorInfo();
  EXPECT_EQ(obj->SetProperties(nullptr, &error_text, &ok), E_UNEXPECTED);
  EXPECT_EQ(error_text, "");  // cleared at entry
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "values missing");
  // The error names the main interface given to the constructor.
  EXPECT_EQ(info.guid, ISolvanPlugin::kIID);

  VARIANT_BOOL more = 0;
  struct Case {
    int32_t index;
    HRESULT hr;
    const char* description;
  };
  // S_FALSE counts as success, so returning it for index 3 would hide the failure. The result
  // becomes E_UNEXPECTED, while the exception's text is kept.
  const Case cases[] = {
      {1, S_OK, nullptr},
      {2, E_NOINTERFACE, "No such interface supported"},
      {3, E_UNEXPECTED, "odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    ClearErrorInfo();
    EXPECT_EQ(obj->GetProperty(c.index, nullptr, &more), c.hr);
    if (c.description) {
      ASSERT_TRUE(GetErrorInfo(&info));
      EXPECT_EQ(info.description, c.description);
    }
  }
  // Index 1 would succeed, so the null output pointer alone causes this error.
  EXPECT_EQ(obj->GetProperty(1, nullptr, nullptr), E_POINTER);

  // Only the main interface reports support for error information, although the object also
  // answers ISolvanLog.
  EXPECT_EQ(obj->InterfaceSupportsErrorInfo(ISolvanPlugin::kIID), S_OK);
  EXPECT_EQ(obj->InterfaceSupportsErrorInfo(ISolvanLog::kIID), S_FALSE);
}

TEST_F(IntfObjectTest, CallersGetTheFailureBackAsAnException) {
  auto obj = MakeCom<TTestPlugin>(true, nullptr);
  std::string error_text;
  VARIANT_BOOL ok;
  try {
    // OleCheck joins the result code with the error information left by the call, so the original
    // message crosses the interface boundary.
    OleCheck(obj->SetProperties(nullptr, &error_text, &ok));
    ADD_FAILURE() << "no exception";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), E_UNEXPECTED);
    EXPECT_STREQ(e.what(), "values missing");
  }
  // Without error information the system's text for the code stands in.
  ClearErrorInfo();
  try {
    OleCheck(REGDB_E_CLASSNOTREG);
    ADD_FAILURE() << "no exception";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), REGDB_E_CLASSNOTREG);
    EXPECT_STREQ(e.what(), "Class not registered");
  }
  // S_FALSE is a success code, and OleCheck throws for failures only.
  EXPECT_NO_THROW(OleCheck(S_FALSE));
}

TEST_F(IntfObjectTest, LateBindingServesTheMainInterfaceThroughAnyPointer) {
  auto obj = MakeCom<TTestPlugin>(true, nullptr);
  ComPtr<ISolvanLog> log = ComPtr<ISolvanPlugin>(obj.get()).As<ISolvanLog>();
  IDispatch* disp = log.get();  // the log interface's own IDispatch slots

  uint32_t count = 0;
  ASSERT_EQ(disp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(disp->GetTypeInfo(0, 0, info.put()), S_OK);
  const TypeAttr* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // Even through the log pointer, the type information is that of the main interface.
  EXPECT_EQ(attr->name, "ISolvanPlugin");

  // The lower-case spelling shows that names are looked up without regard to case.
  std::string names[] = {"editcustomproperty"};
  DISPID id = 0;
  ASSERT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
  // The interface identifier argument must be GUID_NULL here, and even an interface the object
  // implements is refused.
  EXPECT_EQ(disp->GetIDsOfNames(ISolvanLog::kIID, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
  // Write belongs to ISolvanLog, so dispatch does not know it, although disp was obtained from
  // that very interface.
  std::string write[] = {"Write"};
  DISPID unused;
  EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, write, 1, 0, &unused), DISP_E_UNKNOWNNAME);

  // The integer and the changeable text by reference, as a late-bound host passes them.
  int32_t number = 7;
  std::string value = "old";
  // Arguments are listed in the order of the declaration. The last output, done, is not among them
  // and comes back as the call's return value.
  Variant done = CallByName(disp, "EditCustomProperty", DISPATCH_METHOD,
                            {Variant::ByRef(&number), Variant("x"), Variant::ByRef(&value)});
  EXPECT_EQ(value, "x7");
  EXPECT_EQ(number, 7);
  EXPECT_TRUE(VariantToBool(done));

  // A failure inside arrives with its own message; the out text is not written.
  std::string error_text = "unchanged";
  try {
    CallByName(disp, "SetProperties", DISPATCH_METHOD, {Variant::Null(), Variant::ByRef(&error_text)});
    ADD_FAILURE() << "no exception";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), E_UNEXPECTED);
    EXPECT_STREQ(e.what(), "values missing");
  }
  // Called directly, SetProperties empties its text at entry. Here the caller's string keeps its
  // value, so that emptied text is not copied back after a failure.
  EXPECT_EQ(error_text, "unchanged");

  struct Case {
    const char* name;
    std::vector<Variant> args;
    HRESULT code;
  };
  // Each case fails for a different reason: a name the interface lacks, one argument where
  // OnMessage takes two, and a text that cannot be turned into the integer index.
  const Case cases[] = {
      {"Shrink", {}, DISP_E_UNKNOWNNAME},
      {"OnMessage", {Variant()}, DISP_E_BADPARAMCOUNT},
      {"GetProperty", {Variant("one"), Variant()}, DISP_E_TYPEMISMATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CallByName(disp, c.name, DISPATCH_METHOD, c.args);
      ADD_FAILURE() << "no exception";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

// Starts each test with no library loaded and a test registry in place. The registry is a member,
// so it exists before SetUp and outlives TearDown, which selects the staged file again for tests
// that run later.
class TypeLibraryLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseSuiteTypeLibrary(); }
  void TearDown() override { UseSuiteTypeLibraryFile(StagedTypeLib()); }
  // The key follows the standard layout for type libraries: identifier, version, language and
  // platform. Registering again replaces the earlier path.
  void Register(const std::string& path) {
    RegKey::Create(RegRoot::ClassesRoot, "TypeLib\\{C6A348C4-2852-4658-A1DE-010089BFD728}\\1.0\\0\\linux")
        .SetString("", path);
  }
  // Turns the outcome into a text so that a test can compare the whole message, with "loaded"
  // standing for success.
  std::string LoadError() {
    try {
      LoadSuiteTypeLibrary();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "loaded";
  }
  ScopedTestRegistry registry_;
};

TEST_F(TypeLibraryLoadTest, StartUpStopsWithTheReason) {
  EXPECT_EQ(LoadError(), "Failed to load type library : Library not registered");

  std::string damaged = registry_.folder() + "damaged.tlb";
  std::ofstream(damaged) << "SOLVAN-TYPELIB 1\nlibrary nothing\n";
  Register(damaged);
  EXPECT_EQ(LoadError(), "Failed to load type library : The type library " + damaged +
                             " is damaged: line 2: wrong number of fields in \"library\"");
  // A failed load must leave no library behind for the process.
  EXPECT_FALSE(ProcessTypeLib());

  Register(registry_.folder() + "gone.tlb");
  EXPECT_EQ(LoadError(), "Failed to load type library : Cannot open the type library file " + registry_.folder() +
                             "gone.tlb");
  // Objects cannot be made without the library either.
  EXPECT_THROW(TTestPlugin(true, nullptr), std::runtime_error);
}

TEST_F(TypeLibraryLoadTest, RegisteredLibraryIsLoadedOnceAndDescribesTheHostInterfaces) {
  Register(StagedTypeLib());
  EXPECT_EQ(LoadError(), "loaded");
  ComPtr<ITypeLib> first = ProcessTypeLib();
  LoadSuiteTypeLibrary();
  // The second load keeps the library already in place, which the unchanged pointer shows.
  EXPECT_EQ(ProcessTypeLib().get(), first.get());

  ComPtr<ITypeInfo> info;
  ASSERT_EQ(first->GetTypeInfoOfGuid(ISolvanSystem::kIID, info.put()), S_OK);
  const TypeAttr* attr = nullptr;
  info->GetTypeAttr(&attr);
  // This figure is tied to the description of ISolvanSystem in the staged library and has to
  // follow when functions are added or removed there.
  EXPECT_EQ(attr->func_count, 56u);
  EXPECT_TRUE(attr->dual);

  // The constructor looks up its interface in the library, so an identifier that is not described
  // there stops construction. The object is uncounted because it would live on the stack.
  struct Undescribed : TSolvanIntfObject {
    Undescribed() : TSolvanIntfObject(MakeGuid("{00000000-1111-2222-3333-444444444444}"), false) {}
  };
  try {
    Undescribed never;
    ADD_FAILURE() << "made an object for an interface the library does not describe";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), TYPE_E_ELEMENTNOTFOUND);
  }
}

}  // namespace
