#pragma once
// The Win32 window's control identifiers, by the controls' designer names: the window
// builds its controls with them, and a program that drives the window (the test under
// wine) finds them by them. Free of windows.h.

namespace fenwo::win32 {

// The window's class name; its title is the form's caption, "Fenwo loader".
inline constexpr const wchar_t* kFormClass = L"FenwoLoaderForm1";

enum TControlId : int {
  kIdGroupBox1 = 100,
  kIdLabel1,
  kIdEdit1,
  kIdSpeedButton1,
  kIdLabel2,
  kIdCheckBox2,
  kIdEdit2,
  kIdSpeedButton2,
  kIdLabel3,
  kIdLabel4,
  kIdGroupBox2 = 120,
  kIdLabel5,
  kIdcomdevice,
  kIdcomdeviceList,  // the button beside the device name field: the ports present
  kIdLabel6,
  kIdcombaud,
  kIdLabel7,
  kIdcombits,
  kIdLabel8,
  kIddrivemask0,
  kIdLabel10,
  kIddrivemask1,
  kIdLabel9,
  kIdreceivebitno,
  kIdLabel12,
  kIdtimeoutv,
  kIdLabel13,
  kIdcomreset,  // the reset line's choice: none, DTR, RTS
  kIdGroupBox4 = 140,
  kIdEdit3,
  kIdButton3,
  kIdRadioGroup1 = 150,
  kIdRadioGroup1Item0,                             // the device table's rows 0 to 6 follow
  kIdRadioGroup1Detect = kIdRadioGroup1Item0 + 7,  // "detect from the loader", drawn above them
  kIdGroupBox3 = 170,
  kIdstatlabel,
  kIdButton1,
  kIdButton2,
  kIduploadb,
  kIdProgressBar1,
  kIdstatdetails,
  kIdasIs,  // "program as it is"
};

// The status line's background as last drawn (a COLORREF, 0x00BBGGRR, the system's
// button face resolved), kept as a property of the status line for programs that read it.
inline constexpr const wchar_t* kStatusColourProperty = L"FenwoStatusColour";

}  // namespace fenwo::win32
