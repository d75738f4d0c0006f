// Drives the Win32 window from outside, as a user's clicks and keys would, under wine
// and a virtual X display (scripts/wine-smoke.sh): it starts fenwo-loader-window.exe,
// finds the window by its title, fills fields with WM_SETTEXT, posts clicks (a sent
// BM_CLICK would block here for the whole run, which lives in Arm's click), and reads
// texts, enabled states, the status line's colour and the boxes the window shows. It
// polls for states, not for sequences of texts: a short state can pass unseen.
//
//   fenwo-window-driver WINDOW_EXE SAMPLE.hex SAMPLE_BYTES UPLOAD_TO
//
// One line per case, "PASS name" or "FAIL name: why"; the exit status is 1 when any
// failed.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/ControlIds.h"
#include "line/DefaultSettings.h"

namespace {

using namespace fenwo::win32;
using namespace std::chrono_literals;

int gFailed = 0;

const auto gStart = std::chrono::steady_clock::now();

void Pass(const std::string& name) {
  std::printf("PASS %s\n", name.c_str());
  std::fprintf(stderr, "%s: %.1f s\n", name.c_str(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count());
}
void Fail(const std::string& name, const std::string& why) {
  ++gFailed;
  std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
}

std::string Narrow(const std::wstring& text) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The text of another process's window (WM_GETTEXT is carried across).
std::string Text(HWND window) {
  wchar_t buffer[4096] = {};
  SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  return Narrow(buffer);
}

void SetText(HWND window, const std::string& text) {
  const std::wstring wide = Wide(text);
  SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), SMTO_ABORTIFHUNG, 5000, nullptr);
}

