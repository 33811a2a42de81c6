#pragma once

namespace Corvanta_CvWallet::PrivateStuff {

// The one process-wide recursive lock of the wallet client code, held by scope: constructing a
// Sync_t acquires it and destroying it releases it. The thread that holds the lock may acquire it
// again; other threads wait until its last release. It guards the client directory, the library
// loader with its use count, the error tokens and the locked-memory free lists.
//
// The lock is a statically initialised mutex, so it is usable from the first call on any thread.
class Sync_t {
 public:
  Sync_t();
  ~Sync_t();
  Sync_t(const Sync_t&) = delete;
  Sync_t& operator=(const Sync_t&) = delete;
};

}  // namespace Corvanta_CvWallet::PrivateStuff
