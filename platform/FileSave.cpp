// The saving of files with POSIX calls: the system's part of the save that
// FileSaveCommon.cpp decides; a Win32 twin of this unit takes its place there.

#include "platform/FileSaveCommon.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/PathParts.h"

namespace fenwo::save_detail {
namespace {

// Links followed by hand before the chain counts as a loop, as the kernel counts.
constexpr int kMostLinks = 40;

// A failure with errno's number and text.
TSaveResult Fail(TSaveStage stage, int error) {
  if (error == 0) error = EIO;
  return SaveFailure(stage, error, std::strerror(error));
}

TSaveResult Refuse(int error) { return Fail(TSaveStage::Refused, error); }
TSaveResult WriteFailed(int error) { return Fail(TSaveStage::Write, error); }
TSaveResult LostBehindLink(int error) { return LinkLost(error, std::strerror(error)); }

// The folder a name lies in, with its separator, so that it opens as a folder only: "a/b"
// gives "a/" (where a is a file, "Not a directory"), "b" gives ".".
std::string FolderOfName(const std::string& path) {
  const std::string prefix = FolderPrefix(path);
  return prefix.empty() ? std::string(".") : prefix;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int OpenForWriting(const std::string& path) {
  // Not blocking on the open: a pipe without a reader fails at once (ENXIO) instead of
  // waiting for one; the descriptor blocks again for the writing.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Writes every byte in order from where the descriptor stands (no seeking, so that
// pipes take it too); 0, or the system's reason.
int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Closes a descriptor at the end of its scope unless Close took it first.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  ~TDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return fd_; }
  // 0, or the system's reason the last bytes could not be delivered.
  int Close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
  }

 private:
  int fd_;
};

// ---------------------------------------------------------------- temporary files

// The signals that end a program are held back while a temporary file is created and
// registered, so that no handler runs between the two.
class TStopSignalsHeld {
 public:
  TStopSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~TStopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TStopSignalsHeld(const TStopSignalsHeld&) = delete;
  TStopSignalsHeld& operator=(const TStopSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A new file beside the target, removed again unless it was renamed into place.
class TTemporaryFile {
 public:
  TTemporaryFile() = default;
  ~TTemporaryFile() { Discard(); }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  // Creates it under a name no one else uses; the umask applies to its mode as it would
  // to the target's own. False with errno set when the folder takes no new file.
  bool Create(const std::string& target) {
    TTempNames names(target);
    for (int attempt = 0; attempt < TTempNames::kAttempts; ++attempt) {
      std::string name = names.Next();
      TStopSignalsHeld held;
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd >= 0) {
        fd_ = fd;
        pending_.Hold(std::move(name));
        return true;
      }
      if (errno != EEXIST && errno != EINTR) return false;
    }
    errno = EEXIST;
    return false;
  }

  int Descriptor() const { return fd_; }
  const std::string& Name() const { return pending_.Name(); }

  // 0, or the system's reason the last bytes could not be delivered.
  int Close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
  }
  // It is in place under the target's name: nothing to remove any more.
  void Renamed() { pending_.Kept(); }
  void Discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    pending_.Remove();
  }

 private:
  int fd_ = -1;
  TPendingTemp pending_;
};

// ---------------------------------------------------------------- where the bytes go

// A link that leads to no file yet: the file its chain of links ends in, which a save
// creates as `>` would. Its folder must exist.
TPlan PlanDanglingLink(const std::string& name) {
  std::string at = name;
  for (int hop = 0; hop < kMostLinks; ++hop) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n < 0) return Refused(LostBehindLink(errno));
    if (n == 0 || static_cast<size_t>(n) >= sizeof target) return Refused(Refuse(ENAMETOOLONG));
    std::string next(target, static_cast<size_t>(n));
    if (next[0] != '/') next = FolderPrefix(at) + next;
    struct stat st {};
    if (::lstat(next.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        at = next;
        continue;
      }
      return Refused(ChangedMeanwhile());  // it was created while the chain was read
    }
    if (errno != ENOENT) return Refused(Refuse(errno));
    if (next.back() == '/') return Refused(IsAFolder());
    char* folder = ::realpath(FolderOfName(next).c_str(), nullptr);
    if (folder == nullptr) return Refused(Refuse(errno));
    std::string path = folder;
    std::free(folder);
    if (path.back() != '/') path += '/';
    return Planned(TWay::Create, path + BaseName(next));
  }
  return Refused(Refuse(ELOOP));
}

}  // namespace

TPlan PlanOnSystem(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) return Refused(Refuse(errno));
    if (name.back() == '/') return Refused(IsAFolder());
    return Planned(TWay::Create, name);
  }
  std::string path = name;
  if (S_ISLNK(st.st_mode)) {
    if (::stat(name.c_str(), &st) != 0) {
      if (errno == ENOENT) return PlanDanglingLink(name);
      return Refused(Refuse(errno));
    }
    if (S_ISREG(st.st_mode)) {
      // The file is replaced under its own name, never the link. Where that name cannot
      // be told (the file behind /dev/stdout was deleted), nothing is saved.
      char* real = ::realpath(name.c_str(), nullptr);
      if (real == nullptr) return Refused(LostBehindLink(errno));
      path = real;
      std::free(real);
      struct stat named {};
      if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || !SameFile(named, st)) {
        return Refused(LostBehindLink(ENOENT));
      }
    }
  }
  if (S_ISDIR(st.st_mode)) return Refused(IsAFolder());
  if (S_ISSOCK(st.st_mode)) return Refused(IsASocket());
  // A write-protected file is refused, as opening it for writing would be, although its
  // folder might let a new file be renamed over it. (Judged with the rights an open uses:
  // the effective ones.)
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Refused(Refuse(errno));
  if (!S_ISREG(st.st_mode)) return Planned(TWay::Stream, path, st);
  // Replacing would split a file of several names off from the others, or take a file of
  // someone else's over as the user's own.
  if (st.st_nlink > 1 || st.st_uid != ::geteuid()) return Planned(TWay::InPlace, path, st);
  return Planned(TWay::Replace, path, st);
}

