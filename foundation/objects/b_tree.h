// The keyed value tree behind every item: names to Variant values, found
// through a search tree ordered by the case-folded name and kept at the same
// time in a list by position (the order in which names were first set).
//
// The tree is height-balanced, so names that arrive in sorted order (a
// language file, a library record) still cost a logarithmic lookup. Nothing
// else shows the balancing: positions, the first spelling of a name, the
// order after Sort and the reuse of cleared nodes are those of a plain
// search tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/oleauto/oleauto.h"

// One entry. What a lookup reads on its way down comes first, so that a
// node it passes costs one cache line.
struct TBNode {
  TBNode* left = nullptr;   // names that compare lower
  TBNode* right = nullptr;  // names that compare higher
  std::string folded;       // Key without case: what the tree compares
  int32_t height = 1;       // of the subtree rooted here
  std::string Key;          // the name, as first set
  solvan::oleauto::Variant Value;
};

class TBTree {
 public:
  TBTree() = default;
  TBTree(const TBTree&) = delete;
  TBTree& operator=(const TBTree&) = delete;
  ~TBTree();

  // Names compared without regard to case: negative, 0 or positive.
  static int CompareNames(std::string_view a, std::string_view b);

  // The link (the root link or a node's left or right link) that holds the
  // node of that name, or the empty link where it would be attached.
  TBNode** FindLink(std::string_view name);

  // The value of the name; Empty when absent.
  solvan::oleauto::Variant GetValue(std::string_view name) const;
  // The stored value itself, or null when the name is absent (no copy).
  const solvan::oleauto::Variant* Find(std::string_view name) const;
  // Replaces the value of an existing name (its spelling and position stay);
  // otherwise appends a new entry. A by-reference value is stored as the
  // value it points at.
  void SetValue(std::string_view name, const solvan::oleauto::Variant& value);

  // By position (0-based, in range when 0 <= position < Count()).
  solvan::oleauto::Variant GetValueAt(int32_t position) const;  // Empty out of range
  void SetValueAt(int32_t position, const solvan::oleauto::Variant& value);  // nothing out of range
  std::string GetKey(int32_t position) const;  // empty text out of range

  int32_t Count() const { return static_cast<int32_t>(nodes_.size()); }
  bool Exists(std::string_view name) const { return Find(name) != nullptr; }

  // Empties the tree: every value becomes Null (releasing what it held) and
  // every node goes to the pool, in position order, for reuse by SetValue.
  void Clear();
  // Rebuilds the positions in name order; names set later are appended again.
  void Sort();

  // What the tree holds, for the item and for tests.
  const TBNode* Root() const { return root_; }
  const std::vector<TBNode*>& Nodes() const { return nodes_; }
  const std::vector<TBNode*>& FreeNodes() const { return free_nodes_; }

 private:
  // A node for SetValue: the pool's last one when there is one, else a new one.
  TBNode* NewNode(std::string_view name, std::string folded, const solvan::oleauto::Variant& value);
  TBNode* FindName(std::string_view name) const;

  TBNode* root_ = nullptr;
  std::vector<TBNode*> nodes_;       // every entry in position order
  std::vector<TBNode*> free_nodes_;  // recycled nodes
  // The nodes' storage, in blocks of doubling size: a few allocations for
  // the many small items, instead of one per name.
  std::vector<std::unique_ptr<TBNode[]>> blocks_;
  size_t block_size_ = 0;  // of the last block
  size_t block_used_ = 0;  // its nodes handed out
};
