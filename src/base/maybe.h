// Maybe: a value that may be absent (an optional argument, an optional callback).
//
// Reading the value of an empty Maybe (value() or operator->) throws LogicException
// "Maybe:24" and leaves the Maybe unchanged.
//
//   Maybe<uint32> limit;          // absent
//   limit.valueIs(100);
//   if (limit.hasValue()) use(limit.value());
//
// The binary form (outputForBinRepIs, fromBinRep, the constructor from a stream) is a bool in
// the binary form of base/serialization.h (true when a value is present) followed, when
// present, by the value's own binary form: the generic integer form for integers, bool and
// enumerations (as their underlying integer), outputForBinRepIs/fromBinRep for Serializable
// classes such as String.
#ifndef VOREL_BASE_MAYBE_H
#define VOREL_BASE_MAYBE_H

#include <type_traits>
#include <utility>

#include <boost/optional.hpp>

#include "base/serializable.h"
#include "base/serialization.h"
#include "base/types.h"

namespace vorel {

namespace detail {

// Throws LogicException "Maybe:24"; called by every read of an empty Maybe.
[[noreturn]] void onEmptyMaybe();

template <class T>
void maybeValueToBinRep(BinOutStream& out, T const& value) {
  if constexpr (std::is_integral_v<T>) {
    genericSerialize(out, value);
  } else if constexpr (std::is_enum_v<T>) {
    genericSerialize(out, static_cast<std::underlying_type_t<T>>(value));
  } else {
    value.outputForBinRepIs(out);
  }
}

template <class T>
T maybeValueFromBinRep(BinInStream& in) {
  if constexpr (std::is_integral_v<T>) {
    return genericDeserialize(in, meta::Identity<T>());
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(genericDeserialize(in, meta::Identity<std::underlying_type_t<T>>()));
  } else {
    T value;
    value.fromBinRep(in);
    return value;
  }
}

}  // namespace detail

template <class T>
class Maybe {
  // Other types that make a T implicitly (a literal for a Maybe<String>).
  template <class U>
  static constexpr bool kConverts = !std::is_same_v<std::remove_cvref_t<U>, Maybe> &&
                                    !std::is_same_v<std::remove_cvref_t<U>, T> &&
                                    std::is_convertible_v<U&&, T>;

 public:
  Maybe() = default;
  Maybe(T const& value) : optional_(value) {}
  Maybe(T&& value) : optional_(std::move(value)) {}
  template <class U, class = std::enable_if_t<kConverts<U>>>
  Maybe(U&& value) : optional_(T(std::forward<U>(value))) {}
  Maybe(Maybe const&) = default;
  Maybe(Maybe&&) = default;
  // Reads the binary form (see above).
  explicit Maybe(BinInStream& in) { fromBinRep(in); }

  Maybe& operator=(Maybe const&) = default;
  Maybe& operator=(Maybe&&) = default;
  Maybe& operator=(T const& value) {
    optional_ = value;
    return *this;
  }
  Maybe& operator=(T&& value) {
    optional_ = std::move(value);
    return *this;
  }
  template <class U, class = std::enable_if_t<kConverts<U>>>
  Maybe& operator=(U&& value) {
    optional_ = T(std::forward<U>(value));
    return *this;
  }

  bool hasValue() const { return optional_.has_value(); }

  T& value() {
    if (!optional_) detail::onEmptyMaybe();
    return *optional_;
  }
  T const& value() const {
    if (!optional_) detail::onEmptyMaybe();
    return *optional_;
  }
  T* operator->() { return &value(); }
  T const* operator->() const { return &value(); }

  // Stores value; present from now on, replacing any earlier value.
  void valueIs(T const& value) { optional_ = value; }
  void valueIs(T&& value) { optional_ = std::move(value); }
  // Drops the value; absent from now on.
  void valueIsNone() { optional_ = boost::none; }

  void outputForBinRepIs(BinOutStream& out) const {
    genericSerialize(out, hasValue());
    if (optional_) detail::maybeValueToBinRep(out, *optional_);
  }
  // Replaces this Maybe by the one read; on a failure (an exception of the value's reader) it
  // is left as it was.
  void fromBinRep(BinInStream& in) {
    if (genericDeserialize(in, meta::Identity<bool>())) {
      optional_ = detail::maybeValueFromBinRep<T>(in);
    } else {
      optional_ = boost::none;
    }
  }

  // Equal when both are absent, or both present with equal values.
  bool operator==(Maybe const& other) const {
    if (hasValue() != other.hasValue()) return false;
    return !hasValue() || *optional_ == *other.optional_;
  }
  bool operator!=(Maybe const& other) const { return !(*this == other); }

 private:
  boost::optional<T> optional_;
};

}  // namespace vorel

#endif  // VOREL_BASE_MAYBE_H
