#pragma once
// A small option parser shared by the command line's commands: flags, options with a
// value ("-o FILE", "--output FILE", "--output=FILE", and "-PPATH" where an option takes
// its value joined), and positional arguments; "--" ends the options.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenwo {

// The name among names closest to typed, case and leading dashes aside: within one edit
// (a letter added, left out, changed, or two swapped) of a short name, two of a longer
// one, or the beginning of one; empty when none is that close, or two are as close.
std::string ClosestName(const std::string& typed, const std::vector<std::string>& names);

class TCliOptions {
 public:
  // Declares a flag, or an option that takes a value, under its names ("-o",
  // "--output"); the first name is the key that Has and Get take.
  TCliOptions& Flag(const std::vector<std::string>& names);
  TCliOptions& Option(const std::vector<std::string>& names);
  // Single-letter option names whose value may follow without a blank, as avrdude's
  // are written ("-Uflash:w:app.hex:i", "-pattiny85").
  TCliOptions& Joined(const std::vector<std::string>& names);
  // An option of another tool that means nothing here: refused with reason, which says
  // what this tool does instead. takesValue: it is followed by a value there ("-c
  // arduino"), which is passed over.
  TCliOptions& Refused(const std::vector<std::string>& names, bool takesValue, const std::string& reason);

  // Parses args; false with a message in error for an unknown option (with the known
  // one it is close to: "did you mean --wait?"), a refused one, a missing value (an
  // option next where the value should be counts as missing), or an option given twice
  // with two different values ("-p given twice (tiny13, nosafety64)"): which one was
  // meant is not for the parser to guess. The same value twice, or a flag twice, is
  // taken once.
  bool Parse(const std::vector<std::string>& args, std::string& error);

  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  std::optional<std::string> Get(const std::string& key) const;
  const std::vector<std::string>& Positional() const { return positional_; }
  // After a parse that failed for a missing value: the key of that option (empty
  // otherwise), so that a command can say what was missing in its own words.
  const std::string& MissingValue() const { return missingValue_; }

  // The declared option closest to name, as "did you mean" offers it; empty when none
  // is close enough.
  std::string Suggestion(const std::string& name) const;

 private:
  struct TOption {
    std::string key;
    bool takesValue;
    bool joined = false;
    std::optional<std::string> refusal;
  };
  TCliOptions& Declare(const std::vector<std::string>& names, bool takesValue);
  const TOption* Find(const std::string& name) const;
  // The option that arg names, as a name or as NAME=VALUE: whether the word that
  // follows an option is another option rather than its value.
  bool NamesAnOption(const std::string& arg) const;

  std::vector<std::pair<std::string, TOption>> names_;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> givenAs_;  // key -> the name the value came under
  std::vector<std::string> positional_;
  std::string missingValue_;
};

}  // namespace fenwo
