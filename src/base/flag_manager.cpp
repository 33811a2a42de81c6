#include "base/flag_manager.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "base/assert.h"
#include "base/exception.h"

namespace vorel {

namespace {

char const kTypeBool[] = "bool";
char const kTypeInt16[] = "int16";
char const kTypeUint16[] = "uint16";
char const kTypeInt32[] = "int32";
char const kTypeUint32[] = "uint32";
char const kTypeInt64[] = "int64";
char const kTypeUint64[] = "uint64";
char const kTypeDouble[] = "double";
char const kTypeString[] = "String";

char const kHelpFlagName[] = "help";
char const kDescriptionFlagName[] = "description";

// Documentation lines: an indent of eight blanks, at most 79 bytes in all.
constexpr std::size_t kDocIndent = 8;
constexpr std::size_t kDocBreakLength = 80;

// Character classes of the ASCII rules, independent of the process locale.
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isAsciiAlnum(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An integer value text in the only form the flags accept: the text must be exactly the
// decimal rendering of the value it denotes, so a plus sign, leading blanks or zeros, a minus
// zero and values outside the type's range are all refused.
template <class T>
bool parseCanonicalInteger(String const& text, T* out) {
  char const* begin = text.data();
  char const* end = begin + text.size();
  T value{};
  auto [stop, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || stop != end) return false;
  if (toString(value) != text) return false;
  *out = value;
  return true;
}

// A double value text: what a formatted scan of one floating-point number reads with nothing
// after it. Leading whitespace and one sign are allowed; then a decimal or "0x" hexadecimal
// number, "inf", "infinity" or "nan". A value outside the range of a double is refused.
bool parseDouble(String const& text, double* out) {
  char const* p = text.data();
  char const* end = p + text.size();
  while (p != end && isAsciiSpace(*p)) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || *p == '+' || *p == '-') return false;
  std::chars_format format = std::chars_format::general;
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    // The prefix must be followed by the hexadecimal digits or point of the number itself.
    if (p == end || !(isAsciiHexDigit(*p) || *p == '.')) return false;
    format = std::chars_format::hex;
  }
  double value = 0;
  auto [stop, ec] = std::from_chars(p, end, value, format);
  if (ec != std::errc() || stop != end) return false;
  *out = negative ? -value : value;
  return true;
}

void throwConversionFailure() {
  detail::onStringConversionFailed();
  throw String::ConversionException();
}

}  // namespace

// ---- FlagState ----

Ptr<FlagManager::FlagState> FlagManager::FlagState::newInstance(String const& name,
                                                                String const& type,
                                                                String const& docstr,
                                                                String const& file,
                                                                Ptr<Vector<String>> const& aliases,
                                                                void* ref) {
  return Ptr<FlagState>(new FlagState(name, type, docstr, file, aliases, ref));
}

FlagManager::FlagState::FlagState(String const& name, String const& type, String const& docstr,
                                  String const& file, Ptr<Vector<String>> const& aliases,
                                  void* ref)
    : name(name), type(type), docstr(docstr), file(file), aliases(aliases), ref(ref) {}

FlagManager::FlagState::~FlagState() {}

bool FlagManager::FlagStateComparator::operator()(Ptr<FlagState> const& a,
                                                  Ptr<FlagState> const& b) const {
  if (a->file != b->file) return a->file < b->file;
  return a->name < b->name;
}

std::size_t FlagManager::FlagStateHasher::operator()(Ptr<FlagState> const& state) const {
  return std::hash<void*>()(state->ref);
}

bool FlagManager::FlagStateEqual::operator()(Ptr<FlagState> const& a,
                                             Ptr<FlagState> const& b) const {
  return a.ptr() == b.ptr();
}

// ---- FlagManager ----

FlagManager* FlagManager::manager() {
  static FlagManager instance;
  return &instance;
}

FlagManager::FlagManager() : flagMap_(FlagMap::newInstance()), supportedTypes_(193) {
  for (char const* type : {kTypeBool, kTypeInt16, kTypeUint16, kTypeInt32, kTypeUint32,
                           kTypeInt64, kTypeUint64, kTypeDouble, kTypeString}) {
    supportedTypes_.insert(String(type));
  }
}

FlagManager::~FlagManager() {}

