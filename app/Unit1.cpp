#include "app/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSettings>
#include <QStringListModel>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include "app/PreRunChecks.h"
#include "app/PortText.h"
#include "fileformatreader/fileformatreader.h"
#include "line/DefaultSettings.h"

namespace fenwo {

TForm1* Form1 = nullptr;

namespace {

// The window's font: the classic dialog face where it exists, else a sans face of the
// same metrics, else the system's sans. Sizes in pixels, as the layout was made for.
QFont FormFont(int pixelSize) {
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                    QStringLiteral("Helvetica"), QApplication::font().family()});
  font.setPixelSize(pixelSize);
  return font;
}

template <class W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

// Labels size themselves to their text from their left edge, as the toolkit's labels
// always did; the table's size is the least they take.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width, int height) {
  auto* label = Place(new QLabel(QString::fromUtf8(text), parent), name, left, top, width, height);
  label->resize(std::max(width, label->sizeHint().width()), height);
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height) {
  return Place(new QLineEdit(text, parent), name, left, top, width, height);
}

QToolButton* MakeSpeedButton(QWidget* parent, const char* name, int left, int top) {
  auto* button = Place(new QToolButton(parent), name, left, top, 23, 22);
  button->setIcon(button->style()->standardIcon(QStyle::SP_DialogOpenButton));
  button->setToolTip(QStringLiteral("Browse..."));
  button->setFocusPolicy(Qt::NoFocus);  // speed buttons never take the focus
  return button;
}

