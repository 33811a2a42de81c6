#include "core/tovo_interface.h"

#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include <boost/regex.hpp>

#include "base/exception.h"
#include "core/copy_msg_util.h"
#include "core/statement_mask.h"
#include "core/statement_shape.h"
#include "core/tovo_interface_internal.h"
#include "wallet/cv_wallet_utils.h"

namespace vorel::tovo {

namespace {

constexpr char kWalletErrorState[] = "CWERR";
constexpr char kWalletErrorSeverity[] = "ERROR";
constexpr char kCopyStatementError[] = "Error in COPY statement";
// Statements up to this size are sent in the request message the connection keeps for the next.
constexpr std::size_t kKeptStatementBytes = 64 * 1024;

// The password-clause pattern of the wallet's references in statement text, and a part of it
// that every match holds (a text without it is not searched).
constexpr char kWalletReferenceStart[] = "'$cvwallet(";
constexpr char kWalletClausePattern[] =
    R"([p|P][a|A][s|S][s|S][w|W][o|O][r|R][d|D][ |\s]*\([ |\s]*'\$cvwallet\([.|^\x00-\xff]+?\)'[ |\s]*\))";

// The regular expressions, compiled once.
boost::regex const& walletClauseRegex() {
  static boost::regex const regex(kWalletClausePattern);
  return regex;
}

struct CopyPattern {
  char const* pattern;
  TovoInterface::CopyMode mode;
};

// The patterns are the definition; texts that start with a comment part, whose end they leave
// open, are matched by them, all others by the same shapes in one pass (copyModeOfShape).
constexpr CopyPattern kCopyPatterns[] = {
    {R"(^(/\*.*\*/)?\s*copy\s.*stdin.*)", TovoInterface::COPY_IN},
    {R"(^\(\s*copy\s.*stdin.*)", TovoInterface::COPY_IN},
    {R"(^(/\*.*\*/)?\s*install\s.*file\s.*)", TovoInterface::COPY_IN},
    {R"(^\(\s*install\s.*file\s.*)", TovoInterface::COPY_IN},
    {R"(^(/\*.*\*/)?\s*copy\s.*stdout.*)", TovoInterface::COPY_OUT},
    {R"(^\(\s*copy\s.*stdout.*)", TovoInterface::COPY_OUT},
};
constexpr std::size_t kCopyPatternCount = sizeof kCopyPatterns / sizeof kCopyPatterns[0];

boost::regex const* copyRegexes() {
  static boost::regex const* const regexes = [] {
    auto* compiled = new boost::regex[kCopyPatternCount];
    for (std::size_t i = 0; i < kCopyPatternCount; ++i) {
      compiled[i].assign(kCopyPatterns[i].pattern, boost::regex::perl | boost::regex::icase | boost::regex::mod_s);
    }
    return compiled;
  }();
  return regexes;
}

// The first pattern that the text (which does not start with a comment part) matches, as its
// mode: the keyword after the lead and, after the white space that follows it, the word. The two
// leads exclude each other (one needs an opening parenthesis first, the other a letter), so the
// keyword's place is found once.
TovoInterface::CopyMode copyModeOfShape(std::string_view text) {
  using shape::Lead;
  struct Shape {
    std::string_view keyword;
    std::string_view word;
    bool spaceAfterWord;
    TovoInterface::CopyMode mode;
  };
  // Patterns 1 and 2, 3 and 4, 5 and 6 of kCopyPatterns: one shape for both leads of each pair.
  static constexpr Shape kShapes[] = {
      {"copy", "stdin", false, TovoInterface::COPY_IN},
      {"install", "file", true, TovoInterface::COPY_IN},
      {"copy", "stdout", false, TovoInterface::COPY_OUT},
  };
  static_assert(2 * (sizeof kShapes / sizeof kShapes[0]) == kCopyPatternCount);
  std::size_t at = shape::keywordStart(text, Lead::Parenthesis);
  if (at == shape::kNoMatch) at = shape::keywordStart(text, Lead::Blanks);
  if (at >= text.size()) return TovoInterface::COPY_NONE;
  for (Shape const& s : kShapes) {
    std::size_t const after = shape::afterKeywordAt(text, at, s.keyword);
    if (after != shape::kNoMatch && shape::occursFrom(text, after, s.word, s.spaceAfterWord)) return s.mode;
  }
  return TovoInterface::COPY_NONE;
}

}  // namespace

// ---- Execute, prepare, describe -------------------------------------------------------------------

String TovoInterface::maskedStatementText(String const& statement) { return StatementMask::masked(statement); }

TovoInterface::CopyMode TovoInterface::isCopyStatement(String const& statement) {
  // Without the white space at both ends (space, tab, line feed, vertical tab, form feed,
  // carriage return).
  char const* begin = statement.data();
  char const* end = begin + statement.size();
  while (begin < end && shape::isSpace(*begin)) ++begin;
  while (end > begin && shape::isSpace(end[-1])) --end;
  if (begin == end) return COPY_NONE;
  // Up to the first zero byte.
  if (void const* zero = std::memchr(begin, '\0', static_cast<std::size_t>(end - begin))) {
    end = static_cast<char const*>(zero);
  }
  std::string_view const text(begin, static_cast<std::size_t>(end - begin));
  if (!shape::startsWithComment(text)) return copyModeOfShape(text);
  boost::regex const* regexes = copyRegexes();
  for (std::size_t i = 0; i < kCopyPatternCount; ++i) {
    if (boost::regex_match(begin, end, regexes[i])) return kCopyPatterns[i].mode;
  }
  return COPY_NONE;
}

bool TovoInterface::substituteWalletPasswords(String const& statement, String& resolved,
                                              Ptr<ClientsErrorInfo const>& error) const {
  if (statement.empty() || statement.find(kWalletReferenceStart) == std::string::npos) return true;
  if (!boost::regex_search(statement.begin(), statement.end(), walletClauseRegex())) return true;
  bool isResolved = false;
  std::string substituted = cvwalletutils::CvWalletUtils::replaceCvWalletPwdInQuery(statement, &isResolved);
  if (!isResolved) {
    error = newErrorInfo(substituted, kWalletErrorState, kWalletErrorSeverity, "");
    return false;
  }
  // Handed over without a copy: one buffer holds the secret, and the caller wipes it.
  resolved.swap(substituted);
  wipeSecret(substituted);
  return true;
}

Ptr<ClientsErrorInfo const> TovoInterface::execute(String const& statement, Ptr<Vector<String> const> params) {
  return executeStatement(statement, std::move(params), nullptr);
}

Ptr<ClientsErrorInfo const> TovoInterface::execute(String const& statement, Ptr<Vector<String> const> params,
                                                   CopyMode knownMode) {
  return executeStatement(statement, std::move(params), &knownMode);
}

Ptr<ClientsErrorInfo const> TovoInterface::executeStatement(String const& statement, Ptr<Vector<String> const> params,
                                                            CopyMode const* knownMode) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface execute - begin");
  if (copyStreamBroken()) return copyStreamBrokenError("execute");
  if (sock_ < 0) return transportDisconnected("execute");
  if (tovoLogger_) {
    String const shown = maskedStatementText(statement);
    TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "Executing statement: %s", shown.c_str());
  }
  terminateResultFetcherIfActive();

  // The text sent: the statement itself, or the statement with its wallet references replaced by
  // their secrets (resolved, wiped on every way out).
  String resolved;
  CopyMode mode = COPY_NONE;
  try {
    Ptr<ClientsErrorInfo const> walletError;
    if (!substituteWalletPasswords(statement, resolved, walletError)) return walletError;
    if (knownMode) {
      mode = *knownMode;
    } else if (!params) {
      mode = isCopyStatement(resolved.empty() ? statement : resolved);
    }
  } catch (std::exception const& e) {
    // The matcher gave up (complexity limit) or ran out of memory.
    wipeSecret(resolved);
    return newErrorInfo(e.what(), kInternalErrorState);
  }
  String const& text = resolved.empty() ? statement : resolved;

  // A large statement gets a request of its own: kept for the next call, the memory of its text
  // would stay with the connection.
  auto request = text.size() <= kKeptStatementBytes ? reusableMessage(spareExecuteRequest_)
                                                    : sovan::ClientsExecMsg::newInstance();
  request->statementIs(text);
  if (params) {
    request->typeIs(sovan::ClientsExecMsg::PlanName);
    for (String const& param : *params) request->paramsMutable()->push_back(param);
  }
  // The text differs from the statement only when wallet references were replaced by their
  // secrets: then the request and every buffer it is encoded into are wiped after the call.
  bool const carriesSecret = &text != &statement && text != statement;
  WipeTextsOnExit<sovan::ClientsExecMsg> const wipeRequest(request, carriesSecret);
  auto const method = TOVO_RPC_METHOD(execute, ClientsExecMsg, ClientsErrorInfo);
  auto call =
      method.invokeReusing(spareExecuteCall_, *clientStub_, request, tovoLogger_.ptr(), "execute", true, carriesSecret);
  request = nullptr;

  RpcStatus const status = call->responseStatus();
  Ptr<ClientsErrorInfo const> reply = call->response();
  Ptr<ClientsErrorInfo const> result;
  switch (outcomeOf(*call)) {
    case Outcome::Reply:
      if (!reply) {
        TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned unknown error");
        result = failedCallError(*call, kInternalErrorState);
        break;
      }
      if (status == RpcStatus::Ok) {
        TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "execute RPC returned OK");
        if (mode == COPY_NONE && !knownMode && !copyStatements_->empty()) {
          auto recorded = copyStatements_->find(text);
          if (recorded != copyStatements_->end()) mode = recorded->second;
        }
        if (mode != COPY_NONE) {
          try {
            bool const accepted =
                mode == COPY_IN ? copyMsgUtil_->recvCopyInResponse() : copyMsgUtil_->recvCopyOutResponse();
            if (!accepted) {
              result = newErrorInfo(kCopyStatementError, kInternalErrorState);
              break;
            }
          } catch (NetworkException const& e) {
            TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Network exception");
            result = newErrorInfo(e.message(), kConnectionFailureState);
            break;
          } catch (LogicException const& e) {
            TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Logic exception");
            result = newErrorInfo(e.message(), kInternalErrorState);
            break;
          } catch (TovoCopyException const& e) {
            TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Tovo Copy exception");
            result = newErrorInfo(e.message(), kInternalErrorState);
            break;
          } catch (Exception const& e) {
            TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Tovo Copy exception");
            result = newErrorInfo(e.message(), kInternalErrorState);
            break;
          }
        }
      }
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned OK/App error");
      result = reply;
      break;
    case Outcome::Broken:
      result = brokenConnectionError(*call, tovoLogger_.ptr(), "execute", method.name);
      break;
    case Outcome::Failed:
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned unknown error");
      result = failedCallError(*call, kInternalErrorState);
      break;
  }
  if (!resolved.empty()) wipeSecret(resolved);
  return result;
}

