#include "core/statement_shape.h"

namespace vorel::tovo::shape {

using detail::wordAt;

bool occursFrom(std::string_view text, std::size_t from, std::string_view word, bool spaceAfter) {
  for (std::size_t at = from; at < text.size() && text.size() - at >= word.size(); ++at) {
    if (!wordAt(text, at, word)) continue;
    if (!spaceAfter) return true;
    std::size_t const next = at + word.size();
    if (next < text.size() && isSpace(text[next])) return true;
  }
  return false;
}

bool isSelectEndingInForUpdate(std::string_view text) {
  constexpr std::size_t kSelect = 6;  // "select"
  // From the end (where most queries already fail): the semicolons, the white space, UPDATE, at
  // least one white-space character, FOR. Each run is taken whole: a shorter one would leave a
  // character the next part cannot be.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ';') --end;
  while (end > 0 && isSpace(text[end - 1])) --end;
  if (end < 6 || !wordAt(text, end - 6, "update")) return false;
  std::size_t forEnd = end - 6;
  std::size_t const updateStart = forEnd;
  while (forEnd > 0 && isSpace(text[forEnd - 1])) --forEnd;
  if (forEnd == updateStart || forEnd < 3 || !wordAt(text, forEnd - 3, "for")) return false;
  std::size_t const forStart = forEnd - 3;
  if (!wordAt(text, 0, "select") || text.size() <= kSelect || !isSpace(text[kSelect])) return false;
  // The white space before FOR is a character of its own, after the one that follows SELECT.
  return forStart >= kSelect + 2 && isSpace(text[forStart - 1]);
}

}  // namespace vorel::tovo::shape
