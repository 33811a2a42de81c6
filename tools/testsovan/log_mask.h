// Statement texts as the loopback sovan's log shows them: password literals masked (the
// "password" keyword, an optional parenthesis, then a quoted text, which becomes '***'), line
// breaks as blanks, and cut to a length.
#ifndef TESTSOVAN_LOG_MASK_H
#define TESTSOVAN_LOG_MASK_H

#include <cstddef>
#include <string>

namespace testsovan {

std::string maskedStatement(std::string const& sql, size_t maxLength = 200);

}  // namespace testsovan

#endif  // TESTSOVAN_LOG_MASK_H
