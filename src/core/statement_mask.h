// StatementMask: statement texts as they may be shown in a log, with the value after every
// password keyword (with or without parentheses) replaced by '****': a '...' literal, an E'...'
// literal with backslash escapes, a $$...$$ or $tag$...$tag$ literal, and a literal that is never
// closed (to the end of the text). Everything else stays byte for byte. A text the matcher gives
// up on is not shown at all ("<statement not shown>") rather than shown unmasked.
//
// The library's statement log lines and the loopback sovan's log both use it, so what one hides
// the other hides too. Stateless; usable from any thread.
#ifndef VOREL_CORE_STATEMENT_MASK_H
#define VOREL_CORE_STATEMENT_MASK_H

#include "base/string.h"

namespace vorel::tovo {

class StatementMask {
 public:
  static String masked(String const& statement);
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_STATEMENT_MASK_H