void FlagManager::registerFlag(String const& type, String const& name, String const& docstr,
                               String const& file, String const& aliases, void* ref) {
  VOREL_ASSERT(flagMap_->find(name) == flagMap_->end());
  if (supportedTypes_.find(type) == supportedTypes_.end()) {
    throw InvalidInput(String("Flag " + name + " defined in file " + file +
                              " has unsupported type " + type));
  }
  Ptr<FlagState> state =
      FlagState::newInstance(name, type, docstr, file, parseAliases(aliases), ref);
  (*flagMap_)[name] = state;
  if (!state->aliases) return;
  for (String const& alias : *state->aliases) {
    auto existing = flagMap_->find(alias);
    if (existing != flagMap_->end()) {
      throw Duplicate(String("Multiple definitions of flag " + alias + " found in files " +
                             existing->second->file + " and " + file));
    }
    (*flagMap_)[alias] = state;
  }
}

Ptr<Vector<String>> FlagManager::parseAliases(String const& aliases) {
  enum class State { kBetween, kInside, kAfter };
  Ptr<Vector<String>> result = Vector<String>::newInstance();
  State state = State::kBetween;
  String current;
  for (char c : aliases) {
    bool const space = isAsciiSpace(c);
    bool const word = isAsciiAlnum(c) || c == '_';
    if (!space && !word && c != ',') {
      throw InvalidInput(String("Aliases " + aliases + "have an invalid character " + c));
    }
    switch (state) {
      case State::kBetween:
        if (word) {
          current.assign(1, c);
          state = State::kInside;
        }
        break;
      case State::kInside:
        if (word) {
          current += c;
        } else {
          result->push_back(current);
          state = space ? State::kAfter : State::kBetween;
        }
        break;
      case State::kAfter:
        if (c == ',') {
          state = State::kBetween;
        } else if (word) {
          throw InvalidInput(String("Aliases in " + aliases + " contain whitespace"));
        }
        break;
    }
  }
  if (state == State::kInside) result->push_back(current);
  if (result->empty()) return Ptr<Vector<String>>();
  std::sort(result->begin(), result->end());
  return result;
}

Ptr<Vector<String>> FlagManager::allFlags() {
  Ptr<Vector<String>> names = Vector<String>::newInstance();
  for (auto const& entry : *flagMap_) {
    if (entry.first == entry.second->name) names->push_back(entry.first);
  }
  return names;
}

Ptr<ConfigFlags::FlagInfo const> FlagManager::flagLookup(String const& name) const {
  auto found = flagMap_->find(name);
  if (found == flagMap_->end()) return Ptr<ConfigFlags::FlagInfo const>();
  Ptr<FlagState> const& state = found->second;
  return ConfigFlags::FlagInfo::newInstance(state->name, state->type, state->docstr, state->file,
                                            state->aliases,
                                            *flagValueToString(state->type, state->ref));
}

void FlagManager::flagValuesUpdate(Ptr<FlagValues const> values) {
  if (!values) return;
  std::unordered_set<Ptr<FlagState>, FlagStateHasher, FlagStateEqual> alreadySet;
  String const helpName(kHelpFlagName);
  auto help = values->find(helpName);
  if (help != values->end()) {
    alreadySet.insert(processInputFlag(help->first, help->second));
    if (_bool_::FLAG_help) {
      _bool_::FLAG_help = false;
      showHelp();
      // The caller asked for the help text only; end through the normal exit path so that
      // exit handlers and static destructors run.
      std::exit(0);
    }
  }
  for (auto const& entry : *values) {
    if (entry.first == helpName) continue;
    Ptr<FlagState> state = processInputFlag(entry.first, entry.second);
    if (!alreadySet.insert(state).second) {
      throw Duplicate(String("Flag " + entry.first + " was previously specified as another alias"));
    }
  }
}

Ptr<FlagManager::FlagState> FlagManager::processInputFlag(String const& name,
                                                          Ptr<String> const& value) {
  auto found = flagMap_->find(name);
  if (found == flagMap_->end()) {
    throw NotPresent(String("Input flag " + name + " not defined"));
  }
  Ptr<FlagState> state = found->second;
  if (!value && state->type != kTypeBool) {
    throw InvalidInput(String("No value specified for non-boolean flag " + name));
  }
  if (!stringToFlagValue(state->type, state->ref, value)) {
    throw InvalidArgument(String("Invalid value " + (value ? *value : String()) + " specified for " +
                                 state->type + " flag " + name));
  }
  return state;
}

