// The one counted COM object base: TComObject<I1, I2, ...> answers IUnknown
// and each listed interface, and frees itself with its last reference. Make
// such objects with MakeCom<T>(...) (com_base.h). TRefCount is the count
// itself, shared with the automation object base.
//
// Counting is atomic; the object itself is as thread-safe as its subclass.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/com_base.h"

namespace solvan::com {

// A reference count starting at 0. Add and Drop answer the new count; the
// owner frees itself when Drop answers 0.
class TRefCount {
 public:
  int32_t Add() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Drop() noexcept { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<int32_t> refs_{0};
};

template <class I>
concept HasInterfaceId = requires { I::kIID; };

template <class First, class... Rest>
class TComObject : public First, public Rest... {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIID) {
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (!(Answer<First>(iid, out) || (Answer<Rest>(iid, out) || ...))) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  int32_t AddRef() override { return refs_.Add(); }
  int32_t Release() override {
    const int32_t n = refs_.Drop();
    if (n == 0) delete this;
    return n;
  }

 protected:
  TComObject() = default;
  virtual ~TComObject() = default;

 private:
  template <class I>
  bool Answer(const IID& iid, void** out) {
    if constexpr (HasInterfaceId<I>) {
      // Interfaces handed over directly carry the null identifier: never asked for.
      if (I::kIID != GUID_NULL && iid == I::kIID) {
        *out = static_cast<I*>(this);
        return true;
      }
    }
    return false;
  }

  TRefCount refs_;
};

}  // namespace solvan::com
