// The window's controls, their places and their state when the program starts; the
// status line's colours; the anchors; the tab order.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <memory>

#include "line/DefaultSettings.h"
#include "tests/app/TestForm.h"

namespace {
// QTreeView's own measure of a column's entries (protected there).
struct TListPeek : QTreeView {
  using QTreeView::sizeHintForColumn;
};
}  // namespace

using namespace fenwo;

namespace {

// Tries each widget type in turn, so one helper serves every row of members_data. QAbstractButton
// covers push buttons, tool buttons and check boxes alike. A widget of none of these types, such
// as the progress bar, gives an empty string, which compares equal to the "" in its row.
QString CaptionOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* choice = qobject_cast<QComboBox*>(w)) return choice->currentText();
  return QString();
}

}  // namespace

// QtTest finds the private slots by their names: init and cleanup run around each test function
// and around each data row, and a slot ending in _data fills the table for the slot it is named
// after. Every test therefore gets a new form and may resize it, click in it or recolour it
// without upsetting the next one.
class WindowLayoutTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TTestForm> form_;

 private slots:
  void init() {
    form_ = std::make_unique<TTestForm>();
    form_->show();
    // The tests below compare real places and sizes, so they wait until the window system has
    // shown the window. A failure here makes QtTest skip the test function.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  // The form goes before init builds the next one. The assignment in init creates the new form
  // first and then drops the old one, so without this reset two windows would exist at once.
  void cleanup() { form_.reset(); }

  void form() {
    QCOMPARE(form_->objectName(), QStringLiteral("Form1"));
    QCOMPARE(form_->windowTitle(), QStringLiteral("Fenwo loader"));
    // 50 pixels below the layout's 441 hold the three lines of details below the
    // progress bar.
    QCOMPARE(form_->size(), QSize(589, 491));
    // For a top-level window pos() is the corner of its frame, where the window system adds one,
    // while size() above leaves the frame out.
    QCOMPARE(form_->pos(), QPoint(192, 107));
    // pixelSize() gives -1 for a font set in points, so this also holds the form to a font set in
    // pixels.
    QCOMPARE(form_->font().pixelSize(), 11);
  }

  // The column names and types here must match the QFETCH lines of members(). Each rectangle is x,
  // y, width, height in the parent's coordinates: Edit1 at (72, 24) in GroupBox1, itself at (8,
  // 8), lies at (80, 32) in the form.
  void members_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    // Labels size themselves to their text: their width is at least the one given.
    auto row = [](const char* name, const char* kind, const char* parent, QRect g, const char* caption,
                  bool enabled = true) {
      // The row's name does two jobs: it labels the row in the test's output, and members() looks
      // the widget up by it. It must therefore be the exact object name. The values are streamed
      // in the order in which the columns were added.
      QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(parent) << g << QString::fromUtf8(caption)
                          << enabled;
    };
    row("GroupBox1", "QGroupBox", "Form1", {8, 8, 569, 113}, "Files");
    row("Label1", "QLabel", "GroupBox1", {16, 24, 25, 13}, "Flash");
    row("Edit1", "QLineEdit", "GroupBox1", {72, 24, 449, 21}, "Edit1");
    row("SpeedButton1", "QToolButton", "GroupBox1", {528, 24, 23, 22}, "");
    row("Label2", "QLabel", "GroupBox1", {16, 48, 14, 13}, "EE");
    row("CheckBox2", "QCheckBox", "GroupBox1", {56, 48, 17, 17}, "");
    // This row and the next are the two that expect a disabled control. The caption is the field's
    // content, which is "Edit1" in this field too.
    row("Edit2", "QLineEdit", "GroupBox1", {72, 48, 449, 21}, "Edit1", false);
    row("SpeedButton2", "QToolButton", "GroupBox1", {528, 48, 23, 22}, "", false);
    row("Label3", "QLabel", "GroupBox1", {16, 80, 33, 13}, "Status:");
    row("Label4", "QLabel", "GroupBox1", {72, 80, 30, 13}, "..........");
    row("GroupBox2", "QGroupBox", "Form1", {8, 128, 305, 129}, "Port");
    row("Label5", "QLabel", "GroupBox2", {16, 24, 63, 13}, "Device name");
    // Taken from the default settings, so this row follows a change of the default port.
    row("comdevice", "QLineEdit", "GroupBox2", {96, 24, 193, 21}, kDefaultPort);
    row("Label6", "QLabel", "GroupBox2", {16, 48, 46, 13}, "Baud rate");
    row("combaud", "QLineEdit", "GroupBox2", {96, 48, 121, 21}, "115200");
    row("Label7", "QLabel", "GroupBox2", {224, 48, 17, 13}, "Bits");
    row("combits", "QLineEdit", "GroupBox2", {248, 48, 41, 21}, "5");
    row("Label8", "QLabel", "GroupBox2", {16, 72, 51, 13}, "Drive (0/1)");
    row("drivemask0", "QLineEdit", "GroupBox2", {96, 72, 33, 21}, "FE");
    row("Label10", "QLabel", "GroupBox2", {136, 72, 5, 13}, "/");
    row("drivemask1", "QLineEdit", "GroupBox2", {152, 72, 33, 21}, "FF");
    row("Label9", "QLabel", "GroupBox2", {16, 96, 68, 13}, "Receive mask");
    row("receivebitno", "QLineEdit", "GroupBox2", {96, 96, 33, 21}, "02");
    row("Label12", "QLabel", "GroupBox2", {152, 96, 34, 13}, "timeout");
    row("timeoutv", "QLineEdit", "GroupBox2", {192, 96, 33, 21}, "50");
    row("Label13", "QLabel", "GroupBox2", {200, 72, 28, 13}, "Reset");
    row("comreset", "QComboBox", "GroupBox2", {232, 72, 57, 21}, "none");
    row("GroupBox4", "QGroupBox", "Form1", {8, 264, 305, 57}, "Sync key");
    row("Edit3", "QLineEdit", "GroupBox4", {16, 24, 65, 21}, "C35A69");
    row("Button3", "QPushButton", "GroupBox4", {216, 24, 75, 25}, "default");
    row("RadioGroup1", "QGroupBox", "Form1", {320, 128, 257, 193}, "Device type (memory safety limits)");
    // The progress bar below the buttons and the details below it make this group 74
    // pixels taller than 73.
    row("GroupBox3", "QGroupBox", "Form1", {8, 328, 569, 147}, "Download progress");
    row("statlabel", "QLabel", "GroupBox3", {2, 15, 565, 20}, "------------");
    row("Button1", "QPushButton", "GroupBox3", {16, 40, 73, 25}, "Arm");
    row("Button2", "QPushButton", "GroupBox3", {96, 40, 73, 25}, "Cancel");
    row("uploadb", "QCheckBox", "GroupBox3", {200, 40, 161, 17}, "Upload, DO NOT program");
    row("ProgressBar1", "QProgressBar", "GroupBox3", {16, 72, 537, 17}, "");
    // The bar above ends at 72 + 17 = 89, and the details end at 94 + 46 = 140, inside the group's
    // 147.
    row("statdetails", "QLabel", "GroupBox3", {16, 94, 537, 46}, "");
  }
  void members() {
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    // The tag of the current row is the object name to look for.
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    auto* w = form_->findChild<QWidget*>(name);
    // Returns from the test when there is no such widget, so the lines below can use w without a
    // null check.
    QVERIFY2(w, qPrintable(name));
    // className() is the exact class, stricter than qobject_cast: a subclass with its own Q_OBJECT
    // would fail here.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->pos(), geometry.topLeft());
    QCOMPARE(w->height(), geometry.height());
    // Place and height are exact for every row, but these widths are only a lower bound. Label1
    // may be 27 wide where 25 is given, while statlabel must be 565 exactly. statdetails is a
    // label as well and passes through this looser check; anchorsFollowTheWidth compares its width
    // exactly.
    if ((qobject_cast<QLabel*>(w) && name != QLatin1String("statlabel")) || name == QLatin1String("uploadb"))
      QVERIFY(w->width() >= geometry.width());
    else
      QCOMPARE(w->width(), geometry.width());
    QCOMPARE(CaptionOf(w), caption);
    // isEnabled() is false for a child of a disabled parent as well, so the enabled rows also show
    // that their groups are enabled.
    QCOMPARE(w->isEnabled(), enabled);
  }

  // Compares pointers: the object found by name must be the very one the form's field points to.
  // The other tests can then use the fields in place of a search by name.
  void membersAreTheFormsFields() {
    QCOMPARE(form_->findChild<QLineEdit*>(QStringLiteral("Edit1")), form_->Edit1);
    QCOMPARE(form_->findChild<QLabel*>(QStringLiteral("statlabel")), form_->statlabel);
    QCOMPARE(form_->findChild<QPushButton*>(QStringLiteral("Button1")), form_->Button1);
    QVERIFY(!form_->CheckBox2->isChecked());
    QVERIFY(!form_->uploadb->isChecked());
    QCOMPARE(form_->Run().FCancel.load(), false);
  }

  void radioGroupItems() {
    // The texts are compared whole, so the runs of blanks inside them count.
    const QStringList expected = {"1K-96   Tiny13",         "2K-96   Tiny25",         "4K-128  Tiny45",
                                  "8K-128  Tiny85",         "no safey, 16 word page", "no safey, 32 word page",
                                  "no safety, 64 word page"};
    // "detect from the loader" comes first, and is a new window's choice; the seven
    // rows follow in their order, with their ids the device table's rows.
    const QList<QAbstractButton*> items = form_->RadioGroup1Items->buttons();
    // One more than the seven rows, for the detection item.
    QCOMPARE(items.size(), expected.size() + 1);
    QCOMPARE(form_->RadioGroup1Detect->text(), QStringLiteral("detect from the loader"));
    QVERIFY(form_->RadioGroup1Detect->isChecked());
    QCOMPARE(form_->ItemIndex(), kDetectItem);
    QVERIFY(form_->RadioGroup1Detect->geometry().bottom() < form_->RadioGroup1Buttons[0]->geometry().top());
    // A child's geometry is in its parent's coordinates, so a bottom below the group's height
    // means that the item lies whole inside the group.
    QVERIFY(form_->RadioGroup1Buttons[6]->geometry().bottom() < form_->RadioGroup1->height());
    for (int i = 0; i < expected.size(); ++i) {
      QAbstractButton* item = form_->RadioGroup1Items->button(i);
      // button(i) looks up by id, not by position, and gives null for an id that is not there.
      QVERIFY(item);
      QCOMPARE(item->text(), expected[i]);
      QCOMPARE(item->parentWidget(), form_->RadioGroup1);
      QVERIFY(qobject_cast<QRadioButton*>(item));
    }
    QVERIFY(form_->RadioGroup1Items->exclusive());
    QCOMPARE(form_->DeviceIndex(), kDetectItem);
    // Items are spread evenly down the group and do not overlap.
    QCOMPARE(form_->RadioGroup1Items->button(0)->y() - form_->RadioGroup1Detect->y(), 22);
    // With a step of 22 the last row starts 7 * 22 = 154 pixels below the detection item, and the
    // group is 193 high.
    for (int i = 1; i < expected.size(); ++i)
      QCOMPARE(form_->RadioGroup1Items->button(i)->y() - form_->RadioGroup1Items->button(i - 1)->y(), 22);
    QVERIFY(form_->RadioGroup1Items->button(6)->geometry().bottom() < form_->RadioGroup1->height());
    // A click on the item with id 3, the Tiny85 row, must come back as device index 3, which ties
    // the button's id to the table's row.
    form_->RadioGroup1Items->button(3)->click();
    QCOMPARE(form_->DeviceIndex(), 3);
    QVERIFY(!form_->RadioGroup1Items->button(0)->isChecked());
  }

  void statusLineAtStart() {
    QLabel* s = form_->statlabel;
    QCOMPARE(s->text(), QStringLiteral("------------"));
    QCOMPARE(s->alignment(), Qt::AlignCenter);
    QCOMPARE(s->font().pixelSize(), 16);
    // Without this the label would not paint its Window colour, and the palette checks in
    // statusColours would pass for a colour that does not show.
    QVERIFY(s->autoFillBackground());
    QCOMPARE(form_->StatusColour(), clBtnFace);
    // clBtnFace is shown as the form's own Button colour, whatever the current style makes it, so
    // no fixed RGB value is expected.
    QCOMPARE(s->palette().color(QPalette::Window), form_->palette().color(QPalette::Button));
    QCOMPARE(form_->Label4->text(), QStringLiteral(".........."));
  }

  void statusColours_data() {
    QTest::addColumn<uint>("colour");
    QTest::addColumn<QColor>("shown");
    // 0x00BBGGRR: the low byte is red.
    QTest::newRow("waiting A") << uint(clWaitingA) << QColor(0x80, 0xFF, 0x80);
    // The three green rows have equal red and blue parts, so they would pass with the bytes
    // swapped. The light red and blue rows are the ones that fix the order: 0xFF0000 has a low
    // byte of 0, so its red is 0 and its blue 0xFF.
    QTest::newRow("waiting B") << uint(clWaitingB) << QColor(0x40, 0xFF, 0x40);
    QTest::newRow("synced") << uint(clSynced) << QColor(0xC0, 0xFF, 0xC0);
    QTest::newRow("light red") << uint(clLightRed) << QColor(0xFF, 0x80, 0x80);
    QTest::newRow("blue") << uint(0xFF0000) << QColor(0x00, 0x00, 0xFF);
  }
  void statusColours() {
    QFETCH(uint, colour);
    QFETCH(QColor, shown);
    form_->SetStatusColour(colour);
    QCOMPARE(form_->statlabel->palette().color(QPalette::Window), shown);
    // The form gives back the value that was set, not one read from the palette.
    QCOMPARE(form_->StatusColour(), TColor(colour));
    // "aborted" goes back to the button face.
    form_->SetStatusColour(clBtnFace);
    QCOMPARE(form_->statlabel->palette().color(QPalette::Window), form_->palette().color(QPalette::Button));
  }

  void dialogs() {
    QFileDialog* open = form_->OpenDialog1;
    QCOMPARE(open->parentWidget(), form_.get());
    QCOMPARE(open->acceptMode(), QFileDialog::AcceptOpen);
    // The layout's own filter first, then every flash file in one, then one per format
    // the flash field reads.
    QCOMPARE(open->nameFilters(),
             (QStringList{"hex (*.hex *.a90 *.ihex)",
                          "flash files (*.hex *.a90 *.ihex *.ihx *.srec *.s19 *.s28 *.s37 "
                          "*.mot *.elf *.bin)",
                          "Intel HEX (*.hex *.ihex *.ihx)", "S-record (*.srec *.s19 *.s28 *.s37 *.mot)", "ELF (*.elf)",
                          "binary (*.bin)", "all files (*)"}));
    QFileDialog* save = form_->SaveDialog1;
    QCOMPARE(save->parentWidget(), form_.get());
    QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(save->nameFilters(), QStringList{QStringLiteral("Intel HEX (*.hex)")});
    // QFileDialog adds this suffix to a name typed without one, so "upload" is saved as
    // "upload.hex".
    QCOMPARE(save->defaultSuffix(), QStringLiteral("hex"));
  }

  // The save dialog's list shows its columns (name, size, type, date) whole at the
  // dialog's first size, in the detail view, with a long file name among them.
  void saveDialogColumnsShowWhole() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The long name makes the name column the hardest one to show whole.
    QFile file(dir.filePath(QStringLiteral("application-upload-2027-01-01.hex")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(":00000001FF\n");
    file.close();
    QFileDialog* save = form_->SaveDialog1;
    // A native dialog has no Qt widgets inside it, and findChild would find no list to measure.
    save->setOption(QFileDialog::DontUseNativeDialog);
    save->setViewMode(QFileDialog::Detail);
    save->setDirectory(dir.path());
    save->show();
    // The dialog's file model reads the directory in the background. Measured before the file's
    // row has come, the columns would have no entries to fit.
    QTRY_VERIFY(save->findChild<QTreeView*>()->model()->rowCount(save->findChild<QTreeView*>()->rootIndex()) > 0);
    // A plain QTreeView is enough for the protected measure in the loop: the pointer named through
    // TListPeek has the type of QTreeView's own member, so it applies to this object without a
    // cast.
    QTreeView* list = save->findChild<QTreeView*>();
    QHeaderView* header = list->header();
    int used = 0;
    for (int column = 0; column < header->count(); ++column) {
      if (header->isSectionHidden(column)) continue;
      // As wide as the list itself would make the column for its entries.
      const int needed = std::max(header->sectionSizeHint(column), (list->*(&TListPeek::sizeHintForColumn))(column));
      QVERIFY2(
          header->sectionSize(column) >= needed,
          qPrintable(QStringLiteral("column %1: %2 of %3").arg(column).arg(header->sectionSize(column)).arg(needed)));
      used += header->sectionSize(column);
    }
    // The visible columns together must fit the viewport, or the last of them could be seen only
    // by scrolling sideways.
    QVERIFY2(used <= list->viewport()->width(),
             qPrintable(QStringLiteral("%1 of %2").arg(used).arg(list->viewport()->width())));
    save->hide();
  }

  // The device name field keeps its place and stays free text; the port list's button
  // sits inside it.
  void deviceNameOffersThePorts() {
    QLineEdit* field = form_->comdevice;
    QVERIFY(!field->isReadOnly());
    // An action added to a line edit with a position is drawn as a button inside the field, so the
    // list takes no room of its own in the layout.
    QVERIFY(field->actions().contains(form_->comdeviceList));
    QVERIFY(!form_->comdeviceList->icon().isNull());
    QCOMPARE(field->completer(), form_->comdeviceCompleter);
    QCOMPARE(form_->statdetails->text(), QString());
    QVERIFY(form_->acceptDrops());
  }

  void browseButtonsHaveAnIconAndNoFocus() {
    for (QToolButton* b : {form_->SpeedButton1, form_->SpeedButton2}) {
      QVERIFY(!b->icon().isNull());
      // A click on a browse button leaves the focus where it was, and the buttons stay out of the
      // chain that tabOrder expects.
      QCOMPARE(b->focusPolicy(), Qt::NoFocus);
    }
  }

  // The reset line's choice offers --reset's three, none at first, and gives what it shows.
  void resetChoice() {
    QCOMPARE(form_->comreset->count(), 3);
    QCOMPARE(form_->comreset->itemText(1), QStringLiteral("DTR"));
    QCOMPARE(form_->ResetChoice(), TResetLine::None);
    // The choice starts at None, so with this order each step is a real change, the last one back
    // to None included.
    for (const TResetLine line : {TResetLine::Rts, TResetLine::Dtr, TResetLine::None}) {
      form_->SetResetChoice(line);
      QCOMPARE(form_->ResetChoice(), line);
      // The box shows "DTR" where ResetLineName gives lower case, hence toLower().
      QCOMPARE(form_->comreset->currentText().toLower(), QString::fromLatin1(ResetLineName(line)));
    }
  }

  void tabOrder() {
    QList<QWidget*> expected = {form_->CheckBox2, form_->Edit1, form_->Edit2, form_->RadioGroup1Detect};
    for (QRadioButton* item : form_->RadioGroup1Buttons) expected.push_back(item);
    // The list does not follow the places on the form: receivebitno comes between the two drive
    // fields, although it sits a row lower, at y 96 against their 72.
    expected +=
        QList<QWidget*>{form_->comdevice,  form_->combaud,  form_->combits,  form_->drivemask0, form_->receivebitno,
                        form_->drivemask1, form_->timeoutv, form_->comreset, form_->Button1,    form_->Button2,
                        form_->uploadb,    form_->asIs,     form_->Edit3,    form_->Button3};
    QList<QWidget*> chain;
    QWidget* w = form_->CheckBox2;
    // The focus chain is a ring, so the walk ends where it began. The condition stands at the end
    // because w starts on that very widget, and the cap of 100 ends a walk that does not come back
    // to it.
    do {
      // The chain also holds labels, groups and the widgets of the dialogs, which these conditions
      // leave out. The focus policy is looked at, not the enabled state, so the disabled Edit2
      // stays in the list.
      if ((w->focusPolicy() & Qt::TabFocus) && w->window() == form_.get() && w != form_.get()) chain.push_back(w);
      w = w->nextInFocusChain();
    } while (w != form_->CheckBox2 && chain.size() < 100);
    QCOMPARE(chain, expected);
  }

  void anchorsFollowTheWidth() {
    form_->resize(589 + 100, 441 + 50);
    // The window system may carry out a resize later, so this waits for the new width before the
    // places are compared.
    QTRY_COMPARE(form_->width(), 689);
    // Left, top and right: the width grows.
    QCOMPARE(form_->GroupBox1->geometry(), QRect(8, 8, 669, 113));
    // 100 pixels wider: 449 + 100 = 549. The heights stay, since 441 + 50 is the height the form
    // already had.
    QCOMPARE(form_->Edit1->geometry(), QRect(72, 24, 549, 21));
    QCOMPARE(form_->RadioGroup1->geometry(), QRect(320, 128, 357, 193));
    QCOMPARE(form_->GroupBox3->geometry(), QRect(8, 328, 669, 147));
    QCOMPARE(form_->statlabel->geometry(), QRect(2, 15, 665, 20));
    QCOMPARE(form_->ProgressBar1->geometry(), QRect(16, 72, 637, 17));
    QCOMPARE(form_->statdetails->geometry(), QRect(16, 94, 637, 46));
    // Top and right: moves with the edge.
    QCOMPARE(form_->SpeedButton1->geometry(), QRect(628, 24, 23, 22));
    // Left and top only: stays.
    QCOMPARE(form_->Edit2->geometry(), QRect(72, 48, 449, 21));
    // Unlike SpeedButton1, which moves from 528 to 628, this button stays beside its field, which
    // does not grow.
    QCOMPARE(form_->SpeedButton2->geometry(), QRect(528, 48, 23, 22));
    QCOMPARE(form_->GroupBox2->geometry(), QRect(8, 128, 305, 129));
    QCOMPARE(form_->Button1->geometry(), QRect(16, 40, 73, 25));
    // The way back must land on the starting values. Only widths and x are compared, as the least
    // height of 491 keeps the window from reaching 441.
    form_->resize(589, 441);
    QTRY_COMPARE(form_->GroupBox1->width(), 569);
    QCOMPARE(form_->SpeedButton1->x(), 528);
  }

  // Shrunk as far as it goes, the window still shows every control whole: each lies
  // inside its parent and inside the window, Arm among them.
  void everyControlShowsAtTheLeastSize() {
    QCOMPARE(form_->minimumSize(), QSize(589, 491));
    // Far below the least size on purpose: the form must stop at its minimum.
    form_->resize(200, 150);
    QTRY_COMPARE(form_->size(), form_->minimumSize());
    const QRect window = form_->rect();
    int checked = 0;
    for (QWidget* w : form_->findChildren<QWidget*>()) {
      // isWindow() leaves out the dialogs and other top-level children, whose geometry is not in
      // the form's coordinates.
      if (!w->isVisibleTo(form_.get()) || w->isWindow()) continue;
      // Widgets that Qt makes inside others may have no name, so the class name stands in for it
      // in a failure's message.
      const QString name =
          w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
      QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(name));
      // mapTo adds up the parents' offsets: Arm at (16, 40) in GroupBox3 at (8, 328) becomes (24,
      // 368), and its 25 pixels of height end well above 491.
      const QRect inWindow(w->mapTo(form_.get(), QPoint(0, 0)), w->size());
      QVERIFY2(window.contains(inWindow), qPrintable(name));
      ++checked;
    }
    // Guards against a loop that skipped nearly everything and so proved nothing: members_data
    // alone lists 38 controls, and the device group has eight items.
    QVERIFY(checked > 40);
    // The checks above compare rectangles; this one asks whether any part of Arm is really open to
    // view.
    QVERIFY(!form_->Button1->visibleRegion().isEmpty());
  }
};

QTEST_MAIN(WindowLayoutTest)
#include "WindowLayoutTest.moc"
