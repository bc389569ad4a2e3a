// The COM objects of fixture plug-ins: counting and interface lookup, and the
// empty dispatch methods of a plug-in that its host binds early. Header only,
// for fixture modules on every layer (their libraries link no test support).
#pragma once

#include <string>

#include "platform/com/com_object.h"
#include "platform/com/com_server.h"
#include "platform/oleauto/oleauto.h"

// The counting and interface lookup of a fixture object: it answers IUnknown,
// I and each of Also.
template <class I, class... Also>
class SOLVAN_COM_HIDDEN TFixtureObject : public solvan::com::TComObject<I>, solvan::com::ComModuleObject {
 public:
  // The interfaces I derives from are answered by I itself.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (out && ((iid == Also::kIID) || ...)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    return solvan::com::TComObject<I>::QueryInterface(iid, out);
  }
};

// The dispatch methods of a fixture plug-in, answering nothing: its host binds
// it early, or the class overrides the ones it answers.
template <class I, class... Also>
class SOLVAN_COM_HIDDEN TEarlyFixture : public TFixtureObject<I, Also...> {
 public:
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const std::string*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, solvan::oleauto::Variant*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }
};