QMessageBox::Icon BoxIcon(TIcon icon) {
  switch (icon) {
    case TIcon::Error: return QMessageBox::Critical;
    case TIcon::Warning: return QMessageBox::Warning;
    case TIcon::Information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

// The first local file (not a folder) among dropped data's addresses; empty if none.
QString DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return QString();
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isFile()) return path;
  }
  return QString();
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), FRun(*this) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kFormCaption));
  setFont(FormFont(11));
  // The face colour is the palette's window colour, the button face of the platform.
  BuildControls();
  SetTabOrder();
  ConnectHandlers();
  move(kFormLeft, kFormTop);
  resize(kFormClientWidth, kFormClientHeight);
  // Narrower than the layout, the right-anchored controls would overlap the others;
  // lower, the download group with Arm would be cut off. The controls are placed, not
  // laid out, so the least size is the layout's own.
  setMinimumSize(kFormClientWidth, kFormClientHeight);
  setAcceptDrops(true);
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildControls() {
  // Files
  GroupBox1 = Place(new QGroupBox(QStringLiteral("Files"), this), "GroupBox1", 8, 8, 569, 113);
  Label1 = MakeLabel(GroupBox1, "Label1", "Flash", 16, 24, 25, 13);
  Edit1 = MakeEdit(GroupBox1, "Edit1", QStringLiteral("Edit1"), 72, 24, 449, 21);
  SpeedButton1 = MakeSpeedButton(GroupBox1, "SpeedButton1", 528, 24);
  Label2 = MakeLabel(GroupBox1, "Label2", "EE", 16, 48, 14, 13);
  CheckBox2 = Place(new QCheckBox(GroupBox1), "CheckBox2", 56, 48, 17, 17);
  Edit2 = MakeEdit(GroupBox1, "Edit2", QStringLiteral("Edit1"), 72, 48, 449, 21);
  Edit2->setEnabled(false);
  SpeedButton2 = MakeSpeedButton(GroupBox1, "SpeedButton2", 528, 48);
  SpeedButton2->setEnabled(false);
  Label3 = MakeLabel(GroupBox1, "Label3", "Status:", 16, 80, 33, 13);
  Label4 = MakeLabel(GroupBox1, "Label4", "..........", 72, 80, 30, 13);

  // Port
  GroupBox2 = Place(new QGroupBox(QStringLiteral("Port"), this), "GroupBox2", 8, 128, 305, 129);
  Label5 = MakeLabel(GroupBox2, "Label5", "Device name", 16, 24, 63, 13);
  comdevice = MakeEdit(GroupBox2, "comdevice", QString::fromLatin1(kDefaultPort), 96, 24, 193, 21);
  // The ports present: a button inside the field lists them, and typing offers those
  // that match. The field stays free text (a port the listing does not know, a pty).
  comdeviceList = comdevice->addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  comdeviceList->setObjectName(QStringLiteral("comdeviceList"));
  comdeviceList->setToolTip(QStringLiteral("Serial ports present"));
  portModel_ = new QStringListModel(this);
  comdeviceCompleter = new QCompleter(portModel_, this);
  comdeviceCompleter->setObjectName(QStringLiteral("comdeviceCompleter"));
  comdeviceCompleter->setCaseSensitivity(Qt::CaseInsensitive);
  comdeviceCompleter->setCompletionMode(QCompleter::PopupCompletion);
  comdevice->setCompleter(comdeviceCompleter);
  Label6 = MakeLabel(GroupBox2, "Label6", "Baud rate", 16, 48, 46, 13);
  combaud = MakeEdit(GroupBox2, "combaud", QString::fromLatin1(kDefaultBaud), 96, 48, 121, 21);
  Label7 = MakeLabel(GroupBox2, "Label7", "Bits", 224, 48, 17, 13);
  combits = MakeEdit(GroupBox2, "combits", QString::fromLatin1(kDefaultBits), 248, 48, 41, 21);
  Label8 = MakeLabel(GroupBox2, "Label8", "Drive (0/1)", 16, 72, 51, 13);
  drivemask0 = MakeEdit(GroupBox2, "drivemask0", QString::fromLatin1(kDefaultDrive0), 96, 72, 33, 21);
  Label10 = MakeLabel(GroupBox2, "Label10", "/", 136, 72, 5, 13);
  drivemask1 = MakeEdit(GroupBox2, "drivemask1", QString::fromLatin1(kDefaultDrive1), 152, 72, 33, 21);
  Label9 = MakeLabel(GroupBox2, "Label9", "Receive mask", 16, 96, 68, 13);
  receivebitno = MakeEdit(GroupBox2, "receivebitno", QString::fromLatin1(kDefaultReceiveMask), 96, 96, 33, 21);
  Label12 = MakeLabel(GroupBox2, "Label12", "timeout", 152, 96, 34, 13);
  timeoutv = MakeEdit(GroupBox2, "timeoutv", QString::fromLatin1(kDefaultTimeout), 192, 96, 33, 21);

  // Sync key
  GroupBox4 = Place(new QGroupBox(QStringLiteral("Sync key"), this), "GroupBox4", 8, 264, 305, 57);
  Edit3 = MakeEdit(GroupBox4, "Edit3", QString::fromLatin1(kDefaultSyncKey), 16, 24, 65, 21);
  Button3 = Place(new QPushButton(QStringLiteral("default"), GroupBox4), "Button3", 216, 24, 75, 25);

  // Device type: one column of items spread evenly below the caption.
  RadioGroup1 = Place(new QGroupBox(QStringLiteral("Device type (memory safety limits)"), this), "RadioGroup1", 320,
                      128, 257, 193);
  RadioGroup1Items = new QButtonGroup(RadioGroup1);
  RadioGroup1Items->setObjectName(QStringLiteral("RadioGroup1Items"));
  RadioGroup1Items->setExclusive(true);
  constexpr int kItemHeight = 25, kItemTop = 14, kItemLeft = 8, kItemWidth = 257 - 10;
  for (size_t i = 0; i < RadioGroup1Buttons.size(); ++i) {
    const std::string name = "RadioGroup1Item" + std::to_string(i);
    auto* item = new QRadioButton(QString::fromUtf8(DeviceTable[i].itemText), RadioGroup1);
    Place(item, name.c_str(), kItemLeft, kItemTop + static_cast<int>(i) * kItemHeight, kItemWidth, kItemHeight);
    RadioGroup1Items->addButton(item, static_cast<int>(i));
    RadioGroup1Buttons[i] = item;
  }
  RadioGroup1Buttons[static_cast<size_t>(kDefaultDeviceIndex)]->setChecked(true);

  // Download progress
  GroupBox3 = Place(new QGroupBox(QStringLiteral("Download progress"), this), "GroupBox3", 8, 328, 569, 147);
  // The status line fills the group's client area from its top, 20 high.
  statlabel = Place(new QLabel(QStringLiteral("------------"), GroupBox3), "statlabel", 2, 15, 569 - 4, 20);
  statlabel->setAlignment(Qt::AlignCenter);
  statlabel->setFont(FormFont(16));
  statlabel->setAutoFillBackground(true);
  SetStatusColour(clBtnFace);
  Button1 = Place(new QPushButton(QStringLiteral("Arm"), GroupBox3), "Button1", 16, 40, 73, 25);
  Button2 = Place(new QPushButton(QStringLiteral("Cancel"), GroupBox3), "Button2", 96, 40, 73, 25);
  uploadb = Place(new QCheckBox(QStringLiteral("Upload, DO NOT program"), GroupBox3), "uploadb", 200, 40, 161, 17);
  uploadb->resize(std::max(161, uploadb->sizeHint().width()), 17);
  ProgressBar1 = Place(new QProgressBar(GroupBox3), "ProgressBar1", 16, 72, 537, 17);
  ProgressBar1->setRange(0, 1);
  ProgressBar1->setValue(0);
  ProgressBar1->setFormat(QString());
  ProgressBar1->setTextVisible(true);
  // What went wrong where, after a run that failed; room for three lines.
  statdetails = Place(new QLabel(GroupBox3), "statdetails", 16, 94, 537, 46);
  statdetails->setWordWrap(true);
  statdetails->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  statdetails->setTextInteractionFlags(Qt::TextSelectableByMouse);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setNameFilters(QStringList{QString::fromLatin1(kOpenFilter)} + kMoreOpenFilters);

  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  SaveDialog1->setNameFilter(QString::fromLatin1(kSaveFilter));
  SaveDialog1->setDefaultSuffix(QString::fromLatin1(kSaveSuffix));

  // Anchored left, top and right: these follow the form's width; SpeedButton1 (top,
  // right) moves with the right edge.
  auto anchor = [this](QWidget* w, bool stretch) {
    const QRect g = w->geometry();
    anchoredRight_.push_back({w, g.left(), g.top(), g.width(), g.height(), stretch});
  };
  anchor(GroupBox1, true);
  anchor(Edit1, true);
  anchor(SpeedButton1, false);
  anchor(RadioGroup1, true);
  for (QRadioButton* item : RadioGroup1Buttons) anchor(item, true);
  anchor(GroupBox3, true);
  anchor(statlabel, true);
  anchor(ProgressBar1, true);
  anchor(statdetails, true);

  // Group captions sit in the frame's top line, as on the desktop the layout was made
  // for, so that the controls inside keep clear of the caption. The controls themselves
  // keep the platform's style.
  // The style is the form's child, created after the groups, so it goes after them.
  if (QStyle* groupStyle = QStyleFactory::create(QStringLiteral("Windows"))) {
    groupStyle->setParent(this);
    for (QGroupBox* group : {GroupBox1, GroupBox2, GroupBox3, GroupBox4, RadioGroup1}) group->setStyle(groupStyle);
  }
}

