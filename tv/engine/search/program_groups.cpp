/*
 * Files programmes into groups under Variant keys and hands the groups out by index or by key.
 * Adding goes through AddProgram, which looks the key up with Find, makes a missing group with
 * Insert and then appends to that group's list. The nodes belong to created_, while nodes_,
 * by_key_ and the tree under root_ only point at them. Lookup starts as a binary search over
 * by_key_; a key that does not fit makes Find call SwitchToTree, and the object then stays with
 * the tree until Clear.
 */
#include "tv/engine/search/program_groups.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "foundation/text_format.h"
#include "tv/engine/object/tv_list.h"
#include "tv/engine/programs/tv_program.h"

using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantCompare;
using solvan::objects::OleCheck;

struct TTVProgramGroups::Node {
  explicit Node(const Variant& k) : key(k) {}
  // The group's list, made when first needed: an empty group costs no object.
  TTVProgramList& Programs() {
    if (!programs) programs = MakeCom<TTVProgramList>();
    return *programs;
  }
  Variant key;
  // Null until Programs() is called, so code that only inspects groups must test it first.
  ComPtr<TTVProgramList> programs;
  // Used by the tree only: smaller keys hang to the left, equal keys and keys without an order to
  // the right.
  Node* left = nullptr;
  Node* right = nullptr;
};

