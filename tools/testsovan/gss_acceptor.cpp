/*
 * Runs the server side of a Kerberos exchange and turns the proven client principal into a role
 * name. Each client token passes through accept, which acquires the keytab credential when it has
 * none yet, keeps the security context between calls and reports the outcome in a Step. When the
 * context completes, the principal is cut to its first component, and a fault switch may then
 * spoil the final token.
 */
#include "gss_acceptor.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

namespace testsovan {

namespace {

// One status code can stand for several messages: GSS-API keeps messageContext non-zero while more
// remain, and they are joined with "; ". If a lookup fails, the text gathered so far is returned,
// possibly empty.
std::string displayStatus(OM_uint32 code, int type) {
  std::string text;
  OM_uint32 messageContext = 0;
  do {
    OM_uint32 minor = 0;
    gss_buffer_desc message{0, nullptr};
    if (GSS_ERROR(gss_display_status(&minor, code, type, GSS_C_NO_OID, &messageContext, &message))) break;
    if (!text.empty()) text += "; ";
    text.append(static_cast<char const*>(message.value), message.length);
    gss_release_buffer(&minor, &message);
  } while (messageContext != 0);
  return text;
}

}  // namespace

std::optional<GssFault> parseGssFault(std::string const& text) {
  if (text == "none") return GssFault::None;
  if (text == "tamper-token") return GssFault::TamperToken;
  if (text == "no-token") return GssFault::NoToken;
  return std::nullopt;
}

std::string firstComponent(std::string const& principal) {
  std::string component;
  for (size_t i = 0; i < principal.size(); ++i) {
    char const c = principal[i];
    // An escaped separator belongs to the name: a\/b/admin@R gives a/b. A backslash at the very
    // end has nothing to escape and is kept.
    if (c == '\\' && i + 1 < principal.size()) {
      component += principal[++i];
      continue;
    }
    if (c == '/' || c == '@') break;
    component += c;
  }
  return component;
}

GssAcceptor::GssAcceptor(std::string keytab, GssFault fault) : keytab_(std::move(keytab)), fault_(fault) {}

GssAcceptor::~GssAcceptor() {
  OM_uint32 minor = 0;
  if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
  if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
}

std::string GssAcceptor::statusText(std::string const& what, OM_uint32 major, OM_uint32 minor) {
  return what + ": " + displayStatus(major, GSS_C_GSS_CODE) + " (" + displayStatus(minor, GSS_C_MECH_CODE) +
         ")";
}

GssAcceptor::Step GssAcceptor::accept(std::string const& clientToken) {
  Step step;
  if (done_) {
    step.error = "the single sign-on exchange is already complete";
    return step;
  }
  OM_uint32 minor = 0;
  if (cred_ == GSS_C_NO_CREDENTIAL) {
    gss_key_value_element_desc element{"keytab", keytab_.c_str()};
    gss_key_value_set_desc store{1, &element};
    gss_OID_set_desc mechanisms{1, const_cast<gss_OID>(gss_mech_krb5)};
    OM_uint32 const major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms, GSS_C_ACCEPT,
                                                  &store, &cred_, nullptr, nullptr);
    if (GSS_ERROR(major)) {
      cred_ = GSS_C_NO_CREDENTIAL;
      step.error = statusText("cannot use the keytab " + keytab_, major, minor);
      return step;
    }
  }
  gss_buffer_desc input{clientToken.size(), const_cast<char*>(clientToken.data())};
  gss_buffer_desc output{0, nullptr};
  gss_name_t source = GSS_C_NO_NAME;
  OM_uint32 flags = 0;
  OM_uint32 const major = gss_accept_sec_context(&minor, &context_, cred_, &input, GSS_C_NO_CHANNEL_BINDINGS, &source,
                                                 nullptr, &output, &flags, nullptr, nullptr);
  // The token is copied before the status is checked, since a failed step can also yield a token
  // for the client.
  if (output.length > 0) step.token.assign(static_cast<char const*>(output.value), output.length);
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &output);
  if (GSS_ERROR(major)) {
    if (source != GSS_C_NO_NAME) gss_release_name(&ignored, &source);
    step.error = statusText("the client's token was refused", major, minor);
    return step;
  }
  // Not an error: context_ holds the half-built state for the next call, and complete stays false.
  if (major & GSS_S_CONTINUE_NEEDED) {
    if (source != GSS_C_NO_NAME) gss_release_name(&ignored, &source);
    return step;
  }
  done_ = true;
  step.complete = true;
  gss_buffer_desc name{0, nullptr};
  if (!GSS_ERROR(gss_display_name(&minor, source, &name, nullptr))) {
    step.principal.assign(static_cast<char const*>(name.value), name.length);
    gss_release_buffer(&ignored, &name);
  }
  gss_release_name(&ignored, &source);
  step.role = firstComponent(step.principal);
  // complete is already set here, so a caller has to look at error as well.
  if (step.role.empty()) step.error = "the client's principal \"" + step.principal + "\" names no role";
  // Spoiling comes last, when the context on this side is already complete. The length is
  // unchanged: a final byte 0x41 becomes 0x40.
  if (fault_ == GssFault::TamperToken && !step.token.empty()) step.token.back() ^= 0x01;
  if (fault_ == GssFault::NoToken) step.token.clear();
  return step;
}

}  // namespace testsovan
