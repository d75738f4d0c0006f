#pragma once
// The form drawn with the Win32 controls: every control of the window at its place,
// scaled to the monitor's DPI, and the view the form's logic (form/FormCore.h) sets and
// reads. What the user does goes to the core's handlers; the view decides nothing. Windows
// only; windows.h stays out of this header (its macros rename the core's names).

#ifdef _WIN32

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "form/FormCore.h"
#include "form/FormView.h"

struct HWND__;
struct HINSTANCE__;
struct HFONT__;
struct HBRUSH__;

namespace fenwo::win32 {

class TWin32Form final : public TFormView {
 public:
  TWin32Form();
  ~TWin32Form() override;
  TWin32Form(const TWin32Form&) = delete;
  TWin32Form& operator=(const TWin32Form&) = delete;

  // Makes the window and its controls, and shows it (show as WinMain was given it).
  // False with the system's reason when the window cannot be made.
  bool Create(HINSTANCE__* instance, int show, std::string& error);

  // Runs the message loop until the window is gone; returns the exit status.
  int MessageLoop();

  TFormCore& Core() { return *core_; }
  HWND__* Handle() const { return form_; }

  // Draws the window as it stands into a BMP file (the documentation's pictures). False
  // when the file could not be written.
  bool SaveBitmap(const std::string& fileName);

  // ---- the view
  std::string FieldText(TField field) override;
  void SetFieldText(TField field, const std::string& text) override;
  int ItemIndex() override;
  void SetItemIndex(int index) override;
  bool Checked(TCheck box) override;
  void SetChecked(TCheck box, bool checked) override;
  void SetEnabled(TControl control, bool enabled) override;
  TResetLine ResetChoice() override;
  void SetResetChoice(TResetLine line) override;
  void SetStatusText(const std::string& text) override;
  void SetStatusColour(TColor colour) override;
  void SetLengthText(const std::string& text, bool error, const std::string& tip) override;
  void SetBar(const TBar& bar) override;
  void SetDetails(const std::string& text) override;
  TAnswer ShowBox(const TBox& box) override;
  bool RunFileDialog(TFileDialog dialog, std::string& fileName) override;
  int ChoosePort(const std::vector<TPortItem>& items, const std::string& emptyText) override;
  void ProcessMessages() override;
  void Close() override;
  void Note(const std::string& text) override;

 private:
  struct TState;
  static intptr_t __stdcall FormProc(HWND__* window, unsigned message, uintptr_t wParam, intptr_t lParam);
  intptr_t Handle(unsigned message, uintptr_t wParam, intptr_t lParam);
  void CreateControls();
  void Layout();
  void MakeFonts();
  void Command(int id, int code);
  HWND__* Control(int id) const;

  HWND__* form_ = nullptr;
  std::unique_ptr<TState> state_;
  std::unique_ptr<TFormCore> core_;
};

}  // namespace fenwo::win32

#endif