namespace {

// Negative, 0 or positive; nothing for keys that have no order.
std::optional<int> Compare(const Variant& a, const Variant& b) {
  try {
    return VariantCompare(a, b);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

TTVProgramGroups::TTVProgramGroups() : TSolvanTVImpl<ITVProgramGroups>(IID_ITVProgramGroups) {}

TTVProgramGroups::~TTVProgramGroups() = default;

void TTVProgramGroups::CheckIndex(int32_t index) const {
  solvan::tv::CheckListIndex(index, nodes_.size());
}

namespace {

enum class Kind { Number, Text, Other };

// Dates, currency and booleans count as numbers, so mixing them with integers keeps the binary
// search. Empty, null and object values are Other and lead to the tree.
Kind KindOf(const Variant& v) {
  switch (v.vt()) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL:
      return Kind::Number;
    case VT_BSTR:
      return Kind::Text;
    default:
      return Kind::Other;
  }
}

}  // namespace

// Leaves nodes_ alone, so the indexes callers see do not move. Replaying created_ in order matters
// because the shape of the tree, and with it the place of keys without an order, depends on the
// order of insertion.
void TTVProgramGroups::SwitchToTree() {
  ordered_ = false;
  by_key_.clear();
  root_ = nullptr;
  // The tree the keys make in the order they came.
  for (const auto& owned : created_) {
    Node* node = owned.get();
    node->left = node->right = nullptr;
    Node** place = &root_;
    while (*place) {
      // The same turn as in Find and Insert: left only when surely smaller. If one of the three
      // differed, Find would walk past existing nodes. Keys 20, 10, 30 make 20 the root with 10 to
      // its left and 30 to its right.
      const std::optional<int> c = Compare(node->key, (*place)->key);
      place = c && *c < 0 ? &(*place)->left : &(*place)->right;
    }
    *place = node;
  }
}

// Returns null for an unknown key. Even a plain lookup can change the state: a key of another kind
// switches the object to the tree, although no group is added.
TTVProgramGroups::Node* TTVProgramGroups::Find(const Variant& key) {
  if (ordered_) {
    const KeyKind kind = KindOf(key) == Kind::Number ? KeyKind::Number
                         : KindOf(key) == Kind::Text ? KeyKind::Text
                                                     : KeyKind::Other;
    if (kind != KeyKind::Other && (kind_ == KeyKind::None || kind == kind_)) {
      // VariantCompare is called here without the catch in Compare, which is why the test above
      // lets in only keys of the one kind already held.
      auto it = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                                 [](const Node* n, const Variant& k) { return VariantCompare(n->key, k) < 0; });
      return it != by_key_.end() && VariantCompare((*it)->key, key) == 0 ? *it : nullptr;
    }
    SwitchToTree();
  }
  Node* node = root_;
  while (node) {
    // A failed comparison goes right, where Insert would have put the node; only a result of 0 is
    // a match.
    const std::optional<int> c = Compare(key, node->key);
    if (c && *c == 0) return node;
    node = c && *c < 0 ? node->left : node->right;
  }
  return nullptr;
}

// Call only after Find has returned null for the same key: Find settles whether the object is
// still ordered, and Insert itself does not look for an equal key.
TTVProgramGroups::Node* TTVProgramGroups::Insert(const Variant& key) {
  created_.push_back(std::make_unique<Node>(key));
  Node* node = created_.back().get();
  if (ordered_) {
    // Find has already sent keys of kind Other to the tree, so what is not a number here is a
    // text.
    if (kind_ == KeyKind::None) kind_ = KindOf(key) == Kind::Number ? KeyKind::Number : KeyKind::Text;
    auto it = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                               [](const Node* n, const Variant& k) { return VariantCompare(n->key, k) < 0; });
    // Taken before the insert, which invalidates the iterator. The position also serves for nodes_
    // while both vectors hold the same order: 20 added to 10, 30 goes to position 1 in each.
    const size_t position = static_cast<size_t>(it - by_key_.begin());
    by_key_.insert(it, node);
    if (!sorted_) {
      nodes_.push_back(node);
      nodes_sorted_ = false;
    } else if (nodes_sorted_) {
      nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(position), node);
    } else {
      // nodes_ still has the order from a time when sorting was off. by_key_ already contains the
      // new node, so copying it both sorts and adds.
      nodes_ = by_key_;
      nodes_sorted_ = true;
    }
    return node;
  }
  Node** place = &root_;
  while (*place) {
    const std::optional<int> c = Compare(key, (*place)->key);
    place = c && *c < 0 ? &(*place)->left : &(*place)->right;
  }
  *place = node;
  if (!sorted_) {
    nodes_.push_back(node);
    return node;
  }
  // In-order walk, without recursion: a tree of ascending keys is a chain.
  nodes_.clear();
  std::vector<Node*> stack;
  // The stack holds nodes whose left side is being walked; each is listed when popped, before its
  // right side. With 20 above 10 and 30, it pushes 20 and 10, pops 10 and 20, then pushes and pops
  // 30.
  for (Node* n = root_; n || !stack.empty();) {
    for (; n; n = n->left) stack.push_back(n);
    n = stack.back();
    stack.pop_back();
    nodes_.push_back(n);
    n = n->right;
  }
  return node;
}

// A null program just makes sure the group exists. The duplicate test runs only for a group found,
// as a new one is empty.
void TTVProgramGroups::AddProgram(const Variant& key, ITVProgram* program, bool allow_duplicates) {
  Node* node = Find(key);
  if (!node) {
    node = Insert(key);
  } else if (program && !allow_duplicates) {
    VARIANT_BOOL has = VARIANT_FALSE;
    OleCheck(node->Programs().ContainsProgram(program, &has));
    if (has != VARIANT_FALSE) return;
  }
  if (program) OleCheck(node->Programs().Add(program));
}

// The index follows the presentation order, so adding a group while sorted can shift it. Asking
// for a group without a list makes an empty one.
HRESULT TTVProgramGroups::get_Programs(int32_t Index, ITVProgramList** Value) {
  return Safe(
      [&] {
        CheckIndex(Index);
        CopyToOut(&nodes_[Index]->Programs(), Value);
      },
      Value);
}

HRESULT TTVProgramGroups::get_Keys(int32_t Index, Variant* Value) {
  return Safe(
      [&] {
        CheckIndex(Index);
        *Value = nodes_[Index]->key;
      },
      Value);
}

