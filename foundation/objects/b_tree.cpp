#include "foundation/objects/b_tree.h"

#include <algorithm>
#include <utility>

#include "foundation/text_utils.h"

using solvan::oleauto::Variant;
using solvan::text::FoldCase;

namespace {

int32_t Height(const TBNode* n) { return n ? n->height : 0; }

void Update(TBNode* n) { n->height = 1 + std::max(Height(n->left), Height(n->right)); }

TBNode* RotateRight(TBNode* n) {
  TBNode* l = n->left;
  n->left = l->right;
  l->right = n;
  Update(n);
  Update(l);
  return l;
}

TBNode* RotateLeft(TBNode* n) {
  TBNode* r = n->right;
  n->right = r->left;
  r->left = n;
  Update(n);
  Update(r);
  return r;
}

// Restores the height balance of a subtree whose children are balanced.
TBNode* Balance(TBNode* n) {
  Update(n);
  const int32_t diff = Height(n->left) - Height(n->right);
  if (diff > 1) {
    if (Height(n->left->left) < Height(n->left->right)) n->left = RotateLeft(n->left);
    return RotateRight(n);
  }
  if (diff < -1) {
    if (Height(n->right->right) < Height(n->right->left)) n->right = RotateRight(n->right);
    return RotateLeft(n);
  }
  return n;
}

// A name folded once for a walk down the tree: short ASCII names (most
// of them) in a buffer on the stack, others through FoldCase.
class FoldedName {
 public:
  explicit FoldedName(std::string_view name) {
    if (name.size() <= sizeof buffer_) {
      size_t i = 0;
      for (; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) break;
        buffer_[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      }
      if (i == name.size()) {
        view_ = std::string_view(buffer_, i);
        return;
      }
    }
    other_ = FoldCase(name);
    view_ = other_;
  }
  FoldedName(const FoldedName&) = delete;
  FoldedName& operator=(const FoldedName&) = delete;

  std::string_view View() const { return view_; }
  int Compare(const TBNode* n) const { return view_.compare(n->folded); }

 private:
  char buffer_[64];
  std::string other_;
  std::string_view view_;
};

// Deep enough for any height-balanced tree that an int32 count can hold.
constexpr int kMaxDepth = 64;

void InOrder(TBNode* n, std::vector<TBNode*>& out) {
  while (n) {
    InOrder(n->left, out);
    out.push_back(n);
    n = n->right;
  }
}

}  // namespace

TBTree::~TBTree() {
  std::vector<std::unique_ptr<TBNode[]>> blocks = std::move(blocks_);
  nodes_.clear();
  free_nodes_.clear();
  root_ = nullptr;
  // Newest first: the allocator then takes the memory back from its top
  // down and keeps it for the next tree, instead of returning it to the
  // system and faulting it in again.
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) b->reset();
}

int TBTree::CompareNames(std::string_view a, std::string_view b) {
  const int c = FoldCase(a).compare(FoldCase(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TBNode** TBTree::FindLink(std::string_view name) {
  const FoldedName folded(name);
  TBNode** link = &root_;
  while (*link) {
    const int c = folded.Compare(*link);
    if (c == 0) break;
    link = c < 0 ? &(*link)->left : &(*link)->right;
  }
  return link;
}

TBNode* TBTree::FindName(std::string_view name) const {
  const FoldedName folded(name);
  TBNode* n = root_;
  while (n) {
    const int c = folded.Compare(n);
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

const Variant* TBTree::Find(std::string_view name) const {
  const TBNode* n = FindName(name);
  return n ? &n->Value : nullptr;
}

Variant TBTree::GetValue(std::string_view name) const {
  const Variant* v = Find(name);
  return v ? *v : Variant();
}

TBNode* TBTree::NewNode(std::string_view name, std::string folded, const Variant& value) {
  // Everything that can fail happens before a node is given up.
  std::string key(name);
  Variant copy = value.IsByRef() ? value.Deref() : value;
  TBNode* n = nullptr;
  if (!free_nodes_.empty()) {
    n = free_nodes_.back();
    free_nodes_.pop_back();
  } else {
    if (block_used_ == block_size_) {
      const size_t size = std::min<size_t>(256, std::max<size_t>(2, block_size_ * 2));
      if (blocks_.size() == blocks_.capacity()) blocks_.reserve(std::max<size_t>(4, blocks_.capacity() * 2));
      blocks_.push_back(std::make_unique<TBNode[]>(size));
      block_size_ = size;
      block_used_ = 0;
    }
    n = &blocks_.back()[block_used_++];
  }
  n->Key = std::move(key);
  n->folded = std::move(folded);
  n->Value = std::move(copy);
  n->left = n->right = nullptr;
  n->height = 1;
  return n;
}

void TBTree::SetValue(std::string_view name, const Variant& value) {
  // One walk down both finds the name and records where a new one goes.
  const FoldedName folded(name);
  TBNode** path[kMaxDepth];
  int depth = 0;
  TBNode** link = &root_;
  while (*link) {
    const int c = folded.Compare(*link);
    if (c == 0) {
      Variant old = value.IsByRef() ? value.Deref() : value;
      // The old value is released only after the node holds the new one.
      old.swap((*link)->Value);
      return;
    }
    path[depth++] = link;
    link = c < 0 ? &(*link)->left : &(*link)->right;
  }
  // Room first, so that nothing fails once the node is linked; growing
  // geometrically keeps appending linear.
  if (nodes_.size() == nodes_.capacity()) nodes_.reserve(std::max<size_t>(4, nodes_.capacity() * 2));
  TBNode* n = NewNode(name, std::string(folded.View()), value);
  *link = n;
  nodes_.push_back(n);
  // Back up the path; above the first subtree whose height stays, nothing changes.
  while (depth > 0) {
    TBNode** up = path[--depth];
    const int32_t before = (*up)->height;
    *up = Balance(*up);
    if ((*up)->height == before) break;
  }
}

Variant TBTree::GetValueAt(int32_t position) const {
  if (position < 0 || position >= Count()) return Variant();
  return nodes_[static_cast<size_t>(position)]->Value;
}

void TBTree::SetValueAt(int32_t position, const Variant& value) {
  if (position < 0 || position >= Count()) return;
  Variant old = value.IsByRef() ? value.Deref() : value;
  old.swap(nodes_[static_cast<size_t>(position)]->Value);
}

std::string TBTree::GetKey(int32_t position) const {
  if (position < 0 || position >= Count()) return std::string();
  return nodes_[static_cast<size_t>(position)]->Key;
}

void TBTree::Clear() {
  std::vector<Variant> released;
  released.reserve(nodes_.size());
  free_nodes_.reserve(free_nodes_.size() + nodes_.size());
  for (TBNode* n : nodes_) {
    released.push_back(std::move(n->Value));
    n->Value = Variant::Null();
    n->left = n->right = nullptr;
    n->height = 1;
    free_nodes_.push_back(n);
  }
  nodes_.clear();
  root_ = nullptr;
  // What the values held is released here, with the tree already empty, so
  // a destructor that reaches back into the item finds it consistent.
}

void TBTree::Sort() {
  nodes_.clear();  // keeps its capacity, so the walk cannot fail
  InOrder(root_, nodes_);
}
