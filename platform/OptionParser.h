#pragma once
// The one option parser of the programs (fenwo-loader's commands, fenwo-sim,
// fenwo-simavr): flags, options with a value ("-o FILE", "--output FILE",
// "--output=FILE"), options that may be given several times, and positional arguments;
// "--" ends the options.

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

  // Parses args; false with a message in error for an unknown option, a missing value, a
  // value given to a flag, or an option (not a repeated one) given twice with two
  // different values ("-p given twice (tiny13, nosafety64)"): which one was meant is not
  // for the parser to guess. The same value twice, or a flag twice, is taken once.
  bool Parse(const std::vector<std::string>& args, std::string& error);

  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  // The value of an option; the last one of a repeated option.
  std::optional<std::string> Get(const std::string& key) const;
  // Every value of an option in the order given (of a repeated one, all of them).
  std::vector<std::string> All(const std::string& key) const;
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  enum class TKind { Flag, Value, Repeated };
  struct TOption {
    std::string key;
    TKind kind;
  };
  TOptionParser& Declare(const std::vector<std::string>& names, TKind kind);
  const TOption* Find(const std::string& name) const;

  std::vector<std::pair<std::string, TOption>> names_;
  std::map<std::string, std::vector<std::string>> values_;
  std::map<std::string, std::string> givenAs_;  // key -> the name the value came under
  std::vector<std::string> positional_;
};

// An option's decimal value from low to high: digits only, no sign, no blanks; nullopt
// otherwise.
std::optional<uint32_t> ParseDecimal(const std::string& text, uint32_t low, uint32_t high);

}  // namespace fenwo
