// The Intel HEX writer and the saving of images to files.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "fileformatreader/FileStream.h"
#include "fileformatreader/HexText.h"
#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/FileSave.h"

namespace fenwo {

namespace {

constexpr int kRecordBytes = 32;
// One data record: ':' LL AAAA TT, 32 bytes of two digits, CC, CR LF.
constexpr int kRecordBufferSize = 9 + 2 * kRecordBytes + 4;
constexpr char kEndOfFileRecord[] = ":00000001FF\r\n";

// Ends a record whose fields fill record[0, length), every byte of them put through sum:
// the checksum, then CR LF. Returns the length of the whole record.
int32_t EndRecord(char* record, int32_t length, const hextext::TRecordSum& sum) {
  PutHex(record + length, sum.IntelHexChecksum(), 2);
  record[length + 2] = '\r';
  record[length + 3] = '\n';
  return length + 4;
}

// Writes an address record (type 02 or 04) carrying one 16-bit value. In the word modes
// LL counts words, so the record says LL = 01, which is how the reader takes it there.
bool WriteAddressRecord(TStream& stream, int ll, int type, uint32_t value) {
  char record[17];
  hextext::TRecordSum sum;
  record[0] = ':';
  sum.Put(record + 1, ll);
  sum.PutWord(record + 3, 0);
  sum.Put(record + 7, type);
  sum.PutWord(record + 9, value);
  const int32_t length = EndRecord(record, 13, sum);
  return stream.Write(record, length) == length;
}

#ifdef _WIN32

// Saves bytes as the file name through the platform's save (on Windows it replaces a file
// with MoveFileExW and splits names at either separator): 0, -1 when the file system
// refused the data (errno holds why), or EFCreateError when the file could not be created.
int SaveBytes(const std::string& name, std::string_view bytes) {
  const TSaveResult result = SaveFile(name, bytes);
  switch (result.stage) {
    case TSaveStage::Done: return 0;
    case TSaveStage::Refused:
      throw EFCreateError("Cannot create file \"" + name + "\". " + result.reason);
    case TSaveStage::Write: break;
  }
  errno = result.error;
  return -1;
}

#else

std::string Reason(int error) { return std::strerror(error != 0 ? error : EIO); }

[[noreturn]] void ThrowCreateError(const std::string& name, int error) {
  throw EFCreateError("Cannot create file \"" + name + "\". " + Reason(error));
}

// Creates a new file beside target under a name no one else uses; the umask applies to
// its mode as it would to the file itself.
int CreateTemporaryBeside(const std::string& target, std::string& tempName) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::mt19937_64 random(std::random_device{}() ^
                         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFull));
    tempName = dir + "." + base.substr(0, 200) + suffix + ".tmp";
    const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || (errno != EEXIST && errno != EINTR)) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes through `write` straight into an existing file that is not a regular one.
int WriteInPlace(const std::string& name, const std::string& target,
                 const std::function<int(TStream&)>& write) {
  // Not blocking on the open: a pipe without a reader fails at once (ENXIO) instead of
  // waiting for one.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) ThrowCreateError(name, errno);
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  TFileStream stream;
  stream.AttachWrite(fd);
  int result = write(stream);
  if (!stream.Close() && result == 0) result = -1;
  if (result != 0) errno = stream.Error() != 0 ? stream.Error() : EIO;
  return result;
}

// Writes a file through `write` so that it appears complete or not at all: into a
// temporary file beside it, which is renamed over the target only when every byte is
// on disk. Returns write's result, or -1 when the file system refused the data (errno
// holds why); the target then stays as it was and the temporary file is removed.
int ReplaceFile(const std::string& name, const std::function<int(TStream&)>& write) {
  if (name.empty()) ThrowCreateError(name, ENOENT);
  std::string target = name;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace the file the link points to, not the link.
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) ThrowCreateError(name, EISDIR);
  if (target.back() == '/') ThrowCreateError(name, EISDIR);
  // A device, a pipe or a socket is written where it stands: there is no file to replace,
  // and a rename would put a plain file in its place (/dev/null among them).
  if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(name, target, write);
  // A write-protected file is refused, as opening it for writing would be, although the
  // folder would let a new file be renamed over it. (Judged with the rights an open
  // would use: the effective ones.)
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) ThrowCreateError(name, errno);

  std::string tempName;
  const int fd = CreateTemporaryBeside(target, tempName);
  if (fd < 0) ThrowCreateError(name, errno);
  // A replaced file keeps its permissions.
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);

  TFileStream stream;
  stream.AttachWrite(fd);
  int result = write(stream);
  int error = 0;
  if (result == 0 && !stream.Flush()) result = -1;
  if (result == 0 && ::fsync(fd) != 0) {
    error = errno;
    result = -1;
  }
  if (!stream.Close() && result == 0) result = -1;
  if (result != 0) {
    if (error == 0) error = stream.Error() != 0 ? stream.Error() : EIO;
    ::unlink(tempName.c_str());
    errno = error;
    return result;
  }
  if (::rename(tempName.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(tempName.c_str());
    ThrowCreateError(name, error);
  }
  return 0;
}

