#pragma once
// The program's one window: every setting a download run reads, "Arm" and "Cancel",
// and the status line on which the run reports. The window is the run's front: the run
// reads the fields through it, reports through it and pumps the window's events through
// it, all on the one user-interface thread.

#include <QWidget>

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/PortsOffered.h"
#include "app/WindowRunReport.h"
#include "download/DownloadRun.h"
#include "line/Front.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QCompleter;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QMimeData;
class QPoint;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QResizeEvent;
class QSettings;
class QStringListModel;
class QToolButton;

namespace fenwo {

// The window's layout at 96 pixels per inch: the client area the fixed positions of
// the controls were laid out for.
constexpr int kFormLeft = 192;
constexpr int kFormTop = 107;
constexpr int kFormClientWidth = 589;
constexpr int kFormClientHeight = 491;

inline constexpr const char* kFormCaption = "Fenwo loader";
inline constexpr const char* kOpenFilter = "hex (*.hex *.a90 *.ihex)";
inline constexpr const char* kFlashUsedSuffix = " bytes flash used";

// The open dialog's filters after kOpenFilter, and the save dialog's one.
inline const QStringList kMoreOpenFilters = {
    QStringLiteral("Intel HEX (*.hex *.ihex *.ihx)"),
    QStringLiteral("S-record (*.srec *.s19 *.s28 *.s37 *.mot)"),
    QStringLiteral("ELF (*.elf)"),
    QStringLiteral("binary (*.bin)"),
    QStringLiteral("all files (*)"),
};
inline constexpr const char* kSaveFilter = "Intel HEX (*.hex)";
inline constexpr const char* kSaveSuffix = "hex";

// Where the window keeps its settings between starts: an INI file in the user's
// configuration folder.
inline constexpr const char* kSettingsOrganisation = "fenwo-loader";
inline constexpr const char* kSettingsApplication = "fenwo-loader";

// The colour of a text that reports an error (the flash length label's conversion
// error), and the progress bar's colour once a run has failed.
inline const QColor kErrorTextColour{0xC0, 0x00, 0x00};
inline const QColor kFailedBarColour{0xE0, 0x30, 0x30};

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
  QGroupBox* RadioGroup1;          // the radio group: a frame with its items
  QButtonGroup* RadioGroup1Items;  // the items' exclusive group; id = item index
  std::array<QRadioButton*, 7> RadioGroup1Buttons;
  QGroupBox* GroupBox3;
  QLabel* statlabel;
  QPushButton* Button1;
  QPushButton* Button2;
  QCheckBox* uploadb;
  QProgressBar* ProgressBar1;      // bytes done in the current phase of a run
  QLabel* statdetails;             // below the progress bar: what went wrong where
  QFileDialog* OpenDialog1;        // shared by both browse buttons
  QFileDialog* SaveDialog1;        // used by the upload
  QAction* comdeviceList;          // the button in comdevice that lists the ports
  QCompleter* comdeviceCompleter;  // offers the ports while comdevice is typed in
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

  // The ports the device name field offers; PortsOffered unless a test sets another.
  std::function<std::vector<TPortOffer>()> PortLister = PortsOffered;
  // Reads the ports present into the field's completer, and returns them.
  std::vector<TPortOffer> OfferPorts();
  // The drop-down menu of the ports present below the field; choosing one puts its
  // path in the field.
  void ShowPortMenu();

  // A file dropped on the window: its name goes into the flash field. True when the
  // data held a local file.
  bool TakeDroppedFile(const QMimeData& data);

  // Settings between starts. Restore sets every remembered field from settings (the
  // flash field too, which measures it); Save writes them, except what
  // PointAtSimulatedDevice set and the user left as it was.
  void RestoreSettings(QSettings& settings);
  void SaveSettings(QSettings& settings) const;
  // Restores from the INI file now and saves to it when the window closes.
  void KeepSettingsIn(const QString& iniFile);
  // The user's settings file: the INI file in the configuration folder.
  static QString UserSettingsFile();
  // For this start only: the port and device type point at a simulated device.
  void PointAtSimulatedDevice(const QString& path, int row);

  // Called once a run has ended (tests and the screenshot of a run wait for it).
  std::function<void()> onRunEnded;
  // Called at every progress report of a run.
  std::function<void(TPhase, uint32_t, uint32_t)> onProgress;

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
  void Phase(TPhase phase) override;
  void SetProgressText(const std::string& text) override;
  void PortFailed(const std::string& text, const std::string& caption, const std::string& reason) override;
  bool DetectDevice() override;
  void DeviceDetected(const TDeviceProfile* chip) override;
  void ReportFailure(const TRunReport& report) override;

 protected:
  // Every modal box and dialog of the window passes through these two, so that a test
  // can answer them without a modal loop. ExecMessageBox returns the button pressed
  // (a QMessageBox::StandardButton); ExecFileDialog returns true and the chosen name
  // when the user confirms one.
  virtual int ExecMessageBox(QMessageBox& box);
  virtual bool ExecFileDialog(QFileDialog& dialog, QString& fileName);
  // The port menu passes through here: the action chosen, or null.
  virtual QAction* ExecMenu(QMenu& menu, const QPoint& at);

  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TAnchored {
    QWidget* widget;
    int left, top, width, height;  // the design geometry
    bool stretch;                  // anchored left and right: the width follows the form
  };

  void BuildControls();
  void SetTabOrder();
  void ConnectHandlers();
  void ShowFlashLength(const QString& text, bool error);
  void ShowDetails(const std::string& text);
  void SetBarFailed(bool failed);
  void EndOfRun(bool ran);
  // The window's check before the run writes anything: an image that yields nothing.
  // Raises EWindowStop.
  void CheckBeforeWriting();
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
  TRunTrace trace_;
  QStringListModel* portModel_ = nullptr;
  QString settingsFile_;   // saved to when the window closes; empty: not saved
  QString simulatedPort_;  // what --simulate put into comdevice, if anything
  int simulatedRow_ = -1;  // and into RadioGroup1
};

// The one window while the program runs it.
extern TForm1* Form1;

}  // namespace fenwo
