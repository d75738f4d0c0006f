#pragma once
// A small option parser shared by the command line's commands: flags, options with a
// value ("-o FILE", "--output FILE", "--output=FILE"), and positional arguments; "--"
// ends the options.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenwo {

class TCliOptions {
 public:
  // Declares a flag, or an option that takes a value, under its names ("-o",
  // "--output"); the first name is the key that Has and Get take.
  TCliOptions& Flag(const std::vector<std::string>& names);
  TCliOptions& Option(const std::vector<std::string>& names);

  // Parses args; false with a message in error for an unknown option, a missing value,
  // or an option given twice with two different values ("-p given twice (tiny13,
  // nosafety64)"): which one was meant is not for the parser to guess. The same value
  // twice, or a flag twice, is taken once.
  bool Parse(const std::vector<std::string>& args, std::string& error);

  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  std::optional<std::string> Get(const std::string& key) const;
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  struct TOption {
    std::string key;
    bool takesValue;
  };
  TCliOptions& Declare(const std::vector<std::string>& names, bool takesValue);
  const TOption* Find(const std::string& name) const;

  std::vector<std::pair<std::string, TOption>> names_;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> givenAs_;  // key -> the name the value came under
  std::vector<std::string> positional_;
};

}  // namespace fenwo
