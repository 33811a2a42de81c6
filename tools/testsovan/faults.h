// Fault switches of the loopback sovan, for tests of the client's failure paths. All are off
// unless given on the command line; they are process-wide and thread-safe.
//
//   busy executes N         the next N execute requests are answered with the error
//                           "Server busy" (SQLSTATE 53000) without running anything
//   drop METHOD:BYTES[:N]   the answer of METHOD is cut after BYTES bytes (HTTP included) and
//                           the connection closed; for the first N such answers (all without N)
//   malformed METHOD:KIND[:N]  the answer of METHOD is malformed in the manner KIND
//   fetch delay MS          each fetch answer waits MS milliseconds first
#ifndef TESTSOVAN_FAULTS_H
#define TESTSOVAN_FAULTS_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace testsovan {

enum class MalformedKind {
  HeaderLength,  // the big-endian header length points past the body
  Header,        // the response header's bytes cannot be decoded
  ResponseSize,  // responseSize differs from the bytes that follow the header
  Message,       // the response message's bytes cannot be decoded
  Http,          // an HTTP answer without Content-Length
};

// Parses "header-length", "header", "response-size", "message" or "http".
std::optional<MalformedKind> parseMalformedKind(std::string const& text);

struct FaultSettings {
  int busyExecutes = 0;
  std::string dropMethod;
  size_t dropAfterBytes = 0;
  int dropCount = -1;  // -1: every answer
  std::string malformedMethod;
  MalformedKind malformedKind = MalformedKind::Message;
  int malformedCount = -1;
  int fetchDelayMillis = 0;
};

class Faults {
 public:
  explicit Faults(FaultSettings settings);

  // True when this execute is to be answered "Server busy" (counts one down).
  bool takeBusyExecute();
  // The byte count after which the answer of method is cut, when it is to be.
  std::optional<size_t> takeDrop(std::string const& method);
  std::optional<MalformedKind> takeMalformed(std::string const& method);
  int fetchDelayMillis() const { return settings_.fetchDelayMillis; }

 private:
  FaultSettings const settings_;
  std::atomic<int> busyLeft_;
  std::mutex mutex_;
  int dropLeft_;
  int malformedLeft_;
};

}  // namespace testsovan

#endif  // TESTSOVAN_FAULTS_H
