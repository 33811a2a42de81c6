#include "faults.h"

namespace testsovan {

std::optional<MalformedKind> parseMalformedKind(std::string const& text) {
  if (text == "header-length") return MalformedKind::HeaderLength;
  if (text == "header") return MalformedKind::Header;
  if (text == "response-size") return MalformedKind::ResponseSize;
  if (text == "message") return MalformedKind::Message;
  if (text == "http") return MalformedKind::Http;
  return std::nullopt;
}

Faults::Faults(FaultSettings settings)
    : settings_(std::move(settings)),
      busyLeft_(settings_.busyExecutes),
      dropLeft_(settings_.dropCount),
      malformedLeft_(settings_.malformedCount) {}

bool Faults::takeBusyExecute() {
  int left = busyLeft_.load();
  while (left > 0) {
    if (busyLeft_.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

std::optional<size_t> Faults::takeDrop(std::string const& method) {
  if (settings_.dropMethod.empty() || settings_.dropMethod != method) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  if (dropLeft_ == 0) return std::nullopt;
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

}  // namespace testsovan
