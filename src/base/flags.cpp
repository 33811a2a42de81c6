#include "base/flags.h"

#include "base/exception.h"
#include "base/flag_manager.h"

namespace vorel {

namespace {

// The defining file under which the registry lists the flags of this file.
char const kFlagsFile[] = "base/flags";

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

VOREL_DEFINE_FLAG(bool, help, false, "Show information about all config flags", kFlagsFile)
VOREL_DEFINE_FLAG(String, description, String(), "Description of the program.", kFlagsFile)

// ---- Registerer ----

ConfigFlags::Registerer::Registerer(String const& type, String const& name, String const& docstr,
                                    String const& file, String const& aliases, void* ref) {
  FlagManager::manager()->registerFlag(type, name, docstr, file, aliases, ref);
}

// ---- FlagInfo ----

Ptr<ConfigFlags::FlagInfo> ConfigFlags::FlagInfo::newInstance(
    String const& name, String const& type, String const& docstr, String const& file,
    Ptr<Vector<String> const> const& aliases, String const& flagvalue) {
  return Ptr<FlagInfo>(new FlagInfo(name, type, docstr, file, aliases, flagvalue));
}

ConfigFlags::FlagInfo::FlagInfo(String const& name, String const& type, String const& docstr,
                                String const& file, Ptr<Vector<String> const> const& aliases,
                                String const& flagvalue)
    : name(name),
      type(type),
      docstr(docstr),
      file(file),
      aliases(aliases),
      flagvalue(flagvalue) {}

ConfigFlags::FlagInfo::~FlagInfo() {}

// ---- ConfigFlags ----

Ptr<ConfigFlags::FlagValues const> ConfigFlags::commandLineFlagValues(int argc, char** argv) {
  Ptr<FlagValues> values = FlagValues::newInstance();
  for (int i = 1; i < argc; ++i) {
    String const arg(argv[i]);
    if (arg.size() < 2 || arg[0] != '-') {
      throw InvalidInput(String("Invalid command line input " + arg));
    }
    String name;
    Ptr<String> value;
    if (arg[1] == '-') {
      std::string::size_type const equals = arg.find('=');
      if (equals == std::string::npos) {
        if (arg.size() == 2) throw InvalidInput(String("Invalid command line input " + arg));
        name = arg.substr(2);
      } else if (equals == 2) {
        throw InvalidInput(String("Invalid command line input " + arg));
      } else {
        name = arg.substr(2, equals - 2);
        value = Ptr<String>(new String(arg.substr(equals + 1)));
      }
    } else {
      name = arg.substr(1);
      if (i + 1 < argc) {
        String const next(argv[i + 1]);
        // A following argument is this flag's value unless it is itself a flag; a negative
        // number ("-7", "-.5") is a value.
        if (next.empty() || next[0] != '-' ||
            (next.size() > 1 && (next[1] == '.' || isAsciiDigit(next[1])))) {
          value = Ptr<String>(new String(next));
          ++i;
        }
      }
    }
    if (values->find(name) != values->end()) {
      throw Duplicate(String("Flag " + name + " specified multiple times"));
    }
    (*values)[name] = value;
  }
  return values;
}

void ConfigFlags::flagValuesUpdate(Ptr<FlagValues const> values) {
  FlagManager::manager()->flagValuesUpdate(values);
}

Ptr<Vector<String>> ConfigFlags::allFlags() { return FlagManager::manager()->allFlags(); }

Ptr<ConfigFlags::FlagInfo const> ConfigFlags::flagLookup(String const& name) {
  return FlagManager::manager()->flagLookup(name);
}

}  // namespace vorel
