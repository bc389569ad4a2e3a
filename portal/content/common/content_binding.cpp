/*
 * Fills a menu from parsed XML nodes: an item is added for a node, then the table's entries
 * compute texts from that node and store them under their keys, before the next node is taken.
 */
#include "portal/content/common/content_binding.h"

#include "platform/oleauto/oleauto.h"
#include "portal/content/common/content_error.h"

namespace solvan::portal::content::xml_binding {

using solvan::oleauto::Variant;

std::string counter_t::operator()(const xml::node&) const {
  int32_t count = 0;
  CONTENT_CHECK(menu->get_Count(&count));
  return std::to_string(count);
}

void apply_xpath_to_item(ISolvanItem* item, const xml::node& n, const binding_t& entry) {
  std::string value = entry.second(n);
  CONTENT_CHECK(item->put_Values(Variant(entry.first), Variant(std::move(value))));
}

void apply_bindings(ISolvanItem* item, const xml::node& n, const binding_table_t& table) {
  for (const binding_t& entry : table) apply_xpath_to_item(item, n, entry);
}

void create_item_and_apply(ISolvanMenu* menu, const binding_table_t& table, const xml::node& n) {
  solvan::com::ComPtr<ISolvanItem> item;
  // Added before its values are worked out, so a counter_t in the table already counts this item:
  // the first one in an empty menu gets "1".
  CONTENT_CHECK(menu->Add(item.put()));
  apply_bindings(item.get(), n, table);
}

void create_items(ISolvanMenu* menu, const binding_table_t& table, const xml::node_list& nodes) {
  xml::for_each(nodes, [menu, table](const xml::node& n) { create_item_and_apply(menu, table, n); });
}

}  // namespace solvan::portal::content::xml_binding
