// A whole download run on Windows (under wine) against the simulated device inside the
// process, as fenwo-loader --simulate runs it there: programming and verify, the upload
// saved through the Windows save, and a cancel while the device does not answer.

#include <gtest/gtest.h>

#include <windows.h>
// windows.h names LoadImageA LoadImage; the image files' LoadImage is meant here.
#undef LoadImage

#include <memory>
#include <string>

#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/Win32Text.h"
#include "sim/SimDevice.h"
#include "tests/support/RecordingFront.h"

namespace fenwo {
namespace {

struct TWinRun {
  explicit TWinRun(const std::string& faults = std::string()) {
    TSimOptions options;
    options.device = "tiny85";
    if (!faults.empty()) options.faults.push_back(ParseSimFault(faults));
    sim = TSimDevice::Start(options);
    front.settings[TSetting::comdevice] = sim->SlavePath();
    front.deviceIndex = DeviceIndexOf("tiny85");
  }
  std::unique_ptr<TSimDevice> sim;
  TRecordingFront front;
  TDownloadRun run{front};
};

std::string TempName(const char* name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return Utf8FromWide(std::wstring(temp)) + name + std::to_string(GetCurrentProcessId());
}

TEST(WinRun, ProgramsAndVerifiesTheSample) {
  TWinRun r;
  r.front.settings[TSetting::Edit1] = FENWO_SAMPLES_DIR "/blink-tiny85.hex";
  r.run.Button1Click();
  EXPECT_EQ(r.run.LastEnd(), TRunEnd::Happy);
  ASSERT_FALSE(r.front.statusTexts.empty());
  EXPECT_EQ(r.front.statusTexts.back(), kHappyText);
  const std::string image = LoadImage(FENWO_SAMPLES_DIR "/blink-tiny85.hex", nullptr);
  const std::vector<uint8_t> flash = r.sim->Flash();
  // The loader's jump in word 0 aside, the device holds the image.
  EXPECT_EQ(std::string(flash.begin() + 2, flash.begin() + static_cast<long>(image.size())), image.substr(2));
  EXPECT_FALSE(r.run.Line().FPort.IsOpen());
}

TEST(WinRun, UploadIsSavedAsTheDevicesFlash) {
  TWinRun r;
  r.front.upload = true;
  r.front.saveConfirmed = true;
  r.front.saveFileName = TempName("fenwo-upload-") + ".hex";
  r.run.Button1Click();
  EXPECT_EQ(r.run.LastEnd(), TRunEnd::Saved);
  const std::string saved = LoadImage(r.front.saveFileName, nullptr);
  const std::vector<uint8_t> flash = r.sim->Flash();
  ASSERT_EQ(saved.size(), DeviceTable[DeviceIndexOf("tiny85")].byteLimit);
  EXPECT_EQ(saved, std::string(flash.begin(), flash.begin() + static_cast<long>(saved.size())));
  DeleteFileW(WideFromUtf8(r.front.saveFileName).c_str());
}

TEST(WinRun, CancelWhileTheDeviceDoesNotAnswerAborts) {
  TWinRun r("absent");
  int waits = 0;
  r.front.onWaiting = [&](uint32_t) {
    if (++waits == 3) r.run.FCancel = true;
  };
  r.run.Button1Click();
  EXPECT_EQ(r.run.LastEnd(), TRunEnd::Aborted);
  EXPECT_EQ(r.front.statusTexts.back(), kAbortedText);
}

TEST(WinRun, WrongHealthAnswerIsABadResponse) {
  TWinRun r("wrong-health");
  r.front.settings[TSetting::Edit1] = FENWO_SAMPLES_DIR "/blink-tiny85.hex";
  r.run.Button1Click();
  EXPECT_EQ(r.run.LastEnd(), TRunEnd::BadResponse);
}

}  // namespace
}  // namespace fenwo
