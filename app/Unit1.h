#pragma once
// The program's one window on Qt: the view of the form (form/FormCore). It builds every
// control at its place, draws what the core sets and hands the user's acts to the core's
// handlers; the rules (what a handler does, the run's front, the texts, what the
// settings keep) are the core's.

#include <QWidget>

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "form/FormCore.h"
#include "form/FormTexts.h"
#include "form/FormView.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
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
class QStringListModel;
class QToolButton;

namespace fenwo {

// The window's layout at 96 pixels per inch: the client area the fixed positions of
// the controls were laid out for.
constexpr int kFormLeft = 192;
constexpr int kFormTop = 107;
constexpr int kFormClientWidth = 589;
constexpr int kFormClientHeight = 491;

// A colour of the form (0x00BBGGRR) as Qt takes it; clBtnFace is the palette's button
// colour.
QColor QtColour(TColor colour);

class TForm1 : public QWidget, public TFormView {
  Q_OBJECT

  // First, so that the references below are bound to a core that is there.
  TFormCore core_;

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
  QLabel* Label13;
  QComboBox* comreset;  // the modem line pulsed into the chip's reset while the run waits
  QGroupBox* GroupBox4;
  QLineEdit* Edit3;
  QPushButton* Button3;
  QGroupBox* RadioGroup1;                           // the radio group: a frame with its items
  QButtonGroup* RadioGroup1Items;                   // the items' exclusive group; id = the device table's row
  QRadioButton* RadioGroup1Detect;                  // "detect from the loader", above the rows (id kDetectId)
  std::array<QRadioButton*, 7> RadioGroup1Buttons;  // the device table's rows
  QGroupBox* GroupBox3;
  QLabel* statlabel;
  QPushButton* Button1;
  QPushButton* Button2;
  QCheckBox* uploadb;
  QCheckBox* asIs;                 // program the image as it is, not prepared for the loader
  QProgressBar* ProgressBar1;      // bytes done in the current phase of a run
  QLabel* statdetails;             // below the progress bar: what went wrong where
  QFileDialog* OpenDialog1;        // shared by both browse buttons
  QFileDialog* SaveDialog1;        // used by the upload
  QAction* comdeviceList;          // the button in comdevice that lists the ports
  QCompleter* comdeviceCompleter;  // offers the ports while comdevice is typed in
  // XPManifest1 gave the window the system's themed look; Qt's widgets take the
  // platform's style by themselves, so there is nothing to hold here.

  // The form's logic, which this window draws.
  TFormCore& Core() { return core_; }

  // The handlers: the core's.
  void SpeedButton1Click() { core_.SpeedButton1Click(); }
  void SpeedButton2Click() { core_.SpeedButton2Click(); }
  void CheckBox2Click() { core_.CheckBox2Click(); }
  void Edit1Change() { core_.Edit1Change(); }
  void Button1Click() { core_.Button1Click(); }
  void Button2Click() { core_.Button2Click(); }
  void Button3Click() { core_.Button3Click(); }

  // RadioGroup1's item index (-1 when none is chosen) and its setter.
  int ItemIndex() const;
  int ItemIndex() override { return std::as_const(*this).ItemIndex(); }
  void SetItemIndex(int index) override;

  // The status line's current colour, as it was last drawn.
  TColor StatusColour() const { return statusColour_; }

  bool RunActive() const { return core_.RunActive(); }
  TDownloadRun& Run() { return core_.Run(); }

  // The ports the device name field offers (app/PortsOffered unless a test sets another).
  std::function<std::vector<TPortOffer>()>& PortLister;
  // Reads the ports present into the field's completer, and returns them.
  std::vector<TPortOffer> OfferPorts() { return core_.OfferPorts(); }
  // The drop-down menu of the ports present below the field; choosing one puts its
  // path in the field.
  void ShowPortMenu() { core_.PortListClick(); }

  // A file dropped on the window: its name goes into the flash field. True when the
  // data held a local file.
  bool TakeDroppedFile(const QMimeData& data);

  // Restores from the INI file now and saves to it when the window closes.
  void KeepSettingsIn(const QString& iniFile);
  // The user's settings file: the INI file in the configuration folder.
  static QString UserSettingsFile();
  // For this start only: the port and device type point at a simulated device.
  void PointAtSimulatedDevice(const QString& path, int row);

  // Called once a run has ended (tests and the screenshot of a run wait for it).
  std::function<void()>& onRunEnded;
  // Called at every progress report of a run.
  std::function<void(TPhase, uint32_t, uint32_t)>& onProgress;

  // The run's front is the core's; these are its reads, for tests and the screenshot.
  std::string SettingText(TSetting setting) { return core_.SettingText(setting); }
  int DeviceIndex() { return core_.DeviceIndex(); }
  bool UploadChecked() { return core_.UploadChecked(); }
  bool AskSaveFileName(std::string& fileName) { return core_.AskSaveFileName(fileName); }
  void Progress(TPhase phase, uint32_t done, uint32_t total) { core_.Progress(phase, done, total); }

  // ---- the view (form/FormView.h)
  std::string FieldText(TField field) override;
  void SetFieldText(TField field, const std::string& text) override;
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
  void OfferPortPaths(const std::vector<std::string>& paths) override;
  void ProcessMessages() override;
  void Close() override;
  void Note(const std::string& text) override;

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
  QLineEdit* Field(TField field) const;
  QCheckBox* Box(TCheck box) const;
  // RadioGroup1Items' id of "detect from the loader": after the rows' ids.
  static constexpr int kDetectId = static_cast<int>(DeviceTable.size());

  std::vector<TAnchored> anchoredRight_;
  TColor statusColour_ = clBtnFace;
  QStringListModel* portModel_ = nullptr;
};

// The one window while the program runs it.
extern TForm1* Form1;

}  // namespace fenwo