#endif

}  // namespace

int WriteIntelHex(TStream& stream, int mode, const TArrayOfByte& image) {
  const bool wordMode = mode == 16 || mode == 17;
  const int64_t unit = wordMode ? 2 : 1;  // bytes per address step
  const int64_t n = static_cast<int64_t>(image.size());
  // In the word modes an image of odd length ends in half a word; its partner is written
  // as erased flash (0xFF) so that no byte of the image is lost.
  const int64_t passes = wordMode ? n + (n & 1) : n;
  // Linear address records reach 4 G addresses; nothing this system holds comes near.
  if (passes / unit > 0xFFFFFFFFll) return -1;
  const int64_t segmentSpan = 0x10000 * unit;

  int64_t base = 0;  // byte index where the current segment starts
  char record[kRecordBufferSize];
  int count = 0;
  hextext::TRecordSum sum;
  for (int64_t i = 0; i <= passes; ++i) {
    const bool hasByte = i < passes;
    if (hasByte) {
      if (i - base >= segmentSpan) {
        const int64_t address = i / unit;
        const int addressLl = wordMode ? 1 : 2;
        bool written;
        if (address / 16 <= 0xFFFF) {
          const int64_t segment = address / 16;
          base = segment * 16 * unit;
          written = WriteAddressRecord(stream, addressLl, 0x02, static_cast<uint32_t>(segment));
        } else {
          // Beyond the 1 M addresses that segments reach: extended linear addresses.
          const int64_t upper = address >> 16;
          base = (upper << 16) * unit;
          written = WriteAddressRecord(stream, addressLl, 0x04, static_cast<uint32_t>(upper));
        }
        if (!written) return -1;
      }
      int64_t at = i;
      if (mode == 16) at = i ^ 1;
      const uint8_t byte = at < n ? image[static_cast<size_t>(at)] : ErasedByte;
      if (count == 0) {
        const int32_t offset = static_cast<int32_t>((i - base) / unit);
        sum = hextext::TRecordSum();
        record[0] = ':';
        sum.PutWord(record + 3, static_cast<uint32_t>(offset));
        sum.Put(record + 7, 0x00);  // data
      }
      sum.Put(record + 9 + 2 * count, byte);
      ++count;
    }
    const bool lastOfSegment = hasByte && i - base == segmentSpan - 1;
    if (count > 0 && (!hasByte || count == kRecordBytes || lastOfSegment)) {
      sum.Put(record + 1, static_cast<int>(count / unit));
      const int32_t length = EndRecord(record, 9 + 2 * count, sum);
      if (stream.Write(record, length) != length) return -1;
      count = 0;
    }
  }
  const int32_t eofLength = static_cast<int32_t>(sizeof kEndOfFileRecord - 1);
  return stream.Write(kEndOfFileRecord, eofLength) == eofLength ? 0 : -1;
}

#ifdef _WIN32

int SaveImage(const std::string& fileName, const std::string& image) {
  const TArrayOfByte bytes(image.begin(), image.end());
  TMemoryStream text;
  if (WriteIntelHex(text, 8, bytes) != 0) {
    errno = EFBIG;  // beyond what address records reach
    return -1;
  }
  return SaveBytes(ResolveFileName(fileName), text.Data());
}

int SaveRawImage(const std::string& fileName, const std::string& image) {
  return SaveBytes(fileName, image);
}

#else

int SaveImage(const std::string& fileName, const std::string& image) {
  const TArrayOfByte bytes(image.begin(), image.end());
  return ReplaceFile(ResolveFileName(fileName),
                     [&](TStream& stream) { return WriteIntelHex(stream, 8, bytes); });
}

int SaveRawImage(const std::string& fileName, const std::string& image) {
  return ReplaceFile(fileName, [&](TStream& stream) {
    constexpr size_t kChunk = 1 << 20;
    for (size_t at = 0; at < image.size(); at += kChunk) {
      const int32_t length = static_cast<int32_t>(image.size() - at < kChunk ? image.size() - at : kChunk);
      if (stream.Write(image.data() + at, length) != length) return -1;
    }
    return 0;
  });
}

#endif

}  // namespace fenwo
