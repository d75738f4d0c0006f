// The Windows platform layer on the system's own calls (run under wine): saving files
// (binary, replacing, every form of path, devices, links, refusals), reading image files,
// the serial port's names and errors, and the texts between UTF-8 and the wide calls.

#include <gtest/gtest.h>

#include <windows.h>
// windows.h names LoadImageA LoadImage; the image files' LoadImage is meant here.
#undef LoadImage

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "fileformatreader/FileStream.h"
#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/FileSave.h"
#include "platform/SerialPort.h"
#include "platform/Win32Text.h"

namespace fenwo {
namespace {

// Bytes that text mode would change: CR, LF, CR LF, ^Z, NUL.
const std::string kTextModeBytes("\x1a\r\n\r\r\n\n\x1a\x00\xff\x0d", 11);

// A folder of its own under the system's temporary folder, as a Windows path with
// backslashes and a drive letter, removed with everything in it at the end.
class TWinDir {
 public:
  // Tries up to 100 names and keeps the first that CreateDirectoryW accepts. That call fails on a
  // name already taken, so two tests cannot share a folder even when the tick count has not moved
  // on.
  TWinDir() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    for (int i = 0; path_.empty() && i < 100; ++i) {
      // GetTempPathW ends its result with a backslash, so none is added. With process 1234 and
      // tick 5000 the names run fenwo-win-1234-5000, fenwo-win-1234-5001 and so on.
      const std::wstring candidate = std::wstring(temp) + L"fenwo-win-" + std::to_wstring(GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(GetTickCount() + i);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = Utf8FromWide(candidate);
    }
  }
  ~TWinDir() { Remove(WideFromUtf8(path_)); }
  TWinDir(const TWinDir&) = delete;
  TWinDir& operator=(const TWinDir&) = delete;

  // Joins with one backslash; the name may hold further folders, as in "sub\\a.bin".
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
  const std::string& Path() const { return path_; }

  // The names in the folder, hidden ones included.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(WideFromUtf8(path_ + "\\*").c_str(), &found);
    // An empty folder still lists "." and "..", so this path means the folder could not be
    // searched. The caller gets the same empty list in both cases.
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Utf8FromWide(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
  }

 private:
  // Deletes depth first, because RemoveDirectoryW takes only an empty folder.
  static void Remove(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        // Without this the recursion would re-enter the same folder or climb to its parent. In a
        // do-while, continue still runs FindNextFileW, so the walk moves on.
        if (name == L"." || name == L"..") continue;
        const std::wstring full = dir + L"\\" + name;
        // DeleteFileW refuses a read-only file, and one test leaves such a file behind.
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          Remove(full);
        } else {
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(h, &found));
      FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
  }

