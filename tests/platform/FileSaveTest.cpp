// The one save routine, on real files in a scratch folder: what it writes, what it
// refuses, and that it never leaves a temporary file or replaces a link, a device or a
// pipe. Each save runs in a child process, so that a row can save as another user (the
// tests usually run as root, whom no permission stops) or under a file size limit.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSave.h"

namespace fenwo {
namespace {

namespace fs = std::filesystem;

std::string Payload(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One entry of the folder as the save found it or left it.
struct TEntry {
  mode_t mode = 0;
  ino_t ino = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t links = 0;
  std::string contents;  // of a regular file; where a link leads
  bool operator==(const TEntry&) const = default;
};
using TSnapshot = std::map<std::string, TEntry>;

// Who saves: the tests' own user, or one whom permissions stop (nobody, when the tests
// run as root).
struct TSaver {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  bool other = false;
};

TSaver Unprivileged() {
  TSaver saver;
  if (::geteuid() != 0) return saver;
  const passwd* nobody = ::getpwnam("nobody");
  saver.uid = nobody != nullptr ? nobody->pw_uid : 65534;
  saver.gid = nobody != nullptr ? nobody->pw_gid : 65534;
  saver.other = true;
  return saver;
}

// A folder for one test that another user may enter, with what a row put in it.
class TScratch {
 public:
  TScratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fenwo-save-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);
  }
  ~TScratch() {
    for (const int fd : fds_) ::close(fd);
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(path_, ec)) {
      if (e.is_directory(ec) && !e.is_symlink(ec)) ::chmod(e.path().c_str(), 0755);
    }
    fs::remove_all(path_, ec);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

  // Hands a file or folder to the saver (as root; anyone else owns it already).
  void Own(const std::string& name) {
    if (saver.other) (void)::lchown((*this / name).c_str(), saver.uid, saver.gid);
  }
  void Folder(const std::string& name, mode_t mode = 0755) {
    ::mkdir((*this / name).c_str(), 0755);
    Own(name);
    ::chmod((*this / name).c_str(), mode);
  }
  void File(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    WriteAll(*this / name, bytes);
    Own(name);
    ::chmod((*this / name).c_str(), mode);
  }
  void Link(const std::string& target, const std::string& name) {
    if (::symlink(target.c_str(), (*this / name).c_str()) != 0) throw std::runtime_error("symlink");
  }
  void KeepOpen(int fd) { fds_.push_back(fd); }

  // Every entry below the folder, links not followed.
  TSnapshot Snapshot() const {
    TSnapshot entries;
    for (const auto& e : fs::recursive_directory_iterator(path_)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      TEntry entry{st.st_mode, st.st_ino, st.st_uid, st.st_gid, st.st_nlink, {}};
      if (S_ISREG(st.st_mode)) entry.contents = ReadAll(e.path());
      if (S_ISLNK(st.st_mode)) entry.contents = fs::read_symlink(e.path()).string();
      entries[e.path().string().substr(path_.size() + 1)] = entry;
    }
    return entries;
  }

  TSaver saver;
  TSnapshot before;

 private:
  std::string path_;
  std::vector<int> fds_;
};

// What the child saw: the check beforehand and the save.
struct TOutcome {
  TSaveResult check;
  TSaveResult save;
  bool skipped = false;  // the saver could not reach the folder
};

// Runs the check and the save of bytes under name in a child process, as saver and under
// the size limit (0 for none).
TOutcome SaveInChild(const TScratch& scratch, const std::string& name, const std::string& bytes, rlim_t limit) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(pipeFds[0]);
    if (scratch.saver.other &&
        (::setgroups(0, nullptr) != 0 || ::setgid(scratch.saver.gid) != 0 || ::setuid(scratch.saver.uid) != 0)) {
      ::_exit(90);
    }
    if (::access(scratch.Path().c_str(), X_OK) != 0) ::_exit(91);
    if (limit != 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit fsize {};
      fsize.rlim_cur = fsize.rlim_max = limit;
      ::setrlimit(RLIMIT_FSIZE, &fsize);
    }
    const TSaveResult check = CheckSavePath(name);
    const TSaveResult save = SaveFile(name, bytes);
    std::ostringstream out;
    out << static_cast<int>(check.stage) << ' ' << check.error << ' ' << static_cast<int>(save.stage) << ' '
        << save.error << '\n'
        << check.reason << '\n'
        << save.reason << '\n';
    const std::string text = out.str();
    const bool sent = ::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 92);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  TOutcome outcome;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 91) {
    outcome.skipped = true;
    return outcome;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the saving child failed: status " + std::to_string(status));
  }
  std::istringstream in(text);
  int checkStage = 0;
  int saveStage = 0;
  in >> checkStage >> outcome.check.error >> saveStage >> outcome.save.error;
  in.ignore(1);
  std::getline(in, outcome.check.reason);
  std::getline(in, outcome.save.reason);
  outcome.check.stage = static_cast<TSaveStage>(checkStage);
  outcome.save.stage = static_cast<TSaveStage>(saveStage);
  return outcome;
}

