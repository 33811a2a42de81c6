#include "rpc/rpc_service.h"

#include "base/assert.h"

namespace vorel::net {

namespace {

// "1"/"true" and "0"/"false", exactly; anything else is no boolean.
Maybe<bool> optionBool(String const& val) {
  if (val == "1" || val == "true") return Maybe<bool>(true);
  if (val == "0" || val == "false") return Maybe<bool>(false);
  return Maybe<bool>();
}

Maybe<int> optionInt(String const& val) {
  try {
    return Maybe<int>(fromString<int>(val));
  } catch (String::ConversionException const&) {
    return Maybe<int>();
  }
}

}  // namespace

RpcService::RpcService(String const& serviceName)
    : name_(serviceName),
      defaultOptionMap_(OptionMap::newInstance()),
      methodOptionMap_(HashMap<int, Ptr<OptionMap>>::newInstance()) {}

RpcService::~RpcService() {}

void RpcService::addOption(String const& key, String const& val, Maybe<int> methodTag) {
  if (!methodTag.hasValue()) {
    (*defaultOptionMap_)[key] = val;
    return;
  }
  Ptr<OptionMap>& map = (*methodOptionMap_)[methodTag.value()];
  if (!map) map = OptionMap::newInstance();
  (*map)[key] = val;
}

void RpcService::parseOptions(Ptr<RpcBase> rpc, int32 methodTag) const {
  // A service without options (the client stub's) has nothing to apply: the walk over the empty
  // tables would be the whole cost of every call object.
  if (defaultOptionMap_->empty() && methodOptionMap_->empty()) return;
  Ptr<OptionMap const> methodMap;
  auto found = methodOptionMap_->find(methodTag);
  if (found != methodOptionMap_->end()) methodMap = found->second;
  for (OptionMap::Entry const& entry : *defaultOptionMap_) {
    if (methodMap && methodMap->contains(entry.first)) continue;
    parseOneOption(rpc, entry.first, entry.second);
  }
  if (methodMap) {
    for (OptionMap::Entry const& entry : *methodMap) parseOneOption(rpc, entry.first, entry.second);
  }
}

void RpcService::parseOneOption(Ptr<RpcBase> rpc, String const& key, String const& val) const {
  char const* errStr = nullptr;
  if (key == "timeoutMsecs") {
    if (!rpc->isClient()) return;
    Maybe<int> n = optionInt(val);
    if (!n.hasValue()) errStr = "bad value";
    VOREL_ASSERT(!errStr) << "Unable to parse option value " << val << " for timeoutMsecs";
    VOREL_ASSERT(rpc->isClient_);
    rpc->timeoutMsecs_ = n.value();
  } else if (key == "sendRcid") {
    if (!rpc->isClient()) return;
    Maybe<bool> b = optionBool(val);
    if (!b.hasValue()) errStr = "bad value";
    VOREL_ASSERT(!errStr) << "Unable to parse option value " << val << " for sendRcid";
    rpc->sendRcidIs(b.value());
  } else if (key == "maxRetries") {
    if (!rpc->isClient()) return;
    Maybe<int> n = optionInt(val);
    if (!n.hasValue()) errStr = "bad value";
    VOREL_ASSERT(!errStr) << "Unable to parse option value " << val << " for maxRetries";
    rpc->maxRetriesIs(n.value());
  } else if (key == "exponentialTimeoutBackoff") {
    if (!rpc->isClient()) return;
    Maybe<bool> b = optionBool(val);
    if (!b.hasValue()) errStr = "bad value";
    VOREL_ASSERT(!errStr) << "Unable to parse option value " << val << " for exponentialTimeoutBackoff";
    rpc->exponentialTimeoutBackoff_ = b.value();
  } else {
    errStr = "unknown option";
    VOREL_ASSERT(!errStr) << "Unrecognized option " << key;
  }
}

}  // namespace vorel::net