TSaveResult CheckNewFileFolder(const std::string& path) {
  if (::faccessat(AT_FDCWD, FolderOfName(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) return Refuse(errno);
  return TSaveResult();
}

// ---------------------------------------------------------------- the three ways

namespace {

// The size limit and the disk's room, looked at before the old contents are touched.
int MakeRoom(int fd, size_t size) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    return EFBIG;
  }
#ifdef __linux__
  if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    return errno;
  }
#else
  (void)fd;
#endif
  return 0;
}

}  // namespace

TSaveResult WriteInPlace(const TPlan& plan, std::string_view bytes) {
  TDescriptor fd(OpenForWriting(plan.path));
  if (fd.Get() < 0) return Refuse(errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Refuse(errno);
  if (!S_ISREG(st.st_mode) || !SameFile(st, plan.found)) return ChangedMeanwhile();
  if (const int error = MakeRoom(fd.Get(), bytes.size()); error != 0) return WriteFailed(error);
  if (const int error = WriteAll(fd.Get(), bytes); error != 0) return WriteFailed(error);
  if (::ftruncate(fd.Get(), static_cast<off_t>(bytes.size())) != 0) return WriteFailed(errno);
  if (::fsync(fd.Get()) != 0) return WriteFailed(errno);
  if (const int error = fd.Close(); error != 0) return WriteFailed(error);
  return TSaveResult();
}

namespace {

// A reader that goes away must not end the program: its broken pipe is this save's
// error. SIGPIPE is held back while the bytes go out, and one they raised is taken off.
class TBrokenPipeHeld {
 public:
  TBrokenPipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~TBrokenPipeHeld() {
    sigset_t pending;
    if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const struct timespec now {};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  TBrokenPipeHeld(const TBrokenPipeHeld&) = delete;
  TBrokenPipeHeld& operator=(const TBrokenPipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool wasPending_ = false;
};

}  // namespace

TSaveResult WriteStream(const TPlan& plan, std::string_view bytes) {
  TDescriptor fd(OpenForWriting(plan.path));
  if (fd.Get() < 0) {
    if (errno == ENXIO && S_ISFIFO(plan.found.st_mode)) return NoReader();
    return Refuse(errno);
  }
  int error;
  {
    TBrokenPipeHeld held;
    error = WriteAll(fd.Get(), bytes);
  }
  if (error != 0) return WriteFailed(error);
  // A disk as a whole is flushed like a file; a terminal or a pipe has nothing to flush.
  if (S_ISBLK(plan.found.st_mode) && ::fsync(fd.Get()) != 0) return WriteFailed(errno);
  if (const int closeError = fd.Close(); closeError != 0) return WriteFailed(closeError);
  return TSaveResult();
}

namespace {

// Gives the new file the old one's group and permissions; false when the group cannot
// be kept (the user is no member of it), and the file is to be written in place instead.
bool KeepLooks(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    return false;
  }
  // After the group: a change of group clears the set-id bits.
  (void)::fchmod(fd, old.st_mode & 07777);
  return true;
}

// The name is still what the plan found: absent, or the same ordinary file. A link, a
// device or a pipe put there meanwhile is never renamed over.
bool StillAsPlanned(const TPlan& plan) {
  struct stat st {};
  if (::lstat(plan.path.c_str(), &st) != 0) return errno == ENOENT && plan.way == TWay::Create;
  return plan.way == TWay::Replace && S_ISREG(st.st_mode) && SameFile(st, plan.found);
}

// The rename itself on disk too; a folder that cannot be flushed still holds the file.
void SyncFolder(const std::string& path) {
  const int fd = ::open(FolderOfName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

TSaveResult WriteAndReplace(const TPlan& plan, std::string_view bytes) {
  TTemporaryFile temp;
  if (!temp.Create(plan.path)) {
    const int error = errno;
    // A folder that takes no new name: the file is written where it stands, as `>` would.
    if (plan.way == TWay::Replace && (error == EACCES || error == EPERM)) {
      return WriteInPlace(plan, bytes);
    }
    return Refuse(error);
  }
  if (plan.way == TWay::Replace && !KeepLooks(temp.Descriptor(), plan.found)) {
    temp.Discard();
    return WriteInPlace(plan, bytes);
  }
  if (const int error = WriteAll(temp.Descriptor(), bytes); error != 0) return WriteFailed(error);
  if (::fsync(temp.Descriptor()) != 0) return WriteFailed(errno);
  if (const int error = temp.Close(); error != 0) return WriteFailed(error);
  if (!StillAsPlanned(plan)) return ChangedMeanwhile();
  if (::rename(temp.Name().c_str(), plan.path.c_str()) != 0) return Refuse(errno);
  temp.Renamed();
  SyncFolder(plan.path);
  return TSaveResult();
}

void RemoveFileNow(const char* name) { ::unlink(name); }

}  // namespace fenwo::save_detail

namespace fenwo {

bool IsStandardOutput(const std::string& name) {
  struct stat named {};
  struct stat out {};
  if (name.empty() || ::stat(name.c_str(), &named) != 0 || ::fstat(STDOUT_FILENO, &out) != 0) return false;
  return named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

}  // namespace fenwo
