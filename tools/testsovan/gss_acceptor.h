// GssAcceptor: the loopback sovan's side of the single-sign-on exchange, over MIT GSS-API with
// the service keys of a keytab (--keytab; principal zentrav/<host name>@REALM, every principal of
// the keytab is accepted). One acceptor per client connection: each client token is answered with
// the acceptor's token until the context is complete; the client's principal then names the
// PostgreSQL role of the session (its first component: "alice" for alice@REALM and for
// alice/admin@REALM).
//
// Fault switches (--gss-fault) spoil the last answer of a complete exchange, to show the client
// refusing a server that has not proven itself: tamper-token flips a byte of the acceptor's
// token, no-token answers without it.
#ifndef TESTSOVAN_GSS_ACCEPTOR_H
#define TESTSOVAN_GSS_ACCEPTOR_H

#include <gssapi/gssapi.h>

#include <optional>
#include <string>

namespace testsovan {

enum class GssFault { None, TamperToken, NoToken };

// Parses "none", "tamper-token" or "no-token".
std::optional<GssFault> parseGssFault(std::string const& text);

// The first component of a principal's display text: up to its first unescaped '/' or '@',
// backslash escapes resolved.
std::string firstComponent(std::string const& principal);

class GssAcceptor {
 public:
  // The outcome of one client token.
  struct Step {
    std::string error;  // not empty: the exchange has failed (the text says why)
    std::string token;  // the acceptor's token for the client (may be empty)
    bool complete = false;
    std::string principal;  // once complete: the client's principal
    std::string role;       // once complete: its first component
  };

  GssAcceptor(std::string keytab, GssFault fault);
  ~GssAcceptor();
  GssAcceptor(GssAcceptor const&) = delete;
  GssAcceptor& operator=(GssAcceptor const&) = delete;

  Step accept(std::string const& clientToken);

 private:
  // "what: major text (minor text)".
  static std::string statusText(std::string const& what, OM_uint32 major, OM_uint32 minor);

  std::string const keytab_;
  GssFault const fault_;
  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
  bool done_ = false;
};

}  // namespace testsovan

#endif  // TESTSOVAN_GSS_ACCEPTOR_H
