// Intrusive reference counting: the counted base PtrInterface, the owning handle Ptr and the
// out-parameter wrapper Ref.
//
// A counted class derives from PtrInterface<Root> (Root is the class itself or the root of its
// hierarchy), hides its constructors and offers static newInstance factories returning a Ptr.
// The object deletes itself when the last reference goes.
//
// Counting. Every object carries a flag telling whether its count was declared thread-safe:
// fixed at construction from the process-wide switch (off unless makePtrRefcountsThreadSafe is
// called) and raised for good by makePtrRefcountThreadSafe. The count itself is always changed
// with atomic read-modify-write operations, whatever the flag says: objects nested inside a
// shared object (the messages and strings inside a fetch answer) cross threads together with it
// without being switched themselves, and a lost update on their counts would free them early.
#ifndef VOREL_BASE_PTR_H
#define VOREL_BASE_PTR_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>

#include "base/types.h"

namespace vorel {

// The process-wide switch read by every PtrInterface constructor.
bool arePtrRefcountsThreadSafe();
// Objects constructed from now on are flagged thread-safe; existing objects keep their flag.
void makePtrRefcountsThreadSafe();
// Turns the process-wide switch off again (tests only).
void testRevertPtrRefcountThreadSafety();

// A base for classes that must not be copied or assigned by value.
class NonCopyableMixin {
 protected:
  NonCopyableMixin() = default;
  ~NonCopyableMixin() = default;

 private:
  NonCopyableMixin(NonCopyableMixin const&) = delete;
  NonCopyableMixin& operator=(NonCopyableMixin const&) = delete;
};

template <class T>
class PtrInterface : public NonCopyableMixin {
 public:
  PtrInterface() : ref_(0), threadSafe_(arePtrRefcountsThreadSafe()) {}

  // The number of outstanding references (handles plus unmatched newRef calls).
  uint32 references() const { return ref_.load(std::memory_order_acquire); }

  bool isPtrRefcountThreadSafe() const { return threadSafe_.load(std::memory_order_relaxed); }

  // Flags this object's count as thread-safe for the rest of its life. Call it while only the
  // calling thread can reach the object.
  void makePtrRefcountThreadSafe() {
    // A sequentially consistent store is a full fence (and one the thread sanitizer can see).
    threadSafe_.store(true, std::memory_order_seq_cst);
  }

  T const* newRef() const {
    ref_.fetch_add(1, std::memory_order_relaxed);
    return static_cast<T const*>(this);
  }

  // Drops one reference; the call that drops the last one deletes the object.
  void deleteRef() const {
    if (ref_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      const_cast<PtrInterface*>(this)->onZeroReferences();
    }
  }

  virtual uint32 tacAuditErrors(uint32 /*level*/) const { return 0; }
  virtual uint32 auditErrors(uint32 level) const {
    if (static_cast<int32>(level) < 0) return 0;
    return tacAuditErrors(level);
  }

 protected:
  virtual ~PtrInterface() {}
  virtual void onZeroReferences() { delete this; }

 private:
  mutable std::atomic<uint32> ref_;
  std::atomic<bool> threadSafe_;
};

// The owning handle of a PtrInterface object; one pointer wide, possibly empty.
template <class T>
class Ptr {
 public:
  // Serves only the truth test: a handle converts to a pointer to member of this type, which
  // tests as a bool but converts to no integer or object pointer.
  struct PointerConversion {
    int valid;
  };

  Ptr() noexcept : rawPtr_(nullptr) {}
  // Also takes nullptr, NULL and 0 (an empty handle).
  Ptr(T* p) : rawPtr_(p) {
    if (rawPtr_) rawPtr_->newRef();
  }
  Ptr(Ptr const& other) : rawPtr_(other.rawPtr_) {
    if (rawPtr_) rawPtr_->newRef();
  }
  Ptr(Ptr&& other) noexcept : rawPtr_(other.rawPtr_) { other.rawPtr_ = nullptr; }

  // From a handle of a derived class, or from a handle of T to a handle of const T.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U> const& other) : rawPtr_(other.ptr()) {
    if (rawPtr_) rawPtr_->newRef();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U>&& other) noexcept : rawPtr_(other.release()) {}

  ~Ptr() {
    if (rawPtr_) rawPtr_->deleteRef();
  }

  // Assignment references the new object before it drops the old one, so assigning a handle
  // to itself or to another handle of the same object never lets the object reach zero.
  Ptr& operator=(Ptr const& other) { return assign(other.rawPtr_); }
  Ptr& operator=(T* p) { return assign(p); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr& operator=(Ptr<U> const& other) {
    return assign(other.ptr());
  }
  Ptr& operator=(Ptr&& other) noexcept {
    if (this != &other) {
      T* old = rawPtr_;
      rawPtr_ = other.rawPtr_;
      other.rawPtr_ = nullptr;
      if (old) old->deleteRef();
    }
    return *this;
  }

  T* operator->() const { return rawPtr_; }
  T& operator*() const { return *rawPtr_; }
  T* ptr() const { return rawPtr_; }

  operator int PointerConversion::*() const { return rawPtr_ ? &PointerConversion::valid : nullptr; }

  // Gives up this handle's reference without dropping it (for the moving conversions).
  T* release() noexcept {
    T* p = rawPtr_;
    rawPtr_ = nullptr;
    return p;
  }

  template <class U>
  bool operator==(Ptr<U> const& other) const {
    return rawPtr_ == other.ptr();
  }
  // Also serves comparisons with nullptr, NULL and 0.
  bool operator==(T const* p) const { return rawPtr_ == p; }

 protected:
  T* rawPtr_;

 private:
  Ptr& assign(T* p) {
    T* old = rawPtr_;
    rawPtr_ = p;
    if (p) p->newRef();
    if (old) old->deleteRef();
    return *this;
  }
};

// Checked downcast on the run-time class: a new handle to the same object when it is a T (or of
// a class derived from T), otherwise an empty handle.
template <class T, class U>
Ptr<T> dynamicPtrCast(Ptr<U> const& p) {
  return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}

// Unchecked downcast for a caller that knows the run-time class.
template <class T, class U>
Ptr<T> staticPtrCast(Ptr<U> const& p) {
  return Ptr<T>(static_cast<T*>(p.ptr()));
}

// A reference to an object the caller owns, passed by value to mark an out- or in-out
// parameter. Never null, never re-seated, owns and counts nothing.
template <class T>
class Ref {
 public:
  Ref(T& underlying) : underlying_(underlying) {}
  Ref(Ref const& other) = default;

  T* operator->() const { return &underlying_; }
  T& operator*() const { return underlying_; }

 private:
  Ref& operator=(Ref const&) = delete;

  T& underlying_;
};

}  // namespace vorel

template <class T>
struct std::hash<vorel::Ptr<T>> {
  std::size_t operator()(vorel::Ptr<T> const& p) const noexcept { return std::hash<T*>()(p.ptr()); }
};

#endif  // VOREL_BASE_PTR_H
