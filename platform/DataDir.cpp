/*
 * Finds the data folder by starting from the running executable. ProgramDir asks the system for
 * the program's path and cuts off the file name, InstalledDataDir goes from there to the shared
 * folder, and DataDirHolding checks that folder before the build's. An empty string means "not
 * found" at every step and is passed on as such.
 */
#include "platform/DataDir.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/Win32Text.h"
#else
#include <unistd.h>
#endif

// The data folder as seen from the folder of the programs, as the installation lays
// them out.
#ifndef FENWO_DATA_FROM_BIN
#define FENWO_DATA_FROM_BIN "../share/fenwo-loader"
#endif

namespace fenwo {

namespace {

#ifdef _WIN32
// Names are UTF-8; the system takes them through its wide-character calls.
bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
#else
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}
#endif

std::string Absolute(const std::string& path) {
#ifdef _WIN32
  const std::wstring wide = WideFromUtf8(path);
  wchar_t full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
  // When the buffer is too small, n is the size needed, not the length written, so the path is
  // returned unchanged.
  return n > 0 && n < MAX_PATH * 4 ? Utf8FromWide(full, n) : path;
#else
  // realpath also resolves links and allocates the result, which is freed here after the copy.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
#endif
}

}  // namespace

std::string ProgramDir() {
  std::string path;
#ifdef _WIN32
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A cut-off name returns the full buffer size, so only a smaller n proves that the path is
    // whole.
    if (n < buffer.size()) {
      path = Utf8FromWide(buffer.data(), n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const size_t slash = path.find_last_of("\\/");
#else
  // The link names the executable itself, whatever the name or the folder it was
  // started by (a symbolic link in PATH, a relative path).
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return std::string();
    // readlink cuts silently and adds no terminator: a full buffer counts as cut, and the length
    // is passed explicitly.
    if (static_cast<size_t>(n) < buffer.size()) {
      path.assign(buffer.data(), static_cast<size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const size_t slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return std::string();
  // Keeps the slash of the root: "/prog" gives "/", while "/opt/bin/prog" gives "/opt/bin".
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string InstalledDataDir() {
  const std::string bin = ProgramDir();
  if (bin.empty()) return std::string();
  // With the default macro, "/opt/bin" becomes "/opt/bin/../share/fenwo-loader", which Absolute
  // shortens to "/opt/share/fenwo-loader" if no links are involved.
  const std::string data = bin + "/" FENWO_DATA_FROM_BIN;
  return IsDirectory(data) ? Absolute(data) : std::string();
}

std::string DataDirHolding(const std::string& name, const std::string& buildDir) {
  const std::string installed = InstalledDataDir();
  if (!installed.empty() && Exists(installed + "/" + name)) return installed;
  if (!buildDir.empty() && Exists(buildDir + "/" + name)) return buildDir;
  return std::string();
}

}  // namespace fenwo
