// The items of a menu control as the content plug-ins' tests compare them:
// each item's values as texts, in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "interfaces/menu.h"
#include "platform/oleauto/oleauto.h"

namespace content_test {

inline std::vector<std::vector<std::pair<std::string, std::string>>> MenuItems(ISolvanMenu* menu) {
  std::vector<std::vector<std::pair<std::string, std::string>>> out;
  int32_t count = 0;
  EXPECT_EQ(menu->get_Count(&count), S_OK);
  for (int32_t i = 0; i < count; ++i) {
    solvan::com::ComPtr<ISolvanItem> item;
    EXPECT_EQ(menu->get_Items(i, item.put()), S_OK);
    std::vector<std::pair<std::string, std::string>> entry;
    int32_t n = 0;
    EXPECT_EQ(item->get_Count(&n), S_OK);
    for (int32_t k = 0; k < n; ++k) {
      std::string name;
      solvan::oleauto::Variant value;
      EXPECT_EQ(item->get_Names(k, &name), S_OK);
      EXPECT_EQ(item->get_Values(solvan::oleauto::Variant(name), &value), S_OK);
      entry.emplace_back(name, solvan::oleauto::VariantToString(value));
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace content_test