void TForm1::SetTabOrder() {
  std::vector<QWidget*> order = {CheckBox2, Edit1, Edit2};
  for (QRadioButton* item : RadioGroup1Buttons) order.push_back(item);
  for (QWidget* w :
       {static_cast<QWidget*>(comdevice), static_cast<QWidget*>(combaud), static_cast<QWidget*>(combits),
        static_cast<QWidget*>(drivemask0), static_cast<QWidget*>(receivebitno), static_cast<QWidget*>(drivemask1),
        static_cast<QWidget*>(timeoutv), static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2),
        static_cast<QWidget*>(uploadb), static_cast<QWidget*>(Edit3), static_cast<QWidget*>(Button3)})
    order.push_back(w);
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm1::ConnectHandlers() {
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(); }); });
  connect(SpeedButton2, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton2Click(); }); });
  connect(CheckBox2, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBox2Click(); }); });
  connect(Edit1, &QLineEdit::textChanged, this, [this] { Guarded([this] { Edit1Change(); }); });
  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { Button3Click(); }); });
  connect(comdeviceList, &QAction::triggered, this, [this] { Guarded([this] { ShowPortMenu(); }); });
  // A file dragged onto any field goes to the flash field, not into that field's text;
  // the port list is read afresh whenever the device name field takes the focus.
  for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->installEventFilter(this);
}

template <class F>
void TForm1::Guarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowException(std::runtime_error("An unknown error occurred."));
  }
}

// ---- handlers

