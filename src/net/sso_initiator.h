// The Kerberos single-sign-on initiator: the client side of a Kerberos security-context
// exchange for the logged-in user, over GSS-API (platform/gss_api.h). It knows nothing of the
// network; the connection core carries its tokens.
//
//   InitiatorContext ctx{};                       // the caller's record
//   if (initializeInitiator(&ctx, nullptr, host, nullptr) == 0) {
//     while (initiateAuth(&ctx) == 0 && ctx.continueNeeded) {
//       send ctx.outbuf (length, value); put the server's answer token into ctx.inbuf
//       (the caller keeps those bytes alive until the next leg); an answer without a token
//       ends the exchange
//     }
//   }
//   ... ctx.established tells whether the server has proven itself ...
//   finalizeInitiator(&ctx);                      // also after a failed initializeInitiator
//
// initializeInitiator and initiateAuth return 0 on success and -1 on failure, with a fresh text in
// errorInformation (null only when even that text could not be allocated); a new failure frees
// the earlier text. The texts are those of sspiErrorInformation, onto which the GSS major and
// minor statuses are mapped; where no such text fits, the mechanism's own text of the minor
// status is kept instead.
//
// An exchange has succeeded only when `established` is 1: the context is complete and mutual
// authentication took place. A leg that completes the context without mutual authentication
// fails with the mutual-authentication text.
//
// A failed initializeInitiator has already released what it acquired (only its error text is
// left for finalizeInitiator); finalizeInitiator releases the output token (wiped first), the
// security context, the credential, the target name and the error text. The record may then be
// initialised again. One record belongs to one thread at a time; there is no shared state.
#ifndef VOREL_NET_SSO_INITIATOR_H
#define VOREL_NET_SSO_INITIATOR_H

#include <cstddef>
#include <optional>

#include "base/types.h"
#include "platform/gss_api.h"

namespace vorel::net {

// One token buffer.
typedef struct _initiator_buf {
  std::size_t length;
  void* value;
} InitiatorBuf;

typedef struct _auth_context_initiator {
  // The server's token for the next leg: written by the caller, never released here.
  InitiatorBuf inbuf;
  // The token produced by the last leg that produced one (the mechanism's memory).
  InitiatorBuf outbuf;
  // Memory holding the security-context handle; null before the first successful leg.
  void* authContext;
  // 1 while the exchange needs another round (outbuf holds a token to send).
  int continueNeeded;
  // The target name text: service class, "/", host.
  void* targetName;
  // 0 until the first successful leg.
  int authStarted;
  // The text of the last failure; null when none.
  char* errorInformation;
  // Memory holding the credential handle.
  void* sspiCred;
  // 1 once the context is complete and the server has proven itself (mutual authentication).
  int established;
  // The target name as imported (a gss_name_t); null before initialisation.
  void* targetPrincipal;
  // The GSS-API the record was initialised with.
  platform::GssApi* gss;
} InitiatorContext, *InitiatorContextP;

// The service class of the target name when none is given.
inline constexpr char kDefaultServiceClass[] = "zentrav";

// Clears the record, acquires the logged-in user's default Kerberos credential and builds and
// imports the target name service + "/" + host (service null: kDefaultServiceClass; an empty
// service is used as given). libraryLocation is accepted and not used.
int initializeInitiator(InitiatorContextP ctx, char const* service, char const* host, char const* libraryLocation,
                        platform::GssApi& gss = platform::GssApi::system());
// One leg of the exchange: from the second leg on, inbuf is the server's token. On success
// continueNeeded is 1 with outbuf holding the token to send (the previous token released), or 0
// when there is none to send (outbuf keeps what it held). A failure leaves the record as it was
// apart from errorInformation.
int initiateAuth(InitiatorContextP ctx);
void finalizeInitiator(InitiatorContextP ctx);

// A new copy of a NUL-terminated text (C allocator); null when the allocation fails.
char* copyString(char const* str);

// The statuses whose texts the initiator reports.
using SecurityStatus = uint32;
inline constexpr SecurityStatus SEC_E_OK = 0;
inline constexpr SecurityStatus SEC_E_INSUFFICIENT_MEMORY = 0x80090300;
inline constexpr SecurityStatus SEC_E_INVALID_HANDLE = 0x80090301;
inline constexpr SecurityStatus SEC_E_UNSUPPORTED_FUNCTION = 0x80090302;
inline constexpr SecurityStatus SEC_E_TARGET_UNKNOWN = 0x80090303;
inline constexpr SecurityStatus SEC_E_INTERNAL_ERROR = 0x80090304;
inline constexpr SecurityStatus SEC_E_SECPKG_NOT_FOUND = 0x80090305;
inline constexpr SecurityStatus SEC_E_NOT_OWNER = 0x80090306;
inline constexpr SecurityStatus SEC_E_INVALID_TOKEN = 0x80090308;
inline constexpr SecurityStatus SEC_E_LOGON_DENIED = 0x8009030C;
inline constexpr SecurityStatus SEC_E_UNKNOWN_CREDENTIALS = 0x8009030D;
inline constexpr SecurityStatus SEC_E_NO_CREDENTIALS = 0x8009030E;
inline constexpr SecurityStatus SEC_E_NO_AUTHENTICATING_AUTHORITY = 0x80090311;
inline constexpr SecurityStatus SEC_E_WRONG_PRINCIPAL = 0x80090322;

// The constant English text of a status ("Unknown error." for one not listed).
char const* sspiErrorInformation(SecurityStatus status);

// The status whose text describes a failed GSS call, or none when no text fits (the minor
// status's own text is reported then). serverToken: the call was given the server's token,
// whose checking failed.
std::optional<SecurityStatus> securityStatusOf(OM_uint32 major, OM_uint32 minor, bool serverToken);

}  // namespace vorel::net

#endif  // VOREL_NET_SSO_INITIATOR_H
