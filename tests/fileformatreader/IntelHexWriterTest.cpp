// The Intel HEX writer: its records, round trips through the reader in every mode,
// short writes, and saving to files without losing the file that was there.

#include <gtest/gtest.h>

// The saving cases work on POSIX files (permissions, links, devices, pipes); the Windows
// build has its own (tests/windows).
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/fileformatreader/RecordText.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

const std::string kEnd = ":00000001FF\r\n";

std::string Write(const TArrayOfByte& image, int mode = 8) {
  TMemoryStream stream;
  EXPECT_EQ(WriteIntelHex(stream, mode, image), 0);
  return stream.Data();
}

TArrayOfByte RandomImage(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  TArrayOfByte image(n);
  for (auto& b : image) b = static_cast<uint8_t>(random());
  // Erased runs as well: the writer must not skip them.
  for (size_t i = n / 3; i < n / 3 + n / 10; ++i) image[i] = 0xFF;
  return image;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));  // an unterminated tail, which the checks reject
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(WriteIntelHex, EmptyImageIsTheEndRecordAlone) { EXPECT_EQ(Write({}), kEnd); }

TEST(WriteIntelHex, OneByte) { EXPECT_EQ(Write({0x12}), ":0100000012ED\r\n" + kEnd); }

TEST(WriteIntelHex, ThirtyThreeBytes) {
  const std::vector<std::string> lines = Lines(Write(TArrayOfByte(33, 0xFF)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], testing::IntelRecord(0x0000, 0, std::vector<uint8_t>(32, 0xFF)));
  EXPECT_EQ(lines[1], ":01002000FFE0");
  EXPECT_EQ(lines[2] + "\r\n", kEnd);
}

// Every line is a well-formed upper-case record ending in CR LF, data records hold at
// most 32 bytes, and a segment record stands before each further 64 KiB.
TEST(WriteIntelHex, RecordsOfThreeSegments) {
  const TArrayOfByte image = RandomImage(0x20001, 1);
  const std::string text = Write(image);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 2048u + 1 + 2048 + 1 + 1 + 1);
  for (size_t k = 0; k < 2048; ++k) {
    ASSERT_EQ(lines[k].size(), 75u) << k;  // 77 with CR LF
    ASSERT_EQ(lines[k].substr(0, 9), ":20" + testing::Hex(static_cast<unsigned>(32 * k), 4) + "00") << k;
  }
  EXPECT_EQ(lines[2048], ":020000021000EC");
  EXPECT_EQ(lines[2049].substr(0, 9), ":20000000");
  EXPECT_EQ(lines[4097], ":020000022000DC");
  EXPECT_EQ(lines[4098], testing::IntelRecord(0, 0, {image[0x20000]}));
  EXPECT_EQ(lines[4099] + "\r\n", kEnd);
  for (const std::string& line : lines)
    for (char c : line) ASSERT_TRUE(c == ':' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << line;
}

TEST(WriteIntelHex, ExactlyOneSegmentHasNoSegmentRecord) {
  const std::string text = Write(TArrayOfByte(0x10000, 0));
  EXPECT_EQ(text.find(":02000002"), std::string::npos);
  EXPECT_EQ(Lines(text).size(), 2049u);
}

TEST(WriteIntelHex, WordModes) {
  EXPECT_EQ(Write({0x12, 0x34}, 16), ":010000003412B9\r\n" + kEnd);
  EXPECT_EQ(Write({0x12, 0x34}, 17), ":010000001234B9\r\n" + kEnd);
  // Sixteen words per record; the address counts words.
  const std::vector<std::string> lines = Lines(Write(TArrayOfByte(34, 0), 17));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 9), ":10000000");
  EXPECT_EQ(lines[1], testing::IntelWordRecord(0x10, 0, {0}));
}

TEST(WriteIntelHex, WordModeOddLengthEndsInAnErasedPartner) {
  EXPECT_EQ(Write({0x12, 0x34, 0x56}, 17), testing::IntelWordRecord(0, 0, {0x1234, 0x56FF}) + "\r\n" + kEnd);
  EXPECT_EQ(Write({0x12, 0x34, 0x56}, 16), testing::IntelWordRecord(0, 0, {0x3412, 0xFF56}) + "\r\n" + kEnd);
}

