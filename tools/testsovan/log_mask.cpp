#include "log_mask.h"

#include "base/string.h"
#include "core/statement_mask.h"

namespace testsovan {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string maskedStatement(std::string const& sql, size_t maxLength) {
  // Masked first, cut after: the cut can never leave part of a literal that the masker would
  // have recognised whole.
  std::string out = vorel::tovo::StatementMask::masked(vorel::String(sql));
  for (char& c : out)
    if (isSpace(c)) c = ' ';
  if (out.size() > maxLength) out = out.substr(0, maxLength) + "...";
  return out;
}

}  // namespace testsovan
