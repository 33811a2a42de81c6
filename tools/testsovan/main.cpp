// testsovan: the loopback sovan. See options.cpp (kUsage) for the command line.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

#ifdef TESTSOVAN_HAS_SERVER
#include "sovan_server.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = testsovan::parseOptions(args, &error);
  if (!options) {
    std::fprintf(stderr, "testsovan: %s\n%s", error.c_str(), testsovan::kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(testsovan::kUsage, stdout);
    return 0;
  }
  // A client that goes away mid-answer must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef TESTSOVAN_HAS_SERVER
  return testsovan::runServer(*options);
#else
  std::fputs("testsovan: built without the client protocol; only --help works\n", stderr);
  return 1;
#endif
}
