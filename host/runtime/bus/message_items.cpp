/*
 * Creates counted objects of the concrete classes and hands callers only their interface pointers.
 */
#include "host/runtime/bus/message_items.h"

using solvan::com::ComPtr;

ComPtr<ISolvanItem> solvan::bus::NewBusItem() { return ComPtr<ISolvanItem>(TDictionary::CreateCounted().get()); }
ComPtr<ISolvanItemList> solvan::bus::NewBusItemList() { return ComPtr<ISolvanItemList>(TSolvanItemList::Create().get()); }
