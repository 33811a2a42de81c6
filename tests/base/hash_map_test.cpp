#include "base/hash_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ptr.h"
#include "base/string.h"

namespace vorel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using IntMap = HashMap<int, int, Hash64<int>, std::equal_to<int>>;
using StringMap = HashMap<String, String, Hash64<String>, std::equal_to<String>>;

template <class Map>
std::vector<typename Map::key_type> keysInOrder(Map const& map) {
  std::vector<typename Map::key_type> keys;
  for (auto const& entry : map) keys.push_back(entry.first);
  return keys;
}

// ---- bucket counts and growth ------------------------------------------------------------------

TEST(HashMapBucketsTest, BucketCountIsFirstListedPrimeNotBelowTheWantedSize) {
  struct Case {
    uint64 wanted;
    uint64 buckets;
  } const cases[] = {
      {0, 53},          {1, 53},          {53, 53},         {54, 97},
      {100, 193},       {193, 193},       {194, 389},       {390, 769},
      {3221225473ull, 3221225473ull},     {3221225474ull, 4294967291ull},
      {4294967291ull, 4294967291ull},
      // Beyond the list the last prime stays.
      {4294967292ull, 4294967291ull},     {UINT64_MAX, 4294967291ull},
  };
  for (Case const& c : cases) EXPECT_EQ(detail::hashBucketCountFor(c.wanted), c.buckets) << c.wanted;
}

TEST(HashMapBucketsTest, NewMapHas193BucketsAndAHintedOneTheNextPrime) {
  EXPECT_EQ(IntMap::newInstance()->bucket_count(), 193u);
  EXPECT_EQ(IntMap::newInstance(0)->bucket_count(), 53u);
  EXPECT_EQ(IntMap::newInstance(98)->bucket_count(), 193u);
  EXPECT_EQ(IntMap::newInstance(390)->bucket_count(), 769u);
}

TEST(HashMapBucketsTest, AHintedMapGrowsThroughTheSameList) {
  Ptr<HashMap<String, String>> map = HashMap<String, String>::newInstance(0);
  for (int k = 0; k < 53; ++k) (*map)[String(int64{k})] = "v";
  EXPECT_EQ(map->bucket_count(), 53u);
  (*map)["53"] = "v";
  EXPECT_EQ(map->bucket_count(), 97u);
  EXPECT_EQ(map->size(), 54u);
}

TEST(HashMapBucketsTest, GrowsOnThe194thInsertion) {
  Ptr<IntMap> map = IntMap::newInstance();
  for (int k = 0; k < 193; ++k) map->insert({k, k});
  EXPECT_EQ(map->size(), 193u);
  EXPECT_EQ(map->bucket_count(), 193u);
  (*map)[193] = 193;
  EXPECT_EQ(map->size(), 194u);
  EXPECT_EQ(map->bucket_count(), 389u);
  for (int k = 0; k < 194; ++k) EXPECT_EQ(map->find(k)->second, k);
}

TEST(HashMapBucketsTest, GrowthComesBeforeTheLookUpOfAPresentKey) {
  // A full table grows on an insertion even when the key turns out to be present.
  Ptr<IntMap> map = IntMap::newInstance();
  for (int k = 0; k < 193; ++k) map->insert({k, k});
  auto [pos, inserted] = map->insert({7, 70});
  EXPECT_FALSE(inserted);
  EXPECT_EQ(pos->second, 7);
  EXPECT_EQ(map->size(), 193u);
  EXPECT_EQ(map->bucket_count(), 389u);

  Ptr<IntMap> other = IntMap::newInstance();
  for (int k = 0; k < 193; ++k) other->insert({k, k});
  EXPECT_EQ((*other)[5], 5);
  EXPECT_EQ(other->bucket_count(), 389u);
}

TEST(HashMapBucketsTest, ErasingNeverShrinks) {
  Ptr<IntMap> map = IntMap::newInstance();
  for (int k = 0; k < 200; ++k) map->insert({k, k});
  for (int k = 0; k < 200; ++k) EXPECT_EQ(map->erase(k), 1u);
  EXPECT_TRUE(map->empty());
  EXPECT_EQ(map->bucket_count(), 389u);
  EXPECT_EQ(map->begin(), map->end());
}

