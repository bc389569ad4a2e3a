/*
 * Checks the reference counting and interface queries of TComObject, and how CopyToOut hands out
 * references. A probe object answers two interfaces and sets a flag in its destructor. The tests
 * compare its count after the steps that change it, then drop the last reference and expect the
 * flag, so a leaked reference shows up too.
 */
#include <gtest/gtest.h>

#include "platform/com/com_object.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::com::TComObject;

namespace {

struct IFirst : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{5B0F3C61-2E4A-4C5B-9A1E-7D3B2C4A5E61}");
  virtual int First() = 0;
};

struct ISecond : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{5B0F3C62-2E4A-4C5B-9A1E-7D3B2C4A5E62}");
  virtual int Second() = 0;
};

struct INotAnswered : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{5B0F3C63-2E4A-4C5B-9A1E-7D3B2C4A5E63}");
};

class TProbe final : public TComObject<IFirst, ISecond> {
 public:
  // The flag must outlive the probe, whose destructor writes through the pointer.
  explicit TProbe(bool* destroyed) : destroyed_(destroyed) {}
  ~TProbe() override { *destroyed_ = true; }
  int First() override { return 1; }
  int Second() override { return 2; }

 private:
  bool* destroyed_;
};

// The count after one more reference and one less: what the object holds.
template <class T>
int32_t CountOf(T* object) {
  // The object must already be referenced: from 0, the Release below would free it.
  object->AddRef();
  return object->Release();
}

}  // namespace

TEST(ComObject, AnswersItsInterfacesAndFreesItselfWithTheLastReference) {
  bool destroyed = false;
  {
    ComPtr<TProbe> probe = MakeCom<TProbe>(&destroyed);
    EXPECT_EQ(CountOf(probe.get()), 1);
    ComPtr<ISecond> second = probe.As<ISecond>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Second(), 2);
    EXPECT_EQ(CountOf(probe.get()), 2);
    // The temporary IFirst pointer lets go at the end of the statement, so the count returns to 2.
    EXPECT_EQ(second.As<IFirst>()->First(), 1);
    EXPECT_FALSE(probe.As<INotAnswered>());
    // Starts non-null, so the null check below proves that the failed query cleared it.
    void* out = &destroyed;
    EXPECT_EQ(probe->QueryInterface(INotAnswered::kIID, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(probe->QueryInterface(IFirst::kIID, nullptr), E_POINTER);
    EXPECT_EQ(CountOf(probe.get()), 2) << "failed queries add nothing";
  }
  EXPECT_TRUE(destroyed);
}

TEST(ComObject, CopyToOutLeavesTheCallerOneReferenceOfItsOwn) {
  bool destroyed = false;
  ComPtr<TProbe> held = MakeCom<TProbe>(&destroyed);

  IFirst* from_pointer = nullptr;
  CopyToOut(held.get(), &from_pointer);
  EXPECT_EQ(CountOf(held.get()), 2) << "a pointer held elsewhere gains a reference";
  from_pointer->Release();

  ISecond* from_held = nullptr;
  CopyToOut(held, &from_held);
  EXPECT_EQ(CountOf(held.get()), 2) << "so does a held ComPtr";
  EXPECT_TRUE(held) << "which keeps its own";
  from_held->Release();

  IFirst* from_temporary = nullptr;
  // The copy raises the count to 2 and its reference passes to from_temporary; a leaked one would
  // make it 3.
  CopyToOut(ComPtr<TProbe>(held), &from_temporary);
  EXPECT_EQ(CountOf(held.get()), 2) << "a temporary passes its reference on";
  from_temporary->Release();

  // Just a non-null start value, to show that a null source overwrites it.
  IFirst* from_null = from_pointer;
  CopyToOut(ComPtr<TProbe>(), &from_null);
  EXPECT_EQ(from_null, nullptr);
  CopyToOut(static_cast<TProbe*>(nullptr), &from_null);
  EXPECT_EQ(from_null, nullptr);

  EXPECT_EQ(CountOf(held.get()), 1);
  held = nullptr;
  EXPECT_TRUE(destroyed);
}
