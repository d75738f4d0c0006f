/*
 * Turns a program's argument list into values looked up by key. Declarations fill names_ with one
 * entry per spelling, the spellings of one declaration sharing the first as key; Parse then walks
 * the arguments once, finds each option there and fills values_ and positional_, which the getters
 * read. Declarations therefore come before Parse, and Joined after the options it marks. Parse
 * clears earlier results but keeps the declarations, and stops at the first error with what it had
 * collected until then still stored. An unknown name goes through Suggestion to ClosestName, which
 * picks a near match by edit distance.
 */
#include "platform/OptionParser.h"

#include <algorithm>
#include <cctype>

namespace fenwo {

namespace {

// A name without its leading dashes, in lower case: how a mistyped one is compared.
std::string Bare(const std::string& name) {
  // For an empty name or one of dashes alone the search gives npos; cut to the size, it makes
  // substr return an empty string instead of throwing.
  std::string bare = name.substr(std::min(name.find_first_not_of('-'), name.size()));
  for (char& c : bare) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return bare;
}

// Edits (insert, delete, replace, swap two neighbours) that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance from the first i characters of a to the first j of b; the extra row
  // and column stand for the empty beginnings.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap counts as one edit, from the state before both characters: "wiat" to "wait" costs
      // 1, where two replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

TOptionParser& TOptionParser::Declare(const std::vector<std::string>& names, TKind kind) {
  if (names.empty()) return *this;
  // Each spelling gets its own copy of the option, so marking "-o" as joined leaves "--output" as
  // it was.
  for (const std::string& name : names) names_.push_back({name, TOption{names.front(), kind, false, std::nullopt}});
  return *this;
}

TOptionParser& TOptionParser::Flag(const std::vector<std::string>& names) { return Declare(names, TKind::Flag); }

TOptionParser& TOptionParser::Option(const std::vector<std::string>& names) { return Declare(names, TKind::Value); }

TOptionParser& TOptionParser::Repeated(const std::vector<std::string>& names) {
  return Declare(names, TKind::Repeated);
}

TOptionParser& TOptionParser::Joined(const std::vector<std::string>& names) {
  // Names that are undeclared, longer than one letter or flags are passed over silently.
  for (auto& [name, option] : names_) {
    if (name.size() == 2 && option.kind != TKind::Flag && std::find(names.begin(), names.end(), name) != names.end()) {
      option.joined = true;
    }
  }
  return *this;
}

TOptionParser& TOptionParser::Refused(const std::vector<std::string>& names, bool takesValue,
                                      const std::string& reason) {
  // Only the entries added from here on get the reason; those declared earlier stay usable.
  const size_t first = names_.size();
  Declare(names, takesValue ? TKind::Value : TKind::Flag);
  for (size_t i = first; i < names_.size(); ++i) {
    names_[i].second.refusal = reason;
    names_[i].second.joined = takesValue && names_[i].first.size() == 2;
  }
  return *this;
}

const TOptionParser::TOption* TOptionParser::Find(const std::string& name) const {
  // The pointer leads into names_, so a later declaration may invalidate it. Of a name declared
  // twice, the first entry is found.
  for (const auto& [n, option] : names_)
    if (n == name) return &option;
  return nullptr;
}

bool TOptionParser::NamesAnOption(const std::string& arg) const {
  // Only declared names count, so "-5" can still be an option's value while no option is called
  // that.
  if (arg.size() < 2 || arg[0] != '-') return false;
  if (Find(arg) != nullptr) return true;
  const size_t eq = arg.find('=');
  return arg.rfind("--", 0) == 0 && eq != std::string::npos && Find(arg.substr(0, eq)) != nullptr;
}

std::string ClosestName(const std::string& typed, const std::vector<std::string>& names) {
  const std::string bare = Bare(typed);
  if (bare.size() < 2) return {};
  // Up to four characters allow one edit, longer names two. Starting bestDistance one above the
  // limit keeps anything farther away from being chosen.
  const size_t limit = bare.size() <= 4 ? 1 : 2;
  std::string best;
  size_t bestDistance = limit + 1;
  bool tie = false;
  for (const std::string& name : names) {
    const std::string candidate = Bare(name);
    if (candidate.size() < 2) continue;
    size_t distance = EditDistance(bare, candidate);
    // The beginning of a longer name counts as one edit ("--sim-lat").
    if (bare.size() >= 3 && candidate.rfind(bare, 0) == 0) distance = std::min<size_t>(distance, 1);
    // A strictly closer name also clears a tie between farther ones.
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
      tie = false;
    } else if (distance == bestDistance && !best.empty()) {
      tie = true;
    }
  }
  return tie ? std::string() : best;
}

std::string TOptionParser::Suggestion(const std::string& name) const {
  // One name an option: its first that is longer than a letter.
  std::vector<std::string> names;
  std::vector<std::string> keys;
  for (const auto& [candidate, option] : names_) {
    if (option.refusal || Bare(candidate).size() < 2) continue;
    // One entry per key: two similar spellings of the same option would otherwise tie and suppress
    // the suggestion.
    if (std::find(keys.begin(), keys.end(), option.key) != keys.end()) continue;
    keys.push_back(option.key);
    names.push_back(candidate);
  }
  return ClosestName(name, names);
}

bool TOptionParser::Parse(const std::vector<std::string>& args, std::string& error) {
  values_.clear();
  givenAs_.clear();
  positional_.clear();
  missingValue_.clear();
  // Keeps an option's value; false when it has another one already.
  auto take = [&](const TOption& option, const std::string& name, const std::string& value) {
    std::vector<std::string>& values = values_[option.key];
    if (values.empty() || option.kind == TKind::Repeated) {
      values.push_back(value);
      // emplace leaves an existing entry alone, so the conflict message names the spelling that
      // came first.
      givenAs_.emplace(option.key, name);
      return true;
    }
    if (values.front() == value) return true;
    const std::string& first = givenAs_[option.key];
    error = (first == name ? name + " given twice" : first + " and " + name + " both given") + " (" + values.front() +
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
    if (arg.rfind("--", 0) == 0) {
      // The first '=' splits: "--define=a=b" gives the value "a=b", and "--output=" an empty value
      // that still counts as given.
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    const TOption* option = Find(name);
    // Tried only after the whole argument matched no name, so a declared "-part" wins over "-p"
    // with "art" joined.
    if (option == nullptr && arg[1] != '-' && arg.size() > 2) {
      const TOption* joined = Find(arg.substr(0, 2));
      if (joined != nullptr && joined->joined) {
        option = joined;
        name = arg.substr(0, 2);
        inlineValue = arg.substr(2);
      }
    }
    if (option == nullptr) {
      error = "unknown option '" + name + "'";
      if (const std::string near = Suggestion(name); !near.empty()) error += " (did you mean " + near + "?)";
      return false;
    }
    // Checked before any value is looked for, so the user reads the reason and not a complaint
    // about a missing value.
    if (option->refusal) {
      error = *option->refusal;
      return false;
    }
    if (option->kind == TKind::Flag) {
      if (inlineValue) {
        error = "option '" + name + "' takes no value";
        return false;
      }
      // The single empty string makes Has true; assigning instead of appending keeps a repeated
      // flag at one entry.
      values_[option->key] = {std::string()};
      continue;
    }
    // An inline value skips this check, so "--output=--wait" can pass a value that looks like an
    // option.
    if (!inlineValue && (i + 1 >= args.size() || NamesAnOption(args[i + 1]))) {
      missingValue_ = option->key;
      error = "option '" + name + "' needs a value";
      if (i + 1 < args.size()) error += ", but the option '" + args[i + 1] + "' follows it";
      return false;
    }
    // The increment consumes the next argument, which the check above has shown to exist.
    if (!take(*option, name, inlineValue ? *inlineValue : args[++i])) return false;
  }
  return true;
}

std::optional<std::string> TOptionParser::Get(const std::string& key) const {
  const auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> TOptionParser::All(const std::string& key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<uint32_t> ParseDecimal(const std::string& text, uint32_t low, uint32_t high) {
  // Ten digits are enough for 4294967295, and even 9999999999 fits the 64-bit sum, so the range
  // check sees the true value. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < low || v > high) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace fenwo