// ---- placement and order -----------------------------------------------------------------------

TEST(HashMapOrderTest, NegativeIntKeyUsesItsUnsigned64BitHash) {
  Ptr<IntMap> map = IntMap::newInstance();
  // 2^64 - 1 mod 193 is 83, not 192.
  EXPECT_EQ(map->bucket(-1), 83u);
  map->insert({83, 0});
  map->insert({-1, 0});
  map->insert({84, 0});
  map->insert({82, 0});
  EXPECT_THAT(keysInOrder(*map), ElementsAre(82, -1, 83, 84));
}

TEST(HashMapOrderTest, BucketsInIncreasingIndexLaterInsertedKeyFirst) {
  Ptr<IntMap> map = IntMap::newInstance();
  // 5, 198 and 391 share bucket 5 of 193.
  map->insert({198, 0});
  map->insert({10, 0});
  map->insert({5, 0});
  map->insert({391, 0});
  map->insert({0, 0});
  EXPECT_THAT(keysInOrder(*map), ElementsAre(0, 391, 5, 198, 10));
}

TEST(HashMapOrderTest, GrowthReversesAChainThatStaysTogether) {
  // 1 and 75078 = 1 + 193 * 389 share bucket 1 of 193 and of 389.
  Ptr<IntMap> map = IntMap::newInstance();
  map->insert({1, 0});
  map->insert({75078, 0});
  for (int k = 2; k <= 192; ++k) map->insert({k, 0});
  std::vector<int> before = {75078, 1};
  for (int k = 2; k <= 192; ++k) before.push_back(k);
  EXPECT_THAT(keysInOrder(*map), ElementsAreArray(before));

  // Growth walks the old chain from its head and puts each node at the head of its new chain.
  map->insert({193, 0});
  ASSERT_EQ(map->bucket_count(), 389u);
  std::vector<int> after = {1, 75078};
  for (int k = 2; k <= 193; ++k) after.push_back(k);
  EXPECT_THAT(keysInOrder(*map), ElementsAreArray(after));
}

TEST(HashMapOrderTest, StringKeysSitAtHashModuloBucketCount) {
  Ptr<StringMap> map = StringMap::newInstance();
  // "" hashes to 5381 (bucket 170), "a" to 177670 (bucket 110), "abc" to 193485963 (bucket 182).
  EXPECT_EQ(map->bucket(""), 170u);
  EXPECT_EQ(map->bucket("a"), 110u);
  EXPECT_EQ(map->bucket("abc"), 182u);
  (*map)[""] = "empty";
  (*map)["a"] = "one";
  (*map)["abc"] = "three";
  EXPECT_THAT(keysInOrder(*map), ElementsAre(String("a"), String(""), String("abc")));
}

// An independent model of the table: a list per bucket, new keys pushed at the front, growth
// before insertion to the first listed prime not below the new count, rebuilt by walking the old
// buckets in order, each from its front, pushing every key at the front of its new bucket.
class OracleTable {
 public:
  OracleTable() : buckets_(193) {}

  static uint64 hash(std::string const& key) {
    uint32 h = 5381;
    for (unsigned char byte : key) {
      int32 c = byte < 128 ? byte : byte - 256;
      h = static_cast<uint32>(h * 33ull + static_cast<uint32>(c));
    }
    return h % 2147483648u;
  }

  void insert(std::string const& key) {
    static uint64 const primes[] = {53, 97, 193, 389, 769, 1543, 3079, 6151, 12289, 24593};
    uint64 wanted = count_ + 1;
    if (wanted > buckets_.size()) {
      uint64 n = *std::find_if(std::begin(primes), std::end(primes), [&](uint64 p) { return p >= wanted; });
      std::vector<std::list<std::string>> rebuilt(n);
      for (auto& chain : buckets_) {
        for (std::string const& k : chain) rebuilt[hash(k) % n].push_front(k);
      }
      buckets_.swap(rebuilt);
    }
    auto& chain = buckets_[hash(key) % buckets_.size()];
    if (std::find(chain.begin(), chain.end(), key) != chain.end()) return;
    chain.push_front(key);
    ++count_;
  }

