// Test access to the private operations of the flag registry, with the standard output of the
// help and documentation printers captured as text.
#ifndef VOREL_TESTS_BASE_FLAG_MANAGER_TEST_PEER_H
#define VOREL_TESTS_BASE_FLAG_MANAGER_TEST_PEER_H

#include <iostream>
#include <sstream>
#include <string>

#include "base/flag_manager.h"

namespace vorel {

class FlagManagerTestPeer {
 public:
  static Ptr<Vector<String>> parseAliases(String const& aliases) {
    return FlagManager::manager()->parseAliases(aliases);
  }
  static bool stringToFlagValue(String const& type, void* ref, Ptr<String const> value) {
    return FlagManager::manager()->stringToFlagValue(type, ref, value);
  }
  static String flagValueToString(String const& type, void const* ref) {
    return *FlagManager::manager()->flagValueToString(type, ref);
  }
  static std::string showHelp() {
    return captureStdout([] { FlagManager::manager()->showHelp(); });
  }
  static std::string printDocString(String const& doc) {
    return captureStdout([&doc] { FlagManager::manager()->printDocString(doc); });
  }

 private:
  template <class Fn>
  static std::string captureStdout(Fn fn) {
    std::ostringstream captured;
    std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
    try {
      fn();
    } catch (...) {
      std::cout.rdbuf(saved);
      throw;
    }
    std::cout.rdbuf(saved);
    return captured.str();
  }
};

}  // namespace vorel

#endif  // VOREL_TESTS_BASE_FLAG_MANAGER_TEST_PEER_H
