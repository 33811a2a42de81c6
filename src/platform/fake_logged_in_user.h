// FakeLoggedInUser: a logged-in user of the test's choosing, or a look-up that fails.
#ifndef VOREL_PLATFORM_FAKE_LOGGED_IN_USER_H
#define VOREL_PLATFORM_FAKE_LOGGED_IN_USER_H

#include <cstddef>
#include <string>

#include "platform/logged_in_user.h"

namespace vorel::platform {

class FakeLoggedInUser : public LoggedInUser {
 public:
  explicit FakeLoggedInUser(std::string name) : name_(std::move(name)) {}

  // Every later look-up fails.
  void failLookups() { fail_ = true; }

  // The name as the real look-up gives it: false when the look-up fails or the name and its zero
  // do not fit.
  bool nameInto(char* buffer, std::size_t size) override;

 private:
  std::string name_;
  bool fail_ = false;
};

}  // namespace vorel::platform

#endif  // VOREL_PLATFORM_FAKE_LOGGED_IN_USER_H
