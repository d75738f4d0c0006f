#pragma once
// Image files: hex primitives, the Intel HEX and S-record readers, the flash file
// specification with format detection, and the Intel HEX writer. Free routines on a
// byte array and a stream; they report through their result.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
// loader serves and above every address that segment records can reach (0x10FFEF).
// Whatever would go beyond it raises EImageTooLarge: a fill form asking for more, data at
// or above it in a complete Intel HEX or S-record file (the message names the address),
// a raw binary file longer than this (refused by its size before its bytes are read) and
// an ELF file longer than this.
constexpr int32_t MaxImageSize = 0x1000000;

// ELF files: flash ends where the AVR's data space begins; the segments from here on
// (RAM, EEPROM 0x810000, fuses 0x820000, lock bits 0x830000, signature 0x840000) are not
// flash contents.
constexpr uint32_t ElfFlashEnd = 0x800000;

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

// Raised by the loading routines for an image that would exceed MaxImageSize.
class EImageTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // For a file that puts data at the byte address (at or above MaxImageSize).
  static EImageTooLarge DataAt(int64_t address);
};

// Raised for a file recognised by its form that cannot be read as that form: an ELF
// file that is not a 32-bit AVR program, or one that is damaged or cut short. Such a file
// is never taken as raw bytes.
class EFileFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the loading routines hand back about a file beyond its image: the parts of an ELF
// file that they left out. An empty function takes no notes.
using TLoadNote = std::function<void(const std::string& note)>;

void PutHex(char* buffer, int32_t value, int n);
int32_t HexValue(const char* text, int n);
void TouchImage(TArrayOfByte& image, int32_t index, int32_t& highWater);

// How a read of record text ended: at an accepted end record, or where and why it
// stopped.
enum class TRecordStop {
  End,        // an accepted end record: the text read whole as records
  NoRecord,   // where a record should begin stands another character
  NotHex,     // a record holds a character that is not a hex digit where a field stands
  Short,      // a record ends (a line break, the end of the text) before its length says
  BadType,    // a record of a type that no file uses
  BadLength,  // a record whose length does not suit its type
  Checksum,   // a checksum error the read did not take (Intel HEX: Cancel at the prompt)
  Count,      // an S-record count that differs from the number of data records before it
  NoEnd,      // the text ended without an end record
};

struct TRecordRead {
  TRecordStop stop = TRecordStop::NoEnd;
  // The line (from 1; LF, CR LF and CR each end one) of the record, or of the character,
  // where the read stopped, and the stream position where that line begins; at NoEnd the
  // text's number of lines.
  int64_t line = 1;
  int64_t lineStart = 0;
  // Records read whole before the stop, the end record among them.
  int64_t records = 0;
  // Data beyond flash (ElfFlashEnd and up), where a file made from an avr-gcc program
  // keeps EEPROM, fuses, lock bits and signature: the lowest such address that a data
  // record names (-1: none), and the 64 KiB areas from ElfFlashEnd that hold data, bit k
  // for ElfFlashEnd + k * 0x10000.
  int64_t beyondFlashAt = -1;
  uint32_t beyondFlashAreas = 0;

  bool Ok() const { return stop == TRecordStop::End; }
  // For the readers: the read ends here, for this reason.
  TRecordRead& Stop(TRecordStop why) {
    stop = why;
    return *this;
  }
  // For the readers: a data record names the bytes [first, end).
  void Data(int64_t first, int64_t end) {
    if (end <= static_cast<int64_t>(ElfFlashEnd)) return;
    const int64_t from = first > static_cast<int64_t>(ElfFlashEnd) ? first : static_cast<int64_t>(ElfFlashEnd);
    if (beyondFlashAt < 0 || from < beyondFlashAt) beyondFlashAt = from;
    for (int64_t area = (from - ElfFlashEnd) >> 16; area <= (end - 1 - ElfFlashEnd) >> 16 && area < 32; ++area)
      beyondFlashAreas |= uint32_t{1} << area;
  }
};

// Reads Intel HEX (mode 8: byte addresses; 16 and 17: word addresses, low byte or
// text order first) up to its end-of-file record; true when that record was reached and
// accepted. A checksum error asks prompt once per read (an empty prompt means Cancel).
// Records it cannot take safely fail the read: a word-mode record longer than the
// 1024-character record buffer, an address record too short for its value. A file that
// reads to its end but puts data at or above MaxImageSize raises EImageTooLarge.
bool ReadIntelHex(TArrayOfByte& image, TStream& stream, int mode, const TChecksumPrompt& prompt);
// The same read, telling where and why it stopped.
TRecordRead ReadIntelHexRecords(TArrayOfByte& image, TStream& stream, int mode, const TChecksumPrompt& prompt);
// Reads S-records up to an end record (7, 8 or 9); true when one with a good checksum
// was reached, or when the text ends right after a record count (5, 6), as srec_cat
// writes a file without a start address. Fails on any checksum error, on a record count
// that differs from the number of data records before it, and on a record with NN = 00.
// A file that reads to its end but puts data at or above MaxImageSize raises
// EImageTooLarge.
bool ReadMotorolaS(TArrayOfByte& image, TStream& stream);
// The same read, telling where and why it stopped.
TRecordRead ReadMotorolaSRecords(TArrayOfByte& image, TStream& stream);
// Reads an avr-gcc ELF file: the file bytes of its loadable segments at their physical
// addresses below ElfFlashEnd, gaps erased, as avr-objcopy -O ihex gives them with the
// EEPROM, fuse, lock and signature sections removed. Segments beyond flash are left out,
// each with a note. builtFor, where given, gets the device the program was built for as
// avr-gcc records it ("attiny85"), or an empty text where the file does not say. False,
// with nothing read past its first four bytes, when the stream does not begin with the
// ELF magic; EFileFormatError for an ELF file that is not a 32-bit AVR program or is
// damaged; EImageTooLarge for one longer than MaxImageSize.
bool ReadElf(TArrayOfByte& image, TStream& stream, const TLoadNote& note, std::string* builtFor = nullptr);

// What lies at an address of the AVR's data space, as avr-gcc places it ("EEPROM" from
// 0x810000, "fuses" from 0x820000, "lock bits" from 0x830000, "signature" from
// 0x840000), and the section that holds it there (".eeprom", ".fuse", ".lock",
// ".signature"), which avr-objcopy's -R leaves out; nullptr elsewhere.
const char* DataSpaceName(uint64_t address);
const char* DataSpaceSection(uint64_t address);

std::string ResolveFileName(const std::string& text);
// Whether a flash file specification is the fill form ("$FILLBYTE count value" anywhere
// in it), not a file's name.
bool IsFillForm(const std::string& specification);

// How an image was read: a fill form, or the way that read its file.
enum class TFileFormat { Fill, Elf, IntelHex, SRecord, Raw };
// "a fill", "ELF", "Intel HEX", "S-record", "raw binary".
const char* FileFormatName(TFileFormat format);

// Record text that does not read as records, which format detection takes byte for byte:
// almost always a mistake (a damaged record, a file cut short, no end record, a comment
// line in front of the records).
struct TBrokenRecords {
  TFileFormat format = TFileFormat::IntelHex;  // what the text looks like: IntelHex or SRecord
  // Where and why that format's reader stopped (NoEnd: every line reads, but no end
  // record follows them).
  TRecordRead read;
  // 0 when the text begins like records; otherwise the line (from 1) where whole records
  // begin behind other text.
  int64_t recordsFrom = 0;
  std::string text;  // the line where the read stopped, as it stands (at most 64 bytes)
};

// What format detection found beyond the image.
struct TImageRead {
  bool read = false;  // whether a way succeeded (false only when the raw read fell short)
  TFileFormat format = TFileFormat::Raw;
  bool byteOrderMark = false;            // a UTF-8 byte-order mark stood in front of the records
  std::string builtFor;                  // an ELF file's device, as avr-gcc recorded it; empty if not told
  TRecordRead records;                   // IntelHex, SRecord: the read that took the file
  std::optional<TBrokenRecords> broken;  // Raw: record text that did not read
};

// ELF, Intel HEX, S-record, raw binary: the first way that succeeds. A byte-order mark in
// front of the text is skipped for the record formats. A stream longer than MaxImageSize
// that does not begin like ELF or record text raises EImageTooLarge at once.
TImageRead ReadImage(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt, const TLoadNote& note = {});
bool ReadImageStream(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt, const TLoadNote& note = {});

// A flash file specification, read once: its image and what the read found.
struct TFlashFile {
  std::string name;  // the file's name (ResolveFileName); empty for a fill form
  bool opened = false;
  int openError = 0;  // errno of the open that failed
  int64_t size = 0;   // the file's size in bytes
  TFileFormat format = TFileFormat::Raw;
  bool byteOrderMark = false;
  std::string builtFor;
  TRecordRead records;
  std::optional<TBrokenRecords> broken;
  std::string image;  // byte i = flash byte i

  bool Fill() const { return format == TFileFormat::Fill; }
};

// The flash file specification to an image and what its read found. A name that does not
// open gives an empty image. Raises EConvertError for a fill-form number that does not
// parse, EImageTooLarge and EFileFormatError as the readers do (with the file's name in
// front of the message); notes come with the name in front too.
TFlashFile ReadFlashFile(const std::string& specification, const TChecksumPrompt& prompt, const TLoadNote& note = {});
// The image alone (a byte string, byte i = flash byte i).
std::string LoadImage(const std::string& specification, const TChecksumPrompt& prompt, const TLoadNote& note = {});

// Writes the whole image as Intel HEX, 32 bytes a record, CR LF, with an extended
// segment address record before each further 64 KiB (128 KiB of words in the word
// modes) and extended linear address records beyond 1 M addresses; 0, or -1 as soon as
// a write falls short. In the word modes an odd last byte is paired with 0xFF.
int WriteIntelHex(TStream& stream, int mode, std::span<const uint8_t> image);
// An upper bound of the text WriteIntelHex writes for an image of n bytes in byte mode.
size_t IntelHexTextLength(size_t n);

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
