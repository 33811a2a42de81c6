/*
 * Stores what a logger reports through its callback and answers queries from copies of the stored
 * lines, so the mutex is held only while lines are added, copied or cleared.
 */
#include "core/log_collector.h"

namespace vorel::tovo::testing {

// The logger gets this object's address as its handle, so the collector must outlive any logging
// through it.
LogCollector::LogCollector() : logger_(TovoLogger::newInstance(this, &LogCollector::record)) {}

void LogCollector::record(void* handle, TovoLogLevel level, char const*, char const* function, int,
                          char const* message) {
  auto* self = static_cast<LogCollector*>(handle);
  std::lock_guard<std::mutex> guard(self->mutex_);
  // The strings are copied into the LogLine, so the caller's pointers need to be valid only during
  // the call.
  self->lines_.push_back(LogLine{level, function, message});
}

std::vector<LogLine> LogCollector::lines() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lines_;
}

std::vector<std::string> LogCollector::texts() const {
  std::vector<std::string> texts;
  for (LogLine const& line : lines()) texts.push_back(line.text);
  return texts;
}

bool LogCollector::has(std::string const& text) const {
  // lines() locks the non-recursive mutex itself, so holding it here as well would deadlock.
  for (LogLine const& line : lines()) {
    if (line.text == text) return true;
  }
  return false;
}

bool LogCollector::has(std::string const& text, TovoLogLevel level) const {
  for (LogLine const& line : lines()) {
    if (line.text == text && line.level == level) return true;
  }
  return false;
}

bool LogCollector::contains(std::string const& fragment) const {
  for (LogLine const& line : lines()) {
    if (line.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void LogCollector::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  lines_.clear();
}

}  // namespace vorel::tovo::testing
