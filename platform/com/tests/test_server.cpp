// A small in-process server: one class answering ITestGreeter.
#include "platform/com/com_object.h"
#include "platform/com/com_server.h"
#include "platform/com/tests/test_server.h"

using solvan::com::ComModuleObject;
using solvan::com::TComObject;

namespace {

// The ComModuleObject base holds one module lock from construction to destruction, so
// DllCanUnloadNow answers S_FALSE while a greeter lives.
class TTestGreeter final : public TComObject<ITestGreeter>, ComModuleObject {
 public:
  // The caller must pass a valid string, whose previous text is replaced.
  HRESULT Greet(const std::string& name, std::string* out) override {
    *out = "Hello, " + name;
    return S_OK;
  }
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
#ifdef SECOND_SERVER
SOLVAN_COM_CLASS(TTestGreeter, CLSID_SecondGreeter, "Second test greeter", "")
#else
SOLVAN_COM_CLASS(TTestGreeter, CLSID_TestGreeter, "Test greeter", "Solvan.TestGreeter")
#endif
