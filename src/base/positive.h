// Positive: an unsigned number that is never 0, checked where it is made.
//
// It is passed by value in place of the plain number wherever a length must not be 0, so the
// check runs at the call site before the callee starts:
//
//   buffer->find(offset, Positive<uint64>(len));  // OutOfRange "Positive:39" when len is 0
#ifndef VOREL_BASE_POSITIVE_H
#define VOREL_BASE_POSITIVE_H

#include <type_traits>

namespace vorel {

namespace detail {

// Throws OutOfRange "Positive:39".
[[noreturn]] void onZeroPositive();

}  // namespace detail

template <class T>
class Positive {
  static_assert(std::is_unsigned_v<T> && !std::is_same_v<T, bool>, "Positive holds an unsigned number");

 public:
  // Throws OutOfRange "Positive:39" when value is 0; no object results.
  Positive(T value) : value_(value) {
    if (value_ == 0) detail::onZeroPositive();
  }

  operator T() const { return value_; }
  T value() const { return value_; }

 private:
  T value_;
};

}  // namespace vorel

#endif  // VOREL_BASE_POSITIVE_H
