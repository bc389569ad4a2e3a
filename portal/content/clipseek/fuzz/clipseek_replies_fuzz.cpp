// Any bytes as a reply of the web video search plug-in, read as its
// _on_data reads one (either reader, as the reply decides) into a menu, at
// the bandwidth before any reply and at "no limit": reading answers or
// raises the content library's texts, appends only, and numbers its items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "portal/content/clipseek/clipseek_results.h"
#include "portal/content/common/testing/plain_menu.h"

namespace clipseek = solvan::portal::content::clipseek;
using solvan::portal::content::testing::TPlainMenu;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Value(const TPlainMenu& menu, size_t index, const char* key) {
  for (const auto& [name, value] : menu.items[index]->values)
    if (name == key) return solvan::oleauto::VariantToString(value);
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (int32_t bandwidth : {200, -8}) {
    TPlainMenu menu;
    menu.items.push_back(std::make_unique<solvan::portal::content::testing::TPlainItem>());
    try {
      Check(clipseek::load_reply(&menu, bytes, false, bandwidth) == 1);
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    }
    Check(!menu.items.empty());
    // Every item the reply added carries its place, whatever the reader.
    for (size_t i = 1; i < menu.items.size(); ++i) {
      const std::string number = Value(menu, i, "ItemNum");
      Check(number.empty() || number == std::to_string(i + 1));
    }
  }
  return 0;
}
