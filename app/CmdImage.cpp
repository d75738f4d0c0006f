// fenwo-loader image FLASHSPEC [-o OUT.hex] [--bin OUT.bin] [--ignore-checksum] [--for DEVICE]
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
#include "download/PrepareApp.h"
#include "fileformatreader/FileStream.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/IntegerParser.h"

namespace fenwo {

namespace {

constexpr const char* kImageUsage =
    "usage: fenwo-loader image FLASHSPEC [-o OUT.hex] [--bin OUT.bin] [--ignore-checksum] [--for DEVICE]\n"
    "  FLASHSPEC          a file name (avr-gcc ELF, Intel HEX, S-record or raw binary),\n"
    "                     \"$ABSOLUTE name\",\n"
    "                     or \"$FILLBYTE count value\" (quote it: it holds blanks)\n"
    "  -o, --output FILE  write the image as Intel HEX\n"
    "  --bin FILE         write the image as raw bytes\n"
    "  --ignore-checksum  keep Intel HEX records despite checksum errors (the window's OK);\n"
    "                     without it such a file is taken as raw binary (the window's Cancel)\n"
    "  --for DEVICE       prepare an ordinary avr-gcc application for the device loader on\n"
    "                     tiny13, tiny25, tiny45 or tiny85: its reset vector's target goes\n"
    "                     to the word below the loader, word 0 jumps to the loader\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "fenwo-loader image: %s\n%s", message.c_str(), kImageUsage);
  return 2;
}

// An empty image from a file: the file is empty, or it did not open (then the command
// ends; a name that does not open is a typing error, not an empty flash). Returns false
// when it did not open.
bool CheckEmptyImage(const std::string& specification) {
  const std::string error = FlashFileOpenError(specification);
  if (!error.empty()) {
    std::fprintf(stderr, "fenwo-loader: %s\n", error.c_str());
    return false;
  }
  TFileStream file;
  const std::string name = ResolveFileName(specification);
  if (file.OpenRead(name) && file.Size() == 0) std::fprintf(stderr, "note: \"%s\" is empty\n", name.c_str());
  return true;
}

// Runs one save; reports its failure and returns false.
template <typename Save>
bool Write(const char* what, const std::string& name, Save save, const std::string& image) {
  try {
    if (save(name, image) == 0) return true;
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

int CmdImage(const TArgs& args) {
  TCliOptions options;
  options.Option({"-o", "--output"}).Option({"--bin"}).Flag({"--ignore-checksum"}).Flag({"-h", "--help"});
  options.Option({"--for"});
  std::string error;
  if (!options.Parse(args, error)) return UsageError(error);
  if (options.Has("-h")) {
    std::fputs(kImageUsage, stdout);
    return 0;
  }
  if (options.Positional().empty()) return UsageError("a flash file specification is missing");
  if (options.Positional().size() > 1)
    return UsageError(std::string("one flash file specification only (quote one with blanks, e.g. ") +
                      kQuotedFillExample + ")");
  const std::string& specification = options.Positional().front();
  const bool ignoreChecksum = options.Has("--ignore-checksum");
  const TDeviceProfile* layout = nullptr;
  if (const auto device = options.Get("--for")) {
    layout = FindDevice(*device);
    if (layout == nullptr) return UsageError(UnknownDeviceText(*device));
    if (!layout->IsChip()) return UsageError(NoChipText(*layout));
  }

  bool prompted = false;
  const TChecksumPrompt prompt = [&](int) {
    prompted = true;
    return ignoreChecksum;
  };
  const TLoadNote note = [](const std::string& text) { std::fprintf(stderr, "note: %s\n", text.c_str()); };
  std::string image;
  try {
    image = LoadImage(specification, prompt, note);
  } catch (const EConvertError& e) {
    std::fprintf(stderr, "fenwo-loader: %s\n", e.what());
    return 2;
  } catch (const EImageTooLarge& e) {
    std::fprintf(stderr, "fenwo-loader: %s\n", e.what());
    return 2;
  } catch (const EFileFormatError& e) {
    std::fprintf(stderr, "fenwo-loader: %s\n", e.what());
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fenwo-loader: not enough memory for the image\n");
    return 2;
  }

  const bool fileForm = specification.find("$FILLBYTE") == std::string::npos;
  if (prompted) {
    const std::string name = ResolveFileName(specification);
    if (ignoreChecksum)
      std::fprintf(stderr, "note: \"%s\": checksum errors in its Intel HEX records were ignored\n", name.c_str());
    else
      std::fprintf(stderr,
                   "warning: \"%s\": checksum error in its Intel HEX records, so the file was taken as raw "
                   "binary (--ignore-checksum keeps the records)\n",
                   name.c_str());
  }
  if (fileForm && image.empty() && !CheckEmptyImage(specification)) return 2;
  if (fileForm) {
    const std::string note = RecordTextTakenAsRawNote(specification);
    if (!note.empty()) std::fprintf(stderr, "warning: %s\n", note.c_str());
  }
  if (layout != nullptr) {
    try {
      image = PrepareForLoader(image, *layout);
    } catch (const EPrepareError& e) {
      std::fprintf(stderr, "fenwo-loader: cannot prepare the application for the %s: %s\n", layout->name, e.what());
      return 2;
    }
  }

  std::printf("%zu bytes flash used\n", image.size());
  std::fflush(stdout);

  bool ok = true;
  if (const auto out = options.Get("-o")) ok = Write("Intel HEX file", *out, SaveImage, image) && ok;
  if (const auto out = options.Get("--bin")) ok = Write("binary file", *out, SaveRawImage, image) && ok;
  return ok ? 0 : 2;
}

}  // namespace fenwo
