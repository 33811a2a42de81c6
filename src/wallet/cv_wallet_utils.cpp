#include "wallet/cv_wallet_utils.h"

#include <boost/regex.hpp>

#include <new>

#include "base/wipe.h"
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

// Overwrites the whole buffer of a text that held a secret (also the bytes past its end) and
// empties it, so that no copy of the secret is left in memory given back to the heap.
void wipe(std::string& text) noexcept { vorel::wipeString(text); }

// A text that may hold a secret, wiped when it goes out of scope (also on an exception).
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string text) : m_text(std::move(text)) {}
  ~WipedText() { wipe(m_text); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;

  std::string& get() { return m_text; }

 private:
  std::string m_text;
};

bool isReference(const std::string& text) {
  return !text.empty() && text.compare(0, kPrefixLength, kPrefix) == 0 && text.back() == ')';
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

// The working text with the characters [position, position + length) replaced by the secret as
// the inside of an SQL string literal (every single quote written twice), built in one buffer of
// its final size so that no partial copy of the secret is left behind by a reallocation.
void replaceWithSecret(std::string& result, const std::string& working, std::size_t position,
                       std::size_t length, const std::string& secret) {
  std::size_t quotes = 0;
  for (char c : secret) {
    quotes += c == '\'' ? 1 : 0;
  }
  result.reserve(working.size() - length + secret.size() + quotes);
  result.append(working, 0, position);
  for (char c : secret) {
    result.push_back(c);
    if (c == '\'') {
      result.push_back('\'');
    }
  }
  result.append(working, position + length, std::string::npos);
}

std::string replaceReferences(const std::string& query, bool* success) {
  // Every text here that holds a secret is wiped before its memory is given back.
  WipedText working(query);
  // Replacements go left to right; each search starts after the secret inserted last, so text
  // that a secret brings in is never taken for a clause.
  std::size_t from = 0;
  for (;;) {
    const std::string& text = working.get();
    if (text.find(kPrefix, from) == std::string::npos) {
      return text;
    }
    boost::smatch clause;
    auto flags = from == 0 ? boost::match_default : boost::match_prev_avail;
    if (!boost::regex_search(text.cbegin() + static_cast<std::ptrdiff_t>(from), text.cend(),
                             clause, clauseExpression(), flags)) {
      return text;
    }
    std::size_t clausePosition = static_cast<std::size_t>(clause[0].first - text.cbegin());
    std::string clauseText = clause.str(0);
    boost::smatch reference;
    if (!boost::regex_search(clauseText, reference, referenceExpression())) {
      // Every clause holds its reference; should one not, nothing more is replaced.
      return text;
    }
    std::size_t referencePosition =
        clausePosition + static_cast<std::size_t>(reference[0].first - clauseText.cbegin());
    std::size_t referenceLength = static_cast<std::size_t>(reference.length(0));
    WipedText secret(CvWalletUtils::getRealPassword(reference.str(0), success));
    if (!*success) {
      return secret.get();
    }
    if (secret.get().find('\0') != std::string::npos) {
      *success = false;
      return kNulInSecret;
    }
    WipedText replaced;
    replaceWithSecret(replaced.get(), text, referencePosition, referenceLength, secret.get());
    from = referencePosition + (replaced.get().size() - (text.size() - referenceLength));
    // The text before this replacement is wiped with replaced.
    working.get().swap(replaced.get());
  }
}

}  // namespace

bool CvWalletUtils::isCvWalletPassword(std::string password) {
  return isReference(password);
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
    while (isReference(current)) {
      current = getValue(current, success);
      if (!*success) {
        return current;
      }
      if (++lookUps > kMaxLookUps) {
        // The value read last may be the secret itself.
        wipe(current);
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
