#pragma once

#include <cstddef>
#include <cstdint>

namespace vorel::platform {

// The operating-system side of page-locked memory: locking whole pages into RAM (mlock), keeping
// them out of core dumps (MADV_DONTDUMP) and the process's lock quota (the RLIMIT_MEMLOCK soft and
// hard limits). The operations are virtual so that a test can stand in for a quota that a
// privileged process does not have; system() is the real one.
class LockedMemory {
 public:
  enum class LockResult {
    kLocked,
    kQuotaTooLow,  // the process's lock limit is too low for the range
    kFailed,       // any other failure
  };

  // The process's lock quota in bytes; RLIM_INFINITY shows as the largest value.
  struct Limits {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
  };

  virtual ~LockedMemory() = default;

  static LockedMemory& system();

  // The size of a memory page, read once.
  static std::size_t pageSize();

  // Locks the pages of [start, start + length); start and length are multiples of the page size.
  virtual LockResult lock(void* start, std::size_t length);
  virtual bool unlock(void* start, std::size_t length);

  // Leaves the pages out of core dumps, or puts them back in. Failures are not reported: the
  // memory stays usable either way.
  virtual void excludeFromCoreDumps(void* start, std::size_t length);
  virtual void includeInCoreDumps(void* start, std::size_t length);

  virtual bool limits(Limits& current);
  virtual bool limitsIs(const Limits& wanted);
};

}  // namespace vorel::platform
