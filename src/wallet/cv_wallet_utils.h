#pragma once

#include <string>

namespace vorel::cvwalletutils {

// Password references: a password given as "$cvwallet(" + name + ")" stands for the wallet string
// of that name. These operations recognise references, resolve them through the credential wallet
// (following references whose value is again a reference) and replace the references in the
// password clauses of SQL text with the secrets they name.
//
// No exception leaves these operations: a failure sets *success to false and the returned text is
// a message for the user in place of the secret. Messages never hold a secret.
class CvWalletUtils {
 public:
  CvWalletUtils() = default;
  ~CvWalletUtils() = default;

  // True when the whole text is a reference: it begins with "$cvwallet(" and ends with ")".
  static bool isCvWalletPassword(std::string password);

  // True for the characters a backslash escapes in a name: "\", "$", "(" and ")".
  static bool isEscapeChar(char c);

  // The name of a reference (or of a bare name) with its escapes removed.
  static std::string preprocCvWalletPassword(std::string name);

  // One wallet look-up of a reference or of a bare name.
  static std::string getValue(std::string name, bool* success);

  // The secret that a reference stands for, following chains of at most 16 look-ups.
  static std::string getRealPassword(std::string name, bool* success);

  // True when the query holds a password clause with a reference.
  static bool hasCvWalletPwdInQuery(std::string query);

  // The query with the reference of every password clause replaced by its secret, written as the
  // inside of an SQL string literal (single quotes doubled). On failure the message alone.
  static std::string replaceCvWalletPwdInQuery(std::string query, bool* success);
};

}  // namespace vorel::cvwalletutils
