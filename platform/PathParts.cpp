/*
 * Splits a path by its text alone, without asking the system. NameStart finds the one cut that the
 * prefix, the name and the folder are all derived from, so prefix and name joined give the path
 * again. The windows argument picks the rules, so either set works on any system.
 */
#include "platform/PathParts.h"

namespace fenwo {

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:" in front of a Windows path; not "\\?\C:" or any other colon.
bool HasDrive(std::string_view path) { return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':'; }

}  // namespace

bool IsPathSeparator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

size_t NameStart(std::string_view path, bool windows) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1], windows)) return i;
  }
  // With no separator, a drive still counts as prefix: "C:b" is cut at 2.
  return windows && HasDrive(path) ? 2 : 0;
}

std::string FolderPrefix(std::string_view path, bool windows) {
  return std::string(path.substr(0, NameStart(path, windows)));
}

std::string BaseName(std::string_view path, bool windows) { return std::string(path.substr(NameStart(path, windows))); }

// For "C:\t\b" the prefix "C:\t\" shrinks to "C:\t"; for "C:\b" it is already at the root length
// of 3 and stays.
std::string FolderOf(std::string_view path, bool windows) {
  std::string prefix = FolderPrefix(path, windows);
  if (prefix.empty()) return ".";
  if (!IsPathSeparator(prefix.back(), windows)) return prefix + ".";  // "C:" alone
  // A root keeps its separator: "/", "C:\", "\".
  const size_t rootLength = windows && HasDrive(prefix) ? 3 : 1;
  while (prefix.size() > rootLength && IsPathSeparator(prefix.back(), windows)) prefix.pop_back();
  return prefix;
}

bool EndsInSeparator(std::string_view path, bool windows) {
  return !path.empty() && IsPathSeparator(path.back(), windows);
}

}  // namespace fenwo