  // UTF-8, without a closing backslash; empty until a folder has been created. It turns wide only
  // at the system calls.
  std::string path_;
};

// Reads through the system calls rather than TFileStream, so a saved file is judged independently
// of the project's own reader. A file that cannot be opened gives a marker text, which makes the
// comparison fail with the name in its message.
std::string ReadAll(const std::string& name) {
  const HANDLE h = CreateFileW(WideFromUtf8(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<cannot open " + name + ">";
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  CloseHandle(h);
  return bytes;
}

// True for folders too, since only the presence of attributes is asked.
bool Exists(const std::string& name) {
  return GetFileAttributesW(WideFromUtf8(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---------------------------------------------------------------- saving

TEST(WinSaveFile, WritesEveryByteAsItIs) {
  TWinDir dir;
  ASSERT_TRUE(SaveFile(dir / "out.bin", kTextModeBytes).Ok());
  EXPECT_EQ(ReadAll(dir / "out.bin"), kTextModeBytes);
  // The exact list also shows that no temporary file stays beside the target.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bin"});
}

TEST(WinSaveFile, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  TWinDir dir;
  // The first contents are far longer than the second: a write over the old bytes without cutting
  // the file would leave "short" followed by 4995 letters.
  ASSERT_TRUE(SaveFile(dir / "out.bin", std::string(5000, 'a')).Ok());
  ASSERT_TRUE(SaveFile(dir / "out.bin", "short").Ok());
  EXPECT_EQ(ReadAll(dir / "out.bin"), "short");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bin"});
}

TEST(WinSaveFile, ReplacedFileKeepsItsHiddenAttribute) {
  TWinDir dir;
  ASSERT_TRUE(SaveFile(dir / "out.bin", "one").Ok());
  // A fresh file put in the old one's place would not be hidden by itself, so the save has to
  // carry the attribute over.
  SetFileAttributesW(WideFromUtf8(dir / "out.bin").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(SaveFile(dir / "out.bin", "two").Ok());
  EXPECT_EQ(ReadAll(dir / "out.bin"), "two");
  // Only the one bit is tested, as the system may set others, such as the archive bit.
  EXPECT_NE(GetFileAttributesW(WideFromUtf8(dir / "out.bin").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// Every spelling of a folder: backslashes, slashes, both, and a name relative to the
// current folder of a drive ("C:name").
TEST(WinSaveFile, EveryFormOfPathKeepsItsFolder) {
  TWinDir dir;
  ASSERT_TRUE(CreateDirectoryW(WideFromUtf8(dir / "sub").c_str(), nullptr));
  std::string slashes = dir.Path();
  for (char& c : slashes) c = c == '\\' ? '/' : c;
  const std::vector<std::string> names = {dir / "sub\\a.bin", slashes + "/sub/b.bin", slashes + "\\sub/c.bin"};
  for (const std::string& name : names) {
    const TSaveResult result = SaveFile(name, kTextModeBytes);
    EXPECT_TRUE(result.Ok()) << name << ": " << result.reason;
  }
  // A name such as "C:d.bin" has no separator after the colon and is resolved against the current
  // folder of that drive, so d.bin must land in sub.
  ASSERT_TRUE(SetCurrentDirectoryW(WideFromUtf8(dir / "sub").c_str()));
  const std::string drive = dir.Path().substr(0, 2);  // "C:"
  EXPECT_TRUE(SaveFile(drive + "d.bin", kTextModeBytes).Ok());
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Leaves the test's folder again, because Windows does not remove a folder that is a process's
  // current one.
  SetCurrentDirectoryW(temp);
  std::vector<std::string> got = dir.Names();
  // Nothing but sub may stand at the top: a misread folder part would have put a file here.
  EXPECT_EQ(got, std::vector<std::string>{"sub"});
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
    // The / binds before the +, so this is the folder's path, then "sub\\", then the name.
    EXPECT_EQ(ReadAll(dir / "sub\\" + name), kTextModeBytes) << name;
  }
}

TEST(WinSaveFile, NamesWithCharactersBeyondAscii) {
  TWinDir dir;
  // The literal is split after \x9F because a hex escape takes in as many hex digits as follow,
  // and the "e" would count as one.
  const std::string name = dir /
                           "gr\xC3\xB6\xC3\x9F"
                           "e-\xE2\x82\xAC.bin";  // größe-€.bin
  ASSERT_TRUE(SaveFile(name, kTextModeBytes).Ok());
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"gr\xC3\xB6\xC3\x9F"
                                                  "e-\xE2\x82\xAC.bin"});
  TFileStream file;
  ASSERT_TRUE(file.OpenRead(name));
  EXPECT_EQ(file.Size(), static_cast<int64_t>(kTextModeBytes.size()));
}

TEST(WinSaveFile, NulTakesEverythingAndStaysADevice) {
  TWinDir dir;
  // With the test's folder current, a bare NUL mistaken for a plain file name would show up in the
  // listing below.
  ASSERT_TRUE(SetCurrentDirectoryW(WideFromUtf8(dir.Path()).c_str()));
  EXPECT_TRUE(SaveFile("NUL", kTextModeBytes).Ok());
  EXPECT_TRUE(SaveFile("nul", kTextModeBytes).Ok());
  EXPECT_TRUE(CheckSavePath("NUL").Ok());
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  SetCurrentDirectoryW(temp);
  EXPECT_TRUE(dir.Names().empty());
}

struct TRefusal {
  const char* name;  // in the test's folder
  // The errno value expected in the result of SaveFile.
  int error;
};

TEST(WinSaveFile, RefusalsNameTheReasonAndChangeNothing) {
  TWinDir dir;
  ASSERT_TRUE(CreateDirectoryW(WideFromUtf8(dir / "folder").c_str(), nullptr));
  ASSERT_TRUE(SaveFile(dir / "readonly.bin", "old").Ok());
  SetFileAttributesW(WideFromUtf8(dir / "readonly.bin").c_str(), FILE_ATTRIBUTE_READONLY);
  const TRefusal cases[] = {
      {"missing\\out.bin", ENOENT},
      {"folder", EISDIR},
      {"folder\\", EISDIR},
      {"readonly.bin", EACCES},
  };
  // CheckSavePath and SaveFile must agree on each case, so that a name refused beforehand is also
  // refused at the save. The folder appears with and without a closing backslash, and both forms
  // must give EISDIR.
  for (const TRefusal& c : cases) {
    const TSaveResult check = CheckSavePath(dir / c.name);
    EXPECT_EQ(check.stage, TSaveStage::Refused) << c.name;
    const TSaveResult save = SaveFile(dir / c.name, "new");
    EXPECT_EQ(save.stage, TSaveStage::Refused) << c.name;
    EXPECT_EQ(save.error, c.error) << c.name;
    EXPECT_FALSE(save.reason.empty()) << c.name;
    EXPECT_NE(save.reason.back(), '\n') << c.name;
  }
  // The folder is what is missing here, so the text is the one for a path not found, not for a
  // file not found.
  EXPECT_EQ(CheckSavePath(dir / "missing\\out.bin").reason, WindowsErrorText(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(ReadAll(dir / "readonly.bin"), "old");
  EXPECT_EQ(CheckSavePath("").reason, "No file name");
  EXPECT_TRUE(CheckSavePath(dir / "new.bin").Ok());
  // Checking a good name must not create the file.
  EXPECT_FALSE(Exists(dir / "new.bin"));
}

// Moving a new file over one.bin would cut the link and leave "old contents" under two.bin. Both
// names must show the new bytes, so the save has to write into the existing file.
TEST(WinSaveFile, FileOfTwoNamesIsWrittenWhereItStands) {
  TWinDir dir;
  ASSERT_TRUE(SaveFile(dir / "one.bin", "old contents").Ok());
  // Not all file systems know hard links, so a failure here skips the test.
  if (!CreateHardLinkW(WideFromUtf8(dir / "two.bin").c_str(), WideFromUtf8(dir / "one.bin").c_str(), nullptr)) {
    GTEST_SKIP() << "no hard links here";
  }
  ASSERT_TRUE(SaveFile(dir / "one.bin", kTextModeBytes).Ok());
  EXPECT_EQ(ReadAll(dir / "one.bin"), kTextModeBytes);
  EXPECT_EQ(ReadAll(dir / "two.bin"), kTextModeBytes);
}

TEST(WinSaveImage, IntelHexLinesEndInOneCrLf) {
  TWinDir dir;
  ASSERT_EQ(SaveImage(dir / "out.hex", kTextModeBytes), 0);
  // The record holds 0B (11) bytes at address 0000. Count, address, type and data add up to 190
  // hex; the low byte 90 negated gives the checksum 70. A text-mode write would turn each line end
  // into CR CR LF.
  EXPECT_EQ(ReadAll(dir / "out.hex"), ":0B0000001A0D0A0D0D0A0A1A00FF0D70\r\n:00000001FF\r\n");
  // Where SaveFile returns a refusal, SaveImage throws.
  EXPECT_THROW(SaveImage(dir / "missing\\out.hex", kTextModeBytes), EFCreateError);
}

// ---------------------------------------------------------------- reading

TEST(WinFileStream, ReadsPastCtrlZAndKeepsCrLf) {
  TWinDir dir;
  ASSERT_TRUE(SaveFile(dir / "raw.bin", kTextModeBytes).Ok());
  // The first byte is ^Z, which a text-mode read takes for the end of the file, so such a read
  // would give nothing.
  EXPECT_EQ(LoadImage(dir / "raw.bin", nullptr), kTextModeBytes);
  TFileStream file;
  ASSERT_TRUE(file.OpenRead(dir / "raw.bin"));
  // Asks for 15 bytes of an 11-byte file: the short count must come back, not an error.
  std::string bytes(kTextModeBytes.size() + 4, '\0');
  EXPECT_EQ(file.Read(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(kTextModeBytes.size()));
}

TEST(WinFileStream, FoldersAndDevicesAreNoImageFiles) {
  TWinDir dir;
  TFileStream file;
  EXPECT_FALSE(file.OpenRead(dir.Path()));
  // errno is read directly after each open, before another call can change it.
  EXPECT_EQ(errno, EISDIR);
  // NUL is a valid target for saving but is refused as a source.
  EXPECT_FALSE(file.OpenRead("NUL"));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(file.OpenRead(dir / "missing.bin"));
  EXPECT_EQ(errno, ENOENT);
}

// An avr-gcc program (the fuzz seed, built for the ATtiny85) loads on Windows as on
// Linux: its flash is what avr-objcopy -O ihex gives for it, and its device is told.
TEST(WinElf, ReadsAnAvrGccProgramAndItsDevice) {
  const std::string elf = std::string(FENWO_SOURCE_DIR) + "/fuzz/corpus/elf/blink-attiny85";
  // Four records of 16 bytes and one of 12 cover addresses 0000 to 004B, 76 bytes in all.
  TMemoryStream objcopy(
      ":100000000EC015C014C013C012C011C010C00FC064\n"
      ":100010000EC00DC00CC00BC00AC009C008C011241E\n"
      ":100020001FBECFE5D2E0DEBFCDBF02D00DC0E8CF0E\n"
      ":10003000BC9A90E188B3892788BBE7EAF1E631975B\n"
      ":0C004000F1F700C00000F6CFF894FFCFED\n"
      ":00000001FF\n");
  TArrayOfByte expected;
  ASSERT_TRUE(ReadIntelHex(expected, objcopy, 8, nullptr));
  const std::string image = LoadImage(elf, nullptr);
  EXPECT_EQ(image, std::string(expected.begin(), expected.end()));

  // LoadImage returns only the bytes, so the file is read again through ReadElf to get the device
  // name.
  TFileStream file;
  ASSERT_TRUE(file.OpenRead(elf));
  TArrayOfByte read;
  std::string builtFor;
  ASSERT_TRUE(ReadElf(read, file, {}, &builtFor));
  EXPECT_EQ(builtFor, "attiny85");
}

// ---------------------------------------------------------------- the serial port

TEST(WinSerialPort, BareComNameOpensTheDevicePathAndSaysWhyItFailed) {
  TSerialPort port;
  EXPECT_FALSE(port.Open("COM199"));
  EXPECT_EQ(port.LastError().rfind("\\\\.\\COM199: ", 0), 0u) << port.LastError();
  EXPECT_FALSE(port.Open("\\\\.\\COM199"));
  EXPECT_EQ(port.LastError().rfind("\\\\.\\COM199: ", 0), 0u) << port.LastError();
  EXPECT_FALSE(port.IsOpen());
}

TEST(WinSerialPort, FilesAndDevicesThatAreNoPortAreRefused) {
  TWinDir dir;
  ASSERT_TRUE(SaveFile(dir / "file.bin", "x").Ok());
  // Both names can be opened as files, so a successful open alone does not make a port.
  for (const std::string& name : {std::string("NUL"), dir / "file.bin"}) {
    TSerialPort port;
    EXPECT_FALSE(port.Open(name)) << name;
    EXPECT_NE(port.LastError().find("not a serial port"), std::string::npos) << port.LastError();
    EXPECT_FALSE(port.IsOpen());
  }
}

// ---------------------------------------------------------------- texts

TEST(WinText, Utf8AndWideRoundTrip) {
  const std::string text =
      "gr\xC3\xB6\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9F\x94\x8C";
  const std::wstring wide = WideFromUtf8(text);
  // Six letters and signs, two spaces and two units for the plug make 10, from 16 bytes of UTF-8.
  EXPECT_EQ(wide.size(), 10u);  // the plug is two UTF-16 units
  EXPECT_EQ(Utf8FromWide(wide), text);
  // MultiByteToWideChar fails on a length of 0, so empty text is a case of its own.
  EXPECT_EQ(WideFromUtf8(""), L"");
}

// The system's own messages usually end in a full stop and CR LF; both must be gone so that the
// text fits inside a longer line.
TEST(WinText, SystemErrorTextsCarryNoLineEnd) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}) {
    const std::string text = WindowsErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
  }
  // A code without a system text falls back to its number. It is above 7FFFFFFF hex, so printing
  // it as signed would give -559038737.
  EXPECT_EQ(WindowsErrorText(0xDEADBEEF), "error 3735928559");
  EXPECT_EQ(ErrnoFromWindowsError(ERROR_FILE_NOT_FOUND), ENOENT);
  EXPECT_EQ(ErrnoFromWindowsError(ERROR_ACCESS_DENIED), EACCES);
  EXPECT_EQ(ErrnoFromWindowsError(ERROR_DISK_FULL), ENOSPC);
}

}  // namespace
}  // namespace fenwo
