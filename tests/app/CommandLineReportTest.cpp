// What fenwo-loader tells the user, end to end: option errors that name the option, the
// report of a failure on standard error (where the run was, what it saw), a lost port
// that ends the run at once, -v and -q, the waiting line and its hint, the closing
// summary, the terminal left clean around the progress bar, and --progress json.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/DownloadRun.h"
#include "download/RunReport.h"
#include "line/LoaderConstants.h"
#include "tests/app/CommandLineHarness.h"
#include "tests/support/Process.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

const std::string kSample = std::string(FENWO_SOURCE_DIR) + "/samples/blink-tiny85";
const char* const kUsageHint = "(fenwo-loader --help shows the usage)";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "{health}" and "{ready}" stand for the loader's health answer and ready status in an
// expected line, "{health^N}" for the answer with the bits of hexadecimal N flipped,
// "{dir}" and "{port}" for the test's folder and the simulator's terminal; the rest is
// a regular expression.
std::string Substitute(std::string arg, const std::map<std::string, std::string>& names);

// Whether all of text matches the regular expression pattern. (Qt's engine: the
// standard library's draws false warnings from the compiler under the sanitizers.)
bool Matches(const std::string& text, const std::string& pattern) {
  const QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromStdString(pattern)));
  return re.match(QString::fromStdString(text)).hasMatch();
}

std::string Expand(std::string pattern, const std::map<std::string, std::string>& names) {
  pattern = Substitute(pattern, names);
  const QRegularExpression token("\\{(health|ready)(\\^([0-9a-f]+))?\\}");
  for (;;) {
    const QRegularExpressionMatch m = token.match(QString::fromStdString(pattern));
    if (!m.hasMatch()) return pattern;
    const bool health = m.captured(1) == "health";
    uint32_t value = health ? HealthAnswer : ReadyStatus;
    if (!m.captured(3).isEmpty()) value ^= static_cast<uint32_t>(std::stoul(m.captured(3).toStdString(), nullptr, 16));
    // The pattern is ASCII: positions in the QString are positions in the text.
    pattern.replace(static_cast<size_t>(m.capturedStart(0)), static_cast<size_t>(m.capturedLength(0)),
                    ReportHex(value, health ? 6 : 2));
  }
}

std::string Substitute(std::string arg, const std::map<std::string, std::string>& names) {
  for (const auto& [name, value] : names) {
    for (size_t at = 0; (at = arg.find("{" + name + "}", at)) != std::string::npos; at += value.size()) {
      arg.replace(at, name.size() + 2, value);
    }
  }
  return arg;
}

// Every line of text matches its pattern, and there are as many of each.
void ExpectLinesMatch(const std::string& text, const std::vector<std::string>& patterns,
                      const std::map<std::string, std::string>& names = {}) {
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), patterns.size()) << text;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string pattern = Expand(patterns[i], names);
    EXPECT_TRUE(Matches(lines[i], pattern)) << "line " << i << ":\n  " << lines[i] << "\ndoes not match\n  " << pattern;
  }
}

// ---------------------------------------------------------------- option errors

struct TOptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

class OptionError : public ::testing::TestWithParam<TOptionCase> {};

