/*
 * Copies a stored name into the caller's buffer; a refused copy leaves an empty text when size
 * allows.
 */
#include "platform/fake_logged_in_user.h"

#include <cstring>

namespace vorel::platform {

bool FakeLoggedInUser::nameInto(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = '\0';
  if (fail_ || name_.size() + 1 > size) return false;
  std::memcpy(buffer, name_.c_str(), name_.size() + 1);
  return true;
}

}  // namespace vorel::platform
