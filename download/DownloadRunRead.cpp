// Reading flash blocks back, for the verify and the upload, and the upload with its save.

#include "download/DownloadRun.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "download/DownloadRunParts.h"
#include "download/RunReport.h"
#include "fileformatreader/fileformatreader.h"
#include "line/LoaderConstants.h"

namespace fenwo {

using run_parts::EchoAsSent;
using run_parts::Slot;

namespace {

// The batch of a 64-byte block at address: the read words of its 32 flash words in
// order, each twice in a row when `twice`, and one more read word that brings the last
// answer back.
std::string BlockBatch(const TLoaderLine& line, uint32_t address, bool twice) {
  constexpr size_t words = BlockBytes / 2;
  std::string batch;
  batch.reserve(((twice ? 2 : 1) * words + 1) * SlotLength);
  for (size_t k = 0; k < words; ++k) {
    const std::string slot = line.EncodeWord(ReadWordAt(address + 2 * static_cast<uint32_t>(k)));
    batch += slot;
    if (twice) batch += slot;
  }
  batch += line.EncodeWord(ReadWordAt(address + BlockBytes));
  return batch;
}

// The 64 flash bytes of a block's echo; empty when the loader did not answer every
// word as ready. A position that nothing came back to still holds what was sent and
// would decode as a made-up flash word; a loader that is not answering ready (reset,
// stopped, gone) sends no flash words at all. Either way the block is not the device's.
// When each word was read twice, the two answers must also agree: an upload has
// nothing to compare its blocks with, and a bit that the line flipped in an answer, or
// in the address of a read word, would otherwise go into the file unseen.
// seen says what was wrong with a block that is refused.
std::optional<std::string> JudgeBlock(const TLoaderLine& line, uint32_t address, const TEcho& echo, bool twice,
                                      std::string& seen) {
  if (echo.received < echo.chars.size()) {
    seen = ShortEchoText(echo.received, echo.chars.size(), line.Timeouts().ReadTotalTimeoutConstant);
    return std::nullopt;
  }
  const size_t step = twice ? 2 : 1;
  std::string bytes;
  bytes.reserve(BlockBytes);
  for (size_t k = 0; k < BlockBytes / 2; ++k) {
    // Slot 0 answers the word before the batch; the answer to word j is in slot j + 1,
    // whose own word is the next read (of the same address, when each is read twice).
    const std::string_view slot = Slot(echo.chars, step * k + 1);
    const uint32_t answer = line.DecodeWord(slot);
    // The word's address as the texts of a refused block name it.
    const auto word = [&] { return ReportHex(address + 2 * static_cast<uint32_t>(k), 4); };
    // The word whose echo a slot carries.
    const auto readIn = [&](size_t slotIndex) {
      return ReadWordAt(address + 2 * static_cast<uint32_t>(slotIndex / step));
    };
    if ((answer & 0xFF) != ReadyStatus) {
      seen = "the answer for " + word() + " has " +
             WrongAnswerText(answer, ReadyStatus, "answer", EchoAsSent(line, readIn(step * k + 1)));
      return std::nullopt;
    }
    if (twice) {
      const uint32_t second = line.DecodeWord(Slot(echo.chars, step * k + 2));
      if ((second & 0xFF) != ReadyStatus) {
        seen = "the answer for " + word() + " has " +
               WrongAnswerText(second, ReadyStatus, "answer", EchoAsSent(line, readIn(step * k + 2)));
        return std::nullopt;
      }
      if (second != answer) {
        seen = "two reads of " + word() + " disagree (" + ReportHex(answer, 6) + ", then " + ReportHex(second, 6) + ")";
        return std::nullopt;
      }
    }
    bytes += line.AnswerBytes(slot);
  }
  return bytes;
}

}  // namespace

// Reads the blocks at the given addresses (ascending, at least one), appending their
// bytes: each block's batch goes out, with its status text, while the echo of the one
// before is still coming. Echo still owed from before (the last page's write) is taken
// and dropped behind the first block. The progress counts the bytes of the blocks read
// of total. False when a block was refused; the run has not ended then.
bool TDownloadRun::ReadBlocks(const std::vector<uint32_t>& blocks, TPhase phase, uint32_t total, bool twice,
                              std::string& bytes) {
  const TRunPlace place = phase == TPhase::Upload ? TRunPlace::Upload : TRunPlace::Verify;
  size_t next = 0;
  const auto send = [&] {
    const uint32_t address = blocks[next];
    report_.At(place, address);
    front_.Progress(phase, static_cast<uint32_t>(next) * BlockBytes, total);
    front_.SetProgressText(kUploadingPrefix + std::to_string(address));
    line_.SendChars(BlockBatch(line_, address, twice));
    ++next;
  };
  const size_t before = line_.EchoesOwed();
  send();
  for (size_t k = 0; k < before; ++k) (void)line_.TakeEcho();
  for (size_t k = 0; k < next; ++k) {
    if (next < blocks.size()) send();
    report_.At(place, blocks[k]);
    const std::optional<std::string> block = JudgeBlock(line_, blocks[k], line_.TakeEcho(), twice, report_.seen);
    if (!block) return false;
    bytes += *block;
  }
  front_.Progress(phase, static_cast<uint32_t>(next) * BlockBytes, total);
  return true;
}

// Reads the flash up to the byte limit and takes the common end; true when the image
// was read and the save follows.
bool TDownloadRun::Upload(const TDeviceProfile& profile, std::string& image) {
  front_.Phase(TPhase::Upload);
  const uint32_t limit = profile.byteLimit;
  const uint32_t total = (limit + BlockBytes - 1) / BlockBytes * BlockBytes;
  image.clear();
  image.reserve(total);
  std::vector<uint32_t> blocks;
  for (uint32_t at = 0; at < limit; at += BlockBytes) blocks.push_back(at);
  if (blocks.empty()) blocks.push_back(0);
  if (!ReadBlocks(blocks, TPhase::Upload, total, !front_.SingleRead(), image)) {
    image.clear();
    End(TRunEnd::BadResponse, report_.seen);
    return false;
  }
  image.resize(limit);
  report_.At(TRunPlace::Upload);
  report_.bytes = limit;
  front_.SetStatusText(kUploadedPrefix + std::to_string(total) + kUploadedSuffix);
  CommonEnd();
  return true;
}

// After the run: the save dialog and the file. The port is closed by now.
void TDownloadRun::Save(const std::string& image) {
  end_ = TRunEnd::SaveFailed;
  std::string fileName;
  if (!front_.AskSaveFileName(fileName)) {
    end_ = TRunEnd::SaveCancelled;
    return;
  }
  errno = 0;
  if ((saveRaw_ ? SaveRawImage(ResolveFileName(fileName), image) : SaveImage(fileName, image)) != 0) {
    const int error = errno;
    // An ordinary file is replaced only when complete, so a file of that name that was
    // there before is still as it was.
    front_.MessageBox("Could not write \"" + fileName + "\" (" + std::strerror(error != 0 ? error : EIO) +
                          "); the upload was not saved.",
                      kSaveFailedCaption, TIcon::Error);
    return;
  }
  end_ = TRunEnd::Saved;
}

}  // namespace fenwo
