/*
 * Decides which answers get a fault and spoils row data on request. The settings never change
 * after construction; what does change is one countdown per fault, and each take method uses up
 * one count when it says yes. The busy countdown is a lone atomic, while the other three share the
 * mutex.
 */
#include "faults.h"

#include "row_encoding.h"

namespace testsovan {

std::optional<MalformedKind> parseMalformedKind(std::string const& text) {
  if (text == "header-length") return MalformedKind::HeaderLength;
  if (text == "header") return MalformedKind::Header;
  if (text == "response-size") return MalformedKind::ResponseSize;
  if (text == "message") return MalformedKind::Message;
  if (text == "empty-message") return MalformedKind::EmptyMessage;
  if (text == "http") return MalformedKind::Http;
  return std::nullopt;
}

std::optional<BadRowsKind> parseBadRowsKind(std::string const& text) {
  if (text == "length-past-end") return BadRowsKind::LengthPastEnd;
  if (text == "negative-length") return BadRowsKind::NegativeLength;
  if (text == "cut-short") return BadRowsKind::CutShort;
  return std::nullopt;
}

void spoilRowData(std::string& rowData, BadRowsKind kind) {
  // Without a whole length field there is nothing to overwrite, so shorter data stays as it is.
  if (rowData.size() < 4) return;
  std::string length;
  switch (kind) {
    case BadRowsKind::LengthPastEnd:
      // One record with 10 row bytes makes 14 bytes in all, so its length becomes 11 where only 10
      // follow.
      appendInt32(length, static_cast<int32_t>(rowData.size() - 4 + 1));
      rowData.replace(0, 4, length);
      return;
    case BadRowsKind::NegativeLength:
      appendInt32(length, -1);
      rowData.replace(0, 4, length);
      return;
    case BadRowsKind::CutShort:
      rowData.append(2, '\0');
      return;
  }
}

Faults::Faults(FaultSettings settings)
    : settings_(std::move(settings)),
      busyLeft_(settings_.busyExecutes),
      dropLeft_(settings_.dropCount),
      malformedLeft_(settings_.malformedCount),
      badRowsLeft_(settings_.badRowsCount) {}

bool Faults::takeBusyExecute() {
  int left = busyLeft_.load();
  while (left > 0) {
    // A failed exchange reloads left, so two threads cannot take the same count and the value
    // never drops below 0.
    if (busyLeft_.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

std::optional<size_t> Faults::takeDrop(std::string const& method) {
  // Compared before counting, so answers of other methods use up nothing.
  if (settings_.dropMethod.empty() || settings_.dropMethod != method) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  if (dropLeft_ == 0) return std::nullopt;
  // A negative count is never lowered and so never runs out; with 2, two calls get the fault and
  // later ones stop at 0.
  if (dropLeft_ > 0) --dropLeft_;
  return settings_.dropAfterBytes;
}

std::optional<MalformedKind> Faults::takeMalformed(std::string const& method) {
  if (settings_.malformedMethod.empty() || settings_.malformedMethod != method) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  if (malformedLeft_ == 0) return std::nullopt;
  if (malformedLeft_ > 0) --malformedLeft_;
  return settings_.malformedKind;
}

std::optional<BadRowsKind> Faults::takeBadRows() {
  if (!settings_.badRowsKind) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  if (badRowsLeft_ == 0) return std::nullopt;
  if (badRowsLeft_ > 0) --badRowsLeft_;
  return settings_.badRowsKind;
}

}  // namespace testsovan
