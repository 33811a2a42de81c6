// Configuration flags: typed, named process-wide variables that the source file owning each one
// defines with a default value and a one-line documentation text. Every flag registers itself
// with the process-wide registry (FlagManager, base/flag_manager.h) while static objects are
// constructed. ConfigFlags is the public face of that registry.
//
// Defining a flag (at namespace scope inside namespace vorel, in the file that owns it):
//
//   VOREL_DEFINE_FLAG(bool, verbose, false, "Print more", "net/some_file");
//
// makes the variable vorel::_bool_::FLAG_verbose, initialised with false, and the registration
// object vorel::_bool_::_internal_verbose. The last argument names the defining file; the help
// text groups the flags by it. Code reads the flag by reading the variable; other
// files name it after VOREL_DECLARE_FLAG(bool, verbose). The supported type names are bool,
// int16, uint16, int32, uint32, int64, uint64, double and String.
//
// The library itself never parses a command line nor applies values: its flags keep the
// defaults they are defined with unless the host program calls the operations below.
#ifndef VOREL_BASE_FLAGS_H
#define VOREL_BASE_FLAGS_H

#include <functional>

#include "base/hash.h"
#include "base/hash_map.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "base/vector.h"

namespace vorel {

class ConfigFlags {
 public:
  // Flag name -> value text; a null value means that no value was given.
  using FlagValues = HashMap<String, Ptr<String>, Hash64<String>, std::equal_to<String>>;

  // Registers one flag; an empty object whose constructor is the registration.
  class Registerer {
   public:
    Registerer(String const& type, String const& name, String const& docstr,
               String const& file, String const& aliases, void* ref);
  };

  // The description of one flag handed to callers.
  class FlagInfo : public PtrInterface<FlagInfo> {
   public:
    static Ptr<FlagInfo> newInstance(String const& name, String const& type,
                                     String const& docstr, String const& file,
                                     Ptr<Vector<String> const> const& aliases,
                                     String const& flagvalue);

    String name;
    String type;
    String docstr;
    String file;
    Ptr<Vector<String> const> aliases;  // the flag's own sorted alias list, or null
    String flagvalue;                   // the current value of the variable as text

   protected:
    FlagInfo(String const& name, String const& type, String const& docstr, String const& file,
             Ptr<Vector<String> const> const& aliases, String const& flagvalue);
    virtual ~FlagInfo();
  };

  // Parses argv[1..argc-1] into flag name -> value text ("--name=value", "--name",
  // "-name value", "-name"). Never returns null. Throws InvalidInput for a malformed argument
  // and Duplicate for a name given twice.
  static Ptr<FlagValues const> commandLineFlagValues(int argc, char** argv);

  // Applies the pairs to the flag variables with type checking. A "help" pair that sets the
  // help flag prints the help text to standard output and ends the process with status 0.
  static void flagValuesUpdate(Ptr<FlagValues const> values);

  // The names of all registered flags (aliases left out); never null.
  static Ptr<Vector<String>> allFlags();

  // The flag named by a name or an alias; null when there is none.
  static Ptr<FlagInfo const> flagLookup(String const& name);

 private:
  ConfigFlags();
};

}  // namespace vorel

#define VOREL_DECLARE_FLAG(type, name) \
  namespace _##type##_ {               \
  extern type FLAG_##name;             \
  }

#define VOREL_DEFINE_FLAG_WITH_ALIASES(type, name, defaultValue, docstr, file, aliases)       \
  namespace _##type##_ {                                                                     \
  type FLAG_##name = defaultValue;                                                           \
  static ::vorel::ConfigFlags::Registerer _internal_##name(#type, #name, docstr, file,       \
                                                           aliases, &FLAG_##name);           \
  }

#define VOREL_DEFINE_FLAG(type, name, defaultValue, docstr, file) \
  VOREL_DEFINE_FLAG_WITH_ALIASES(type, name, defaultValue, docstr, file, "")

namespace vorel {

// The two flags that the registry itself uses (defined in base/flags.cpp).
VOREL_DECLARE_FLAG(bool, help)
VOREL_DECLARE_FLAG(String, description)

}  // namespace vorel

#endif  // VOREL_BASE_FLAGS_H
