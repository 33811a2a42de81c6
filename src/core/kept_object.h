// vorel::tovo::KeptObject: one released object kept for the next one made, instead of freed.
//
// The small calls make and release a few objects of the same kinds each time (a row buffer, the
// error records, the row list of a fetch record); a kept object saves an allocation and a
// release per call. Objects may be released on a thread other than the one that makes the next
// (a driver frees records where it likes), so the slot is an atomic pointer: a release that finds
// it empty fills it (release order), whoever makes an object empties it (acquire order), and the
// new owner sees the object as its last user left it. One object at a time; a release that finds
// the slot taken frees its object as before.
//
//   KeptObject<Thing> kept;                  // a static of the kind's own file
//   Thing* t = kept.take();                  // null: none kept, make one
//   if (!kept.keep(t)) delete t;             // on release, once t is emptied
//
// A kept object stays reachable through the slot until the process ends.
#ifndef VOREL_CORE_KEPT_OBJECT_H
#define VOREL_CORE_KEPT_OBJECT_H

#include <atomic>

namespace vorel::tovo {

template <class T>
class KeptObject {
 public:
  constexpr KeptObject() = default;
  KeptObject(KeptObject const&) = delete;
  KeptObject& operator=(KeptObject const&) = delete;

  // The kept object, now the caller's, or null when none is kept.
  T* take() {
    // A plain load first: an empty slot costs no read-modify-write.
    if (slot_.load(std::memory_order_relaxed) == nullptr) return nullptr;
    return slot_.exchange(nullptr, std::memory_order_acquire);
  }

  // Keeps object (no longer used by anyone) when no other is kept; false otherwise, and the
  // caller frees it.
  bool keep(T* object) {
    T* none = nullptr;
    return slot_.compare_exchange_strong(none, object, std::memory_order_release, std::memory_order_relaxed);
  }

 private:
  std::atomic<T*> slot_{nullptr};
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_KEPT_OBJECT_H
