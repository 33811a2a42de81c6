// HashMap: a reference-counted hash map, created by newInstance and shared through Ptr.
//
// All operations of the table are those of detail::HashTable (base/hash_table.h): find,
// insert, emplace, try_emplace, operator[], erase, size, iteration. Its order is fixed: buckets
// in increasing index, and within a bucket the most recently inserted key first. A map from
// newInstance() starts with 193 buckets and grows to the next prime of the list when an
// insertion would leave more entries than buckets (the 194th key makes it 389).
//
//   Ptr<HashMap<String, String>> options = HashMap<String, String>::newInstance();
//   (*options)["timeout"] = "30";
//
// The iterator classes below walk a map through a counted position that holds a handle to the
// map, so the map outlives them. Changing a map while one of its iterators is in use is not
// allowed. A map is not locked: one thread at a time.
#ifndef VOREL_BASE_HASH_MAP_H
#define VOREL_BASE_HASH_MAP_H

#include <functional>
#include <type_traits>
#include <utility>

#include "base/assert.h"
#include "base/hash.h"
#include "base/hash_table.h"
#include "base/iterator.h"
#include "base/ptr.h"
#include "base/types.h"

namespace vorel {

namespace detail {

struct SelectMapValue {
  template <class Entry>
  auto& operator()(Entry& entry) const {
    return entry.second;
  }
};

// Keys are exposed only through ConstIterator, so dropping the key's constness here never
// lets a key be changed.
struct SelectMapKey {
  template <class Entry>
  auto& operator()(Entry& entry) const {
    return const_cast<std::remove_const_t<typename Entry::first_type>&>(entry.first);
  }
};

// Entries are exposed only through ConstIterator.
struct SelectMapEntry {
  template <class Entry>
  Entry& operator()(Entry& entry) const {
    return entry;
  }
};

// A counted position in a map that keeps the map alive. Select picks what an element is (the
// value, the key or the whole entry).
template <class T, class Map, class Select>
class MapSmartIterator : public IteratorImpl<T> {
 public:
  void operator++(int) override {
    if (!end()) ++iter_;
  }
  bool end() const override { return iter_ == collection_->end(); }
  T* operator->() const override { return &current(); }
  T& operator*() const override { return current(); }

 protected:
  MapSmartIterator(Ptr<Map> const& collection, typename Map::iterator position)
      : collection_(collection), iter_(position) {}
  explicit MapSmartIterator(Ptr<Map> const& collection)
      : collection_(collection), iter_(collection->begin()) {}

 private:
  T& current() const;

  Ptr<Map> collection_;
  typename Map::iterator iter_;
};

// Reading an iterator at its end is a programming error: a fatal assertion.
template <class T, class Map, class Select>
T& MapSmartIterator<T, Map, Select>::current() const {
  VOREL_ASSERT(!end());
  return Select()(*iter_);
}

}  // namespace detail

// Walks the values of a map.
template <class V, class Map>
class MapValueSmartCollectionIterator final
    : public detail::MapSmartIterator<V, Map, detail::SelectMapValue> {
 public:
  // From the first entry of the map.
  static Ptr<MapValueSmartCollectionIterator> newInstance(Ptr<Map> const& collection) {
    return Ptr<MapValueSmartCollectionIterator>(new MapValueSmartCollectionIterator(collection));
  }
  // From position, an iterator of that map (its end for an empty walk).
  static Ptr<MapValueSmartCollectionIterator> newInstance(Ptr<Map> const& collection,
                                                          typename Map::iterator position) {
    return Ptr<MapValueSmartCollectionIterator>(
        new MapValueSmartCollectionIterator(collection, position));
  }

 private:
  using Base = detail::MapSmartIterator<V, Map, detail::SelectMapValue>;
  using Base::Base;
};

// Walks the keys of a map.
template <class K, class Map>
class MapKeySmartCollectionIterator final
    : public detail::MapSmartIterator<K, Map, detail::SelectMapKey> {
 public:
  static Ptr<MapKeySmartCollectionIterator> newInstance(Ptr<Map> const& collection) {
    return Ptr<MapKeySmartCollectionIterator>(new MapKeySmartCollectionIterator(collection));
  }

 private:
  using Base = detail::MapSmartIterator<K, Map, detail::SelectMapKey>;
  using Base::Base;
};

// Walks the key and value pairs of a map.
template <class Entry, class Map>
class MapEntrySmartCollectionIterator final
    : public detail::MapSmartIterator<Entry, Map, detail::SelectMapEntry> {
 public:
  static Ptr<MapEntrySmartCollectionIterator> newInstance(Ptr<Map> const& collection) {
    return Ptr<MapEntrySmartCollectionIterator>(new MapEntrySmartCollectionIterator(collection));
  }

 private:
  using Base = detail::MapSmartIterator<Entry, Map, detail::SelectMapEntry>;
  using Base::Base;
};

template <class K, class V, class H = Hash64<K>, class E = std::equal_to<K>>
class HashMap : public PtrInterface<HashMap<K, V, H, E>>,
                public detail::HashTable<std::pair<K const, V>, K, detail::SelectFirst, H, E> {
  using Table = detail::HashTable<std::pair<K const, V>, K, detail::SelectFirst, H, E>;

 public:
  using Entry = std::pair<K const, V>;

  // The bucket hint of every map of the library: 193 buckets.
  static constexpr uint32 kDefaultBucketHint = 100;

  static Ptr<HashMap> newInstance() { return Ptr<HashMap>(new HashMap()); }
  // A map whose bucket count is the first prime of the list not less than bucketHint.
  static Ptr<HashMap> newInstance(uint32 bucketHint) { return Ptr<HashMap>(new HashMap(bucketHint)); }

  // The value of key, or an iterator at its end when the key is absent. Advancing it walks on
  // in map order. It holds a handle to this map.
  Iterator<V> findValue(K const& key) {
    return Iterator<V>(MapValueSmartCollectionIterator<V, HashMap>::newInstance(self(), this->find(key)));
  }
  ConstIterator<V> findValue(K const& key) const {
    HashMap* map = const_cast<HashMap*>(this);
    return ConstIterator<V>(
        MapValueSmartCollectionIterator<V, HashMap>::newInstance(map->self(), map->find(key)));
  }

  // Walks over all values, keys or entries in map order.
  Iterator<V> valueIterator() {
    return Iterator<V>(MapValueSmartCollectionIterator<V, HashMap>::newInstance(self()));
  }
  ConstIterator<V> valueIteratorConst() const {
    return ConstIterator<V>(
        MapValueSmartCollectionIterator<V, HashMap>::newInstance(const_cast<HashMap*>(this)->self()));
  }
  ConstIterator<K> keyIterator() const {
    return ConstIterator<K>(
        MapKeySmartCollectionIterator<K, HashMap>::newInstance(const_cast<HashMap*>(this)->self()));
  }
  ConstIterator<Entry> entryIterator() const {
    return ConstIterator<Entry>(
        MapEntrySmartCollectionIterator<Entry, HashMap>::newInstance(const_cast<HashMap*>(this)->self()));
  }

 protected:
  HashMap() : Table(kDefaultBucketHint) {}
  explicit HashMap(uint32 bucketHint) : Table(bucketHint) {}
  ~HashMap() override = default;

 private:
  // One more handle to this map, which is owned through Ptr since newInstance.
  Ptr<HashMap> self() { return Ptr<HashMap>(this); }
};

}  // namespace vorel

#endif  // VOREL_BASE_HASH_MAP_H
