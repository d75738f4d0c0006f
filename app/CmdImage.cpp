// fenwo-loader image FLASHSPEC [-o OUT.hex] [--bin OUT.bin] [--ignore-checksum] [--raw] [--for DEVICE]
//
// Loads a flash file specification exactly as the window's flash field does, prints the
// window's length label, and writes the image as Intel HEX and/or as raw bytes.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/CliOptions.h"
#include "app/Commands.h"
#include "app/FlashFileNotes.h"
#include "download/BuiltFor.h"
#include "download/PrepareApp.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/FileSave.h"

namespace fenwo {

namespace {

constexpr const char* kImageUsage =
    "usage: fenwo-loader image FLASHSPEC [-o OUT.hex] [--bin OUT.bin] [--ignore-checksum] [--raw] [--for DEVICE]\n"
    "  FLASHSPEC          a file name (avr-gcc ELF, Intel HEX, S-record or raw binary),\n"
    "                     \"$ABSOLUTE name\",\n"
    "                     or \"$FILLBYTE count value\" (quote it: it holds blanks)\n"
    "  -o, --output FILE  write the image as Intel HEX\n"
    "  --bin FILE         write the image as raw bytes\n"
    "  --ignore-checksum  keep Intel HEX records despite checksum errors (the window's OK);\n"
    "                     without it such a file is taken as raw binary (the window's Cancel)\n"
    "  --raw              take a file that begins like records but does not read as them\n"
    "                     byte for byte; without it such a file is refused, naming its line\n"
    "  --for DEVICE       prepare an ordinary avr-gcc application for the device loader on\n"
    "                     tiny13, tiny25, tiny45 or tiny85: its reset vector's target goes\n"
    "                     to the word below the loader, word 0 jumps to the loader\n"
    "The length label goes to standard output, or to standard error when an output is\n"
    "standard output (-o /dev/stdout), so that the data stand there alone.\n";

// For a command line that is wrong in itself: the message is followed by the usage text. Refuse
// below gives the message alone, for a specification or image that cannot be used. Both return 2
// for CmdImage to pass on.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "fenwo-loader image: %s\n%s", message.c_str(), kImageUsage);
  return 2;
}

int Refuse(const std::string& message) {
  std::fprintf(stderr, "fenwo-loader: %s\n", message.c_str());
  return 2;
}

// Runs one save; reports its failure and returns false.
template <typename Save>
bool Write(const char* what, const std::string& name, Save save, const std::string& image) {
  // A save reports failure either by a nonzero result with errno set or by throwing EFCreateError;
  // both end here as false, so the caller can go on to its next output.
  try {
    if (save(name, image) == 0) return true;
    // Taken before fprintf, which may change errno itself. A zero is shown as EIO, since
    // strerror(0) would describe a failure as success.
    const int error = errno;
    std::fprintf(stderr, "fenwo-loader: cannot write %s \"%s\": %s; nothing was changed\n", what, name.c_str(),
                 std::strerror(error != 0 ? error : EIO));
  } catch (const EFCreateError& e) {
    std::fprintf(stderr, "fenwo-loader: %s\n", e.what());
  }
  return false;
}

// How a specification with blanks is quoted where the program is started from: cmd
// takes only double quotes, PowerShell and the POSIX shells would put a variable in for
// "$FILLBYTE" between double quotes, so they want single ones.
#ifdef _WIN32
constexpr const char* kQuotedFillExample = "\"$FILLBYTE 16 $FF\" in cmd, '$FILLBYTE 16 $FF' in PowerShell";
#else
constexpr const char* kQuotedFillExample = "'$FILLBYTE 16 $FF'";
#endif

}  // namespace

