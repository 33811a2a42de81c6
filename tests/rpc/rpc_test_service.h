// A small service over the sample messages, for the call-object and service tests: tag 1 is a
// (Leaf, Sample) call, tag 2 a (Sample, Leaf) call; the allocation and options are exposed.
#ifndef VOREL_TESTS_RPC_RPC_TEST_SERVICE_H
#define VOREL_TESTS_RPC_RPC_TEST_SERVICE_H

#include "rpc/rpc.h"
#include "rpc/rpc_service.h"
#include "rpc_test/sample_messages.h"

namespace vorel::net::testing {

using LeafCall = Rpc<sample::Leaf, sample::Sample>;
using SampleCall = Rpc<sample::Sample, sample::Leaf>;

class TestService : public RpcService {
 public:
  static Ptr<TestService> newInstance(String const& name = "TestService") {
    return Ptr<TestService>(new TestService(name));
  }

  Ptr<RpcBase> allocateRpc(int32 methodTag, bool isClient) const override {
    if (methodTag == 1) return allocateRpcInternal<sample::Leaf, sample::Sample>(methodTag, isClient);
    if (methodTag == 2) return allocateRpcInternal<sample::Sample, sample::Leaf>(methodTag, isClient);
    return nullptr;
  }
  void handleRequest(Ptr<RpcBase>) override {}

  LeafCall::Ptr leafCall(int32 methodTag, bool isClient) const {
    return allocateRpcInternal<sample::Leaf, sample::Sample>(methodTag, isClient);
  }

  using RpcService::addOption;

 private:
  explicit TestService(String const& name) : RpcService(name) {}
  ~TestService() override {}
};

}  // namespace vorel::net::testing

#endif  // VOREL_TESTS_RPC_RPC_TEST_SERVICE_H