Ptr<ClientsErrorInfo const> TovoInterface::prepare(String const& planName, String const& statement) {
  return prepareStatement(planName, statement, nullptr);
}

Ptr<ClientsErrorInfo const> TovoInterface::prepare(String const& planName, String const& statement,
                                                   CopyMode knownMode) {
  return prepareStatement(planName, statement, &knownMode);
}

Ptr<ClientsErrorInfo const> TovoInterface::prepareStatement(String const& planName, String const& statement,
                                                            CopyMode const* knownMode) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface prepare - begin");
  if (copyStreamBroken()) return copyStreamBrokenError("prepare");
  if (sock_ < 0) return transportDisconnected("prepare");
  terminateResultFetcherIfActive();

  String text = statement;
  CopyMode mode = COPY_NONE;
  try {
    Ptr<ClientsErrorInfo const> walletError;
    String resolved;
    if (!substituteWalletPasswords(statement, resolved, walletError)) return walletError;
    if (!resolved.empty()) {
      text.swap(resolved);
      wipeSecret(resolved);
    }
    mode = knownMode ? *knownMode : isCopyStatement(text);
  } catch (std::exception const& e) {
    wipeSecret(text);
    return newErrorInfo(e.what(), kInternalErrorState);
  }

  auto request = sovan::ClientsPrepareMsg::newInstance();
  request->reset();
  request->statementIs(text);
  request->planNameIs(planName);
  // As in execute: a statement with resolved wallet references carries secrets.
  bool const carriesSecret = text != statement;
  WipeTextsOnExit<sovan::ClientsPrepareMsg> const wipeRequest(request, carriesSecret);
  wipeSecret(text);
  auto const method = TOVO_RPC_METHOD(prepare, ClientsPrepareMsg, ClientsErrorInfo);
  auto call = method.invoke(*clientStub_, request, tovoLogger_.ptr(), "prepare", true, carriesSecret);
  request = nullptr;

  RpcStatus const status = call->responseStatus();
  Ptr<ClientsErrorInfo const> reply = call->response();
  switch (outcomeOf(*call)) {
    case Outcome::Reply:
      if (!reply) break;
      if (status == RpcStatus::Ok) {
        TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "prepare RPC returned OK");
        // A plan name prepared again names the new statement: its COPY kind is recorded anew.
        auto recorded = copyStatements_->find(planName);
        if (recorded != copyStatements_->end()) {
          recorded->second = mode;
        } else {
          copyStatements_->emplace(planName, mode);
        }
      } else {
        TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "prepare RPC returned App error");
      }
      return reply;
    case Outcome::Broken:
      return brokenConnectionError(*call, tovoLogger_.ptr(), "prepare", method.name);
    case Outcome::Failed:
      break;
  }
  TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "prepare RPC returned unknown error");
  return failedCallError(*call, kInternalErrorState);
}

