/*
 * Composes the texts the command line answers with: the usage, the report of a usage error and the
 * list of loader and sample files found. The usage is joined from literals and small layout
 * helpers that line up options, defaults and descriptions in columns, and it is built once, at the
 * first call of UsageText. A usage error goes to standard error as text or, once
 * UsageErrorsAsJson(true) was called, through JsonUsageError, so that switch has to be set before
 * the error is reported. The file list is made anew at each call.
 */
#include <cstddef>
#include <sstream>
#include <string>

#include "app/CliJson.h"
#include "app/Commands.h"
#include "download/PrepareApp.h"
#include "download/DownloadRun.h"
#include "line/DefaultSettings.h"
#include "platform/DataDir.h"
#include "platform/PathParts.h"

// With the window (Qt) unless the build leaves it out (FENWO_WINDOW=OFF).
#ifndef FENWO_HAVE_WINDOW
#define FENWO_HAVE_WINDOW 1
#endif
#ifndef FENWO_FIRMWARE_DIR
#define FENWO_FIRMWARE_DIR ""
#endif
#ifndef FENWO_SOURCE_DIR
#define FENWO_SOURCE_DIR ""
#endif

namespace fenwo {

namespace {

// The option lines typed out in MakeUsageText count on this column too: "  --wait SECONDS" has 16
// characters and 9 blanks follow. Another number here means respacing those by hand.
constexpr size_t kValueColumn = 25;   // where an option's description or default begins
constexpr size_t kSecondColumn = 39;  // a second option on the same line
// 39 + 18 = 57, which leaves room for a second option of up to 17 characters before its value is
// pushed to the right.
constexpr size_t kSecondValueColumn = kSecondColumn + 18;
// Only Described keeps to this; the literals and the lines of Defaults are not wrapped.
constexpr size_t kWidth = 88;  // the widest line of the text

// text, then blanks up to the column (one at least).
std::string PadTo(const std::string& text, size_t column) {
  // The sizes are compared first because the subtraction is unsigned and would wrap to a huge
  // count for a longer text. With column 25, a text of 14 characters gets 11 blanks; one of 25 or
  // more gets a single blank, so the next part moves right instead of touching it.
  return text + std::string(text.size() < column ? column - text.size() : 1, ' ');
}

// An option and its default, and a second pair beside them when given.
std::string Defaults(const std::string& option, const std::string& value, const std::string& second = {},
                     const std::string& secondValue = {}) {
  std::string line = PadTo("  " + option, kValueColumn) + value;
  // Each PadTo measures the whole line so far, not the piece just added: "--bits N" starts at 39,
  // ends at 47 and gets 10 blanks up to 57. A secondValue given without a second is dropped.
  if (!second.empty()) line = PadTo(PadTo(line, kSecondColumn) + second, kSecondValueColumn) + secondValue;
  return line + "\n";
}

// An option with its description, wrapped at kWidth below the description's column.
std::string Described(const std::string& option, const std::string& description) {
  std::string text;
  // An empty option leaves 25 blanks, which lets a description stand below an option too long for
  // the column, such as the 27 characters of "  -U flash:w|r|v:FILE[:FMT]".
  std::string line = PadTo("  " + option, kValueColumn);
  bool lineHasWord = false;
  // Reading with >> splits at whitespace, so line breaks and repeated blanks in a description do
  // not survive.
  std::istringstream words(description);
  for (std::string word; words >> word;) {
    // The 1 is the blank still to be added: after 80 characters a word of 7 just fits (88), one of
    // 8 starts a new line. Without lineHasWord, a word too long for the width would first push out
    // a line with no word on it; so it is placed anyway and overruns.
    if (lineHasWord && line.size() + 1 + word.size() > kWidth) {
      text += line + "\n";
      line = std::string(kValueColumn, ' ');
      lineHasWord = false;
    }
    if (lineHasWord) line += ' ';
    line += word;
    lineHasWord = true;
  }
  // The loop stores a line only when the next word does not fit, so the last one is still pending
  // here.
  return text + line + "\n";
}

// The first line of the usage: the window, or what a build without one says instead.
#if FENWO_HAVE_WINDOW
constexpr const char* kWindowUsage =
    "  fenwo-loader [--simulate DEVICE] [FILE]           the window (on a simulated device)\n";
#else
constexpr const char* kWindowUsage = "  (this build has no window: it was built without Qt; the commands below work)\n";
#endif

// The first operand must be a std::string, since two literals cannot be added. Defaults spliced in
// from constants follow a change by themselves; those typed in the text, such as "default none"
// for --reset, do not.
std::string MakeUsageText() {
  return std::string("usage:\n") + kWindowUsage +
         std::string(
             "  fenwo-loader image FLASHSPEC [-o OUT.hex] [--bin OUT.bin] [--ignore-checksum]\n"
             "                     [--raw] [--for DEVICE]       (prepare an application for the loader)\n"
             "  fenwo-loader program [LINE OPTIONS] FLASHSPEC     program, then verify\n"
             "  fenwo-loader verify  [LINE OPTIONS] FLASHSPEC     read back and compare, write nothing\n"
             "  fenwo-loader upload  [LINE OPTIONS] [--format ihex|raw] OUT\n"
             "                                                    read the flash into a file\n"
             "  fenwo-loader [LINE OPTIONS] -U flash:w|r|v:FILE[:FMT]   avrdude's form of the three\n"
             "  fenwo-loader devices                              the device table\n"
             "  fenwo-loader ports [-P PATH]                      the serial ports present (also -P ?)\n"
             "  fenwo-loader --help | --version\n"
             "\n"
             "FLASHSPEC is the flash file specification: a file name (ELF, Intel HEX, Motorola\n"
             "S-record or raw binary), \"$ABSOLUTE name\", or \"$FILLBYTE count value\". OUT is\n"
             "written as raw bytes when it ends in .bin, else as Intel HEX.\n"
             "\n"
             "LINE OPTIONS (the window's settings and defaults):\n") +
         Described("-P, --port PATH", std::string("serial device (default ") + kDefaultPort + ")") +
         Described("--simulate DEVICE", "a simulated device instead of a port") +
         Described("-p, --device NAME", "auto (the default: detected from the loader) " + DeviceNames() +
                                            "; avrdude's t13 attiny13 ... t85 attiny85 too") +
         Defaults("-b, --baud N", kDefaultBaud, "--bits N", kDefaultBits) +
         Defaults("--drive0 HEX", kDefaultDrive0, "--drive1 HEX", kDefaultDrive1) +
         Defaults("--receive-mask HEX", kDefaultReceiveMask, "--timeout MS", kDefaultTimeout) +
         Defaults("--sync-key HEX", kDefaultSyncKey) +
         "  --wait SECONDS         give up waiting for the loader (default: until Ctrl-C)\n" +
         Described("--reset dtr|rts|none",
                   "pulse that modem line while waiting for the loader, to reset the chip through a "
                   "capacitor (default none: DTR and RTS stay on)") +
         Described("--link-test MS", std::string("how long the link test runs (default ") + std::to_string(LinkTestMs) +
                                         "; shorter on a line known good)") +
         Described("-q, --quiet",
                   "no status texts; the waiting line (once where standard error is no terminal) and a "
                   "failure still go to standard error") +
         Described("-v, --verbose", "the settings in effect and each part's time, on standard error") +
         Described("--progress json",
                   "one JSON object per line on standard error: progress, status texts, the report of a failure, "
                   "the result at the end") +
         "  --ignore-checksum      program an Intel HEX file despite checksum errors\n"
         "  --single-read          upload: read each word once, in half the time (by default\n"
         "                         each is read twice, so that a bit flipped on the line\n"
         "                         cannot reach the file; the status byte is checked either way)\n"
         "  --sim-latency MS       with --simulate: the echo comes as through a USB-serial\n"
         "                         adapter with an MS latency timer (FTDI: 16)\n" +
         Described("--format ihex|raw", "upload: the file's format, whatever its name") +
         Described("--as-is",
                   "program (or verify) a plain application unchanged (by default one whose word 0 is "
                   "an ordinary rjmp is prepared for the detected or given device, as the image "
                   "command does)") +
         Described("--raw",
                   "program (or verify) a file that begins like Intel HEX or S-record text but does "
                   "not read as one byte for byte (by default it is refused)") +
         "  -U flash:w|r|v:FILE[:FMT]\n" +
         Described("",
                   "as avrdude has it: w programs FILE, r uploads into it, v verifies it; FMT i "
                   "Intel HEX, s S-record, r raw binary, e ELF, a found from the file (r: i or r); "
                   "the command may be left out") +
         "  (avrdude's -c, -C, -D, -e and -V mean nothing here; each is refused with what this\n"
         "  tool does instead.)\n" +
         "\n"
         "Exit status: 0 success, 1 the run ended in a failure status (a loader that answers as\n"
         "another device too), 2 usage or setup error (an image that does not suit the device\n"
         "too).\n";
}

}  // namespace

const char* UsageText() {
  // Static, so that the pointer returned stays valid after the call, until the program's exit work
  // destroys the string.
  static const std::string text = MakeUsageText();
  return text.c_str();
}

namespace {
bool gUsageErrorsAsJson = false;
}  // namespace

void UsageErrorsAsJson(bool json) { gUsageErrorsAsJson = json; }

int UsageError(const std::string& command, const std::string& message) {
  // The command's name is left out in this form. Both forms return 2, the usage text's status for
  // a usage error, so a caller can return the result directly, as ParseWindowOptions does.
  if (gUsageErrorsAsJson) {
    JsonUsageError(message);
    return 2;
  }
  // Carries its own leading blank: "program" gives "fenwo-loader program: ...", an empty command
  // "fenwo-loader: ...".
  const std::string where = command.empty() ? std::string() : " " + command;
  std::fprintf(stderr, "fenwo-loader%s: %s\n(fenwo-loader --help shows the usage)\n", where.c_str(), message.c_str());
  return 2;
}

std::string FilesText() {
  // One file stands for the whole set: the text below names the others by pattern, without looking
  // for each.
  const std::string loaderDir = DataDirHolding("fenwo-loader-tiny85.hex", FENWO_FIRMWARE_DIR);
  const std::string sampleDir = DataDirHolding("samples/blink-tiny85.hex", FENWO_SOURCE_DIR);
  std::string text;
  if (loaderDir.empty()) {
    text +=
        "The device loader HEX files: none found (a build makes them where avr-gcc is\n"
        "installed).\n";
  } else {
    text += "The device loader HEX files (for DEVICE " + DeviceNames(kChips, ", ") + "), in\n" + loaderDir + ":\n" +
            "  fenwo-loader-DEVICE.hex  the device loader, to put on the chip once with an\n" +
            "                           ISP programmer\n" +
            "  blink-DEVICE.hex         a plain avr-gcc application, for image --for DEVICE\n";
  }
  // Samples that are not found go unmentioned, unlike the loader files above.
  if (!sampleDir.empty()) {
    // The search name already began with "samples/", so the directory found is the one above it
    // and the folder is added again for display.
    text += "Samples, in " + sampleDir + kPathSeparator + "samples:\n" +
            "  blink-tiny85.hex .srec .bin  a blink for the ATtiny85, prepared for the loader\n";
  }
  return text;
}

}  // namespace fenwo
