#include "app/WindowMain.h"

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/Unit1.h"
#include "download/DownloadRun.h"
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
      std::fprintf(stderr, "fenwo-loader: unknown device '%s' (one of:", simulateDevice.c_str());
      for (const TDeviceProfile& p : DeviceTable) std::fprintf(stderr, " %s", p.name);
      std::fprintf(stderr, ")\n");
      return 2;
    }
    try {
      TSimOptions simOptions;
      simOptions.device = DeviceTable[static_cast<size_t>(row)].name;  // t85 is the tiny85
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
    if (sim) {
      form.comdevice->setText(QString::fromStdString(sim->SlavePath()));
      form.SetItemIndex(row);
    }
    form.show();
    // After show: what the flash field's change asks (a checksum prompt) comes up over
    // the window, as when the name is typed.
    if (!options.flashSpec.empty()) form.Edit1->setText(QString::fromStdString(options.flashSpec));

    if (!screenshotFile.empty()) {
      QApplication::processEvents();
      const QPixmap picture = form.grab();
      if (!picture.save(QString::fromStdString(screenshotFile), "PNG")) {
        std::fprintf(stderr, "fenwo-loader: cannot write %s\n", screenshotFile.c_str());
        status = 2;
      }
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
