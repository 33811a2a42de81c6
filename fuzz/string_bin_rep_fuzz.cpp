// The framed binary form of String: a stream of framed strings read one after another until the
// first refusal; each string read must be written back as exactly the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/exception.h"
#include "base/string.h"
#include "fuzz_support.h"
#include "message_fuzzing.h"

namespace {

using namespace vorel;
using namespace vorel::fuzz;

constexpr int kMaxStrings = 64;

void run(char const* data, std::size_t size) {
  std::string const input(data, size);
  std::istringstream in(input);
  for (int i = 0; i < kMaxStrings; ++i) {
    std::streamoff const before = in.tellg();
    String value("left over");
    try {
      value.fromBinRep(in);
    } catch (InvalidInput const&) {
      return;
    } catch (IoException const&) {
      return;
    }
    std::streamoff const after = in.tellg();
    FUZZ_CHECK(before >= 0 && after > before);
    FUZZ_CHECK(static_cast<std::size_t>(after) <= size);
    // Start marker, version, 4 length bytes, the bytes, end marker.
    FUZZ_CHECK(static_cast<std::size_t>(after - before) == value.size() + 7);

    std::ostringstream out;
    value.outputForBinRepIs(out);
    FUZZ_CHECK(out.good());
    FUZZ_CHECK(out.str() == input.substr(static_cast<std::size_t>(before), static_cast<std::size_t>(after - before)));

    std::istringstream again(out.str());
    String copy;
    copy.fromBinRep(again);
    FUZZ_CHECK(copy == value);
    FUZZ_CHECK(again.peek() == std::char_traits<char>::eof());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  return runGuarded([&] { run(reinterpret_cast<char const*>(data), size); });
}
