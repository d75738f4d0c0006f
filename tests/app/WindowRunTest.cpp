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
#include <cstdio>
#include <memory>

#include "download/DownloadRun.h"
#include "download/PrepareApp.h"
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
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

// One Intel HEX data record; its checksum off by wrong.
std::string Record(uint16_t address, const std::string& bytes, int wrong = 0) {
  int sum = static_cast<int>(bytes.size()) + (address >> 8) + (address & 0xFF);
  char text[16];
  std::snprintf(text, sizeof text, ":%02X%04X00", static_cast<unsigned>(bytes.size()), address);
  std::string record = text;
  for (const char b : bytes) {
    std::snprintf(text, sizeof text, "%02X", static_cast<uint8_t>(b));
    record += text;
    sum += static_cast<uint8_t>(b);
  }
  std::snprintf(text, sizeof text, "%02X\n", static_cast<unsigned>((0x100 - (sum & 0xFF) + wrong) & 0xFF));
  return record + text;
}

bool BarIsRed(const QProgressBar* bar) {
  return bar->palette().color(QPalette::Highlight) == QtColour(kFailedBarColour);
}

// The details line shows all its text at the window's default and least width.
bool DetailsFit(const QLabel* details) { return details->heightForWidth(details->width()) <= details->height(); }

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

  // count bytes that keep the device's first instruction (the jump to its loader).
  std::string KeepingTheLoader(size_t count) const {
    const std::vector<uint8_t> fresh = sim_->Flash();
    std::string image(count, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
    image[0] = static_cast<char>(fresh[0]);
    image[1] = static_cast<char>(fresh[1]);
    return image;
  }

  bool FlashHolds(const std::string& image) const {
    const std::vector<uint8_t> flash = sim_->Flash();
    return std::equal(image.begin(), image.end(), flash.begin(),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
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
    // Arm puts the window's first text back; the wait is the run's first.
    QVERIFY(texts.size() >= 2);
    QCOMPARE(texts[0], std::string(kStatusAtStart));
    QCOMPARE(texts[1], std::string(kWaitingText));
    for (const char* t :
         {kSyncText, kHealthyText, kReliableText, "programming address 0", "programming address 32",
          "programming address 288", kProgrammingDoneText, "uploading address 0", "uploading address 256"})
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
    QVERIFY(!BarIsRed(form_->ProgressBar1));
    QCOMPARE(form_->statdetails->text(),
             QStringLiteral("300 bytes programmed and verified. ATtiny13, 1 KiB flash, 928 bytes below the loader."));
  }

  // The link test's two seconds count on the bar: its range is the test's time, and it
  // fills as the time passes.
  void linkTestShowsInTheBar() {
    StartSim("tiny13");
    form_->Edit1->setText(PutFile(*dir_, "flash.bin", KeepingTheLoader(64)));
    std::vector<int> values;
    bool rangeRight = true, formatRight = true;
    form_->onPump = [&] {
      if (form_->statlabel->text().startsWith(QString::fromLatin1(kLinkTestPrefix))) {
        values.push_back(form_->ProgressBar1->value());
        rangeRight = rangeRight && form_->ProgressBar1->minimum() == 0 && form_->ProgressBar1->maximum() == LinkTestMs;
        formatRight = formatRight && form_->ProgressBar1->text().startsWith(QStringLiteral("link test: "));
      }
    };
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();
    QCOMPARE(form_->statlabel->text(), QStringLiteral("deliriously happy!"));
    QVERIFY(values.size() >= 2);
    QVERIFY(rangeRight);
    QVERIFY(formatRight);
    QVERIFY(std::is_sorted(values.begin(), values.end()));
    QVERIFY(values.back() > values.front());
  }

  // A read-back that differs: the status says so, the bar turns red, and below it the
  // run's details: how many bytes differ, the first differing address and the bytes
  // written and read there. A good run afterwards puts the bar's colour back.
  void verifyErrorShowsItsDetails_data() {
    QTest::addColumn<QStringList>("faults");  // flash cells that read back wrong
    QTest::addColumn<QString>("details");
    // The image's byte at address a is a * 7 + 1; bit 8 of an answer is the even
    // address's lowest bit, bit 23 the odd one's highest.
    QTest::newRow("one byte") << QStringList{"flip-read:0x20"}
                              << "The flash read back differs from the image: 1 byte differs at 0x0020; first at "
                                 "0x0020: wrote 0xe1, read 0xe0. 300 bytes written, 300 read back and compared.";
    QTest::newRow("two blocks") << QStringList{"flip-read:0x100:23", "flip-read:0x42"}
                                << "The flash read back differs from the image: 2 bytes differ in 0x0042..0x0101; "
                                   "first at 0x0042: wrote 0xcf, read 0xce. 300 bytes written, 300 read back and "
                                   "compared.";
  }
  void verifyErrorShowsItsDetails() {
    QFETCH(QStringList, faults);
    QFETCH(QString, details);
    std::vector<TSimFault> parsed;
    for (const QString& f : faults) parsed.push_back(ParseSimFault(f.toStdString()));
    StartSim("tiny13", parsed);
    const std::string image = KeepingTheLoader(300);
    form_->Edit1->setText(PutFile(*dir_, "flash.bin", image));
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();
    QCOMPARE(form_->statlabel->text(), QStringLiteral("Verify error"));
    QCOMPARE(form_->StatusColour(), clLightRed);
    QVERIFY(FlashHolds(image));  // the flash is right; its read-back is not
    QVERIFY(BarIsRed(form_->ProgressBar1));
    QCOMPARE(form_->ProgressBar1->value(), form_->ProgressBar1->maximum());
    QCOMPARE(form_->ProgressBar1->text(), QStringLiteral("verify failed"));
    // The chip the loader answered as follows the end's details.
    QCOMPARE(form_->statdetails->text(),
             details + QStringLiteral(" ATtiny13, 1 KiB flash, 928 bytes below the loader."));
    QVERIFY2(DetailsFit(form_->statdetails), qPrintable(details));
    QVERIFY(form_->boxes.empty());

    // The same window, a device that reads back right: the next run starts afresh.
    sim_.reset();  // the run has closed the port
    StartSim("tiny13");
    form_->Button1->click();
    QCOMPARE(form_->statlabel->text(), QStringLiteral("deliriously happy!"));
    QVERIFY(!BarIsRed(form_->ProgressBar1));
    QCOMPARE(form_->statdetails->text(),
             QStringLiteral("300 bytes programmed and verified. ATtiny13, 1 KiB flash, 928 bytes below the loader."));
  }

  // A wrong answer: the bar turns red and says in which part, the details where the run
  // was and what came back there, with the advice of that part.
  void badResponseSaysWhere_data() {
    QTest::addColumn<QString>("device");  // the simulated device, its row chosen
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("details");  // how the details begin
    QTest::addColumn<QString>("seen");     // and what else they hold
    QTest::newRow("health check") << "tiny13"
                                  << "wrong-health" << false << "health check failed"
                                  << "The loader's answer to the health check is not the one expected "
                                     "(health answer 0x4657a5 where 0x5746a5 was expected): check the baud rate"
                                  << "Nothing was written.";
    QTest::newRow("finding the chip") << "tiny13"
                                      << "flip:5" << false << "health check failed"
                                      << "The loader's answers in the device detection are not the ones "
                                         "expected (the reads that find the chip: "
                                      << "check the baud rate, the bits, the drive characters and the receive mask";
    // The detection's 19 words follow the health check (words 2 to 4): the answer to
    // word 24 is the link test's first judged one.
    QTest::newRow("link test") << "nosafety16"
                               << "flip:24" << false << "link test failed"
                               << "An answer in the link test was wrong after "
                               << " was expected in batch 1, word 2 of 20): the line is not reliable at these "
                                  "settings. Nothing was written.";
    QTest::newRow("verify") << "tiny13"
                            << "flip-read:0x42:2" << false << "verify failed"
                            << "The loader did not answer every read of the block at verify address 0x0040: the "
                               "answer for 0x0042 has status byte 0xa1 where 0xa5 was expected"
                            << "; 300 bytes had been written.";
    QTest::newRow("upload") << "tiny13"
                            << "flip-read:0x82:2" << true << "upload failed"
                            << "The loader did not answer every read of the block at upload address 0x0080: the "
                               "answer for 0x0082 has status byte 0xa1 where 0xa5 was expected"
                            << "; nothing was saved.";
  }
  void badResponseSaysWhere() {
    QFETCH(QString, device);
    QFETCH(QString, fault);
    QFETCH(bool, upload);
    QFETCH(QString, bar);
    QFETCH(QString, details);
    QFETCH(QString, seen);
    StartSim(device.toStdString(), {ParseSimFault(fault.toStdString())});
    form_->Edit1->setText(PutFile(*dir_, "flash.bin", KeepingTheLoader(300)));
    form_->uploadb->setChecked(upload);
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();
    QCOMPARE(form_->statlabel->text(), QString::fromLatin1(kBadResponseText));
    QVERIFY(BarIsRed(form_->ProgressBar1));
    QCOMPARE(form_->ProgressBar1->text(), bar);
    const QString text = form_->statdetails->text();
    QVERIFY2(text.startsWith(details) && text.contains(seen), qPrintable(text));
    QVERIFY2(DetailsFit(form_->statdetails), qPrintable(text));
    QVERIFY(form_->dialogs.empty());  // an upload that failed asks for no file
  }

  // The device goes away in the middle of programming, or its loader starts again and
  // no longer answers: the details say where, what came back, and that part of the
  // image had been written.
  void deviceLostMidRun_data() {
    QTest::addColumn<bool>("unplug");  // else the loader is reset
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("seen");
    QTest::newRow("unplugged") << true << QString::fromLatin1(kPortLostText) << "The port \"%1\" failed at "
                               << ": the serial port was lost (";
    QTest::newRow("loader reset") << false << QString::fromLatin1(kBadResponseText)
                                  << "The loader did not answer every read of the block at verify address 0x0000: "
                                  << "the echo came back as sent, so nothing answered; ";
  }
  void deviceLostMidRun() {
    QFETCH(bool, unplug);
    QFETCH(QString, status);
    QFETCH(QString, details);
    QFETCH(QString, seen);
    StartSim("tiny85");
    form_->Edit1->setText(PutFile(*dir_, "flash.bin", KeepingTheLoader(2000)));
    bool done = false;
    form_->onProgress = [&](TPhase phase, uint32_t at, uint32_t) {
      if (done || phase != TPhase::Programming || at < 1000) return;
      done = true;
      if (unplug)
        sim_->Stop();
      else
        sim_->Reset();
    };
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();
    QVERIFY(done);
    QCOMPARE(form_->statlabel->text(), status);
    QVERIFY(BarIsRed(form_->ProgressBar1));
    const QString text = form_->statdetails->text();
    const QString begins = details.contains("%1") ? details.arg(form_->comdevice->text()) : details;
    QVERIFY2(text.startsWith(begins) && text.contains(seen) &&
                 text.endsWith(
                     QStringLiteral(" bytes had been written. ATtiny85, 8 KiB flash, 8064 bytes below the loader.")),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("nothing was written")), qPrintable(text));
    QVERIFY2(DetailsFit(form_->statdetails), qPrintable(text));
  }

  // The Intel HEX file has a checksum error: the run asks once, at Arm. OK programs its
  // records; Cancel ends the run "aborted" before the port is opened, where the file's
  // text would otherwise have been taken as the image.
  void checksumPromptInARun_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
  }
  void checksumPromptInARun() {
    QFETCH(bool, ok);
    StartSim("tiny13");
    const std::string fresh = KeepingTheLoader(2);
    const std::string hex = Record(0, fresh) + Record(2, "\x01\x02\x03\x04", 1) + ":00000001FF\n";
    form_->answerBox = [ok](const TShownBox&) { return int(ok ? QMessageBox::Ok : QMessageBox::Cancel); };
    form_->Edit1->setText(PutFile(*dir_, "bad.hex", hex));
    QCOMPARE(form_->boxes.size(), size_t(1));  // the field's own measuring asks too
    form_->boxes.clear();
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();

    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->boxes[0].caption, QStringLiteral("HEX loader"));
    const std::vector<std::string> texts = form_->StatusTexts();
    QCOMPARE(ContainsPrefix(texts, kProgrammingPrefix), ok);
    if (ok) {
      QCOMPARE(form_->statlabel->text(), QStringLiteral("deliriously happy!"));
      QVERIFY(FlashHolds(fresh + "\x01\x02\x03\x04"));  // the records, not the text
    } else {
      QCOMPARE(form_->statlabel->text(), QStringLiteral("aborted"));
      QCOMPARE(form_->StatusColour(), clBtnFace);
      QVERIFY((texts == std::vector<std::string>{kStatusAtStart, kAbortedText}));  // at Arm
      QCOMPARE(int(sim_->Flash()[2]), 0xFF);
      QVERIFY(!BarIsRed(form_->ProgressBar1));
      QVERIFY(form_->statdetails->text().contains(QStringLiteral("nothing was written")));
    }
    QVERIFY(form_->Button1->isEnabled());
  }

  // The field edited during the run to a text that does not convert: the label says so
  // in red, with no box, and the run, whose image the field no longer gives, ends before
  // anything is written.
  void fieldEditedToAnErrorDuringARun() {
    StartSim("tiny13");
    const std::vector<uint8_t> fresh = sim_->Flash();
    form_->Edit1->setText(PutFile(*dir_, "flash.bin", KeepingTheLoader(100)));
    bool edited = false;
    form_->onPump = [&] {
      if (edited) return;
      edited = true;
      form_->Edit1->setText(QStringLiteral("$FILLBYTE 1$0 1"));
    };
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();
    QVERIFY(edited);
    QVERIFY(form_->boxes.empty());
    QCOMPARE(form_->Label4->text(), QStringLiteral("'1$0' is not a valid integer value"));
    QCOMPARE(form_->statlabel->text(), QString::fromLatin1(kFileChangedText));
    QVERIFY(sim_->Flash() == fresh);
    QVERIFY(BarIsRed(form_->ProgressBar1));
    QVERIFY(form_->statdetails->text().contains(QStringLiteral("nothing was written")));
  }

  // A fill form that does not convert: no box while it is typed, but the run that reads
  // it shows the error in its box, as ever.
  void fillFormErrorInARunIsABox() {
    StartSim("tiny13");
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 1$0 1"));
    QVERIFY(form_->boxes.empty());
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();
    QCOMPARE(form_->boxes.size(), size_t(1));
    QCOMPARE(form_->boxes[0].text, QStringLiteral("'1$0' is not a valid integer value"));
    QVERIFY(BarIsRed(form_->ProgressBar1));
    QCOMPARE(form_->statdetails->text(), QStringLiteral("'1$0' is not a valid integer value Nothing was written."));
    QVERIFY(form_->Button1->isEnabled());
  }

  // A flash file that yields nothing stops the run at Arm, before the port opens, also on
  // a row without a safety limit (where nothing else would catch it).
  void flashThatYieldsNothing_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("file");  // written with content, or none
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << "nosafety16"
                                  << "" << QByteArray() << "%1/none.hex"
                                  << "No such file or directory";
    QTest::newRow("empty file") << "nosafety16"
                                << "empty.bin" << QByteArray() << "%1"
                                << "is an empty file";
    QTest::newRow("end record only") << "nosafety16"
                                     << "end.hex" << QByteArray(":00000001FF\n") << "%1"
                                     << "holds no data";
    QTest::newRow("names no file") << "nosafety32"
                                   << "" << QByteArray() << "$ABSOLUTE"
                                   << "names no file";
    QTest::newRow("fill of nothing") << "tiny13"
                                     << "" << QByteArray() << "$FILLBYTE 0 0"
                                     << "count";
  }
  void flashThatYieldsNothing() {
    QFETCH(QString, device);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, spec);
    QFETCH(QString, reason);
    StartSim(device.toStdString());
    const std::vector<uint8_t> before = sim_->Flash();
    QString path = QString::fromStdString(dir_->Path().string());
    if (!file.isEmpty()) path = PutFile(*dir_, file, content.toStdString());
    form_->Edit1->setText(spec.contains("%1") ? spec.arg(path) : spec);
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();

    QCOMPARE(form_->statlabel->text(), QStringLiteral("Nothing to program"));
    QCOMPARE(form_->StatusColour(), clLightRed);
    QVERIFY(form_->boxes.empty());
    const QString details = form_->statdetails->text();
    QVERIFY2(details.startsWith(QStringLiteral("Nothing was written: ")) && details.contains(reason),
             qPrintable(details));
    QVERIFY(!ContainsPrefix(form_->StatusTexts(), kProgrammingPrefix));
    QVERIFY(!ContainsPrefix(form_->StatusTexts(), kWaitingText));  // stopped at Arm
    QVERIFY(sim_->Flash() == before);
    QVERIFY(BarIsRed(form_->ProgressBar1));
    QCOMPARE(form_->ProgressBar1->text(), QStringLiteral("stopped before writing"));
    QVERIFY(form_->Button1->isEnabled());
  }

  // The loader's answers prove another tiny than the chosen row: the run stops before
  // writing (or reading) and the details name the device that answered. A row without a
  // safety limit is taken as it says where its pages are the chip's, or where the loader
  // answers as no chip, and stops where they are not; the right row goes on.
  void anotherDeviceAnswered_data() {
    QTest::addColumn<QString>("device");  // the simulated device
    QTest::addColumn<int>("row");         // the chosen row
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("answered");  // the item the details name, or empty: no stop
    QTest::addColumn<QString>("why");       // more the details say
    QTest::newRow("tiny85 on the tiny13 row") << "tiny85" << 0 << false << "8K-128  Tiny85"
                                              << "";
    QTest::newRow("upload") << "tiny45" << 1 << true << "4K-128  Tiny45"
                            << "";
    QTest::newRow("the right row") << "tiny13" << 0 << false << ""
                                   << "";
    QTest::newRow("no safety row") << "tiny85" << 5 << false << ""
                                   << "";
    QTest::newRow("no safety row, smaller pages") << "tiny85" << 4 << false << "8K-128  Tiny85"
                                                  << "the loader answers as an ATtiny85, whose pages are 32 words";
    QTest::newRow("no safety row, larger pages") << "tiny13" << 6 << false << "1K-96   Tiny13"
                                                 << "the loader answers as an ATtiny13, whose pages are 16 words";
    QTest::newRow("no safety row, no chip") << "nosafety16" << 4 << false << ""
                                            << "";
  }
  void anotherDeviceAnswered() {
    QFETCH(QString, device);
    QFETCH(int, row);
    QFETCH(bool, upload);
    QFETCH(QString, answered);
    QFETCH(QString, why);
    StartSim(device.toStdString());
    form_->SetItemIndex(row);
    const std::vector<uint8_t> before = sim_->Flash();
    const std::string image = KeepingTheLoader(100);
    form_->Edit1->setText(PutFile(*dir_, "flash.bin", image));
    form_->uploadb->setChecked(upload);
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();

    QVERIFY(form_->boxes.empty());
    if (!answered.isEmpty()) {
      QCOMPARE(form_->statlabel->text(), QString::fromLatin1(kWrongDeviceText));
      QCOMPARE(form_->StatusColour(), clLightRed);
      QVERIFY(sim_->Flash() == before);
      QVERIFY(form_->dialogs.empty());  // no save dialog either
      const QString details = form_->statdetails->text();
      QVERIFY2(details.contains(QStringLiteral("AT") + device) && details.contains(answered) &&
                   details.contains(QString::fromUtf8(DeviceTable[size_t(row)].itemText)) && details.contains(why),
               qPrintable(details));
      QVERIFY(BarIsRed(form_->ProgressBar1));
    } else {
      QCOMPARE(form_->statlabel->text(), QString::fromLatin1(kHappyText));
      QVERIFY(FlashHolds(image));
    }
  }

  // An image prepared for the loader whose word below the loader starts the application
  // on a word it leaves erased: the window programs prepared images as they are, and the
  // run refuses this one after finding the chip, before anything is written.
  void preparedImageStartingOnErasedFlash() {
    StartSim("tiny85");
    const TDeviceProfile& layout = *FindDevice("tiny85");
    std::string image = KeepingTheLoader(64);
    image.resize(layout.LoaderStart(), '\xFF');
    const uint16_t jump = RelativeJump(layout, layout.JumpWord(), 0x1000);
    image[layout.JumpWord()] = static_cast<char>(jump & 0xFF);
    image[layout.JumpWord() + 1] = static_cast<char>(jump >> 8);
    const std::vector<uint8_t> before = sim_->Flash();
    form_->Edit1->setText(PutFile(*dir_, "prepared.bin", image));
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();

    QCOMPARE(form_->boxes.size(), size_t(1));
    QVERIFY2(form_->boxes[0].text.contains(QStringLiteral("starts the application at byte 0x1000, an erased word")),
             qPrintable(form_->boxes[0].text));
    QVERIFY(!ContainsPrefix(form_->StatusTexts(), kLinkTestPrefix));
    QVERIFY(sim_->Flash() == before);
    QVERIFY(form_->Button1->isEnabled());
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
    // The longest details the window gives still show whole.
    const QString details = form_->statdetails->text();
    // The advice is the window's: its "program as it is" box, no command line.
    QVERIFY2(details.contains(QStringLiteral("Untick \"program as it is\" for an avr-gcc application, or choose one "
                                             "made for the tiny13's loader.")),
             qPrintable(details));
    QVERIFY2(!details.contains(QStringLiteral("fenwo-loader")), qPrintable(details));
    QVERIFY2(DetailsFit(form_->statdetails), qPrintable(details));
  }

  // An image too big for the row chosen is refused before anything is written, with
  // the window's advice: the device type that takes it, or detection; not -p.
  void tooBigForTheRowChosenNamesTheDeviceTypeChoice() {
    StartSim("tiny13");
    const std::vector<uint8_t> before = sim_->Flash();
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 2000 $FF"));
    BoundTheRun(std::chrono::seconds(60));
    form_->Button1->click();
    const QString details = form_->statdetails->text();
    const QString advice = QStringLiteral(
                               "2000 bytes do not fit the tiny13's 928; choose \"%1\" or \"detect from the "
                               "loader\" as the device type")
                               .arg(QString::fromUtf8(DeviceTable[size_t(DeviceIndexOf("tiny45"))].itemText));
    QVERIFY2(details.contains(advice), qPrintable(details));
    QVERIFY2(!details.contains(QStringLiteral("-p ")), qPrintable(details));
    QVERIFY(sim_->Flash() == before);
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
    const QString typed = QString::fromStdString(*dir_ / "upload");  // .hex is added
    form_->dialogAnswers.push_back(confirm ? std::optional<QString>(typed) : std::nullopt);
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
    QVERIFY(!QFile::exists(typed));
    QVERIFY(!BarIsRed(form_->ProgressBar1));
    // Where the file went, or that it went nowhere.
    QCOMPARE(form_->statdetails->text(),
             (confirm ? QStringLiteral("Saved as \"%1\".").arg(out)
                      : QStringLiteral("The flash was read but not saved: the save dialog was cancelled.")) +
                 QStringLiteral(" ATtiny13, 1 KiB flash, 928 bytes below the loader."));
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
    StartSim("tiny13", {ParseSimFault("absent")});
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 2 0"));
    int pumps = 0;
    bool pressed = false;
    form_->onPump = [&] {
      ++pumps;
      if (pumps == 3) {
        form_->Edit3->setText(QStringLiteral("zz"));
        form_->Button3->click();                                 // "default" during the run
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
    for (size_t i = 0; i + 1 < colours.size(); ++i) QCOMPARE(colours[i], i % 2 == 0 ? clWaitingA : clWaitingB);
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
    // Arm only put the window's first text back.
    QCOMPARE(form_->statusChanges.size(), size_t(1));
    QCOMPARE(form_->statusChanges[0].text, std::string(kStatusAtStart));
    QVERIFY(form_->Button1->isEnabled());
    QVERIFY(!form_->RunActive());
  }

  // Closing the window in the middle of a run asks the run to stop and closes the
  // window once the run has ended.
  void closeDuringARun() {
    StartSim("tiny13", {ParseSimFault("absent")});
    form_->Edit1->setText(QStringLiteral("$FILLBYTE 2 0"));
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
