// The window's small handlers, Edit1Change on files and fill forms, and errors shown at
// a handler's edge.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include "fileformatreader/fileformatreader.h"
#include "line/DefaultSettings.h"
#include "tests/app/TestForm.h"

using namespace fenwo;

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
    QCOMPARE(form_->dialogs.back().filters, QStringList{QStringLiteral("hex (*.hex *.a90 *.ihex)")});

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
    QTest::addColumn<QString>("file");     // a file to write, named in the flash field as %1
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("label");
    QTest::newRow("fill") << "" << QByteArray() << "$FILLBYTE 1024 $FF" << "1024 bytes flash used";
    QTest::newRow("fill hex count") << "" << QByteArray() << "$FILLBYTE $10 $1A5" << "16 bytes flash used";
    QTest::newRow("fill zero") << "" << QByteArray() << "$FILLBYTE 0 0" << "0 bytes flash used";
    QTest::newRow("fill after text") << "" << QByteArray() << "flash $FILLBYTE 4 7" << "4 bytes flash used";
    QTest::newRow("lower case is a name") << "" << QByteArray() << "$fillbyte 10 $FF" << "0 bytes flash used";
    QTest::newRow("empty") << "" << QByteArray() << "" << "0 bytes flash used";
    QTest::newRow("no such file") << "" << QByteArray() << "%1/none.hex" << "0 bytes flash used";
    QTest::newRow("intel hex") << "a.hex" << QByteArray(":0400000001020304F2\n:00000001FF\n") << "%1"
                               << "4 bytes flash used";
    QTest::newRow("intel hex at 0x100") << "b.hex" << QByteArray(":02010000AABB98\n:00000001FF\n")
                                        << "%1" << "258 bytes flash used";
    QTest::newRow("s-record") << "c.srec" << QByteArray("S107000001020304EE\nS9030000FC\n") << "%1"
                              << "4 bytes flash used";
    QTest::newRow("raw") << "d.bin" << QByteArray(37, 'x') << "%1" << "37 bytes flash used";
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

  // Typing a fill form one key at a time: the texts in between do not parse, each shows
  // the parser's error, and the label keeps what it showed.
  void typingAFillFormShowsEachErrorAndKeepsTheLabel() {
    form_->Edit1->clear();
    QCOMPARE(form_->Label4->text(), QStringLiteral("0 bytes flash used"));
    const QString typed = QStringLiteral("$FILLBYTE 10 $FF");
    // After each key: the label, and the token the error names (empty: no error).
    const struct {
      const char* label;
      const char* badToken;
    } expected[] = {
        {"0", nullptr}, {"0", nullptr}, {"0", nullptr}, {"0", nullptr},   // $ $F $FI $FIL
        {"0", nullptr}, {"0", nullptr}, {"0", nullptr}, {"0", nullptr},   // ... $FILLBYT
        {"0", ""},                                                        // $FILLBYTE
        {"0", ""},                                                        // "$FILLBYTE "
        {"0", ""},  {"0", ""},  {"0", ""},                                // 1, 10, "10 "
        {"0", "$"},                                                       // 10 $
        {"10", nullptr}, {"10", nullptr},                                 // 10 $F, 10 $FF
    };
    QCOMPARE(int(std::size(expected)), typed.size());
    size_t boxes = 0;
    for (int i = 0; i < typed.size(); ++i) {
      QTest::keyClicks(form_->Edit1, typed.mid(i, 1));
      const QString at = QStringLiteral("after '%1'").arg(form_->Edit1->text());
      QCOMPARE(form_->Edit1->text(), typed.left(i + 1));
      QVERIFY2(form_->Label4->text() == QString::fromLatin1(expected[i].label) + " bytes flash used",
               qPrintable(at + ": " + form_->Label4->text()));
      if (expected[i].badToken) {
        ++boxes;
        QVERIFY2(form_->boxes.size() == boxes, qPrintable(at));
        const TShownBox& box = form_->boxes.back();
        QCOMPARE(box.text, QStringLiteral("'%1' is not a valid integer value").arg(expected[i].badToken));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.caption, QStringLiteral("Fenwo loader"));
      } else {
        QVERIFY2(form_->boxes.size() == boxes, qPrintable(at));
      }
    }
  }

  void fillFormErrorsKeepTheLabel_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("token");
    QTest::newRow("dollar inside") << "$FILLBYTE 100$FF" << "100$FF";
    QTest::newRow("hex without dollar") << "$FILLBYTE 10 FF" << "FF";
    QTest::newRow("no value") << "$FILLBYTE 10" << "";
    QTest::newRow("too big") << "$FILLBYTE 2147483648 1" << "2147483648";
  }
  void fillFormErrorsKeepTheLabel() {
    QFETCH(QString, spec);
    QFETCH(QString, token);
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 7 1"));
    QCOMPARE(form_->Label4->text(), QStringLiteral("7 bytes flash used"));
    form_->Edit1->setText(spec);
    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->boxes[0].text, QStringLiteral("'%1' is not a valid integer value").arg(token));
    QCOMPARE(form_->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(form_->Label4->text(), QStringLiteral("7 bytes flash used"));
    // The window goes on working.
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 3 1"));
    QCOMPARE(form_->Label4->text(), QStringLiteral("3 bytes flash used"));
  }

  // Files the image cannot take show their load error; the label keeps what it showed.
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
    QTest::newRow("elf of another machine")
        << "arm.elf" << QByteArray("\x7F" "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x28\0", 20) + QByteArray(48, 0)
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
    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->boxes[0].text, QStringLiteral("\"%1\": %2").arg(path, error));
    QCOMPARE(form_->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(form_->Label4->text(), QStringLiteral("7 bytes flash used"));
  }

  // A change of the field while its error box is up is measured after the box, not
  // inside it.
  void changeWhileTheErrorBoxIsUp() {
    form_->answerBox = [this](const TShownBox&) {
      if (form_->boxes.size() == 1) form_->Edit1->setText(QStringLiteral("$FILLBYTE 3 1"));
      return int(QMessageBox::Ok);
    };
    form_->Edit1->setText(QStringLiteral("$FILLBYTE x 1"));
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

  // An error that leaves a handler is shown in the error box; the window goes on.
  void errorAtTheEdgeIsShown() {
    form_->drivemask0->setText(QStringLiteral(" FE"));
    form_->Button1->click();
    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->boxes[0].text, QStringLiteral("'$ FE' is not a valid integer value"));
    QCOMPARE(form_->boxes[0].icon, QMessageBox::Critical);
    QVERIFY(form_->boxes[0].hasOwner);
    QVERIFY(form_->Button1->isEnabled());
    QVERIFY(!form_->RunActive());
    QCOMPARE(form_->statlabel->text(), QStringLiteral("------------"));
  }

  void deviceThatDoesNotOpen() {
    form_->comdevice->setText(QString::fromStdString(*dir_ / "no-such-tty"));
    form_->Button1->click();
    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->boxes[0].text, QStringLiteral("Cannot open the device"));
    QCOMPARE(form_->boxes[0].caption, QStringLiteral("device not present or already taken"));
    QCOMPARE(form_->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(form_->boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(form_->Button1->isEnabled());
    QCOMPARE(form_->statlabel->text(), QStringLiteral("------------"));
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

  void closingWhileIdleCloses() {
    QVERIFY(form_->close());
    QVERIFY(!form_->isVisible());
  }
};

QTEST_MAIN(WindowHandlersTest)
#include "WindowHandlersTest.moc"