  void erase(std::string const& key) {
    auto& chain = buckets_[hash(key) % buckets_.size()];
    auto pos = std::find(chain.begin(), chain.end(), key);
    if (pos != chain.end()) {
      chain.erase(pos);
      --count_;
    }
  }

  std::vector<String> order() const {
    std::vector<String> keys;
    for (auto const& chain : buckets_) {
      for (std::string const& k : chain) keys.push_back(String(k));
    }
    return keys;
  }

  std::size_t bucketCount() const { return buckets_.size(); }

 private:
  std::vector<std::list<std::string>> buckets_;
  uint64 count_ = 0;
};

TEST(HashMapOrderTest, IterationMatchesAnIndependentModelThroughSeveralGrowths) {
  std::mt19937 random(20261226);
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::string> keys;
  for (int i = 0; i < 1700; ++i) {
    std::string key;
    for (int n = length(random); n > 0; --n) key.push_back(static_cast<char>(byte(random)));
    keys.push_back(key);
  }
  // Header-like names too, and repeats of earlier keys.
  for (char const* name : {"Host", "Content-Length", "Content-Type", "Connection", "Accept"}) keys.push_back(name);
  for (int i = 0; i < 100; ++i) keys.push_back(keys[i * 7]);

  Ptr<StringMap> map = StringMap::newInstance();
  OracleTable oracle;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    (*map)[String(keys[i])] = String(keys[i]);
    oracle.insert(keys[i]);
    if (i % 5 == 4) {
      // Every fifth step erases an earlier key.
      std::string const& victim = keys[i / 2];
      map->erase(String(victim));
      oracle.erase(victim);
    }
    ASSERT_EQ(map->bucket_count(), oracle.bucketCount()) << "after step " << i;
    // Comparing at every step would be quadratic; compare around each growth and regularly.
    if (i % 50 == 0 || (i >= 185 && i <= 200) || (i >= 380 && i <= 400) || (i >= 760 && i <= 800) ||
        (i >= 1530 && i <= 1560) || i + 1 == keys.size()) {
      ASSERT_EQ(keysInOrder(*map), oracle.order()) << "after step " << i;
    }
  }
  EXPECT_GE(map->bucket_count(), 1543u);
}

// ---- the operations of the table ----------------------------------------------------------------

TEST(HashMapOperationsTest, UniqueInsertionKeepsThePresentValue) {
  Ptr<StringMap> map = StringMap::newInstance();
  EXPECT_TRUE(map->insert({"k", "first"}).second);
  auto [pos, inserted] = map->insert({"k", "second"});
  EXPECT_FALSE(inserted);
  EXPECT_EQ(pos->second, "first");
  EXPECT_FALSE(map->emplace("k", "third").second);
  EXPECT_FALSE(map->try_emplace("k", "fourth").second);
  EXPECT_EQ(map->find("k")->second, "first");
  EXPECT_EQ(map->size(), 1u);
}

TEST(HashMapOperationsTest, IndexingInsertsADefaultValueForAMissingKey) {
  Ptr<StringMap> map = StringMap::newInstance();
  EXPECT_EQ((*map)["absent"], "");
  EXPECT_EQ(map->size(), 1u);
  (*map)["absent"] = "now";
  EXPECT_EQ(map->find("absent")->second, "now");
  String key("moved");
  (*map)[std::move(key)] = "x";
  EXPECT_TRUE(map->contains("moved"));
}

TEST(HashMapOperationsTest, FindCountAndContains) {
  Ptr<StringMap> map = StringMap::newInstance();
  (*map)["a"] = "1";
  StringMap const& constMap = *map;
  EXPECT_EQ(constMap.find("a")->second, "1");
  EXPECT_EQ(constMap.find("b"), constMap.end());
  EXPECT_EQ(constMap.count("a"), 1u);
  EXPECT_EQ(constMap.count("b"), 0u);
  EXPECT_TRUE(constMap.contains("a"));
  // Keys are compared by length and all bytes.
  EXPECT_FALSE(constMap.contains(String("a\0", 2)));
}