void TForm1::SpeedButton1Click() {
  QString name;
  if (!ExecFileDialog(*OpenDialog1, name)) return;
  // Choosing the same file again reads it again: it may have been rebuilt meanwhile.
  if (Edit1->text() == name)
    Edit1Change();
  else
    Edit1->setText(name);  // fires Edit1Change
}

void TForm1::SpeedButton2Click() {
  QString name;
  if (ExecFileDialog(*OpenDialog1, name)) Edit2->setText(name);
}

void TForm1::CheckBox2Click() {
  const bool on = CheckBox2->isChecked();
  Edit2->setEnabled(on);
  SpeedButton2->setEnabled(on);
}

void TForm1::Edit1Change() {
  // The error box and the checksum prompt run modal loops; a change of the field that
  // arrives while one is up is measured once this one is done, never inside it.
  if (inEdit1Change_) {
    edit1ChangedAgain_ = true;
    return;
  }
  inEdit1Change_ = true;
  do {
    edit1ChangedAgain_ = false;
    try {
      if (checked_) {
        // During a run the image loaded at Arm is the one programmed: this load only
        // compares with it (without asking about checksums again), and a file that no
        // longer gives it ends the run before anything is written.
        size_t length = 0;
        const bool same = LoadsAsChecked(Edit1->text().toStdString(), *checked_, &length);
        if (!same) FRun.FlashFileChanged();
        ShowFlashUsed(length);
      } else {
        const std::string image =
            LoadImage(Edit1->text().toStdString(), [this](int mode) { return ChecksumPrompt(mode); });
        ShowFlashUsed(image.size());
      }
    } catch (const std::exception& error) {
      if (checked_) FRun.FlashFileChanged();
      // A fill form being typed does not convert on most keys; a box for each would
      // take the next key. The label says what is wrong until the text converts; Arm
      // still shows the box. The label sits below the field, so the file's name before
      // a load error goes (the tip keeps the whole message).
      std::string text = error.what();
      const std::string named = "\"" + ResolveFileName(Edit1->text().toStdString()) + "\": ";
      if (text.size() > named.size() && text.compare(0, named.size(), named) == 0) text.erase(0, named.size());
      ShowFlashLength(QString::fromStdString(text), true);
      Label4->setToolTip(QString::fromStdString(error.what()));
    }
  } while (edit1ChangedAgain_);
  inEdit1Change_ = false;
}

void TForm1::ShowFlashLength(const QString& text, bool error) {
  Label4->setText(text);
  QPalette palette = this->palette();
  if (error) palette.setColor(QPalette::WindowText, kErrorTextColour);
  Label4->setPalette(palette);
  // As wide as its text, within its group; an error too long for one line takes the
  // group's room below as a second one.
  constexpr int kLineHeight = 13, kMostHeight = 32;  // the group's room below the label
  const int room = std::max(30, GroupBox1->width() - Label4->x() - 8);
  const int width = std::clamp(Label4->sizeHint().width(), 30, room);
  Label4->setWordWrap(error && width == room);
  const int height =
      Label4->wordWrap() ? std::clamp(Label4->heightForWidth(width), kLineHeight, kMostHeight) : kLineHeight;
  Label4->resize(width, height);
  Label4->setToolTip(error ? text : QString());
}

void TForm1::ShowFlashUsed(size_t length) {
  ShowFlashLength(QString::number(static_cast<qulonglong>(length)) + QString::fromLatin1(kFlashUsedSuffix), false);
}

