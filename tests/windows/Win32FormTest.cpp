// The Win32 window inside this process (under wine without a display, which still makes
// windows): where the controls stand and what they say, how the form's width moves
// them, the tab order, dropped files, the status line's colour and the focus when Arm
// is disabled. What the window does with the user's acts is the core's (its own suite);
// driving it from outside is tests/windows/WindowDriver.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "app/win32/ControlIds.h"
#include "app/win32/Win32Form.h"
#include "line/DefaultSettings.h"
#include "platform/Win32Text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlobj.h>
#undef MessageBox
#undef LoadImage

namespace fenwo::win32 {
namespace {

class Win32FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!form_.Create(GetModuleHandleW(nullptr), SW_SHOWNORMAL, error)) {
      // wine without a display has no desktop to put a window on; scripts/wine-smoke.sh
      // runs this suite again on its virtual display.
      if (error == WindowsErrorText(ERROR_INVALID_WINDOW_HANDLE)) GTEST_SKIP() << "no desktop here: " << error;
      FAIL() << error;
    }
    form_.ProcessMessages();
  }

  HWND Control(int id) const { return GetDlgItem(form_.Handle(), id); }

  // A control's place in the form's client area.
  RECT Place(int id) const {
    RECT area;
    GetWindowRect(Control(id), &area);
    MapWindowPoints(nullptr, form_.Handle(), reinterpret_cast<POINT*>(&area), 2);
    return area;
  }

  std::wstring Text(int id) const {
    wchar_t text[512] = {};
    GetWindowTextW(Control(id), text, 512);
    return text;
  }

  TWin32Form form_;
};

