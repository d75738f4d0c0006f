// ELF files: avr-gcc programs load to the bytes that avr-objcopy writes for the flash,
// the parts beyond flash are left out with a note, and an ELF file that is not an AVR
// program, or is damaged, is refused with a clear error, never taken as raw bytes. The
// programs are built here; skipped where avr-gcc is missing.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

// Code, a table in flash, initialised and cleared data, and every section that avr-libc
// places beyond flash.
const char* kParts = R"(
#include <avr/eeprom.h>
#include <avr/fuse.h>
#include <avr/io.h>
#include <avr/lock.h>
#include <avr/pgmspace.h>
#include <avr/signature.h>
FUSES = {.low = 0xE2, .high = 0xDF, .extended = 0xFF};
LOCKBITS = 0xFC;
uint8_t stored[5] EEMEM = {1, 2, 3, 4, 5};
static const uint8_t table[] PROGMEM = {1, 2, 3, 4, 5, 6, 7};
volatile uint8_t counter = 42;
uint8_t zeros[10];
int main(void) {
  DDRB = 1;
  for (;;) {
    PORTB = pgm_read_byte(&table[counter & 7]) + zeros[counter & 3] + eeprom_read_byte(&stored[1]);
    counter++;
  }
}
)";

const std::string kPartsNotes =
    "left out 5 bytes of EEPROM at 0x810000 (not flash)\n"
    "left out 3 bytes of fuses at 0x820000 (not flash)\n"
    "left out 1 byte of lock bits at 0x830000 (not flash)\n"
    "left out 3 bytes of signature at 0x840000 (not flash)\n";

class ElfFile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"avr-gcc", "avr-objcopy"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  void Tool(const std::vector<std::string>& argv) {
    std::string err;
    ASSERT_EQ(RunCommand(argv, nullptr, &err), 0) << argv[0] << " failed: " << err;
  }
  // Builds a program from C text (or a source file) into NAME.elf.
  std::string Build(const std::string& name, const std::string& mcu, const std::string& source,
                    const std::vector<std::string>& flags = {"-Os"}) {
    std::string file = source;
    if (source.find('\n') != std::string::npos) {
      file = dir_ / (name + ".c");
      WriteFile(file, source);
    }
    std::vector<std::string> argv = {"avr-gcc", "-mmcu=" + mcu, "-DF_CPU=1000000UL"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), {"-o", dir_ / (name + ".elf"), file});
    Tool(argv);
    return dir_ / (name + ".elf");
  }
  // What avr-objcopy writes for the flash, loaded by our Intel HEX reader.
  std::string ObjcopyFlash(const std::string& elf) {
    Tool({"avr-objcopy", "-O", "ihex", "-R", ".eeprom", "-R", ".fuse", "-R", ".lock", "-R", ".signature", elf,
          elf + ".hex"});
    return LoadImage(elf + ".hex", {});
  }
  // Loads as the flash field does and keeps the notes.
  std::string Load(const std::string& name, std::string& notes) {
    return LoadImage(name, {}, [&](const std::string& note) { notes += note + "\n"; });
  }
  TTempDir dir_;
};

struct TProgramCase {
  const char* name;
  const char* mcu;
  std::string source;  // C text, or a file
  std::vector<std::string> flags;
  bool parts;  // whether it has the sections beyond flash
};

void PrintTo(const TProgramCase& c, std::ostream* os) { *os << c.name; }

class ElfPrograms : public ElfFile, public ::testing::WithParamInterface<TProgramCase> {};

TEST_P(ElfPrograms, LoadToWhatAvrObjcopyGivesForTheFlash) {
  const TProgramCase& c = GetParam();
  const std::string elf = Build(c.name, c.mcu, c.source, c.flags);
  const std::string expected = ObjcopyFlash(elf);
  ASSERT_GT(expected.size(), 50u);
  std::string notes;
  const std::string image = Load(elf, notes);
  EXPECT_EQ(image.size(), expected.size());
  EXPECT_TRUE(image == expected);
  std::string named;
  if (c.parts) {
    for (size_t at = 0, next; at < kPartsNotes.size(); at = next + 1) {
      next = kPartsNotes.find('\n', at);
      named += "\"" + elf + "\": " + kPartsNotes.substr(at, next - at) + "\n";
    }
  }
  EXPECT_EQ(notes, named);
}

const std::string kBlink = std::string(FENWO_SOURCE_DIR) + "/firmware/examples/Blink.c";

