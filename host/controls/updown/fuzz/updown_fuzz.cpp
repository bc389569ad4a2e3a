// The up-down's texts from outside: the kind, the date/time format, the
// caption (from the screen file) and a value handed to put_Value, then what
// it shows and steps. Lines of the input, in that order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "host/controls/updown/updown_control.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(4);
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' && part < parts.size() - 1)
      ++part;
    else
      parts[part] += char(data[i]);
  }
  auto props = TDictionary::CreateUncounted();
  props->SetValue("kind", Variant(parts[0]));
  props->SetValue("date_time_format", Variant(parts[1]));
  props->SetValue("caption", Variant(parts[2]));
  props->SetValue("min", Variant("-3"));
  props->SetValue("max", Variant("3"));
  TUpDownControl* c = TBaseControl::Create<TUpDownControl>(nullptr, std::move(props), nullptr);
  if (c->Kind() == TUpDownControl::ukList) {
    ComPtr<ISolvanItem> item = c->Add();
    OleCheck(item->put_Values(Variant("caption"), Variant(parts[3])));
  }
  c->PutValue(Variant(parts[3]));
  c->FormatValue();
  for (int i = 0; i < 4; ++i) c->Increase();
  c->FormatValue();
  for (int i = 0; i < 8; ++i) c->Decrease();
  c->FormatValue();
  delete c;
  return 0;
}
