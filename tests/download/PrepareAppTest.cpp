// Preparing an ordinary avr-gcc application for the device loader (`fenwo-loader image
// --for DEVICE`): the two jumps, what stays, and the applications it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "download/PrepareApp.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo::fwtest {
namespace {

uint16_t WordAt(const std::string& image, uint32_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(image[at]) | static_cast<uint8_t>(image[at + 1]) << 8);
}

// Where an rjmp at byte address at leads, modulo the flash, as the chip runs it.
uint32_t ChipJumpTarget(const TDeviceProfile& layout, uint32_t at, uint16_t rjmp) {
  EXPECT_EQ(rjmp & 0xF000, 0xC000);
  const int32_t k = (rjmp & 0x800) != 0 ? static_cast<int32_t>(rjmp & 0xFFF) - 0x1000 : rjmp & 0xFFF;
  const int32_t words = static_cast<int32_t>(layout.flashBytes / 2);
  return static_cast<uint32_t>(((static_cast<int32_t>(at / 2) + 1 + k) % words + words) % words) * 2;
}

// An application as avr-gcc links it: word 0 an rjmp to its start at byte start.
std::string Application(const TDeviceProfile& layout, uint32_t start, size_t size) {
  std::string image(size, '\0');
  for (size_t i = 2; i < size; ++i) image[i] = static_cast<char>(i * 7 + 3);
  const uint16_t vector = RelativeJump(layout, 0, start);
  image[0] = static_cast<char>(vector & 0xFF);
  image[1] = static_cast<char>(vector >> 8);
  return image;
}

class PrepareForDevice : public ::testing::TestWithParam<std::string> {
 protected:
  const TDeviceProfile& layout = *FindDevice(GetParam());
};

TEST_P(PrepareForDevice, PutsTheJumpToTheLoaderAtWordZeroAndTheStartBelowTheLoader) {
  const std::string app = Application(layout, 0x1E, 300);
  const std::string prepared = PrepareForLoader(app, layout);
  ASSERT_EQ(prepared.size(), layout.LoaderStart());
  EXPECT_EQ(ChipJumpTarget(layout, 0, WordAt(prepared, 0)), layout.LoaderStart());
  EXPECT_EQ(ChipJumpTarget(layout, layout.JumpWord(), WordAt(prepared, layout.JumpWord())), 0x1Eu);
  EXPECT_EQ(prepared.substr(2, app.size() - 2), app.substr(2));
  EXPECT_EQ(prepared.substr(app.size(), layout.JumpWord() - app.size()),
            std::string(layout.JumpWord() - app.size(), '\xFF'));
}

TEST_P(PrepareForDevice, ReachesAStartAnywhereBelowTheJumpWord) {
  for (const uint32_t start : {2u, 0x100u, layout.JumpWord() - 2}) {
    // The start is one of the application's own words.
    const std::string prepared = PrepareForLoader(Application(layout, start, std::max<size_t>(64, start + 2)), layout);
    EXPECT_EQ(ChipJumpTarget(layout, layout.JumpWord(), WordAt(prepared, layout.JumpWord())), start);
  }
}

TEST_P(PrepareForDevice, TakesErasedBytesUpToTheFlashsEnd) {
  // A raw binary of the whole flash, erased above the application.
  std::string app = Application(layout, 0x1E, 200);
  app.resize(layout.flashBytes, '\xFF');
  EXPECT_EQ(PrepareForLoader(app, layout), PrepareForLoader(app.substr(0, 200), layout));
}

