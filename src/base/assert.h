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
  }

VOREL_DEFINE_ASSERTION_DUMPER(AssertionDumperEQ, ==);
VOREL_DEFINE_ASSERTION_DUMPER(AssertionDumperLT, <);
VOREL_DEFINE_ASSERTION_DUMPER(AssertionDumperLE, <=);
VOREL_DEFINE_ASSERTION_DUMPER(AssertionDumperGT, >);
VOREL_DEFINE_ASSERTION_DUMPER(AssertionDumperGE, >=);

#undef VOREL_DEFINE_ASSERTION_DUMPER

#pragma GCC diagnostic pop

}  // namespace vorel::detail

// The statement after each macro is a chain of stream insertions (possibly empty), run only when
// the assertion fails.
#define VOREL_ASSERT(cond)                                                                                   \
  for (::vorel::detail::AssertionDumper vorelAssertionDumper_(static_cast<bool>(cond), #cond, __func__,    \
                                                               __FILE__, __LINE__,                          \
                                                               &::vorel::detail::onAssertionFailure);       \
       vorelAssertionDumper_.hasFailure(); vorelAssertionDumper_.done())                                    \
  vorelAssertionDumper_.stream()

#define VOREL_ASSERT_CMP_(Dumper, left, op, right)                                                           \
  for (::vorel::detail::Dumper vorelAssertionDumper_((left), (right), #left " " #op " " #right, __func__,   \
                                                      __FILE__, __LINE__, &::vorel::detail::onAssertionFailure); \
       vorelAssertionDumper_.hasFailure(); vorelAssertionDumper_.done())                                    \
  vorelAssertionDumper_.stream()

#define VOREL_ASSERT_EQ(left, right) VOREL_ASSERT_CMP_(AssertionDumperEQ, left, ==, right)
#define VOREL_ASSERT_LT(left, right) VOREL_ASSERT_CMP_(AssertionDumperLT, left, <, right)
#define VOREL_ASSERT_LE(left, right) VOREL_ASSERT_CMP_(AssertionDumperLE, left, <=, right)
#define VOREL_ASSERT_GT(left, right) VOREL_ASSERT_CMP_(AssertionDumperGT, left, >, right)
#define VOREL_ASSERT_GE(left, right) VOREL_ASSERT_CMP_(AssertionDumperGE, left, >=, right)

// A plain assertion that reports the given condition text, function, file and line instead of
// its own (for checks whose reported location is fixed, e.g. in generated code).
#define VOREL_ASSERT_AT(cond, conditionText, function, file, line)                                         \
  for (::vorel::detail::AssertionDumper vorelAssertionDumper_(static_cast<bool>(cond), (conditionText),     \
                                                               (function), (file), (line),                 \
                                                               &::vorel::detail::onAssertionFailure);       \
       vorelAssertionDumper_.hasFailure(); vorelAssertionDumper_.done())                                    \
  vorelAssertionDumper_.stream()

// Placed where control must never arrive; fails with the condition text "NOT_REACHED".
#define VOREL_NOT_REACHED()                                                                                  \
  for (::vorel::detail::AssertionDumper vorelAssertionDumper_(false, "NOT_REACHED", __func__, __FILE__,      \
                                                               __LINE__, &::vorel::detail::onAssertionFailure); \
       ; vorelAssertionDumper_.doneAlways())                                                                \
  vorelAssertionDumper_.stream()

#endif  // VOREL_BASE_ASSERT_H
