// The command line of the loopback sovan. Every option has the form --name=value (or --name for
// a switch); `testsovan --help` prints the list (kUsage).
#ifndef TESTSOVAN_OPTIONS_H
#define TESTSOVAN_OPTIONS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "gss_acceptor.h"
#include "pg_session.h"

namespace testsovan {

extern char const kUsage[];

// A token that authenticates as a PostgreSQL role.
struct TokenEntry {
  std::string user;
  std::string password;
};

// The protocol version that the first authentication answer reports; without a minor number the
// answer carries none.
struct ProtocolVersion {
  uint64_t major = 1;
  std::optional<uint64_t> minor = 1;
  // "MAJOR.MINOR", or "MAJOR" without a minor number.
  std::string text() const;
};

// Parses "MAJOR.MINOR" or "MAJOR" (decimal numbers).
std::optional<ProtocolVersion> parseProtocolVersion(std::string const& text);

struct Options {
  bool help = false;
  std::string listenAddress = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port, printed at start
  std::string portFile;
  std::string pgHost;  // empty: libpq's PGHOST
  std::string pgPort;  // empty: libpq's PGPORT
  std::string tlsCertificate;
  std::string tlsPrivateKey;
  bool tlsPlainAnswers = false;
  std::map<std::string, TokenEntry> tokens;  // by token
  std::string keytab;  // empty: no single sign-on
  GssFault gssFault = GssFault::None;
  FetchLimits fetchLimits;
  ProtocolVersion protocolVersion;
  std::string logFile;  // empty: standard error
  FaultSettings faults;
};

// Parses the arguments after the program name. On a bad option returns nothing and fills error.
// Files named by options (--pg-env, --tokens) are read here.
std::optional<Options> parseOptions(std::vector<std::string> const& args, std::string* error);

// Reads a token table: one "TOKEN USER PASSWORD" per line (blank lines and lines starting with
// '#' skipped).
bool readTokenFile(std::string const& path, std::map<std::string, TokenEntry>* tokens, std::string* error);

// Reads PGHOST and PGPORT from a cluster env file of scripts/pg-cluster.sh (lines
// "export NAME='value'").
bool readPgEnvFile(std::string const& path, std::map<std::string, std::string>* values, std::string* error);

}  // namespace testsovan

#endif  // TESTSOVAN_OPTIONS_H
