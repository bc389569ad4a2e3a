// Item bindings: the nodes of a reply become items of a menu through tables
// of (item key, value function) pairs, written in table order.
//
// Nothing is undone on failure: a value function that raises leaves the item
// with the values written before it, and the nodes after it get no item.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/host.h"
#include "interfaces/menu.h"
#include "portal/content/common/content_xml.h"

namespace solvan::portal::content::xml_binding {

using value_function_t = std::function<std::string(const xml::node&)>;
using binding_t = std::pair<std::string, value_function_t>;
using binding_table_t = std::vector<binding_t>;

// The menu's item count as a decimal text: the added item's number when
// evaluated after its Add.
struct counter_t {
  solvan::com::ComPtr<ISolvanMenu> menu;
  std::string operator()(const xml::node& n) const;
};

// The value first (its exception writes nothing), then the item's value.
void apply_xpath_to_item(ISolvanItem* item, const xml::node& n, const binding_t& entry);
void apply_bindings(ISolvanItem* item, const xml::node& n, const binding_table_t& table);
void create_item_and_apply(ISolvanMenu* menu, const binding_table_t& table, const xml::node& n);
void create_items(ISolvanMenu* menu, const binding_table_t& table, const xml::node_list& nodes);

}  // namespace solvan::portal::content::xml_binding
