// LogCollector: a TovoLogger whose callback records every line, for tests of what the library
// logs (and of what it must never log).
#ifndef VOREL_TESTS_CORE_LOG_COLLECTOR_H
#define VOREL_TESTS_CORE_LOG_COLLECTOR_H

#include <mutex>
#include <string>
#include <vector>

#include "base/ptr.h"
#include "core/tovo_logger.h"

namespace vorel::tovo::testing {

struct LogLine {
  TovoLogLevel level;
  std::string function;
  std::string text;
};

class LogCollector {
 public:
  LogCollector();

  Ptr<TovoLogger> logger() const { return logger_; }
  std::vector<LogLine> lines() const;
  // The texts in order.
  std::vector<std::string> texts() const;
  // True when some line has exactly this text (at this level, when one is given).
  bool has(std::string const& text) const;
  bool has(std::string const& text, TovoLogLevel level) const;
  // True when some line contains the fragment anywhere.
  bool contains(std::string const& fragment) const;
  void clear();

 private:
  static void record(void* handle, TovoLogLevel level, char const* file, char const* function, int line,
                     char const* message);

  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  Ptr<TovoLogger> logger_;
};

}  // namespace vorel::tovo::testing

#endif  // VOREL_TESTS_CORE_LOG_COLLECTOR_H
