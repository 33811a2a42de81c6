#include "wallet/sync.h"

#include <mutex>

namespace Corvanta_CvWallet::PrivateStuff {

namespace {

constinit std::recursive_mutex s_lock;

}  // namespace

Sync_t::Sync_t() {
  s_lock.lock();
}

Sync_t::~Sync_t() {
  s_lock.unlock();
}

}  // namespace Corvanta_CvWallet::PrivateStuff
