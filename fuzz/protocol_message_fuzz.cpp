// The tagged message decoder, through messages that use every kind of field it handles.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_messages.h"
#include "message_fuzzing.h"

namespace {

using namespace vorel::fuzz;

MessageFuzzFunction const kMessages[] = {
    &fuzzTopLevelMessage<msgs::Shape>,
    &fuzzTopLevelMessage<msgs::Point>,
    &fuzzTopLevelMessage<msgs::Shape::Extent>,
    &fuzzTopLevelMessage<msgs::Nothing>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  dispatchMessage(data, size, kMessages, sizeof kMessages / sizeof kMessages[0]);
  return 0;
}
