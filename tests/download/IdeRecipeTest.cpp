// The README's IDE recipes, as written there: the sizes against the chip facts, and the
// upload command lines, with what PlatformIO and the Arduino IDE put in for their
// variables, run against fenwo-sim.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "line/DeviceTable.h"
#include "tests/download/CommandLineHarness.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

// The README's lines from the heading on to the next heading of the same or a higher
// level (a line of a fenced block is never a heading).
std::vector<std::string> Section(const std::string& heading) {
  std::ifstream in(std::string(FENWO_SOURCE_DIR) + "/README.md");
  const size_t level = heading.find(' ');
  std::vector<std::string> lines;
  bool inside = false;
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    const size_t hashes = line.find_first_not_of('#');
    if (inside && !fenced && hashes != 0 && hashes <= level && hashes < line.size() && line[hashes] == ' ') break;
    if (line == heading) inside = true;
    if (inside) lines.push_back(line);
  }
  return lines;
}

// The lines of the fenced blocks of a section whose info string is kind.
std::vector<std::string> Blocks(const std::vector<std::string>& section, const std::string& kind) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : section) {
    if (line.rfind("```", 0) == 0) {
      inside = !inside && line == "```" + kind;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

// KEY=VALUE (Arduino) or KEY = VALUE (PlatformIO) lines.
std::map<std::string, std::string> Properties(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> properties;
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    properties[key] = value;
  }
  return properties;
}

const TDeviceProfile* ChipOfMcu(const std::string& mcu) {
  for (const TDeviceProfile& chip : kChips)
    if (mcu == chip.mcu) return &chip;
  return nullptr;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The recipes name the program, as an IDE finds it: on the PATH.
void ProgramsOnThePath() {
  const std::string bin = std::filesystem::path(FENWO_LOADER_PROGRAM).parent_path().string();
  const char* path = getenv("PATH");
  setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
}

// A plain avr-gcc application (word 0 an rjmp to its start), as an IDE builds one, and
// the image that programming it must leave in a tiny85.
struct TBuild {
  TBuild() {
    ProgramsOnThePath();
    EXPECT_EQ(SaveImage(hex, std::string("\x0E\xC0", 2) + RandomBytes(120, 41)), 0);
    TProcess image(Loader({"image", hex, "--for", "tiny85", "--bin", dir / "prepared.bin"}));
    EXPECT_EQ(image.Wait(kRunMs), 0) << image.err;
    prepared = ReadFile(dir / "prepared.bin");
  }
  TTempDir dir;
  const std::string hex = dir / "sketch.ino.hex";
  std::string prepared;
};

// The table's sizes are the bytes below each chip's jump word, its clock the loader's.
TEST(IdeRecipe, TheTableHoldsEachChipsFacts) {
  const std::vector<std::string> section = Section("## From an IDE");
  ASSERT_FALSE(section.empty()) << "no section \"From an IDE\" in the README";
  for (const TDeviceProfile& chip : kChips) {
    const std::string row = "| AT" + std::string(chip.name) + " | `" + chip.mcu + "` | `" +
                            std::to_string(chip.clockHz) + "L` | " + std::to_string(chip.JumpWord()) + " |";
    EXPECT_NE(std::find(section.begin(), section.end(), row), section.end()) << "no row " << row;
  }
}

TEST(IdeRecipe, PlatformIoLimitsTheApplicationToItsChip) {
  const auto ini = Properties(Blocks(Section("### PlatformIO"), "ini"));
  const TDeviceProfile* chip = ChipOfMcu(ini.count("board") ? ini.at("board") : "");
  ASSERT_NE(chip, nullptr) << "the board is no chip of the loader's";
  EXPECT_EQ(ini.count("board_upload.maximum_size") ? ini.at("board_upload.maximum_size") : "",
            std::to_string(chip->JumpWord()));
  EXPECT_EQ(ini.count("build_flags") ? ini.at("build_flags") : "",
            "-Wl,--defsym=__TEXT_REGION_LENGTH__=" + std::to_string(chip->JumpWord()));
  EXPECT_EQ(ini.count("board_build.f_cpu") ? ini.at("board_build.f_cpu") : "", std::to_string(chip->clockHz) + "L");
  EXPECT_EQ(ini.count("upload_protocol") ? ini.at("upload_protocol") : "", "custom");
}

// PlatformIO puts in the port and the firmware's path and runs the line in a shell.
TEST(IdeRecipe, PlatformIoUploadCommandPrograms) {
  const auto ini = Properties(Blocks(Section("### PlatformIO"), "ini"));
  ASSERT_EQ(ini.count("upload_command"), 1u);
  std::string command = ini.at("upload_command");
  EXPECT_NE(command.find("--wait "), std::string::npos) << command;
  TBuild build;
  TSimProgram sim({"--device", "tiny85", "--dump", build.dir / "dump.bin"});
  Replace(command, "$UPLOAD_PORT", sim.Path());
  Replace(command, "$SOURCE", build.hex);
  EXPECT_EQ(command.find('$'), std::string::npos) << command;
  TProcess p({"/bin/sh", "-c", command});
  ASSERT_EQ(p.Wait(kRunMs), 0) << command << "\n" << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kHappyText);
  ASSERT_EQ(sim.Finish(), 0);
  EXPECT_EQ(ReadFile(build.dir / "dump.bin").substr(0, build.prepared.size()), build.prepared);
}

// The Arduino IDE's way of splitting a pattern: blanks apart, double quotes hold blanks
// and go; empty words drop out.
std::vector<std::string> SplitPattern(const std::string& pattern) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (const char c : pattern) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  std::erase(words, std::string());
  return words;
}

