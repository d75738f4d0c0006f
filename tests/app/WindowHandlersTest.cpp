// The window's small handlers, Edit1Change on files and fill forms, and errors shown at
// a handler's edge.

#include <QCheckBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <memory>

#include "fileformatreader/fileformatreader.h"
#include "line/DefaultSettings.h"
#include "tests/app/TestForm.h"

using namespace fenwo;

namespace {

QMimeData* FileDrag(const QList<QUrl>& urls, const QString& text = QString()) {
  auto* data = new QMimeData;
  data->setUrls(urls);
  if (!text.isEmpty()) data->setText(text);
  return data;
}

// A drop of data on a widget of the form, as a drag from a file manager ends.
bool Drop(QWidget* target, QMimeData* data) {
  const QPointF at(5, 5);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

bool LabelIsRed(const QLabel* label) {
  return label->palette().color(QPalette::WindowText) == QtColour(kErrorTextColour);
}

}  // namespace

class WindowHandlersTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TTestForm> form_;
  std::unique_ptr<TTempDir> dir_;

 private slots:
  void init() {
    dir_ = std::make_unique<TTempDir>();
    form_ = std::make_unique<TTestForm>();
    form_->show();
  }
  void cleanup() {
    form_.reset();
    dir_.reset();
  }

  void checkBox2EnablesTheEERowAndKeepsItsText() {
    form_->Edit2->setText(QStringLiteral("eeprom.hex"));
    form_->CheckBox2->click();
    QVERIFY(form_->Edit2->isEnabled());
    QVERIFY(form_->SpeedButton2->isEnabled());
    form_->CheckBox2->click();
    QVERIFY(!form_->Edit2->isEnabled());
    QVERIFY(!form_->SpeedButton2->isEnabled());
    QCOMPARE(form_->Edit2->text(), QStringLiteral("eeprom.hex"));
    // Set from code, as the check box's own click.
    form_->CheckBox2->setChecked(true);
    QVERIFY(form_->Edit2->isEnabled());
  }

  void speedButton2FillsEdit2Only() {
    const QString path = PutFile(*dir_, "ee.bin", std::string(5, 'e'));
    form_->CheckBox2->click();
    form_->dialogAnswers.push_back(path);
    form_->SpeedButton2->click();
    QCOMPARE(form_->Edit2->text(), path);
    QCOMPARE(form_->Edit1->text(), QStringLiteral("Edit1"));
    QCOMPARE(form_->Label4->text(), QStringLiteral(".........."));
    QCOMPARE(form_->dialogs.size(), size_t(1));
    QCOMPARE(form_->dialogs[0].dialog, form_->OpenDialog1);  // the one shared open dialog
    QVERIFY(form_->boxes.empty());
  }

  void speedButton1FillsEdit1AndMeasures() {
    const QString path = PutFile(*dir_, "flash.bin", std::string(37, 'x'));
    form_->dialogAnswers.push_back(path);
    form_->SpeedButton1->click();
    QCOMPARE(form_->Edit1->text(), path);
    QCOMPARE(form_->Label4->text(), QStringLiteral("37 bytes flash used"));
    QCOMPARE(form_->dialogs.back().dialog, form_->OpenDialog1);
    QCOMPARE(form_->dialogs.back().filters.first(), QStringLiteral("hex (*.hex *.a90 *.ihex)"));
    QVERIFY(form_->dialogs.back().filters.contains(QStringLiteral("ELF (*.elf)")));

    // The same file chosen again after it changed on disk is measured again.
    PutFile(*dir_, "flash.bin", std::string(50, 'y'));
    form_->dialogAnswers.push_back(path);
    form_->SpeedButton1->click();
    QCOMPARE(form_->Label4->text(), QStringLiteral("50 bytes flash used"));
  }

  void cancelledBrowseChangesNothing() {
    form_->dialogAnswers.push_back(std::nullopt);
    form_->SpeedButton1->click();
    form_->CheckBox2->click();
    form_->dialogAnswers.push_back(std::nullopt);
    form_->SpeedButton2->click();
    QCOMPARE(form_->dialogs.size(), size_t(2));
    QCOMPARE(form_->Edit1->text(), QStringLiteral("Edit1"));
    QCOMPARE(form_->Edit2->text(), QStringLiteral("Edit1"));
    QCOMPARE(form_->Label4->text(), QStringLiteral(".........."));
  }

