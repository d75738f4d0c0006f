#include "platform/OptionParser.h"

namespace fenwo {

TOptionParser& TOptionParser::Declare(const std::vector<std::string>& names, TKind kind) {
  if (names.empty()) return *this;
  for (const std::string& name : names) names_.push_back({name, TOption{names.front(), kind}});
  return *this;
}

TOptionParser& TOptionParser::Flag(const std::vector<std::string>& names) { return Declare(names, TKind::Flag); }

TOptionParser& TOptionParser::Option(const std::vector<std::string>& names) { return Declare(names, TKind::Value); }

TOptionParser& TOptionParser::Repeated(const std::vector<std::string>& names) {
  return Declare(names, TKind::Repeated);
}

const TOptionParser::TOption* TOptionParser::Find(const std::string& name) const {
  for (const auto& [n, option] : names_)
    if (n == name) return &option;
  return nullptr;
}

bool TOptionParser::Parse(const std::vector<std::string>& args, std::string& error) {
  values_.clear();
  givenAs_.clear();
  positional_.clear();
  // Keeps an option's value; false when it has another one already.
  auto take = [&](const TOption& option, const std::string& name, const std::string& value) {
    std::vector<std::string>& values = values_[option.key];
    if (values.empty() || option.kind == TKind::Repeated) {
      values.push_back(value);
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
    if (option->kind == TKind::Flag) {
      if (inlineValue) {
        error = "option '" + name + "' takes no value";
        return false;
      }
      values_[option->key] = {std::string()};
      continue;
    }
    if (!inlineValue && i + 1 >= args.size()) {
      error = "option '" + name + "' needs a value";
      return false;
    }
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
