/*
 * Turns avrdude-style -U values into one checked memory operation, and declares avrdude's options
 * to the option parser. ParseMemoryOperation takes the text apart at its colons from left to right
 * and stops at the first wrong part with a reason in error; the filled TMemoryOperation then names
 * its command. FindMemoryOperation scans raw arguments instead, and returns text in the form that
 * ParseMemoryOperation reads. The functions share no state: everything passes through arguments
 * and results.
 */
#include "app/CliAvrdude.h"

#include <cctype>

#include "platform/OptionParser.h"

namespace fenwo {

namespace {

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, and a plain char above 127 can be
  // negative, hence the cast first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// avrdude's other memories: none of them is within the device loader's reach.
bool IsOtherMemory(const std::string& memory) {
  for (const char* name : {"eeprom", "lfuse", "hfuse", "efuse", "fuse", "fuse0", "fuse1", "fuse2", "lock", "lockbits",
                           "signature", "calibration", "osccal", "usersig", "prodsig", "sram", "io"}) {
    if (memory == name) return true;
  }
  // The prefix also catches numbers beyond the list, such as fuse5. The answer only picks the
  // wording of a refusal.
  return memory.rfind("fuse", 0) == 0;
}

}  // namespace

const char* TMemoryOperation::Command() const {
  switch (op) {
    case 'r': return "upload";
    case 'v': return "verify";
    default: return "program";
  }
}

bool ParseMemoryOperation(const std::string& text, TMemoryOperation& operation, std::string& error) {
  // A reused operation drops its earlier format here. The fields fill step by step, so after a
  // false return they may be partly set.
  operation = TMemoryOperation{};
  const std::string shown = "-U " + text;
  const size_t memoryEnd = text.find(':');
  const std::string memory = Lower(text.substr(0, memoryEnd));
  // A plain file name (a Windows one too: "C:\avr\app.hex"): programmed, its format found
  // from the file.
  const bool drive =
      memory.size() == 1 && memoryEnd + 1 < text.size() && (text[memoryEnd + 1] == '\\' || text[memoryEnd + 1] == '/');
  // Without a memory prefix the whole text is the file, and op and format keep 'w' and 0 from the
  // reset.
  if (memoryEnd == std::string::npos || drive) {
    if (text.empty()) {
      error = "-U names no file (-U flash:w:app.hex:i programs app.hex)";
      return false;
    }
    operation.file = text;
    return true;
  }
  if (memory != "flash") {
    error = shown + ": the device loader reaches the flash only" +
            (IsOtherMemory(memory) ? std::string("; the EEPROM, the fuses and the lock bits need an ISP programmer")
                                   : std::string(" (-U flash:w:app.hex:i programs app.hex)"));
    return false;
  }
  const size_t opEnd = text.find(':', memoryEnd + 1);
  const std::string op =
      text.substr(memoryEnd + 1, opEnd == std::string::npos ? std::string::npos : opEnd - memoryEnd - 1);
  // Unlike the memory name, the operation keeps its case: FLASH:w:app.hex passes, flash:W:app.hex
  // does not. An empty one (flash::app.hex) fails on its size.
  if (op.size() != 1 || (op[0] != 'w' && op[0] != 'r' && op[0] != 'v')) {
    error = shown + ": the operation is w (program), r (upload) or v (verify), not '" + op + "'";
    return false;
  }
  operation.op = op[0];
  std::string rest = opEnd == std::string::npos ? std::string() : text.substr(opEnd + 1);
  const size_t formatAt = rest.rfind(':');
  // In app.hex:i the last colon is at 7 of 9 characters, so 7 + 2 matches and i is cut off; in
  // C:\avr\app.hex it is at 1 of 14.
  if (formatAt != std::string::npos && formatAt + 2 == rest.size()) {
    operation.format = rest.back();
    rest.resize(formatAt);
  }
  // Reached by flash:w, which has no second colon, and by flash:w::i, where cutting off the format
  // leaves nothing.
  if (rest.empty()) {
    error = shown + ": names no file";
    return false;
  }
  operation.file = rest;
  const std::string letters = operation.op == 'r' ? "ir" : "isrea";
  // 0 skips the search: it is in neither list, so an omitted format would be refused.
  if (operation.format != 0 && letters.find(operation.format) == std::string::npos) {
    error = shown + ": " +
            (operation.op == 'r' ? "an upload writes i (Intel HEX) or r (raw binary)"
                                 : "the format is i (Intel HEX), s (S-record), r (raw binary), e (ELF) or a "
                                   "(found from the file)") +
            ", not '" + std::string(1, operation.format) + "'";
    return false;
  }
  return true;
}

std::optional<std::string> FindMemoryOperation(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    // A trailing -U gives an empty string, not nullopt, so ParseMemoryOperation can report that no
    // file is named.
    if (arg == "-U") return i + 1 < args.size() ? args[i + 1] : std::string();
    if (arg.size() > 2 && arg.rfind("-U", 0) == 0) return arg.substr(2);
  }
  return std::nullopt;
}

void DeclareAvrdudeOptions(TOptionParser& options) {
  options.Option({"-U"})
      .Refused({"-c"}, true,
               "-c: there is no programmer to choose: fenwo-loader talks to the device loader on the chip itself, "
               "through the serial port given with -P")
      .Refused({"-C"}, true,
               "-C: there is no configuration file to read: the devices are built in (fenwo-loader devices lists "
               "them)")
      .Refused({"-D"}, false,
               "-D: there is no chip erase to turn off: fenwo-loader erases each page it writes just before "
               "writing it, and nothing else")
      .Refused({"-e"}, false,
               "-e: there is no chip erase: it would erase the device loader too; fenwo-loader erases each page it "
               "writes just before writing it")
      .Refused({"-V"}, false,
               "-V: the verify cannot be left out: what is written is always read back and compared (verify "
               "FLASHSPEC reads back without writing)")
      .Joined({"-U", "-P", "-p", "-b"});
}

std::string FormatOfLetter(char letter) {
  switch (letter) {
    case 'i': return "Intel HEX";
    case 's': return "S-record";
    case 'r': return "raw binary";
    case 'e': return "ELF";
    default: return {};
  }
}

}  // namespace fenwo