std::map<std::string, std::string> ArduinoProperties() {
  return Properties(Blocks(Section("### Arduino IDE"), "properties"));
}

TEST(IdeRecipe, ArduinoLimitsEachChipAndUsesTheTool) {
  const auto properties = ArduinoProperties();
  EXPECT_EQ(properties.count("compiler.c.elf.extra_flags") ? properties.at("compiler.c.elf.extra_flags") : "",
            "-Wl,--defsym=__TEXT_REGION_LENGTH__={upload.maximum_size}");
  // attiny.menu.cpu.<mcu>.upload.maximum_size, <mcu> being attiny and digits
  const std::string head = "attiny.menu.cpu.", tail = ".upload.maximum_size";
  size_t sizes = 0;
  for (const auto& [key, value] : properties) {
    if (key.size() <= head.size() + tail.size() || key.compare(0, head.size(), head) != 0 ||
        key.compare(key.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    const std::string mcu = key.substr(head.size(), key.size() - head.size() - tail.size());
    if (mcu.size() <= 6 || mcu.compare(0, 6, "attiny") != 0 ||
        mcu.find_first_not_of("0123456789", 6) != std::string::npos)
      continue;
    const TDeviceProfile* chip = ChipOfMcu(mcu);
    ASSERT_NE(chip, nullptr) << key;
    EXPECT_EQ(value, std::to_string(chip->JumpWord())) << key;
    ++sizes;
  }
  EXPECT_EQ(sizes, 2u) << "the ATtiny45 and ATtiny85 of the board";
  for (const char* key :
       {"attiny.upload.tool", "attiny.upload.tool.default", "fenwo.program.tool", "fenwo.program.tool.default"}) {
    EXPECT_EQ(properties.count(key) ? properties.at(key) : "", "fenwo") << key;
  }
}

struct TArduinoCase {
  const char* name;
  const char* action;  // upload (the Upload button) or program (Upload Using Programmer)
  bool verbose;        // "Show verbose output during upload"
};

class ArduinoPattern : public ::testing::TestWithParam<TArduinoCase> {};

// The IDE puts in the tool's properties, the port, the sketch's build folder and name,
// and the verbose or quiet parameter, and runs the words without a shell.
TEST_P(ArduinoPattern, Programs) {
  const auto properties = ArduinoProperties();
  const std::string action = GetParam().action;
  const std::string key = "tools.fenwo." + action + ".pattern";
  ASSERT_EQ(properties.count(key), 1u) << key;
  std::string pattern = properties.at(key);
  EXPECT_NE(pattern.find("--wait "), std::string::npos) << pattern;
  const std::string params = "tools.fenwo." + action + ".params." + (GetParam().verbose ? "verbose" : "quiet");
  ASSERT_EQ(properties.count(params), 1u) << params;
  TBuild build;
  TSimProgram sim({"--device", "tiny85", "--dump", build.dir / "dump.bin"});
  Replace(pattern, "{cmd}", properties.at("tools.fenwo.cmd"));
  Replace(pattern, "{serial.port}", sim.Path());
  Replace(pattern, "{" + action + ".verbose}", properties.at(params));
  Replace(pattern, "{build.path}", build.dir.Path().string());
  Replace(pattern, "{build.project_name}", "sketch.ino");
  EXPECT_EQ(pattern.find('{'), std::string::npos) << pattern;
  TProcess p(SplitPattern(pattern));
  ASSERT_EQ(p.Wait(kRunMs), 0) << pattern << "\n" << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kHappyText);
  EXPECT_EQ(p.err.find("port:   " + sim.Path()) != std::string::npos, GetParam().verbose) << p.err;
  ASSERT_EQ(sim.Finish(), 0);
  EXPECT_EQ(ReadFile(build.dir / "dump.bin").substr(0, build.prepared.size()), build.prepared);
}

INSTANTIATE_TEST_SUITE_P(Actions, ArduinoPattern,
                         ::testing::Values(TArduinoCase{"Upload", "upload", false},
                                           TArduinoCase{"UploadVerbose", "upload", true},
                                           TArduinoCase{"Programmer", "program", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwo
