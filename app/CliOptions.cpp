/*
 * Declarations build a list that leads each spelling to a shared key, and Parse checks the
 * arguments against that list, so declaring has to come first. Parse files values under the key,
 * remembers the spelling for its conflict message, and gathers the remaining arguments as
 * positionals. It clears earlier results on entry and stops at the first bad argument, with
 * whatever was stored up to then still in place.
 */
#include "app/CliOptions.h"

namespace fenwo {

TCliOptions& TCliOptions::Declare(const std::vector<std::string>& names, bool takesValue) {
  if (names.empty()) return *this;
  // Flag({"-h", "--help"}) makes two entries, both with the key "-h", so a value is found only
  // under the first name.
  for (const std::string& name : names) names_.push_back({name, TOption{names.front(), takesValue}});
  return *this;
}

TCliOptions& TCliOptions::Flag(const std::vector<std::string>& names) { return Declare(names, false); }

TCliOptions& TCliOptions::Option(const std::vector<std::string>& names) { return Declare(names, true); }

const TCliOptions::TOption* TCliOptions::Find(const std::string& name) const {
  for (const auto& [n, option] : names_)
    if (n == name) return &option;
  return nullptr;
}

bool TCliOptions::Parse(const std::vector<std::string>& args, std::string& error) {
  values_.clear();
  givenAs_.clear();
  positional_.clear();
  // Keeps an option's value; false when it has another one already.
  auto take = [&](const TOption& option, const std::string& name, const std::string& value) {
    // emplace leaves an existing entry alone, so the first value is still there to compare: "-o a
    // --output b" fails with "-o and --output both given (a, b)".
    const auto [it, fresh] = values_.emplace(option.key, value);
    if (fresh) {
      givenAs_[option.key] = name;
      return true;
    }
    if (it->second == value) return true;
    const std::string& first = givenAs_[option.key];
    error = (first == name ? name + " given twice" : first + " and " + name + " both given") + " (" + it->second +
            ", " + value + ")";
    return false;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and anything not starting with '-' (a flash specification such as
    // "$FILLBYTE 16 $FF") are positional.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Only long names are split, at the first '=': "--output=a=b" gives "a=b", while "-o=x" is
    // looked up whole.
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    const TOption* option = Find(name);
    if (option == nullptr) {
      error = "unknown option '" + name + "'";
      return false;
    }
    if (!option->takesValue) {
      if (inlineValue) {
        error = "option '" + name + "' takes no value";
        return false;
      }
      values_[option->key] = std::string();
      continue;
    }
    if (!inlineValue && i + 1 >= args.size()) {
      error = "option '" + name + "' needs a value";
      return false;
    }
    // The following argument is consumed as it stands, even when it starts with '-'.
    if (!take(*option, name, inlineValue ? *inlineValue : args[++i])) return false;
  }
  return true;
}

std::optional<std::string> TCliOptions::Get(const std::string& key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace fenwo
