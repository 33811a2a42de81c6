#include "base/exception.h"

#include <cstring>

namespace vorel::detail {

String locationText(char const* path, int64 line) {
  char const* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  std::string name(base);
  std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  name += ':';
  name += String(line);
  return String(std::move(name));
}

}  // namespace vorel::detail
