// A self-signed certificate for 127.0.0.1 and its key, made at run time for the TLS tests.
#ifndef TESTS_TESTSOVAN_TLS_FILES_H
#define TESTS_TESTSOVAN_TLS_FILES_H

#include <string>

namespace testsovan::test {

struct TlsFiles {
  std::string certificate;  // PEM; also usable as the trusted CA file
  std::string privateKey;   // PEM
};

// Writes the two files into a new directory under /tmp; empty paths on failure.
TlsFiles makeSelfSignedFiles();
void removeTlsFiles(TlsFiles const& files);

}  // namespace testsovan::test

#endif  // TESTS_TESTSOVAN_TLS_FILES_H
