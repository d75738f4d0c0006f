// The streams under the image-file routines: the buffered file stream and the memory
// stream.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fileformatreader/FileStream.h"
#include "fileformatreader/MemoryStream.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) >> 3);
  return s;
}

// A file well over one buffer long, read in every way the readers read.
TEST(FileStream, ReadsByteByByteAcrossBuffersAndInBlocks) {
  TTempDir dir;
  const size_t n = 3 * TFileStream::kBufferSize + 123;
  const std::string data = Pattern(n);
  WriteFile(dir / "f", data);
  TFileStream f;
  ASSERT_TRUE(f.OpenRead(dir / "f"));
  EXPECT_EQ(f.Size(), static_cast<int64_t>(n));
  std::string got;
  // Single bytes, then a record-sized piece, in turn, across every buffer boundary.
  while (f.Position() != f.Size()) {
    char c;
    ASSERT_EQ(f.Read(&c, 1), 1);
    got += c;
    char piece[77];
    const int32_t k = f.Read(piece, sizeof piece);
    got.append(piece, static_cast<size_t>(k));
    ASSERT_EQ(f.Position(), static_cast<int64_t>(got.size()));
  }
  EXPECT_TRUE(got == data);
  char c;
  EXPECT_EQ(f.Read(&c, 1), 0);  // at the end nothing more comes

  // Back to a place before the buffer, then one read of everything that remains (larger
  // than the buffer, so it goes straight into the caller's memory).
  f.SetPosition(10);
  std::string rest(n - 10, '\0');
  EXPECT_EQ(f.Read(rest.data(), static_cast<int32_t>(rest.size())), static_cast<int32_t>(rest.size()));
  EXPECT_TRUE(rest == data.substr(10));
  f.SetPosition(static_cast<int64_t>(n) - 2);
  char two[8];
  EXPECT_EQ(f.Read(two, 8), 2);
  EXPECT_EQ(std::string(two, 2), data.substr(n - 2));
  f.SetPosition(static_cast<int64_t>(n) + 5);
  EXPECT_EQ(f.Read(two, 1), 0);
}

TEST(FileStream, OpensOnlyRegularFiles) {
  TTempDir dir;
  TFileStream f;
  EXPECT_FALSE(f.OpenRead(""));
  EXPECT_FALSE(f.OpenRead(dir / "missing"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(f.OpenRead(dir.Path()));
  EXPECT_EQ(errno, EISDIR);
  // A pipe nobody writes to must not hold the open.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(f.OpenRead(dir / "fifo"));
  EXPECT_FALSE(f.OpenRead("/dev/null"));
  EXPECT_FALSE(f.IsOpen());
}

TEST(FileStream, WritesSmallPiecesThroughTheBuffer) {
  TTempDir dir;
  const std::string data = Pattern(2 * TFileStream::kBufferSize + 999);
  TFileStream f;
  ASSERT_TRUE(f.Create(dir / "out"));
  for (size_t at = 0; at < data.size(); at += 77) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(77, data.size() - at));
    ASSERT_EQ(f.Write(data.data() + at, n), n);
  }
  EXPECT_EQ(f.Size(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(f.Position(), static_cast<int64_t>(data.size()));
  // A piece larger than the buffer goes out at once.
  const std::string big = Pattern(TFileStream::kBufferSize + 1);
  EXPECT_EQ(f.Write(big.data(), static_cast<int32_t>(big.size())), static_cast<int32_t>(big.size()));
  EXPECT_TRUE(f.Close());
  EXPECT_TRUE(ReadFile(dir / "out") == data + big);
}

TEST(FileStream, CreateReplacesAnExistingFile) {
  TTempDir dir;
  WriteFile(dir / "out", "a longer old text");
  TFileStream f;
  ASSERT_TRUE(f.Create(dir / "out"));
  EXPECT_EQ(f.Write("new", 3), 3);
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(ReadFile(dir / "out"), "new");
}

TEST(FileStream, RefusedWriteIsReported) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TFileStream f;
  ASSERT_TRUE(f.Create("/dev/full"));
  EXPECT_EQ(f.Write("abc", 3), 3);  // buffered
  EXPECT_FALSE(f.Flush());
  EXPECT_EQ(f.Error(), ENOSPC);
  EXPECT_EQ(f.Write("abc", 3), 0);  // nothing more is taken after a failure
  EXPECT_FALSE(f.Close());
}

TEST(MemoryStream, ReadsWritesAndKeepsItsPosition) {
  TMemoryStream m("hello");
  EXPECT_EQ(m.Size(), 5);
  char buf[8];
  EXPECT_EQ(m.Read(buf, 1), 1);
  EXPECT_EQ(buf[0], 'h');
  EXPECT_EQ(m.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(m.Read(buf, 1), 0);
  m.SetPosition(3);
  EXPECT_EQ(m.Write("LOWORLD", 7), 7);
  EXPECT_EQ(m.Data(), "helLOWORLD");
  EXPECT_EQ(m.Position(), 10);
  m.SetPosition(12);
  EXPECT_EQ(m.Read(buf, 1), 0);
  EXPECT_EQ(m.Write("!", 1), 1);
  EXPECT_EQ(m.Data(), std::string("helLOWORLD\0\0!", 13));
}

}  // namespace
}  // namespace fenwo
