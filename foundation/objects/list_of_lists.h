// Item lists kept under keys: the screen engine's event lists and the
// modules' caches of fetched lists.
//
// Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/objects/b_tree.h"
#include "interfaces/host.h"

// Item lists under names compared without regard to case, in insertion order.
class TListOfLists {
 public:
  // The list under the key, made empty on first use and kept until the
  // TListOfLists goes.
  solvan::com::ComPtr<ISolvanItemList> GetList(const std::string& key);
  // The list at the position; null out of range.
  solvan::com::ComPtr<ISolvanItemList> GetListAt(int32_t position) const;
  int32_t Count() const { return tree_.Count(); }
  // The key at the position as first used; empty out of range.
  std::string GetKey(int32_t position) const { return tree_.GetKey(position); }
  // Drops every key with its list.
  void Clear() { tree_.Clear(); }

 private:
  TBTree tree_;
};
