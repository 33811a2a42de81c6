#include "core/tovo_logger.h"

#include <cstdarg>
#include <cstdio>

namespace vorel::tovo {

namespace {
constexpr int kMessageBufferSize = 4096;
}

Ptr<TovoLogger> TovoLogger::newInstance(void* logHandle, TovoLogFn logFn) {
  return Ptr<TovoLogger>(new TovoLogger(logHandle, logFn));
}

TovoLogger::TovoLogger(void* logHandle, TovoLogFn logFn) : logHandle_(logHandle), logFn_(logFn) {}

TovoLogger::~TovoLogger() {}

void TovoLogger::logMessage(TovoLogLevel level, char const* file, char const* function, int line,
                            char const* format, ...) const {
  if (logFn_ == nullptr || format == nullptr) return;
  char text[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  int const length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have: a text that did not fit with its
  // terminating zero is dropped rather than delivered cut.
  if (length < 0 || length >= kMessageBufferSize) return;
  logFn_(logHandle_, level, file, function, line, text);
}

}  // namespace vorel::tovo