void TForm1::Button1Click() {
  if (runActive_) return;  // Arm is disabled during a run; this guards a direct call too
  runActive_ = true;
  trace_ = TRunTrace();
  trace_.port = comdevice->text().toStdString();
  ProgressBar1->setRange(0, 1);
  ProgressBar1->setValue(0);
  ProgressBar1->setFormat(QString());
  SetBarFailed(false);
  ShowDetails(std::string());
  // The flash file is loaded once, here, and what the run programs is this image: the
  // checksum question comes now, and a file changed later (a build that runs while the
  // loader is awaited) ends the run instead of being programmed unseen. A
  // specification that does not load ends here, before the port is opened, and so does
  // Cancel in the checksum question: it stops, as the question says, rather than have
  // the file's text taken as the image.
  Guarded([this] {
    TCheckedImage checked;
    checked.image = LoadImage(Edit1->text().toStdString(), [this, &checked](int mode) {
      checked.checksumAnswer = ChecksumPrompt(mode);
      return *checked.checksumAnswer;
    });
    if (checked.checksumAnswer == false) {
      throw EWindowStop(
          kAbortedText, clBtnFace,
          "Cancel in the checksum question stopped the run before the port was opened; nothing was written.");
    }
    ShowFlashUsed(checked.image.size());
    checked_ = std::move(checked);
    // An image that holds nothing to program stops here, before the port opens; the
    // check before the first page catches an upload unticked while the loader is awaited.
    if (!uploadb->isChecked()) {
      try {
        CheckBeforeWriting();
      } catch (...) {
        checked_.reset();
        throw;
      }
    }
  });
  const bool ran = checked_.has_value();
  if (ran) Guarded([this] { FRun.Button1Click(); });
  checked_.reset();
  runActive_ = false;
  Button1->setEnabled(true);  // whatever happened, a run that is over leaves Arm usable
  Guarded([this, ran] { EndOfRun(ran); });
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

void TForm1::EndOfRun(bool ran) {
  // A run that did not begin ended at Arm: its load raised (and was shown), or the
  // window stopped it.
  const TRunEnd end = ran ? FRun.LastEnd() : TRunEnd::Error;
  const bool failed = trace_.stop ? trace_.stop->Colour() == clLightRed : RunFailed(end);
  if (failed) {
    SetBarFailed(true);
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(1);
    QString text = QStringLiteral("failed");
    if (trace_.stop)
      text = QStringLiteral("stopped before writing");
    else if (trace_.phase)
      text = QStringLiteral("%1 failed").arg(QString::fromLatin1(PhaseName(*trace_.phase)));
    ProgressBar1->setFormat(text);
  }
  ShowDetails(RunEndDetails(end, trace_, ItemIndex()));
  if (onRunEnded) onRunEnded();
}

void TForm1::ShowDetails(const std::string& text) {
  statdetails->setText(QString::fromStdString(text));
  statdetails->setToolTip(statdetails->text());
}

void TForm1::SetBarFailed(bool failed) {
  QPalette palette = this->palette();
  if (failed) palette.setColor(QPalette::Highlight, kFailedBarColour);
  ProgressBar1->setPalette(palette);
}

void TForm1::CheckBeforeWriting() {
  // What the run programs is the image loaded at Arm; a file changed since is the
  // run's own to find.
  if (!checked_) return;
  if (const std::string reason = NothingToProgramReason(Edit1->text().toStdString(), checked_->image);
      !reason.empty()) {
    throw EWindowStop(kNothingToProgramText, clLightRed, "Nothing was written: " + reason + ".");
  }
}

bool TForm1::DetectDevice() {
  // Every row: a chip's row must be the chip that answers; a row without a safety limit
  // is taken as it says, on any loader but a chip whose pages are of another size.
  return true;
}

void TForm1::DeviceDetected(const TDeviceProfile* chip) {
  trace_.detectedRow = chip == nullptr ? -1 : DeviceIndexOf(chip->name);
}

void TForm1::Button2Click() { FRun.FCancel = true; }

void TForm1::Button3Click() { Edit3->setText(QString::fromLatin1(kDefaultSyncKey)); }

int TForm1::ItemIndex() const { return RadioGroup1Items->checkedId(); }

void TForm1::SetItemIndex(int index) {
  if (index >= 0 && index < static_cast<int>(RadioGroup1Buttons.size())) {
    RadioGroup1Buttons[static_cast<size_t>(index)]->setChecked(true);
    return;
  }
  RadioGroup1Items->setExclusive(false);
  for (QRadioButton* item : RadioGroup1Buttons) item->setChecked(false);
  RadioGroup1Items->setExclusive(true);
}

// ---- the front

std::string TForm1::SettingText(TSetting setting) {
  QLineEdit* field = nullptr;
  switch (setting) {
    case TSetting::Edit1: field = Edit1; break;
    case TSetting::comdevice: field = comdevice; break;
    case TSetting::combaud: field = combaud; break;
    case TSetting::combits: field = combits; break;
    case TSetting::drivemask0: field = drivemask0; break;
    case TSetting::drivemask1: field = drivemask1; break;
    case TSetting::receivebitno: field = receivebitno; break;
    case TSetting::timeoutv: field = timeoutv; break;
    case TSetting::Edit3: field = Edit3; break;
  }
  return field ? field->text().toStdString() : std::string();
}

int TForm1::DeviceIndex() { return ItemIndex(); }

bool TForm1::UploadChecked() { return uploadb->isChecked(); }

void TForm1::SetStatusText(const std::string& text) { statlabel->setText(QString::fromStdString(text)); }

void TForm1::SetStatusColour(TColor colour) {
  statusColour_ = colour;
  QPalette palette = statlabel->palette();
  QColor background;
  if (colour == clBtnFace) {
    background = this->palette().color(QPalette::Button);
  } else {
    const TRgb rgb = ColourToRgb(colour);
    background = QColor(rgb.red, rgb.green, rgb.blue);
  }
  palette.setColor(QPalette::Window, background);
  statlabel->setPalette(palette);
}

void TForm1::SetArmEnabled(bool enabled) { Button1->setEnabled(enabled); }

void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }

