// Programming a run's pages and verifying them: the plan of pages, the page writes, the check of the read-back.

#include "download/DownloadRun.h"

#include <algorithm>
#include <string>
#include <vector>

#include "download/DownloadRunParts.h"
#include "download/RunReport.h"
#include "fileformatreader/fileformatreader.h"
#include "line/DeviceTable.h"
#include "line/LoaderConstants.h"

namespace fenwo {

using run_parts::CheckStartOfPrepared;

namespace {

constexpr uint32_t FillerWord = 0xFFFF01;  // a fill word for bytes past the image

// The word that sets the address before a page's fills, erase and write: the read
// word for the byte before the page (index 0 gives the health read word).
int32_t PageAddressWord(uint32_t index) { return ReadWordAt(index - 2); }

std::string TooBigText(size_t length, const TDeviceProfile& profile) {
  return std::to_string(length) + " bytes, " + std::to_string(length - profile.byteLimit) +
         " more than the byte limit of " + std::to_string(profile.byteLimit) + " (" + profile.name + ")";
}

std::string FirstWordText(const std::string& image, uint32_t firstFlashWord) {
  const std::string device = "the device's first word holds " + ReportHex(firstFlashWord & 0xFF, 2) + " " +
                             ReportHex((firstFlashWord >> 8) & 0xFF, 2);
  if (image.size() < 2) return std::to_string(image.size()) + " bytes; " + device;
  return "bytes 0 and 1 are " + ReportHex(static_cast<uint8_t>(image[0]), 2) + " " +
         ReportHex(static_cast<uint8_t>(image[1]), 2) + ", " + device;
}

}  // namespace

TProgramPlan PlanPages(uint32_t length, uint32_t pageBytes, const std::vector<TImageSpan>& spans) {
  TProgramPlan plan;
  const auto meets = [&](uint32_t begin, uint32_t end) {
    if (spans.empty()) return true;
    for (const TImageSpan& span : spans) {
      if (span.begin < end && begin < span.end) return true;
    }
    return false;
  };
  for (uint32_t at = 0; at < length; at += pageBytes) {
    const uint32_t end = std::min(at + pageBytes, length);
    if (!meets(at, end)) continue;
    plan.pages.push_back(at);
    plan.pageBytes += end - at;
    // The blocks that hold the page, each once.
    for (uint32_t block = at / BlockBytes * BlockBytes; block < end; block += BlockBytes) {
      if (plan.blocks.empty() || plan.blocks.back() < block) plan.blocks.push_back(block);
    }
  }
  // An empty image still reads one block back.
  if (plan.blocks.empty()) plan.blocks.push_back(0);
  if (spans.empty()) {
    plan.ownBytes = length;
  } else {
    // The bytes inside the spans (which may overlap), within the image.
    std::vector<TImageSpan> sorted = spans;
    std::sort(sorted.begin(), sorted.end(), [](const TImageSpan& x, const TImageSpan& y) { return x.begin < y.begin; });
    uint32_t reached = 0;
    for (const TImageSpan& span : sorted) {
      const uint32_t begin = std::max(span.begin, reached);
      const uint32_t end = std::min(span.end, length);
      if (end > begin) plan.ownBytes += end - begin;
      reached = std::max(reached, end);
    }
  }
  return plan;
}

namespace {

// What the device holds as far as the verify read it: the image's bytes, with those of
// every programmed page as read back. Bytes of a block outside the programmed pages
// were not written and do not count.
std::string DeviceBytes(const std::string& image, const TProgramPlan& plan, uint32_t pageBytes,
                        const std::string& readBack) {
  std::string device = image;
  const uint32_t length = static_cast<uint32_t>(image.size());
  for (const uint32_t page : plan.pages) {
    const uint32_t end = std::min(page + pageBytes, length);
    for (uint32_t at = page; at < end; ++at) {
      const auto block = std::lower_bound(plan.blocks.begin(), plan.blocks.end(), at / BlockBytes * BlockBytes);
      const size_t from = static_cast<size_t>(block - plan.blocks.begin()) * BlockBytes + at % BlockBytes;
      device[at] = from < readBack.size() ? readBack[from] : static_cast<char>(~static_cast<uint8_t>(image[at]));
    }
  }
  return device;
}

}  // namespace

void TDownloadRun::ProgramPage(const std::string& image, uint32_t index, uint32_t pageSize) {
  front_.SetProgressText(kProgrammingPrefix + std::to_string(index));
  const int32_t addressWord = PageAddressWord(index);
  const size_t length = image.size();

  std::string batch;
  batch.reserve((pageSize + 4) * SlotLength);
  batch += line_.EncodeWord(cmdClearBuffer);
  batch += line_.EncodeWord(addressWord);
  for (uint32_t i = 0; i < pageSize; ++i) {
    const size_t even = size_t{index} + 2 * size_t{i};
    if (even + 2 > length) {
      batch += line_.EncodeWord(static_cast<int32_t>(FillerWord));
    } else {
      const uint32_t value =
          uint32_t{static_cast<uint8_t>(image[even])} | (uint32_t{static_cast<uint8_t>(image[even + 1])} << 8);
      batch += line_.EncodeWord(static_cast<int32_t>((value << 8) | cmdFill));
    }
  }
  batch += line_.EncodeWord(addressWord);
  batch += line_.EncodeWord(cmdErase);
  // Right behind the previous page's write wait; the loader does not listen while it
  // erases, and the write batch must not reach it before.
  line_.SendChars(std::move(batch));
  line_.WaitAfterLastCharacter(PageWaitUs);
  // The echoes of the batches before this one have come by now: this one's came after.
  while (line_.EchoesOwed() > 1) (void)line_.TakeEcho();

  batch = line_.EncodeWord(addressWord);
  batch += line_.EncodeWord(cmdWrite);
  line_.SendChars(std::move(batch));
  line_.WaitAfterLastCharacter(PageWaitUs);
  while (line_.EchoesOwed() > 1) (void)line_.TakeEcho();
}

void TDownloadRun::Programming(int index, uint32_t firstFlashWord, bool rowDetected) {
  const TDeviceProfile& profile = DeviceTable[static_cast<size_t>(index)];
  report_.At(verifyOnly_ ? TRunPlace::Verify : TRunPlace::Programming);
  if (!verifyOnly_) front_.Phase(TPhase::Programming);
  const uint32_t pageSize = profile.pageSize;

  // The device's first page, read before anything is changed; nothing depends on it.
  std::string firstPage;
  firstPage.reserve((pageSize + 1) * SlotLength);
  for (uint32_t k = 0; k <= pageSize; ++k) firstPage += line_.EncodeWord(ReadWordAt(2 * k));
  line_.ExchangeChars(firstPage);

  std::string image;
  if (const TCheckedImage* checked = front_.CheckedImage()) {
    // The bytes that were checked, and only while the file still gives them: a file
    // rewritten, removed or replaced since (a build that ran meanwhile) ends the run
    // here, before anything is written.
    if (!StillAsChecked(*checked)) {
      report_.At(TRunPlace::Image);
      End(TRunEnd::FileChanged,
          "the file no longer gives the image that was checked before the run; nothing was written");
      return;
    }
    image = checked->image;
  } else {
    image = LoadOwnImage();
  }
  RefuseOtherDevice(index, rowDetected);
  std::vector<TImageSpan> spans;
  front_.PrepareImage(image, index, spans);
  CheckStartOfPrepared(image, index);
  if (image.size() % 2 != 0) image.push_back(static_cast<char>(ErasedByte));

  report_.At(TRunPlace::Image);
  if (image.size() > profile.byteLimit) {
    End(TRunEnd::TooBig, TooBigText(image.size(), profile));
    return;
  }
  // The device's word 0 jumps to its resident loader; an image that puts something
  // else there would leave the device without a way back to the loader.
  if (profile.byteLimit < 0x10000) {
    if (image.size() < 2 || static_cast<uint8_t>(image[0]) != (firstFlashWord & 0xFF) ||
        static_cast<uint8_t>(image[1]) != ((firstFlashWord >> 8) & 0xFF)) {
      End(TRunEnd::FirstInstruction, FirstWordText(image, firstFlashWord));
      return;
    }
  }

  const uint32_t length = static_cast<uint32_t>(image.size());
  const TProgramPlan plan = PlanPages(length, 2 * pageSize, spans);
  report_.pages = static_cast<uint32_t>(plan.pages.size());
  report_.imagePages = (length + 2 * pageSize - 1) / (2 * pageSize);
  if (!verifyOnly_) {
    uint32_t done = 0;
    for (const uint32_t at : plan.pages) {
      report_.At(TRunPlace::Programming, at);
      front_.Progress(TPhase::Programming, done, plan.pageBytes);
      ProgramPage(image, at, pageSize);
      done += std::min(2 * pageSize, length - at);
    }
    front_.Progress(TPhase::Programming, plan.pageBytes, plan.pageBytes);
    front_.SetStatusText(kProgrammingDoneText);
  }

  std::string readBack;
  readBack.reserve(plan.blocks.size() * BlockBytes);
  front_.Phase(TPhase::Verify);
  if (!ReadBlocks(plan.blocks, TPhase::Verify, static_cast<uint32_t>(plan.blocks.size()) * BlockBytes, false,
                  readBack)) {
    End(TRunEnd::BadResponse, report_.seen);
    return;
  }

  report_.At(TRunPlace::Verify);
  report_.mismatch = CompareReadBack(image, DeviceBytes(image, plan, 2 * pageSize, readBack));
  if (!report_.mismatch) {
    report_.bytes = plan.ownBytes;
    End(TRunEnd::Happy);
  } else {
    End(TRunEnd::VerifyError, MismatchText(*report_.mismatch, verifyOnly_));
  }
}

}  // namespace fenwo
