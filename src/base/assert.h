// Consistency checks. A failed assertion formats its condition text (for a comparison followed by
// " (left vs right)"), collects any detail streamed after the macro, hands both with the
// function, file and line to the failure hook and ends the process. It never throws.
//
//   VOREL_ASSERT(offset <= size());
//   VOREL_ASSERT_EQ(rc, 0) << "errno " << errno;   // detail is evaluated only on failure
//   VOREL_NOT_REACHED();
//
// A passing assertion evaluates its condition (or its two operands, once each) and nothing else:
// it allocates nothing and formats nothing.
#ifndef VOREL_BASE_ASSERT_H
#define VOREL_BASE_ASSERT_H

#include <concepts>
#include <locale>
#include <ostream>
#include <sstream>
#include <type_traits>

#include "base/string.h"
#include "base/types.h"

namespace vorel::detail {

// The failure hook: (message, function, file, line, detail).
using AssertionFailFn = void (*)(String const& expr, char const* function, char const* file, int line,
                                 String const& extraMsg);

// The hook every assertion passes. It writes nothing and aborts the process; when a test has
// installed a hook with testAssertionFailureHookIs, that hook is called first.
[[noreturn]] void onAssertionFailure(String const& expr, char const* function, char const* file, int line,
                                     String const& extraMsg);

// Tests only: a hook that onAssertionFailure calls before it aborts (null removes it). Death
// tests use it to see the formatted text.
void testAssertionFailureHookIs(AssertionFailFn hook);

// A hook for tests: writes "Assertion failed: <message> [<detail>] in <function> at
// <file>:<line>" and a line feed to stderr.
void stderrAssertionFailureHook(String const& expr, char const* function, char const* file, int line,
                                String const& extraMsg);

class AssertionDumper {
 public:
  // One recorded failure; allocated only when an assertion fails.
  class FailureState {
   public:
    FailureState(char const* conditionStr, char const* func, char const* file, int line, AssertionFailFn failFn);
    FailureState(FailureState const&) = delete;
    FailureState& operator=(FailureState const&) = delete;

    std::ostream& stream() { return stream_; }
    // Appends one blank and valueInfo to the value info.
    void addValueInfo(String const& valueInfo);
    // Hands message and detail to the hook, then aborts.
    [[noreturn]] void doFail();

   private:
    char const* conditionStr_;
    String valueInfo_;
    char const* function_;
    char const* file_;
    int32 line_;
    AssertionFailFn failFn_;
    std::ostringstream stream_;
  };

  AssertionDumper(bool condition, char const* conditionStr, char const* func, char const* file, int line,
                  AssertionFailFn failFn)
      : state_(nullptr) {
    if (!condition) state_ = new FailureState(conditionStr, func, file, line, failFn);
  }
  AssertionDumper(AssertionDumper const&) = delete;
  AssertionDumper& operator=(AssertionDumper const&) = delete;
  // Frees the record; reached only when an exception leaves the detail statement.
  ~AssertionDumper() { delete state_; }

  bool hasFailure() const { return state_ != nullptr; }
  std::ostream& stream() { return state_->stream(); }
  void done() {
    if (state_) state_->doFail();
  }
  // For the unreachable form: the failure is always recorded.
  [[noreturn]] void doneAlways() { state_->doFail(); }

 protected:
  // Writes " (" left " vs " right ")" into the value info of the recorded failure.
  template <class L, class R>
  void recordValues(L const& left, R const& right);

  FailureState* state_;
};

// Marks the construction of a comparison dumper for a comparison already known to have failed.
struct AssertionFailedTag {};

template <class T>
concept AssertionStreamable = requires(std::ostream& os, T const& v) { os << v; };

// A counted handle (Ptr) is written as the address it holds.
template <class T>
concept AssertionHandle = requires(T const& v) {
  { v.ptr() } -> std::convertible_to<void const*>;
};

// Writes an assertion operand as its type's stream insertion writes it; enumerations as their
// number.
template <class T>
void writeAssertionValue(std::ostream& os, T const& value) {
  if constexpr (std::is_enum_v<T>) {
    using U = std::underlying_type_t<T>;
    if constexpr (sizeof(U) == 1) {
      os << static_cast<int>(value);
    } else {
      os << static_cast<U>(value);
    }
  } else if constexpr (std::is_same_v<T, char const*> || std::is_same_v<T, char*>) {
    if (value) {
      os << value;
    } else {
      os << "(null)";
    }
  } else if constexpr (AssertionHandle<T>) {
    os << static_cast<void const*>(value.ptr());
  } else if constexpr (AssertionStreamable<T>) {
    os << value;
  } else {
    os << "<unprintable value>";
  }
}

template <class L, class R>
void AssertionDumper::recordValues(L const& left, R const& right) {
  std::ostringstream values;
  values.imbue(std::locale::classic());
  values << "(";
  writeAssertionValue(values, left);
  values << " vs ";
  writeAssertionValue(values, right);
  values << ")";
  state_->addValueInfo(String(values.str()));
}

// The operators compare exactly as written at the call site, mixed signedness included.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"

#define VOREL_DEFINE_ASSERTION_DUMPER(Name, op)                                                              \
  class Name : public AssertionDumper {                                                                      \
   public:                                                                                                   \
    template <class L, class R>                                                                              \
    Name(L const& left, R const& right, char const* conditionStr, char const* func, char const* file, int line, \
         AssertionFailFn failFn)                                                                             \
        : AssertionDumper(static_cast<bool>(left op right), conditionStr, func, file, line, failFn) {        \
      if (state_) recordValues(left, right);                                                                 \
    }                                                                                                        \
    /* For a comparison the caller has seen fail: not compared again. */                                     \
    template <class L, class R>                                                                              \
    Name(AssertionFailedTag, L const& left, R const& right, char const* conditionStr, char const* func,      \
         char const* file, int line, AssertionFailFn failFn)                                                 \
        : AssertionDumper(false, conditionStr, func, file, line, failFn) {                                   \
      recordValues(left, right);                                                                             \
    }                                                                                                        \
  }

VOREL_DEFINE_ASSERTION_DUMPER(AssertionDumperEQ, ==);
VOREL_DEFINE_ASSERTION_DUMPER(AssertionDumperLT, <);
VOREL_DEFINE_ASSERTION_DUMPER(AssertionDumperLE, <=);
VOREL_DEFINE_ASSERTION_DUMPER(AssertionDumperGT, >);
VOREL_DEFINE_ASSERTION_DUMPER(AssertionDumperGE, >=);

#undef VOREL_DEFINE_ASSERTION_DUMPER

// The comparisons of the comparing macros, compiled here so that the call sites need not
// silence -Wsign-compare themselves.
#define VOREL_DEFINE_ASSERTION_COMPARISON(Name, op)                                                          \
  template <class L, class R>                                                                                \
  inline bool Name(L const& left, R const& right) {                                                          \
    return static_cast<bool>(left op right);                                                                 \
  }

VOREL_DEFINE_ASSERTION_COMPARISON(assertionHoldsEQ, ==)
VOREL_DEFINE_ASSERTION_COMPARISON(assertionHoldsLT, <)
VOREL_DEFINE_ASSERTION_COMPARISON(assertionHoldsLE, <=)
VOREL_DEFINE_ASSERTION_COMPARISON(assertionHoldsGT, >)
VOREL_DEFINE_ASSERTION_COMPARISON(assertionHoldsGE, >=)

#undef VOREL_DEFINE_ASSERTION_COMPARISON

#pragma GCC diagnostic pop

}  // namespace vorel::detail

