#pragma once
// The file names and texts the form takes: names in UTF-8 on every system, as the
// views give them.

#include <filesystem>
#include <string>
#include <string_view>

namespace fenwo {

// A UTF-8 name as the file system's path, and back.
std::filesystem::path FormPath(const std::string& utf8);
std::string FormPathText(const std::filesystem::path& path);

// Whether the name is a file (not a folder), following links; whether anything is there.
bool IsFile(const std::string& name);
bool FileExists(const std::string& name);

// A save name with the saved format's suffix: a name whose own part has none (or ends
// in '.') gets ".hex"; others stay as they are.
std::string WithSaveSuffix(const std::string& name);

// Whether text is well-formed UTF-8 (no stray continuation bytes, no overlong forms, no
// surrogates), as a field's text always is.
bool IsUtf8(std::string_view text);

// Whether text could have been typed into a one-line field: UTF-8 without control
// characters (a line break, a NUL).
bool IsFieldText(std::string_view text);

}  // namespace fenwo