bool FlagManager::stringToFlagValue(String const& type, void* ref, Ptr<String const> value) {
  VOREL_ASSERT(supportedTypes_.find(type) != supportedTypes_.end());
  VOREL_ASSERT(ref);
  if (type == kTypeBool) {
    bool* flag = static_cast<bool*>(ref);
    if (!value || *value == "true" || *value == "1") {
      *flag = true;
      return true;
    }
    if (*value == "false" || *value == "0") {
      *flag = false;
      return true;
    }
    return false;
  }
  // Every other type needs a value; the callers have refused a missing one already.
  if (!value) return false;
  if (type == kTypeInt16) return parseCanonicalInteger(*value, static_cast<int16*>(ref));
  if (type == kTypeUint16) return parseCanonicalInteger(*value, static_cast<uint16*>(ref));
  if (type == kTypeInt32) return parseCanonicalInteger(*value, static_cast<int32*>(ref));
  if (type == kTypeUint32) return parseCanonicalInteger(*value, static_cast<uint32*>(ref));
  if (type == kTypeInt64) return parseCanonicalInteger(*value, static_cast<int64*>(ref));
  if (type == kTypeUint64) return parseCanonicalInteger(*value, static_cast<uint64*>(ref));
  if (type == kTypeDouble) return parseDouble(*value, static_cast<double*>(ref));
  VOREL_ASSERT(type == "String");
  *static_cast<String*>(ref) = *value;
  return true;
}

Ptr<String const> FlagManager::flagValueToString(String const& type, void const* ref) const {
  VOREL_ASSERT(supportedTypes_.find(type) != supportedTypes_.end());
  VOREL_ASSERT(ref);
  String text;
  if (type == kTypeBool) {
    text = *static_cast<bool const*>(ref) ? "true" : "false";
  } else if (type == kTypeInt16) {
    text = String(int64{*static_cast<int16 const*>(ref)});
  } else if (type == kTypeUint16) {
    text = String(int64{*static_cast<uint16 const*>(ref)});
  } else if (type == kTypeInt32) {
    text = String(int64{*static_cast<int32 const*>(ref)});
  } else if (type == kTypeUint32) {
    text = String(int64{*static_cast<uint32 const*>(ref)});
  } else if (type == kTypeInt64) {
    text = String(*static_cast<int64 const*>(ref));
  } else if (type == kTypeUint64) {
    text = toString<unsigned long long>(*static_cast<uint64 const*>(ref));
  } else if (type == kTypeDouble) {
    // The rendering of a default output stream (six significant digits, general notation),
    // made without the process locale.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *static_cast<double const*>(ref),
                                   std::chars_format::general, 6);
    if (ec != std::errc()) throwConversionFailure();
    text = String(buf, static_cast<uint32>(end - buf));
  } else {
    VOREL_ASSERT(type == "String");
    text = *static_cast<String const*>(ref);
  }
  return Ptr<String const>(new String(text));
}

void FlagManager::showHelp() const {
  if (!_String_::FLAG_description.empty()) {
    std::cout << "  Description:" << std::endl;
    printDocString(_String_::FLAG_description);
    std::cout << std::endl;
  }
  std::vector<Ptr<FlagState>> flags;
  for (auto const& entry : *flagMap_) {
    if (entry.first == entry.second->name) flags.push_back(entry.second);
  }
  std::sort(flags.begin(), flags.end(), FlagStateComparator());
  String const* previousFile = nullptr;
  for (Ptr<FlagState> const& flag : flags) {
    if (!previousFile || flag->file != *previousFile) {
      std::cout << "  Flags from file " << flag->file << ":" << std::endl;
      previousFile = &flag->file;
    } else if (flag->aliases) {
      std::cout << std::endl;
    }
    if (flag->aliases) {
      for (String const& alias : *flag->aliases) std::cout << "    -" << alias << std::endl;
    }
    std::string value;
    if (flag->type == kTypeString) {
      value = "\"";
      if (flag->name != kDescriptionFlagName) value += *flagValueToString(flag->type, flag->ref);
      value += "\"";
    } else {
      value = *flagValueToString(flag->type, flag->ref);
    }
    std::cout << "    -" << flag->name << " type: " << flag->type << " default: " << value
              << std::endl;
    printDocString(flag->docstr);
  }
}

void FlagManager::printDocString(String const& doc) const {
  std::string line(kDocIndent, ' ');
  std::size_t i = 0;
  while (i < doc.size()) {
    char const c = doc[i++];
    line += isAsciiSpace(c) ? ' ' : c;
    if (line.size() < kDocBreakLength) continue;
    // The line is one byte too long. Break before the word it ends in, or before its last
    // byte; a word that fills the whole line after the indent can never fit, so it is cut at
    // the line width instead. The removed bytes are read again into the next line.
    std::size_t keep = line.size() - 1;
    if (isAsciiAlnum(line.back())) {
      std::size_t wordStart = line.size();
      while (wordStart > 0 && isAsciiAlnum(line[wordStart - 1])) --wordStart;
      if (wordStart > kDocIndent) keep = wordStart;
    }
    i -= line.size() - keep;
    line.resize(keep);
    std::cout << line << std::endl;
    line.assign(kDocIndent, ' ');
  }
  if (line.size() > kDocIndent) std::cout << line << std::endl;
}

}  // namespace vorel
