/*
 * Looks up the effective user's entry, enlarging the scratch space as needed, and copies the name
 * out only when it fits whole. The entry's strings live in scratch, so scratch must stay alive and
 * unchanged until that copy is done.
 */
#include "platform/logged_in_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vorel::platform {

namespace {

// The scratch space of getpwuid_r grows up to this size when the entry does not fit.
constexpr std::size_t kMaxScratch = 1 << 20;

}  // namespace

bool LoggedInUser::nameInto(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = '\0';
  long const suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  for (;;) {
    int const rc = ::getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found);
    // Doubles 1024 to 2048 and so on up to 1048576; ERANGE at that size ends in the failure return
    // below.
    if (rc == ERANGE && scratch.size() < kMaxScratch) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    if (rc == EINTR) continue;
    // A result of 0 with found still null means that the user has no entry.
    if (rc != 0 || found == nullptr || entry.pw_name == nullptr) return false;
    break;
  }
  std::size_t const length = std::strlen(entry.pw_name);
  if (length + 1 > size) return false;
  std::memcpy(buffer, entry.pw_name, length + 1);
  return true;
}

LoggedInUser& LoggedInUser::system() {
  static LoggedInUser instance;
  return instance;
}

}  // namespace vorel::platform