// Every setting is checked before the port is opened: the port named here does not
// exist, so a check made after the open would show as "Cannot open the device".
TEST_P(OptionError, NamesTheOptionBeforeAnythingIsOpened) {
  TTempDir dir;
  std::vector<std::string> args = {"program", "-P", dir / "no-such-port"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back("$FILLBYTE 2 0");
  TProcess p(Loader(args));
  ASSERT_EQ(p.Wait(kRunMs), 2) << p.err;
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "fenwo-loader program: " + std::string(GetParam().message) + "\n" + kUsageHint + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OptionError,
    ::testing::Values(
        TOptionCase{
            "DriveNotHex", {"--drive0", "QQ"}, "--drive0: 'QQ' is not a hexadecimal value (two digits, e.g. FE)"},
        TOptionCase{
            "DriveTooLong", {"--drive1", "1FF"}, "--drive1: '1FF' is not a hexadecimal value (two digits, e.g. FF)"},
        TOptionCase{"DriveEmpty", {"--drive0="}, "--drive0: '' is not a hexadecimal value (two digits, e.g. FE)"},
        TOptionCase{"MaskNotHex",
                    {"--receive-mask", "2G"},
                    "--receive-mask: '2G' is not a hexadecimal value (two digits, e.g. 02, or four for inverted "
                    "answers, e.g. 0200)"},
        TOptionCase{
            "MaskWithoutABit", {"--receive-mask", "00"}, "--receive-mask: '00' selects no bit of the echo (e.g. 02)"},
        TOptionCase{"SyncKeyNotHex",
                    {"--sync-key", "ZZ"},
                    "--sync-key: 'ZZ' is not a hexadecimal value (six digits, e.g. C35A69)"},
        TOptionCase{"SyncKeyTooLong",
                    {"--sync-key", "1C35A69"},
                    "--sync-key: '1C35A69' is not a hexadecimal value (six digits, e.g. C35A69)"},
        TOptionCase{"BitsTooMany", {"--bits", "300"}, "--bits: '300' is not a character size (5, 6, 7 or 8 data bits)"},
        TOptionCase{"BitsTooFew", {"--bits", "4"}, "--bits: '4' is not a character size (5, 6, 7 or 8 data bits)"},
        TOptionCase{"BaudZero", {"-b", "0"}, "--baud: '0' is not a baud rate (a whole number, e.g. 115200)"},
        TOptionCase{
            "BaudNotANumber", {"--baud", "fast"}, "--baud: 'fast' is not a baud rate (a whole number, e.g. 115200)"},
        TOptionCase{"TimeoutNegative",
                    {"--timeout", "-5"},
                    "--timeout: '-5' is not a read limit (a positive number of milliseconds, e.g. 50)"},
        TOptionCase{"ProgressNotJson", {"--progress", "xml"}, "--progress takes json, not 'xml'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The forms people type out of habit are taken: "0x" and "$" in front of hexadecimal.
TEST(OptionForms, HexadecimalPrefixesAreTaken) {
  TProcess p(Loader({"program", "--simulate", "tiny13", "-p", "nosafety16", "--drive0", "0xFE", "--drive1", "$ff",
                     "--sync-key", "0XC35A69", "$FILLBYTE 64 $5A"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kHappyText);
}

// ---------------------------------------------------------------- failure reports

struct TFaultCase {
  const char* name;
  std::vector<std::string> sim;   // fenwo-sim's arguments; empty: the command simulates itself
  std::vector<std::string> args;  // "{port}" is the simulator's terminal, "{dir}" the test's folder
  int status;
  const char* lastOut;             // the last line on standard output (nullptr: none at all)
  std::vector<std::string> err;    // the lines of standard error, as patterns (see Expand)
  const char* notInOut = nullptr;  // a text that must not reach standard output
};

class FailureReport : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(FailureReport, SaysWhereTheRunWasAndWhatItSaw) {
  const TFaultCase& c = GetParam();
  TTempDir dir;
  std::unique_ptr<TSimProgram> sim;
  std::map<std::string, std::string> names = {{"dir", dir.Path().string()}};
  if (!c.sim.empty()) {
    sim = std::make_unique<TSimProgram>(c.sim);
    names["port"] = sim->Path();
  }
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Substitute(a, names));
  TProcess p(Loader(args));
  ASSERT_EQ(p.Wait(kRunMs), c.status) << p.out << p.err;
  if (c.lastOut == nullptr) {
    EXPECT_EQ(p.out, "");
  } else {
    ASSERT_FALSE(p.OutLines().empty()) << p.err;
    EXPECT_EQ(p.OutLines().back(), c.lastOut) << p.out;
  }
  ExpectLinesMatch(p.err, c.err);
  if (c.notInOut != nullptr) {
    EXPECT_EQ(p.out.find(c.notInOut), std::string::npos) << p.out;
  }
}

const char* const kWaitingPattern = "Waiting for loader \\.\\. power on or reset device";
const char* const kNothingAnswered = "the echo came back as sent, so nothing answered";

INSTANTIATE_TEST_SUITE_P(
    Rows, FailureReport,
    ::testing::Values(
        TFaultCase{"WrongHealthAnswer",
                   {"--fault", "wrong-health"},
                   {"program", "-P", "{port}", "$FILLBYTE 2 0"},
                   1,
                   kBadResponseText,
                   {"fenwo-loader: health check: health answer 0x[0-9a-f]{6} where {health} was expected"}},
        // The reads that find the chip (-p auto) come right after the health check.
        TFaultCase{"DetectionAnswerFlipped",
                   {"--fault", "flip:5"},
                   {"upload", "-P", "{port}", "{dir}/out.hex"},
                   1,
                   kBadResponseText,
                   {"fenwo-loader: device detection: the reads that find the chip: an answer was missing, not "
                    "ready, or differed when read again"}},
        TFaultCase{"WrongHealthAnswerQuiet",
                   {"--fault", "wrong-health"},
                   {"upload", "-q", "-P", "{port}", "{dir}/out.hex"},
                   1,
                   nullptr,
                   // -q keeps the prompt to reset the device, once.
                   {"Waiting for loader \\.\\. power on or reset device", "fenwo-loader: Bad response from loader\\.",
                    "fenwo-loader: health check: health answer 0x[0-9a-f]{6} where {health} was expected"}},
        TFaultCase{"StopsRightAfterSync",
                   {"--fault", "stop:1"},
                   {"program", "-P", "{port}", "$FILLBYTE 2 0"},
                   1,
                   kBadResponseText,
                   {"fenwo-loader: health check: status byte 0x00 where {ready} was expected: " +
                    std::string(kNothingAnswered)}},
        // The detection's 19 words come before the link test on every row.
        TFaultCase{"FlippedInTheLinkTest",
                   {"--fault", "flip:25"},
                   {"program", "-P", "{port}", "-p", "nosafety32", "$FILLBYTE 2 0"},
                   1,
                   kBadResponseText,
                   {"fenwo-loader: link test: health answer {health^100} where {health} was expected in batch 1, "
                    "word 3 of 20"}},
        TFaultCase{"ResetInTheLinkTest",
                   {"--fault", "reset:49"},
                   {"program", "-P", "{port}", "-p", "nosafety32", "$FILLBYTE 2 0"},
                   1,
                   kBadResponseText,
                   {"fenwo-loader: link test: status byte 0x00 where {ready} was expected: " +
                    std::string(kNothingAnswered) + " in batch 2, word [0-9]+ of 20"}},
        // fenwo-sim closes its side of the line: the port is lost under the transfer.
        TFaultCase{"UnpluggedInTheHealthCheck",
                   {"--fault", "unplug:2"},
                   {"program", "-P", "{port}", "$FILLBYTE 2 0"},
                   1,
                   kPortLostText,
                   {"fenwo-loader: health check: the serial port was lost \\(.+\\)"},
                   kHealthyText},
        TFaultCase{"UnpluggedInTheLinkTest",
                   {"--fault", "unplug:30"},
                   {"upload", "-P", "{port}", "-p", "nosafety32", "{dir}/out.hex"},
                   1,
                   kPortLostText,
                   {"fenwo-loader: link test: the serial port was lost \\(.+\\)"},
                   kReliableText},
        // At the line's real speed the 3000th word falls in the pages: the run stops
        // there, and no page, no "programming done. " and no verify follows.
        TFaultCase{"UnpluggedWhileProgramming",
                   {"--device", "tiny85", "--pace", "--fault", "unplug:3000"},
                   {"program", "-P", "{port}", "-p", "tiny85", kSample + ".hex"},
                   1,
                   kPortLostText,
                   {"device: ATtiny85 \\(8 KiB flash, 8064 bytes below the loader\\)",
                    "fenwo-loader: programming address 0x[0-9a-f]{4}: the serial port was lost \\(.+\\)"},
                   kProgrammingDoneText},
        TFaultCase{"VerifyError",
                   {},
                   {"program", "--simulate", "tiny13", "-p", "nosafety16", "$FILLBYTE 1024 $00"},
                   1,
                   kVerifyErrorText,
                   {"fenwo-loader: verify: 96 bytes differ in 0x03a0\\.\\.0x03ff; first at 0x03a0: wrote 0x00, read "
                    "0x[0-9a-f]{2}"}},
        TFaultCase{"FirstInstruction",
                   {},
                   {"program", "--simulate", "tiny13", "$FILLBYTE 10 0"},
                   1,
                   kFirstInstructionText,
                   {"device: ATtiny13 \\(1 KiB flash, 928 bytes below the loader\\)",
                    "fenwo-loader: image: bytes 0 and 1 are 0x00 0x00, the device's first word holds 0x[0-9a-f]{2} "
                    "0x[0-9a-f]{2}"}},
        TFaultCase{"NoAnswerWithinTheWait",
                   {"--fault", "absent"},
                   {"program", "-P", "{port}", "--wait", "0.3", "$FILLBYTE 2 0"},
                   1,
                   kAbortedText,
                   {"fenwo-loader: no answer from the loader within 0\\.3 s \\(--wait\\)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- -v and the summary

struct TVerboseCase {
  const char* name;
  std::vector<std::string> args;  // "{dir}" is the test's folder
  std::vector<std::string> err;   // patterns
};

class Verbose : public ::testing::TestWithParam<TVerboseCase> {};

TEST_P(Verbose, ShowsTheSettingsInEffectAndEachPartsTime) {
  TTempDir dir;
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) args.push_back(Substitute(a, {{"dir", dir.Path().string()}}));
  TProcess p(Loader(args));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  ExpectLinesMatch(p.err, GetParam().err, {{"dir", dir.Path().string()}});
}

const std::string kLineSettings =
    "line:   115200 baud, 5-bit characters, no parity, one stop bit; drive FE and FF, receive mask 02, read limit 50 "
    "ms, sync key C35A69; link test 1900 ms";
const std::string kTook = " took [0-9]+\\.[0-9] s";

INSTANTIATE_TEST_SUITE_P(
    Rows, Verbose,
    ::testing::Values(
        TVerboseCase{"IntelHexOnTheSimulatedDevicesType",
                     {"program", "-v", "--simulate", "tiny85", kSample + ".hex"},
                     {"port:   /dev/pts/[0-9]+ \\(a simulated tiny85\\)", kLineSettings,
                      "device: the chip the loader answers as \\(detected from the loader's answers\\)",
                      "file:   " + kSample + "\\.hex: Intel HEX, 8064 bytes", "waiting for the loader" + kTook,
                      "device: ATtiny85 \\(8 KiB flash, 8064 bytes below the loader\\)", "health check" + kTook,
                      "link test" + kTook, "programming" + kTook, "verify" + kTook,
                      "8064 bytes programmed and verified in [0-9]+\\.[0-9] s \\(simulated ATtiny85\\)"}},
        TVerboseCase{
            "SRecordOnADeviceNamedWithP",
            {"program", "--verbose", "--simulate", "tiny85", "-p", "nosafety32", "--bits", "5", kSample + ".srec"},
            {"port:   /dev/pts/[0-9]+ \\(a simulated tiny85\\)", kLineSettings,
             "device: nosafety32, byte limit 65536, 32-word pages \\(-p\\)",
             "file:   " + kSample + "\\.srec: S-record, 8064 bytes", "waiting for the loader" + kTook,
             "health check" + kTook, "link test" + kTook, "programming" + kTook, "verify" + kTook,
             "8064 bytes programmed and verified in [0-9]+\\.[0-9] s \\(nosafety32 on a simulated "
             "ATtiny85\\)"}},
        TVerboseCase{
            "Fill",
            {"program", "-v", "-q", "--simulate", "tiny13", "-p", "nosafety16", "$FILLBYTE 100 $FF"},
            {"port:   /dev/pts/[0-9]+ \\(a simulated tiny13\\)", kLineSettings,
             "device: nosafety16, byte limit 65536, 16-word pages \\(-p\\)",
             // -q keeps the prompt to reset the device.
             "file:   \\$FILLBYTE 100 \\$FF: a fill, 100 bytes", kWaitingPattern, "waiting for the loader" + kTook,
             "health check" + kTook, "link test" + kTook, "programming" + kTook, "verify" + kTook,
             "100 bytes programmed and verified in [0-9]+\\.[0-9] s \\(nosafety16 on a simulated "
             "ATtiny13\\)"}},
        TVerboseCase{
            "Upload",
            {"upload", "-v", "--simulate", "tiny13", "{dir}/out.hex"},
            {"port:   /dev/pts/[0-9]+ \\(a simulated tiny13\\)", kLineSettings,
             "device: the chip the loader answers as \\(detected from the loader's answers\\)",
             "file:   {dir}/out\\.hex \\(Intel HEX, written after the upload\\)", "waiting for the loader" + kTook,
             "device: ATtiny13 \\(1 KiB flash, 928 bytes below the loader\\)", "health check" + kTook,
             "link test" + kTook, "upload" + kTook,
             "uploaded 928 bytes to {dir}/out\\.hex in [0-9]+\\.[0-9] s \\(simulated ATtiny13\\)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- waiting

// A device that never answers: after 10 s one hint says what to check. No terminal here,
// so the waiting line is the status text alone.
TEST(Waiting, HintAfterTenSecondsWithoutAnAnswer) {
  TSimProgram sim({"--fault", "absent"});
  TProcess p(Loader({"program", "-P", sim.Path(), "--wait", "10.5", "$FILLBYTE 2 0"}));
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines(), (std::vector<std::string>{kWaitingText, kAbortedText}));
  ExpectLinesMatch(p.err, {"hint: no answer from the loader after 10 s: check the wiring and the pull-up on the "
                           "line, that the device's loader was built for 115200 baud and 5-bit characters \\(-b, "
                           "--bits\\), reset or power up the device now, and that no other program has " +
                               sim.Path() + " open",
                           "fenwo-loader: no answer from the loader within 10\\.5 s \\(--wait\\)"});
}

// A terminal for the program to write on: the test reads whatever reaches it, and plays
// it on a small screen (carriage return, line feed, erase to the end of the line), as
// the user would see it.
class TTerminal {
 public:
  TTerminal() : reader_([this] { Read(); }) {}
  ~TTerminal() {
    stop_ = true;
    reader_.join();
  }
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;

  const std::string& Path() const { return pty_.SlavePath(); }

  // Everything that reached the terminal, once it has been quiet for a while.
  std::string Transcript() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Clock::now() - lastRead_ > std::chrono::milliseconds(300)) return transcript_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The screen's lines, without trailing blanks and empty lines at the end.
  std::vector<std::string> Screen() {
    const std::string t = Transcript();
    std::vector<std::string> lines(1);
    size_t col = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      std::string& line = lines.back();
      if (t[i] == '\r') {
        col = 0;
      } else if (t[i] == '\n') {
        lines.emplace_back();
        col = 0;
      } else if (t.compare(i, 3, "\033[K") == 0) {
        if (line.size() > col) line.resize(col);
        i += 2;
      } else {
        if (line.size() <= col) line.resize(col + 1, ' ');
        line[col++] = t[i];
      }
    }
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Read() {
    char buffer[4096];
    while (!stop_) {
      pollfd p{pty_.Master(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      transcript_.append(buffer, static_cast<size_t>(n));
      lastRead_ = Clock::now();
    }
  }

  TPseudoTerminal pty_;
  std::mutex mutex_;
  std::string transcript_;
  Clock::time_point lastRead_ = Clock::now();
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// The program under sh, its streams sent where the script says ("$0" "$@" is the
// program with its arguments).
std::vector<std::string> UnderShell(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script, FENWO_LOADER_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

struct TWaitingCase {
  const char* name;
  const char* redirect;  // after "$0" "$@"; {tty} is the terminal
  std::vector<std::string> args;
  std::vector<std::string> screen;  // what is left on the terminal at the end
};

class WaitingLine : public ::testing::TestWithParam<TWaitingCase> {};

// On a terminal the wait is one line that counts the seconds, -q or not; it is gone
// once the run goes on.
TEST_P(WaitingLine, CountsTheSecondsOnTheTerminal) {
  TTerminal tty;
  TSimProgram sim({"--fault", "absent"});
  std::vector<std::string> args = {"program", "-P", sim.Path(), "--wait", "2.5"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back("$FILLBYTE 2 0");
  TProcess p(
      UnderShell(std::string("exec \"$0\" \"$@\" ") + Substitute(GetParam().redirect, {{"tty", tty.Path()}}), args));
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.out, "") << "-q, or every line on the terminal";
  const std::string transcript = tty.Transcript();
  EXPECT_NE(transcript.find(std::string("\r") + kWaitingText + "  0 s"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find(std::string("\r") + kWaitingText + "  1 s"), std::string::npos) << transcript;
  EXPECT_EQ(tty.Screen(), GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WaitingLine,
    ::testing::Values(TWaitingCase{"Quiet",
                                   "2>{tty}",
                                   {"-q"},
                                   {"fenwo-loader: no answer from the loader within 2.5 s (--wait)",
                                    "fenwo-loader: aborted"}},
                      TWaitingCase{"BothStreamsOnTheTerminal",
                                   ">{tty} 2>&1",
                                   {},
                                   {"fenwo-loader: no answer from the loader within 2.5 s (--wait)", kAbortedText}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the terminal

struct TScreenCase {
  const char* name;
  const char* script;  // {tty} is the terminal, {file} a file in the test's folder
  bool bar;            // a progress bar is drawn
  bool outOnTerminal;  // standard output reaches the terminal
};

class TerminalScreen : public ::testing::TestWithParam<TScreenCase> {};

// Whichever of the two streams goes to the terminal, no line reaches it while a bar
// stands there: every status text stands on a line of its own, and no bar is left.
// Where standard output goes through a pipe (| cat) its reader may write at any moment,
// so no bar is drawn at all and the repeating texts are lines.
TEST_P(TerminalScreen, EveryLineStandsAlone) {
  TTerminal tty;
  TTempDir dir;
  const std::string file = dir / "out.txt";
  TProcess p(UnderShell(Substitute(Substitute(GetParam().script, {{"tty", tty.Path()}}), {{"file", file}}),
                        {"program", "--simulate", "tiny13", "-p", "nosafety16", "$FILLBYTE 900 $A5"}));
  p.Wait(kRunMs);
  const std::string transcript = tty.Transcript();
  const bool barDrawn = transcript.find("] ") != std::string::npos && transcript.find(" left") != std::string::npos;
  EXPECT_EQ(barDrawn, GetParam().bar) << transcript;
  if (GetParam().bar) {
    for (const char* part : {"\rlink test", "\rprogramming", "/900 bytes", "KiB/s", " left"}) {
      EXPECT_NE(transcript.find(part), std::string::npos) << part << "\n" << transcript;
    }
  }

  const std::vector<std::string> fixed = {kSyncText, kHealthyText, kReliableText, "programming done.", kHappyText};
  const std::string summary(
      "900 bytes programmed and verified in [0-9]+\\.[0-9] s \\(nosafety16 on a simulated "
      "ATtiny13\\)");
  const std::string series(
      "(testing link reliability \\(-?[0-9]+\\)|programming address [0-9]+|uploading address "
      "[0-9]+)");
  std::vector<std::string> shown;
  bool summaryShown = false;
  for (const std::string& line : tty.Screen()) {
    if (Matches(line, summary)) {
      summaryShown = true;
      continue;
    }
    if (!GetParam().bar && Matches(line, series)) continue;
    shown.push_back(line);
  }
  EXPECT_TRUE(summaryShown);
  if (GetParam().outOnTerminal) {
    // Without a bar the wait is the status text itself.
    std::vector<std::string> expected = fixed;
    if (!GetParam().bar) expected.insert(expected.begin(), kWaitingText);
    EXPECT_EQ(shown, expected) << transcript;
  } else {
    EXPECT_TRUE(shown.empty()) << transcript;
    std::vector<std::string> written = Lines(ReadFile(file));
    for (std::string& line : written) line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_EQ(written, fixed) << "the repeating texts are in the bar";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TerminalScreen,
    ::testing::Values(TScreenCase{"BothStreamsOnTheTerminal", "exec \"$0\" \"$@\" >{tty} 2>&1", true, true},
                      TScreenCase{"OutputThroughCat", "\"$0\" \"$@\" 2>{tty} | cat >{tty}", false, true},
                      TScreenCase{"OutputToAFile", "exec \"$0\" \"$@\" >{file} 2>{tty}", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- --progress json

struct TJsonRun {
  std::vector<QJsonObject> objects;
  std::vector<std::string> events;
};

// Every line of standard error is one JSON object with an "event".
TJsonRun ParseJsonLines(const std::string& err) {
  TJsonRun run;
  for (const std::string& line : Lines(err)) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << ": " << line;
    EXPECT_TRUE(doc.isObject()) << line;
    const QJsonObject object = doc.object();
    EXPECT_TRUE(object.value("event").isString()) << line;
    run.objects.push_back(object);
    run.events.push_back(object.value("event").toString().toStdString());
  }
  return run;
}

std::string Text(const QJsonObject& o, const char* key) { return o.value(key).toString().toStdString(); }

TEST(JsonProgress, AWholeRunParsesLineByLine) {
  TProcess p(Loader({"program", "--progress", "json", "--simulate", "tiny85", kSample + ".hex"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
  const TJsonRun run = ParseJsonLines(p.err);
  ASSERT_FALSE(run.objects.empty());

  // The parts in order, each announced once.
  std::vector<std::string> phases;
  for (const QJsonObject& o : run.objects)
    if (Text(o, "event") == "phase") phases.push_back(Text(o, "phase"));
  EXPECT_EQ(phases, (std::vector<std::string>{"waiting", "health_check", "link_test", "programming", "verify"}));

  // Every status text, also those that standard output shows only a few times a
  // second: the lines of standard output are among them, in order.
  std::vector<std::string> statuses;
  for (const QJsonObject& o : run.objects)
    if (Text(o, "event") == "status") statuses.push_back(Text(o, "text"));
  size_t at = 0;
  for (const std::string& line : p.OutLines()) {
    while (at < statuses.size() && statuses[at] != line) ++at;
    ASSERT_LT(at, statuses.size()) << "\"" << line << "\" is no status object (or out of order)";
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), std::string("programming address 64")), 1);
  EXPECT_EQ(statuses.back(), kHappyText);

  // Progress: bytes done of the total, rising within each part, ending at the total;
  // for the link test milliseconds done of its length, without a rate.
  std::map<std::string, double> last;
  size_t progress = 0;
  for (const QJsonObject& o : run.objects) {
    if (Text(o, "event") != "progress") continue;
    const std::string phase = Text(o, "phase");
    ASSERT_TRUE(o.value("done").isDouble() && o.value("total").isDouble()) << phase;
    const double done = o.value("done").toDouble();
    EXPECT_LE(done, o.value("total").toDouble());
    if (last.count(phase) != 0) {
      EXPECT_GE(done, last[phase]) << phase;
    }
    last[phase] = done;
    if (phase == "link_test") {
      EXPECT_EQ(o.value("total").toDouble(), 1900.0);
      EXPECT_TRUE(o.value("bytes_per_second").isUndefined());
      continue;
    }
    ++progress;
    EXPECT_TRUE(phase == "programming" || phase == "verify") << phase;
    ASSERT_TRUE(o.value("bytes_per_second").isDouble());
    EXPECT_GE(o.value("bytes_per_second").toDouble(), 0.0);
    if (phase == "programming") {
      EXPECT_EQ(o.value("total").toDouble(), 8064.0);
    }
  }
  EXPECT_GT(progress, 126u) << "one per page and per block at least";
  EXPECT_EQ(last["programming"], 8064.0);
  EXPECT_EQ(last["verify"], 8064.0);
  EXPECT_EQ(last["link_test"], 1900.0) << "a link test that passed has run its length";

  // The link test's countdown comes as on a pipe, a few times a second, not once a batch.
  const auto linkTest = std::count_if(statuses.begin(), statuses.end(),
                                      [](const std::string& t) { return t.rfind(kLinkTestPrefix, 0) == 0; });
  EXPECT_GE(linkTest, 1);
  EXPECT_LE(linkTest, 20) << "the link test's status texts are not limited";
  EXPECT_LT(run.objects.size(), 1000u);

  // The last object: the result, the summary and the exit status.
  const QJsonObject end = run.objects.back();
  EXPECT_EQ(Text(end, "event"), "end");
  EXPECT_EQ(Text(end, "result"), "success");
  EXPECT_EQ(Text(end, "status"), kHappyText);
  EXPECT_TRUE(Matches(Text(end, "summary"), "8064 bytes programmed and verified in [0-9.]+ s \\(simulated ATtiny85\\)"))
      << Text(end, "summary");
  EXPECT_EQ(end.value("exit").toInt(-1), 0);
  EXPECT_EQ(end.value("dropped").toInt(-1), 0);
  EXPECT_EQ(std::count(run.events.begin(), run.events.end(), std::string("end")), 1);
}

TEST(JsonProgress, AFailureCarriesItsReport) {
  TSimProgram sim({"--fault", "wrong-health"});
  TProcess p(Loader({"upload", "--progress", "json", "-P", sim.Path(), "/dev/null"}));
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.err;
  const TJsonRun run = ParseJsonLines(p.err);
  ASSERT_GE(run.objects.size(), 2u);
  const QJsonObject failure = run.objects[run.objects.size() - 2];
  EXPECT_EQ(Text(failure, "event"), "failure");
  EXPECT_EQ(Text(failure, "place"), "health check");
  EXPECT_TRUE(failure.value("address").isNull());
  EXPECT_EQ(Text(failure, "where"), "health check");
  EXPECT_TRUE(Matches(Text(failure, "seen"), Expand("health answer 0x[0-9a-f]{6} where {health} was expected", {})))
      << Text(failure, "seen");
  EXPECT_EQ(Text(failure, "text"), "health check: " + Text(failure, "seen"));
  EXPECT_FALSE(failure.value("port_lost").toBool(true));
  const QJsonObject end = run.objects.back();
  EXPECT_EQ(Text(end, "result"), "failure");
  EXPECT_EQ(Text(end, "status"), kBadResponseText);
  EXPECT_EQ(Text(end, "summary"), std::string(kBadResponseText) + " (" + Text(failure, "text") + ")");
  EXPECT_EQ(end.value("exit").toInt(-1), 1);
}

struct TJsonErrorCase {
  const char* name;
  std::vector<std::string> args;
  size_t messages;  // the message objects before the closing one, at least
  const char* summary;
};

class JsonError : public ::testing::TestWithParam<TJsonErrorCase> {};

// A command that ends before its run also ends with the closing object.
TEST_P(JsonError, EndsWithTheClosingObject) {
  std::vector<std::string> args = {"program", "--progress", "json"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  TProcess p(Loader(args));
  ASSERT_EQ(p.Wait(kRunMs), 2) << p.err;
  EXPECT_EQ(p.out, "");
  const TJsonRun run = ParseJsonLines(p.err);
  ASSERT_GT(run.events.size(), GetParam().messages);
  EXPECT_EQ(run.events.front(), "message");
  for (size_t i = 0; i + 1 < run.events.size(); ++i) EXPECT_EQ(run.events[i], "message");
  EXPECT_EQ(run.events.back(), "end");
  EXPECT_EQ(Text(run.objects.back(), "result"), "error");
  EXPECT_EQ(run.objects.back().value("exit").toInt(-1), 2);
  EXPECT_NE(Text(run.objects.back(), "summary").find(GetParam().summary), std::string::npos)
      << Text(run.objects.back(), "summary");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JsonError,
    ::testing::Values(TJsonErrorCase{"OptionValue", {"--bits", "9", "$FILLBYTE 2 0"}, 1, "--bits: '9'"},
                      // Found while the options are read: as JSON too.
                      TJsonErrorCase{"UnknownOption", {"--bogus", "$FILLBYTE 2 0"}, 1, "unknown option '--bogus'"},
                      TJsonErrorCase{"MissingFlashSpec", {"-P", "/dev/null"}, 1, "needs FLASHSPEC"},
                      TJsonErrorCase{"OptionsExcludeEachOther",
                                     {"--simulate", "tiny85", "-P", "/dev/null", "x.hex"},
                                     1,
                                     "--simulate and --port exclude each other"},
                      TJsonErrorCase{"FlashFileMissing",
                                     {"--simulate", "tiny13", "/no/such/file.hex"},
                                     1,
                                     "cannot read the flash file \"/no/such/file.hex\""},
                      TJsonErrorCase{
                          "PortDoesNotOpen", {"-P", "/no/such/port", "$FILLBYTE 2 0"}, 1, "Cannot open the device"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader of the progress stream that stops reading (its pipe full from the start)
// holds the run up in no write: the run goes on to its end, and --wait still ends a
// wait. Nothing on the pipe is read until the program has ended.
struct TStalledReaderCase {
  const char* name;
  std::vector<std::string> args;
  bool silentDevice;  // fenwo-sim that never answers, on -P
  int status;
  const char* lastLine;
};

class JsonStalledReader : public ::testing::TestWithParam<TStalledReaderCase> {};

TEST_P(JsonStalledReader, NeverHoldsTheRunUp) {
  TTempDir dir;
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  fcntl(err[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, '#');
  while (write(err[1], block.data(), block.size()) > 0) {}
  fcntl(err[1], F_SETFL, 0);
  std::unique_ptr<TSimProgram> sim;
  std::vector<std::string> args = {"program", "--progress", "json"};
  if (GetParam().silentDevice) {
    sim = std::make_unique<TSimProgram>(std::vector<std::string>{"--fault", "absent"});
    args.insert(args.end(), {"-P", sim->Path()});
  }
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args = Loader(args);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    ExecOrExit(args);
  }
  close(err[1]);
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(err[0]);
      FAIL() << "the run was held up by its progress stream";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(err[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
  const std::vector<std::string> out = Lines(ReadFile(dir / "out"));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), GetParam().lastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JsonStalledReader,
    ::testing::Values(TStalledReaderCase{"WholeRun", {"--simulate", "tiny85", kSample + ".hex"}, false, 0, kHappyText},
                      TStalledReaderCase{"WaitBound", {"--wait", "1", kSample + ".hex"}, true, 1, kAbortedText}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwo
