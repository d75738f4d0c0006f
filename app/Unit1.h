#pragma once
// The program's one window: every setting a download run reads, "Arm" and "Cancel",
// and the status line on which the run reports. The window is the run's front: the run
// reads the fields through it, reports through it and pumps the window's events through
// it, all on the one user-interface thread.

#include <QWidget>

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "download/DownloadRun.h"
#include "line/Front.h"

class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QResizeEvent;
class QToolButton;

namespace fenwo {

// The window's layout at 96 pixels per inch: the client area the fixed positions of
// the controls were laid out for.
constexpr int kFormLeft = 192;
constexpr int kFormTop = 107;
constexpr int kFormClientWidth = 589;
constexpr int kFormClientHeight = 441;

inline constexpr const char* kFormCaption = "Fenwo loader";
inline constexpr const char* kOpenFilter = "hex (*.hex *.a90 *.ihex)";
inline constexpr const char* kFlashUsedSuffix = " bytes flash used";

// 0x00BBGGRR to red, green and blue; clBtnFace has no fixed value (the palette's button
// colour stands for it), so the caller handles it before.
struct TRgb {
  int red, green, blue;
};
constexpr TRgb ColourToRgb(TColor colour) {
  return {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
          static_cast<int>((colour >> 16) & 0xFF)};
}

class TForm1 : public QWidget, public TFront {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls, by their designer names.
  QGroupBox* GroupBox1;
  QLabel* Label1;
  QLineEdit* Edit1;
  QToolButton* SpeedButton1;
  QLabel* Label2;
  QCheckBox* CheckBox2;
  QLineEdit* Edit2;
  QToolButton* SpeedButton2;
  QLabel* Label3;
  QLabel* Label4;
  QGroupBox* GroupBox2;
  QLabel* Label5;
  QLineEdit* comdevice;
  QLabel* Label6;
  QLineEdit* combaud;
  QLabel* Label7;
  QLineEdit* combits;
  QLabel* Label8;
  QLineEdit* drivemask0;
  QLabel* Label10;
  QLineEdit* drivemask1;
  QLabel* Label9;
  QLineEdit* receivebitno;
  QLabel* Label12;
  QLineEdit* timeoutv;
  QGroupBox* GroupBox4;
  QLineEdit* Edit3;
  QPushButton* Button3;
  QGroupBox* RadioGroup1;                 // the radio group: a frame with its items
  QButtonGroup* RadioGroup1Items;         // the items' exclusive group; id = item index
  std::array<QRadioButton*, 7> RadioGroup1Buttons;
  QGroupBox* GroupBox3;
  QLabel* statlabel;
  QPushButton* Button1;
  QPushButton* Button2;
  QCheckBox* uploadb;
  QProgressBar* ProgressBar1;             // bytes done in the current phase of a run
  QFileDialog* OpenDialog1;               // shared by both browse buttons
  QFileDialog* SaveDialog1;               // used by the upload; no filter
  // XPManifest1 gave the window the system's themed look; Qt's widgets take the
  // platform's style by themselves, so there is nothing to hold here.

  // The handlers.
  void SpeedButton1Click();
  void SpeedButton2Click();
  void CheckBox2Click();
  void Edit1Change();
  void Button1Click();
  void Button2Click();
  void Button3Click();

  // RadioGroup1's item index (-1 when none is chosen) and its setter.
  int ItemIndex() const;
  void SetItemIndex(int index);

  // The status line's current colour, as the run last set it.
  TColor StatusColour() const { return statusColour_; }

  bool RunActive() const { return runActive_; }
  TDownloadRun& Run() { return FRun; }

  // The front.
  std::string SettingText(TSetting setting) override;
  int DeviceIndex() override;
  bool UploadChecked() override;
  void SetStatusText(const std::string& text) override;
  void SetStatusColour(TColor colour) override;
  void SetArmEnabled(bool enabled) override;
  void ProcessMessages() override;
  void MessageBox(const std::string& text, const std::string& caption, TIcon icon) override;
  void ShowException(const std::exception& error) override;
  bool ChecksumPrompt(int mode) override;
  bool AskSaveFileName(std::string& fileName) override;
  void Progress(TPhase phase, uint32_t done, uint32_t total) override;
  const TCheckedImage* CheckedImage() override { return checked_ ? &*checked_ : nullptr; }

 protected:
  // Every modal box and dialog of the window passes through these two, so that a test
  // can answer them without a modal loop. ExecMessageBox returns the button pressed
  // (a QMessageBox::StandardButton); ExecFileDialog returns true and the chosen name
  // when the user confirms one.
  virtual int ExecMessageBox(QMessageBox& box);
  virtual bool ExecFileDialog(QFileDialog& dialog, QString& fileName);

  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TAnchored {
    QWidget* widget;
    int left, top, width, height;  // the design geometry
    bool stretch;                  // anchored left and right: the width follows the form
  };

  void BuildControls();
  void SetTabOrder();
  void ConnectHandlers();
  // An exception that would leave a handler is shown in the error box, and the window
  // goes on working.
  template <class F>
  void Guarded(F&& handler);

  void ShowFlashUsed(size_t length);

  TDownloadRun FRun;
  std::optional<TCheckedImage> checked_;  // loaded at Arm, for the run's length
  TColor statusColour_ = clBtnFace;
  bool runActive_ = false;
  bool closePending_ = false;
  bool inEdit1Change_ = false;
  bool edit1ChangedAgain_ = false;
  std::vector<TAnchored> anchoredRight_;
};

// The one window while the program runs it.
extern TForm1* Form1;

}  // namespace fenwo
