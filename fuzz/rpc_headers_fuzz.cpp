// The request and response headers of the RPC framing.
#include <cstddef>
#include <cstdint>

#include "message_fuzzing.h"
#include "rpc/rpc_headers.h"

namespace {

using namespace vorel::fuzz;

MessageFuzzFunction const kMessages[] = {
    &fuzzTopLevelMessage<vorel::net::RpcResponseHeader>,
    &fuzzTopLevelMessage<vorel::net::RpcRequestHeader>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  dispatchMessage(data, size, kMessages, sizeof kMessages / sizeof kMessages[0]);
  return 0;
}
