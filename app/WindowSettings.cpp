// The window's settings between starts: every field a run reads, the device type and
// the upload box, in an INI file.

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>

#include <cstdio>

#include "app/Unit1.h"

namespace fenwo {

namespace {

constexpr const char* kGroup = "window";
constexpr const char* kFlashKey = "flash";
constexpr const char* kPortKey = "port";
constexpr const char* kDeviceKey = "deviceType";  // the device table's name: "tiny85"
constexpr const char* kUploadKey = "upload";

struct TFieldKey {
  const char* key;
  QLineEdit* TForm1::*field;
};
// The fields kept as typed; the flash field and the port have their own rules.
constexpr TFieldKey kFieldKeys[] = {
    {"baud", &TForm1::combaud},
    {"bits", &TForm1::combits},
    {"drive0", &TForm1::drivemask0},
    {"drive1", &TForm1::drivemask1},
    {"receiveMask", &TForm1::receivebitno},
    {"timeout", &TForm1::timeoutv},
    {"syncKey", &TForm1::Edit3},
};

// The flash field as it is kept: a file that is there by the name typed goes in with
// its whole path, so that the next start names the same file whatever folder it is
// made from. A directive stays as typed.
QString KeptFlashText(const QString& text) {
  if (text.contains(QLatin1Char('$'))) return text;
  const QFileInfo file(text);
  return file.isFile() ? file.absoluteFilePath() : text;
}

}  // namespace

QString TForm1::UserSettingsFile() {
  const QSettings user(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                       QString::fromLatin1(kSettingsApplication));
  return user.fileName();
}

void TForm1::RestoreSettings(QSettings& settings) {
  settings.beginGroup(QString::fromLatin1(kGroup));
  const auto restore = [&](const char* key, QLineEdit* field) {
    const QVariant value = settings.value(QString::fromLatin1(key));
    if (value.isValid()) field->setText(value.toString());
  };
  restore(kPortKey, comdevice);
  for (const TFieldKey& k : kFieldKeys) restore(k.key, this->*k.field);
  // A name the device table does not hold (a file from another version) keeps the
  // window's default.
  const QString device = settings.value(QString::fromLatin1(kDeviceKey)).toString();
  const int row = DeviceIndexOf(device.toStdString());
  if (row >= 0) SetItemIndex(row);
  // The box is written as true or false; anything else leaves it as it was.
  const QString upload = settings.value(QString::fromLatin1(kUploadKey)).toString();
  if (upload == QLatin1String("true") || upload == QLatin1String("false")) {
    uploadb->setChecked(upload == QLatin1String("true"));
  }
  // Last: measuring the flash file may ask about its checksum errors.
  restore(kFlashKey, Edit1);
  settings.endGroup();
}

void TForm1::SaveSettings(QSettings& settings) const {
  settings.beginGroup(QString::fromLatin1(kGroup));
  settings.setValue(QString::fromLatin1(kFlashKey), KeptFlashText(Edit1->text()));
  // What --simulate pointed at is for that start only; the stored port and device
  // type stay, unless the user chose others meanwhile.
  if (simulatedPort_.isEmpty() || comdevice->text() != simulatedPort_) {
    settings.setValue(QString::fromLatin1(kPortKey), comdevice->text());
  }
  for (const TFieldKey& k : kFieldKeys) {
    settings.setValue(QString::fromLatin1(k.key), (this->*k.field)->text());
  }
  const int row = ItemIndex();
  if (row >= 0 && (simulatedRow_ < 0 || row != simulatedRow_)) {
    settings.setValue(QString::fromLatin1(kDeviceKey), QString::fromLatin1(DeviceTable[static_cast<size_t>(row)].name));
  }
  settings.setValue(QString::fromLatin1(kUploadKey), uploadb->isChecked());
  settings.endGroup();
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    // The window is closing: the terminal that started it is the one place left.
    std::fprintf(stderr, "fenwo-loader: cannot save the window's settings to %s\n",
                 settings.fileName().toLocal8Bit().constData());
  }
}

void TForm1::KeepSettingsIn(const QString& iniFile) {
  settingsFile_ = iniFile;
  QSettings settings(iniFile, QSettings::IniFormat);
  RestoreSettings(settings);
}

void TForm1::PointAtSimulatedDevice(const QString& path, int row) {
  simulatedPort_ = path;
  simulatedRow_ = row;
  comdevice->setText(path);
  SetItemIndex(row);
}

}  // namespace fenwo