// Every macro tests its condition first and does nothing more when it holds; only a failure
// builds a dumper. Each macro is one statement made of for-loops alone (no if, so that it nests
// under an unbraced if of the caller's without taking the caller's else or being warned of as a
// dangling else). The outer loops run their body at most once; the innermost, entered only on
// failure, never comes back: its body is the chain of stream insertions written after the macro
// (possibly empty), and its step hands the record to the hook and aborts.

// A failed assertion with the given texts; the statement after it streams the detail.
#define VOREL_ASSERT_FAIL_(conditionText, function, file, line)                                              \
  for (::vorel::detail::AssertionDumper vorelAssertionDumper_(false, (conditionText), (function), (file),    \
                                                               (line), &::vorel::detail::onAssertionFailure); \
       ; vorelAssertionDumper_.doneAlways())                                                                \
  vorelAssertionDumper_.stream()

// The check of a condition that is evaluated once.
#define VOREL_ASSERT_CHECK_(cond, conditionText, function, file, line)                                     \
  for (bool vorelAssertionFailed_ = !static_cast<bool>(cond); __builtin_expect(vorelAssertionFailed_, 0);    \
       vorelAssertionFailed_ = false)                                                                        \
  VOREL_ASSERT_FAIL_(conditionText, function, file, line)

#define VOREL_ASSERT(cond) VOREL_ASSERT_CHECK_(cond, #cond, __func__, __FILE__, __LINE__)

// The operands are evaluated once each, left first, and kept (temporaries included) for the
// failure's "(left vs right)".
#define VOREL_ASSERT_CMP_(Name, left, op, right)                                                             \
  for (bool vorelAssertionOnce_ = true; vorelAssertionOnce_; vorelAssertionOnce_ = false)                    \
    for (auto const& vorelAssertionLeft_ = (left); vorelAssertionOnce_; vorelAssertionOnce_ = false)         \
      for (auto const& vorelAssertionRight_ = (right);                                                       \
           vorelAssertionOnce_ &&                                                                            \
           __builtin_expect(!::vorel::detail::assertionHolds##Name(vorelAssertionLeft_, vorelAssertionRight_), 0); \
           vorelAssertionOnce_ = false)                                                                      \
        for (::vorel::detail::AssertionDumper##Name vorelAssertionDumper_(                                    \
                 ::vorel::detail::AssertionFailedTag(), vorelAssertionLeft_, vorelAssertionRight_,          \
                 #left " " #op " " #right, __func__, __FILE__, __LINE__, &::vorel::detail::onAssertionFailure); \
             ; vorelAssertionDumper_.doneAlways())                                                          \
        vorelAssertionDumper_.stream()

#define VOREL_ASSERT_EQ(left, right) VOREL_ASSERT_CMP_(EQ, left, ==, right)
#define VOREL_ASSERT_LT(left, right) VOREL_ASSERT_CMP_(LT, left, <, right)
#define VOREL_ASSERT_LE(left, right) VOREL_ASSERT_CMP_(LE, left, <=, right)
#define VOREL_ASSERT_GT(left, right) VOREL_ASSERT_CMP_(GT, left, >, right)
#define VOREL_ASSERT_GE(left, right) VOREL_ASSERT_CMP_(GE, left, >=, right)

// A plain assertion that reports the given condition text, function, file and line instead of
// its own (for checks whose reported location is fixed, e.g. in generated code).
#define VOREL_ASSERT_AT(cond, conditionText, function, file, line)                                         \
  VOREL_ASSERT_CHECK_(cond, (conditionText), (function), (file), (line))

// Placed where control must never arrive; fails with the condition text "NOT_REACHED".
#define VOREL_NOT_REACHED() VOREL_ASSERT_FAIL_("NOT_REACHED", __func__, __FILE__, __LINE__)

#endif  // VOREL_BASE_ASSERT_H