TEST(WriteIntelHex, AboveOneMegabyteUsesLinearAddresses) {
  const std::string text = Write(TArrayOfByte(0x100000 + 1, 0x00));
  EXPECT_NE(text.find(":02000002F0000C\r\n"), std::string::npos);  // the last segment that fits
  EXPECT_NE(text.find(":020000040010EA\r\n:0100000000FF\r\n" + kEnd), std::string::npos);
}

struct TRoundTrip {
  int mode;
  size_t length;
};

class RoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

TEST_P(RoundTrip, ReaderGivesBackTheImage) {
  const TRoundTrip& c = GetParam();
  const TArrayOfByte image = RandomImage(c.length, static_cast<unsigned>(c.length + c.mode));
  TMemoryStream stream(Write(image, c.mode));
  TArrayOfByte back;
  ASSERT_TRUE(ReadIntelHex(back, stream, c.mode, {}));
  TArrayOfByte expected = image;
  if (c.mode != 8 && c.length % 2 == 1) expected.push_back(0xFF);
  EXPECT_EQ(back.size(), expected.size());
  EXPECT_TRUE(back == expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RoundTrip,
                         ::testing::Values(TRoundTrip{8, 0}, TRoundTrip{8, 1}, TRoundTrip{8, 31}, TRoundTrip{8, 32},
                                           TRoundTrip{8, 8192}, TRoundTrip{8, 0x10001}, TRoundTrip{8, 0x30000},
                                           TRoundTrip{8, 0x100000 + 77}, TRoundTrip{16, 2}, TRoundTrip{16, 3},
                                           TRoundTrip{16, 8192}, TRoundTrip{16, 0x20002}, TRoundTrip{16, 0x200000 + 66},
                                           TRoundTrip{17, 2}, TRoundTrip{17, 33}, TRoundTrip{17, 0x20001},
                                           TRoundTrip{17, 0x50000}, TRoundTrip{17, 0x200000 + 6}),
                         [](const auto& info) {
                           return "Mode" + std::to_string(info.param.mode) + "Length" +
                                  std::to_string(info.param.length);
                         });

// A stream that takes a fixed number of bytes and then only part of the next write.
class TFullStream : public TStream {
 public:
  explicit TFullStream(int64_t room) : room_(room) {}
  int64_t Size() override { return written_; }
  int64_t Position() override { return written_; }
  void SetPosition(int64_t) override {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    ++writes_;
    if (short_) ++writesAfterShort_;
    const int32_t taken = count <= room_ ? count : static_cast<int32_t>(room_);
    room_ -= taken;
    written_ += taken;
    if (taken < count) short_ = true;
    return taken;
  }
  int writes_ = 0;
  int writesAfterShort_ = 0;
  int64_t written_ = 0;

 private:
  int64_t room_;
  bool short_ = false;
};

TEST(WriteIntelHex, ShortWriteStopsAtOnce) {
  const TArrayOfByte image = RandomImage(0x10040, 3);
  const size_t full = Write(image).size();
  // Cut inside the first record, at a record's end plus a little, inside the segment
  // record, and inside the end record.
  for (int64_t room : {int64_t{5}, int64_t{77 * 3 + 1}, int64_t{77 * 2048 + 3}, static_cast<int64_t>(full) - 1}) {
    TFullStream stream(room);
    EXPECT_EQ(WriteIntelHex(stream, 8, image), -1) << room;
    EXPECT_EQ(stream.writesAfterShort_, 0) << room;
    EXPECT_EQ(stream.written_, room);
  }
  TFullStream exact(static_cast<int64_t>(full));
  EXPECT_EQ(WriteIntelHex(exact, 8, image), 0);
}

#ifndef _WIN32

std::string Image(const TArrayOfByte& bytes) { return std::string(bytes.begin(), bytes.end()); }

class SaveImageTest : public ::testing::Test {
 protected:
  TTempDir dir_;
};

TEST_F(SaveImageTest, WritesTheIntelHexText) {
  const TArrayOfByte image = RandomImage(5000, 4);
  const std::string name = dir_ / "out.hex";
  EXPECT_EQ(SaveImage(name, Image(image)), 0);
  EXPECT_EQ(ReadFile(name), Write(image));
  EXPECT_EQ(LoadImage(name, {}), Image(image));
  // Nothing else is left in the folder.
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.hex"});
}

TEST_F(SaveImageTest, AbsoluteDirectiveAndReplacingKeepsThePermissions) {
  const std::string name = dir_ / "out.hex";
  WriteFile(name, "old contents");
  ::chmod(name.c_str(), 0640);
  EXPECT_EQ(SaveImage("ignored $ABSOLUTE " + name, "\x12"), 0);
  EXPECT_EQ(ReadFile(name), ":0100000012ED\r\n" + kEnd);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SaveImageTest, ThroughASymbolicLinkTheLinkStays) {
  const std::string real = dir_ / "real.hex";
  const std::string link = dir_ / "link.hex";
  WriteFile(real, "old");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  EXPECT_EQ(SaveImage(link, "\x12"), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(real), ":0100000012ED\r\n" + kEnd);
}

// A name that is a device or a pipe (/dev/null, /dev/stdout) is written into or
// refused, never replaced by a plain file.
TEST_F(SaveImageTest, IntoADeviceTheDeviceStays) {
  const std::string node = dir_ / "null";
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no right to make a device node";
  for (auto save : {&SaveImage, &SaveRawImage}) {
    EXPECT_EQ(save(node, "\x12"), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"null"});
  }
}

