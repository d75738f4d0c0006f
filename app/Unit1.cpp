#include "app/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStringListModel>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/WindowCore.h"
#include "form/IniSettings.h"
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

QMessageBox::StandardButton BoxButton(TAnswer answer) {
  switch (answer) {
    case TAnswer::Ok: return QMessageBox::Ok;
    case TAnswer::Cancel: return QMessageBox::Cancel;
    case TAnswer::Yes: return QMessageBox::Yes;
    case TAnswer::No: return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

// The local paths among dragged data's addresses.
std::vector<std::string> DroppedPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

QString QText(const std::string& text) { return QString::fromStdString(text); }

QStringList FilterTexts(const std::vector<TFileFilter>& filters) {
  QStringList texts;
  for (const TFileFilter& filter : filters) texts << QText(FilterText(filter));
  return texts;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      core_(*this),
      PortLister(core_.PortLister),
      onRunEnded(core_.onRunEnded),
      onProgress(core_.onProgress) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kFormCaption));
  setFont(FormFont(11));
  ConnectWindowCore(core_);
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
  Label4 = MakeLabel(GroupBox1, "Label4", kLengthAtStart, 72, 80, 30, 13);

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
  // The reset line: in the room right of the drive characters.
  Label13 = MakeLabel(GroupBox2, "Label13", kResetLabelText, 200, 72, 28, 13);
  comreset = Place(new QComboBox(GroupBox2), "comreset", 232, 72, 57, 21);
  for (const char* text : kResetChoiceTexts) comreset->addItem(QString::fromLatin1(text));
  comreset->setToolTip(QString::fromUtf8(kResetTip));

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
  // "detect from the loader" first, then the device table's rows in their order.
  constexpr int kItemHeight = 22, kItemTop = 14, kItemLeft = 8, kItemWidth = 257 - 10;
  RadioGroup1Detect = new QRadioButton(QString::fromUtf8(kDetectItemText), RadioGroup1);
  Place(RadioGroup1Detect, "RadioGroup1Detect", kItemLeft, kItemTop, kItemWidth, kItemHeight);
  RadioGroup1Items->addButton(RadioGroup1Detect, kDetectId);
  for (size_t i = 0; i < RadioGroup1Buttons.size(); ++i) {
    const std::string name = "RadioGroup1Item" + std::to_string(i);
    auto* item = new QRadioButton(QString::fromUtf8(DeviceTable[i].itemText), RadioGroup1);
    Place(item, name.c_str(), kItemLeft, kItemTop + static_cast<int>(i + 1) * kItemHeight, kItemWidth, kItemHeight);
    RadioGroup1Items->addButton(item, static_cast<int>(i));
    RadioGroup1Buttons[i] = item;
  }
  RadioGroup1Detect->setChecked(true);

  // Download progress
  GroupBox3 = Place(new QGroupBox(QStringLiteral("Download progress"), this), "GroupBox3", 8, 328, 569, 147);
  // The status line fills the group's client area from its top, 20 high.
  statlabel = Place(new QLabel(QString::fromLatin1(kStatusAtStart), GroupBox3), "statlabel", 2, 15, 569 - 4, 20);
  statlabel->setAlignment(Qt::AlignCenter);
  statlabel->setFont(FormFont(16));
  statlabel->setAutoFillBackground(true);
  SetStatusColour(clBtnFace);
  Button1 = Place(new QPushButton(QStringLiteral("Arm"), GroupBox3), "Button1", 16, 40, 73, 25);
  Button2 = Place(new QPushButton(QStringLiteral("Cancel"), GroupBox3), "Button2", 96, 40, 73, 25);
  uploadb = Place(new QCheckBox(QStringLiteral("Upload, DO NOT program"), GroupBox3), "uploadb", 200, 40, 161, 17);
  uploadb->resize(std::max(161, uploadb->sizeHint().width()), 17);
  asIs = Place(new QCheckBox(QString::fromUtf8(kAsIsText), GroupBox3), "asIs", 380, 40, 161, 17);
  asIs->resize(std::max(161, asIs->sizeHint().width()), 17);
  asIs->setToolTip(QString::fromUtf8(kAsIsTip));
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
  OpenDialog1->setNameFilters(FilterTexts(kOpenFilters));

  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  SaveDialog1->setNameFilters(FilterTexts(kSaveFilters));
  SaveDialog1->setDefaultSuffix(QString::fromLatin1(kSaveSuffix));
  // Wide enough at first for the list's columns (name, size, type, date) to show whole,
  // each as wide as its widest entry (Qt's own dialog; a system dialog keeps its own).
  for (QFileDialog* dialog : {OpenDialog1, SaveDialog1}) {
    dialog->resize(820, 480);
    if (auto* list = dialog->findChild<QTreeView*>()) {
      list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
      list->header()->setStretchLastSection(true);
    }
  }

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
  anchor(RadioGroup1Detect, true);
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
  std::vector<QWidget*> order = {CheckBox2, Edit1, Edit2, RadioGroup1Detect};
  for (QRadioButton* item : RadioGroup1Buttons) order.push_back(item);
  for (QWidget* w :
       {static_cast<QWidget*>(comdevice), static_cast<QWidget*>(combaud), static_cast<QWidget*>(combits),
        static_cast<QWidget*>(drivemask0), static_cast<QWidget*>(receivebitno), static_cast<QWidget*>(drivemask1),
        static_cast<QWidget*>(timeoutv), static_cast<QWidget*>(comreset), static_cast<QWidget*>(Button1),
        static_cast<QWidget*>(Button2), static_cast<QWidget*>(uploadb), static_cast<QWidget*>(asIs),
        static_cast<QWidget*>(Edit3), static_cast<QWidget*>(Button3)})
    order.push_back(w);
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm1::ConnectHandlers() {
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { core_.SpeedButton1Click(); });
  connect(SpeedButton2, &QToolButton::clicked, this, [this] { core_.SpeedButton2Click(); });
  connect(CheckBox2, &QCheckBox::toggled, this, [this] { core_.CheckBox2Click(); });
  connect(Edit1, &QLineEdit::textChanged, this, [this] { core_.Edit1Change(); });
  connect(Button1, &QPushButton::clicked, this, [this] { core_.Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { core_.Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { core_.Button3Click(); });
  connect(comdeviceList, &QAction::triggered, this, [this] { core_.PortListClick(); });
  // A file dragged onto any field goes to the flash field, not into that field's text;
  // the port list is read afresh whenever the device name field takes the focus.
  for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->installEventFilter(this);
}

int TForm1::ItemIndex() const {
  const int id = RadioGroup1Items->checkedId();
  return id >= 0 && id < static_cast<int>(RadioGroup1Buttons.size()) ? id : kDetectItem;
}

void TForm1::SetItemIndex(int index) {
  if (index >= 0 && index < static_cast<int>(RadioGroup1Buttons.size())) {
    RadioGroup1Buttons[static_cast<size_t>(index)]->setChecked(true);
    return;
  }
  RadioGroup1Detect->setChecked(true);
}

// ---- the view

QColor QtColour(TColor colour) {
  if (colour == clBtnFace) return QApplication::palette().color(QPalette::Button);
  const TRgb rgb = ColourToRgb(colour);
  return QColor(rgb.red, rgb.green, rgb.blue);
}

QLineEdit* TForm1::Field(TField field) const {
  switch (field) {
    case TField::Edit1: return Edit1;
    case TField::Edit2: return Edit2;
    case TField::comdevice: return comdevice;
    case TField::combaud: return combaud;
    case TField::combits: return combits;
    case TField::drivemask0: return drivemask0;
    case TField::drivemask1: return drivemask1;
    case TField::receivebitno: return receivebitno;
    case TField::timeoutv: return timeoutv;
    case TField::Edit3: return Edit3;
  }
  return Edit1;
}

std::string TForm1::FieldText(TField field) { return Field(field)->text().toStdString(); }

void TForm1::SetFieldText(TField field, const std::string& text) { Field(field)->setText(QText(text)); }

QCheckBox* TForm1::Box(TCheck box) const {
  switch (box) {
    case TCheck::CheckBox2: return CheckBox2;
    case TCheck::uploadb: return uploadb;
    case TCheck::asIs: return asIs;
  }
  return uploadb;
}

bool TForm1::Checked(TCheck box) { return Box(box)->isChecked(); }

void TForm1::SetChecked(TCheck box, bool checked) { Box(box)->setChecked(checked); }

TResetLine TForm1::ResetChoice() {
  switch (comreset->currentIndex()) {
    case 1: return TResetLine::Dtr;
    case 2: return TResetLine::Rts;
    default: break;
  }
  return TResetLine::None;
}

void TForm1::SetResetChoice(TResetLine line) { comreset->setCurrentIndex(static_cast<int>(line)); }

void TForm1::SetEnabled(TControl control, bool enabled) {
  switch (control) {
    case TControl::Edit2: Edit2->setEnabled(enabled); break;
    case TControl::SpeedButton2: SpeedButton2->setEnabled(enabled); break;
    case TControl::Button1: Button1->setEnabled(enabled); break;
  }
}

void TForm1::SetStatusText(const std::string& text) { statlabel->setText(QText(text)); }

void TForm1::SetStatusColour(TColor colour) {
  statusColour_ = colour;
  QPalette palette = statlabel->palette();
  palette.setColor(QPalette::Window, colour == clBtnFace ? this->palette().color(QPalette::Button) : QtColour(colour));
  statlabel->setPalette(palette);
}

void TForm1::SetLengthText(const std::string& text, bool error, const std::string& tip) {
  Label4->setText(QText(text));
  QPalette palette = this->palette();
  if (error) palette.setColor(QPalette::WindowText, QtColour(kErrorTextColour));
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
  Label4->setToolTip(QText(tip));
}

void TForm1::SetBar(const TBar& bar) {
  const auto limit = [](uint32_t n) { return static_cast<int>(std::min<uint32_t>(n, 0x7FFFFFFF)); };
  ProgressBar1->setRange(0, std::max(limit(bar.maximum), 1));
  ProgressBar1->setValue(limit(bar.value));
  ProgressBar1->setFormat(QText(bar.text));
  QPalette palette = this->palette();
  if (bar.failed) palette.setColor(QPalette::Highlight, QtColour(kFailedBarColour));
  ProgressBar1->setPalette(palette);
}

void TForm1::SetDetails(const std::string& text) {
  statdetails->setText(QText(text));
  statdetails->setToolTip(statdetails->text());
}

TAnswer TForm1::ShowBox(const TBox& shown) {
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (shown.buttons) {
    case TButtons::Ok: buttons = QMessageBox::Ok; break;
    case TButtons::OkCancel: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case TButtons::YesNo: buttons = QMessageBox::Yes | QMessageBox::No; break;
  }
  QMessageBox box(BoxIcon(shown.icon), QText(shown.caption), QText(shown.text), buttons, shown.owned ? this : nullptr);
  if (shown.buttons != TButtons::Ok) {
    box.setDefaultButton(BoxButton(shown.defaultAnswer));
    box.setEscapeButton(shown.buttons == TButtons::OkCancel ? QMessageBox::Cancel : QMessageBox::No);
  }
  switch (ExecMessageBox(box)) {
    case QMessageBox::Ok: return TAnswer::Ok;
    case QMessageBox::Yes: return TAnswer::Yes;
    case QMessageBox::No: return TAnswer::No;
    case QMessageBox::Cancel: return TAnswer::Cancel;
    default: break;
  }
  // Closed by its frame: as Escape.
  return EscapeAnswer(shown.buttons);
}

bool TForm1::RunFileDialog(TFileDialog dialog, std::string& fileName) {
  QFileDialog& shown = dialog == TFileDialog::Open ? *OpenDialog1 : *SaveDialog1;
  if (!fileName.empty()) {
    const QFileInfo start(QText(fileName));
    if (start.isDir()) {
      shown.setDirectory(start.absoluteFilePath());
    } else {
      shown.setDirectory(start.absolutePath());
      shown.selectFile(start.fileName());
    }
  }
  QString name;
  if (!ExecFileDialog(shown, name)) return false;
  fileName = name.toStdString();
  return true;
}

int TForm1::ChoosePort(const std::vector<TPortItem>& items, const std::string& emptyText) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("comdeviceMenu"));
  for (size_t i = 0; i < items.size(); ++i) {
    QAction* item = menu.addAction(QText(items[i].text));
    item->setData(static_cast<int>(i));
    item->setCheckable(true);
    item->setChecked(items[i].current);
  }
  if (items.empty()) menu.addAction(QText(emptyText))->setEnabled(false);
  QAction* chosen = ExecMenu(menu, comdevice->mapToGlobal(QPoint(0, comdevice->height())));
  return chosen != nullptr && chosen->data().isValid() ? chosen->data().toInt() : -1;
}

