/*
 * Turns a failed assertion into a report and ends the process. A FailureState gathers condition
 * text, operand values and streamed detail, and doFail passes them to the function it was given.
 * The macros give it onAssertionFailure, which calls the one process-wide hook, if set, and then
 * aborts even when the hook returns.
 */
#include "base/assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorel::detail {

namespace {

std::atomic<AssertionFailFn> gTestHook{nullptr};

void writeToStderr(std::string const& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void onAssertionFailure(String const& expr, char const* function, char const* file, int line,
                        String const& extraMsg) {
  // Pairs with the release store in testAssertionFailureHookIs: a thread that sees the hook also
  // sees what was written before its installation.
  AssertionFailFn hook = gTestHook.load(std::memory_order_acquire);
  if (hook) hook(expr, function, file, line, extraMsg);
  std::abort();
}

void testAssertionFailureHookIs(AssertionFailFn hook) { gTestHook.store(hook, std::memory_order_release); }

void stderrAssertionFailureHook(String const& expr, char const* function, char const* file, int line,
                                String const& extraMsg) {
  std::string text = "Assertion failed: ";
  text += expr;
  text += " [";
  text += extraMsg;
  text += "] in ";
  text += function ? function : "?";
  text += " at ";
  text += file ? file : "?";
  text += ':';
  text += toString(line);
  text += '\n';
  writeToStderr(text);
}

AssertionDumper::FailureState::FailureState(char const* conditionStr, char const* func, char const* file, int line,
                                            AssertionFailFn failFn)
    : conditionStr_(conditionStr), function_(func), file_(file), line_(line), failFn_(failFn) {
  // Keeps streamed numbers free of the global locale's digit grouping.
  stream_.imbue(std::locale::classic());
}

void AssertionDumper::FailureState::addValueInfo(String const& valueInfo) {
  valueInfo_ += ' ';
  valueInfo_ += valueInfo;
}

void AssertionDumper::FailureState::doFail() {
  {
    // The value info brings its own leading blank, giving for example "n < 4 (7 vs 4)".
    String message(std::string(conditionStr_ ? conditionStr_ : "") + valueInfo_);
    String detail(stream_.str());
    if (failFn_) failFn_(message, function_, file_, line_, detail);
  }
  std::abort();
}

}  // namespace vorel::detail
