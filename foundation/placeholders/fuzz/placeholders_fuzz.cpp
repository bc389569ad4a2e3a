// The expander over any text, against a small item, with both delimiter
// pairs: no crash, no leak, bounded time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/objects/item.h"
#include "foundation/locale/format_settings.h"
#include "foundation/placeholders/placeholders.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and reused for later ones, which keeps the set-up cost out of each
  // run.
  static ComPtr<TDictionary> item = [] {
    ComPtr<TDictionary> d = TDictionary::CreateCounted();
    d->SetValue("a", Variant("1"));
    d->SetValue("title", Variant("SOS"));
    d->SetValue("date", Variant("3/5/2024 2:07 PM"));
    d->SetValue("stamp", Variant::FromDate(45356.5));
    return d;
  }();
  static solvan::text::TTextEnvironment env = [] {
    solvan::text::TTextEnvironment e;
    e.Format = &solvan::locale::EnglishFormatSettings();
    // A fixed clock, 6:00 on 2024-03-05, lets an input that failed once fail the same way again.
    e.Now = [] { return DATE(45356.25); };
    e.Translate = [](const std::string& t) { return t; };
    e.SolvanPath = [](const std::string&) { return std::string("/nonexistent/"); };
    return e;
  }();
  // Built with an explicit size, so zero bytes inside the input are kept.
  std::string text(reinterpret_cast<const char*>(data), size);
  solvan::text::TItemValues values(item.get());
  // The result is dropped; a run looks for crashes, not for wrong text.
  solvan::text::ExpandPlaceholders(text, &values, '{', '}', &env);
  solvan::text::ExpandPlaceholders(text, &values, '[', ']', &env);
  return 0;
}
