/*
 * Turns the program's arguments into an Options value and reads the small text files that some
 * options name. parseOptions walks the arguments once, from left to right, writes values over the
 * defaults or earlier ones, and leaves numbers, colon lists, versions and files to the helpers
 * above it. The first argument that does not parse ends the walk with nothing returned and the
 * error text filled in.
 */
#include "options.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace testsovan {

// The text is written by hand: a new option or a changed default in Options has to be entered here
// as well. main prints it to standard output for --help and to standard error after a bad
// argument.
char const kUsage[] =
    "usage: testsovan [options]\n"
    "A server of the client protocol over a real PostgreSQL: one PostgreSQL session per client\n"
    "connection, authenticated with the client's user and password.\n"
    "\n"
    "  --listen=ADDRESS          IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port=N                  TCP port (default 0: a free port)\n"
    "  --port-file=PATH          write the port to PATH once listening\n"
    "  --pg-host=HOST            PostgreSQL host or socket directory (default: PGHOST)\n"
    "  --pg-port=PORT            PostgreSQL port (default: PGPORT)\n"
    "  --pg-env=FILE             take PGHOST and PGPORT from a cluster env file\n"
    "  --tls-cert=FILE           TLS certificate (PEM); with --tls-key every connection uses TLS\n"
    "  --tls-key=FILE            TLS private key (PEM)\n"
    "  --tls-plain-answers       the client reads answers unencrypted: answer in plain text after\n"
    "                            the handshake (TLS 1.2, no session tickets)\n"
    "  --tokens=FILE             token table for token authentication: lines TOKEN USER PASSWORD\n"
    "  --keytab=FILE             serve single sign-on: accept Kerberos tokens with the service keys\n"
    "                            of FILE (principal zentrav/<host name>@REALM); the client's\n"
    "                            principal names the PostgreSQL role, logged in without a password\n"
    "                            (the cluster must trust that local login)\n"
    "  --fetch-max-rows=N        most rows in one fetch answer (default 1000)\n"
    "  --fetch-max-bytes=N       most row bytes in one fetch answer (default 1048576)\n"
    "  --log=FILE                log file (default: standard error); one line per request\n"
    "  --busy-executes=N         fault: answer \"Server busy\" to the next N executes\n"
    "  --drop=METHOD:BYTES[:N]   fault: close the connection after BYTES bytes of METHOD's answer\n"
    "                            (the first N answers; all without N)\n"
    "  --malformed=METHOD:KIND[:N]  fault: malformed answers of METHOD; KIND is header-length,\n"
    "                            header, response-size, message, empty-message or http\n"
    "  --fetch-delay-ms=N        fault: delay each fetch answer by N milliseconds\n"
    "  --bad-rows=KIND[:N]       fault: spoil the row data behind fetch answers that carry rows\n"
    "                            (the first N; all without N); KIND is length-past-end (the first\n"
    "                            record's length runs past the end), negative-length (it is -1) or\n"
    "                            cut-short (the data ends inside a further record's length)\n"
    "  --gss-fault=KIND          fault: spoil the last single sign-on answer; KIND is tamper-token\n"
    "                            (a byte of the server's token flipped) or no-token (none sent)\n"
    "  --protocol-version=MAJOR[.MINOR]  the protocol version of the first authentication answer\n"
    "                            (default 1.1); without .MINOR the answer carries no minor number\n"
    "  --help                    this text\n"
    "\n"
    "METHOD is a method name of ClientsRpcService (execute, fetch, authenticate, ...).\n";

namespace {

// The whole text must be one number that fits T: no blanks, no leading plus, nothing after the
// digits. For the 16-bit port 65535 passes and 65536 does not. A false return may still have
// changed *value, as "80x" stores 80 before the check for the end fails, so callers drop what they
// were filling.
template <typename T>
bool parseNumber(std::string const& text, T* value) {
  auto const [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// At least one part always comes back, so parts[0] can be read unchecked. Empty parts are kept:
// "execute:" gives "execute" and an empty part, and an empty text gives one empty part.
std::vector<std::string> splitColons(std::string const& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t const colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return parts;
}

}  // namespace

std::string ProtocolVersion::text() const {
  return std::to_string(major) + (minor ? "." + std::to_string(*minor) : std::string());
}

std::optional<ProtocolVersion> parseProtocolVersion(std::string const& text) {
  ProtocolVersion version;
  size_t const dot = text.find('.');
  if (!parseNumber(text.substr(0, dot), &version.major)) return std::nullopt;
  if (dot == std::string::npos) {
    // A fresh ProtocolVersion starts with minor 1, which has to be cleared for "2" to mean no
    // minor number.
    version.minor.reset();
    return version;
  }
  uint64_t minor = 0;
  // Everything after the first dot must be one number, so "1." and "1.2.3" are refused.
  if (!parseNumber(text.substr(dot + 1), &minor)) return std::nullopt;
  version.minor = minor;
  return version;
}

// Entries are added to what the map holds, so a repeated --tokens merges its tables and a token
// listed twice keeps its last entry. On a bad line the entries before it are already in the map.
bool readTokenFile(std::string const& path, std::map<std::string, TokenEntry>* tokens, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the token file " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string token;
    TokenEntry entry;
    // Fields are split at white space: none of the three can contain a blank, and anything after
    // the third is ignored.
    if (!(fields >> token >> entry.user >> entry.password)) {
      *error = "a line of the token file " + path + " is not TOKEN USER PASSWORD";
      return false;
    }
    (*tokens)[token] = entry;
  }
  return true;
}

// Collects every exported name and leaves it to the caller to pick. For export PGPORT='5433' the
// name is PGPORT and the value 5433; lines in another form are passed over without an error.
bool readPgEnvFile(std::string const& path, std::map<std::string, std::string>* values, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the env file " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::string const prefix = "export ";
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    size_t const equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(prefix.size(), equals - prefix.size());
    std::string value = line.substr(equals + 1);
    // One surrounding pair of single quotes is removed; the length check keeps a lone quote from
    // counting as both ends. Quoting inside the value is not resolved.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    (*values)[name] = value;
  }
  return true;
}