void TForm1::MessageBox(const std::string& text, const std::string& caption, TIcon icon) {
  if (runActive_) trace_.box = text;
  QMessageBox box(BoxIcon(icon), QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok, this);
  ExecMessageBox(box);
}

void TForm1::ShowException(const std::exception& error) {
  if (const auto* stop = dynamic_cast<const EWindowStop*>(&error)) {
    // The window's own end of a run: the status line says it, the details follow.
    trace_.stop = *stop;
    SetStatusText(stop->what());
    SetStatusColour(stop->Colour());
    return;
  }
  if (runActive_) trace_.error = error.what();
  MessageBox(error.what(), kFormCaption, TIcon::Error);
}

bool TForm1::ChecksumPrompt(int mode) {
  // No owner window: the reader asks on its own account.
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kChecksumCaption),
                  QString::fromStdString(ChecksumPromptText(mode)), QMessageBox::Ok | QMessageBox::Cancel, nullptr);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  return ExecMessageBox(box) == QMessageBox::Ok;
}

bool TForm1::AskSaveFileName(std::string& fileName) {
  QString name;
  if (!ExecFileDialog(*SaveDialog1, name)) return false;
  // The file is Intel HEX: a name typed without a suffix gets .hex, as the dialog's
  // own default suffix would give. A file of that name is not replaced unasked.
  if (QFileInfo(name).suffix().isEmpty()) {
    name += (name.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".")) + QString::fromLatin1(kSaveSuffix);
    if (QFileInfo::exists(name)) {
      QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kFormCaption),
                      QStringLiteral("\"%1\" already exists.\nReplace it?").arg(name),
                      QMessageBox::Yes | QMessageBox::No, this);
      box.setDefaultButton(QMessageBox::No);
      if (ExecMessageBox(box) != QMessageBox::Yes) return false;
    }
  }
  fileName = name.toStdString();
  trace_.savedTo = fileName;
  return true;
}

void TForm1::Phase(TPhase phase) {
  trace_.phase = phase;
  switch (phase) {
    case TPhase::Waiting:
      ProgressBar1->setRange(0, 1);
      ProgressBar1->setValue(0);
      ProgressBar1->setFormat(QString());
      break;
    case TPhase::LinkTest:
      // The link test's time counts down in its status texts; the bar shows it.
      ProgressBar1->setRange(0, LinkTestMs);
      ProgressBar1->setValue(0);
      ProgressBar1->setFormat(QStringLiteral("link test: 0 of %1 ms").arg(LinkTestMs));
      break;
    case TPhase::Programming: CheckBeforeWriting(); break;
    case TPhase::HealthCheck:
    case TPhase::Verify:
    case TPhase::Upload: break;
  }
}

void TForm1::SetProgressText(const std::string& text) {
  SetStatusText(text);
  const std::string_view prefix = kLinkTestPrefix;
  if (trace_.phase != TPhase::LinkTest || text.compare(0, prefix.size(), prefix) != 0) return;
  int left = 0;
  const char* first = text.data() + prefix.size();
  if (std::from_chars(first, text.data() + text.size(), left).ec != std::errc()) return;
  const int elapsed = std::clamp(LinkTestMs - left, 0, LinkTestMs);
  trace_.done = static_cast<uint32_t>(elapsed);
  trace_.total = static_cast<uint32_t>(LinkTestMs);
  ProgressBar1->setValue(elapsed);
  ProgressBar1->setFormat(QStringLiteral("link test: %1 of %2 ms").arg(elapsed).arg(LinkTestMs));
}

