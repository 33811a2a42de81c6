/*
 * Plays back scripted outcomes and counts what it hands out. Credentials, names and contexts share
 * one handle count, output tokens made by initSecContext are counted until releaseBuffer, and
 * allocate and deallocate keep a third count. The counters have no lock, so calls from several
 * threads need ordering by the caller.
 */
#include "platform/fake_gss_api.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vorel::platform {

FakeGssApi::~FakeGssApi() {}

void* FakeGssApi::newHandle() {
  ++liveHandles_;
  return std::malloc(16);
}

void FakeGssApi::releaseHandle(void* handle) {
  if (handle == nullptr) return;
  --liveHandles_;
  std::free(handle);
}

OM_uint32 FakeGssApi::acquireInitiatorCred(OM_uint32* minor, gss_cred_id_t* cred) {
  *minor = acquireMinor_;
  *cred = GSS_C_NO_CREDENTIAL;
  // On a scripted error the caller gets the minor code but no handle, so nothing has to be
  // released.
  if (GSS_ERROR(acquireMajor_)) return acquireMajor_;
  *cred = static_cast<gss_cred_id_t>(newHandle());
  return acquireMajor_;
}

OM_uint32 FakeGssApi::importPrincipalName(OM_uint32* minor, std::string const& name, gss_name_t* out) {
  importedNames_.push_back(name);
  *minor = importMinor_;
  *out = GSS_C_NO_NAME;
  if (GSS_ERROR(importMajor_)) return importMajor_;
  *out = static_cast<gss_name_t>(newHandle());
  return importMajor_;
}

OM_uint32 FakeGssApi::initSecContext(OM_uint32* minor, gss_cred_id_t, gss_ctx_id_t* context, gss_name_t,
                                     gss_buffer_t input, gss_buffer_t output, OM_uint32* retFlags) {
  // Recorded before the leg is chosen, so initCalls also counts calls that fail.
  inputTokens_.push_back(input != nullptr && input->length > 0
                             ? std::string(static_cast<char const*>(input->value), input->length)
                             : std::string());
  Leg leg;
  if (!legs_.empty()) {
    leg = legs_.front();
    legs_.pop_front();
  }
  *minor = leg.minor;
  output->length = 0;
  output->value = nullptr;
  *retFlags = 0;
  // GSS_ERROR tests only the error bits: a GSS_S_CONTINUE_NEEDED leg goes on to deliver its token
  // and flags. An error leg leaves an existing context in place, still to be deleted by the
  // caller.
  if (GSS_ERROR(leg.major)) return leg.major;
  // Only the first successful leg creates the context; later legs reuse it, so one
  // deleteSecContext balances the count.
  if (*context == GSS_C_NO_CONTEXT) *context = static_cast<gss_ctx_id_t>(newHandle());
  if (!leg.token.empty()) {
    output->value = std::malloc(leg.token.size());
    std::memcpy(output->value, leg.token.data(), leg.token.size());
    output->length = leg.token.size();
    ++liveTokens_;
  }
  *retFlags = leg.flags;
  return leg.major;
}

OM_uint32 FakeGssApi::releaseBuffer(OM_uint32* minor, gss_buffer_t buffer) {
  *minor = 0;
  if (buffer->value != nullptr) {
    char const* bytes = static_cast<char const*>(buffer->value);
    // Checked before the free, while the bytes are still readable. The length test is needed
    // because all_of is true for an empty range.
    if (buffer->length > 0 && std::all_of(bytes, bytes + buffer->length, [](char c) { return c == 0; })) {
      ++wipedTokens_;
    }
    std::free(buffer->value);
    --liveTokens_;
  }
  buffer->value = nullptr;
  buffer->length = 0;
  return GSS_S_COMPLETE;
}

OM_uint32 FakeGssApi::deleteSecContext(OM_uint32* minor, gss_ctx_id_t* context) {
  *minor = 0;
  if (*context == GSS_C_NO_CONTEXT) return GSS_S_NO_CONTEXT;
  releaseHandle(*context);
  *context = GSS_C_NO_CONTEXT;
  return GSS_S_COMPLETE;
}

OM_uint32 FakeGssApi::releaseCred(OM_uint32* minor, gss_cred_id_t* cred) {
  *minor = 0;
  releaseHandle(*cred);
  *cred = GSS_C_NO_CREDENTIAL;
  return GSS_S_COMPLETE;
}

OM_uint32 FakeGssApi::releaseName(OM_uint32* minor, gss_name_t* name) {
  *minor = 0;
  releaseHandle(*name);
  *name = GSS_C_NO_NAME;
  return GSS_S_COMPLETE;
}

std::string FakeGssApi::minorStatusText(OM_uint32 minor) {
  // find, unlike operator[], adds no entry for an unknown code.
  auto found = minorTexts_.find(minor);
  return found == minorTexts_.end() ? std::string() : found->second;
}

void* FakeGssApi::allocate(std::size_t bytes) {
  // After failAllocationAfter(2) two calls succeed (2, 1, 0), the third returns null and sets -1,
  // and the fourth succeeds again; with all set the count stays 0 and later calls keep failing.
  if (allocationsLeft_ == 0) {
    if (!failAllAllocations_) allocationsLeft_ = -1;
    return nullptr;
  }
  if (allocationsLeft_ > 0) --allocationsLeft_;
  ++liveAllocations_;
  return std::malloc(bytes);
}

void FakeGssApi::deallocate(void* memory) {
  if (memory == nullptr) return;
  --liveAllocations_;
  std::free(memory);
}

}  // namespace vorel::platform
