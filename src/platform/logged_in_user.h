// LoggedInUser: the name of the user this process runs as (its effective user), looked up in the
// system's user database with getpwuid_r.
//
// The single-sign-on flow goes through LoggedInUser::system(); tests substitute a
// FakeLoggedInUser (platform/fake_logged_in_user.h) to make the look-up fail.
#ifndef VOREL_PLATFORM_LOGGED_IN_USER_H
#define VOREL_PLATFORM_LOGGED_IN_USER_H

#include <cstddef>

namespace vorel::platform {

class LoggedInUser {
 public:
  virtual ~LoggedInUser() {}

  // Writes the user's name and a terminating zero into buffer. False, with buffer holding an
  // empty text (when size allows), when the user has no entry or its name and the zero do not
  // fit in size bytes.
  virtual bool nameInto(char* buffer, std::size_t size);

  // The process's one instance of the real look-up.
  static LoggedInUser& system();
};

}  // namespace vorel::platform

#endif  // VOREL_PLATFORM_LOGGED_IN_USER_H
