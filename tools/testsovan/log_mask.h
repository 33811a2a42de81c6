// Statement texts as the loopback sovan's log shows them: password literals masked by the
// library's own masker (StatementMask, so the sovan hides what the library hides), line breaks
// and other white space as blanks so that a request stays one log line, and cut to a length.
#ifndef TESTSOVAN_LOG_MASK_H
#define TESTSOVAN_LOG_MASK_H

#include <cstddef>
#include <string>

namespace testsovan {

std::string maskedStatement(std::string const& sql, size_t maxLength = 200);

}  // namespace testsovan

#endif  // TESTSOVAN_LOG_MASK_H
