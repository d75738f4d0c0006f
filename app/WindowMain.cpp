#include "app/WindowMain.h"

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/Unit1.h"
#include "download/DownloadRun.h"
#include "form/IniSettings.h"
#include "platform/SignalGuard.h"
#include "sim/SimDevice.h"

namespace fenwo {

namespace {

// Without a display Qt would abort inside its start-up; say so plainly instead.
bool HaveDisplay() {
#if defined(__linux__) || defined(__FreeBSD__)
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
  return true;
#endif
}

// A request to stop the program (Ctrl-C or Ctrl-\ in the terminal that started the
// window, a hang-up, a plain kill) closes the window as its close button does: the
// settings are saved, and a run that is going on is asked to stop where it can (while it
// waits for the loader) and the window closes once the run has taken its end. It is the
// command line's guard (platform/SignalGuard), with a flag of the window's own, which
// the event loop looks at: a hang-up told twice counts once, a second request of another
// kind ends the program at once, after the exit work (the port's settings put back, a
// save's temporary file removed). Cancel pressed before is no request of this kind.
class TCloseOnStopRequest {
 public:
  explicit TCloseOnStopRequest(QWidget& window) : guard_(requested_) {
    QObject::connect(&look_, &QTimer::timeout, &window, [this, &window] {
      if (!requested_.load() || closing_) return;
      closing_ = true;
      window.close();
    });
    look_.start(kLookMs);
  }
  TCloseOnStopRequest(const TCloseOnStopRequest&) = delete;
  TCloseOnStopRequest& operator=(const TCloseOnStopRequest&) = delete;

 private:
  // How often the event loop looks at the flag (a run's pumps included).
  static constexpr int kLookMs = 50;
  std::atomic<bool> requested_{false};
  TInterruptGuard guard_;
  QTimer look_;
  bool closing_ = false;
};

// Draws the window into the PNG file: as it opened, halfway through a run it starts, or
// once that run has ended. False when the file could not be written.
bool Screenshot(TForm1& form, const std::string& file, TScreenshotAt at) {
  bool drawn = false, saved = false;
  const auto draw = [&] {
    QApplication::processEvents();
    saved = form.grab().save(QString::fromStdString(file), "PNG");
    drawn = true;
  };
  if (at == TScreenshotAt::MidRun) {
    form.onProgress = [&](TPhase phase, uint32_t done, uint32_t total) {
      const bool writing = phase == TPhase::Programming || phase == TPhase::Upload;
      if (!drawn && writing && total > 0 && uint64_t{done} * 2 >= total) draw();
    };
  }
  if (at != TScreenshotAt::Start) form.Button1->click();
  form.onProgress = nullptr;
  if (!drawn) draw();  // at the start, at the end, or a run that never got half way
  if (!saved) std::fprintf(stderr, "fenwo-loader: cannot write %s\n", file.c_str());
  return saved;
}

}  // namespace

int RunWindow(int argc, char** argv, const TWindowOptions& options) {
  const std::string& simulateDevice = options.simulate;
  const std::string& screenshotFile = options.screenshot;
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "fenwo-loader: no display to open the window on (DISPLAY is not set).\n"
                 "The commands program, upload, image and devices work without one; see --help.\n");
    return 2;
  }

  std::unique_ptr<TSimDevice> sim;
  int row = -1;
  if (!simulateDevice.empty()) {
    row = DeviceIndexOf(simulateDevice);
    if (row < 0) {
      std::fprintf(stderr, "fenwo-loader: %s\n", UnknownDeviceText(simulateDevice).c_str());
      return 2;
    }
    try {
      TSimOptions simOptions;
      simOptions.device = DeviceTable[static_cast<size_t>(row)].name;  // t85 is the tiny85
      if (!options.fault.empty()) simOptions.faults.push_back(ParseSimFault(options.fault));
      sim = TSimDevice::Start(simOptions);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fenwo-loader: cannot start the simulated device: %s\n", e.what());
      return 2;
    }
  }

  int status = 0;
  {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("fenwo-loader"));
    // The installed desktop entry and icon: the desktop matches the window to its entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("fenwo-loader"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("fenwo-loader")));

    TForm1 form;
    Form1 = &form;
    form.show();
    // After show: what the flash field's change asks (a checksum prompt) comes up over
    // the window, as when the name is typed. The settings of the last start come first;
    // a screenshot shows them too but keeps nothing of its start.
    const QString settingsFile = TForm1::UserSettingsFile();
    if (screenshotFile.empty()) {
      form.KeepSettingsIn(settingsFile);
    } else {
      const TIniSettings settings(settingsFile.toStdString());
      form.Core().RestoreSettings(settings);
    }
    if (sim) form.PointAtSimulatedDevice(QString::fromStdString(sim->SlavePath()), row);
    if (!options.flashSpec.empty()) form.Edit1->setText(QString::fromStdString(options.flashSpec));

    // A screenshot's run is guarded as any other.
    TCloseOnStopRequest closeOnStopRequest(form);
    if (!screenshotFile.empty()) {
      if (!Screenshot(form, screenshotFile, options.screenshotAt)) status = 2;
    } else {
      status = QApplication::exec();
    }
    Form1 = nullptr;
  }
  // The window (and with it any open port) is gone before the simulated device stops.
  sim.reset();
  return status;
}

}  // namespace fenwo
