// TTVProgramGroups: programmes filed under keys of the caller's choosing,
// walked in key order (sorted) or in the order the groups were made.
//
// Keys compare as Variants; a key that cannot be ordered against another
// goes after it. While every key is a number, or every key a text, keys are
// mutually ordered and groups are found by binary search over the sorted
// keys; the first key of another kind switches to the plain search tree
// the keys would have made in the order they came, whose in-order walk is
// the same order as long as keys are mutually ordered.
//
// Threading: used on the caller's thread; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tv/engine/object/tv_object.h"

class TTVProgramGroups final : public TSolvanTVImpl<ITVProgramGroups> {
 public:
  TTVProgramGroups();
  ~TTVProgramGroups() override;

  HRESULT get_Programs(int32_t Index, ITVProgramList** Value) override;
  HRESULT get_Keys(int32_t Index, solvan::oleauto::Variant* Value) override;
  HRESULT get_Count(int32_t* Value) override;
  HRESULT Add(const solvan::oleauto::Variant& Key, ITVProgram* Prog, VARIANT_BOOL AllowDuplicates) override;
  HRESULT Clear() override;
  HRESULT get_ProgramsForKey(const solvan::oleauto::Variant& Key, ITVProgramList** Value) override;
  HRESULT CopyFrom(ITVProgramGroups* Source, VARIANT_BOOL AllowDuplicates) override;
  HRESULT get_Sorted(VARIANT_BOOL* Value) override;
  HRESULT put_Sorted(VARIANT_BOOL Value) override;
  HRESULT ClearPrograms() override;
  HRESULT FindProgram(int32_t ProgramID, int32_t* KeyIndex, int32_t* ProgramIndex, VARIANT_BOOL* Result) override;

 private:
  struct Node;
  enum class KeyKind { None, Number, Text, Other };

  void AddProgram(const solvan::oleauto::Variant& key, ITVProgram* program, bool allow_duplicates);
  Node* Find(const solvan::oleauto::Variant& key);
  Node* Insert(const solvan::oleauto::Variant& key);
  void SwitchToTree();
  void CheckIndex(int32_t index) const;

  std::vector<std::unique_ptr<Node>> created_;  // every node, in the order made
  std::vector<Node*> nodes_;                    // presentation order
  std::vector<Node*> by_key_;                   // ascending keys, while ordered
  Node* root_ = nullptr;                        // the search tree, once not ordered
  KeyKind kind_ = KeyKind::None;
  bool ordered_ = true;
  bool nodes_sorted_ = true;  // nodes_ is in key order
  bool sorted_ = true;
};
