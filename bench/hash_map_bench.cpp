// Creating a map, inserting N String keys and looking each up again: the pattern of an HTTP
// header table or an option table. The std::unordered_map runs are the reference for the ratio.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "base/hash_map.h"
#include "base/string.h"

namespace {

using vorel::Hash64;
using vorel::HashMap;
using vorel::Ptr;
using vorel::String;

// Builds a list of distinct String keys and times map work on it, one benchmark function per
// workload. The keys and the shared value are made before the timed loop, so their construction is
// left out of the figures. Two of the workloads make and fill a new map in every iteration; the
// third fills one map beforehand and times only the searches.
std::vector<String> makeKeys(int n) {
  std::vector<String> keys;
  for (int i = 0; i < n; ++i) keys.push_back(String("X-Header-Name-" + std::to_string(i)));
  return keys;
}

void BM_HashMapCreateInsertLookup(benchmark::State& state) {
  std::vector<String> const keys = makeKeys(static_cast<int>(state.range(0)));
  String const value("some header value");
  for (auto _ : state) {
    Ptr<HashMap<String, String>> map = HashMap<String, String>::newInstance();
    for (String const& k : keys) (*map)[k] = value;
    std::size_t found = 0;
    // Adds 1 for a hit and 0 for a miss, so found ends equal to the number of keys. Handing it to
    // DoNotOptimize keeps the compiler from dropping the lookups.
    for (String const& k : keys) found += map->find(k) != map->end();
    benchmark::DoNotOptimize(found);
  }
  // An item is one key, inserted and looked up: 1,000 iterations with 193 keys count as 193,000
  // items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdUnorderedMapCreateInsertLookup(benchmark::State& state) {
  std::vector<String> const keys = makeKeys(static_cast<int>(state.range(0)));
  String const value("some header value");
  for (auto _ : state) {
    std::unordered_map<String, String, Hash64<String>> map;
    for (String const& k : keys) map[k] = value;
    std::size_t found = 0;
    for (String const& k : keys) found += map.find(k) != map.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HashMapLookupOnly(benchmark::State& state) {
  std::vector<String> const keys = makeKeys(static_cast<int>(state.range(0)));
  Ptr<HashMap<String, String>> map = HashMap<String, String>::newInstance();
  for (String const& k : keys) (*map)[k] = "v";
  for (auto _ : state) {
    std::size_t found = 0;
    for (String const& k : keys) found += map->find(k) != map->end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_HashMapCreateInsertLookup)->Arg(8)->Arg(193)->Arg(2000);
BENCHMARK(BM_StdUnorderedMapCreateInsertLookup)->Arg(8)->Arg(193)->Arg(2000);
BENCHMARK(BM_HashMapLookupOnly)->Arg(8)->Arg(2000);
