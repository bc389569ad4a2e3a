// Reads arbitrary bytes as the listings service's provider reply (first
// byte even) or channel reply (odd): the reading must end with a list or a
// failure text, every caption and value UTF-8, and no more items than lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/oleauto/oleauto.h"
#include "tv/engine/weblistings/web_listings_service.h"
#include "wizards/setup/tv_lineup/listings_lists.h"

using solvan::com::ComPtr;
using solvan::wizards::TListingsListKind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const TListingsListKind kind = data[0] % 2 == 0 ? TListingsListKind::Providers : TListingsListKind::Channels;
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  ComPtr<TSolvanItemList> list = TSolvanItemList::Create();
  try {
    solvan::wizards::ReadListingsReply(kind, reply, "us", *list);
  } catch (const std::runtime_error&) {
    return 0;
  }
  size_t lines = 0;
  for (char c : reply) lines += c == '\n' || c == '\r';
  if (static_cast<size_t>(list->Count()) > lines) std::abort();
  for (int32_t i = 0; i < list->Count(); ++i) {
    ComPtr<ISolvanItem> item = list->Item(i);
    int32_t count = 0;
    solvan::objects::OleCheck(item->get_Count(&count));
    if (count != (kind == TListingsListKind::Providers ? 4 : 2)) std::abort();
    for (int32_t k = 0; k < count; ++k) {
      std::string name;
      solvan::objects::OleCheck(item->get_Names(k, &name));
      solvan::oleauto::Variant value;
      solvan::objects::OleCheck(item->get_Values(solvan::oleauto::Variant(name), &value));
      const std::string text = solvan::oleauto::VariantToString(value);
      if (solvan::tv::web::ListingsLineToUtf8(text) != text) std::abort();
    }
  }
  return 0;
}
