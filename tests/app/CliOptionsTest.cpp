// The option parser shared by the commands and the window: an option given twice with
// two different values is refused, whichever spelling each time; the same value twice
// and a flag twice are taken once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CliAvrdude.h"
#include "app/CliOptions.h"
#include "app/Commands.h"
#include "line/DefaultSettings.h"

namespace fenwo {
namespace {

// One flag and two options, enough to test repeats: names in one list are spellings of the same
// option, so -p and --device share a value.
TCliOptions LineOptions() {
  TCliOptions options;
  options.Flag({"-q", "--quiet"}).Option({"-p", "--device"}).Option({"--timeout"});
  return options;
}

struct TRepeatCase {
  const char* name;
  std::vector<std::string> args;
  const char* error;   // nullptr: the parse succeeds
  const char* device;  // what -p holds then (nullptr: not given)
};

class RepeatedOption : public ::testing::TestWithParam<TRepeatCase> {};

// A row with an error expects Parse to return false with exactly that text, and ends there.
// Otherwise the parse must succeed, -p must hold the row's device whichever spelling set it, and
// "x" must be the sole positional argument, which shows that no option swallowed it.
TEST_P(RepeatedOption, DifferentValuesAreRefused) {
  TCliOptions options = LineOptions();
  std::string error;
  const bool ok = options.Parse(GetParam().args, error);
  if (GetParam().error != nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, GetParam().error);
    return;
  }
  ASSERT_TRUE(ok) << error;
  if (GetParam().device != nullptr) {
    EXPECT_EQ(options.Get("-p").value_or("(none)"), GetParam().device);
  }
  EXPECT_EQ(options.Positional(), std::vector<std::string>{"x"});
}

// The message lists the values in the order given. TwoSpellings names both spellings, where the
// rows with one spelling say "given twice". In EmptyAndSomething --timeout= counts as given with
// an empty value, hence the blank before the comma in "(, 50)". SameValueTwice mixes the two
// spellings and both ways of attaching a value, and still passes because the values are equal.
// Googletest wants the names from the lambda unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, RepeatedOption,
    ::testing::Values(
        TRepeatCase{
            "TwoValues", {"-p", "tiny13", "-p", "nosafety64", "x"}, "-p given twice (tiny13, nosafety64)", nullptr},
        TRepeatCase{"TwoValuesLongNameInline",
                    {"--device=tiny13", "x", "--device=tiny85"},
                    "--device given twice (tiny13, tiny85)",
                    nullptr},
        TRepeatCase{"TwoSpellings",
                    {"-p", "tiny13", "--device", "nosafety64", "x"},
                    "-p and --device both given (tiny13, nosafety64)",
                    nullptr},
        TRepeatCase{
            "EmptyAndSomething", {"--timeout=", "--timeout", "50", "x"}, "--timeout given twice (, 50)", nullptr},
        TRepeatCase{"SameValueTwice", {"-p", "tiny13", "x", "--device=tiny13"}, nullptr, "tiny13"},
        TRepeatCase{"FlagTwice", {"-q", "x", "--quiet"}, nullptr, nullptr},
        TRepeatCase{"OptionsEndedBeforeTheSecond", {"-p", "tiny13", "--", "x"}, nullptr, "tiny13"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parse starts afresh: what an earlier parse took does not count as given.
TEST(RepeatedOption, ParsingAgainStartsAfresh) {
  // A plain TEST may share the fixture's name, since the parameterised tests run under the Rows/
  // prefix.
  TCliOptions options = LineOptions();
  std::string error;
  ASSERT_TRUE(options.Parse({"-p", "tiny13"}, error)) << error;
  // If tiny13 were still on record, this parse would fail with "-p given twice".
  ASSERT_TRUE(options.Parse({"-p", "tiny85"}, error)) << error;
  EXPECT_EQ(options.Get("-p").value_or(""), "tiny85");
}

// What the user sees: the command's usage error, status 2.
TEST(RepeatedOption, ProgramSaysWhichOptionAndBothValues) {
  testing::internal::CaptureStderr();
  const int status = ParseRunOptions("program", {"-p", "tiny13", "-p", "nosafety64", "b.bin"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  // Lines after the first are left out of the comparison. Without a newline find gives npos and
  // substr takes the whole text.
  EXPECT_EQ(err.substr(0, err.find('\n')), "fenwo-loader program: -p given twice (tiny13, nosafety64)");
}

// The counterpart of the refusal: the same device in two spellings passes through the whole
// command's parse, and 0 means that the options make a run. Standard error is captured so that a
// failure can show what was said.
TEST(RepeatedOption, SameDeviceTwiceMakesARun) {
  testing::internal::CaptureStderr();
  const int status = ParseRunOptions("upload", {"-p", "tiny13", "--device=tiny13", "--timeout", "50", "out.hex"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0) << err;
}

// The line commands' own words for what went wrong, before anything is opened.
struct TUsageCase {
  const char* name;
  const char* command;
  std::vector<std::string> args;
  // A std::string rather than a C string because the EmptyPort row builds its text from
  // kDefaultPort when the table is made.
  std::string message;  // the first line of standard error after "fenwo-loader COMMAND: "
};

class LineUsage : public ::testing::TestWithParam<TUsageCase> {};

// ParseRunOptions gets the command apart from its arguments and puts it into the prefix of the
// message: for SingleReadForVerify the first line is "fenwo-loader verify: --single-read is for
// upload".
TEST_P(LineUsage, SaysWhatToFix) {
  testing::internal::CaptureStderr();
  const int status = ParseRunOptions(GetParam().command, GetParam().args);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2) << err;
  EXPECT_EQ(err.substr(0, err.find('\n')),
            "fenwo-loader " + std::string(GetParam().command) + ": " + GetParam().message);
}

// EmptyPort passes -P with an empty value; in the next row the empty variable has vanished, so
// --wait stands where the port should be and must not be taken as its value. The rows for -c, -C,
// -D, -e and -V expect a reason why the avrdude option has no counterpart, not "unknown option".
// Messages about -U show it with a space even for -Uflash:w:app.hex:m, where the value is
// attached. Texts are compared in full, so a reworded message needs its row changed too.
INSTANTIATE_TEST_SUITE_P(
    Rows, LineUsage,
    ::testing::Values(
        TUsageCase{"EmptyPort",
                   "program",
                   {"-P", "", "app.hex"},
                   "no port was given (-P is empty): name the serial port, e.g. -P " + std::string(kDefaultPort) +
                       " (fenwo-loader ports lists them)"},
        TUsageCase{"PortVariableEmptyInAMakefile",
                   "program",
                   {"-P", "--wait", "30", "app.elf"},
                   "no port was given: option '-P' needs a value, but the option '--wait' follows it"},
        TUsageCase{"Programmer",
                   "program",
                   {"-c", "arduino", "app.hex"},
                   "-c: there is no programmer to choose: "
                   "fenwo-loader talks to the device loader on the chip itself, through the serial port given with -P"},
        TUsageCase{"ConfigurationFile",
                   "upload",
                   {"-C/etc/avrdude.conf", "out.hex"},
                   "-C: there is no configuration file to read: the devices are built in (fenwo-loader devices lists "
                   "them)"},
        TUsageCase{"NoAutoErase",
                   "program",
                   {"-D", "app.hex"},
                   "-D: there is no chip erase to turn off: fenwo-loader "
                   "erases each page it writes just before writing it, and nothing else"},
        TUsageCase{"ChipErase",
                   "program",
                   {"-e", "app.hex"},
                   "-e: there is no chip erase: it would erase the device "
                   "loader too; fenwo-loader erases each page it writes just before writing it"},
        TUsageCase{"NoVerify",
                   "program",
                   {"-V", "app.hex"},
                   "-V: the verify cannot be left out: what is written is "
                   "always read back and compared (verify FLASHSPEC reads back without writing)"},
        TUsageCase{"Mistyped", "program", {"--wiat", "3", "app.hex"}, "unknown option '--wiat' (did you mean --wait?)"},
        TUsageCase{"OperationOfAnotherCommand",
                   "program",
                   {"-U", "flash:r:out.hex"},
                   "-U flash:r:out.hex is an upload, not program (fenwo-loader upload -U ..., or no command at all)"},
        TUsageCase{"TwoFiles",
                   "verify",
                   {"-U", "flash:v:a.hex", "b.hex"},
                   "-U flash:v:a.hex names the file already, and 'b.hex' is one more"},
        TUsageCase{"OtherMemory",
                   "program",
                   {"-U", "eeprom:w:app.eep"},
                   "-U eeprom:w:app.eep: the device loader reaches the flash only; the EEPROM, the fuses and the lock "
                   "bits need an ISP programmer"},
        TUsageCase{"UnknownOperation",
                   "program",
                   {"-U", "flash:x:app.hex"},
                   "-U flash:x:app.hex: the operation is w (program), r (upload) or v (verify), not 'x'"},
        TUsageCase{"NoFile", "program", {"-U", "flash:w:"}, "-U flash:w:: names no file"},
        TUsageCase{"UnknownFormat",
                   "program",
                   {"-Uflash:w:app.hex:m"},
                   "-U flash:w:app.hex:m: the format is i (Intel HEX), s (S-record), r (raw binary), e (ELF) or a "
                   "(found from the file), not 'm'"},
        TUsageCase{"UploadFormat",
                   "upload",
                   {"-U", "flash:r:out.srec:s"},
                   "-U flash:r:out.srec:s: an upload writes i (Intel HEX) or r (raw binary), not 's'"},
        TUsageCase{"FormatValue", "upload", {"--format", "bin", "out.bin"}, "--format takes ihex or raw, not 'bin'"},
        TUsageCase{"TwoFormats",
                   "upload",
                   {"--format", "raw", "-U", "flash:r:out.hex:i"},
                   "--format raw and -U ...:i ask for two formats"},
        TUsageCase{"FormatForProgram",
                   "program",
                   {"--format", "raw", "app.hex"},
                   "--format is for upload (a flash file's format is found from the file, or given with -U "
                   "flash:w:FILE:FMT)"},
        TUsageCase{"SingleReadForVerify", "verify", {"--single-read", "app.hex"}, "--single-read is for upload"},
        TUsageCase{
            "AsIsForUpload", "upload", {"--as-is", "out.hex"}, "--as-is is an option of program and verify only"}),
    [](const auto& info) { return std::string(info.param.name); });

// The -U forms that make a run: what each names.
struct TOperationCase {
  const char* text;
  char op;
  const char* file;
  // 0, not the character '0', when the text names no format.
  char format;
  const char* command;
};

class MemoryOperation : public ::testing::TestWithParam<TOperationCase> {};

// ASSERT stops a row whose parse failed, where the fields would mean nothing. Command() follows
// from the operation: w gives program, r upload and v verify. It is compared with EXPECT_STREQ
// because EXPECT_EQ on two C strings would compare their addresses.
TEST_P(MemoryOperation, NamesCommandFileAndFormat) {
  TMemoryOperation operation;
  std::string error;
  ASSERT_TRUE(ParseMemoryOperation(GetParam().text, operation, error)) << error;
  EXPECT_EQ(operation.op, GetParam().op);
  EXPECT_EQ(operation.file, GetParam().file);
  EXPECT_EQ(operation.format, GetParam().format);
  EXPECT_STREQ(operation.Command(), GetParam().command);
}

// A colon separates the fields, yet it may also belong to the file name. In
// "flash:w:C:\avr\app.hex" what follows the last colon is a path and not a format, so the format
// stays 0, while the same text with ":a" at its end gives 'a'. A bare "C:\avr\app.hex" must not
// read as a memory named C. The FLASH row shows that the memory's name may be in capitals.
INSTANTIATE_TEST_SUITE_P(
    Rows, MemoryOperation,
    ::testing::Values(TOperationCase{"flash:w:app.hex:i", 'w', "app.hex", 'i', "program"},
                      TOperationCase{"flash:w:app.elf", 'w', "app.elf", 0, "program"},
                      TOperationCase{"FLASH:v:app.srec:s", 'v', "app.srec", 's', "verify"},
                      TOperationCase{"flash:r:backup.bin:r", 'r', "backup.bin", 'r', "upload"},
                      // A Windows name keeps its drive's colon.
                      TOperationCase{"flash:w:C:\\avr\\app.hex:a", 'w', "C:\\avr\\app.hex", 'a', "program"},
                      TOperationCase{"flash:w:C:\\avr\\app.hex", 'w', "C:\\avr\\app.hex", 0, "program"},
                      // A file alone is programmed, as avrdude takes it.
                      TOperationCase{"app.hex", 'w', "app.hex", 0, "program"},
                      TOperationCase{"C:\\avr\\app.hex", 'w', "C:\\avr\\app.hex", 0, "program"}));

// Without a command, the command -U names is found among the options.
TEST(MemoryOperation, IsFoundWithoutACommand) {
  // The value comes back as written, whether it follows -U or is attached to it. A device name or
  // file alone is not an operation here, and after "--" the text -U is an ordinary argument, so
  // both give nullopt.
  EXPECT_EQ(FindMemoryOperation({"-p", "t85", "-U", "flash:v:a.hex"}).value_or("(none)"), "flash:v:a.hex");
  EXPECT_EQ(FindMemoryOperation({"-Uflash:r:b.bin", "-q"}).value_or("(none)"), "flash:r:b.bin");
  EXPECT_EQ(FindMemoryOperation({"--simulate", "tiny85", "app.hex"}), std::nullopt);
  EXPECT_EQ(FindMemoryOperation({"--", "-U", "x"}), std::nullopt);
}

}  // namespace
}  // namespace fenwo
