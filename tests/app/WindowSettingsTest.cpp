// The window's settings between starts: saved when it closes, restored at the next
// start, and what --simulate pointed at kept out of them.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QtTest>

#include <memory>

#include "download/DownloadRun.h"
#include "line/DefaultSettings.h"
#include "tests/app/TestForm.h"

using namespace fenwo;

namespace {

// Every remembered field with a value other than its default.
struct TTyped {
  QString flash, port, baud, bits, drive0, drive1, receiveMask, timeout, syncKey;
  int row;
  bool upload;
};

void Type(TForm1& form, const TTyped& t) {
  form.Edit1->setText(t.flash);
  form.comdevice->setText(t.port);
  form.combaud->setText(t.baud);
  form.combits->setText(t.bits);
  form.drivemask0->setText(t.drive0);
  form.drivemask1->setText(t.drive1);
  form.receivebitno->setText(t.receiveMask);
  form.timeoutv->setText(t.timeout);
  form.Edit3->setText(t.syncKey);
  form.SetItemIndex(t.row);
  form.uploadb->setChecked(t.upload);
}

void Compare(const TForm1& form, const TTyped& t) {
  QCOMPARE(form.Edit1->text(), t.flash);
  QCOMPARE(form.comdevice->text(), t.port);
  QCOMPARE(form.combaud->text(), t.baud);
  QCOMPARE(form.combits->text(), t.bits);
  QCOMPARE(form.drivemask0->text(), t.drive0);
  QCOMPARE(form.drivemask1->text(), t.drive1);
  QCOMPARE(form.receivebitno->text(), t.receiveMask);
  QCOMPARE(form.timeoutv->text(), t.timeout);
  QCOMPARE(form.Edit3->text(), t.syncKey);
  QCOMPARE(form.ItemIndex(), t.row);
  QCOMPARE(form.uploadb->isChecked(), t.upload);
}

}  // namespace

class WindowSettingsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TTempDir> dir_;
  QString ini_;

  // One start of the window on the test's settings file: made, shown, restored.
  std::unique_ptr<TTestForm> Start() {
    auto form = std::make_unique<TTestForm>();
    form->show();
    form->KeepSettingsIn(ini_);
    return form;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<TTempDir>();
    ini_ = QString::fromStdString(*dir_ / "fenwo-loader.ini");
  }
  void cleanup() { dir_.reset(); }

  // Nothing stored yet: the window's defaults, and nothing written until it closes.
  void firstStartHasTheDefaults() {
    auto form = Start();
    QCOMPARE(form->Edit1->text(), QStringLiteral("Edit1"));
    QCOMPARE(form->Label4->text(), QStringLiteral(".........."));
    QCOMPARE(form->comdevice->text(), QString::fromLatin1(kDefaultPort));
    QCOMPARE(form->ItemIndex(), kDefaultDeviceIndex);
    QVERIFY(!QFile::exists(ini_));
  }

  void settingsSurviveARestart() {
    const QString flash = PutFile(*dir_, "app.bin", std::string(70, 'a'));
    const TTyped typed{flash, "/dev/ttyACM3", "57600", "6", "F0", "FC", "04", "120", "123ABC", 2, true};
    {
      auto form = Start();
      Type(*form, typed);
      QVERIFY(form->close());
    }
    QVERIFY(QFile::exists(ini_));
    auto form = Start();
    Compare(*form, typed);
    QCOMPARE(form->Label4->text(), QStringLiteral("70 bytes flash used"));  // measured at start
    // Unticked and the first row again: those survive too.
    const TTyped again{"$FILLBYTE 16 $FF", "/dev/ttyUSB1", "9600", "5", "FE", "FF", "02", "50", "C35A69", 0, false};
    Type(*form, again);
    QVERIFY(form->close());
    form = Start();
    Compare(*form, again);
    QCOMPARE(form->Label4->text(), QStringLiteral("16 bytes flash used"));
  }

  // A file named relative to the folder the window was started from is kept with its
  // whole path; the field shows it as typed meanwhile. Directives and names of no file
  // stay as they are.
  void flashFileIsKeptWithItsWholePath() {
    const QString whole = PutFile(*dir_, "rel.bin", std::string(9, 'r'));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QString::fromStdString(dir_->Path().string())));
    for (const auto& [typed, kept] : std::vector<std::pair<QString, QString>>{
             {"rel.bin", whole}, {"$FILLBYTE 4 1", "$FILLBYTE 4 1"}, {"none.hex", "none.hex"}}) {
      auto form = Start();
      form->Edit1->setText(typed);
      QCOMPARE(form->Edit1->text(), typed);
      QVERIFY(form->close());
      QSettings stored(ini_, QSettings::IniFormat);
      QCOMPARE(stored.value(QStringLiteral("window/flash")).toString(), kept);
    }
    QVERIFY(QDir::setCurrent(before));
  }

  // A window that is only destroyed (no close) keeps nothing; one made without a
  // settings file never writes one.
  void onlyClosingSaves() {
    {
      auto form = Start();
      form->combaud->setText(QStringLiteral("1200"));
    }
    QVERIFY(!QFile::exists(ini_));
    {
      TTestForm plain;
      plain.show();
      plain.combaud->setText(QStringLiteral("1200"));
      QVERIFY(plain.close());
    }
    QVERIFY(!QFile::exists(ini_));
  }

  // --simulate points the port and the device type at the simulated device for that
  // start only: the stored ones stay, unless the user chose others meanwhile.
  void simulatedDeviceIsNotSaved() {
    {
      auto form = Start();
      form->comdevice->setText(QStringLiteral("/dev/ttyUSB3"));
      form->SetItemIndex(1);
      QVERIFY(form->close());
    }
    {
      auto form = Start();
      form->PointAtSimulatedDevice(QStringLiteral("/dev/pts/42"), 3);
      QCOMPARE(form->comdevice->text(), QStringLiteral("/dev/pts/42"));
      QCOMPARE(form->ItemIndex(), 3);
      form->combaud->setText(QStringLiteral("38400"));  // the rest is saved as ever
      QVERIFY(form->close());
    }
    QSettings stored(ini_, QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("window/port")).toString(), QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(stored.value(QStringLiteral("window/deviceType")).toString(), QStringLiteral("tiny25"));
    QCOMPARE(stored.value(QStringLiteral("window/baud")).toString(), QStringLiteral("38400"));
    {
      auto form = Start();
      form->PointAtSimulatedDevice(QStringLiteral("/dev/pts/43"), 3);
      form->comdevice->setText(QStringLiteral("/dev/ttyACM9"));  // chosen by the user
      form->SetItemIndex(6);
      QVERIFY(form->close());
    }
    auto form = Start();
    QCOMPARE(form->comdevice->text(), QStringLiteral("/dev/ttyACM9"));
    QCOMPARE(form->ItemIndex(), 6);
  }

  // What another version wrote, or a hand-edited file: a value the field would refuse
  // if it were typed (a device name the table does not hold, a baud rate that is no
  // number) keeps the window's default, and one note names them; the flash field goes in
  // as it is, and its label says what is wrong with it.
  void oddValuesInTheFile() {
    {
      QSettings stored(ini_, QSettings::IniFormat);
      stored.setValue(QStringLiteral("window/deviceType"), QStringLiteral("tiny2313"));
      stored.setValue(QStringLiteral("window/baud"), QStringLiteral("fast"));
      stored.setValue(QStringLiteral("window/flash"), QStringLiteral("$FILLBYTE 1$0 1"));
      stored.setValue(QStringLiteral("window/upload"), QStringLiteral("maybe"));
    }
    auto form = Start();
    QCOMPARE(form->ItemIndex(), kDefaultDeviceIndex);
    QCOMPARE(form->combaud->text(), QString::fromLatin1(kDefaultBaud));
    QCOMPARE(form->Edit1->text(), QStringLiteral("$FILLBYTE 1$0 1"));
    QCOMPARE(form->Label4->text(), QStringLiteral("'1$0' is not a valid integer value"));
    QVERIFY(form->boxes.empty());
    QVERIFY(!form->uploadb->isChecked());
    QCOMPARE(form->notes.size(), size_t(1));
    for (const char* named : {"baud: 'fast' is not a baud rate", "deviceType: 'tiny2313'", "upload: 'maybe'"})
      QVERIFY2(form->notes[0].find(named) != std::string::npos, form->notes[0].c_str());
    QCOMPARE(form->comdevice->text(), QString::fromLatin1(kDefaultPort));  // not stored: default
  }

  // The user's file is the INI file of the configuration folder (the tests run with a
  // folder of their own there).
  void userFileIsInTheConfigurationFolder() {
    const QString file = TForm1::UserSettingsFile();
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/.config");
    QCOMPARE(file, folder + QStringLiteral("/fenwo-loader/fenwo-loader.ini"));
  }
};

QTEST_MAIN(WindowSettingsTest)
#include "WindowSettingsTest.moc"