// Polls until the state holds, at most limit; true when it did.
bool WaitFor(const std::function<bool()>& state, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (state()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return state();
}

// A box (a dialog of the system's class) that a process shows.
HWND FindBox(DWORD process) {
  struct TSearch {
    DWORD process;
    HWND found;
  } search{process, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == s->process && std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// One window program started for a case, ended with it.
class TWindowProgram {
 public:
  TWindowProgram(const std::string& exe, const std::string& arguments) {
    std::wstring line = L"\"" + Wide(exe) + L"\" " + Wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_)) {
      process_ = {};
      return;
    }
    WaitFor(
        [this] {
          form_ = FindWindowW(kFormClass, L"Fenwo loader");
          DWORD owner = 0;
          if (form_ != nullptr) GetWindowThreadProcessId(form_, &owner);
          return form_ != nullptr && owner == process_.dwProcessId && IsWindowVisible(form_);
        },
        60s);
  }
  ~TWindowProgram() {
    if (process_.hProcess == nullptr) return;
    if (form_ != nullptr && IsWindow(form_)) PostMessageW(form_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 3);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  TWindowProgram(const TWindowProgram&) = delete;
  TWindowProgram& operator=(const TWindowProgram&) = delete;

  bool Running() const { return form_ != nullptr; }
  HWND Form() const { return form_; }
  HWND Control(int id) const { return GetDlgItem(form_, id); }
  DWORD Id() const { return process_.dwProcessId; }
  HANDLE Process() const { return process_.hProcess; }
  DWORD Thread() const { return process_.dwThreadId; }

  std::string Status() const { return Text(Control(kIdstatlabel)); }
  COLORREF StatusColour() const {
    return static_cast<COLORREF>(reinterpret_cast<uintptr_t>(GetPropW(Control(kIdstatlabel), kStatusColourProperty)));
  }
  bool ArmEnabled() const { return IsWindowEnabled(Control(kIdButton1)) != FALSE; }
  void Click(int id) const { PostMessageW(Control(id), BM_CLICK, 0, 0); }
  void SetUpload(bool on) const { SendMessageW(Control(kIduploadb), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }

 private:
  PROCESS_INFORMATION process_{};
  HWND form_ = nullptr;
};

std::string Hex(COLORREF colour) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06lX", static_cast<unsigned long>(colour));
  return text;
}

// The flash field and its length label: a fill, a file, and a fill that does not convert.
void LengthLabel(const std::string& exe, const std::string& sample, const std::string& sampleBytes) {
  const std::string name = "the flash field's length label";
  TWindowProgram window(exe, "--simulate tiny85");
  if (!window.Running()) return Fail(name, "no window titled \"Fenwo loader\"");
  HWND edit = window.Control(kIdEdit1), label = window.Control(kIdLabel4);
  const struct {
    std::string text, label;
    bool exact;
  } cases[] = {
      {"$FILLBYTE 16 $FF", "16 bytes flash used", true},
      {sample, sampleBytes + " bytes flash used", true},
      {"$FILLBYTE 1x $FF", " bytes flash used", false},
  };
  for (const auto& c : cases) {
    SetText(edit, c.text);
    const bool shown = WaitFor(
        [&] {
          const std::string now = Text(label);
          return c.exact ? now == c.label
                         : !now.empty() && now.find(c.label) == std::string::npos && now != "..........";
        },
        20s);
    if (!shown) return Fail(name, "\"" + c.text + "\" shows \"" + Text(label) + "\"");
  }
  Pass(name);
}

// Arm against the simulated ATtiny85: Arm disabled during the run with the focus kept
// on a control, "deliriously happy!" on the sync colour, Arm usable again; then an
// upload saved through the save dialog.
void ArmAndUpload(const std::string& exe, const std::string& sample, const std::string& uploadTo) {
  std::string name = "Arm programs the simulated ATtiny85";
  TWindowProgram window(exe, "--simulate tiny85");
  if (!window.Running()) return Fail(name, "no window titled \"Fenwo loader\"");
  window.SetUpload(false);
  SetText(window.Control(kIdEdit1), sample);
  window.Click(kIdButton1);
  bool disabledSeen = false, focusKept = true;
  const bool ended = WaitFor(
      [&] {
        if (!window.ArmEnabled()) {
          disabledSeen = true;
          GUITHREADINFO info{};
          info.cbSize = sizeof info;
          if (GetGUIThreadInfo(window.Thread(), &info) && info.hwndActive == window.Form() &&
              (info.hwndFocus == nullptr || info.hwndFocus == window.Control(kIdButton1))) {
            focusKept = false;
          }
        }
        return disabledSeen && window.ArmEnabled() && window.Status() == "deliriously happy!";
      },
      120s);
  if (!ended) {
    return Fail(name, "status \"" + window.Status() + "\", Arm " + (window.ArmEnabled() ? "enabled" : "disabled") +
                          (disabledSeen ? "" : ", never disabled"));
  }
  if (window.StatusColour() != 0xC0FFC0) return Fail(name, "colour " + Hex(window.StatusColour()));
  if (!focusKept) return Fail(name, "the keyboard focus was lost when Arm was disabled");
  Pass(name);

  name = "an upload saved through the save dialog";
  window.SetUpload(true);
  window.Click(kIdButton1);
  HWND dialog = nullptr;
  if (!WaitFor([&] { return (dialog = FindBox(window.Id())) != nullptr; }, 120s)) {
    return Fail(name, "no save dialog; status \"" + window.Status() + "\"");
  }
  // The file name field: the explorer style's combo box edit, or the old style's edit.
  HWND field = GetDlgItem(dialog, 0x47C);
  if (field != nullptr) {
    HWND inner = FindWindowExW(field, nullptr, L"Edit", nullptr);
    if (inner != nullptr) field = inner;
  } else {
    field = GetDlgItem(dialog, 0x480);
  }
  if (field == nullptr) return Fail(name, "no file name field in the save dialog");
  SetText(field, uploadTo);
  PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  const std::wstring savedFile = Wide(uploadTo);
  const bool saved = WaitFor(
      [&] {
        return window.ArmEnabled() && FindBox(window.Id()) == nullptr &&
               GetFileAttributesW(savedFile.c_str()) != INVALID_FILE_ATTRIBUTES;
      },
      120s);
  if (!saved) {
    HWND box = FindBox(window.Id());
    return Fail(name, "status \"" + window.Status() + "\"" +
                          (box ? ", a box: \"" + Text(GetDlgItem(box, 0xFFFF)) + "\"" : std::string()));
  }
  Pass(name);
  window.SetUpload(false);
}

// "detect from the loader", a new window's choice, chosen again after --simulate chose
// the ATtiny85's row: the sample programs the chip the loader answers as, and the
// details line names it.
void DetectProgramsTheChip(const std::string& exe, const std::string& sample) {
  const std::string name = "detect from the loader programs the simulated ATtiny85";
  TWindowProgram window(exe, "--simulate tiny85");
  if (!window.Running()) return Fail(name, "no window titled \"Fenwo loader\"");
  window.SetUpload(false);
  HWND detect = window.Control(kIdRadioGroup1Detect);
  window.Click(kIdRadioGroup1Detect);
  if (!WaitFor([&] { return SendMessageW(detect, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 10s)) {
    return Fail(name, "the detect item is not chosen");
  }
  SetText(window.Control(kIdEdit1), sample);
  window.Click(kIdButton1);
  bool disabledSeen = false;
  const bool ended = WaitFor(
      [&] {
        disabledSeen = disabledSeen || !window.ArmEnabled();
        return disabledSeen && window.ArmEnabled() && window.Status() == "deliriously happy!";
      },
      120s);
  const std::string details = Text(window.Control(kIdstatdetails));
  if (!ended) return Fail(name, "status \"" + window.Status() + "\", details \"" + details + "\"");
  if (details.find("ATtiny85") == std::string::npos) return Fail(name, "the details say \"" + details + "\"");
  Pass(name);
}

// Cancel while the run waits for a loader that never answers: "aborted" on the button
// face, Arm usable again.
void CancelWhileWaiting(const std::string& exe, const std::string& sample) {
  const std::string name = "Cancel while waiting";
  TWindowProgram window(exe, "--simulate tiny85 --fault absent");
  if (!window.Running()) return Fail(name, "no window titled \"Fenwo loader\"");
  window.SetUpload(false);
  SetText(window.Control(kIdEdit1), sample);
  window.Click(kIdButton1);
  if (!WaitFor([&] { return !window.ArmEnabled() && window.Status().rfind("Waiting", 0) == 0; })) {
    return Fail(name, "the run did not wait; status \"" + window.Status() + "\"");
  }
  window.Click(kIdButton2);
  if (!WaitFor([&] { return window.ArmEnabled() && window.Status() == "aborted"; })) {
    return Fail(name, "status \"" + window.Status() + "\"");
  }
  if (window.StatusColour() != GetSysColor(COLOR_BTNFACE)) {
    return Fail(name, "colour " + Hex(window.StatusColour()) + ", not the button face");
  }
  Pass(name);
}

// A fill whose count does not convert: the length label says so while it is typed, and
// Arm shows the error box, which is read and closed; the window goes on working.
void ErrorBox(const std::string& exe) {
  const std::string name = "an error box read and closed";
  TWindowProgram window(exe, "--simulate tiny85");
  if (!window.Running()) return Fail(name, "no window titled \"Fenwo loader\"");
  window.SetUpload(false);
  SetText(window.Control(kIdEdit1), "$FILLBYTE 1x $FF");
  window.Click(kIdButton1);
  HWND box = nullptr;
  if (!WaitFor([&] { return (box = FindBox(window.Id())) != nullptr; })) {
    return Fail(name, "no box; status \"" + window.Status() + "\"");
  }
  const std::string caption = Text(box), text = Text(GetDlgItem(box, 0xFFFF));
  if (caption != "Fenwo loader" || text.find("is not a valid integer value") == std::string::npos) {
    return Fail(name, "the box \"" + caption + "\" says \"" + text + "\"");
  }
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  if (!WaitFor([&] { return FindBox(window.Id()) == nullptr && window.ArmEnabled(); }, 20s)) {
    return Fail(name, "the box did not close");
  }
  SetText(window.Control(kIdEdit1), "$FILLBYTE 8 $00");
  if (!WaitFor([&] { return Text(window.Control(kIdLabel4)) == "8 bytes flash used"; }, 20s)) {
    return Fail(name, "the window does not measure after the box");
  }
  Pass(name);
}

// The focused control of the window's thread.
HWND Focus(const TWindowProgram& window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(window.Thread(), &info) ? info.hwndFocus : nullptr;
}

// Tab walks the controls in the form's order, skipping the disabled EE field and
// entering the device type at its chosen item, also while a run waits (its pumps pass
// the keys through the dialog manager too); CheckBox2 enables the EE row and "default"
// puts the sync key back.
void TabOrderAndClicks(const std::string& exe, const std::string& sample) {
  std::string name = "Tab walks the controls in order, also while a run waits";
  TWindowProgram window(exe, "--simulate tiny85 --fault absent");
  if (!window.Running()) return Fail(name, "no window titled \"Fenwo loader\"");
  window.SetUpload(false);
  const int order[] = {kIdCheckBox2,  kIdEdit1,        kIdRadioGroup1Item0 + 3,
                       kIdcomdevice,  kIdcombaud,      kIdcombits,
                       kIddrivemask0, kIdreceivebitno, kIddrivemask1,
                       kIdtimeoutv,   kIdcomreset,     kIdButton1,
                       kIdButton2,    kIduploadb,      kIdasIs,
                       kIdEdit3,      kIdButton3};
  const int count = static_cast<int>(sizeof order / sizeof order[0]);
  // Tab from the focused control until it is the one wanted; at most a round.
  const auto tabTo = [&](int id) {
    for (int i = 0; i <= count; ++i) {
      HWND focus = Focus(window);
      if (focus == window.Control(id)) return true;
      if (focus == nullptr) return false;
      PostMessageW(focus, WM_KEYDOWN, VK_TAB, 0);
      PostMessageW(focus, WM_KEYUP, VK_TAB, 0xC0000001);
      WaitFor([&] { return Focus(window) != focus; }, 2s);
    }
    return false;
  };
  const auto walk = [&](std::string& why) {
    if (!tabTo(order[0])) {
      why = "Tab never reached CheckBox2";
      return false;
    }
    for (int i = 1; i < count + 1; ++i) {
      HWND focus = Focus(window);
      PostMessageW(focus, WM_KEYDOWN, VK_TAB, 0);
      PostMessageW(focus, WM_KEYUP, VK_TAB, 0xC0000001);
      const int want = order[i % count];
      if (!WaitFor([&] { return Focus(window) == window.Control(want); }, 5s)) {
        why = "after control " + std::to_string(GetDlgCtrlID(focus)) + " came " +
              std::to_string(GetDlgCtrlID(Focus(window))) + ", not " + std::to_string(want);
        return false;
      }
    }
    return true;
  };
  std::string why;
  if (!walk(why)) return Fail(name, why);
  SetText(window.Control(kIdEdit1), sample);
  window.Click(kIdButton1);
  if (!WaitFor([&] { return !window.ArmEnabled() && window.Status().rfind("Waiting", 0) == 0; })) {
    return Fail(name, "the run did not wait; status \"" + window.Status() + "\"");
  }
  // Arm is disabled now: Tab goes past it.
  if (!tabTo(kIdButton2)) return Fail(name, "while the run waits, Tab does not reach Cancel");
  HWND before = Focus(window);
  PostMessageW(before, WM_KEYDOWN, VK_TAB, 0);
  PostMessageW(before, WM_KEYUP, VK_TAB, 0xC0000001);
  if (!WaitFor([&] { return Focus(window) == window.Control(kIduploadb); }, 5s)) {
    return Fail(name, "while the run waits, Tab from Cancel goes to " + std::to_string(GetDlgCtrlID(Focus(window))));
  }
  window.Click(kIdButton2);
  if (!WaitFor([&] { return window.ArmEnabled(); })) return Fail(name, "Cancel did not end the run");
  Pass(name);

  name = "the EE row follows CheckBox2, default puts the sync key back";
  HWND edit2 = window.Control(kIdEdit2), browse2 = window.Control(kIdSpeedButton2);
  SetText(edit2, "ee.hex");
  SetText(window.Control(kIdEdit3), "123456");
  window.Click(kIdCheckBox2);
  if (!WaitFor([&] { return IsWindowEnabled(edit2) && IsWindowEnabled(browse2); }, 10s)) {
    return Fail(name, "the EE row stays disabled");
  }
  window.Click(kIdCheckBox2);
  if (!WaitFor([&] { return !IsWindowEnabled(edit2) && !IsWindowEnabled(browse2); }, 10s) || Text(edit2) != "ee.hex") {
    return Fail(name, "unticked, the EE row is not disabled with its text kept (\"" + Text(edit2) + "\")");
  }
  window.Click(kIdButton3);
  if (!WaitFor([&] { return Text(window.Control(kIdEdit3)) == fenwo::kDefaultSyncKey; }, 10s)) {
    return Fail(name, "the sync key is \"" + Text(window.Control(kIdEdit3)) + "\"");
  }
  Pass(name);
}

// A window of the system's menu class that a process shows.
HWND FindMenuWindow(DWORD process) {
  for (HWND window = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, L"#32768", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

// The button beside the device name field: a menu of the ports present (the system's
// listing; wine has COM1 at least), and the one chosen goes into the field in place of
// the simulated device's name.
void PortMenu(const std::string& exe) {
  const std::string name = "the port button's menu puts the chosen port into the field";
  TWindowProgram window(exe, "--simulate tiny85");
  if (!window.Running()) return Fail(name, "no window titled \"Fenwo loader\"");
  window.Click(kIdcomdeviceList);
  HWND menuWindow = nullptr;
  if (!WaitFor([&] { return (menuWindow = FindMenuWindow(window.Id())) != nullptr; }, 20s)) {
    return Fail(name, "no menu");
  }
  // The first entry, chosen by the keys: a COM port's path goes into the field (the
  // menu's entries cannot be read from another process under wine).
  PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
  if (!WaitFor(
          [&] {
            return FindMenuWindow(window.Id()) == nullptr && Text(window.Control(kIdcomdevice)).rfind("COM", 0) == 0;
          },
          20s)) {
    return Fail(name, "the field holds \"" + Text(window.Control(kIdcomdevice)) + "\"");
  }
  Pass(name);
}

// Closing the window while the run waits: the run stops and the program ends.
void CloseWhileWaiting(const std::string& exe, const std::string& sample) {
  const std::string name = "a close while the run waits";
  TWindowProgram window(exe, "--simulate tiny85 --fault absent");
  if (!window.Running()) return Fail(name, "no window titled \"Fenwo loader\"");
  window.SetUpload(false);
  SetText(window.Control(kIdEdit1), sample);
  window.Click(kIdButton1);
  if (!WaitFor([&] { return !window.ArmEnabled() && window.Status().rfind("Waiting", 0) == 0; })) {
    return Fail(name, "the run did not wait; status \"" + window.Status() + "\"");
  }
  PostMessageW(window.Form(), WM_CLOSE, 0, 0);
  if (WaitForSingleObject(window.Process(), 30000) != WAIT_OBJECT_0) return Fail(name, "the program went on");
  DWORD status = 0;
  GetExitCodeProcess(window.Process(), &status);
  if (status != 0) return Fail(name, "exit status " + std::to_string(status));
  Pass(name);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // --close-window NAME: a window titled "Fenwo loader" opens (started by someone else)
  // and closes when asked.
  if (argc == 3 && std::wstring(argv[1]) == L"--close-window") {
    const std::string name = Narrow(argv[2]);
    HWND form = nullptr;
    if (!WaitFor([&] { return (form = FindWindowW(kFormClass, L"Fenwo loader")) != nullptr; }, 60s)) {
      Fail(name, "no window titled \"Fenwo loader\"");
      return 1;
    }
    PostMessageW(form, WM_CLOSE, 0, 0);
    if (!WaitFor([&] { return !IsWindow(form); }, 30s)) {
      Fail(name, "the window did not close");
      return 1;
    }
    Pass(name);
    return 0;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: fenwo-window-driver WINDOW_EXE SAMPLE.hex SAMPLE_BYTES UPLOAD_TO\n");
    return 2;
  }
  const std::string exe = Narrow(argv[1]), sample = Narrow(argv[2]), bytes = Narrow(argv[3]),
                    uploadTo = Narrow(argv[4]);
  LengthLabel(exe, sample, bytes);
  ArmAndUpload(exe, sample, uploadTo);
  DetectProgramsTheChip(exe, sample);
  CancelWhileWaiting(exe, sample);
  ErrorBox(exe);
  TabOrderAndClicks(exe, sample);
  PortMenu(exe);
  CloseWhileWaiting(exe, sample);
  return gFailed == 0 ? 0 : 1;
}
