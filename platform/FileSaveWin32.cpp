// The saving of files with Win32 calls: the system's part of the save that
// FileSaveCommon.cpp decides, the twin of the POSIX unit, with the same promise in the
// system's terms.
// - An ordinary file, or one that does not exist yet, is written under a temporary name
//   beside it, flushed to disk and moved over it with MoveFileExW (replace existing,
//   write through), so the name holds the old file or the whole new one. The old file's
//   attributes (hidden, system, archive) go over to the new one.
// - A file of several names (hard links) is written where it stands, so that all of them
//   keep seeing the same file: first room for the bytes is made, then they go over the
//   old ones.
// - A device (NUL, CON, a COM port) or a pipe is written into, in order, and stays what
//   it is.
// - A symbolic link stays a link: the file it leads to is saved.
// File names are UTF-8 and go to the wide-character calls; both separators and drive
// letters split them.

#include "platform/FileSaveCommon.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <utility>

#include "platform/PathParts.h"
#include "platform/Win32Text.h"

namespace fenwo::save_detail {
namespace {

// A failure with the system's text for a Win32 error code.
TSaveResult Fail(TSaveStage stage, DWORD code) {
  return SaveFailure(stage, ErrnoFromWindowsError(code), WindowsErrorText(code));
}

TSaveResult Refuse(DWORD code) { return Fail(TSaveStage::Refused, code); }
TSaveResult WriteFailed(DWORD code) { return Fail(TSaveStage::Write, code); }

// Closes a handle at the end of its scope unless Close took it first.
class THandle {
 public:
  explicit THandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~THandle() {
    if (Valid()) ::CloseHandle(h_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // 0, or the system's reason the handle could not be closed.
  DWORD Close() {
    const HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
    return ::CloseHandle(h) ? 0 : GetLastError();
  }

 private:
  HANDLE h_;
};

// Writes every byte in order; 0, or the system's reason.
DWORD WriteAll(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
}

// A path that names a device rather than a file on a disk: NUL, CON, COM1, and every
// "\\.\" name (GetFullPathNameW gives the reserved names in that form).
bool IsDevicePath(const std::wstring& full) { return full.rfind(L"\\\\.\\", 0) == 0; }

std::wstring FullPath(const std::wstring& name) {
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return name;
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return name;
  full.resize(m);
  return full;
}

// The file a symbolic link (or a chain of them) leads to, as a plain path; empty when
// that cannot be told.
std::wstring FinalPath(const std::wstring& name) {
  THandle h(CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return std::wstring();
  const DWORD n = GetFinalPathNameByHandleW(h.Get(), nullptr, 0, FILE_NAME_NORMALIZED);
  if (n == 0) return std::wstring();
  std::wstring path(n, L'\0');
  const DWORD m = GetFinalPathNameByHandleW(h.Get(), path.data(), n, FILE_NAME_NORMALIZED);
  if (m == 0 || m >= n) return std::wstring();
  path.resize(m);
  // "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share" is "\\server\share".
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// ---------------------------------------------------------------- temporary files

// A new file beside the target, removed again unless it was moved into place. Opened so
// that the control handler may remove it while it is open.
class TTemporaryFile {
 public:
  TTemporaryFile() = default;
  ~TTemporaryFile() { Discard(); }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  // 0, or the system's reason the folder takes no new file.
  DWORD Create(const std::string& target) {
    TTempNames names(target);
    for (int attempt = 0; attempt < TTempNames::kAttempts; ++attempt) {
      std::wstring name = WideFromUtf8(names.Next());
      const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        handle_ = h;
        pending_.Hold(std::move(name));
        return 0;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
    }
    return ERROR_FILE_EXISTS;
  }

  HANDLE Handle() const { return handle_; }
  const std::wstring& Name() const { return pending_.Name(); }

  DWORD Close() {
    const HANDLE h = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return ::CloseHandle(h) ? 0 : GetLastError();
  }
  void Moved() { pending_.Kept(); }
  void Discard() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    }
    pending_.Remove();
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  TPendingTemp pending_;
};

// ---------------------------------------------------------------- where the bytes go

// How many names the file has; 1 where it cannot be told.
DWORD LinkCount(const std::wstring& path) {
  THandle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.Valid() || !GetFileInformationByHandle(h.Get(), &info)) return 1;
  return info.nNumberOfLinks;
}

}  // namespace

TPlan PlanOnSystem(const std::string& name) {
  const std::wstring wide = WideFromUtf8(name);
  if (wide.empty()) return Refused(Refuse(ERROR_INVALID_NAME));
  if (IsDevicePath(FullPath(wide))) return Planned(TWay::Stream, name);
  if (EndsInSeparator(name)) return Refused(IsAFolder());

  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return Refused(Refuse(error));
    return Planned(TWay::Create, name);
  }
  std::string path = name;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: the file it leads to is saved, the link stays.
    const std::wstring target = FinalPath(wide);
    if (target.empty()) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        return Refused(Refuse(error));
      }
      return Refused(LinkLost(ENOENT, WindowsErrorText(error)));
    }
    path = Utf8FromWide(target);
    attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Refused(Refuse(GetLastError()));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Refused(IsAFolder());
  // A write-protected file is refused, as opening it for writing would be.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return Refused(Refuse(ERROR_ACCESS_DENIED));
  if (LinkCount(WideFromUtf8(path)) > 1) return Planned(TWay::InPlace, path, attributes);
  return Planned(TWay::Replace, path, attributes);
}

