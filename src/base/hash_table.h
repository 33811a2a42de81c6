// detail::HashTable: the chained hash table under HashMap.
//
// The layout is fixed because other code writes entries in table order (HTTP header lines,
// HTML attributes), so the order must be the same on every build:
// - the bucket count is always a prime of kHashBucketPrimes: the first one not less than the
//   wanted size, or the last one when the wanted size exceeds it;
// - an entry lives in bucket hash(key) mod bucketCount, the hash taken as an unsigned 64-bit
//   number; each bucket is a singly linked chain;
// - inserting a new key first grows the table when the count after the insertion would exceed
//   the bucket count (this happens even when the key then turns out to be present), and then
//   puts the new node at the head of its bucket's chain;
// - growing walks the old buckets in increasing index, each chain from its head, and moves
//   every node to the head of its new bucket's chain; the table never shrinks;
// - iteration visits the buckets in increasing index and each chain from its head.
// std::unordered_map gives none of these guarantees, hence this structure of our own.
//
// Not locked: a table is used by one thread at a time. Inserting into or erasing from a table
// invalidates the iterators of the entries concerned (growth invalidates all iterators).
#ifndef VOREL_BASE_HASH_TABLE_H
#define VOREL_BASE_HASH_TABLE_H

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/types.h"

namespace vorel {
namespace detail {

inline constexpr uint64 kHashBucketPrimes[] = {
    53ull,        97ull,        193ull,       389ull,       769ull,        1543ull,
    3079ull,      6151ull,      12289ull,     24593ull,     49157ull,      98317ull,
    196613ull,    393241ull,    786433ull,    1572869ull,   3145739ull,    6291469ull,
    12582917ull,  25165843ull,  50331653ull,  100663319ull, 201326611ull,  402653189ull,
    805306457ull, 1610612741ull, 3221225473ull, 4294967291ull};

// The bucket count for a wanted size n: the first prime of the list not less than n, or the
// last prime when n exceeds it.
inline uint64 hashBucketCountFor(uint64 n) {
  uint64 const* first = std::begin(kHashBucketPrimes);
  uint64 const* last = std::end(kHashBucketPrimes);
  uint64 const* pos = std::lower_bound(first, last, n);
  return pos == last ? *(last - 1) : *pos;
}

// The key of a map entry (a std::pair of key and value).
struct SelectFirst {
  template <class Pair>
  auto const& operator()(Pair const& entry) const {
    return entry.first;
  }
};

template <class Value, class Key, class KeyOf, class Hash, class Equal>
class HashTable {
  struct Node {
    template <class... Args>
    explicit Node(Node* next, Args&&... args) : next_(next), value_(std::forward<Args>(args)...) {}
    Node* next_;
    Value value_;
  };

 public:
  template <bool Const>
  class IteratorT {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, Value const*, Value*>;
    using reference = std::conditional_t<Const, Value const&, Value&>;

    IteratorT() = default;
    // An iterator converts to a const_iterator at the same position.
    template <bool C = Const, class = std::enable_if_t<C>>
    IteratorT(IteratorT<false> const& other) : node_(other.node_), table_(other.table_) {}

    reference operator*() const { return node_->value_; }
    pointer operator->() const { return &node_->value_; }
    IteratorT& operator++() {
      node_ = table_->nextNode(node_);
      return *this;
    }
    IteratorT operator++(int) {
      IteratorT before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(IteratorT const& a, IteratorT const& b) { return a.node_ == b.node_; }

   private:
    friend class HashTable;
    friend class IteratorT<!Const>;
    IteratorT(Node* node, HashTable const* table) : node_(node), table_(table) {}

    Node* node_ = nullptr;
    HashTable const* table_ = nullptr;
  };

  using key_type = Key;
  using value_type = Value;
  using hasher = Hash;
  using key_equal = Equal;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Value&;
  using const_reference = Value const&;
  using iterator = IteratorT<false>;
  using const_iterator = IteratorT<true>;

  // A table for about bucketHint entries: hashBucketCountFor(bucketHint) buckets.
  explicit HashTable(uint64 bucketHint, Hash const& hash = Hash(), Equal const& equal = Equal())
      : buckets_(hashBucketCountFor(bucketHint), nullptr), count_(0), hash_(hash), equal_(equal) {}

  HashTable(HashTable const&) = delete;
  HashTable& operator=(HashTable const&) = delete;

  ~HashTable() { clear(); }

  iterator begin() { return iterator(firstNodeFrom(0), this); }
  const_iterator begin() const { return const_iterator(firstNodeFrom(0), this); }
  const_iterator cbegin() const { return begin(); }
  iterator end() { return iterator(nullptr, this); }
  const_iterator end() const { return const_iterator(nullptr, this); }
  const_iterator cend() const { return end(); }

  size_type size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_type bucket_count() const { return buckets_.size(); }
  // The index of the bucket in which key lives (or would live).
  size_type bucket(Key const& key) const { return bucketOf(key); }
  hasher hash_function() const { return hash_; }
  key_equal key_eq() const { return equal_; }

  iterator find(Key const& key) { return iterator(findNode(key), this); }
  const_iterator find(Key const& key) const { return const_iterator(findNode(key), this); }
  size_type count(Key const& key) const { return findNode(key) ? 1 : 0; }
  bool contains(Key const& key) const { return findNode(key) != nullptr; }

