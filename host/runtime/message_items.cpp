/*
 * Creates empty bus items and hands them out as interface pointers.
 */
#include "host/runtime/message_items.h"

ComPtr<ISolvanItem> NewBusItem() { return ComPtr<ISolvanItem>(TDictionary::CreateCounted().get()); }
ComPtr<ISolvanItemList> NewBusItemList() { return ComPtr<ISolvanItemList>(TSolvanItemList::Create().get()); }