TEST(HashMapOperationsTest, EraseByKeyLeavesTheOthersInPlace) {
  Ptr<IntMap> map = IntMap::newInstance();
  for (int k : {5, 198, 391, 6, 4}) map->insert({k, k});
  EXPECT_THAT(keysInOrder(*map), ElementsAre(4, 391, 198, 5, 6));
  EXPECT_EQ(map->erase(198), 1u);
  EXPECT_EQ(map->erase(198), 0u);
  EXPECT_THAT(keysInOrder(*map), ElementsAre(4, 391, 5, 6));
  EXPECT_EQ(map->erase(391), 1u);
  EXPECT_EQ(map->erase(6), 1u);
  EXPECT_THAT(keysInOrder(*map), ElementsAre(4, 5));
  EXPECT_EQ(map->size(), 2u);
}

TEST(HashMapOperationsTest, EraseAtAPositionReturnsTheNextEntry) {
  Ptr<IntMap> map = IntMap::newInstance();
  for (int k : {5, 198, 6}) map->insert({k, k});
  auto next = map->erase(map->find(198));
  ASSERT_NE(next, map->end());
  EXPECT_EQ(next->first, 5);
  next = map->erase(next);
  EXPECT_EQ(next->first, 6);
  EXPECT_EQ(map->erase(next), map->end());
  EXPECT_TRUE(map->empty());
}

TEST(HashMapOperationsTest, IteratorsConvertAndCompare) {
  Ptr<IntMap> map = IntMap::newInstance();
  map->insert({1, 10});
  IntMap::iterator it = map->begin();
  IntMap::const_iterator cit = it;
  EXPECT_EQ(cit, it);
  EXPECT_EQ(cit->second, 10);
  it->second = 11;
  EXPECT_EQ(map->find(1)->second, 11);
  IntMap::iterator old = it++;
  EXPECT_EQ(old->first, 1);
  EXPECT_EQ(it, map->end());
}

TEST(HashMapOperationsTest, ClearKeepsTheBucketCount) {
  Ptr<IntMap> map = IntMap::newInstance();
  for (int k = 0; k < 300; ++k) map->insert({k, k});
  map->clear();
  EXPECT_TRUE(map->empty());
  EXPECT_EQ(map->bucket_count(), 389u);
  map->insert({3, 3});
  EXPECT_THAT(keysInOrder(*map), ElementsAre(3));
}

// A case-insensitive name map, as header and attribute maps use.
struct FoldedHasher {
  uint64 operator()(String const& name) const {
    String folded = name;
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return Hash64<String>()(folded);
  }
};
struct FoldedEqual {
  bool operator()(String const& a, String const& b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
      char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
      if (x != y) return false;
    }
    return true;
  }
};

TEST(HashMapOperationsTest, TheMapsFunctorsDecideEqualityAndTheFirstSpellingStays) {
  using FoldedMap = HashMap<String, String, FoldedHasher, FoldedEqual>;
  Ptr<FoldedMap> map = FoldedMap::newInstance();
  (*map)["Content-Type"] = "text/plain";
  (*map)["content-type"] = "application/x-vorelrpc";
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->begin()->first, "Content-Type");
  EXPECT_EQ(map->begin()->second, "application/x-vorelrpc");
  EXPECT_EQ(map->erase("CONTENT-TYPE"), 1u);
  EXPECT_TRUE(map->empty());
}

// A hasher that may throw, as one that copies its key may.
int gThrowOnKey = -1;
struct ThrowingHasher {
  uint64 operator()(int key) const {
    if (key == gThrowOnKey) throw std::runtime_error("hash failed");
    return static_cast<uint64>(key);
  }
};

