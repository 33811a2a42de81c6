#include "wallet/cv_wallet_utils.h"

#include <boost/regex.hpp>

#include <new>

#include "wallet/cv_wallet_exception.h"
#include "wallet/cv_wallet_v1.h"

namespace vorel::cvwalletutils {

namespace {

constexpr const char* kPrefix = "$cvwallet(";
constexpr std::size_t kPrefixLength = 10;
constexpr int kMaxLookUps = 16;

constexpr const char* kNotAReference = "The password is not in $cvwallet format";
constexpr const char* kTooManyIterations = "Too many iterations in CV Wallet";
constexpr const char* kOutOfMemory = "An out of memory condition exists.";
constexpr const char* kUnexpectedFailure = "An unexpected error occurred in the CV Wallet code.";
constexpr const char* kNulInSecret =
    "The CV Wallet value of a password clause contains a NUL character.";

// The password clause: the word "password" in any case, blanks, "(", blanks, a single-quoted
// reference, blanks, ")". The name runs lazily to the first ")" that is followed by "'", blanks
// and ")".
constexpr const char* kClausePattern =
    "[p|P][a|A][s|S][s|S][w|W][o|O][r|R][d|D][ |\\s]*\\([ |\\s]*'\\$cvwallet\\([.|^\\x00-\\xff]+?"
    "\\)'[ |\\s]*\\)";
// The reference inside a clause: followed by "'", blanks and the ")" that ends the clause.
constexpr const char* kReferencePattern = "\\$cvwallet\\([.|^\\x00-\\xff]+?\\)(?='[ |\\s]*\\)$)";

const boost::regex& clauseExpression() {
  static const boost::regex expression(kClausePattern);
  return expression;
}

const boost::regex& referenceExpression() {
  static const boost::regex expression(kReferencePattern);
  return expression;
}

bool* orLocal(bool* success, bool& local) {
  return success != nullptr ? success : &local;
}

// The message that stands for an exception that is not a wallet error.
std::string messageOf(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return kOutOfMemory;
  }
  return error.what();
}

// The secret as the inside of an SQL string literal: every single quote written twice.
std::string quotedForLiteral(const std::string& secret) {
  std::string quoted;
  quoted.reserve(secret.size());
  for (char c : secret) {
    quoted.push_back(c);
    if (c == '\'') {
      quoted.push_back('\'');
    }
  }
  return quoted;
}

std::string replaceReferences(const std::string& query, bool* success) {
  std::string working = query;
  // Replacements go left to right; each search starts after the secret inserted last, so text
  // that a secret brings in is never taken for a clause.
  std::size_t from = 0;
  for (;;) {
    if (working.find(kPrefix, from) == std::string::npos) {
      return working;
    }
    boost::smatch clause;
    auto flags = from == 0 ? boost::match_default : boost::match_prev_avail;
    if (!boost::regex_search(working.cbegin() + static_cast<std::ptrdiff_t>(from),
                             working.cend(), clause, clauseExpression(), flags)) {
      return working;
    }
    std::size_t clausePosition = static_cast<std::size_t>(clause[0].first - working.cbegin());
    std::string clauseText = clause.str(0);
    boost::smatch reference;
    if (!boost::regex_search(clauseText, reference, referenceExpression())) {
      // Every clause holds its reference; should one not, nothing more is replaced.
      return working;
    }
    std::size_t referencePosition =
        clausePosition + static_cast<std::size_t>(reference[0].first - clauseText.cbegin());
    std::size_t referenceLength = static_cast<std::size_t>(reference.length(0));
    std::string secret = CvWalletUtils::getRealPassword(reference.str(0), success);
    if (!*success) {
      return secret;
    }
    if (secret.find('\0') != std::string::npos) {
      *success = false;
      return kNulInSecret;
    }
    std::string quoted = quotedForLiteral(secret);
    working.replace(referencePosition, referenceLength, quoted);
    from = referencePosition + quoted.size();
  }
}

}  // namespace

bool CvWalletUtils::isCvWalletPassword(std::string password) {
  if (password.empty()) {
    return false;
  }
  return password.find(kPrefix) == 0 && password.back() == ')';
}

bool CvWalletUtils::isEscapeChar(char c) {
  return c == '\\' || c == '$' || c == ')' || c == '(';
}

std::string CvWalletUtils::preprocCvWalletPassword(std::string name) {
  std::string text = isCvWalletPassword(name)
                         ? name.substr(kPrefixLength, name.size() - kPrefixLength - 1)
                         : name;
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && isEscapeChar(text[i + 1])) {
      result.push_back(text[i + 1]);
      ++i;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

std::string CvWalletUtils::getValue(std::string name, bool* success) {
  bool local = false;
  success = orLocal(success, local);
  *success = false;
  try {
    std::string walletName = preprocCvWalletPassword(name);
    std::unique_ptr<Corvanta_CvWallet::ICvWalletV1> wallet =
        Corvanta_CvWallet::CvWalletFactory::generateCvWalletV1();
    Corvanta_CvWallet::apLockedUTF8Vector_t value = wallet->getStringValue(walletName);
    std::string result(value->begin(), value->end());
    value.reset();
    wallet.reset();
    *success = true;
    return result;
  } catch (const Corvanta_CvWallet::CvWalletException& error) {
    return error.what();
  } catch (const std::exception& error) {
    return messageOf(error);
  } catch (...) {
    return kUnexpectedFailure;
  }
}

std::string CvWalletUtils::getRealPassword(std::string name, bool* success) {
  bool local = false;
  success = orLocal(success, local);
  try {
    if (!isCvWalletPassword(name)) {
      *success = false;
      return kNotAReference;
    }
    std::string current = std::move(name);
    int lookUps = 0;
    while (isCvWalletPassword(current)) {
      current = getValue(current, success);
      if (!*success) {
        return current;
      }
      if (++lookUps > kMaxLookUps) {
        *success = false;
        return kTooManyIterations;
      }
    }
    return current;
  } catch (const std::exception& error) {
    *success = false;
    return messageOf(error);
  } catch (...) {
    *success = false;
    return kUnexpectedFailure;
  }
}

bool CvWalletUtils::hasCvWalletPwdInQuery(std::string query) {
  if (query.empty()) {
    return false;
  }
  try {
    std::size_t end = query.find('\0');
    if (end != std::string::npos) {
      query.erase(end);
    }
    if (query.find(kPrefix) == std::string::npos) {
      return false;
    }
    return boost::regex_search(query, clauseExpression());
  } catch (...) {
    // The search itself failed: answer yes, so that the caller goes through
    // replaceCvWalletPwdInQuery, which reports the failure instead of sending the text.
    return true;
  }
}

std::string CvWalletUtils::replaceCvWalletPwdInQuery(std::string query, bool* success) {
  bool local = false;
  success = orLocal(success, local);
  try {
    return replaceReferences(query, success);
  } catch (const std::exception& error) {
    *success = false;
    return messageOf(error);
  } catch (...) {
    *success = false;
    return kUnexpectedFailure;
  }
}

}  // namespace vorel::cvwalletutils
