#include "core/statement_mask.h"

#include <exception>
#include <string>

#include <boost/regex.hpp>

namespace vorel::tovo {

namespace {

// The quoted value after a password keyword (with or without parentheses), for masking: a
// '...' literal, an E'...' literal with backslash escapes or a $tag$...$tag$ literal. A literal
// that is never closed (after a blank or a parenthesis) is masked to the end of the text.
constexpr char kPasswordLiteralPattern[] =
    R"((password\s*\(?\s*)(?:e'(?:[^'\\]|''|\\.)*'|'(?:[^']|'')*'|\$(\w*)\$.*?\$\2\$))"
    R"(|(password(?:\s+|\s*\(\s*))(?:e?'|\$\w*\$).*\z)";
constexpr char kPasswordLiteralMask[] = "$1$3'****'";
constexpr char kStatementNotShown[] = "<statement not shown>";

// Compiled once.
boost::regex const& passwordLiteralRegex() {
  static boost::regex const regex(kPasswordLiteralPattern,
                                  boost::regex::perl | boost::regex::icase | boost::regex::mod_s);
  return regex;
}

}  // namespace

String StatementMask::masked(String const& statement) {
  try {
    return String(boost::regex_replace(static_cast<std::string const&>(statement), passwordLiteralRegex(),
                                       kPasswordLiteralMask, boost::format_perl));
  } catch (std::exception const&) {
    // A text the matcher cannot handle is not shown at all rather than shown unmasked.
    return String(kStatementNotShown);
  }
}

}  // namespace vorel::tovo
