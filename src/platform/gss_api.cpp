/*
 * Forwards credential, name and context calls to the GSS-API library with the Kerberos mechanism
 * already chosen. A caller acquires a credential, imports the target name, then calls
 * initSecContext once per leg, and releases what it was given through the matching methods here.
 * Statuses pass through unchanged, and minorStatusText turns a minor one into readable text.
 */
#include "platform/gss_api.h"

#include <gssapi/gssapi_krb5.h>
#include <krb5.h>

#include <cerrno>
#include <cstdlib>

namespace vorel::platform {

// The krb5 library's codes are signed numbers; the cast brings them to the unsigned type of
// GSS-API minor statuses, so the two compare equal.
OM_uint32 const KerberosMinor::kServerNotFound = static_cast<OM_uint32>(KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN);
OM_uint32 const KerberosMinor::kKdcUnreachable = static_cast<OM_uint32>(KRB5_KDC_UNREACH);
OM_uint32 const KerberosMinor::kRealmUnknown = static_cast<OM_uint32>(KRB5_REALM_UNKNOWN);
OM_uint32 const KerberosMinor::kCacheNotFound = static_cast<OM_uint32>(KRB5_FCC_NOFILE);
OM_uint32 const KerberosMinor::kCacheEntryNotFound = static_cast<OM_uint32>(KRB5_CC_NOTFOUND);
OM_uint32 const KerberosMinor::kOutOfMemory = static_cast<OM_uint32>(ENOMEM);

namespace {

gss_OID kerberosMechanism() { return const_cast<gss_OID>(gss_mech_krb5); }

}  // namespace

OM_uint32 GssApi::acquireInitiatorCred(OM_uint32* minor, gss_cred_id_t* cred) {
  // A set of one element on the stack is enough, because the library only reads it during the
  // call.
  gss_OID_set_desc mechanisms{1, kerberosMechanism()};
  return gss_acquire_cred(minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms, GSS_C_INITIATE, cred, nullptr,
                          nullptr);
}

OM_uint32 GssApi::importPrincipalName(OM_uint32* minor, std::string const& name, gss_name_t* out) {
  // The descriptor borrows the string's bytes and counts no terminating zero; it owns nothing, so
  // it is not released.
  gss_buffer_desc text{name.size(), const_cast<char*>(name.data())};
  return gss_import_name(minor, &text, const_cast<gss_OID>(GSS_KRB5_NT_PRINCIPAL_NAME), out);
}

OM_uint32 GssApi::initSecContext(OM_uint32* minor, gss_cred_id_t cred, gss_ctx_id_t* context, gss_name_t target,
                                 gss_buffer_t input, gss_buffer_t output, OM_uint32* retFlags) {
  // *context must be GSS_C_NO_CONTEXT on the first leg; later legs pass the same pointer back with
  // the peer's token as input.
  return gss_init_sec_context(minor, cred, context, target, kerberosMechanism(), GSS_C_MUTUAL_FLAG, 0,
                              GSS_C_NO_CHANNEL_BINDINGS, input != nullptr ? input : GSS_C_NO_BUFFER, nullptr, output,
                              retFlags, nullptr);
}

OM_uint32 GssApi::releaseBuffer(OM_uint32* minor, gss_buffer_t buffer) { return gss_release_buffer(minor, buffer); }

OM_uint32 GssApi::deleteSecContext(OM_uint32* minor, gss_ctx_id_t* context) {
  return gss_delete_sec_context(minor, context, GSS_C_NO_BUFFER);
}

OM_uint32 GssApi::releaseCred(OM_uint32* minor, gss_cred_id_t* cred) { return gss_release_cred(minor, cred); }

OM_uint32 GssApi::releaseName(OM_uint32* minor, gss_name_t* name) { return gss_release_name(minor, name); }

std::string GssApi::minorStatusText(OM_uint32 minor) {
  std::string text;
  // Must start at 0. The library leaves it non-zero while more messages remain, and handing it
  // back fetches the next one.
  OM_uint32 messageContext = 0;
  do {
    OM_uint32 ignored = 0;
    gss_buffer_desc message{0, nullptr};
    OM_uint32 const major =
        gss_display_status(&ignored, minor, GSS_C_MECH_CODE, kerberosMechanism(), &messageContext, &message);
    // Stops with whatever was gathered so far, which may be an empty text.
    if (GSS_ERROR(major)) break;
    if (message.length > 0) {
      if (!text.empty()) text += "; ";
      text.append(static_cast<char const*>(message.value), message.length);
    }
    // The library allocated this message, so each pass frees its own once the bytes are copied.
    gss_release_buffer(&ignored, &message);
  } while (messageContext != 0);
  return text;
}

void* GssApi::allocate(std::size_t bytes) { return std::malloc(bytes); }

void GssApi::deallocate(void* memory) { std::free(memory); }

GssApi& GssApi::system() {
  static GssApi instance;
  return instance;
}

}  // namespace vorel::platform
