// Cost of copying and dropping Ptr handles. Counts are always changed with atomic operations;
// the per-object flag does not change the instructions, so the two flag settings should cost the
// same. A hand-written handle with a non-atomic count shows what the atomic operations cost.
#include <benchmark/benchmark.h>

#include "base/ptr.h"

namespace {

class Counted : public vorel::PtrInterface<Counted> {
 public:
  static vorel::Ptr<Counted> newInstance() { return new Counted; }
  int payload = 0;
};

// The reference point: an intrusive count changed with plain loads and stores.
struct PlainCounted {
  unsigned ref = 0;
};
class PlainHandle {
 public:
  explicit PlainHandle(PlainCounted* p) : p_(p) { ++p_->ref; }
  PlainHandle(PlainHandle const& o) : p_(o.p_) { ++p_->ref; }
  ~PlainHandle() {
    if (--p_->ref == 0) delete p_;
  }
  PlainCounted* get() const { return p_; }

 private:
  PlainCounted* p_;
};

void BM_PtrCopyPlainFlag(benchmark::State& state) {
  vorel::Ptr<Counted> p = Counted::newInstance();
  for (auto _ : state) {
    vorel::Ptr<Counted> copy = p;
    benchmark::DoNotOptimize(copy.ptr());
  }
}
BENCHMARK(BM_PtrCopyPlainFlag);

void BM_PtrCopyThreadSafeFlag(benchmark::State& state) {
  vorel::Ptr<Counted> p = Counted::newInstance();
  p->makePtrRefcountThreadSafe();
  for (auto _ : state) {
    vorel::Ptr<Counted> copy = p;
    benchmark::DoNotOptimize(copy.ptr());
  }
}
BENCHMARK(BM_PtrCopyThreadSafeFlag);

void BM_NonAtomicHandleCopy(benchmark::State& state) {
  PlainHandle p(new PlainCounted);
  for (auto _ : state) {
    PlainHandle copy = p;
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NonAtomicHandleCopy);

// Several threads copying handles of one object, as the fetch thread and the caller do.
vorel::Ptr<Counted>* gShared = nullptr;
void BM_PtrCopyContended(benchmark::State& state) {
  if (state.thread_index() == 0) gShared = new vorel::Ptr<Counted>(Counted::newInstance());
  for (auto _ : state) {
    vorel::Ptr<Counted> copy = *gShared;
    benchmark::DoNotOptimize(copy.ptr());
  }
  if (state.thread_index() == 0) {
    delete gShared;
    gShared = nullptr;
  }
}
BENCHMARK(BM_PtrCopyContended)->Threads(1)->Threads(2)->Threads(4);

}  // namespace
