// A circular doubly linked list with its own re-entrant lock, and iterators
// that circle its entries: the slide show's file list, which the scanner
// thread grows while the user-interface thread walks it.
//
// A sentinel node links the ends; an empty list's sentinel points to itself.
// Nodes never move, so a node pointer stays valid until its entry is
// removed. Every operation, and every iterator step, takes the list's lock;
// Lock and Unlock hold it across several steps (re-entrant on one thread).
// The list owns its nodes, not their data: Clear leaves the data objects
// alone, FreeAll deletes them.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>

class EDLListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
struct TDLNode {
  TDLNode* Prev = nullptr;
  TDLNode* Next = nullptr;
  T* Data = nullptr;
};

template <class T>
class TDLList {
 public:
  using Node = TDLNode<T>;

  TDLList() { sentinel_.Prev = sentinel_.Next = &sentinel_; }
  ~TDLList() { Clear(); }
  TDLList(const TDLList&) = delete;
  TDLList& operator=(const TDLList&) = delete;

  void Lock() const { mutex_.lock(); }
  void Unlock() const { mutex_.unlock(); }

  bool IsEmpty() const {
    std::lock_guard lock(mutex_);
    return count_ == 0;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  Node* Sentinel() { return &sentinel_; }
  const Node* Sentinel() const { return &sentinel_; }

  // Inserts data before node (the sentinel: at the end); answers the new node.
  Node* InsertBefore(Node* node, T* data) {
    std::lock_guard lock(mutex_);
    Node* n = new Node;
    n->Data = data;
    n->Next = node;
    n->Prev = node->Prev;
    node->Prev->Next = n;
    node->Prev = n;
    ++count_;
    return n;
  }
  Node* Append(T* data) { return InsertBefore(&sentinel_, data); }

  // Unlinks and frees the node; answers its data.
  T* Remove(Node* node) {
    std::lock_guard lock(mutex_);
    node->Prev->Next = node->Next;
    node->Next->Prev = node->Prev;
    T* data = node->Data;
    delete node;
    --count_;
    return data;
  }

  T* RemoveFirst() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) throw EDLListError("Cannot remove from empty DLList");
    return Remove(sentinel_.Next);
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    while (count_ > 0) Remove(sentinel_.Next);
  }

  void FreeAll() {
    std::lock_guard lock(mutex_);
    while (count_ > 0) delete Remove(sentinel_.Next);
  }

 private:
  mutable std::recursive_mutex mutex_;
  Node sentinel_;
  size_t count_ = 0;
};

template <class T>
class TDLIterator {
 public:
  using Node = TDLNode<T>;

  // At the list's first entry (the sentinel when empty).
  explicit TDLIterator(TDLList<T>& list) : list_(&list) { First(); }

  void First() {
    std::lock_guard lock(*this);
    current_ = list_->Sentinel()->Next;
  }
  bool AtEnd() const {
    std::lock_guard lock(*this);
    return current_ == list_->Sentinel();
  }
  // The current data, then one step on (towards the end, without wrapping).
  T* TakeAndStep() {
    std::lock_guard lock(*this);
    T* data = current_->Data;
    current_ = current_->Next;
    return data;
  }
  // One step, around the ends; the sentinel is never current afterwards
  // unless the list is empty.
  void StepForward() {
    std::lock_guard lock(*this);
    current_ = current_->Next;
    if (current_ == list_->Sentinel()) current_ = current_->Next;
  }
  void StepBackward() {
    std::lock_guard lock(*this);
    current_ = current_->Prev;
    if (current_ == list_->Sentinel()) current_ = current_->Prev;
  }
  Node* Current() const {
    std::lock_guard lock(*this);
    return current_;
  }
  void SetCurrent(Node* node) {
    std::lock_guard lock(*this);
    current_ = node;
  }
  std::unique_ptr<TDLIterator> Copy() const {
    auto copy = std::make_unique<TDLIterator>(*list_);
    copy->SetCurrent(Current());
    return copy;
  }
  TDLList<T>& List() const { return *list_; }

  // BasicLockable over the list's lock.
  void lock() const { list_->Lock(); }
  void unlock() const { list_->Unlock(); }

 private:
  TDLList<T>* list_;
  Node* current_ = nullptr;
};