HRESULT TTVProgramGroups::get_Count(int32_t* Value) {
  return Safe([&] { *Value = static_cast<int32_t>(nodes_.size()); }, Value);
}

HRESULT TTVProgramGroups::Add(const Variant& Key, ITVProgram* Prog, VARIANT_BOOL AllowDuplicates) {
  return Safe([&] { AddProgram(Key, Prog, AllowDuplicates != VARIANT_FALSE); });
}

// The pointer vectors and root_ are emptied before created_ destroys the nodes. The object returns
// to binary search and accepts either kind of key again; the Sorted setting is kept.
HRESULT TTVProgramGroups::Clear() {
  return Safe([&] {
    nodes_.clear();
    by_key_.clear();
    root_ = nullptr;
    created_.clear();
    kind_ = KeyKind::None;
    ordered_ = true;
    nodes_sorted_ = true;
  });
}

HRESULT TTVProgramGroups::get_ProgramsForKey(const Variant& Key, ITVProgramList** Value) {
  return Safe(
      [&] {
        if (Node* node = Find(Key)) CopyToOut(&node->Programs(), Value);
      },
      Value);
}

// Merges into the groups already here. AddProgram runs once per programme, so a source group
// without programmes does not bring its key over.
HRESULT TTVProgramGroups::CopyFrom(ITVProgramGroups* Source, VARIANT_BOOL AllowDuplicates) {
  return Safe([&] {
    if (!Source) throw ComError(E_POINTER, "No programme groups to copy from");
    int32_t groups = 0;
    OleCheck(Source->get_Count(&groups));
    for (int32_t i = 0; i < groups; ++i) {
      Variant key;
      ComPtr<ITVProgramList> programs;
      OleCheck(Source->get_Keys(i, &key));
      OleCheck(Source->get_Programs(i, programs.put()));
      int32_t count = 0;
      OleCheck(programs->get_Count(&count));
      for (int32_t j = 0; j < count; ++j) {
        ComPtr<ITVProgram> program;
        OleCheck(programs->get_Items(j, program.put()));
        AddProgram(key, program.get(), AllowDuplicates != VARIANT_FALSE);
      }
    }
  });
}

HRESULT TTVProgramGroups::get_Sorted(VARIANT_BOOL* Value) {
  return Safe([&] { *Value = ToVariantBool(sorted_); }, Value);
}

// Only sets the flag; the groups are rearranged when the next new one is inserted. Groups made as
// 30, 10 while unsorted still read 30, 10 after switching on, and adding 20 then gives 10, 20, 30.
HRESULT TTVProgramGroups::put_Sorted(VARIANT_BOOL Value) {
  return Safe([&] { sorted_ = Value != VARIANT_FALSE; });
}

// Groups and keys stay, so indexes remain valid; the lists are emptied in place.
HRESULT TTVProgramGroups::ClearPrograms() {
  return Safe([&] {
    for (Node* node : nodes_)
      if (node->programs) OleCheck(node->programs->Clear());
  });
}

HRESULT TTVProgramGroups::FindProgram(int32_t ProgramID, int32_t* KeyIndex, int32_t* ProgramIndex,
                                      VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        *Result = VARIANT_FALSE;
        *KeyIndex = -1;
        *ProgramIndex = -1;
        // The break below leaves the inner loop only: within a group the first match counts, while
        // later groups still overwrite the result.
        for (size_t i = 0; i < nodes_.size(); ++i) {
          if (!nodes_[i]->programs) continue;
          const auto& items = nodes_[i]->programs->Items();
          for (size_t j = 0; j < items.size(); ++j) {
            int32_t id = 0;
            OleCheck(items[j]->get_ID(&id));
            if (id != ProgramID) continue;
            *Result = VARIANT_TRUE;
            *KeyIndex = static_cast<int32_t>(i);
            *ProgramIndex = static_cast<int32_t>(j);
            break;  // the last group holding it is the one reported
          }
        }
      },
      Result, KeyIndex, ProgramIndex);
}