TEST_F(SaveImageTest, IntoAPipeThePipeStays) {
  const std::string fifo = dir_ / "pipe.hex";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No reader: refused at once, not waited for.
  EXPECT_THROW(SaveImage(fifo, "\x12"), EFCreateError);
  // With a reader the save goes through or fails; either way the pipe is still there.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  (void)SaveImage(fifo, "\x12");
  ::close(reader);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"pipe.hex"});
}

TEST_F(SaveImageTest, CreateFailureRaisesWithTheSystemsReason) {
  const std::string name = dir_ / "no-such-folder/out.hex";
  try {
    SaveImage(name, "\x12");
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + name + "\". No such file or directory");
  }
  EXPECT_THROW(SaveImage("", "\x12"), EFCreateError);
  EXPECT_THROW(SaveImage(dir_.Path(), "\x12"), EFCreateError);  // a folder
  EXPECT_TRUE(dir_.Entries().empty());
}

// A writable file in a folder that takes no new file is written where it stands, as a
// shell's `>` would write it; a new file there cannot be created.
TEST_F(SaveImageTest, ReadOnlyFolderWritesAWritableFileInPlace) {
  const std::string name = dir_ / "out.hex";
  WriteFile(name, "old contents");
  ::chmod(dir_.Path().c_str(), 0500);
  if (::access(dir_.Path().c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that write anywhere";
  EXPECT_EQ(SaveImage(name, "\x12"), 0);
  EXPECT_THROW(SaveImage(dir_ / "new.hex", "\x12"), EFCreateError);
  ::chmod(dir_.Path().c_str(), 0700);
  EXPECT_EQ(ReadFile(name), ":0100000012ED\r\n" + kEnd);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.hex"});
}

TEST_F(SaveImageTest, WriteProtectedFileIsRefused) {
  const std::string name = dir_ / "out.hex";
  WriteFile(name, "precious");
  ::chmod(name.c_str(), 0444);
  if (::access(name.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that write anywhere";
  EXPECT_THROW(SaveImage(name, "\x12"), EFCreateError);
  EXPECT_THROW(SaveRawImage(name, "\x12"), EFCreateError);
  EXPECT_EQ(ReadFile(name), "precious");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.hex"});
}

// The file system refuses the data midway (here: a file size limit, as a full disk
// would): the result is -1, the old file is untouched and no temporary file is left.
TEST_F(SaveImageTest, WriteFailingMidwayKeepsTheOldFile) {
  const std::string name = dir_ / "out.hex";
  WriteFile(name, "precious");
  const std::string image = Image(RandomImage(200000, 5));
  for (auto save : {&SaveImage, &SaveRawImage}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = 1000;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const int result = save(name, image);
      ::_exit(result == -1 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected -1 with EFBIG";
    EXPECT_EQ(ReadFile(name), "precious");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.hex"});
  }
}

TEST_F(SaveImageTest, RawImageIsTheBytesAsTheyAre) {
  const std::string image = Image(RandomImage(3 << 20, 6));  // larger than one write chunk
  const std::string name = dir_ / "out.bin";
  EXPECT_EQ(SaveRawImage(name, image), 0);
  EXPECT_TRUE(ReadFile(name) == image);
  EXPECT_EQ(SaveRawImage(name, ""), 0);
  EXPECT_EQ(ReadFile(name), "");
}

#endif

}  // namespace
}  // namespace fenwo