FetchReturn TovoInterface::describe(String const& statement, bool isPlan) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface describe - begin");
  if (copyStreamBroken()) return newFetchRetFromError(copyStreamBrokenError("describe"));
  if (sock_ < 0) return newFetchRetFromError(transportDisconnected("describe"));
  terminateResultFetcherIfActive();

  auto request = sovan::ClientsExecMsg::newInstance();
  request->reset();
  request->statementIs(statement);
  if (isPlan) request->typeIs(sovan::ClientsExecMsg::PlanName);
  request->execModeIs(sovan::ClientsExecMsg::MetadataOnly);
  if (tovoLogger_) {
    String const shown = maskedStatementText(statement);
    TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "Calling execute RPC. Statement : %s", shown.c_str());
  }
  auto const method = TOVO_RPC_METHOD(execute, ClientsExecMsg, ClientsErrorInfo);
  auto call = method.invoke(*clientStub_, request, tovoLogger_.ptr(), "describe", false);

  RpcStatus const status = call->responseStatus();
  Ptr<ClientsErrorInfo const> reply = call->response();
  switch (outcomeOf(*call)) {
    case Outcome::Reply:
      if (!reply) break;
      if (status == RpcStatus::Ok) {
        TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "execute RPC returned OK");
        return fetch(1);
      }
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned App error");
      return newFetchRetFromError(reply);
    case Outcome::Broken:
      return newFetchRetFromError(brokenConnectionError(*call, tovoLogger_.ptr(), "describe", method.name));
    case Outcome::Failed:
      break;
  }
  TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned unknown error");
  return newFetchRetFromError(failedCallError(*call, kInternalErrorState));
}

}  // namespace vorel::tovo
