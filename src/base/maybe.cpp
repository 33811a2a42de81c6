#include "base/maybe.h"

#include "base/exception.h"
#include "base/string.h"

namespace vorel::detail {

namespace {

// The fixed text of a read of an empty Maybe.
constexpr char kEmptyMaybeText[] = "Maybe:24";

}  // namespace

void onEmptyMaybe() { throw LogicException(String(kEmptyMaybeText)); }

}  // namespace vorel::detail
