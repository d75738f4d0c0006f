#pragma once
// Image files: hex primitives, the Intel HEX and S-record readers, the flash file
// specification with format detection, and the Intel HEX writer. Free routines on a
// byte array and a stream; they report through their result.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fileformatreader/Stream.h"

namespace fenwo {

// A growable array of bytes; while a file is read or written its index is the flash
// byte address.
using TArrayOfByte = std::vector<uint8_t>;

constexpr uint8_t ErasedByte = 0xFF;
constexpr int32_t GrowthStep = 0x4000;

// The largest image the routines build: 16 MiB, far beyond the flash of any device this
// loader serves and above every address that segment records can reach (0x10FFEF). A
// reader that meets a byte index at or above it (or a negative one) fails, so format
// detection moves on; a fill form asking for more raises EImageTooLarge; a raw binary
// file longer than this gives an empty image.
constexpr int32_t MaxImageSize = 0x1000000;

// The Intel HEX reader's question about a checksum error: true for OK (ignore errors
// for the rest of this read), false for Cancel. The window shows a message box, the
// command line answers from a flag.
using TChecksumPrompt = std::function<bool(int mode)>;

// The prompt's caption and its three lines ("loader mode = intel/<mode>" last).
inline constexpr const char* kChecksumCaption = "HEX loader";
std::string ChecksumPromptText(int mode);

// Raised by SaveImage when the file cannot be created:
// "Cannot create file "<name>". <reason>".
class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by LoadImage for a fill form whose count exceeds MaxImageSize.
class EImageTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void PutHex(char* buffer, int32_t value, int n);
int32_t HexValue(const char* text, int n);
void TouchImage(TArrayOfByte& image, int32_t index, int32_t& highWater);

// Reads Intel HEX (mode 8: byte addresses; 16 and 17: word addresses, low byte or
// text order first) up to its end-of-file record; true when that record was reached and
// accepted. A checksum error asks prompt once per read (an empty prompt means Cancel).
// Records it cannot take safely fail the read: a word-mode record longer than the
// 1024-character record buffer, an address record too short for its value, a byte index
// at or above MaxImageSize.
bool ReadIntelHex(TArrayOfByte& image, TStream& stream, int mode, const TChecksumPrompt& prompt);
// Reads S-records up to an end record (7, 8 or 9); true when one with a good checksum
// was reached. Fails on any checksum error, on record counts (5, 6), on a record with
// NN = 00, and on a byte index at or above MaxImageSize.
bool ReadMotorolaS(TArrayOfByte& image, TStream& stream);

std::string ResolveFileName(const std::string& text);
bool ReadImageStream(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt);

// The flash file specification to an image (a byte string, byte i = flash byte i).
// Raises EConvertError for a fill-form number that does not parse.
std::string LoadImage(const std::string& specification, const TChecksumPrompt& prompt);

// Writes the whole image as Intel HEX, 32 bytes a record, CR LF, with an extended
// segment address record before each further 64 KiB (128 KiB of words in the word
// modes) and extended linear address records beyond 1 M addresses; 0, or -1 as soon as
// a write falls short. In the word modes an odd last byte is paired with 0xFF.
int WriteIntelHex(TStream& stream, int mode, const TArrayOfByte& image);

// Writes the image as Intel HEX (byte mode) to the file that ResolveFileName(fileName)
// names, through SaveFile (platform/FileSave.h): 0 on success, -1 when the file system
// refused the data (errno then holds the system's reason). An ordinary file is replaced
// only when complete, so a failed save leaves it as it was and no temporary file behind.
// Raises EFCreateError when the file cannot be created or the name cannot be saved to.
int SaveImage(const std::string& fileName, const std::string& image);

// The same for the image's bytes as they are (a raw binary file); the name is taken as
// it stands.
int SaveRawImage(const std::string& fileName, const std::string& image);

}  // namespace fenwo
