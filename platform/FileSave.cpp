// The saving of files with POSIX calls; a Win32 twin of this unit takes its place there.

#include "platform/FileSave.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace fenwo {
namespace {

constexpr const char* kNoNameText = "No file name";
constexpr const char* kNoReaderText = "No process reads from the pipe";
constexpr const char* kSocketText = "Is a socket";
constexpr const char* kChangedText = "The file changed while it was being saved";
constexpr const char* kLinkLostPrefix = "The file behind the link cannot be found (";
// Links followed by hand before the chain counts as a loop, as the kernel counts.
constexpr int kMostLinks = 40;

TSaveResult Fail(TSaveStage stage, int error, std::string reason = std::string()) {
  TSaveResult result;
  result.stage = stage;
  result.error = error != 0 ? error : EIO;
  result.reason = reason.empty() ? std::string(std::strerror(result.error)) : std::move(reason);
  return result;
}

TSaveResult Refuse(int error, std::string reason = std::string()) {
  return Fail(TSaveStage::Refused, error, std::move(reason));
}

std::string LinkLostText(int error) { return kLinkLostPrefix + std::string(std::strerror(error)) + ")"; }

TSaveResult WriteFailed(int error) { return Fail(TSaveStage::Write, error); }

// What stands in front of a name in the same folder: "a/b" gives "a/", "b" gives "".
std::string FolderPrefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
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

// ---------------------------------------------------------------- pending temporary files

// The temporary files of the saves in progress, where a signal handler can find them: a
// slot is free (0), being filled (1) or names a file to remove (2).
struct TPendingTemp {
  std::atomic<int> state{0};
  char name[PATH_MAX];
};
constexpr int kPendingSlots = 8;
TPendingTemp gPending[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

int RegisterPending(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = 0;
    if (!gPending[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gPending[i].name, name.c_str(), name.size() + 1);
    gPending[i].state.store(2);
    return i;
  }
  return -1;
}

void ReleasePending(int slot) {
  if (slot >= 0) gPending[slot].state.store(0);
}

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
    const std::string prefix = FolderPrefix(target) + "." + BaseName(target).substr(0, 200);
    std::mt19937_64 random(std::random_device{}() ^
                           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFull));
      const std::string name = prefix + suffix + ".tmp";
      TStopSignalsHeld held;
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd >= 0) {
        fd_ = fd;
        name_ = name;
        slot_ = RegisterPending(name_);
        return true;
      }
      if (errno != EEXIST && errno != EINTR) return false;
    }
    errno = EEXIST;
    return false;
  }

  int Descriptor() const { return fd_; }
  const std::string& Name() const { return name_; }

  // 0, or the system's reason the last bytes could not be delivered.
  int Close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
  }
  // It is in place under the target's name: nothing to remove any more.
  void Renamed() {
    name_.clear();
    ReleasePending(std::exchange(slot_, -1));
  }
  void Discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!name_.empty()) ::unlink(name_.c_str());
    name_.clear();
    ReleasePending(std::exchange(slot_, -1));
  }

 private:
  int fd_ = -1;
  std::string name_;
  int slot_ = -1;
};

// ---------------------------------------------------------------- where the bytes go

enum class TWay {
  Create,   // no file yet: a new one, renamed into place when complete
  Replace,  // an ordinary file of the user's own: replaced by a complete new one
  InPlace,  // a file that may be written but not replaced: written where it stands
  Stream,   // a device or a pipe: written into, in order
};

struct TPlan {
  TSaveResult refusal;  // Refused when the name cannot be saved to
  TWay way = TWay::Create;
  std::string path;   // what is opened or renamed over: the name or where its links lead
  struct stat st {};  // the existing file's (not for Create)
};

TPlan Refused(int error, std::string reason = std::string()) {
  TPlan plan;
  plan.refusal = Refuse(error, std::move(reason));
  return plan;
}

TPlan Planned(TWay way, std::string path, const struct stat& st = {}) {
  TPlan plan;
  plan.way = way;
  plan.path = std::move(path);
  plan.st = st;
  return plan;
}

// A link that leads to no file yet: the file its chain of links ends in, which a save
// creates as `>` would. Its folder must exist.
TPlan PlanDanglingLink(const std::string& name) {
  std::string at = name;
  for (int hop = 0; hop < kMostLinks; ++hop) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n < 0) {
      const int error = errno;
      return Refused(error, LinkLostText(error));
    }
    if (n == 0 || static_cast<size_t>(n) >= sizeof target) return Refused(ENAMETOOLONG);
    std::string next(target, static_cast<size_t>(n));
    if (next[0] != '/') next = FolderPrefix(at) + next;
    struct stat st {};
    if (::lstat(next.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        at = next;
        continue;
      }
      return Refused(EAGAIN, kChangedText);  // it was created while the chain was read
    }
    if (errno != ENOENT) return Refused(errno);
    if (next.back() == '/') return Refused(EISDIR);
    char* folder = ::realpath(FolderOf(next).c_str(), nullptr);
    if (folder == nullptr) return Refused(errno);
    std::string path = folder;
    std::free(folder);
    if (path.back() != '/') path += '/';
    return Planned(TWay::Create, path + BaseName(next));
  }
  return Refused(ELOOP);
}