TEST_P(PrepareForDevice, RefusesWhatCannotRunBesideTheLoader) {
  std::string intoJumpWord = Application(layout, 0x1E, layout.JumpWord() + 1);
  std::string intoLoader = Application(layout, 0x1E, layout.LoaderStart() + 10);
  intoLoader.replace(layout.JumpWord(), 2, "\xFF\xFF");
  const std::string prepared = PrepareForLoader(Application(layout, 0x1E, 64), layout);
  std::string noRjmp = Application(layout, 0x1E, 64);
  noRjmp[0] = '\x0C';  // jmp: the ATtinys have none
  noRjmp[1] = '\x94';
  std::string ontoErased = Application(layout, 0x20, 64);
  ontoErased.replace(0x20, 2, "\xFF\xFF");
  const struct {
    std::string image;
    const char* message;
  } cases[] = {
      {"", "empty"},
      {"\x0E", "empty"},
      {noRjmp, "no rjmp"},
      {std::string(64, '\xFF'), "no rjmp"},
      {intoJumpWord, "holds data at byte"},
      {intoLoader, "holds data at byte"},
      {prepared, "prepared for the loader already"},
      {Application(layout, layout.LoaderStart(), 64), "jumps to the loader already"},
      {Application(layout, layout.JumpWord(), 64), "the loader's jump word or the loader"},
      {Application(layout, 0, 64), "leads back to itself"},
      {Application(layout, 0x80, 64), "leads to byte 0x0080, beyond its 64 bytes"},
      {Application(layout, 0x40, 65), "leads to byte 0x0040, beyond its 65 bytes"},  // half a word
      {ontoErased, "leads to byte 0x0020, an erased word"},
  };
  for (const auto& c : cases) {
    try {
      PrepareForLoader(c.image, layout);
      ADD_FAILURE() << "prepared: " << c.message;
    } catch (const EPrepareError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// An image prepared already is taken as it is where the word below the loader starts the
// application on one of its own words, and refused where it starts it nowhere it runs.
TEST_P(PrepareForDevice, PreparedImageMustStartOnItsOwnWords) {
  const std::string prepared = PrepareForLoader(Application(layout, 0x1E, 64), layout);
  EXPECT_NO_THROW(CheckPreparedStart(prepared, layout));
  EXPECT_NO_THROW(CheckPreparedStart(Application(layout, 0x40, 64), layout)) << "not prepared";
  EXPECT_NO_THROW(CheckPreparedStart(prepared.substr(0, 100), layout)) << "does not reach the jump word";
  const auto startingAt = [&](uint32_t start) {
    std::string image = prepared;
    const uint16_t jump = RelativeJump(layout, layout.JumpWord(), start);
    image[layout.JumpWord()] = static_cast<char>(jump & 0xFF);
    image[layout.JumpWord() + 1] = static_cast<char>(jump >> 8);
    return image;
  };
  const struct {
    uint32_t start;
    const char* message;
  } cases[] = {
      {0x40, "starts the application at byte 0x0040, an erased word"},
      {0, "which is the jump to the loader"},
      {layout.JumpWord(), "which is the jump to the loader, the word itself or the loader"},
      {layout.LoaderStart(), "the word itself or the loader"},
  };
  for (const auto& c : cases) {
    try {
      CheckPreparedStart(startingAt(c.start), layout);
      ADD_FAILURE() << "taken: " << c.message;
    } catch (const EPrepareError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, PrepareForDevice, ::testing::Values("tiny13", "tiny25", "tiny45", "tiny85"));

// The command: `fenwo-loader image APP --for DEVICE -o OUT.hex`.
TEST(ImageForDevice, WritesThePreparedImageOrNothing) {
  TTempDir dir;
  const std::string blink = std::string(FENWO_FIRMWARE_DIR) + "/blink-tiny85.hex";
  const std::string out = dir / "prepared.hex";
  ASSERT_EQ(CmdImage({blink, "--for", "tiny85", "-o", out}), 0);
  EXPECT_EQ(LoadImage("$ABSOLUTE " + out, {}),
            PrepareForLoader(LoadImage("$ABSOLUTE " + blink, {}), *FindDevice("tiny85")));

  const std::string refused = dir / "refused.hex";
  EXPECT_EQ(CmdImage({blink, "--for", "tiny2313", "-o", refused}), 2);
  EXPECT_EQ(CmdImage({"$FILLBYTE 16 $FF", "--for", "tiny13", "-o", refused}), 2);
  EXPECT_EQ(CmdImage({out, "--for", "tiny85", "-o", refused}), 2);  // prepared already
  EXPECT_FALSE(std::filesystem::exists(refused));
}

}  // namespace
}  // namespace fenwo::fwtest
