// FakeGssApi: a scripted GSS-API for tests of the single-sign-on initiator.
//
// Nothing reaches a real mechanism. Each initSecContext takes the next scripted leg (status,
// token, returned flags); with none left it completes with mutual authentication and no token.
// Credentials, names, contexts and output tokens are real heap blocks, so a handle or token the
// caller never releases shows as a leak under LeakSanitizer, and the fake also counts what is
// still held. Allocations of the caller's own memory can be made to fail.
#ifndef VOREL_PLATFORM_FAKE_GSS_API_H
#define VOREL_PLATFORM_FAKE_GSS_API_H

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/gss_api.h"

namespace vorel::platform {

class FakeGssApi : public GssApi {
 public:
  struct Leg {
    OM_uint32 major = GSS_S_COMPLETE;
    OM_uint32 minor = 0;
    std::string token;  // the output token; none when empty
    OM_uint32 flags = GSS_C_MUTUAL_FLAG;
  };

  ~FakeGssApi() override;

  // The outcome of the next acquireInitiatorCred / importPrincipalName (GSS_S_COMPLETE by default).
  void acquireStatusIs(OM_uint32 major, OM_uint32 minor = 0) { acquireMajor_ = major, acquireMinor_ = minor; }
  void importStatusIs(OM_uint32 major, OM_uint32 minor = 0) { importMajor_ = major, importMinor_ = minor; }
  void addLeg(Leg leg) { legs_.push_back(std::move(leg)); }
  // The allocation after `passing` successful ones fails (and every later one when `all`).
  void failAllocationAfter(int passing, bool all = false) { allocationsLeft_ = passing, failAllAllocations_ = all; }
  void minorTextIs(OM_uint32 minor, std::string text) { minorTexts_[minor] = std::move(text); }

  // The principal names imported, and the input token of every initSecContext ("" for none).
  std::vector<std::string> const& importedNames() const { return importedNames_; }
  std::vector<std::string> const& inputTokens() const { return inputTokens_; }
  int initCalls() const { return static_cast<int>(inputTokens_.size()); }
  // Handles and output tokens handed out and not yet released; blocks allocated and not freed.
  int liveHandles() const { return liveHandles_; }
  int liveTokens() const { return liveTokens_; }
  int liveAllocations() const { return liveAllocations_; }
  // How many output tokens were overwritten with zeros before being released.
  int wipedTokens() const { return wipedTokens_; }

  OM_uint32 acquireInitiatorCred(OM_uint32* minor, gss_cred_id_t* cred) override;
  OM_uint32 importPrincipalName(OM_uint32* minor, std::string const& name, gss_name_t* out) override;
  OM_uint32 initSecContext(OM_uint32* minor, gss_cred_id_t cred, gss_ctx_id_t* context, gss_name_t target,
                           gss_buffer_t input, gss_buffer_t output, OM_uint32* retFlags) override;
  OM_uint32 releaseBuffer(OM_uint32* minor, gss_buffer_t buffer) override;
  OM_uint32 deleteSecContext(OM_uint32* minor, gss_ctx_id_t* context) override;
  OM_uint32 releaseCred(OM_uint32* minor, gss_cred_id_t* cred) override;
  OM_uint32 releaseName(OM_uint32* minor, gss_name_t* name) override;
  std::string minorStatusText(OM_uint32 minor) override;
  void* allocate(std::size_t bytes) override;
  void deallocate(void* memory) override;

 private:
  void* newHandle();
  void releaseHandle(void* handle);

  OM_uint32 acquireMajor_ = GSS_S_COMPLETE;
  OM_uint32 acquireMinor_ = 0;
  OM_uint32 importMajor_ = GSS_S_COMPLETE;
  OM_uint32 importMinor_ = 0;
  std::deque<Leg> legs_;
  int allocationsLeft_ = -1;  // -1: no failure planned
  bool failAllAllocations_ = false;
  std::map<OM_uint32, std::string> minorTexts_;
  std::vector<std::string> importedNames_;
  std::vector<std::string> inputTokens_;
  int liveHandles_ = 0;
  int liveTokens_ = 0;
  int liveAllocations_ = 0;
  int wipedTokens_ = 0;
};

}  // namespace vorel::platform

#endif  // VOREL_PLATFORM_FAKE_GSS_API_H