  void cancelWhileIdleOnlySetsTheFlag() {
    form_->Button2->click();
    QVERIFY(form_->Run().FCancel.load());
    QVERIFY(form_->Button1->isEnabled());
    QCOMPARE(form_->statlabel->text(), QStringLiteral("------------"));
    QVERIFY(form_->boxes.empty());
  }

  void defaultRestoresTheSyncKey() {
    for (const char* typed : {"", "zz", "123456", "c35a69"}) {
      form_->Edit3->setText(QString::fromLatin1(typed));
      form_->Button3->click();
      QCOMPARE(form_->Edit3->text(), QStringLiteral("C35A69"));
    }
  }

  void edit1ChangeMeasures_data() {
    QTest::addColumn<QString>("file");  // a file to write, named in the flash field as %1
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("label");
    QTest::newRow("fill") << "" << QByteArray() << "$FILLBYTE 1024 $FF"
                          << "1024 bytes flash used";
    QTest::newRow("fill hex count") << "" << QByteArray() << "$FILLBYTE $10 $1A5"
                                    << "16 bytes flash used";
    QTest::newRow("fill zero") << "" << QByteArray() << "$FILLBYTE 0 0"
                               << "0 bytes flash used";
    QTest::newRow("fill after text") << "" << QByteArray() << "flash $FILLBYTE 4 7"
                                     << "4 bytes flash used";
    QTest::newRow("lower case is a name") << "" << QByteArray() << "$fillbyte 10 $FF"
                                          << "0 bytes flash used";
    QTest::newRow("empty") << "" << QByteArray() << ""
                           << "0 bytes flash used";
    QTest::newRow("no such file") << "" << QByteArray() << "%1/none.hex"
                                  << "0 bytes flash used";
    QTest::newRow("intel hex") << "a.hex" << QByteArray(":0400000001020304F2\n:00000001FF\n") << "%1"
                               << "4 bytes flash used";
    QTest::newRow("intel hex at 0x100") << "b.hex" << QByteArray(":02010000AABB98\n:00000001FF\n") << "%1"
                                        << "258 bytes flash used";
    QTest::newRow("s-record") << "c.srec" << QByteArray("S107000001020304EE\nS9030000FC\n") << "%1"
                              << "4 bytes flash used";
    QTest::newRow("raw") << "d.bin" << QByteArray(37, 'x') << "%1"
                         << "37 bytes flash used";
    QTest::newRow("absolute") << "e.bin" << QByteArray(3, 'x') << "anything $ABSOLUTE %1"
                              << "3 bytes flash used";
  }
  void edit1ChangeMeasures() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, spec);
    QFETCH(QString, label);
    QString path = QString::fromStdString(dir_->Path().string());
    if (!file.isEmpty()) path = PutFile(*dir_, file, content.toStdString());
    form_->Edit1->setText(spec.contains("%1") ? spec.arg(path) : spec);
    QCOMPARE(form_->Label4->text(), label);
    QVERIFY(form_->boxes.empty());
  }

  // Typing a fill form one key at a time: the texts in between do not convert. No box
  // comes up (one would take the next key as its OK), so the field holds exactly what
  // was typed; the label shows the error in red until the text converts.
  void typingAFillFormKeepsEveryKey() {
    form_->Edit1->clear();
    QCOMPARE(form_->Label4->text(), QStringLiteral("0 bytes flash used"));
    const QString typed = QStringLiteral("$FILLBYTE 16 $FF");
    // After each key: the label (a number of bytes, or the token the error names).
    const struct {
      const char* bytes;
      const char* badToken;
    } expected[] = {
        {"0", nullptr},  {"0", nullptr},  {"0", nullptr}, {"0", nullptr},  // $ $F $FI $FIL
        {"0", nullptr},  {"0", nullptr},  {"0", nullptr}, {"0", nullptr},  // ... $FILLBYT
        {nullptr, ""},                                                     // $FILLBYTE
        {nullptr, ""},                                                     // "$FILLBYTE "
        {nullptr, ""},   {nullptr, ""},   {nullptr, ""},                   // 1, 16, "16 "
        {nullptr, "$"},                                                    // 16 $
        {"16", nullptr}, {"16", nullptr},                                  // 16 $F, 16 $FF
    };
    QCOMPARE(int(std::size(expected)), typed.size());
    for (int i = 0; i < typed.size(); ++i) {
      QTest::keyClicks(form_->Edit1, typed.mid(i, 1));
      const QString at = QStringLiteral("after '%1'").arg(form_->Edit1->text());
      QCOMPARE(form_->Edit1->text(), typed.left(i + 1));
      const QString label = expected[i].bytes
                                ? QString::fromLatin1(expected[i].bytes) + " bytes flash used"
                                : QStringLiteral("'%1' is not a valid integer value").arg(expected[i].badToken);
      QVERIFY2(form_->Label4->text() == label, qPrintable(at + ": " + form_->Label4->text()));
      QVERIFY2(LabelIsRed(form_->Label4) == (expected[i].badToken != nullptr), qPrintable(at));
      QVERIFY2(form_->boxes.empty(), qPrintable(at));
    }
    QCOMPARE(form_->Edit1->text(), typed);
  }

  void fillFormErrorsShowInTheLabel_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("error");
    QTest::newRow("dollar inside") << "$FILLBYTE 100$FF"
                                   << "'100$FF' is not a valid integer value";
    QTest::newRow("hex without dollar") << "$FILLBYTE 10 FF"
                                        << "'FF' is not a valid integer value";
    QTest::newRow("no value") << "$FILLBYTE 10"
                              << "'' is not a valid integer value";
    QTest::newRow("too big") << "$FILLBYTE 2147483648 1"
                             << "'2147483648' is not a valid integer value";
    QTest::newRow("larger than any image") << "$FILLBYTE $2000000 1"
                                           << "a fill of 33554432 bytes";
  }
  void fillFormErrorsShowInTheLabel() {
    QFETCH(QString, spec);
    QFETCH(QString, error);
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 7 1"));
    QCOMPARE(form_->Label4->text(), QStringLiteral("7 bytes flash used"));
    QVERIFY(!LabelIsRed(form_->Label4));
    form_->Edit1->setText(spec);
    QVERIFY(form_->boxes.empty());
    QVERIFY2(form_->Label4->text().startsWith(error), qPrintable(form_->Label4->text()));
    QVERIFY(LabelIsRed(form_->Label4));
    // The whole message shows, within the group.
    QVERIFY(form_->Label4->width() >= form_->Label4->sizeHint().width() ||
            form_->Label4->geometry().right() < form_->GroupBox1->width());
    // The window goes on working; the label is plain again.
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 3 1"));
    QCOMPARE(form_->Label4->text(), QStringLiteral("3 bytes flash used"));
    QVERIFY(!LabelIsRed(form_->Label4));
  }

  // Files the image cannot take show their load error where the length is shown, in
  // red, as a fill form that does not convert does: no box comes up while a name is
  // typed or chosen.
  void fileLoadErrorsKeepTheLabel_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("size");  // the file is extended to this size (sparse), 0: as it is
    QTest::addColumn<QString>("error");
    QTest::newRow("raw above the largest image")
        << "big.bin" << QByteArray() << qint64(100) * 1024 * 1024
        << "104857600 bytes of raw binary are more than the largest image (16777216 bytes); such a file is not read";
    QTest::newRow("intel hex at 16 MiB")
        << "high.hex" << QByteArray(":020000040100F9\n:0100000001FE\n:00000001FF\n") << qint64(0)
        << "data at address 0x1000000 lies beyond the largest image (16777216 bytes, up to 0xFFFFFF)";
    QTest::newRow("elf of another machine") << "arm.elf"
                                            << QByteArray(
                                                   "\x7F"
                                                   "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x28\0",
                                                   20) +
                                                   QByteArray(48, 0)
                                            << qint64(0) << "an ELF file for machine 40, not for the AVR (83)";
  }
  void fileLoadErrorsKeepTheLabel() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(qint64, size);
    QFETCH(QString, error);
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 7 1"));
    const QString path = PutFile(*dir_, file, content.toStdString());
    if (size > 0) QVERIFY(QFile::resize(path, size));
    form_->Edit1->setText(path);
    QVERIFY(form_->boxes.empty());
    // Below the field that names the file: the error alone; its tip names the file.
    QCOMPARE(form_->Label4->text(), error);
    QCOMPARE(form_->Label4->toolTip(), QStringLiteral("\"%1\": %2").arg(path, error));
    QVERIFY(LabelIsRed(form_->Label4));
    // Long as it is, the message shows whole within the group, on two lines at most.
    QVERIFY(form_->Label4->geometry().right() < form_->GroupBox1->width());
    QVERIFY(form_->Label4->geometry().bottom() < form_->GroupBox1->height());
    QLabel* label = form_->Label4;
    QVERIFY(label->width() >= label->sizeHint().width() ||
            (label->wordWrap() && label->height() >= label->heightForWidth(label->width())));
  }

  // Record text the command line refuses is refused in the label too, with its reason
  // naming the line (a byte-order mark in front of records is no such text); the tip
  // names the file.
  void refusedFilesSayWhyInTheLabel_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("red");
    QTest::newRow("byte-order mark") << "bom.hex" << QByteArray("\xEF\xBB\xBF:0400000001020304F2\n:00000001FF\n")
                                     << "4 bytes flash used" << false;
    QTest::newRow("comment line") << "comment.hex" << QByteArray("; made by hand\n:0400000001020304F2\n:00000001FF\n")
                                  << "holds Intel HEX records from its line 2, but its line 1 is not an Intel HEX "
                                     "record (\"; made by hand\"), so its text would be programmed as raw bytes"
                                  << true;
    QTest::newRow("eeprom") << "eeprom.hex" << QByteArray(":02000004008179\n:0100000055AA\n:00000001FF\n")
                            << "holds EEPROM at 0x810000, which is not flash; make the file with avr-objcopy -O "
                               "ihex -R .eeprom, which leaves it out"
                            << true;
  }
  void refusedFilesSayWhyInTheLabel() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, label);
    QFETCH(bool, red);
    const QString path = PutFile(*dir_, file, content.toStdString());
    form_->Edit1->setText(path);
    QVERIFY(form_->boxes.empty());
    QCOMPARE(form_->Label4->text(), label);
    QCOMPARE(LabelIsRed(form_->Label4), red);
    if (!red) return;
    QCOMPARE(form_->Label4->toolTip(), QStringLiteral("\"%1\" %2").arg(path, label));
    QVERIFY(form_->Label4->geometry().right() < form_->GroupBox1->width());
    QVERIFY(form_->Label4->geometry().bottom() < form_->GroupBox1->height());
  }

  // A change of the field while its checksum prompt is up is measured after the prompt,
  // not inside it.
  void changeWhileThePromptIsUp() {
    const QString path = PutFile(*dir_, "bad.hex", ":0400000001020304F3\n:00000001FF\n");
    form_->answerBox = [this](const TShownBox&) {
      if (form_->boxes.size() == 1) form_->Edit1->setText(QStringLiteral("$FILLBYTE 3 1"));
      return int(QMessageBox::Ok);
    };
    form_->Edit1->setText(path);
    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->Edit1->text(), QStringLiteral("$FILLBYTE 3 1"));
    QCOMPARE(form_->Label4->text(), QStringLiteral("3 bytes flash used"));
  }

  void checksumPrompt_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("label");
    const std::string text = ":0400000001020304F3\n:00000001FF\n";  // last digit off by one
    QTest::newRow("OK keeps the records") << int(QMessageBox::Ok) << "4 bytes flash used";
    QTest::newRow("Cancel reads the file raw")
        << int(QMessageBox::Cancel) << QStringLiteral("%1 bytes flash used").arg(text.size());
  }
  void checksumPrompt() {
    QFETCH(int, answer);
    QFETCH(QString, label);
    const QString path = PutFile(*dir_, "bad.hex", ":0400000001020304F3\n:00000001FF\n");
    form_->answerBox = [answer](const TShownBox&) { return answer; };
    form_->Edit1->setText(path);
    QCOMPARE(form_->boxes.size(), size_t(1));
    const TShownBox& box = form_->boxes[0];
    QCOMPARE(box.caption, QStringLiteral("HEX loader"));
    QCOMPARE(box.text, QString::fromStdString(ChecksumPromptText(8)));
    QVERIFY(box.text.endsWith(QStringLiteral("\nloader mode = intel/8")));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(!box.hasOwner);
    QCOMPARE(form_->Label4->text(), label);
  }

  // An error that leaves a handler is shown in the error box; the window goes on. A
  // field the run could not take is one, before the port opens.
  void errorAtTheEdgeIsShown() {
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 2 0"));  // something to program
    form_->drivemask0->setText(QStringLiteral(" FE"));
    form_->Button1->click();
    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->boxes[0].text, QStringLiteral("Drive 0: ' FE' is not a hexadecimal value (two digits, e.g. FE)."));
    QCOMPARE(form_->boxes[0].icon, QMessageBox::Critical);
    QVERIFY(form_->boxes[0].hasOwner);
    QVERIFY(form_->Button1->isEnabled());
    QVERIFY(!form_->RunActive());
    QCOMPARE(form_->statlabel->text(), QStringLiteral("------------"));
    QCOMPARE(form_->statdetails->text(),
             QStringLiteral("Drive 0: ' FE' is not a hexadecimal value (two digits, e.g. FE). Nothing was written."));
  }

  void deviceThatDoesNotOpen() {
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 2 0"));
    form_->comdevice->setText(QString::fromStdString(*dir_ / "no-such-tty"));
    form_->Button1->click();
    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->boxes[0].text, QStringLiteral("Cannot open the device"));
    QCOMPARE(form_->boxes[0].caption, QStringLiteral("device not present or already taken"));
    QCOMPARE(form_->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(form_->boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(form_->Button1->isEnabled());
    QCOMPARE(form_->statlabel->text(), QStringLiteral("------------"));
    // Below the status line: what and where, and the bar is red.
    QVERIFY2(form_->statdetails->text().startsWith(
                 QStringLiteral("Cannot open the device \"%1\": ").arg(form_->comdevice->text())),
             qPrintable(form_->statdetails->text()));
    QCOMPARE(form_->ProgressBar1->palette().color(QPalette::Highlight), QtColour(kFailedBarColour));
  }

  void settingsAreReadFromTheFields() {
    form_->combaud->setText(QStringLiteral("9600"));
    form_->Edit3->setText(QStringLiteral("ABCDEF"));
    QCOMPARE(form_->SettingText(TSetting::combaud), std::string("9600"));
    QCOMPARE(form_->SettingText(TSetting::Edit3), std::string("ABCDEF"));
    QCOMPARE(form_->SettingText(TSetting::comdevice), std::string(kDefaultPort));
    QCOMPARE(form_->SettingText(TSetting::receivebitno), std::string("02"));
    QCOMPARE(form_->SettingText(TSetting::drivemask0), std::string("FE"));
    QCOMPARE(form_->SettingText(TSetting::drivemask1), std::string("FF"));
    QCOMPARE(form_->SettingText(TSetting::combits), std::string("5"));
    QCOMPARE(form_->SettingText(TSetting::timeoutv), std::string("50"));
    QCOMPARE(form_->SettingText(TSetting::Edit1), std::string("Edit1"));
    QVERIFY(!form_->UploadChecked());
    form_->uploadb->click();
    QVERIFY(form_->UploadChecked());
  }

  void progressBar() {
    form_->Progress(TPhase::Upload, 320, 928);
    QCOMPARE(form_->ProgressBar1->maximum(), 928);
    QCOMPARE(form_->ProgressBar1->value(), 320);
    QVERIFY(form_->ProgressBar1->text().contains(QStringLiteral("320 of 928")));
    form_->Progress(TPhase::Verify, 0, 0);  // an empty image: no division by zero, no busy bar
    QVERIFY(form_->ProgressBar1->maximum() > 0);
  }

  // The save dialog's name: a name without a suffix gets .hex (the file is Intel HEX),
  // and a file of that name is not replaced unasked.
  void saveNameGetsTheHexSuffix_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no suffix") << "readback"
                               << "readback.hex";
    QTest::newRow("a dot only") << "readback."
                                << "readback.hex";
    QTest::newRow("hex") << "readback.hex"
                         << "readback.hex";
    QTest::newRow("another suffix") << "readback.ihx"
                                    << "readback.ihx";
    QTest::newRow("a dotted folder") << "v1.2/readback"
                                     << "v1.2/readback.hex";
  }
  void saveNameGetsTheHexSuffix() {
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    const QString folder = QString::fromStdString(dir_->Path().string()) + "/";
    form_->dialogAnswers.push_back(folder + typed);
    std::string name;
    QVERIFY(form_->AskSaveFileName(name));
    QCOMPARE(QString::fromStdString(name), folder + saved);
    QCOMPARE(form_->dialogs.back().dialog, form_->SaveDialog1);
    QVERIFY(form_->boxes.empty());
  }

  void suffixedNameThatExistsIsAskedAbout() {
    const QString existing = PutFile(*dir_, "readback.hex", "keep me");
    const QString typed = QString::fromStdString(*dir_ / "readback");
    for (const bool replace : {false, true}) {
      form_->boxes.clear();
      form_->answerBox = [replace](const TShownBox&) { return int(replace ? QMessageBox::Yes : QMessageBox::No); };
      form_->dialogAnswers.push_back(typed);
      std::string name;
      QCOMPARE(form_->AskSaveFileName(name), replace);
      QCOMPARE(form_->boxes.size(), size_t(1));
      QVERIFY(form_->boxes[0].text.contains(existing));
      QCOMPARE(form_->boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
      if (replace) QCOMPARE(QString::fromStdString(name), existing);
    }
    // Typed with its suffix, the dialog itself has asked.
    form_->boxes.clear();
    form_->dialogAnswers.push_back(existing);
    std::string name;
    QVERIFY(form_->AskSaveFileName(name));
    QVERIFY(form_->boxes.empty());
  }

  // A file dropped anywhere on the window goes into the flash field and is measured; a
  // field it lands on keeps its own text.
  void droppedFileGoesToTheFlashField() {
    const QString path = PutFile(*dir_, "drop.bin", std::string(21, 'd'));
    for (QWidget* target : {static_cast<QWidget*>(form_.get()), static_cast<QWidget*>(form_->Edit1),
                            static_cast<QWidget*>(form_->comdevice), static_cast<QWidget*>(form_->GroupBox2)}) {
      form_->Edit1->setText(QStringLiteral("$FILLBYTE 1 1"));
      std::unique_ptr<QMimeData> data(FileDrag({QUrl::fromLocalFile(path)}, QUrl::fromLocalFile(path).toString()));
      QVERIFY2(Drop(target, data.get()), qPrintable(target->objectName()));
      QCOMPARE(form_->Edit1->text(), path);
      QCOMPARE(form_->Label4->text(), QStringLiteral("21 bytes flash used"));
    }
    QCOMPARE(form_->comdevice->text(), QString::fromLatin1(kDefaultPort));
    // The same file dropped again after it changed is measured again.
    PutFile(*dir_, "drop.bin", std::string(5, 'd'));
    std::unique_ptr<QMimeData> again(FileDrag({QUrl::fromLocalFile(path)}));
    QVERIFY(form_->TakeDroppedFile(*again));
    QCOMPARE(form_->Label4->text(), QStringLiteral("5 bytes flash used"));
    QVERIFY(form_->boxes.empty());
  }

  void dropsThatAreNoFileAreRefused_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::newRow("a folder") << QList<QUrl>{QUrl::fromLocalFile(QDir::tempPath())};
    QTest::newRow("no such file") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/no/such/file.hex"))};
    QTest::newRow("a web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/a.hex"))};
    QTest::newRow("nothing") << QList<QUrl>{};
  }
  void dropsThatAreNoFileAreRefused() {
    QFETCH(QList<QUrl>, urls);
    std::unique_ptr<QMimeData> data(FileDrag(urls));
    QVERIFY(!Drop(form_.get(), data.get()));
    QVERIFY(!form_->TakeDroppedFile(*data));
    QCOMPARE(form_->Edit1->text(), QStringLiteral("Edit1"));
  }

  // The first file among several; the web address before it is passed over.
  void dropOfSeveralTakesTheFirstFile() {
    const QString a = PutFile(*dir_, "a.bin", "aa");
    const QString b = PutFile(*dir_, "b.bin", "bbb");
    std::unique_ptr<QMimeData> data(
        FileDrag({QUrl(QStringLiteral("https://example.org/x.hex")), QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
    QVERIFY(form_->TakeDroppedFile(*data));
    QCOMPARE(form_->Edit1->text(), a);
  }

  // Plain text dragged onto a field is that field's business, as ever.
  void droppedTextStaysWithTheField() {
    form_->Edit3->clear();
    auto* data = new QMimeData;
    data->setText(QStringLiteral("ABCDEF"));
    std::unique_ptr<QMimeData> owner(data);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_->Edit3, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_->Edit3, &drop);
    QCOMPARE(form_->Edit3->text(), QStringLiteral("ABCDEF"));
    QCOMPARE(form_->Edit1->text(), QStringLiteral("Edit1"));
  }

  // The port list's menu: the ports present with what they are, the current one
  // checked; choosing one puts its path in the field, which stays free text.
  void portMenuOffersThePortsPresent() {
    int listings = 0;
    form_->PortLister = [&] {
      ++listings;
      return std::vector<TPortOffer>{{"/dev/ttyUSB0", "usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0"},
                                     {"/dev/ttyACM0", ""}};
    };
    form_->menuChoice = QStringLiteral("/dev/ttyACM0");
    form_->comdeviceList->trigger();
    QCOMPARE(form_->menus.size(), size_t(1));
    QCOMPARE(form_->menus[0].size(), 2);
    QVERIFY(form_->menus[0][0].startsWith(QStringLiteral("/dev/ttyUSB0")));
    QVERIFY(form_->menus[0][0].contains(QStringLiteral("FTDI_FT232R")));
    QCOMPARE(form_->menus[0][1], QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(form_->comdevice->text(), QStringLiteral("/dev/ttyACM0"));
    // Closed without a choice: the field keeps what it held.
    form_->menuChoice.clear();
    form_->comdeviceList->trigger();
    QCOMPARE(form_->comdevice->text(), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(listings, 2);  // read afresh each time: adapters come and go
    form_->comdevice->setText(QStringLiteral("/dev/pts/7"));
    QCOMPARE(form_->SettingText(TSetting::comdevice), std::string("/dev/pts/7"));
  }

  void portMenuWithoutPortsSaysSo() {
    form_->PortLister = [] { return std::vector<TPortOffer>{}; };
    form_->menuChoice = QStringLiteral("no serial");
    form_->comdeviceList->trigger();
    QCOMPARE(form_->menus.size(), size_t(1));
    QCOMPARE(form_->menus[0], QStringList{QStringLiteral("no serial ports found")});
    QCOMPARE(form_->comdevice->text(), QString::fromLatin1(kDefaultPort));
  }

  // The field takes the focus: the ports present are read, and typing offers those that
  // match.
  void focusReadsThePortsForCompletion() {
    int listings = 0;
    form_->PortLister = [&] {
      ++listings;
      return std::vector<TPortOffer>{{"/dev/ttyUSB0", "adapter"}, {"/dev/ttyUSB1", ""}, {"/dev/ttyACM0", ""}};
    };
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(form_->comdevice, &focus);
    QCOMPARE(listings, 1);
    QCompleter* completer = form_->comdevice->completer();
    completer->setCompletionPrefix(QStringLiteral("/dev/ttyU"));
    QCOMPARE(completer->completionCount(), 2);
    completer->setCompletionPrefix(QStringLiteral("/dev/ttyacm"));
    QCOMPARE(completer->completionCount(), 1);
    QCOMPARE(completer->currentCompletion(), QStringLiteral("/dev/ttyACM0"));
    // Another field's focus reads nothing.
    QApplication::sendEvent(form_->combaud, &focus);
    QCOMPARE(listings, 1);
  }

  // A listing that fails is shown like any error at a handler's edge.
  void portListingThatFailsIsShown() {
    form_->PortLister = []() -> std::vector<TPortOffer> { throw std::runtime_error("cannot list the ports"); };
    form_->comdeviceList->trigger();
    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->boxes[0].text, QStringLiteral("cannot list the ports"));
  }

  void closingWhileIdleCloses() {
    QVERIFY(form_->close());
    QVERIFY(!form_->isVisible());
  }
};

QTEST_MAIN(WindowHandlersTest)
#include "WindowHandlersTest.moc"
