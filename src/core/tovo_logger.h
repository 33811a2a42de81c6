// The driver's log callback for one connection. The library writes no log of its own: every line
// goes to the callback the driver registered, with its level and the place in the source that
// produced it. There is no level filter; the driver decides what to keep.
#pragma once

#include "base/ptr.h"
#include "tovo/tovo.h"

namespace vorel::tovo {

class TovoLogger : public PtrInterface<TovoLogger> {
 public:
  static Ptr<TovoLogger> newInstance(void* logHandle, TovoLogFn logFn);
  ~TovoLogger() override;

  // Formats the message into a buffer of its own and calls the callback once with the handle,
  // the level, file, function and line exactly as given. A message that cannot be formatted or
  // is longer than 4095 bytes is dropped whole, never cut; a null callback drops everything.
  // Text from outside the library must be an argument of a fixed format, never the format.
  void logMessage(TovoLogLevel level, char const* file, char const* function, int line,
                  char const* format, ...) const __attribute__((format(printf, 6, 7)));

  void* logHandle() const { return logHandle_; }
  TovoLogFn logFn() const { return logFn_; }

 private:
  TovoLogger(void* logHandle, TovoLogFn logFn);

  void* logHandle_;
  TovoLogFn logFn_;
};

}  // namespace vorel::tovo

// Logs through a Ptr<TovoLogger> (or a raw pointer) when one is registered, with the calling
// file, function and line.
#define TOVO_LOG(logger, level, ...)                                                          \
  do {                                                                                        \
    if (logger) (logger)->logMessage((level), __FILE__, __func__, __LINE__, __VA_ARGS__);     \
  } while (0)
