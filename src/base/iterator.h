// Polymorphic iterators over the library's collections.
//
// An IteratorImpl is a counted position in some collection; ConstIterator and Iterator are
// value handles on one. Copying a ConstIterator or an Iterator copies the handle only: both
// copies share one position, and advancing either advances both.
//
//   for (ConstIterator<String> it = map->keyIterator(); !it.end(); it++) use(*it);
#ifndef VOREL_BASE_ITERATOR_H
#define VOREL_BASE_ITERATOR_H

#include "base/ptr.h"

namespace vorel {

template <class T>
class IteratorImpl : public PtrInterface<IteratorImpl<T>> {
 public:
  // Moves to the next element (post-increment form; the argument is ignored).
  virtual void operator++(int) = 0;
  // True when there is no current element.
  virtual bool end() const = 0;
  // The current element; the position must not be at its end.
  virtual T* operator->() const = 0;
  virtual T& operator*() const = 0;

 protected:
  IteratorImpl() = default;
  ~IteratorImpl() override = default;
};

template <class T>
class ConstIterator {
 public:
  explicit ConstIterator(Ptr<IteratorImpl<T>> const& iter) : iter_(iter) {}

  void operator++(int) { (*iter_)++; }
  bool end() const { return iter_->end(); }
  T const* operator->() const { return iter_->operator->(); }
  T const& operator*() const { return **iter_; }

 protected:
  Ptr<IteratorImpl<T>> iter_;
};

template <class T>
class Iterator {
 public:
  explicit Iterator(Ptr<IteratorImpl<T>> const& iter) : iter_(iter) {}

  void operator++(int) { (*iter_)++; }
  bool end() const { return iter_->end(); }
  T* operator->() const { return iter_->operator->(); }
  T& operator*() const { return **iter_; }

  // A ConstIterator sharing this iterator's position.
  operator ConstIterator<T>() const { return ConstIterator<T>(iter_); }

 protected:
  Ptr<IteratorImpl<T>> iter_;
};

}  // namespace vorel

#endif  // VOREL_BASE_ITERATOR_H