// Later arguments win, so --pg-env placed after --pg-host replaces the host if the file names one.
// --help does not stop the walk: a bad argument after it is still an error.
std::optional<Options> parseOptions(std::vector<std::string> const& args, std::string* error) {
  Options options;
  for (auto const& arg : args) {
    if (arg.compare(0, 2, "--") != 0) {
      *error = "unexpected argument " + arg;
      return std::nullopt;
    }
    size_t const equals = arg.find('=');
    // In "--port=5432" the equals sign is at index 6, so the name is the four characters from
    // index 2. Without the sign the value is empty, which numeric options refuse.
    std::string const name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::string const value = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
    bool ok = true;
    if (name == "help") {
      options.help = true;
    } else if (name == "listen") {
      options.listenAddress = value;
    } else if (name == "port") {
      ok = parseNumber(value, &options.port);
    } else if (name == "port-file") {
      options.portFile = value;
    } else if (name == "pg-host") {
      options.pgHost = value;
    } else if (name == "pg-port") {
      options.pgPort = value;
    } else if (name == "pg-env") {
      std::map<std::string, std::string> values;
      if (!readPgEnvFile(value, &values, error)) return std::nullopt;
      if (values.count("PGHOST")) options.pgHost = values["PGHOST"];
      if (values.count("PGPORT")) options.pgPort = values["PGPORT"];
    } else if (name == "tls-cert") {
      options.tlsCertificate = value;
    } else if (name == "tls-key") {
      options.tlsPrivateKey = value;
    } else if (name == "tls-plain-answers") {
      options.tlsPlainAnswers = true;
    } else if (name == "tokens") {
      if (!readTokenFile(value, &options.tokens, error)) return std::nullopt;
    } else if (name == "keytab") {
      options.keytab = value;
      ok = !value.empty();
    } else if (name == "gss-fault") {
      std::optional<GssFault> fault = parseGssFault(value);
      ok = fault.has_value();
      if (ok) options.gssFault = *fault;
    } else if (name == "fetch-max-rows") {
      // Zero is refused because a fetch answer limited to no rows could never move on to the end
      // of a result.
      ok = parseNumber(value, &options.fetchLimits.maxRows) && options.fetchLimits.maxRows > 0;
    } else if (name == "fetch-max-bytes") {
      ok = parseNumber(value, &options.fetchLimits.maxBytes) && options.fetchLimits.maxBytes > 0;
    } else if (name == "log") {
      options.logFile = value;
    } else if (name == "busy-executes") {
      ok = parseNumber(value, &options.faults.busyExecutes) && options.faults.busyExecutes >= 0;
    } else if (name == "drop") {
      auto const parts = splitColons(value);
      // The size tests come first, as they guard the reads of parts[1] and parts[2]. "fetch:100:2"
      // means method fetch, 100 bytes, 2 answers; without the third part dropCount stays as it
      // was. The numbers go straight into options, which is not returned when a later test fails.
      ok = parts.size() >= 2 && parts.size() <= 3 && !parts[0].empty() &&
           parseNumber(parts[1], &options.faults.dropAfterBytes) &&
           (parts.size() == 2 || (parseNumber(parts[2], &options.faults.dropCount) && options.faults.dropCount >= 0));
      if (ok) options.faults.dropMethod = parts[0];
    } else if (name == "malformed") {
      auto const parts = splitColons(value);
      std::optional<MalformedKind> kind = parts.size() >= 2 ? parseMalformedKind(parts[1]) : std::nullopt;
      ok = parts.size() >= 2 && parts.size() <= 3 && !parts[0].empty() && kind.has_value() &&
           (parts.size() == 2 ||
            (parseNumber(parts[2], &options.faults.malformedCount) && options.faults.malformedCount >= 0));
      if (ok) {
        options.faults.malformedMethod = parts[0];
        options.faults.malformedKind = *kind;
      }
    } else if (name == "bad-rows") {
      auto const parts = splitColons(value);
      std::optional<BadRowsKind> kind = parseBadRowsKind(parts[0]);
      ok = parts.size() <= 2 && kind.has_value() &&
           (parts.size() == 1 || (parseNumber(parts[1], &options.faults.badRowsCount) && options.faults.badRowsCount >= 0));
      if (ok) options.faults.badRowsKind = kind;
    } else if (name == "protocol-version") {
      std::optional<ProtocolVersion> version = parseProtocolVersion(value);
      ok = version.has_value();
      if (ok) options.protocolVersion = *version;
    } else if (name == "fetch-delay-ms") {
      ok = parseNumber(value, &options.faults.fetchDelayMillis) && options.faults.fetchDelayMillis >= 0;
    } else {
      *error = "unknown option --" + name;
      return std::nullopt;
    }
    if (!ok) {
      *error = "bad value for --" + name + ": " + value;
      return std::nullopt;
    }
  }
  // Checked only after the walk, as the two options may come in either order.
  if (options.tlsCertificate.empty() != options.tlsPrivateKey.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  return options;
}

}  // namespace testsovan
