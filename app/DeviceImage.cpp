#include "app/DeviceImage.h"

#include <cstdint>
#include <utility>

#include "download/DownloadRun.h"
#include "download/PrepareApp.h"
#include "fileformatreader/HexText.h"
#include "form/WindowRunReport.h"

namespace fenwo {

namespace {

std::string SizeRefusal(size_t length, const TDeviceProfile& row, TRowSource source, TRowAdvice advice) {
  std::string text =
      std::to_string(length) + " bytes do not fit the " + row.name + "'s " + std::to_string(row.byteLimit);
  if (source == TRowSource::Detected) {
    if (row.IsChip()) text += " (the loader answers as an " + ChipTitle(row) + ")";
    return text;
  }
  if (!row.IsChip()) return text;
  // The smallest chip that takes the image, else none does.
  for (const TDeviceProfile& other : kChips) {
    if (other.byteLimit >= length) {
      return text + "; " + advice(other);
    }
  }
  const TDeviceProfile& largest = kChips.back();
  if (std::string(row.name) == largest.name) return text;
  return text + "; no ATtiny takes more than the " + largest.name + "'s " + std::to_string(largest.LoaderStart());
}

}  // namespace

std::string CommandLineRowAdvice(const TDeviceProfile& fits) {
  return "use -p " + std::string(fits.name) + ", or leave -p out to detect the device";
}

std::string DeviceLine(const TDeviceProfile& chip) {
  return "device: " + ChipTitle(chip) + " (" + std::to_string(chip.flashBytes / 1024) + " KiB flash, " +
         std::to_string(chip.LoaderStart()) + " bytes below the loader)";
}

TDeviceImage DeviceImage(const std::string& image, int index, bool asIs, TRowSource source, TRowAdvice advice) {
  const TDeviceProfile& row = DeviceTable.at(static_cast<size_t>(index));
  const size_t length = image.size() + image.size() % 2;
  if (length > row.byteLimit) throw EImageRefused(SizeRefusal(length, row, source, advice));

  if (!row.IsChip()) return {image, {}, {}};
  // An image prepared already (also one taken --as-is) must start the application on one
  // of its own words.
  try {
    CheckPreparedStart(image, row);
  } catch (const EPrepareError& e) {
    throw EImageRefused(e.what());
  }
  if (asIs || image.size() < 2) return {image, {}, {}};
  const uint16_t first = static_cast<uint16_t>(static_cast<uint8_t>(image[0]) | static_cast<uint8_t>(image[1]) << 8);
  // Prepared already, or no reset jump at all: the image goes as it is, and the
  // first-instruction test judges it against the device.
  if (first == RelativeJump(row, 0, row.LoaderStart()) || !IsRelativeJump(first)) {
    return {image, {}, {}};
  }
  try {
    TDeviceImage prepared;
    prepared.image = PrepareForLoader(image, row, &prepared.spans);
    prepared.note = "prepared for the loader: the application's reset jump moved to " +
                    HexNumber(row.JumpWord(), 4, THexCase::Upper);
    return prepared;
  } catch (const EPrepareError& e) {
    throw EImageRefused(std::string("cannot prepare the application for the ") + row.name + ": " + e.what());
  }
}

std::string PrepareForRow(std::string& image, std::vector<TImageSpan>& spans, int index, bool asIs, bool detected) {
  TDeviceImage prepared =
      DeviceImage(image, index, asIs, detected ? TRowSource::Detected : TRowSource::Given, WindowRowAdvice);
  image = std::move(prepared.image);
  spans = std::move(prepared.spans);
  return prepared.note;
}

}  // namespace fenwo
