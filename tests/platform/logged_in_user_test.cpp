// The logged-in user's name from the system's user database, and the buffer-size rule.
#include "platform/logged_in_user.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace vorel::platform {
namespace {

TEST(LoggedInUser, IsTheEffectiveUserAndMustFitWithItsTerminator) {
  struct passwd const* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  std::string const expected = entry->pw_name;

  char name[1024];
  ASSERT_TRUE(LoggedInUser::system().nameInto(name, sizeof name));
  EXPECT_EQ(std::string(name), expected);

  std::vector<char> exact(expected.size() + 1, 'x');
  EXPECT_TRUE(LoggedInUser::system().nameInto(exact.data(), exact.size()));
  EXPECT_EQ(std::string(exact.data()), expected);

  // One byte short of the terminator: refused, and the buffer holds an empty text.
  std::vector<char> tooSmall(expected.size(), 'x');
  EXPECT_FALSE(LoggedInUser::system().nameInto(tooSmall.data(), tooSmall.size()));
  EXPECT_EQ(tooSmall[0], '\0');
  EXPECT_FALSE(LoggedInUser::system().nameInto(nullptr, 0));
}

}  // namespace
}  // namespace vorel::platform
