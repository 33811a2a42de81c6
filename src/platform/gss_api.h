// GssApi: the GSS-API calls of the Kerberos single-sign-on initiator behind one replaceable
// interface.
//
// Every call has the GSS-API contract (RFC 2744): it returns a major status and leaves the
// mechanism's minor status in *minor; handles and buffers it hands out are released with the
// matching release call. The real implementation is MIT Kerberos's; the initiator goes through
// GssApi::system(), and tests substitute a FakeGssApi (platform/fake_gss_api.h) to show the
// failures that a real KDC cannot produce on demand.
//
// The initiator's own memory (the holders of the handles, the target name, its error texts) also
// comes from here (allocate / deallocate: the C allocator), so that a fake can refuse it.
#ifndef VOREL_PLATFORM_GSS_API_H
#define VOREL_PLATFORM_GSS_API_H

#include <gssapi/gssapi.h>

#include <cstddef>
#include <string>

namespace vorel::platform {

class GssApi {
 public:
  virtual ~GssApi() {}

  // The default initiator credential of the logged-in user (its credential cache), for the
  // Kerberos mechanism only.
  virtual OM_uint32 acquireInitiatorCred(OM_uint32* minor, gss_cred_id_t* cred);
  // name as a Kerberos principal name ("service/host", the default realm added): no host-based
  // name, so nothing is canonicalised through DNS.
  virtual OM_uint32 importPrincipalName(OM_uint32* minor, std::string const& name, gss_name_t* out);
  // One call of gss_init_sec_context for the Kerberos mechanism with mutual authentication
  // requested, no channel bindings and the default lifetime. input may be null (first leg).
  virtual OM_uint32 initSecContext(OM_uint32* minor, gss_cred_id_t cred, gss_ctx_id_t* context, gss_name_t target,
                                   gss_buffer_t input, gss_buffer_t output, OM_uint32* retFlags);
  virtual OM_uint32 releaseBuffer(OM_uint32* minor, gss_buffer_t buffer);
  // Deletes the context (no output token) and sets *context to GSS_C_NO_CONTEXT.
  virtual OM_uint32 deleteSecContext(OM_uint32* minor, gss_ctx_id_t* context);
  virtual OM_uint32 releaseCred(OM_uint32* minor, gss_cred_id_t* cred);
  virtual OM_uint32 releaseName(OM_uint32* minor, gss_name_t* name);
  // The mechanism's text of a minor status (all of its messages, joined by "; "); empty when
  // there is none.
  virtual std::string minorStatusText(OM_uint32 minor);

  // Memory of the caller's own (C allocator); allocate gives null when it fails.
  virtual void* allocate(std::size_t bytes);
  virtual void deallocate(void* memory);

  // The process's one instance of the real calls.
  static GssApi& system();
};

// Minor statuses of the Kerberos mechanism that the initiator tells apart.
struct KerberosMinor {
  static OM_uint32 const kServerNotFound;      // the KDC does not know the service principal
  static OM_uint32 const kKdcUnreachable;      // no KDC of the realm answered
  static OM_uint32 const kRealmUnknown;        // no KDC is configured for the realm
  static OM_uint32 const kCacheNotFound;       // no credential cache
  static OM_uint32 const kCacheEntryNotFound;  // no matching credential in the cache
  static OM_uint32 const kOutOfMemory;         // ENOMEM
};

}  // namespace vorel::platform

#endif  // VOREL_PLATFORM_GSS_API_H