INSTANTIATE_TEST_SUITE_P(Table, ElfPrograms,
                         ::testing::Values(TProgramCase{"Parts", "attiny85", kParts, {"-Os"}, true},
                                           TProgramCase{"PartsWithDebugInfo", "attiny85", kParts, {"-O0", "-g3"}, true},
                                           TProgramCase{"BlinkTiny13", "attiny13", kBlink, {"-Os"}, false},
                                           TProgramCase{"BlinkTiny85", "attiny85", kBlink, {"-Os"}, false},
                                           // Data above 64 KiB of flash: the physical addresses are taken whole.
                                           TProgramCase{"PlacedHigh",
                                                        "attiny85",
                                                        kParts,
                                                        {"-Os", "-Wl,--section-start=.text=0x12340",
                                                         "-Wl,--defsym=__TEXT_REGION_LENGTH__=0x20000"},
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Refused with an error that names the file and the fault: never raw bytes, never an
// image. Each case is made from an avr-gcc program.
struct TBadElfCase {
  const char* name;
  std::string (*make)(const std::string& program);
  const char* error;  // after the file's name
};

void PrintTo(const TBadElfCase& c, std::ostream* os) { *os << c.name; }

class BadElf : public ElfFile, public ::testing::WithParamInterface<TBadElfCase> {};

TEST_P(BadElf, IsRefusedWithAClearError) {
  const TBadElfCase& c = GetParam();
  const std::string name = dir_ / "bad.elf";
  WriteFile(name, c.make(ReadFile(Build("parts", "attiny85", kParts))));
  try {
    LoadImage(name, {});
    ADD_FAILURE() << "no error";
  } catch (const EFileFormatError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, name.size() + 4), "\"" + name + "\": ");
    EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("no error"), std::string::npos) << e.what();
  }
}

std::string Patched(std::string file, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) file[at++] = static_cast<char>(b);
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadElf,
    ::testing::Values(TBadElfCase{"OtherMachine",
                                  [](const std::string& f) {
                                    return Patched(f, 18, {40, 0});
                                  },
                                  "an ELF file for machine 40, not for the AVR (83)"},
                      TBadElfCase{"SixtyFourBits", [](const std::string& f) { return Patched(f, 4, {2}); }, "64-bit"},
                      TBadElfCase{"NoClass", [](const std::string& f) { return Patched(f, 4, {0}); },
                                  "a damaged ELF file: its class is neither 32 nor 64 bits"},
                      TBadElfCase{"NoByteOrder", [](const std::string& f) { return Patched(f, 5, {3}); },
                                  "a damaged ELF file: its byte order is neither little- nor big-endian"},
                      // The machine read in the other byte order: 83 becomes 0x5300.
                      TBadElfCase{"BigEndian", [](const std::string& f) { return Patched(f, 5, {2}); },
                                  "an ELF file for machine 21248, not for the AVR (83)"},
                      TBadElfCase{"Relocatable",
                                  [](const std::string& f) {
                                    return Patched(f, 16, {1, 0});
                                  },
                                  "not a linked program"},
                      TBadElfCase{"MagicOnly", [](const std::string& f) { return f.substr(0, 4); },
                                  "a damaged ELF file: it ends inside its file header (is it cut short?)"},
                      TBadElfCase{"CutInTheHeader", [](const std::string& f) { return f.substr(0, 30); },
                                  "a damaged ELF file: it ends inside its file header (is it cut short?)"},
                      TBadElfCase{"CutInTheProgramHeaders", [](const std::string& f) { return f.substr(0, 60); },
                                  "a damaged ELF file: its section headers lie outside the file (is it cut short?)"},
                      TBadElfCase{"CutInTheCode", [](const std::string& f) { return f.substr(0, 0x100); },
                                  "a damaged ELF file: its section headers lie outside the file (is it cut short?)"},
                      // The flash contents are whole; the section headers at the end are not.
                      TBadElfCase{"CutAtTheEnd", [](const std::string& f) { return f.substr(0, f.size() - 10); },
                                  "a damaged ELF file: its section headers lie outside the file (is it cut short?)"},
                      TBadElfCase{"ProgramHeadersOutsideTheFile",
                                  [](const std::string& f) {
                                    return Patched(f, 28, {0, 0, 0, 0x10});  // e_phoff far behind the file's end
                                  },
                                  "a damaged ELF file: its program headers lie outside the file (is it cut short?)"},
                      TBadElfCase{"ProgramHeadersTooSmall",
                                  [](const std::string& f) {
                                    return Patched(f, 42, {8, 0});  // e_phentsize
                                  },
                                  "a damaged ELF file: its program headers are 8 bytes each, fewer than 32"},
                      TBadElfCase{"SectionHeadersTooSmall",
                                  [](const std::string& f) {
                                    return Patched(f, 46, {8, 0});  // e_shentsize
                                  },
                                  "a damaged ELF file: its section headers are 8 bytes each, fewer than 40"},
                      TBadElfCase{"SegmentOutsideTheFile",
                                  [](const std::string& f) {
                                    // The first program header's offset, far behind the file's end.
                                    return Patched(f, 52 + 4, {0, 0, 0, 0x10});
                                  },
                                  "lies outside the file"},
                      TBadElfCase{"SegmentPastTheEndOfFlash",
                                  [](const std::string& f) {
                                    // The first program header's physical address, just below 0x800000.
                                    return Patched(f, 52 + 12, {0xF0, 0xFF, 0x7F, 0});
                                  },
                                  "runs past the end of flash at 0x800000"}),
    [](const auto& info) { return std::string(info.param.name); });

