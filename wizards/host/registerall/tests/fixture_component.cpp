// A component library for the registration tests: an in-process server of
// one class; with FIXTURE_ERROR_RESULT its registration entry answers an
// error result instead; with FIXTURE_NO_ENTRY it has no registration entry.
#include "platform/com/com_object.h"
#include "platform/com/com_server.h"

namespace {

constexpr CLSID kFixtureClass = solvan::com::MakeGuid("{6B0D2C71-94E3-4A58-8F1E-3C7A5D29B401}");

class TFixtureComponent final : public solvan::com::TComObject<IUnknown>, solvan::com::ComModuleObject {};

}  // namespace

#if defined(FIXTURE_NO_ENTRY)
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                            void** out) {
  return solvan::com::ComServerModule::Get().GetClassObject(clsid, iid, out);
}
#elif defined(FIXTURE_ERROR_RESULT)
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                            void** out) {
  return solvan::com::ComServerModule::Get().GetClassObject(clsid, iid, out);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return SELFREG_E_TYPELIB; }
#else
SOLVAN_COM_SERVER_EXPORTS()
#endif
SOLVAN_COM_CLASS(TFixtureComponent, kFixtureClass, "Registration fixture", "")
