/*
 * Wraps page locking, core-dump advice and the RLIMIT_MEMLOCK limits in the class's own result
 * types. After a lock answers kQuotaTooLow, a caller can read limits(), raise the soft value with
 * limitsIs() and try again. Two helpers carry "unlimited" across as the largest 64-bit value in
 * both directions.
 */
#include "platform/locked_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace vorel::platform {

LockedMemory& LockedMemory::system() {
  static LockedMemory instance;
  return instance;
}

std::size_t LockedMemory::pageSize() {
  // The lambda runs on the first call only; 4096 is used when sysconf gives no positive answer.
  static const std::size_t size = [] {
    long value = sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
  }();
  return size;
}

LockedMemory::LockResult LockedMemory::lock(void* start, std::size_t length) {
  if (mlock(start, length) == 0) {
    return LockResult::kLocked;
  }
  // ENOMEM: more than the soft limit would be locked; EPERM: the limit is zero and the process
  // is not privileged. Both go away with a higher soft limit.
  return (errno == ENOMEM || errno == EPERM) ? LockResult::kQuotaTooLow : LockResult::kFailed;
}

bool LockedMemory::unlock(void* start, std::size_t length) {
  // Page locks do not stack: one munlock releases a page however often it was locked.
  return munlock(start, length) == 0;
}

void LockedMemory::excludeFromCoreDumps(void* start, std::size_t length) {
  madvise(start, length, MADV_DONTDUMP);
}

void LockedMemory::includeInCoreDumps(void* start, std::size_t length) {
  madvise(start, length, MADV_DODUMP);
}

namespace {

std::uint64_t fromRlim(rlim_t value) {
  return value == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max()
                                : static_cast<std::uint64_t>(value);
}

rlim_t toRlim(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? RLIM_INFINITY
                                                            : static_cast<rlim_t>(value);
}

}  // namespace

bool LockedMemory::limits(Limits& current) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
    return false;
  }
  // Written only after getrlimit succeeded, so a failed read leaves current as it was.
  current.soft = fromRlim(limit.rlim_cur);
  current.hard = fromRlim(limit.rlim_max);
  return true;
}

bool LockedMemory::limitsIs(const Limits& wanted) {
  struct rlimit limit;
  limit.rlim_cur = toRlim(wanted.soft);
  limit.rlim_max = toRlim(wanted.hard);
  // This sets both limits, so keep hard as limits() gave it: an unprivileged process cannot raise
  // it again once lowered.
  return setrlimit(RLIMIT_MEMLOCK, &limit) == 0;
}

}  // namespace vorel::platform