// Decides how name is saved to; the same for the check and the save.
TPlan Plan(const std::string& name) {
  if (name.empty()) return Refused(ENOENT, kNoNameText);
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) return Refused(errno);
    if (name.back() == '/') return Refused(EISDIR);
    return Planned(TWay::Create, name);
  }
  std::string path = name;
  if (S_ISLNK(st.st_mode)) {
    if (::stat(name.c_str(), &st) != 0) {
      if (errno == ENOENT) return PlanDanglingLink(name);
      return Refused(errno);
    }
    if (S_ISREG(st.st_mode)) {
      // The file is replaced under its own name, never the link. Where that name cannot
      // be told (the file behind /dev/stdout was deleted), nothing is saved.
      char* real = ::realpath(name.c_str(), nullptr);
      if (real == nullptr) {
        const int error = errno;
        return Refused(error, LinkLostText(error));
      }
      path = real;
      std::free(real);
      struct stat named {};
      if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || !SameFile(named, st)) {
        return Refused(ENOENT, LinkLostText(ENOENT));
      }
    }
  }
  if (S_ISDIR(st.st_mode)) return Refused(EISDIR);
  if (S_ISSOCK(st.st_mode)) return Refused(ENXIO, kSocketText);
  // A write-protected file is refused, as opening it for writing would be, although its
  // folder might let a new file be renamed over it. (Judged with the rights an open uses:
  // the effective ones.)
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Refused(errno);
  if (!S_ISREG(st.st_mode)) return Planned(TWay::Stream, path, st);
  // Replacing would split a file of several names off from the others, or take a file of
  // someone else's over as the user's own.
  if (st.st_nlink > 1 || st.st_uid != ::geteuid()) return Planned(TWay::InPlace, path, st);
  return Planned(TWay::Replace, path, st);
}

// ---------------------------------------------------------------- the three ways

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

TSaveResult WriteInPlace(const TPlan& plan, std::string_view bytes) {
  TDescriptor fd(OpenForWriting(plan.path));
  if (fd.Get() < 0) return Refuse(errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Refuse(errno);
  if (!S_ISREG(st.st_mode) || !SameFile(st, plan.st)) return Refuse(EAGAIN, kChangedText);
  if (const int error = MakeRoom(fd.Get(), bytes.size()); error != 0) return WriteFailed(error);
  if (const int error = WriteAll(fd.Get(), bytes); error != 0) return WriteFailed(error);
  if (::ftruncate(fd.Get(), static_cast<off_t>(bytes.size())) != 0) return WriteFailed(errno);
  if (::fsync(fd.Get()) != 0) return WriteFailed(errno);
  if (const int error = fd.Close(); error != 0) return WriteFailed(error);
  return TSaveResult();
}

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

TSaveResult WriteStream(const TPlan& plan, std::string_view bytes) {
  TDescriptor fd(OpenForWriting(plan.path));
  if (fd.Get() < 0) {
    if (errno == ENXIO && S_ISFIFO(plan.st.st_mode)) return Refuse(ENXIO, kNoReaderText);
    return Refuse(errno);
  }
  int error;
  {
    TBrokenPipeHeld held;
    error = WriteAll(fd.Get(), bytes);
  }
  if (error != 0) return WriteFailed(error);
  // A disk as a whole is flushed like a file; a terminal or a pipe has nothing to flush.
  if (S_ISBLK(plan.st.st_mode) && ::fsync(fd.Get()) != 0) return WriteFailed(errno);
  if (const int closeError = fd.Close(); closeError != 0) return WriteFailed(closeError);
  return TSaveResult();
}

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
  return plan.way == TWay::Replace && S_ISREG(st.st_mode) && SameFile(st, plan.st);
}

// The rename itself on disk too; a folder that cannot be flushed still holds the file.
void SyncFolder(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

TSaveResult WriteAndRename(const TPlan& plan, std::string_view bytes) {
  TTemporaryFile temp;
  if (!temp.Create(plan.path)) {
    const int error = errno;
    // A folder that takes no new name: the file is written where it stands, as `>` would.
    if (plan.way == TWay::Replace && (error == EACCES || error == EPERM)) {
      return WriteInPlace(plan, bytes);
    }
    return Refuse(error);
  }
  if (plan.way == TWay::Replace && !KeepLooks(temp.Descriptor(), plan.st)) {
    temp.Discard();
    return WriteInPlace(plan, bytes);
  }
  if (const int error = WriteAll(temp.Descriptor(), bytes); error != 0) return WriteFailed(error);
  if (::fsync(temp.Descriptor()) != 0) return WriteFailed(errno);
  if (const int error = temp.Close(); error != 0) return WriteFailed(error);
  if (!StillAsPlanned(plan)) return Refuse(EAGAIN, kChangedText);
  if (::rename(temp.Name().c_str(), plan.path.c_str()) != 0) return Refuse(errno);
  temp.Renamed();
  SyncFolder(plan.path);
  return TSaveResult();
}

}  // namespace

TSaveResult CheckSavePath(const std::string& name) {
  const TPlan plan = Plan(name);
  if (!plan.refusal.Ok()) return plan.refusal;
  // A new file needs a folder that takes it; an existing one that cannot be replaced
  // is written in place.
  if (plan.way == TWay::Create && ::faccessat(AT_FDCWD, FolderOf(plan.path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return Refuse(errno);
  }
  return TSaveResult();
}

TSaveResult SaveFile(const std::string& name, std::string_view bytes) {
  const TPlan plan = Plan(name);
  if (!plan.refusal.Ok()) return plan.refusal;
  switch (plan.way) {
    case TWay::Create:
    case TWay::Replace: return WriteAndRename(plan, bytes);
    case TWay::InPlace: return WriteInPlace(plan, bytes);
    case TWay::Stream: return WriteStream(plan, bytes);
  }
  return Refuse(EINVAL);
}

void RemovePendingSaveTemp() {
  // Only calls that are safe in a signal handler: atomic loads and unlink.
  for (TPendingTemp& pending : gPending) {
    if (pending.state.load() == 2) ::unlink(pending.name);
  }
}

}  // namespace fenwo
