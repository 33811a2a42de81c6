#include "wallet/locked_memory.h"

#include <cstdlib>
#include <map>
#include <set>

#include "platform/locked_memory.h"
#include "wallet/cv_wallet_exception.h"
#include "wallet/sync.h"

namespace Corvanta_CvWallet {

using PrivateStuff::Sync_t;

namespace {

constexpr const char* kOverflow =
    "An attempt to allocate memory resulted in an overflow condition.";
constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargestRequest = std::numeric_limits<std::size_t>::max() - (kGrain - 1);

using hunk_t = LockedMemory_t<char>::hunk_t;

// The process-wide state, guarded by the wallet lock.
struct State {
  std::multimap<std::uint64_t, char*> m_freebylen;  // equal lengths keep their insertion order
  std::set<char*> m_freebyaddr;
  std::map<char*, hunk_t> m_hunks;  // by raw address
  vorel::platform::LockedMemory* m_platform = nullptr;
};

State& state() {
  static State s_state;
  return s_state;
}

vorel::platform::LockedMemory& platform() {
  State& s = state();
  return s.m_platform != nullptr ? *s.m_platform : vorel::platform::LockedMemory::system();
}

// The chunk length of a request: a multiple of 16, and never empty, so that every chunk handed
// out is distinct.
std::size_t roundUp(std::size_t n) {
  return n == 0 ? kGrain : (n + (kGrain - 1)) & ~(kGrain - 1);
}

char* spanStartOf(char* raw, std::size_t page) {
  auto address = reinterpret_cast<std::uintptr_t>(raw);
  auto start = (address + page - 1) / page * page;
  return raw + (start - address);
}

// Enters a free chunk in both indexes, or in neither when memory runs out.
void enterFree(State& s, char* address, std::uint64_t length) {
  s.m_freebyaddr.insert(address);
  try {
    s.m_freebylen.emplace(length, address);
  } catch (...) {
    s.m_freebyaddr.erase(address);
    throw;
  }
}

// The length entry of the free chunk at address (free chunks are few: neighbours are merged).
std::multimap<std::uint64_t, char*>::iterator lengthEntryOf(State& s, char* address) {
  for (auto it = s.m_freebylen.begin(); it != s.m_freebylen.end(); ++it) {
    if (it->second == address) {
      return it;
    }
  }
  return s.m_freebylen.end();
}

void removeFree(State& s, std::multimap<std::uint64_t, char*>::iterator entry) {
  s.m_freebyaddr.erase(entry->second);
  s.m_freebylen.erase(entry);
}

// Locks a new region's span, raising the soft lock limit page by page while the quota is what
// stops it: never above the hard limit and never by more than the span itself.
void lockSpan(char* spanStart, hunk_t& hunk, std::size_t page) {
  using Platform = vorel::platform::LockedMemory;
  Platform& system = platform();
  Platform::LockResult result = system.lock(spanStart, hunk.m_locklen);
  if (result == Platform::LockResult::kLocked) {
    hunk.m_islocked = true;
    return;
  }
  if (result != Platform::LockResult::kQuotaTooLow) {
    return;
  }
  Platform::Limits current;
  if (!system.limits(current)) {
    return;
  }
  while (hunk.m_min_increase < hunk.m_locklen) {
    if (current.soft >= std::numeric_limits<std::uint64_t>::max() - 1 - page) {
      return;
    }
    Platform::Limits raised;
    raised.soft = current.soft + page;
    raised.hard = current.hard;
    if (raised.soft > current.hard || !system.limitsIs(raised)) {
      return;
    }
    hunk.m_min_increase += page;
    hunk.m_max_increase += raised.hard - current.hard;
    current = raised;
    result = system.lock(spanStart, hunk.m_locklen);
    if (result == Platform::LockResult::kLocked) {
      hunk.m_islocked = true;
      return;
    }
    if (result != Platform::LockResult::kQuotaTooLow) {
      return;
    }
  }
}

// Gives back what a region took: its lock, its quota raise and its heap block.
void releaseRegion(char* raw, const hunk_t& hunk, std::size_t page) {
  vorel::platform::LockedMemory& system = platform();
  char* spanStart = spanStartOf(raw, page);
  if (hunk.m_islocked) {
    system.unlock(spanStart, hunk.m_locklen);
  }
  system.includeInCoreDumps(spanStart, hunk.m_locklen);
  std::free(raw);
  if (hunk.m_min_increase != 0) {
    vorel::platform::LockedMemory::Limits current;
    // A soft limit of zero is a valid limit here, so the raise is given back in full.
    if (system.limits(current) && hunk.m_min_increase <= current.soft &&
        hunk.m_max_increase <= current.hard) {
      vorel::platform::LockedMemory::Limits lowered;
      lowered.soft = current.soft - hunk.m_min_increase;
      lowered.hard = current.hard - hunk.m_max_increase;
      system.limitsIs(lowered);
    }
  }
}

}  // namespace

int LockedMemory_t<char>::getPageSize() {
  static int s_page_size = static_cast<int>(vorel::platform::LockedMemory::pageSize());
  return s_page_size;
}

char* LockedMemory_t<char>::allocate(std::size_t n, const void* /*hint*/) {
  Sync_t lock;
  State& s = state();
  if (n > kLargestRequest) {
    throw CvWalletException(kOverflow);
  }
  std::size_t len = roundUp(n);

  // Best fit: the shortest free chunk that is long enough, the oldest entry among equals.
  auto fit = s.m_freebylen.lower_bound(len);
  if (fit != s.m_freebylen.end()) {
    std::uint64_t length = fit->first;
    char* address = fit->second;
    if (length == len) {
      removeFree(s, fit);
      return address;
    }
    // The tail end is handed out; the rest keeps its address under a new length entry.
    s.m_freebylen.emplace(length - len, address);
    s.m_freebylen.erase(fit);
    return address + (length - len);
  }

  // A new region: len plus two pages from the heap, the whole pages inside it locked.
  auto page = static_cast<std::size_t>(getPageSize());
  if (len > std::numeric_limits<std::size_t>::max() - 2 * page) {
    throw CvWalletException(kOverflow);
  }
  std::size_t blockSize = len + 2 * page;
  auto* raw = static_cast<char*>(std::malloc(blockSize));
  if (raw == nullptr) {
    throw std::bad_alloc();
  }
  char* spanStart = spanStartOf(raw, page);
  hunk_t hunk;
  hunk.m_locklen = page * ((blockSize - static_cast<std::size_t>(spanStart - raw)) / page);
  platform().excludeFromCoreDumps(spanStart, hunk.m_locklen);
  lockSpan(spanStart, hunk, page);
  try {
    s.m_hunks.emplace(raw, hunk);
  } catch (...) {
    releaseRegion(raw, hunk, page);
    throw;
  }
  if (hunk.m_locklen != len) {
    try {
      enterFree(s, spanStart + len, hunk.m_locklen - len);
    } catch (...) {
      s.m_hunks.erase(raw);
      releaseRegion(raw, hunk, page);
      throw;
    }
  }
  return spanStart;
}

void LockedMemory_t<char>::deallocate(char* p, std::size_t n) {
  if (p == nullptr) {
    return;
  }
  Sync_t lock;
  State& s = state();
  if (n > kLargestRequest) {
    throw CvWalletException(kOverflow);
  }
  auto region = s.m_hunks.upper_bound(p);
  if (region == s.m_hunks.begin()) {
    return;  // not from this allocator
  }
  --region;
  char* raw = region->first;
  const hunk_t hunk = region->second;
  auto page = static_cast<std::size_t>(getPageSize());
  char* spanStart = spanStartOf(raw, page);
  char* spanEnd = spanStart + hunk.m_locklen;
  std::uint64_t len = roundUp(n);
  char* end = p + len;

  // Merge with the free chunks that follow.
  while (end < spanEnd && s.m_freebyaddr.count(end) != 0) {
    auto entry = lengthEntryOf(s, end);
    if (entry == s.m_freebylen.end()) {
      break;
    }
    len += entry->first;
    removeFree(s, entry);
    end = p + len;
  }
  // Merge with the free chunks that precede and end exactly at p.
  for (;;) {
    auto before = s.m_freebyaddr.lower_bound(p);
    if (before == s.m_freebyaddr.begin()) {
      break;
    }
    --before;
    char* address = *before;
    if (address < raw) {
      break;
    }
    auto entry = lengthEntryOf(s, address);
    if (entry == s.m_freebylen.end() || address + entry->first != p) {
      break;
    }
    len += entry->first;
    removeFree(s, entry);
    p = address;
  }

  if (p == spanStart && p + len == spanEnd) {
    s.m_hunks.erase(region);
    releaseRegion(raw, hunk, page);
    return;
  }
  enterFree(s, p, len);
}

std::vector<LockedMemory_t<char>::FreeChunk> LockedMemory_t<char>::freeChunks() {
  Sync_t lock;
  std::vector<FreeChunk> chunks;
  for (const auto& [length, address] : state().m_freebylen) {
    chunks.push_back(FreeChunk{address, length});
  }
  return chunks;
}

std::vector<LockedMemory_t<char>::Region> LockedMemory_t<char>::regions() {
  Sync_t lock;
  std::vector<Region> result;
  auto page = static_cast<std::size_t>(getPageSize());
  for (const auto& [raw, hunk] : state().m_hunks) {
    result.push_back(Region{raw, spanStartOf(raw, page), hunk});
  }
  return result;
}

void LockedMemory_t<char>::setPlatform(vorel::platform::LockedMemory* platform) {
  Sync_t lock;
  state().m_platform = platform;
}

}  // namespace Corvanta_CvWallet
