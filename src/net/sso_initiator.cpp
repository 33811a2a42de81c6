/*
 * Runs the client side of a GSS-API security-context exchange on a caller-held record.
 * initializeInitiator fills the record with a credential and an imported target name, initiateAuth
 * then performs one leg per call, and finalizeInitiator gives everything back. Tokens pass through
 * inbuf and outbuf, and the caller carries them between legs. Handles and texts are obtained and
 * released through the GssApi object stored in the record, so that pointer must outlive it.
 * Failures go through securityStatusOf to pick a text, which is copied into errorInformation
 * before -1 is returned.
 */
#include "net/sso_initiator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vorel::net {

namespace {

using platform::GssApi;
using platform::KerberosMinor;

// A copy of text in the record's own memory; null when the allocation fails.
char* copyText(GssApi& gss, char const* text) {
  std::size_t const size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(gss.allocate(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Replaces the record's error text (the earlier one is freed first).
void failWith(InitiatorContextP ctx, char const* text) {
  // The old text is gone before the new one is copied, so text must not point into
  // errorInformation. If the copy fails, the field ends up null rather than dangling.
  ctx->gss->deallocate(ctx->errorInformation);
  ctx->errorInformation = copyText(*ctx->gss, text);
}

int failWithStatus(InitiatorContextP ctx, SecurityStatus status) {
  failWith(ctx, sspiErrorInformation(status));
  return -1;
}

// The text of a failed GSS call: the status text that fits, else the minor status's own text.
int failWithGss(InitiatorContextP ctx, OM_uint32 major, OM_uint32 minor, bool serverToken) {
  if (std::optional<SecurityStatus> status = securityStatusOf(major, minor, serverToken)) {
    return failWithStatus(ctx, *status);
  }
  // This local string owns the minor status's text; failWith copies it before the string is
  // destroyed.
  std::string const text = minor != 0 ? ctx->gss->minorStatusText(minor) : std::string();
  // 0xFFFFFFFF matches no listed status, so it selects "Unknown error." when the mechanism has no
  // text of its own.
  failWith(ctx, text.empty() ? sspiErrorInformation(0xFFFFFFFFu) : text.c_str());
  return -1;
}

// Overwrites a token of the mechanism's and gives it back.
void releaseToken(GssApi& gss, void* value, std::size_t length) {
  if (value == nullptr) return;
  // Writing through volatile keeps the compiler from dropping the wipe as dead stores just before
  // the memory is released.
  volatile char* bytes = static_cast<char*>(value);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = 0;
  gss_buffer_desc buffer{length, value};
  OM_uint32 minor = 0;
  gss.releaseBuffer(&minor, &buffer);
}

// authContext and sspiCred point to allocated cells that hold the handles, so callers test the
// field for null before dereferencing the result. targetPrincipal differs: it stores the name
// handle itself.
gss_ctx_id_t* contextHandle(InitiatorContextP ctx) { return static_cast<gss_ctx_id_t*>(ctx->authContext); }
gss_cred_id_t* credentialHandle(InitiatorContextP ctx) { return static_cast<gss_cred_id_t*>(ctx->sspiCred); }

// Releases every handle and all memory of the record but the error text.
void releaseAcquired(InitiatorContextP ctx) {
  // Each field is cleared once released, so finalizeInitiator can run after a failed
  // initialisation without releasing anything twice. A handle is released before the cell holding
  // it is freed. inbuf is left alone because its bytes belong to the caller.
  GssApi& gss = *ctx->gss;
  OM_uint32 minor = 0;
  if (ctx->outbuf.value != nullptr) releaseToken(gss, ctx->outbuf.value, ctx->outbuf.length);
  ctx->outbuf = InitiatorBuf{0, nullptr};
  if (ctx->authContext != nullptr) {
    if (*contextHandle(ctx) != GSS_C_NO_CONTEXT) gss.deleteSecContext(&minor, contextHandle(ctx));
    gss.deallocate(ctx->authContext);
    ctx->authContext = nullptr;
  }
  if (ctx->targetPrincipal != nullptr) {
    gss_name_t name = static_cast<gss_name_t>(ctx->targetPrincipal);
    gss.releaseName(&minor, &name);
    ctx->targetPrincipal = nullptr;
  }
  gss.deallocate(ctx->targetName);
  ctx->targetName = nullptr;
  if (ctx->sspiCred != nullptr) {
    if (*credentialHandle(ctx) != GSS_C_NO_CREDENTIAL) gss.releaseCred(&minor, credentialHandle(ctx));
    gss.deallocate(ctx->sspiCred);
    ctx->sspiCred = nullptr;
  }
}

// Callers record the error text first: releaseAcquired spares errorInformation, and the failing
// major and minor are already translated by the time cleanup runs.
int failInitialisation(InitiatorContextP ctx) {
  releaseAcquired(ctx);
  return -1;
}

}  // namespace

int initializeInitiator(InitiatorContextP ctx, char const* service, char const* host, char const* libraryLocation,
                        GssApi& gss) {
  (void)libraryLocation;
  // The fields are overwritten without being read, so the record may start with any contents, but
  // one still holding handles must be finalised first or they are lost.
  ctx->inbuf = InitiatorBuf{0, nullptr};
  ctx->outbuf = InitiatorBuf{0, nullptr};
  ctx->continueNeeded = 1;
  ctx->authContext = nullptr;
  ctx->targetName = nullptr;
  ctx->authStarted = 0;
  ctx->errorInformation = nullptr;
  ctx->sspiCred = nullptr;
  ctx->established = 0;
  ctx->targetPrincipal = nullptr;
  ctx->gss = &gss;

  ctx->sspiCred = gss.allocate(sizeof(gss_cred_id_t));
  if (ctx->sspiCred == nullptr) return failWithStatus(ctx, SEC_E_INSUFFICIENT_MEMORY);
  *credentialHandle(ctx) = GSS_C_NO_CREDENTIAL;
  OM_uint32 minor = 0;
  OM_uint32 major = gss.acquireInitiatorCred(&minor, credentialHandle(ctx));
  if (GSS_ERROR(major)) {
    failWithGss(ctx, major, minor, false);
    return failInitialisation(ctx);
  }

  char const* serviceClass = service != nullptr ? service : kDefaultServiceClass;
  char const* hostName = host != nullptr ? host : "";
  // The 2 covers the slash and the terminating NUL. With a null service and a null host the target
  // is "zentrav/": 7 + 0 + 2 = 9 bytes, 8 characters and the NUL.
  std::size_t const size = std::strlen(serviceClass) + std::strlen(hostName) + 2;
  char* target = static_cast<char*>(gss.allocate(size));
  if (target == nullptr) {
    failWithStatus(ctx, SEC_E_INSUFFICIENT_MEMORY);
    return failInitialisation(ctx);
  }
  std::snprintf(target, size, "%s/%s", serviceClass, hostName);
  ctx->targetName = target;

  gss_name_t principal = GSS_C_NO_NAME;
  major = gss.importPrincipalName(&minor, target, &principal);
  if (GSS_ERROR(major)) {
    failWithGss(ctx, major, minor, false);
    return failInitialisation(ctx);
  }
  // Stored only after a successful import, so a non-null value together with sspiCred tells
  // initiateAuth that initialisation finished.
  ctx->targetPrincipal = principal;
  return 0;
}

int initiateAuth(InitiatorContextP ctx) {
  // Without a GssApi there is no allocator for an error text, so this failure reports only -1.
  if (ctx->gss == nullptr) return -1;
  GssApi& gss = *ctx->gss;
  if (ctx->sspiCred == nullptr || ctx->targetPrincipal == nullptr) return failWithStatus(ctx, SEC_E_INVALID_HANDLE);

  bool const laterLeg = ctx->authStarted != 0;
  gss_buffer_desc input{ctx->inbuf.length, ctx->inbuf.value};
  gss_buffer_desc output{0, nullptr};
  // On later legs the stored handle itself is passed: the mechanism may replace or delete it.
  gss_ctx_id_t firstContext = GSS_C_NO_CONTEXT;
  gss_ctx_id_t* context = laterLeg && ctx->authContext != nullptr ? contextHandle(ctx) : &firstContext;
  OM_uint32 minor = 0;
  OM_uint32 flags = 0;
  OM_uint32 const major = gss.initSecContext(&minor, *credentialHandle(ctx), context,
                                             static_cast<gss_name_t>(ctx->targetPrincipal),
                                             laterLeg ? &input : nullptr, &output, &flags);
  // A context begun by this failed first leg lives only in firstContext and is deleted here; one
  // from an earlier leg stays in the record for finalizeInitiator. The deletion writes to its own
  // minor variable so that the status reported below is still the one from initSecContext.
  if (GSS_ERROR(major)) {
    releaseToken(gss, output.value, output.length);
    if (firstContext != GSS_C_NO_CONTEXT) {
      OM_uint32 ignored = 0;
      gss.deleteSecContext(&ignored, &firstContext);
    }
    return failWithGss(ctx, major, minor, laterLeg);
  }

  ctx->authStarted = 1;
  if (ctx->authContext == nullptr) {
    ctx->authContext = gss.allocate(sizeof(gss_ctx_id_t));
    if (ctx->authContext == nullptr) {
      // The new context would have no holder: give it back rather than lose it.
      releaseToken(gss, output.value, output.length);
      gss.deleteSecContext(&minor, &firstContext);
      return failWithStatus(ctx, SEC_E_INSUFFICIENT_MEMORY);
    }
    *contextHandle(ctx) = firstContext;
  }

  if (major == GSS_S_COMPLETE) {
    // Completion alone does not prove the server's identity. Without the mutual flag the token is
    // discarded unsent and established stays 0.
    if ((flags & GSS_C_MUTUAL_FLAG) == 0) {
      releaseToken(gss, output.value, output.length);
      return failWithStatus(ctx, SEC_E_WRONG_PRINCIPAL);
    }
    ctx->established = 1;
  }

  // continueNeeded follows the token length, not the major status. A leg that completes the
  // context and also yields a token sets both established and continueNeeded to 1, so that last
  // token still gets sent.
  if (output.length > 0) {
    ctx->continueNeeded = 1;
    if (ctx->outbuf.value != nullptr) releaseToken(gss, ctx->outbuf.value, ctx->outbuf.length);
    ctx->outbuf = InitiatorBuf{output.length, output.value};
    return 0;
  }
  releaseToken(gss, output.value, output.length);
  ctx->continueNeeded = 0;
  return 0;
}

// The gss pointer is kept, so a later initiateAuth on this record fails with "Invalid handle."
// instead of using released handles.
void finalizeInitiator(InitiatorContextP ctx) {
  if (ctx == nullptr || ctx->gss == nullptr) return;
  releaseAcquired(ctx);
  ctx->gss->deallocate(ctx->errorInformation);
  ctx->errorInformation = nullptr;
}

// Unlike the record's texts, this memory comes from malloc and must be released with free. str
// must not be null.
char* copyString(char const* str) {
  std::size_t const size = std::strlen(str) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, str, size);
  return copy;
}

// The results are string literals and must not be freed; failWith copies them so that
// errorInformation can be released the same way whatever its source.
char const* sspiErrorInformation(SecurityStatus status) {
  switch (status) {
    case SEC_E_OK:
      return "No error.";
    case SEC_E_INSUFFICIENT_MEMORY:
      return "Insufficient memory.";
    case SEC_E_INVALID_HANDLE:
      return "Invalid handle.";
    case SEC_E_UNSUPPORTED_FUNCTION:
      return "Invalid context attribute specified";
    case SEC_E_TARGET_UNKNOWN:
      return "The target was not recognized.";
    case SEC_E_INTERNAL_ERROR:
      return "Internal error.";
    case SEC_E_SECPKG_NOT_FOUND:
      return "Security package not found.";
    case SEC_E_NOT_OWNER:
      return "Insufficient permissions.";
    case SEC_E_INVALID_TOKEN:
      return "Invalid token.";
    case SEC_E_LOGON_DENIED:
      return "Logon failed";
    case SEC_E_UNKNOWN_CREDENTIALS:
      return "Unknown credentials.";
    case SEC_E_NO_CREDENTIALS:
      return "No credentials available.";
    case SEC_E_NO_AUTHENTICATING_AUTHORITY:
      return "No authority could be contacted for authentication.";
    case SEC_E_WRONG_PRINCIPAL:
      return "The principal that received the authentication request is not the same as the one specified. This "
             "indicates a mutual authentication failure";
    default:
      return "Unknown error.";
  }
}

std::optional<SecurityStatus> securityStatusOf(OM_uint32 major, OM_uint32 minor, bool serverToken) {
  // Checked before the major status, so memory exhaustion is reported as such whichever routine
  // error came with it.
  if (minor == KerberosMinor::kOutOfMemory) return SEC_E_INSUFFICIENT_MEMORY;
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_NO_CRED:
      return SEC_E_NO_CREDENTIALS;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE:
      return SEC_E_TARGET_UNKNOWN;
    case GSS_S_BAD_MECH:
      return SEC_E_SECPKG_NOT_FOUND;
    case GSS_S_NO_CONTEXT:
      return SEC_E_INVALID_HANDLE;
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_SIG:
      // The only token the initiator is ever given is the server's proof of itself.
      return serverToken ? SEC_E_WRONG_PRINCIPAL : SEC_E_INVALID_TOKEN;
    case GSS_S_FAILURE:
      // Specific minor codes are tested before serverToken, so an unreachable KDC on a later leg
      // gives the "No authority could be contacted" text and not a mutual authentication failure.
      if (minor == KerberosMinor::kServerNotFound) return SEC_E_TARGET_UNKNOWN;
      if (minor == KerberosMinor::kKdcUnreachable || minor == KerberosMinor::kRealmUnknown) {
        return SEC_E_NO_AUTHENTICATING_AUTHORITY;
      }
      if (minor == KerberosMinor::kCacheNotFound || minor == KerberosMinor::kCacheEntryNotFound) {
        return SEC_E_NO_CREDENTIALS;
      }
      // The server's token could not be verified (or was an error the server sent instead).
      if (serverToken) return SEC_E_WRONG_PRINCIPAL;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace vorel::net
