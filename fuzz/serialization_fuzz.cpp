// Integer and truth-value serialisation: the binary form (a run of values of one type read until
// the input ends, each written back as the bytes it was read from) and the text form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "base/exception.h"
#include "base/serialization.h"
#include "base/types.h"
#include "fuzz_support.h"
#include "message_fuzzing.h"

namespace {

using namespace vorel;
using namespace vorel::fuzz;

constexpr int kMaxValues = 256;

template <class T>
void binaryRun(std::string const& input) {
  std::istringstream in(input);
  for (int i = 0; i < kMaxValues; ++i) {
    std::streamoff const before = in.tellg();
    T value{};
    try {
      value = genericDeserialize(in, meta::Identity<T>());
    } catch (IoException const&) {
      // Only a short tail is refused.
      FUZZ_CHECK(before >= 0);
      std::size_t const width = std::is_same_v<T, bool> ? 4 : sizeof(T);
      FUZZ_CHECK(input.size() - static_cast<std::size_t>(before) < width);
      return;
    }
    std::streamoff const after = in.tellg();
    std::string const taken = input.substr(static_cast<std::size_t>(before), static_cast<std::size_t>(after - before));
    std::ostringstream out;
    genericSerialize(out, value);
    if constexpr (std::is_same_v<T, bool>) {
      FUZZ_CHECK(taken.size() == 4);
      FUZZ_CHECK(value == (taken != std::string(4, '\0')));
      FUZZ_CHECK(out.str() == std::string(value ? "\x01\x00\x00\x00" : "\x00\x00\x00\x00", 4));
    } else {
      FUZZ_CHECK(taken.size() == sizeof(T));
      FUZZ_CHECK(out.str() == taken);
    }
  }
}

template <class T>
void textRun(std::string const& input) {
  std::istringstream in(input);
  for (int i = 0; i < kMaxValues && in.good(); ++i) {
    T value{};
    try {
      value = genericTxtDeserialize(in, T{});
    } catch (IoException const&) {
      return;
    }
    if (in.fail()) return;
    // What was read is written and read back as the same value.
    std::ostringstream out;
    genericTxtSerialize(out, value);
    std::istringstream back(out.str());
    back.unsetf(std::ios_base::skipws);
    T again = genericTxtDeserialize(back, static_cast<T>(value ^ 1));
    FUZZ_CHECK(!back.fail());
    FUZZ_CHECK(again == value);
  }
}

using Runner = void (*)(std::string const&);

Runner const kRunners[] = {
    &binaryRun<signed char>,
    &binaryRun<unsigned char>,
    &binaryRun<short>,
    &binaryRun<unsigned short>,
    &binaryRun<int>,
    &binaryRun<unsigned int>,
    &binaryRun<long>,
    &binaryRun<unsigned long>,
    &binaryRun<long long>,
    &binaryRun<unsigned long long>,
    &binaryRun<bool>,
    &textRun<signed char>,
    &textRun<unsigned char>,
    &textRun<short>,
    &textRun<unsigned short>,
    &textRun<int>,
    &textRun<unsigned int>,
    &textRun<long>,
    &textRun<unsigned long>,
    &textRun<long long>,
    &textRun<unsigned long long>,
};

}  // namespace

// Input: a selector byte (the form and type), then the bytes.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  Runner runner = kRunners[data[0] % (sizeof kRunners / sizeof kRunners[0])];
  std::string const input(reinterpret_cast<char const*>(data) + 1, size - 1);
  return runGuarded([&] { runner(input); });
}