TEST(HashMapOperationsTest, AGrowthWhoseHashThrowsLeavesTheTableAsItWas) {
  using Map = HashMap<int, int, ThrowingHasher, std::equal_to<int>>;
  Ptr<Map> map = Map::newInstance();
  map->insert({1, 0});
  map->insert({75078, 0});
  for (int k = 2; k <= 192; ++k) map->insert({k, 0});
  std::vector<int> const before = keysInOrder(*map);
  gThrowOnKey = 100;
  EXPECT_THROW(map->insert({500, 0}), std::runtime_error);
  gThrowOnKey = -1;
  EXPECT_EQ(map->bucket_count(), 193u);
  EXPECT_EQ(map->size(), 193u);
  EXPECT_EQ(keysInOrder(*map), before);
  // The next growth goes through as it would have.
  map->insert({193, 0});
  EXPECT_EQ(map->bucket_count(), 389u);
  std::vector<int> after = {1, 75078};
  for (int k = 2; k <= 193; ++k) after.push_back(k);
  EXPECT_EQ(keysInOrder(*map), after);
}

// ---- lifetime -----------------------------------------------------------------------------------

class Counted : public PtrInterface<Counted> {
 public:
  static Ptr<Counted> newInstance() { return Ptr<Counted>(new Counted()); }

 private:
  Counted() = default;
};

using CountedMap = HashMap<String, Ptr<Counted>, Hash64<String>, std::equal_to<String>>;

TEST(HashMapLifetimeTest, ReleasingTheLastHandleDestroysTheEntries) {
  Ptr<Counted> value = Counted::newInstance();
  Ptr<CountedMap> map = CountedMap::newInstance();
  (*map)["v"] = value;
  EXPECT_EQ(value->references(), 2u);
  Ptr<CountedMap> second = map;
  EXPECT_EQ(map->references(), 2u);
  map = nullptr;
  EXPECT_EQ(value->references(), 2u);
  second = nullptr;
  EXPECT_EQ(value->references(), 1u);
}

// Records, once armed, the destruction of keys and values.
std::vector<std::string>* gDestroyed = nullptr;

struct Tracked {
  Tracked() = default;
  Tracked(char kind, int id) : kind(kind), id(id) {}
  Tracked(Tracked const&) = default;
  ~Tracked() {
    if (gDestroyed && id >= 0) gDestroyed->push_back(std::string(1, kind) + std::to_string(id));
  }
  bool operator==(Tracked const& other) const { return id == other.id; }
  char kind = '?';
  int id = -1;
};
struct TrackedHasher {
  uint64 operator()(Tracked const& key) const { return static_cast<uint64>(key.id); }
};

TEST(HashMapLifetimeTest, DestructionGoesBucketByBucketValueBeforeKey) {
  using TrackedMap = HashMap<Tracked, Tracked, TrackedHasher, std::equal_to<Tracked>>;
  Ptr<TrackedMap> map = TrackedMap::newInstance();
  for (int id : {5, 198, 3}) map->try_emplace(Tracked('k', id), 'v', id);
  std::vector<std::string> destroyed;
  gDestroyed = &destroyed;
  map = nullptr;
  gDestroyed = nullptr;
  EXPECT_THAT(destroyed, ElementsAre("v3", "k3", "v198", "k198", "v5", "k5"));
}

// ---- the counted iterators ----------------------------------------------------------------------

TEST(HashMapIteratorTest, FindValueOfAMissingKeyIsAtItsEnd) {
  Ptr<IntMap> map = IntMap::newInstance();
  map->insert({1, 10});
  EXPECT_TRUE(map->findValue(2).end());
  IntMap const& constMap = *map;
  EXPECT_TRUE(constMap.findValue(2).end());
}

TEST(HashMapIteratorTest, FindValueGivesTheValueAndWalksOnInMapOrder) {
  Ptr<IntMap> map = IntMap::newInstance();
  for (int k : {5, 198, 7}) map->insert({k, k * 10});
  Iterator<int> it = map->findValue(198);
  ASSERT_FALSE(it.end());
  EXPECT_EQ(*it, 1980);
  it++;
  ASSERT_FALSE(it.end());
  EXPECT_EQ(*it, 50);
  it++;
  EXPECT_EQ(*it, 70);
  it++;
  EXPECT_TRUE(it.end());
  // Advancing at the end stays there.
  it++;
  EXPECT_TRUE(it.end());
}

