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

void PutHex(char* buffer, int32_t value, int n);
int32_t HexValue(const char* text, int n);
void TouchImage(TArrayOfByte& image, int32_t index, int32_t& highWater);

bool ReadIntelHex(TArrayOfByte& image, TStream& stream, int mode, const TChecksumPrompt& prompt);
bool ReadMotorolaS(TArrayOfByte& image, TStream& stream);

std::string ResolveFileName(const std::string& text);
bool ReadImageStream(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt);

// The flash file specification to an image (a byte string, byte i = flash byte i).
// Raises EConvertError for a fill-form number that does not parse.
std::string LoadImage(const std::string& specification, const TChecksumPrompt& prompt);

int WriteIntelHex(TStream& stream, int mode, const TArrayOfByte& image);
int SaveImage(const std::string& fileName, const std::string& image);

}  // namespace fenwo
