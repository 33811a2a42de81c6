// Fault switches of the loopback sovan, for tests of the client's failure paths. All are off
// unless given on the command line; they are process-wide and thread-safe.
//
//   busy executes N         the next N execute requests are answered with the error
//                           "Server busy" (SQLSTATE 53000) without running anything
//   drop METHOD:BYTES[:N]   the answer of METHOD is cut after BYTES bytes (HTTP included) and
//                           the connection closed; for the first N such answers (all without N)
//   malformed METHOD:KIND[:N]  the answer of METHOD is malformed in the manner KIND
//   fetch delay MS          each fetch answer waits MS milliseconds first
//   bad rows KIND[:N]       the row data behind fetch answers that carry rows is spoilt in the
//                           manner KIND (for the first N such answers; all without N); the
//                           answer message itself stays well-formed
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
  EmptyMessage,  // the answer keeps its status but carries no message bytes
  Http,          // an HTTP answer without Content-Length
};

// Parses "header-length", "header", "response-size", "message", "empty-message" or "http".
std::optional<MalformedKind> parseMalformedKind(std::string const& text);

// Ways of spoiling the row data of a fetch answer (records of a 4-byte big-endian length and
// that many row bytes). Each spoils the first record's length.
enum class BadRowsKind {
  LengthPastEnd,   // the length counts one byte more than all the data that follows it
  NegativeLength,  // the length is -1
  CutShort,        // two bytes of a further record's length end the data
};

// Parses "length-past-end", "negative-length" or "cut-short".
std::optional<BadRowsKind> parseBadRowsKind(std::string const& text);
// Spoils rowData (at least one whole record) in the manner kind.
void spoilRowData(std::string& rowData, BadRowsKind kind);

struct FaultSettings {
  int busyExecutes = 0;
  std::string dropMethod;
  size_t dropAfterBytes = 0;
  int dropCount = -1;  // -1: every answer
  std::string malformedMethod;
  MalformedKind malformedKind = MalformedKind::Message;
  int malformedCount = -1;
  int fetchDelayMillis = 0;
  std::optional<BadRowsKind> badRowsKind;  // none: row data goes out as it is
  int badRowsCount = -1;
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
  // How to spoil the row data of this fetch answer, when it is to be (counts one down).
  std::optional<BadRowsKind> takeBadRows();

 private:
  FaultSettings const settings_;
  std::atomic<int> busyLeft_;
  std::mutex mutex_;
  int dropLeft_;
  int malformedLeft_;
  int badRowsLeft_;
};

}  // namespace testsovan

#endif  // TESTSOVAN_FAULTS_H
