// Whole runs from the window against the simulated device loader: "Arm" clicked, the
// status line watched, the save dialog answered, "Cancel" pressed while waiting, the
// window closed in the middle of a run.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <memory>

#include "download/DownloadRun.h"
#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "sim/SimDevice.h"
#include "tests/app/TestForm.h"

using namespace fenwo;

namespace {

using Clock = std::chrono::steady_clock;

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool ContainsPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

}  // namespace

class WindowRunTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TTempDir> dir_;
  std::unique_ptr<TSimDevice> sim_;
  std::unique_ptr<TTestForm> form_;

  void StartSim(const std::string& device, std::vector<TSimFault> faults = {}) {
    TSimOptions options;
    options.device = device;
    options.faults = std::move(faults);
    sim_ = TSimDevice::Start(options);
    form_->comdevice->setText(QString::fromStdString(sim_->SlavePath()));
    form_->SetItemIndex(DeviceIndexOf(device));
  }

  // A run that waits for a device that never answers must still end: after this long
  // the test presses Cancel itself and fails.
  void BoundTheRun(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    auto previous = form_->onPump;
    form_->onPump = [this, deadline, previous] {
      if (previous) previous();
      if (Clock::now() > deadline) {
        form_->Run().FCancel = true;
        QFAIL("the run did not end in time");
      }
    };
  }

 private slots:
  void init() {
    dir_ = std::make_unique<TTempDir>();
    form_ = std::make_unique<TTestForm>();
    form_->show();
  }
  void cleanup() {
    form_.reset();  // closes the port before the device goes
    sim_.reset();
    dir_.reset();
  }

  void programmingRun() {
    StartSim("tiny13");
    // An image that keeps the device's first instruction (the jump to the loader).
    const std::vector<uint8_t> fresh = sim_->Flash();
    std::string image(300, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
    image[0] = static_cast<char>(fresh[0]);
    image[1] = static_cast<char>(fresh[1]);
    form_->Edit1->setText(PutFile(*dir_, "flash.bin", image));
    QCOMPARE(form_->Label4->text(), QStringLiteral("300 bytes flash used"));

    form_->Button2->click();  // a Cancel pressed before Arm does not stop the next run
    bool armSeenDisabled = false, othersEnabled = true;
    form_->onPump = [&] {
      armSeenDisabled = armSeenDisabled || !form_->Button1->isEnabled();
      for (QWidget* w : {static_cast<QWidget*>(form_->Button2), static_cast<QWidget*>(form_->Button3),
                         static_cast<QWidget*>(form_->Edit1), static_cast<QWidget*>(form_->Edit3),
                         static_cast<QWidget*>(form_->uploadb), static_cast<QWidget*>(form_->comdevice)})
        othersEnabled = othersEnabled && w->isEnabled();
    };
    BoundTheRun(std::chrono::seconds(60));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);

    const std::vector<std::string> texts = form_->StatusTexts();
    QVERIFY(form_->boxes.empty());
    QCOMPARE(form_->statlabel->text(), QStringLiteral("deliriously happy!"));
    QCOMPARE(texts.front(), std::string(kWaitingText));
    for (const char* t : {kSyncText, kHealthyText, kReliableText, "programming address 0",
                          "programming address 32", "programming address 288", kProgrammingDoneText,
                          "uploading address 0", "uploading address 256"})
      QVERIFY2(Contains(texts, t), t);
    QVERIFY(ContainsPrefix(texts, "testing link reliability ("));
    QVERIFY(!Contains(texts, kAbortedText));
    // Waiting shows the first waiting colour, sync its own; success keeps it.
    const std::vector<TColor> colours = form_->StatusColours();
    QCOMPARE(colours.front(), clWaitingA);
    QCOMPARE(colours.back(), clSynced);
    QCOMPARE(form_->StatusColour(), clSynced);
    QCOMPARE(form_->statlabel->palette().color(QPalette::Window), QColor(0xC0, 0xFF, 0xC0));
    // Only Arm is disabled during the run, and it is enabled at its end.
    QVERIFY(armSeenDisabled);
    QVERIFY(othersEnabled);
    QVERIFY(form_->Button1->isEnabled());
    QVERIFY(!form_->RunActive());
    QVERIFY(!form_->Run().FCancel.load());
    // The device holds the image; the progress bar ends full.
    const std::vector<uint8_t> flash = sim_->Flash();
    QVERIFY(std::equal(image.begin(), image.end(), flash.begin(),
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    QCOMPARE(form_->ProgressBar1->value(), form_->ProgressBar1->maximum());
  }

  // What a newcomer does: the window on a simulated ATtiny85, the sample chosen with the
  // browse button, Arm.
  void sampleOnASimulatedTiny85() {
    StartSim("tiny85");
    QCOMPARE(form_->ItemIndex(), 3);
    const QString sample = QStringLiteral(FENWO_SOURCE_DIR "/samples/blink-tiny85.hex");
    QVERIFY2(QFile::exists(sample), qPrintable(sample));
    form_->dialogAnswers.push_back(sample);
    form_->SpeedButton1->click();
    QVERIFY(form_->Label4->text().endsWith(QStringLiteral(" bytes flash used")));
    QVERIFY(form_->Label4->text() != QStringLiteral("0 bytes flash used"));
    BoundTheRun(std::chrono::seconds(120));
    form_->Button1->click();
    QVERIFY(form_->boxes.empty());
    QCOMPARE(form_->statlabel->text(), QStringLiteral("deliriously happy!"));
    const std::string image = LoadImage(sample.toStdString(), [](int) { return false; });
    const std::vector<uint8_t> flash = sim_->Flash();
    QVERIFY(std::equal(image.begin(), image.end(), flash.begin(),
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  }

  void wrongFirstInstructionTurnsRed() {
    StartSim("tiny13");
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 64 $00"));
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();
    QCOMPARE(form_->statlabel->text(), QStringLiteral("First instruction looks like it's incorrect"));
    QCOMPARE(form_->statlabel->palette().color(QPalette::Window), QColor(0xFF, 0x80, 0x80));
    QVERIFY(form_->Button1->isEnabled());
  }

  void upload_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("saved") << true;
    QTest::newRow("save dialog cancelled") << false;
  }
  void upload() {
    QFETCH(bool, confirm);
    StartSim("tiny13");
    form_->uploadb->click();
    const QString out = QString::fromStdString(*dir_ / "upload.hex");
    form_->dialogAnswers.push_back(confirm ? std::optional<QString>(out) : std::nullopt);
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();

    QVERIFY(form_->boxes.empty());
    QCOMPARE(form_->statlabel->text(), QStringLiteral("uploaded 960 bytes"));
    const std::vector<std::string> texts = form_->StatusTexts();
    QVERIFY(Contains(texts, "uploading address 0"));
    QVERIFY(Contains(texts, "uploading address 896"));
    QVERIFY(!ContainsPrefix(texts, "programming"));
    QCOMPARE(form_->StatusColour(), clSynced);
    QVERIFY(form_->Button1->isEnabled());
    QCOMPARE(form_->dialogs.size(), size_t(1));
    QCOMPARE(form_->dialogs[0].dialog, form_->SaveDialog1);
    QCOMPARE(form_->dialogs[0].mode, QFileDialog::AcceptSave);
    QCOMPARE(QFile::exists(out), confirm);
    if (confirm) {
      const std::string saved = LoadImage(out.toStdString(), [](int) { return false; });
      const std::vector<uint8_t> flash = sim_->Flash();
      QCOMPARE(saved.size(), size_t(928));
      QVERIFY(std::equal(saved.begin(), saved.end(), flash.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    }
  }

  // While the run waits, the window handles its events: "default" and edits work,
  // the colour blinks, and Cancel ends the run within a pass.
  void cancelWhileWaiting() {
    StartSim("tiny13", {TSimFault{TSimFault::Kind::Absent, 0, 0, 0}});
    int pumps = 0;
    bool pressed = false;
    form_->onPump = [&] {
      ++pumps;
      if (pumps == 3) {
        form_->Edit3->setText(QStringLiteral("zz"));
        form_->Button3->click();                               // "default" during the run
        form_->Edit1->setText(QStringLiteral("$FILLBYTE 5 1"));  // edits are handled too
      }
      if (pumps == 6 && !pressed) {
        pressed = true;
        QVERIFY(!form_->Button1->isEnabled());
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
      }
    };
    BoundTheRun(std::chrono::seconds(30));
    form_->Button1->click();

    QVERIFY(pressed);
    QCOMPARE(form_->statlabel->text(), QStringLiteral("aborted"));
    QCOMPARE(form_->StatusColour(), clBtnFace);
    QCOMPARE(form_->statlabel->palette().color(QPalette::Window), form_->palette().color(QPalette::Button));
    QVERIFY(form_->Button1->isEnabled());
    QCOMPARE(form_->Edit3->text(), QStringLiteral("C35A69"));
    QCOMPARE(form_->Label4->text(), QStringLiteral("5 bytes flash used"));
    QVERIFY(form_->boxes.empty());
    // The two waiting colours alternate from pass to pass.
    std::vector<TColor> colours = form_->StatusColours();
    QVERIFY(colours.size() >= 4);
    for (size_t i = 0; i + 1 < colours.size(); ++i)
      QCOMPARE(colours[i], i % 2 == 0 ? clWaitingA : clWaitingB);
    QCOMPARE(colours.back(), clBtnFace);
    // Cancel leaves only as many passes as it took to be seen: one more at most.
    QVERIFY(int(colours.size()) - 1 <= pumps + 1);
    // The port was closed: a second run opens it again and waits again.
    form_->statusChanges.clear();
    pumps = 0;
    pressed = false;
    form_->Button1->click();
    QVERIFY(pressed);
    QCOMPARE(form_->statlabel->text(), QStringLiteral("aborted"));
  }

  // The image loaded at Arm is the one programmed: a file rewritten while the loader
  // is awaited (a build that ran meanwhile) ends the run before anything is written,
  // and so does the flash field edited to name another file.
  void flashFileChangedDuringTheRun_data() {
    QTest::addColumn<bool>("editTheField");
    QTest::newRow("file rewritten") << false;
    QTest::newRow("field edited") << true;
  }
  void flashFileChangedDuringTheRun() {
    QFETCH(bool, editTheField);
    StartSim("tiny13");
    const std::vector<uint8_t> fresh = sim_->Flash();
    const std::string image = std::string(fresh.begin(), fresh.begin() + 2) + std::string(98, '\x5A');
    form_->Edit1->setText(PutFile(*dir_, "flash.bin", image));
    bool changed = false;
    form_->onPump = [&] {
      if (changed) return;
      changed = true;
      const QString other = PutFile(*dir_, editTheField ? "other.bin" : "flash.bin", image.substr(0, 2) + "\x01\x02");
      if (editTheField) form_->Edit1->setText(other);
    };
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();

    QVERIFY(changed);
    QCOMPARE(form_->statlabel->text(), QString::fromLatin1(kFileChangedText));
    QCOMPARE(form_->StatusColour(), clLightRed);
    QVERIFY(!ContainsPrefix(form_->StatusTexts(), "programming"));
    QVERIFY(sim_->Flash() == fresh);
    QVERIFY(form_->Button1->isEnabled());
    if (editTheField) QCOMPARE(form_->Label4->text(), QStringLiteral("4 bytes flash used"));
  }

  // The checksum question comes once, at Arm; the run keeps its answer.
  void checksumQuestionOnceAtArm() {
    StartSim("tiny13", {});
    form_->SetItemIndex(4);  // no safety limit: the records' bytes need no first word
    TMemoryStream out;
    const std::string image(70, '\x3C');
    WriteIntelHex(out, 8, TArrayOfByte(image.begin(), image.end()));
    std::string text = out.Data();
    char& sum = text[text.find("\r\n") - 1];  // the first record's checksum
    sum = sum == '0' ? '1' : '0';
    const QString path = PutFile(*dir_, "flash.hex", text);
    form_->Edit1->setText(path);  // the label's load asks once
    form_->boxes.clear();
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();
    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->boxes[0].caption, QString::fromLatin1(kChecksumCaption));
    QCOMPARE(form_->statlabel->text(), QStringLiteral("deliriously happy!"));
    const std::vector<uint8_t> flash = sim_->Flash();
    QVERIFY(std::equal(image.begin(), image.end(), flash.begin(),
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  }

  // A specification that does not load ends at Arm, with its error, before the port is
  // opened.
  void specificationThatDoesNotLoadStopsAtArm() {
    StartSim("tiny13");
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 10"));
    form_->boxes.clear();
    form_->Button1->click();
    QCOMPARE(form_->boxes.size(), size_t(1));
    QVERIFY(form_->boxes[0].text.contains(QStringLiteral("is not a valid integer value")));
    QVERIFY(form_->statusChanges.empty());
    QVERIFY(form_->Button1->isEnabled());
    QVERIFY(!form_->RunActive());
  }

  // Closing the window in the middle of a run asks the run to stop and closes the
  // window once the run has ended.
  void closeDuringARun() {
    StartSim("tiny13", {TSimFault{TSimFault::Kind::Absent, 0, 0, 0}});
    int pumps = 0;
    bool closedDuringRun = true;
    form_->onPump = [&] {
      if (++pumps == 3) {
        form_->close();
        closedDuringRun = form_->isVisible();  // still up: the run has not ended
      }
    };
    BoundTheRun(std::chrono::seconds(30));
    form_->Button1->click();
    QVERIFY(pumps >= 3);
    QVERIFY(closedDuringRun);
    QCOMPARE(form_->statlabel->text(), QStringLiteral("aborted"));
    QVERIFY(!form_->isVisible());
  }
};

QTEST_MAIN(WindowRunTest)
#include "WindowRunTest.moc"
