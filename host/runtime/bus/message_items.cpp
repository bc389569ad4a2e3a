#include "host/runtime/bus/message_items.h"

using solvan::com::ComPtr;

ComPtr<ISolvanItem> NewBusItem() { return ComPtr<ISolvanItem>(TDictionary::CreateCounted().get()); }
ComPtr<ISolvanItemList> NewBusItemList() { return ComPtr<ISolvanItemList>(TSolvanItemList::Create().get()); }
