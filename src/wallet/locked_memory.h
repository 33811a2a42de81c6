#pragma once

// The allocator of secrets: byte vectors whose storage lies in page-locked memory, left out of
// core dumps, and whose elements are overwritten with zeros before the storage is given back.
//
// It is a sub-allocator over process-wide free lists: regions come from the heap, their whole
// pages are locked, and 16-byte granular chunks are handed out best fit. Freed chunks merge with
// free neighbours; a region that is wholly free again is unlocked and returned to the heap. When
// the process's lock quota is too low, the soft limit is raised a page at a time, never above the
// hard limit nor by more than the region needs, and lowered again when the region is released;
// when locking still fails the memory is used unlocked, which is not an error.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vorel::platform {
class LockedMemory;
}

namespace Corvanta_CvWallet {

template <class T>
class LockedMemory_t;

// The byte allocator that holds the process-wide state; every instance is interchangeable.
template <>
class LockedMemory_t<char> {
 public:
  using value_type = char;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using pointer = char*;
  using const_pointer = const char*;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  // A region taken from the heap, as recorded under its raw address.
  struct hunk_t {
    std::size_t m_locklen = 0;
    bool m_islocked = false;
    std::uint64_t m_min_increase = 0;
    std::uint64_t m_max_increase = 0;
  };

  // What the free lists and region records hold now (for diagnostics and tests).
  struct FreeChunk {
    const char* address;
    std::uint64_t length;
  };
  struct Region {
    const char* raw;
    const char* spanStart;
    hunk_t hunk;
  };

  LockedMemory_t() noexcept = default;
  template <class U>
  LockedMemory_t(const LockedMemory_t<U>&) noexcept {}  // NOLINT

  char* allocate(std::size_t n, const void* hint = nullptr);
  void deallocate(char* p, std::size_t n);

  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  // Overwrites the element with zero; the store is not optimised away.
  void destroy(char* p) { *static_cast<volatile char*>(p) = 0; }

  char* address(char& x) const noexcept { return std::addressof(x); }
  const char* address(const char& x) const noexcept { return std::addressof(x); }
  std::size_t max_size() const noexcept { return std::numeric_limits<std::size_t>::max() - 15; }

  static int getPageSize();

  static std::vector<FreeChunk> freeChunks();
  static std::vector<Region> regions();

  // The operating-system calls used for locking; null restores the real ones. For tests that need
  // a lock quota that a privileged process does not have.
  static void setPlatform(vorel::platform::LockedMemory* platform);
};

// Any other element type allocates its bytes through LockedMemory_t<char>.
template <class T>
class LockedMemory_t {
 public:
  using value_type = T;

  LockedMemory_t() noexcept = default;
  template <class U>
  LockedMemory_t(const LockedMemory_t<U>&) noexcept {}  // NOLINT

  T* allocate(std::size_t n, const void* hint = nullptr) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    return reinterpret_cast<T*>(LockedMemory_t<char>().allocate(n * sizeof(T), hint));
  }
  void deallocate(T* p, std::size_t n) {
    LockedMemory_t<char>().deallocate(reinterpret_cast<char*>(p), n * sizeof(T));
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  void destroy(T* p) {
    p->~T();
    volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes[i] = 0;
    }
  }
};

template <class T, class U>
bool operator==(const LockedMemory_t<T>&, const LockedMemory_t<U>&) noexcept {
  return true;
}
template <class T, class U>
bool operator!=(const LockedMemory_t<T>&, const LockedMemory_t<U>&) noexcept {
  return false;
}

// A UTF-8 byte vector in locked memory: the carrier of secrets.
using LockedUTF8Vector_t = std::vector<char, LockedMemory_t<char>>;
using apLockedUTF8Vector_t = std::unique_ptr<LockedUTF8Vector_t>;
using apUTF8Vector_t = std::unique_ptr<std::vector<char>>;

}  // namespace Corvanta_CvWallet
