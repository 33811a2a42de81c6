// The process-wide registry of configuration flags (see base/flags.h for defining flags).
//
// The registry maps every flag name and every alias to the flag's state. It is created on first
// use (the first registration) and lives until the process ends. Nothing in it is locked:
// registration runs during static construction on one thread, and updates, lookups, listing and
// help must not run at the same time as each other or as a registration.
#ifndef VOREL_BASE_FLAG_MANAGER_H
#define VOREL_BASE_FLAG_MANAGER_H

#include <cstddef>
#include <functional>
#include <unordered_set>

#include "base/flags.h"
#include "base/hash.h"
#include "base/hash_map.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/vector.h"

namespace vorel {

class FlagManager {
 public:
  // One registered flag.
  class FlagState : public PtrInterface<FlagState> {
   public:
    static Ptr<FlagState> newInstance(String const& name, String const& type,
                                      String const& docstr, String const& file,
                                      Ptr<Vector<String>> const& aliases, void* ref);

    String name;
    String type;
    String docstr;
    String file;                   // the defining source file as given at registration
    Ptr<Vector<String>> aliases;   // ascending byte order, or null when there are none
    void* ref;                     // the flag variable

   protected:
    FlagState(String const& name, String const& type, String const& docstr, String const& file,
              Ptr<Vector<String>> const& aliases, void* ref);
    virtual ~FlagState();
  };

  // The order of the help text: by file, then by name, both byte-wise ascending.
  struct FlagStateComparator {
    bool operator()(Ptr<FlagState> const& a, Ptr<FlagState> const& b) const;
  };

  // Hashes a flag by the address of its variable; with FlagStateEqual (pointer identity) it
  // forms the set of flags already set during one update.
  struct FlagStateHasher {
    std::size_t operator()(Ptr<FlagState> const& state) const;
  };
  struct FlagStateEqual {
    bool operator()(Ptr<FlagState> const& a, Ptr<FlagState> const& b) const;
  };

  using FlagMap = HashMap<String, Ptr<FlagState>, Hash64<String>, std::equal_to<String>>;
  using FlagValues = ConfigFlags::FlagValues;

  // The singleton, created on first use under the one-time initialisation guard of a
  // function-local static.
  static FlagManager* manager();

  // Registers a flag. A name that is already registered (as a flag or an alias) fails an
  // assertion; an unsupported type throws InvalidInput; malformed alias text throws
  // InvalidInput; an alias already in use throws Duplicate (the flag and the aliases entered
  // before it stay registered).
  void registerFlag(String const& type, String const& name, String const& docstr,
                    String const& file, String const& aliases, void* ref);

  Ptr<Vector<String>> allFlags();
  Ptr<ConfigFlags::FlagInfo const> flagLookup(String const& name) const;
  void flagValuesUpdate(Ptr<FlagValues const> values);

  FlagManager(FlagManager const&) = delete;
  FlagManager& operator=(FlagManager const&) = delete;

 private:
  friend class FlagManagerTestPeer;

  FlagManager();
  ~FlagManager();

  Ptr<Vector<String>> parseAliases(String const& aliases);
  Ptr<FlagState> processInputFlag(String const& name, Ptr<String> const& value);
  bool stringToFlagValue(String const& type, void* ref, Ptr<String const> value);
  Ptr<String const> flagValueToString(String const& type, void const* ref) const;
  void showHelp() const;
  void printDocString(String const& doc) const;

  Ptr<FlagMap> flagMap_;
  std::unordered_set<String, Hash64<String>> supportedTypes_;
};

}  // namespace vorel

#endif  // VOREL_BASE_FLAG_MANAGER_H
