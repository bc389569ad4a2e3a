// Reference counting for internal interfaces: the object answers IUnknown and
// the one interface I, and frees itself with its last reference. Objects start
// at 0 references; hand them to a ComPtr at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/com_base.h"

template <class I>
class TRefCounted : public I {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIID || iid == I::kIID) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override {
    int32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  TRefCounted() = default;
  virtual ~TRefCounted() = default;

 private:
  std::atomic<int32_t> refs_{0};
};