const char* StageName(TSaveStage stage) {
  switch (stage) {
    case TSaveStage::Done: return "Done";
    case TSaveStage::Refused: return "Refused";
    case TSaveStage::Write: return "Write";
  }
  return "?";
}

const std::string kBytes = Payload(20000);

struct TSaveRow {
  const char* name;
  // Puts the files in place and gives the name to save to, or nothing when this
  // machine cannot make them (the row is then skipped).
  std::function<std::optional<std::string>(TScratch&)> place;
  TSaveStage stage;        // how the save ends
  const char* reasonPart;  // a part of its reason, or nullptr
  bool checkPasses;        // whether the check beforehand lets the save go ahead
  std::function<void(TScratch&, const TSnapshot&)> after = nullptr;  // what else holds
  bool unprivileged = false;                                         // saved by a user whom permissions stop
  bool needsRoot = false;                                            // only root can make the files
  rlim_t sizeLimit = 0;  // a file size limit, as a full disk would refuse the bytes
};

void PrintTo(const TSaveRow& row, std::ostream* out) { *out << row.name; }

class SaveTable : public ::testing::TestWithParam<TSaveRow> {};

TEST_P(SaveTable, SavesOrRefusesAndHarmsNothing) {
  const TSaveRow& row = GetParam();
  if (row.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "only root can make these files";
  TScratch scratch;
  if (row.unprivileged) scratch.saver = Unprivileged();
  const std::optional<std::string> placed = row.place(scratch);
  if (!placed) GTEST_SKIP() << "this machine cannot make the files";
  const std::string name = placed->empty() || (*placed)[0] == '/' ? *placed : scratch / *placed;
  scratch.before = scratch.Snapshot();

  const TOutcome outcome = SaveInChild(scratch, name, kBytes, row.sizeLimit);
  if (outcome.skipped) GTEST_SKIP() << "the unprivileged user cannot reach " << scratch.Path();
  const TSnapshot after = scratch.Snapshot();

  EXPECT_STREQ(StageName(outcome.save.stage), StageName(row.stage)) << outcome.save.reason;
  if (row.reasonPart != nullptr) {
    EXPECT_NE(outcome.save.reason.find(row.reasonPart), std::string::npos) << outcome.save.reason;
  }
  EXPECT_EQ(outcome.check.Ok(), row.checkPasses) << outcome.check.reason;
  if (!outcome.check.Ok() && outcome.save.stage == TSaveStage::Refused) {
    EXPECT_EQ(outcome.check.reason, outcome.save.reason) << "the check and the save judge alike";
  }
  // A save that did not go through leaves every file as it was, new ones included.
  if (outcome.save.stage != TSaveStage::Done) {
    EXPECT_TRUE(after == scratch.before) << "files changed";
  }
  // No temporary file is left, and no link, device or pipe is replaced or removed.
  for (const auto& [path, entry] : after) EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
  for (const auto& [path, entry] : scratch.before) {
    if (S_ISREG(entry.mode) || S_ISDIR(entry.mode)) continue;
    const auto now = after.find(path);
    ASSERT_NE(now, after.end()) << path << " is gone";
    EXPECT_EQ(now->second.mode & S_IFMT, entry.mode & S_IFMT) << path;
    EXPECT_EQ(now->second.ino, entry.ino) << path;
  }
  // Read through its name, a file saved to holds the bytes.
  struct stat st {};
  if (outcome.save.Ok() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_TRUE(ReadAll(name) == kBytes) << "the file does not hold the bytes";
  }
  if (row.after) row.after(scratch, after);
}

// The checks of the rows.
void ExpectSameFile(const TScratch& s, const TSnapshot& after, const std::string& name) {
  ASSERT_TRUE(after.count(name)) << name;
  EXPECT_EQ(after.at(name).ino, s.before.at(name).ino) << name << " was replaced, not written in place";
}
void ExpectNewFile(const TScratch& s, const TSnapshot& after, const std::string& name) {
  ASSERT_TRUE(after.count(name)) << name;
  EXPECT_NE(after.at(name).ino, s.before.at(name).ino) << name << " was written in place, not replaced";
}
void ExpectHolds(const TSnapshot& after, const std::string& name) {
  ASSERT_TRUE(after.count(name)) << name << " is missing";
  EXPECT_TRUE(S_ISREG(after.at(name).mode)) << name;
  EXPECT_TRUE(after.at(name).contents == kBytes) << name << " does not hold the bytes";
}

std::optional<std::string> Node(TScratch& s, const std::string& name, mode_t type, dev_t device) {
  if (::mknod((s / name).c_str(), type | 0666, device) != 0) return std::nullopt;
  return name;
}

// An open file that was deleted: /proc/self/fd/N leads to "name (deleted)".
std::string DeletedFileDescriptorLink(TScratch& s) {
  s.File("gone.bin", "old");
  const int fd = ::open((s / "gone.bin").c_str(), O_RDWR);
  s.KeepOpen(fd);
  ::unlink((s / "gone.bin").c_str());
  return "/proc/self/fd/" + std::to_string(fd);
}

const mode_t kUmask = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

std::vector<TSaveRow> Rows() {
  using S = TSaveStage;
  return {
      // Ordinary files: replaced whole, or not at all.
      {"NewFile", [](TScratch&) { return std::string("new.bin"); }, S::Done, nullptr, true,
       [](TScratch&, const TSnapshot& after) {
         ExpectHolds(after, "new.bin");
         EXPECT_EQ(after.at("new.bin").mode & 07777, 0666 & ~kUmask);
       }},
      {"ReplacedKeepingItsPermissions",
       [](TScratch& s) {
         s.File("old.bin", "old", 0640);
         return std::string("old.bin");
       },
       S::Done, nullptr, true,
       [](TScratch& s, const TSnapshot& after) {
         ExpectNewFile(s, after, "old.bin");
         EXPECT_EQ(after.at("old.bin").mode & 07777, 0640u);
       }},
      {"ShortWriteKeepsTheOldFile",
       [](TScratch& s) {
         s.File("old.bin", "precious");
         return std::string("old.bin");
       },
       S::Write, "File too large", true, nullptr, false, false, 1000},
      {"ShortWriteOfANewFileLeavesNothing", [](TScratch&) { return std::string("new.bin"); }, S::Write,
       "File too large", true, nullptr, false, false, 1000},
      {"MissingFolder", [](TScratch&) { return std::string("missing/new.bin"); }, S::Refused,
       "No such file or directory", false},
      {"AFolder",
       [](TScratch& s) {
         s.Folder("folder");
         return std::string("folder");
       },
       S::Refused, "Is a directory", false},
      {"ATrailingSlash", [](TScratch&) { return std::string("new/"); }, S::Refused, "Is a directory", false},
      {"NoName", [](TScratch&) { return std::string(); }, S::Refused, "No file name", false},

      // Files the user may write but not replace: written where they stand, as `>` does.
      {"WritableFileInAFolderTheUserCannotWrite",
       [](TScratch& s) {
         s.Folder("ro");
         s.File("ro/f.bin", "old");
         ::chmod((s / "ro").c_str(), 0555);
         return std::string("ro/f.bin");
       },
       S::Done, nullptr, true, [](TScratch& s, const TSnapshot& after) { ExpectSameFile(s, after, "ro/f.bin"); }, true},
      {"LongerFileInAFolderTheUserCannotWriteIsCut",
       [](TScratch& s) {
         s.Folder("ro");
         s.File("ro/f.bin", Payload(50000));
         ::chmod((s / "ro").c_str(), 0555);
         return std::string("ro/f.bin");
       },
       S::Done, nullptr, true,
       [](TScratch& s, const TSnapshot& after) {
         ExpectSameFile(s, after, "ro/f.bin");
         ExpectHolds(after, "ro/f.bin");
       },
       true},
      {"InPlaceBeyondTheSizeLimitLeavesTheFileAsItWas",
       [](TScratch& s) {
         s.Folder("ro");
         s.File("ro/f.bin", "precious");
         ::chmod((s / "ro").c_str(), 0555);
         return std::string("ro/f.bin");
       },
       S::Write, "File too large", true, nullptr, true, false, 1000},
      {"NewFileInAFolderTheUserCannotWrite",
       [](TScratch& s) {
         s.Folder("ro", 0555);
         return std::string("ro/new.bin");
       },
       S::Refused, "Permission denied", false, nullptr, true},
      {"WriteProtectedFile",
       [](TScratch& s) {
         s.Folder("own");
         s.File("own/f.bin", "precious", 0444);
         return std::string("own/f.bin");
       },
       S::Refused, "Permission denied", false, nullptr, true},
      {"SeveralHardLinks",
       [](TScratch& s) {
         s.File("a.bin", "old");
         ::link((s / "a.bin").c_str(), (s / "b.bin").c_str());
         return std::string("a.bin");
       },
       S::Done, nullptr, true,
       [](TScratch& s, const TSnapshot& after) {
         ExpectSameFile(s, after, "a.bin");
         ExpectHolds(after, "b.bin");
       }},
      {"OwnedByAnotherUser",
       [](TScratch& s) {
         s.saver = Unprivileged();
         s.File("theirs.bin", "old", 0666);
         s.saver = TSaver();  // root saves it
         return std::string("theirs.bin");
       },
       S::Done, nullptr, true,
       [](TScratch& s, const TSnapshot& after) {
         ExpectSameFile(s, after, "theirs.bin");
         EXPECT_NE(after.at("theirs.bin").uid, 0u) << "root took the file over";
       },
       false, true},
      {"ReplacedKeepingItsGroup",
       [](TScratch& s) {
         s.File("g.bin", "old", 0660);
         (void)::chown((s / "g.bin").c_str(), static_cast<uid_t>(-1), Unprivileged().gid);
         return std::string("g.bin");
       },
       S::Done, nullptr, true,
       [](TScratch& s, const TSnapshot& after) {
         ExpectNewFile(s, after, "g.bin");
         EXPECT_EQ(after.at("g.bin").gid, s.before.at("g.bin").gid);
         EXPECT_EQ(after.at("g.bin").mode & 07777, 0660u);
       },
       false, true},

      // Symbolic links stay links.
      {"LinkToAFile",
       [](TScratch& s) {
         s.File("real.bin", "old");
         s.Link("real.bin", "link.bin");
         return std::string("link.bin");
       },
       S::Done, nullptr, true, [](TScratch&, const TSnapshot& after) { ExpectHolds(after, "real.bin"); }},
      {"DanglingLinkCreatesItsTarget",
       [](TScratch& s) {
         s.Link("target.bin", "link.bin");
         return std::string("link.bin");
       },
       S::Done, nullptr, true, [](TScratch&, const TSnapshot& after) { ExpectHolds(after, "target.bin"); }},
      {"DanglingLinkIntoAnotherFolder",
       [](TScratch& s) {
         s.Folder("a");
         s.Folder("b");
         s.Link("../b/new.bin", "a/link.bin");
         return std::string("a/link.bin");
       },
       S::Done, nullptr, true, [](TScratch&, const TSnapshot& after) { ExpectHolds(after, "b/new.bin"); }},
      {"DanglingChainOfLinks",
       [](TScratch& s) {
         s.Link("second.bin", "first.bin");
         s.Link(s / "end.bin", "second.bin");
         return std::string("first.bin");
       },
       S::Done, nullptr, true, [](TScratch&, const TSnapshot& after) { ExpectHolds(after, "end.bin"); }},
      {"DanglingLinkIntoAMissingFolder",
       [](TScratch& s) {
         s.Link("nowhere/new.bin", "link.bin");
         return std::string("link.bin");
       },
       S::Refused, "No such file or directory", false},
      {"LinkLoop",
       [](TScratch& s) {
         s.Link("b.bin", "a.bin");
         s.Link("a.bin", "b.bin");
         return std::string("a.bin");
       },
       S::Refused, "Too many levels of symbolic links", false},
      {"LinkToAFolder",
       [](TScratch& s) {
         s.Folder("folder");
         s.Link("folder", "link");
         return std::string("link");
       },
       S::Refused, "Is a directory", false},
      // As /dev/stdout does when the file behind standard output was deleted.
      {"LinkToADeletedFile",
       [](TScratch& s) {
         s.Link(DeletedFileDescriptorLink(s), "stdout");
         return std::string("stdout");
       },
       S::Refused, "The file behind the link cannot be found", false},
      {"DescriptorOfADeletedFile", [](TScratch& s) { return DeletedFileDescriptorLink(s); }, S::Refused,
       "The file behind the link cannot be found", false},

      // Devices and pipes are written into and stay what they are.
      {"ADevice", [](TScratch& s) { return Node(s, "null", S_IFCHR, makedev(1, 3)); }, S::Done, nullptr, true},
      {"AFullDevice", [](TScratch& s) { return Node(s, "full", S_IFCHR, makedev(1, 7)); }, S::Write,
       "No space left on device", true},
      {"LinkToADevice",
       [](TScratch& s) {
         s.Link("/dev/null", "null");
         return std::string("null");
       },
       S::Done, nullptr, true},
      {"APipeWithoutAReader", [](TScratch& s) { return Node(s, "pipe", S_IFIFO, 0); }, S::Refused,
       "No process reads from the pipe", true},
      {"LinkToAPipeWithoutAReader",
       [](TScratch& s) {
         Node(s, "pipe", S_IFIFO, 0);
         s.Link("pipe", "link");
         return std::string("link");
       },
       S::Refused, "No process reads from the pipe", true},
      {"ASocket",
       [](TScratch& s) -> std::optional<std::string> {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         s.KeepOpen(fd);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = s / "socket";
         if (path.size() >= sizeof address.sun_path) return std::nullopt;
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
           return std::nullopt;
         }
         return std::string("socket");
       },
       S::Refused, "Is a socket", false},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- pipes

// Reads a pipe's reading end (non-blocking) until the writer is done and nothing is left.
std::string Drain(int fd, const std::atomic<bool>& writerDone) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const bool done = writerDone.load();
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (done) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct TPipeRow {
  const char* name;
  bool fifo;  // a named pipe in the folder, else a pipe reached as /proc/self/fd/N
};

void PrintTo(const TPipeRow& row, std::ostream* out) { *out << row.name; }

class SaveIntoAPipe : public ::testing::TestWithParam<TPipeRow> {};

// More bytes than a pipe holds: the save waits for the reader, writing in order.
TEST_P(SaveIntoAPipe, TheReaderGetsEveryByteInOrder) {
  TScratch scratch;
  int reader = -1;
  std::string name;
  int writer = -1;
  if (GetParam().fifo) {
    name = scratch / "pipe";
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
  } else {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    reader = fds[0];
    writer = fds[1];
    name = "/proc/self/fd/" + std::to_string(writer);
  }
  ASSERT_GE(reader, 0);
  const std::string bytes = Payload(1 << 20);
  std::atomic<bool> done{false};
  TSaveResult result;
  std::thread save([&] {
    result = SaveFile(name, bytes);
    if (writer >= 0) ::close(writer);
    done = true;
  });
  const std::string received = Drain(reader, done);
  save.join();
  ::close(reader);
  EXPECT_TRUE(result.Ok()) << result.reason;
  EXPECT_TRUE(received == bytes) << received.size() << " bytes arrived";
  if (GetParam().fifo) {
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveIntoAPipe,
                         ::testing::Values(TPipeRow{"NamedPipe", true}, TPipeRow{"PipeAsDescriptor", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that goes away makes the save fail; it does not end the program (which the
// broken pipe's signal would, as it does by default: the child sets that default).
TEST(SaveIntoAPipe, AReaderThatGoesAwayIsAnErrorNotTheEnd) {
  TScratch scratch;
  const std::string name = scratch / "pipe";
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    TSaveResult result;
    bool signalLeft = true;
    std::thread save([&] {
      result = SaveFile(name, Payload(1 << 20));
      sigset_t pending;
      sigpending(&pending);
      signalLeft = sigismember(&pending, SIGPIPE) == 1;
    });
    // Some bytes have arrived: the save is writing.
    char buffer[4096];
    while (::read(reader, buffer, sizeof buffer) <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(reader);
    save.join();
    if (result.stage != TSaveStage::Write || result.error != EPIPE) ::_exit(1);
    ::_exit(signalLeft ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the save did not fail with a broken pipe";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the broken pipe's signal is still pending";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------- signals

// A signal that ends the program in the middle of a save: its handler removes the
// temporary file. (The size limit's own signal stands for it: it comes in the middle of
// the writing, every time.)
TEST(SaveAndSignals, TheHandlerRemovesTheTemporaryFile) {
  TScratch scratch;
  const std::string name = scratch / "old.bin";
  WriteAll(name, "precious");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action {};
    action.sa_handler = [](int) {
      RemovePendingSaveTemp();
      ::_exit(3);
    };
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
    struct rlimit fsize {};
    fsize.rlim_cur = fsize.rlim_max = 1000;
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    (void)SaveFile(name, kBytes);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the signal did not come during the save";
  EXPECT_EQ(ReadAll(name), "precious");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(scratch.Path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"old.bin"}) << "a temporary file was left";
}

// With no save in progress there is nothing to remove, and nothing else is touched.
TEST(SaveAndSignals, NothingPendingAfterASave) {
  TScratch scratch;
  ASSERT_TRUE(SaveFile(scratch / "a.bin", kBytes).Ok());
  RemovePendingSaveTemp();
  EXPECT_TRUE(ReadAll(scratch / "a.bin") == kBytes);
}

}  // namespace
}  // namespace fenwo
