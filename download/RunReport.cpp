#include "download/RunReport.h"

namespace fenwo {

const char* PlaceName(TRunPlace place) {
  switch (place) {
    case TRunPlace::None: return "";
    case TRunPlace::Sync: return "sync";
    case TRunPlace::HealthCheck: return "health check";
    case TRunPlace::Detection: return "device detection";
    case TRunPlace::LinkTest: return "link test";
    case TRunPlace::Image: return "image";
    case TRunPlace::Programming: return "programming";
    case TRunPlace::Verify: return "verify";
    case TRunPlace::Upload: return "upload";
  }
  return "";
}

std::string TRunReport::Where() const {
  std::string where = PlaceName(place);
  if (address) where += " address " + ReportHex(*address, 4);
  return where;
}

std::string TRunReport::Text() const {
  const std::string where = Where();
  if (where.empty()) return seen;
  if (seen.empty()) return where;
  return where + ": " + seen;
}

std::optional<TVerifyMismatch> CompareReadBack(const std::string& image, const std::string& readBack) {
  std::optional<TVerifyMismatch> found;
  for (size_t i = 0; i < image.size(); ++i) {
    // A read-back that came up short differs from the image where it has nothing; an
    // erased byte stands in for what the device did not say.
    const uint8_t wrote = static_cast<uint8_t>(image[i]);
    const uint8_t read = i < readBack.size() ? static_cast<uint8_t>(readBack[i]) : 0xFF;
    if (i < readBack.size() && wrote == read) continue;
    const uint32_t address = static_cast<uint32_t>(i);
    // The count starts at 0 because the increment below counts this first byte too.
    if (!found) found = TVerifyMismatch{0, address, address, wrote, read};
    ++found->count;
    found->last = address;
  }
  return found;
}

std::string MismatchText(const TVerifyMismatch& m, bool nothingWritten) {
  std::string text = std::to_string(m.count) + (m.count == 1 ? " byte differs" : " bytes differ");
  text +=
      m.first == m.last ? " at " + ReportHex(m.first, 4) : " in " + ReportHex(m.first, 4) + ".." + ReportHex(m.last, 4);
  text += "; first at " + ReportHex(m.first, 4) + (nothingWritten ? ": the image has " : ": wrote ") +
          ReportHex(m.written, 2) + (nothingWritten ? ", the device " : ", read ") + ReportHex(m.read, 2);
  return text;
}

std::string ShortEchoText(size_t received, size_t expected, uint32_t readLimitMs) {
  // Tested first, so that 0 of 0 expected characters gives an empty text, not a missing echo.
  if (received >= expected) return {};
  if (received == 0) return "no echo within " + std::to_string(readLimitMs) + " ms";
  return std::to_string(received) + " of " + std::to_string(expected) + " echo characters";
}

std::string WrongAnswerText(uint32_t answer, uint32_t expected, const char* what, uint32_t asSent) {
  if ((answer & 0xFF) != (expected & 0xFF)) {
    const std::string status =
        "status byte " + ReportHex(answer & 0xFF, 2) + " where " + ReportHex(expected & 0xFF, 2) + " was expected";
    // Compares the whole answer, so one that merely shares the low byte with asSent is still shown
    // as an answer.
    if (answer == asSent) return status + ": the echo came back as sent, so nothing answered";
    return status + " (answer " + ReportHex(answer, 6) + ")";
  }
  return std::string(what) + " " + ReportHex(answer, 6) + " where " + ReportHex(expected, 6) + " was expected";
}

}  // namespace fenwo