TSaveResult CheckNewFileFolder(const std::string& path) {
  // The folder must exist.
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(FolderOf(path)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return Refuse(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Refuse(ERROR_DIRECTORY);
  return TSaveResult();
}

// ---------------------------------------------------------------- the three ways

TSaveResult WriteInPlace(const TPlan& plan, std::string_view bytes) {
  THandle h(CreateFileW(WideFromUtf8(plan.path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return Refuse(GetLastError());
  // Room first: a disk that is full fails here, before the old contents are touched.
  LARGE_INTEGER size{};
  size.QuadPart = static_cast<LONGLONG>(bytes.size());
  LARGE_INTEGER old{};
  if (GetFileSizeEx(h.Get(), &old) && size.QuadPart > old.QuadPart) {
    if (!SetFilePointerEx(h.Get(), size, nullptr, FILE_BEGIN) || !SetEndOfFile(h.Get())) {
      return WriteFailed(GetLastError());
    }
  }
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h.Get(), zero, nullptr, FILE_BEGIN)) return WriteFailed(GetLastError());
  if (const DWORD error = WriteAll(h.Get(), bytes); error != 0) return WriteFailed(error);
  if (!SetEndOfFile(h.Get())) return WriteFailed(GetLastError());
  if (!FlushFileBuffers(h.Get())) return WriteFailed(GetLastError());
  if (const DWORD error = h.Close(); error != 0) return WriteFailed(error);
  return TSaveResult();
}

TSaveResult WriteStream(const TPlan& plan, std::string_view bytes) {
  THandle h(CreateFileW(WideFromUtf8(plan.path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return Refuse(GetLastError());
  if (const DWORD error = WriteAll(h.Get(), bytes); error != 0) return WriteFailed(error);
  if (const DWORD error = h.Close(); error != 0) return WriteFailed(error);
  return TSaveResult();
}

namespace {

// The name is still what the plan found: absent, or an ordinary file (no folder or link
// put there meanwhile, which a move would take the place of).
bool StillAsPlanned(const TPlan& plan) {
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(plan.path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return GetLastError() == ERROR_FILE_NOT_FOUND && plan.way == TWay::Create;
  }
  return plan.way == TWay::Replace && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace

TSaveResult WriteAndReplace(const TPlan& plan, std::string_view bytes) {
  TTemporaryFile temp;
  if (const DWORD error = temp.Create(plan.path); error != 0) {
    // A folder that takes no new name: the file is written where it stands.
    if (plan.way == TWay::Replace && error == ERROR_ACCESS_DENIED) return WriteInPlace(plan, bytes);
    return Refuse(error);
  }
  if (const DWORD error = WriteAll(temp.Handle(), bytes); error != 0) return WriteFailed(error);
  if (!FlushFileBuffers(temp.Handle())) return WriteFailed(GetLastError());
  if (const DWORD error = temp.Close(); error != 0) return WriteFailed(error);
  if (!StillAsPlanned(plan)) return ChangedMeanwhile();
  const std::wstring target = WideFromUtf8(plan.path);
  if (plan.way == TWay::Replace) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    if ((plan.found & kKept) != 0) {
      (void)SetFileAttributesW(temp.Name().c_str(), plan.found & kKept);
    }
  }
  if (!MoveFileExW(temp.Name().c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Refuse(GetLastError());
  }
  temp.Moved();
  return TSaveResult();
}

void RemoveFileNow(const wchar_t* name) { DeleteFileW(name); }

}  // namespace fenwo::save_detail

namespace fenwo {

bool IsStandardOutput(const std::string& name) {
  if (name.empty()) return false;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  const std::wstring wide = WideFromUtf8(name);
  // The console's own names; a console is no file with an index to compare.
  if (GetFileType(out) == FILE_TYPE_CHAR)
    return _wcsicmp(wide.c_str(), L"CON") == 0 || _wcsicmp(wide.c_str(), L"CONOUT$") == 0;
  const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool same = GetFileInformationByHandle(h, &a) && GetFileInformationByHandle(out, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                    a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(h);
  return same;
}

}  // namespace fenwo
