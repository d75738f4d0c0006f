#include "download/PrepareApp.h"

#include <algorithm>

#include "fileformatreader/HexText.h"

namespace fenwo {

namespace {

uint16_t WordAt(const std::string& image, uint32_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(image[at]) | static_cast<uint8_t>(image[at + 1]) << 8);
}

void PutWord(std::string& image, uint32_t at, uint16_t word) {
  image[at] = static_cast<char>(word & 0xFF);
  image[at + 1] = static_cast<char>(word >> 8);
}

constexpr uint16_t kErasedWord = 0xFFFF;

}  // namespace

std::string PrepareForLoader(const std::string& image, const TDeviceProfile& layout, std::vector<TImageSpan>* spans) {
  if (!layout.IsChip()) throw EPrepareError(NoChipText(layout));
  const uint32_t jumpWord = layout.JumpWord();
  const uint32_t loaderStart = layout.LoaderStart();
  if (image.size() < 2) throw EPrepareError("the application is empty: it has no reset vector to move");

  // An image prepared for another chip is as long as that chip's area below its loader
  // and starts the application from that chip's jump word; prepared again, the jump word
  // here would lead into erased flash.
  for (const TDeviceProfile& other : kChips) {
    if (&other == &layout || image.size() != other.LoaderStart() ||
        WordAt(image, 0) != RelativeJump(other, 0, other.LoaderStart()) ||
        !IsRelativeJump(WordAt(image, other.JumpWord()))) {
      continue;
    }
    throw EPrepareError("the image is prepared for the " + std::string(other.name) +
                        "'s loader already (word 0 jumps to " + HexNumber(other.LoaderStart(), 4, THexCase::Upper) +
                        ", the word at " + HexNumber(other.JumpWord(), 4, THexCase::Upper) +
                        " to the application); prepare the plain application for the " + layout.name + " instead");
  }

  // Anything but erased bytes from the jump word up would be lost or would overwrite the
  // loader.
  for (size_t i = jumpWord; i < image.size(); ++i) {
    if (static_cast<uint8_t>(image[i]) == 0xFF) continue;
    if (i < loaderStart && WordAt(image, 0) == RelativeJump(layout, 0, loaderStart)) {
      throw EPrepareError(
          "the application is prepared for the loader already (word 0 jumps to the loader "
          "and the word below the loader is in use)");
    }
    throw EPrepareError("the application holds data at byte " +
                        HexNumber(static_cast<uint32_t>(i), 4, THexCase::Upper) + ", but from " +
                        HexNumber(jumpWord, 4, THexCase::Upper) + " up the " + layout.name +
                        "'s flash belongs to the loader's jump word and the loader; link the application "
                        "below " +
                        HexNumber(jumpWord, 4, THexCase::Upper) +
                        " (-Wl,--defsym=__TEXT_REGION_LENGTH__=" + std::to_string(jumpWord) + ")");
  }

  const uint16_t vector = WordAt(image, 0);
  if (!IsRelativeJump(vector)) {
    throw EPrepareError("the application's first word (" + HexNumber(vector, 4, THexCase::Upper) +
                        ") is no rjmp: its reset vector must jump to its start, as the vector table "
                        "of an avr-gcc application does");
  }
  if (vector == RelativeJump(layout, 0, loaderStart)) {
    throw EPrepareError(
        "the application's reset vector jumps to the loader already: it is prepared, "
        "or its start is unknown");
  }
  // Where the reset vector leads, modulo the flash as on the chip.
  const uint32_t start = JumpTarget(layout, 0, vector);
  if (start == 0) {
    throw EPrepareError(
        "the application's reset vector leads back to itself: word 0 becomes the jump to "
        "the loader, so the application would never start");
  }
  if (start >= jumpWord) {
    throw EPrepareError("the application's reset vector leads to byte " + HexNumber(start, 4, THexCase::Upper) +
                        ", which is the loader's jump word or the loader itself");
  }
  // The start must be one of the application's own words: beyond its bytes, or on a
  // word it leaves erased, the chip would run into erased flash instead.
  if (size_t{start} + 2 > image.size()) {
    throw EPrepareError("the application's reset vector leads to byte " + HexNumber(start, 4, THexCase::Upper) +
                        ", beyond its " + std::to_string(image.size()) +
                        " bytes: the chip would run into erased flash");
  }
  if (WordAt(image, start) == kErasedWord) {
    throw EPrepareError("the application's reset vector leads to byte " + HexNumber(start, 4, THexCase::Upper) +
                        ", an erased word (0xFFFF) of the image: the chip would run into erased flash");
  }

  std::string prepared(loaderStart, static_cast<char>(0xFF));
  prepared.replace(0, image.size(), image);
  prepared.resize(loaderStart);
  PutWord(prepared, 0, RelativeJump(layout, 0, loaderStart));
  PutWord(prepared, jumpWord, RelativeJump(layout, jumpWord, start));
  if (spans != nullptr) {
    // The application's bytes end where the file's do (erased bytes from the jump word
    // up are no part of it).
    const uint32_t own = std::min<uint32_t>(static_cast<uint32_t>(image.size() + image.size() % 2), jumpWord);
    *spans = {{0, own}, {jumpWord, jumpWord + 2}};
  }
  return prepared;
}

void CheckPreparedStart(const std::string& image, const TDeviceProfile& layout) {
  if (!layout.IsChip()) return;
  const uint32_t jumpWord = layout.JumpWord();
  if (image.size() < size_t{jumpWord} + 2 || WordAt(image, 0) != RelativeJump(layout, 0, layout.LoaderStart())) {
    return;
  }
  const uint16_t jump = WordAt(image, jumpWord);
  if (!IsRelativeJump(jump)) return;
  const uint32_t start = JumpTarget(layout, jumpWord, jump);
  const std::string where = "the image is prepared for the " + std::string(layout.name) +
                            "'s loader, but the word at " + HexNumber(jumpWord, 4, THexCase::Upper) +
                            " starts the application at byte " + HexNumber(start, 4, THexCase::Upper);
  if (start == 0 || start >= jumpWord) {
    throw EPrepareError(where + ", which is the jump to the loader, the word itself or the loader");
  }
  if (WordAt(image, start) == kErasedWord) {
    throw EPrepareError(where + ", an erased word (0xFFFF): the chip would run into erased flash");
  }
}

}  // namespace fenwo