  // Unique insertion: grows first, then does nothing when the key is present (the result
  // points at the present entry, with false).
  std::pair<iterator, bool> insert(Value const& value) { return emplace(value); }
  std::pair<iterator, bool> insert(Value&& value) { return emplace(std::move(value)); }

  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    // The node is built before anything changes, so a throwing constructor leaves the table
    // as it was.
    std::unique_ptr<Node> node(new Node(nullptr, std::forward<Args>(args)...));
    growFor(count_ + 1);
    Key const& key = KeyOf()(node->value_);
    size_type b = bucketOf(key);
    if (Node* present = findInBucket(b, key)) return {iterator(present, this), false};
    return {iterator(linkAtHead(b, node.release()), this), true};
  }

  // Inserts key with a value made from args unless the key is present (grows first either way).
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    growFor(count_ + 1);
    size_type b = bucketOf(key);
    if (Node* present = findInBucket(b, key)) return {iterator(present, this), false};
    Node* node = new Node(nullptr, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {iterator(linkAtHead(b, node), this), true};
  }

  // The value of key, inserting a default value when the key is absent (grows first).
  template <class V = typename Value::second_type>
  V& operator[](Key const& key) {
    return try_emplace(key).first->second;
  }
  template <class V = typename Value::second_type>
  V& operator[](Key&& key) {
    return try_emplace(std::move(key)).first->second;
  }

  // Removes every entry whose key equals key; returns how many were removed (0 or 1 with
  // unique insertion). The other entries keep their places; the table never shrinks.
  size_type erase(Key const& key) {
    size_type b = bucketOf(key);
    size_type removed = 0;
    Node** link = &buckets_[b];
    while (Node* cur = *link) {
      if (equal_(KeyOf()(cur->value_), key)) {
        *link = cur->next_;
        delete cur;
        --count_;
        ++removed;
      } else {
        link = &cur->next_;
      }
    }
    return removed;
  }

  // Removes the entry at pos; returns the position of the entry after it.
  iterator erase(const_iterator pos) {
    Node* target = pos.node_;
    Node* next = nextNode(target);
    Node** link = &buckets_[bucketOf(KeyOf()(target->value_))];
    while (*link != target) link = &(*link)->next_;
    *link = target->next_;
    delete target;
    --count_;
    return iterator(next, this);
  }
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }

  // Destroys every entry, bucket by bucket in increasing index and each chain from its head;
  // the bucket count stays.
  void clear() {
    for (Node*& head : buckets_) {
      Node* cur = head;
      while (cur) {
        Node* next = cur->next_;
        delete cur;
        cur = next;
      }
      head = nullptr;
    }
    count_ = 0;
  }

 private:
  size_type bucketOf(Key const& key) const {
    return static_cast<size_type>(static_cast<uint64>(hash_(key)) % static_cast<uint64>(buckets_.size()));
  }

  Node* findInBucket(size_type b, Key const& key) const {
    for (Node* cur = buckets_[b]; cur; cur = cur->next_) {
      if (equal_(KeyOf()(cur->value_), key)) return cur;
    }
    return nullptr;
  }

  Node* findNode(Key const& key) const { return findInBucket(bucketOf(key), key); }

  Node* linkAtHead(size_type b, Node* node) {
    node->next_ = buckets_[b];
    buckets_[b] = node;
    ++count_;
    return node;
  }

  Node* firstNodeFrom(size_type b) const {
    for (; b < buckets_.size(); ++b) {
      if (buckets_[b]) return buckets_[b];
    }
    return nullptr;
  }

  // The entry after node: the next one in its chain, else the head of the first non-empty
  // bucket after the bucket of node's key.
  Node* nextNode(Node* node) const {
    if (node->next_) return node->next_;
    return firstNodeFrom(bucketOf(KeyOf()(node->value_)) + 1);
  }

  // Rebuilds the table with the bucket count for wanted when wanted exceeds the current count
  // and the prime list has a larger prime.
  void growFor(uint64 wanted) {
    uint64 old = buckets_.size();
    if (wanted <= old) return;
    uint64 n = hashBucketCountFor(wanted);
    if (n <= old) return;
    std::vector<Node*> fresh(n, nullptr);
    if constexpr (std::is_nothrow_invocable_v<Hash const&, Key const&>) {
      moveNodes(fresh, [&](Node* node) { return newBucketOf(node, n); });
    } else {
      // A hash functor that may throw (one that copies the key) runs for every node before the
      // first node moves, so a failed growth leaves the table as it was.
      std::vector<size_type> target;
      target.reserve(count_);
      for (Node* head : buckets_) {
        for (Node* cur = head; cur; cur = cur->next_) target.push_back(newBucketOf(cur, n));
      }
      size_type i = 0;
      moveNodes(fresh, [&](Node*) { return target[i++]; });
    }
    buckets_.swap(fresh);
  }

  size_type newBucketOf(Node* node, uint64 n) const {
    return static_cast<size_type>(static_cast<uint64>(hash_(KeyOf()(node->value_))) % n);
  }

  // Walks the buckets in increasing index and each chain from its head, moving every node to
  // the head of the chain targetOf(node) of fresh.
  template <class TargetOf>
  void moveNodes(std::vector<Node*>& fresh, TargetOf targetOf) {
    for (Node*& head : buckets_) {
      while (Node* cur = head) {
        size_type b = targetOf(cur);
        head = cur->next_;
        cur->next_ = fresh[b];
        fresh[b] = cur;
      }
    }
  }

  std::vector<Node*> buckets_;
  size_type count_;
  [[no_unique_address]] Hash hash_;
  [[no_unique_address]] Equal equal_;
};

}  // namespace detail
}  // namespace vorel

#endif  // VOREL_BASE_HASH_TABLE_H
