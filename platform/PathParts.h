#pragma once
// The parts of a file name as the system splits them: the folder it lies in and its own
// name. On Windows both '\' and '/' separate folders and a drive ("C:") may stand in
// front ("C:out.hex" lies in the drive's current folder); elsewhere only '/' does.

#include <cstddef>
#include <string>
#include <string_view>

namespace fenwo {

#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// The separator the system writes between folders.
inline constexpr char kPathSeparator = kWindowsPaths ? '\\' : '/';

// Whether c separates folders in a path.
bool IsPathSeparator(char c, bool windows = kWindowsPaths);

// Where the path's own name begins: after its last separator, or after a drive's colon;
// 0 when the path holds neither.
size_t NameStart(std::string_view path, bool windows = kWindowsPaths);

// What stands in front of the name in the same folder: "a/b" gives "a/", "C:\t\b" gives
// "C:\t\", "C:b" gives "C:", "b" gives "".
std::string FolderPrefix(std::string_view path, bool windows = kWindowsPaths);

// The name itself: "C:\t\out.hex" gives "out.hex"; "" for a path that ends in a
// separator.
std::string BaseName(std::string_view path, bool windows = kWindowsPaths);

// The folder as a name that can be opened: the prefix without its last separator
// (except for a root: "/", "C:\"), "." for a name without a folder, "C:." for "C:b".
std::string FolderOf(std::string_view path, bool windows = kWindowsPaths);

// Whether the path ends in a separator (it names a folder, never a file).
bool EndsInSeparator(std::string_view path, bool windows = kWindowsPaths);

}  // namespace fenwo
