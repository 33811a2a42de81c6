#include "base/positive.h"

#include "base/exception.h"
#include "base/string.h"

namespace vorel::detail {

namespace {

// The fixed text of a Positive made from 0.
constexpr char kZeroPositiveText[] = "Positive:39";

}  // namespace

void onZeroPositive() { throw OutOfRange(String(kZeroPositiveText)); }

}  // namespace vorel::detail