TEST(HashMapIteratorTest, IteratorWritesThroughAndConvertsToConst) {
  Ptr<StringMap> map = StringMap::newInstance();
  (*map)["name"] = "old";
  Iterator<String> it = map->findValue("name");
  *it = "new";
  EXPECT_EQ(map->find("name")->second, "new");
  EXPECT_EQ(it->size(), 3u);
  ConstIterator<String> cit = it;
  EXPECT_EQ(*cit, "new");
  StringMap const& constMap = *map;
  EXPECT_EQ(*constMap.findValue("name"), "new");
}

TEST(HashMapIteratorTest, CopiesShareOnePosition) {
  Ptr<IntMap> map = IntMap::newInstance();
  for (int k : {1, 2, 3}) map->insert({k, k});
  Iterator<int> a = map->findValue(1);
  Iterator<int> b = a;
  ConstIterator<int> c = a;
  b++;
  EXPECT_EQ(*a, 2);
  EXPECT_EQ(*c, 2);
  c++;
  EXPECT_EQ(*a, 3);
  EXPECT_EQ(*b, 3);
}

TEST(HashMapIteratorTest, AnIteratorKeepsItsMapAlive) {
  Ptr<Counted> value = Counted::newInstance();
  Ptr<CountedMap> map = CountedMap::newInstance();
  (*map)["v"] = value;
  {
    Iterator<Ptr<Counted>> it = map->findValue("v");
    EXPECT_EQ(map->references(), 2u);
    map = nullptr;
    // The map, and with it its value, lives on as long as the iterator.
    EXPECT_EQ(value->references(), 2u);
    EXPECT_EQ(*it, value);
  }
  EXPECT_EQ(value->references(), 1u);
}

TEST(HashMapIteratorTest, ValueKeyAndEntryWalksFollowMapOrder) {
  Ptr<IntMap> map = IntMap::newInstance();
  for (int k : {198, 10, 5, 391, 0}) map->insert({k, k + 1});
  std::vector<int> keys, values, entryKeys, entryValues, constValues;
  for (ConstIterator<int> it = map->keyIterator(); !it.end(); it++) keys.push_back(*it);
  for (Iterator<int> it = map->valueIterator(); !it.end(); it++) values.push_back(*it);
  for (ConstIterator<int> it = map->valueIteratorConst(); !it.end(); it++) constValues.push_back(*it);
  for (ConstIterator<IntMap::Entry> it = map->entryIterator(); !it.end(); it++) {
    entryKeys.push_back(it->first);
    entryValues.push_back((*it).second);
  }
  EXPECT_THAT(keys, ElementsAre(0, 391, 5, 198, 10));
  EXPECT_THAT(values, ElementsAre(1, 392, 6, 199, 11));
  EXPECT_EQ(constValues, values);
  EXPECT_EQ(entryKeys, keys);
  EXPECT_EQ(entryValues, values);
  EXPECT_TRUE(IntMap::newInstance()->keyIterator().end());
}

TEST(HashMapIteratorDeathTest, ReadingAtTheEndIsAFatalAssertion) {
  Ptr<IntMap> map = IntMap::newInstance();
  Iterator<int> it = map->findValue(1);
  EXPECT_DEATH((void)*it, "");
}

// The nested instantiation of the call options per method tag.
TEST(HashMapInstantiationTest, MapOfMaps) {
  using Options = HashMap<String, String, Hash64<String>, std::equal_to<String>>;
  using PerMethod = HashMap<int, Ptr<Options>, Hash64<int>, std::equal_to<int>>;
  Ptr<PerMethod> perMethod = PerMethod::newInstance();
  Ptr<Options>& options = (*perMethod)[3];
  EXPECT_FALSE(options);
  options = Options::newInstance();
  (*options)["timeout"] = "30";
  EXPECT_EQ(perMethod->find(3)->second->find("timeout")->second, "30");
}

}  // namespace
}  // namespace vorel