// avr-gcc records the device in the program; the reader hands it on as avr-gcc names it.
// A program linked without avr-libc's start-up code has no such note, and one whose note
// is damaged still loads, its device not known.
TEST_F(ElfFile, TellsTheDeviceItWasBuiltFor) {
  struct TCase {
    const char* name;
    const char* mcu;
    std::vector<std::string> flags;
    const char* builtFor;
  };
  const std::vector<TCase> cases = {
      {"tiny13", "attiny13", {"-Os"}, "attiny13"},
      {"tiny45", "attiny45", {"-Os"}, "attiny45"},
      {"tiny85", "attiny85", {"-Os", "-g"}, "attiny85"},
      {"nostart", "attiny85", {"-Os", "-nostartfiles"}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string elf = Build(c.name, c.mcu, kBlink, c.flags);
    TMemoryStream stream(ReadFile(elf));
    TArrayOfByte image;
    std::string builtFor = "stale";
    ASSERT_TRUE(ReadElf(image, stream, {}, &builtFor));
    EXPECT_EQ(builtFor, c.builtFor);
    EXPECT_FALSE(image.empty());
  }
  // The device name's bytes turned into a blank: the note no longer reads.
  std::string file = ReadFile(Build("damaged", "attiny85", kBlink));
  const size_t at = file.find(std::string("attiny85\0", 9));
  ASSERT_NE(at, std::string::npos);
  file[at + 3] = ' ';
  TMemoryStream stream(file);
  TArrayOfByte image;
  std::string builtFor = "stale";
  ASSERT_TRUE(ReadElf(image, stream, {}, &builtFor));
  EXPECT_EQ(builtFor, "");
}

// The test program itself: an ELF file of the machine that runs the tests, of any size
// (its header says what it is before the rest is read).
TEST(ElfOfAnotherMachine, TheTestProgramIsRefused) {
  const std::string self = ReadFile("/proc/self/exe");
  TMemoryStream stream(self);
  TArrayOfByte image;
  try {
    ReadImageStream(image, stream, {});
    ADD_FAILURE() << "no error";
  } catch (const EFileFormatError& e) {
    EXPECT_TRUE(std::string(e.what()).find("not an AVR program") != std::string::npos ||
                std::string(e.what()).find("not for the AVR") != std::string::npos)
        << e.what();
  }
}

// An AVR program longer than the largest image is refused by its size.
TEST(ElfTooLarge, IsRefusedByItsSize) {
  std::string file = ReadFile(std::string(FENWO_SOURCE_DIR) + "/fuzz/corpus/elf/blink-attiny85");
  file.resize(static_cast<size_t>(MaxImageSize) + 1);
  TMemoryStream stream(file);
  TArrayOfByte image;
  EXPECT_THROW(ReadImageStream(image, stream, {}), EImageTooLarge);
}

// Only the magic makes a file ELF: a stream that begins otherwise is not looked at
// further, and is then read by the other ways.
TEST(ElfMagic, DecidesAlone) {
  for (const std::string& text : {std::string("\x7F"
                                              "EL"),
                                  std::string("\x7F"
                                              "ELG...."),
                                  std::string(":00000001FF")}) {
    TMemoryStream stream(text);
    TArrayOfByte image;
    EXPECT_FALSE(ReadElf(image, stream, {})) << text;
    EXPECT_LE(stream.Position(), 4);
  }
  TMemoryStream stream(
      std::string("\x7F"
                  "ELF"
                  "not really",
                  14));
  TArrayOfByte image;
  EXPECT_THROW(ReadImageStream(image, stream, {}), EFileFormatError);
}

}  // namespace
}  // namespace fenwo