TEST_F(Win32FormTest, ControlsStandWhereTheLayoutPutsThem) {
  // Without a display the screen has 96 pixels per inch: the layout's own sizes.
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (dpi != 96) GTEST_SKIP() << "the screen has " << dpi << " pixels per inch";
  const struct {
    int id;
    long left, top, width, height;
    const wchar_t* text;
  } cases[] = {
      {kIdGroupBox1, 8, 8, 569, 113, L"Files"},
      {kIdEdit1, 80, 32, 449, 21, L"Edit1"},
      {kIdSpeedButton1, 536, 32, 23, 22, nullptr},
      {kIdCheckBox2, 64, 56, 17, 17, L""},
      {kIdEdit2, 80, 56, 449, 21, L"Edit1"},
      {kIdLabel4, 80, 88, 481, 28, L".........."},
      {kIdGroupBox2, 8, 128, 305, 129, L"Port"},
      {kIdcombaud, 104, 176, 121, 21, L"115200"},
      {kIdcombits, 256, 176, 41, 21, L"5"},
      {kIddrivemask0, 104, 200, 33, 21, L"FE"},
      {kIddrivemask1, 160, 200, 33, 21, L"FF"},
      {kIdreceivebitno, 104, 224, 33, 21, L"02"},
      {kIdtimeoutv, 200, 224, 33, 21, L"50"},
      {kIdLabel13, 208, 200, 28, 13, L"Reset"},
      {kIdGroupBox4, 8, 264, 305, 57, L"Sync key"},
      {kIdButton3, 224, 288, 75, 25, L"default"},
      {kIdRadioGroup1, 320, 128, 257, 193, L"Device type (memory safety limits)"},
      {kIdRadioGroup1Detect, 328, 142, 247, 22, L"detect from the loader"},
      {kIdRadioGroup1Item0, 328, 164, 247, 22, L"1K-96   Tiny13"},
      {kIdRadioGroup1Item0 + 6, 328, 296, 247, 22, L"no safety, 64 word page"},
      {kIdGroupBox3, 8, 328, 569, 147, L"Download progress"},
      {kIdstatlabel, 10, 343, 565, 20, L"------------"},
      {kIdButton1, 24, 368, 73, 25, L"Arm"},
      {kIdButton2, 104, 368, 73, 25, L"Cancel"},
      {kIduploadb, 208, 368, 161, 17, L"Upload, DO NOT program"},
      {kIdasIs, 388, 368, 161, 17, L"program as it is"},
  };
  for (const auto& c : cases) {
    const RECT area = Place(c.id);
    EXPECT_EQ(area.left, c.left) << c.id;
    EXPECT_EQ(area.top, c.top) << c.id;
    EXPECT_EQ(area.right - area.left, c.width) << c.id;
    EXPECT_EQ(area.bottom - area.top, c.height) << c.id;
    if (c.text != nullptr) {
      EXPECT_EQ(Text(c.id), c.text) << c.id;
    }
  }
  // The reset line's choice beside the drive characters: closed, as high as its font
  // needs; none at first, and what it is set to.
  const RECT reset = Place(kIdcomreset);
  EXPECT_EQ(reset.left, 240);
  EXPECT_EQ(reset.top, 200);
  EXPECT_EQ(reset.right - reset.left, 57);
  EXPECT_GE(reset.bottom - reset.top, 16);
  EXPECT_LE(reset.bottom - reset.top, 24);
  EXPECT_LE(reset.bottom, 128 + 129) << "inside the Port group";
  EXPECT_EQ(Text(kIdcomreset), L"none");
  EXPECT_EQ(SendMessageW(Control(kIdcomreset), CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(form_.ResetChoice(), TResetLine::None);
  for (const TResetLine line : {TResetLine::Rts, TResetLine::Dtr, TResetLine::None}) {
    form_.SetResetChoice(line);
    EXPECT_EQ(form_.ResetChoice(), line);
  }
  EXPECT_EQ(form_.ResetChoice(), TResetLine::None);
  // The device name field and its ports button share the field's place.
  const RECT field = Place(kIdcomdevice), button = Place(kIdcomdeviceList);
  EXPECT_EQ(field.left, 104);
  EXPECT_EQ(button.right, 104 + 193);
  EXPECT_EQ(field.right, button.left);
  EXPECT_FALSE(IsWindowEnabled(Control(kIdEdit2)));
  EXPECT_FALSE(IsWindowEnabled(Control(kIdSpeedButton2)));
  // A new window detects the chip; the seven rows keep their ids and order below.
  EXPECT_EQ(form_.ItemIndex(), kDetectItem);
  EXPECT_EQ(SendMessageW(Control(kIdRadioGroup1Detect), BM_GETCHECK, 0, 0), BST_CHECKED);
  form_.SetItemIndex(3);
  EXPECT_EQ(form_.ItemIndex(), 3);
  EXPECT_EQ(SendMessageW(Control(kIdRadioGroup1Detect), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  form_.SetItemIndex(kDetectItem);
  EXPECT_EQ(form_.ItemIndex(), kDetectItem);
  // "program as it is" is its own box, not the upload's.
  form_.SetChecked(TCheck::asIs, true);
  EXPECT_TRUE(form_.Checked(TCheck::asIs));
  EXPECT_FALSE(form_.Checked(TCheck::uploadb));
  form_.SetChecked(TCheck::asIs, false);
  EXPECT_EQ(form_.Core().SettingText(TSetting::Edit3), kDefaultSyncKey);
}

TEST_F(Win32FormTest, AWiderFormStretchesTheAnchoredControls) {
  const RECT edit = Place(kIdEdit1), browse = Place(kIdSpeedButton1), arm = Place(kIdButton1),
             port = Place(kIdGroupBox2), bar = Place(kIdProgressBar1);
  RECT outer;
  GetWindowRect(form_.Handle(), &outer);
  SetWindowPos(form_.Handle(), nullptr, 0, 0, outer.right - outer.left + 100, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(Place(kIdEdit1).right - Place(kIdEdit1).left, edit.right - edit.left + 100);
  EXPECT_EQ(Place(kIdSpeedButton1).left, browse.left + 100);
  EXPECT_EQ(Place(kIdProgressBar1).right, bar.right + 100);
  EXPECT_EQ(Place(kIdButton1).left, arm.left);
  EXPECT_EQ(Place(kIdGroupBox2).right, port.right);
  // Narrower than the layout it does not get.
  SetWindowPos(form_.Handle(), nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER);
  RECT client;
  GetClientRect(form_.Handle(), &client);
  EXPECT_GE(client.right, Place(kIdGroupBox1).right);
}

TEST_F(Win32FormTest, TabWalksTheFormsOrderAndSkipsWhatIsDisabled) {
  const std::vector<int> order = {kIdCheckBox2,  kIdEdit1,        kIdRadioGroup1Item0 + 3,
                                  kIdcomdevice,  kIdcombaud,      kIdcombits,
                                  kIddrivemask0, kIdreceivebitno, kIddrivemask1,
                                  kIdtimeoutv,   kIdcomreset,     kIdButton1,
                                  kIdButton2,    kIduploadb,      kIdasIs,
                                  kIdEdit3,      kIdButton3};
  form_.SetItemIndex(3);
  const auto walk = [&](const std::vector<int>& wanted) {
    HWND at = Control(wanted.front());
    for (size_t i = 1; i <= wanted.size(); ++i) {
      at = GetNextDlgTabItem(form_.Handle(), at, FALSE);
      ASSERT_EQ(GetDlgCtrlID(at), wanted[i % wanted.size()]) << "after " << wanted[i - 1];
    }
  };
  walk(order);
  // The EE row enabled joins the order after the flash field; Arm disabled leaves it.
  form_.SetEnabled(TControl::Edit2, true);
  form_.SetEnabled(TControl::Button1, false);
  std::vector<int> changed = order;
  changed.insert(changed.begin() + 2, kIdEdit2);
  changed.erase(std::find(changed.begin(), changed.end(), static_cast<int>(kIdButton1)));
  walk(changed);
}

TEST_F(Win32FormTest, DisablingArmWithTheFocusMovesItToCancel) {
  SetForegroundWindow(form_.Handle());
  SetFocus(Control(kIdButton1));
  if (GetFocus() != Control(kIdButton1)) GTEST_SKIP() << "the window takes no focus here";
  form_.SetEnabled(TControl::Button1, false);
  EXPECT_EQ(GetFocus(), Control(kIdButton2));
  form_.SetEnabled(TControl::Button1, true);
  EXPECT_TRUE(IsWindowEnabled(Control(kIdButton1)));
}

TEST_F(Win32FormTest, TheStatusLineKeepsItsColourForOthersToRead) {
  const auto shown = [&] {
    return static_cast<COLORREF>(reinterpret_cast<uintptr_t>(GetPropW(Control(kIdstatlabel), kStatusColourProperty)));
  };
  EXPECT_EQ(shown(), GetSysColor(COLOR_BTNFACE));
  form_.SetStatusColour(clSynced);
  EXPECT_EQ(shown(), 0xC0FFC0u);
  form_.SetStatusColour(clLightRed);
  EXPECT_EQ(shown(), 0x8080FFu);
  form_.SetStatusColour(clBtnFace);
  EXPECT_EQ(shown(), GetSysColor(COLOR_BTNFACE));
  form_.SetStatusText("deliriously happy!");
  EXPECT_EQ(Text(kIdstatlabel), L"deliriously happy!");
}

// A drop of files as the shell hands it over: a DROPFILES block with the wide names.
HGLOBAL DropOf(const std::vector<std::wstring>& names) {
  std::wstring list;
  for (const std::wstring& name : names) list += name + L'\0';
  list += L'\0';
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return memory;
}

TEST_F(Win32FormTest, ADroppedFileGoesIntoTheFlashFieldAndIsMeasured) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"fenwo-dropped-\u00fc.bin";
  if (FILE* out = _wfopen(file.c_str(), L"wb")) {
    std::fwrite("0123456789", 1, 10, out);
    std::fclose(out);
  }
  // A folder first: the first file among the names is the one taken.
  SendMessageW(form_.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({folder, file})), 0);
  EXPECT_EQ(Text(kIdEdit1), file);
  EXPECT_EQ(Text(kIdLabel4), L"10 bytes flash used");
  DeleteFileW(file.c_str());
}

}  // namespace
}  // namespace fenwo::win32
