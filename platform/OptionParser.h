#pragma once
// The one option parser of the programs (fenwo-loader's commands, fenwo-sim,
// fenwo-simavr): flags, options with a value ("-o FILE", "--output FILE",
// "--output=FILE", and "-PPATH" where an option takes its value joined, as avrdude's
// are written), options that may be given several times, options of another tool that
// are refused with what to do instead, and positional arguments; "--" ends the options.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenwo {

class TOptionParser {
 public:
  // Declares a flag, an option that takes a value, or one that takes a value each time it
  // is given, under its names ("-o", "--output"); the first name is the key that Has,
  // Get and All take.
  TOptionParser& Flag(const std::vector<std::string>& names);
  TOptionParser& Option(const std::vector<std::string>& names);
  TOptionParser& Repeated(const std::vector<std::string>& names);
  // Single-letter names, declared before, whose value may follow without a blank
  // ("-Uflash:w:app.hex:i", "-pattiny85").
  TOptionParser& Joined(const std::vector<std::string>& names);
  // An option of another tool that means nothing here: refused with reason, which says
  // what this tool does instead. takesValue: it is followed by a value there ("-c
  // arduino"; a single letter also joined, "-carduino").
  TOptionParser& Refused(const std::vector<std::string>& names, bool takesValue, const std::string& reason);

  // Parses args; false with a message in error for an unknown option (with the known one
  // it is close to: "did you mean --wait?"), a refused one, a missing value (another
  // option where the value should be counts as missing: "-P $(PORT) --wait 30" with PORT
  // empty), a value given to a flag, or an option (not a repeated one) given twice with
  // two different values ("-p given twice (tiny13, nosafety64)"): which one was meant is
  // not for the parser to guess. The same value twice, or a flag twice, is taken once.
  bool Parse(const std::vector<std::string>& args, std::string& error);

  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  // The value of an option; the last one of a repeated option.
  std::optional<std::string> Get(const std::string& key) const;
  // Every value of an option in the order given (of a repeated one, all of them).
  std::vector<std::string> All(const std::string& key) const;
  const std::vector<std::string>& Positional() const { return positional_; }
  // After a parse that failed for a missing value: the key of that option (empty
  // otherwise), so that a program can say what was missing in its own words.
  const std::string& MissingValue() const { return missingValue_; }

  // The declared option closest to name, as "did you mean" offers it; empty when none is
  // close enough.
  std::string Suggestion(const std::string& name) const;

 private:
  enum class TKind { Flag, Value, Repeated };
  struct TOption {
    std::string key;
    TKind kind;
    bool joined = false;
    std::optional<std::string> refusal;
  };
  TOptionParser& Declare(const std::vector<std::string>& names, TKind kind);
  const TOption* Find(const std::string& name) const;
  // Whether arg names a declared option, alone or as --NAME=VALUE.
  bool NamesAnOption(const std::string& arg) const;

  std::vector<std::pair<std::string, TOption>> names_;
  std::map<std::string, std::vector<std::string>> values_;
  std::map<std::string, std::string> givenAs_;  // key -> the name the value came under
  std::vector<std::string> positional_;
  std::string missingValue_;
};

// The name among names closest to typed, case and leading dashes aside: within one edit
// (a letter added, left out, changed, or two swapped) of a short name, two of a longer
// one, or the beginning of one; empty when none is that close, or two are as close.
std::string ClosestName(const std::string& typed, const std::vector<std::string>& names);

// An option's decimal value from low to high: digits only, no sign, no blanks; nullopt
// otherwise.
std::optional<uint32_t> ParseDecimal(const std::string& text, uint32_t low, uint32_t high);

}  // namespace fenwo
