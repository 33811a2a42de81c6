#include "base/ptr.h"

#include <atomic>

namespace vorel {

namespace {

// Off when the library is loaded; nothing in the library turns it on.
std::atomic<bool> spThreadSafe{false};

}  // namespace

bool arePtrRefcountsThreadSafe() { return spThreadSafe.load(std::memory_order_relaxed); }

void makePtrRefcountsThreadSafe() {
  // A sequentially consistent store is a full fence.
  spThreadSafe.store(true, std::memory_order_seq_cst);
}

void testRevertPtrRefcountThreadSafety() {
  spThreadSafe.store(false, std::memory_order_seq_cst);
}

}  // namespace vorel
