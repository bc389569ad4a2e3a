/*
 * Keeps an ordered vector of counted item references, in which an entry may be nil. The interface
 * methods wrap the work in Safe, while the stack and direct methods let exceptions through.
 * Searches and copies reach entries through ISolvanItem, so calls into an entry may change the
 * list meanwhile; the loops therefore hold the entry they work on. Copies are new TDictionary
 * objects filled by CopyFrom.
 */
#include "foundation/objects/item_list.h"

#include <stdexcept>
#include <utility>

#include "foundation/objects/item.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantEquals;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;

// Counting is on, so the last Release frees the list; it must live on the heap and be held by
// reference.
TSolvanItemList::TSolvanItemList(int32_t capacity) : TSolvanIntfImpl(ISolvanItemList::kIID, true) {
  if (capacity > 0) items_.reserve(static_cast<size_t>(capacity));
}

TSolvanItemList::~TSolvanItemList() = default;

ComPtr<TSolvanItemList> TSolvanItemList::Create(int32_t capacity) {
  return MakeCom<TSolvanItemList>(capacity);
}

void TSolvanItemList::CheckIndex(int32_t index) const {
  // With 3 entries, 0 to 2 pass and 3 throws; an empty list rejects every index.
  if (index < 0 || index >= static_cast<int32_t>(items_.size()))
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

ComPtr<ISolvanItem> TSolvanItemList::Item(int32_t index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

ComPtr<ISolvanItem> TSolvanItemList::AddNewItem() {
  ComPtr<ISolvanItem> item(TDictionary::CreateCounted());
  // The list and the caller share this item, so values set through the returned reference show up
  // in the list.
  items_.push_back(item);
  return item;
}

int32_t TSolvanItemList::IndexOfValue(const std::string& name, const Variant& value) const {
  // Resolved once, so every entry is compared with the same value even if the referenced variable
  // changes during the search.
  const Variant wanted = value.IsByRef() ? value.Deref() : value;
  const Variant key(name);
  // Entries are held while they are asked, so a list changed meanwhile
  // cannot pull one away; the count is read anew for the same reason.
  for (size_t i = 0; i < items_.size(); ++i) {
    ComPtr<ISolvanItem> entry = items_[i];
    if (!entry) continue;
    VARIANT_BOOL has = VARIANT_FALSE;
    // get_Values reads an absent name as Empty, so without this test a search for Empty would
    // match entries that lack the name.
    OleCheck(entry->Exists(name, &has));
    if (!has) continue;
    Variant stored;
    OleCheck(entry->get_Values(key, &stored));
    if (VariantEquals(stored, wanted)) return static_cast<int32_t>(i);
  }
  return -1;
}

void TSolvanItemList::AddCopies(ISolvanItemList* other) {
  if (!other) return;
  ComPtr<ISolvanItemList> source(other);
  int32_t count = 0;
  // The count is taken once, so a list can be added to itself: [a, b] becomes a, b and their two
  // copies, where a count read anew would grow with each append.
  OleCheck(source->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> entry;
    OleCheck(source->get_Items(i, entry.put()));
    // The copy is complete before it joins the list.
    ComPtr<TDictionary> copy = TDictionary::CreateCounted();
    // A nil entry copies nothing and so becomes an empty item. A failure here leaves the copies
    // appended earlier in the list.
    OleCheck(copy->CopyFrom(entry.get()));
    items_.push_back(ComPtr<ISolvanItem>(copy));
  }
}

HRESULT TSolvanItemList::get_Count(int32_t* count) {
  return Safe([&] { *count = static_cast<int32_t>(items_.size()); }, count);
}

HRESULT TSolvanItemList::Add(ISolvanItem* item) {
  return Safe([&] { items_.push_back(ComPtr<ISolvanItem>(item)); });
}

HRESULT TSolvanItemList::get_Items(int32_t index, ISolvanItem** item) {
  return Safe([&] { CopyToOut(Item(index), item); }, item);
}

HRESULT TSolvanItemList::Delete(int32_t index) {
  return Safe([&] {
    CheckIndex(index);
    // Freeing an item may run code that comes back to this list, so the reference is moved out
    // before erase shifts the later entries down by one.
    ComPtr<ISolvanItem> gone = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    // gone is released here, with the list already consistent.
  });
}

HRESULT TSolvanItemList::Clear() {
  return Safe([&] {
    std::vector<ComPtr<ISolvanItem>> gone;
    // The entries are released when gone ends, after items_ is already empty.
    gone.swap(items_);
  });
}

HRESULT TSolvanItemList::Find(const std::string& name, const Variant& value, ISolvanItem** item) {
  return Safe(
      [&] {
        const int32_t i = IndexOfValue(name, value);
        // The index is checked again because the entries asked during the search may have
        // shortened the list. No match leaves item null with S_OK.
        if (i >= 0 && i < static_cast<int32_t>(items_.size())) CopyToOut(items_[i], item);
      },
      item);
}

HRESULT TSolvanItemList::IndexOf(const std::string& name, const Variant& value, int32_t* index) {
  // Safe does not reset numbers, so index is set to -1 first and holds that if the search throws.
  return Safe(
      [&] {
        *index = -1;
        *index = IndexOfValue(name, value);
      },
      index);
}

HRESULT TSolvanItemList::AddNew(ISolvanItem** item) {
  return Safe([&] { CopyToOut(AddNewItem(), item); }, item);
}

HRESULT TSolvanItemList::Clone(ISolvanItemList** list) {
  return Safe(
      [&] {
        // The copy is handed out only when complete; a failure on the way frees it and leaves list
        // null.
        ComPtr<TSolvanItemList> copy = Create();
        for (size_t i = 0; i < items_.size(); ++i) {
          ComPtr<ISolvanItem> entry = items_[i];
          ComPtr<TDictionary> item = TDictionary::CreateCounted();
          OleCheck(item->CopyFrom(entry.get()));
          copy->items_.push_back(ComPtr<ISolvanItem>(item));
        }
        CopyToOut(copy, list);
      },
      list);
}

HRESULT TSolvanItemList::AddCopiesOf(ISolvanItemList* other) {
  return Safe([&] { AddCopies(other); });
}

HRESULT TSolvanItemList::Exchange(int32_t index1, int32_t index2) {
  return Safe([&] {
    const int32_t count = static_cast<int32_t>(items_.size());
    // Indexes out of range answer S_OK without a change: with 3 entries, (0, 2) swaps and (0, 3)
    // does nothing.
    if (index1 == index2 || index1 < 0) return;
    if (index1 < count && index2 >= 0 && index2 < count)
      std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  });
}

ComPtr<ISolvanItem> TSolvanItemList::Push() { return AddNewItem(); }

ComPtr<ISolvanItem> TSolvanItemList::Pop() {
  if (items_.empty()) return ComPtr<ISolvanItem>(TDictionary::CreateCounted());
  ComPtr<ISolvanItem> last = std::move(items_.back());
  items_.pop_back();
  return last;
}

ComPtr<ISolvanItem> TSolvanItemList::Top() {
  // The substitute item does not join the list, so values set on it are not seen by a later Top or
  // Pop.
  if (items_.empty()) return ComPtr<ISolvanItem>(TDictionary::CreateCounted());
  return items_.back();
}
