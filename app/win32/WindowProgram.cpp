// fenwo-loader-window.exe: the window on Windows, a program of the GUI subsystem (it
// opens from Explorer and the Start menu with no console). It takes what fenwo-loader
// takes with no command: [--simulate DEVICE [--fault SPEC]] [FILE], and --screenshot
// FILE.bmp [--screenshot-at start|mid-run|end] for the documentation's pictures.

#include <cstdio>
#include <memory>
#include <string>

#include "app/WindowOptions.h"
#include "app/win32/Win32Form.h"
#include "download/DownloadRun.h"
#include "form/IniSettings.h"
#include "platform/Console.h"
#include "platform/Win32Text.h"
#include "sim/SimDevice.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef MessageBox
#undef LoadImage

namespace {

using namespace fenwo;

// Started from a console (cmd, PowerShell), the program's words go there; started from
// Explorer there is none, and a box says them instead.
bool gConsole = false;

void UseParentConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  gConsole = true;
  (void)std::freopen("CONOUT$", "w", stdout);
  (void)std::freopen("CONOUT$", "w", stderr);
}

void Tell(const std::string& text) {
  if (gConsole) {
    std::fprintf(stderr, "fenwo-loader: %s\n", text.c_str());
    return;
  }
  MessageBoxW(nullptr, WideFromUtf8(text).c_str(), L"Fenwo loader", MB_OK | MB_ICONERROR);
}

// Draws the window into the file: as it opened, halfway through a run it starts, or once
// that run has ended.
bool Screenshot(win32::TWin32Form& form, const std::string& file, TScreenshotAt at) {
  bool drawn = false, saved = false;
  const auto draw = [&] {
    form.ProcessMessages();
    saved = form.SaveBitmap(file);
    drawn = true;
  };
  if (at == TScreenshotAt::MidRun) {
    form.Core().onProgress = [&](TPhase phase, uint32_t done, uint32_t total) {
      const bool writing = phase == TPhase::Programming || phase == TPhase::Upload;
      if (!drawn && writing && total > 0 && uint64_t{done} * 2 >= total) draw();
    };
  }
  form.ProcessMessages();
  if (at != TScreenshotAt::Start) form.Core().Button1Click();
  form.Core().onProgress = nullptr;
  if (!drawn) draw();
  return saved;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  UseParentConsole();
  const TArgs args = CommandLineArguments(0, nullptr);
  TWindowOptions options;
  const int parsed = ParseWindowOptions(args, options);
  if (parsed != 0) {
    if (parsed > 0 && !gConsole) Tell("the window's options are not right; fenwo-loader.exe --help shows them.");
    return parsed < 0 ? 0 : parsed;
  }

  std::unique_ptr<TSimDevice> sim;
  int row = -1;
  if (!options.simulate.empty()) {
    row = DeviceIndexOf(options.simulate);
    try {
      TSimOptions simOptions;
      simOptions.device = DeviceTable[static_cast<size_t>(row)].name;
      if (!options.fault.empty()) simOptions.faults.push_back(ParseSimFault(options.fault));
      sim = TSimDevice::Start(simOptions);
    } catch (const std::exception& error) {
      Tell(std::string("cannot start the simulated device: ") + error.what());
      return 2;
    }
  }

  int status = 0;
  {
    win32::TWin32Form form;
    std::string error;
    if (!form.Create(instance, show, error)) {
      Tell("cannot open the window: " + error);
      return 2;
    }
    // The settings of the last start come first; a screenshot shows the window's
    // defaults and keeps nothing.
    if (options.screenshot.empty()) form.Core().KeepSettingsIn(std::make_unique<TIniSettings>(UserSettingsFile()));
    if (sim) form.Core().PointAtSimulatedDevice(sim->SlavePath(), row);
    if (!options.flashSpec.empty()) form.SetFieldText(TField::Edit1, options.flashSpec);

    if (!options.screenshot.empty()) {
      if (!Screenshot(form, options.screenshot, options.screenshotAt)) {
        Tell("cannot write " + options.screenshot);
        status = 2;
      }
    } else {
      status = form.MessageLoop();
    }
  }
  // The window (and with it any open port) is gone before the simulated device stops.
  sim.reset();
  return status;
}
