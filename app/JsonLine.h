#pragma once
// One JSON object on one line, built field by field, for --progress json.

#include <cstdint>
#include <string>

namespace fenwo {

class TJsonLine {
 public:
  TJsonLine& Add(const char* key, const std::string& value);
  TJsonLine& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
  TJsonLine& Add(const char* key, int64_t value);
  TJsonLine& Add(const char* key, uint32_t value) { return Add(key, static_cast<int64_t>(value)); }
  TJsonLine& Add(const char* key, int value) { return Add(key, static_cast<int64_t>(value)); }
  TJsonLine& Add(const char* key, double value);
  TJsonLine& Add(const char* key, bool value);
  TJsonLine& AddNull(const char* key);
  // A field whose value is another object.
  TJsonLine& Add(const char* key, const TJsonLine& object);

  // The object, without a line end.
  std::string Text() const { return "{" + fields_ + "}"; }

 private:
  TJsonLine& Raw(const char* key, const std::string& value);
  std::string fields_;
};

// text as a JSON string, quotes included. Bytes that are not UTF-8 (a file name in
// another encoding) become U+FFFD, so that the line stays valid JSON.
std::string JsonString(const std::string& text);

}  // namespace fenwo