void TForm1::OfferPortPaths(const std::vector<std::string>& paths) {
  QStringList list;
  for (const std::string& path : paths) list << QText(path);
  portModel_->setStringList(list);
}

void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }

void TForm1::Close() { close(); }

void TForm1::Note(const std::string& text) {
  // The terminal that started the window is the place for what the window cannot show.
  std::fprintf(stderr, "fenwo-loader: %s\n", text.c_str());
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

// ---- files dropped

bool TForm1::TakeDroppedFile(const QMimeData& data) { return core_.DropFiles(DroppedPaths(&data)); }

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (core_.Droppable(DroppedPaths(event->mimeData()))) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  if (TakeDroppedFile(*event->mimeData())) event->acceptProposedAction();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!core_.Droppable(DroppedPaths(drag->mimeData()))) break;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!core_.Droppable(DroppedPaths(drop->mimeData()))) break;
      dropEvent(drop);
      return true;
    }
    case QEvent::FocusIn:
      if (watched == comdevice) core_.PortFieldFocused();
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
  if (core_.CloseQuery())
    event->accept();
  else
    event->ignore();
}

// ---- settings

QString TForm1::UserSettingsFile() { return QText(fenwo::UserSettingsFile()); }

void TForm1::KeepSettingsIn(const QString& iniFile) {
  core_.KeepSettingsIn(std::make_unique<TIniSettings>(iniFile.toStdString()));
}

void TForm1::PointAtSimulatedDevice(const QString& path, int row) {
  core_.PointAtSimulatedDevice(path.toStdString(), row);
}

}  // namespace fenwo
