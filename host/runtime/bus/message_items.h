// The item classes a message is built on, and new empty ones for the lists
// a message carries.
#pragma once

#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "interfaces/host.h"

namespace solvan::bus {

solvan::com::ComPtr<ISolvanItem> NewBusItem();
solvan::com::ComPtr<ISolvanItemList> NewBusItemList();

}  // namespace solvan::bus