void TForm1::PortFailed(const std::string& text, const std::string& caption, const std::string& reason) {
  trace_.portReason = reason;
  TFront::PortFailed(text, caption, reason);
}

// Kept for the details below the status line once the run has ended.
void TForm1::ReportFailure(const TRunReport& report) { trace_.report = report; }

void TForm1::Progress(TPhase phase, uint32_t done, uint32_t total) {
  // The link test's time shows from its status texts (SetProgressText).
  if (phase == TPhase::LinkTest) return;
  if (phase == TPhase::Programming) {
    trace_.writing = true;
    trace_.written = done;
  }
  trace_.done = done;
  trace_.total = total;
  const uint32_t top = std::max(std::max(total, done), 1u);
  ProgressBar1->setRange(0, static_cast<int>(std::min<uint32_t>(top, 0x7FFFFFFF)));
  ProgressBar1->setValue(static_cast<int>(std::min(done, top)));
  ProgressBar1->setFormat(
      QStringLiteral("%1: %2 of %3 bytes").arg(QString::fromLatin1(PhaseName(phase))).arg(done).arg(total));
  if (onProgress) onProgress(phase, done, total);
}

// ---- modal parts

int TForm1::ExecMessageBox(QMessageBox& box) { return box.exec(); }

bool TForm1::ExecFileDialog(QFileDialog& dialog, QString& fileName) {
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return false;
  fileName = files.first();
  return true;
}

QAction* TForm1::ExecMenu(QMenu& menu, const QPoint& at) { return menu.exec(at); }

// ---- ports offered

std::vector<TPortOffer> TForm1::OfferPorts() {
  std::vector<TPortOffer> ports = PortLister();
  QStringList paths;
  for (const TPortOffer& port : ports) paths << QString::fromStdString(port.path);
  portModel_->setStringList(paths);
  return ports;
}

void TForm1::ShowPortMenu() {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("comdeviceMenu"));
  const std::vector<TPortOffer> ports = OfferPorts();
  for (const TPortOffer& port : ports) {
    const QString path = QString::fromStdString(port.path);
    QString text = path;
    if (!port.description.empty()) text += QStringLiteral("    ") + QString::fromStdString(port.description);
    QAction* item = menu.addAction(text);
    item->setData(path);
    item->setCheckable(true);
    item->setChecked(path == comdevice->text());
  }
  if (ports.empty()) menu.addAction(QString::fromLatin1(kNoPortsText))->setEnabled(false);
  QAction* chosen = ExecMenu(menu, comdevice->mapToGlobal(QPoint(0, comdevice->height())));
  if (chosen != nullptr && chosen->data().isValid()) comdevice->setText(chosen->data().toString());
}

// ---- files dropped

bool TForm1::TakeDroppedFile(const QMimeData& data) {
  const QString path = DroppedFile(&data);
  if (path.isEmpty()) return false;
  // The same file dropped again is read again, as when it is chosen again.
  if (Edit1->text() == path)
    Edit1Change();
  else
    Edit1->setText(path);
  return true;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  bool taken = false;
  Guarded([&] { taken = TakeDroppedFile(*event->mimeData()); });
  if (taken) event->acceptProposedAction();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (DroppedFile(drag->mimeData()).isEmpty()) break;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (DroppedFile(drop->mimeData()).isEmpty()) break;
      dropEvent(drop);
      return true;
    }
    case QEvent::FocusIn:
      if (watched == comdevice) Guarded([this] { OfferPorts(); });
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- window events

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int delta = width() - kFormClientWidth;
  for (const TAnchored& a : anchoredRight_) {
    if (a.stretch)
      a.widget->setGeometry(a.left, a.top, std::max(0, a.width + delta), a.height);
    else
      a.widget->setGeometry(a.left + delta, a.top, a.width, a.height);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (runActive_) {
    // The run owns the port and may be writing flash: ask it to stop where it can
    // (while it waits for the loader) and close once it has taken its end.
    FRun.FCancel = true;
    closePending_ = true;
    event->ignore();
    return;
  }
  event->accept();
  if (!settingsFile_.isEmpty()) {
    QSettings settings(settingsFile_, QSettings::IniFormat);
    SaveSettings(settings);
  }
}

}  // namespace fenwo