// Works in a fixed order: options, one read of the file, the checks, the optional preparation for
// a chip, then the label and the saves. Each refusal returns 2 before the first save, so a refused
// image leaves existing output files alone. The result is 0 only when every requested save
// succeeded; with neither -o nor --bin the command just prints the label.
int CmdImage(const TArgs& args) {
  TCliOptions options;
  options.Option({"-o", "--output"}).Option({"--bin"}).Flag({"--ignore-checksum"}).Flag({"-h", "--help"});
  options.Option({"--for"}).Flag({"--raw"});
  std::string error;
  if (!options.Parse(args, error)) return UsageError(error);
  if (options.Has("-h")) {
    std::fputs(kImageUsage, stdout);
    return 0;
  }
  if (options.Positional().empty()) return UsageError("a flash file specification is missing");
  // In cmd, an unquoted $FILLBYTE 16 $FF arrives as three arguments, which is why the message
  // shows how to quote it.
  if (options.Positional().size() > 1)
    return UsageError(std::string("one flash file specification only (quote one with blanks, e.g. ") +
                      kQuotedFillExample + ")");
  const std::string& specification = options.Positional().front();
  const bool ignoreChecksum = options.Has("--ignore-checksum");
  // Stays null without --for. Further down a set layout turns an image beyond the flash from a
  // warning into a refusal, and it switches on the preparation.
  const TDeviceProfile* layout = nullptr;
  if (const auto device = options.Get("--for")) {
    layout = FindDevice(*device);
    if (layout == nullptr) return UsageError(UnknownDeviceText(*device));
    if (!layout->IsChip()) return UsageError(NoChipText(*layout));
  }

  bool prompted = false;
  // Stands in for the window's question: true keeps the records, false has the file taken as raw
  // binary. It also remembers that the question came up, so that the outcome can be reported after
  // the read, when file.name is filled in.
  const TChecksumPrompt prompt = [&](int) {
    prompted = true;
    return ignoreChecksum;
  };
  const TLoadNote note = [](const std::string& text) { std::fprintf(stderr, "note: %s\n", text.c_str()); };
  // The file is read once; everything said about it comes from this read.
  TFlashFile file;
  try {
    file = ReadFlashFile(specification, prompt, note);
  } catch (const std::bad_alloc&) {
    return Refuse("not enough memory for the image");
  } catch (const std::exception& e) {
    return Refuse(e.what());
  }

  if (prompted) {
    if (ignoreChecksum)
      std::fprintf(stderr, "note: \"%s\": checksum errors in its Intel HEX records were ignored\n", file.name.c_str());
    else
      std::fprintf(stderr,
                   "warning: \"%s\": checksum error in its Intel HEX records, so the file was taken as raw "
                   "binary (--ignore-checksum keeps the records)\n",
                   file.name.c_str());
  }
  // A name that does not open is a typing error, not an empty flash.
  if (const std::string openError = FlashFileOpenError(file); !openError.empty()) return Refuse(openError);
  // An empty file is no error: the command goes on and the label reads 0 bytes. A fill
  // specification of length zero gets no note.
  if (!file.Fill() && file.size == 0) std::fprintf(stderr, "note: \"%s\" is empty\n", file.name.c_str());
  if (file.broken) {
    if (!options.Has("--raw")) {
      return Refuse("\"" + file.name + "\" " + BrokenRecordsText(*file.broken) +
                    ", so its text would be taken as the image; nothing was written (--raw takes the file byte for "
                    "byte)");
    }
    std::fprintf(stderr, "warning: %s\n", RecordTextTakenAsRawNote(file.name, *file.broken).c_str());
  }
  // The bytes live in image from here on, and file.image must not be relied on any more. The name
  // and builtFor are still read from file below.
  std::string image = std::move(file.image);
  if (const std::string beyond = BeyondFlashText(file); !beyond.empty()) {
    // Preparing needs an image that fits the chip, so with --for this ends the command; otherwise
    // the image is still written, with a warning.
    if (layout != nullptr) return Refuse(beyond + "; nothing was written");
    std::fprintf(stderr, "warning: %s\n", beyond.c_str());
  }
  if (layout != nullptr) {
    // An empty text means no objection. This comes before the preparation, so that a file built
    // for another chip is refused by name and not rewritten first.
    const std::string other = BuiltForAnother(file.name, file.builtFor, *layout);
    if (!other.empty())
      return Refuse(other + ", not for the " + McuTitle(layout->mcu) + " that --for " + layout->name +
                    " names; nothing was written");
    try {
      // The prepared image replaces the loaded one, so the label and both outputs below describe
      // the same bytes.
      image = PrepareForLoader(image, *layout);
    } catch (const EPrepareError& e) {
      return Refuse(std::string("cannot prepare the application for the ") + layout->name + ": " + e.what());
    }
  }

  const auto hexOut = options.Get("-o");
  const auto binOut = options.Get("--bin");
  const bool dataOnStdout =
      (hexOut && IsStandardOutput(ResolveFileName(*hexOut))) || (binOut && IsStandardOutput(*binOut));
  // One output on standard output is enough to move the label, even if the other goes to a file;
  // otherwise its text would be mixed into the data.
  std::FILE* label = dataOnStdout ? stderr : stdout;
  std::fprintf(label, "%zu bytes flash used\n", image.size());
  // Flushed before the saves, so that the label does not sit in the buffer and come out after what
  // they write.
  std::fflush(label);

  bool ok = true;
  // Write stands to the left of && so that it runs whatever ok holds. If the HEX file fails, ok
  // becomes false, the binary file is still tried, and the exit is 2 even when that one succeeds.
  // With the operands swapped, the first failure would skip the second file.
  if (hexOut) ok = Write("Intel HEX file", *hexOut, SaveImage, image) && ok;
  if (binOut) ok = Write("binary file", *binOut, SaveRawImage, image) && ok;
  return ok ? 0 : 2;
}

}  // namespace fenwo
