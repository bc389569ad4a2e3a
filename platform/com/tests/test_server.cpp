// A small in-process server: one class answering ITestGreeter.
#include "platform/com/com_server.h"
#include "platform/com/tests/test_server.h"

namespace {

class TTestGreeter final : public ITestGreeter, ComModuleObject {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IUnknown::kIID || iid == ITestGreeter::kIID) {
      *out = static_cast<ITestGreeter*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override {
    int32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Greet(const std::string& name, std::string* out) override {
    *out = "Hello, " + name;
    return S_OK;
  }

 private:
  std::atomic<int32_t> refs_{0};
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
#ifdef SECOND_SERVER
SOLVAN_COM_CLASS(TTestGreeter, CLSID_SecondGreeter, "Second test greeter", "")
#else
SOLVAN_COM_CLASS(TTestGreeter, CLSID_TestGreeter, "Test greeter", "Solvan.TestGreeter")
#endif
