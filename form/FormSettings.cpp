// The window's settings between starts: every field a run reads, the device type, the
// upload and as-is boxes and the reset line, kept in a settings store.

#include <system_error>
#include <vector>

#include "form/FormCore.h"
#include "form/FormFiles.h"
#include "form/SettingKeys.h"
#include "line/SettingChecks.h"

namespace fenwo {

namespace {

// The flash field as it is kept: a file that is there by the name typed goes in with
// its whole path, so that the next start names the same file whatever folder it is
// made from. A directive stays as typed.
std::string KeptFlashText(const std::string& text) {
  if (text.find('$') != std::string::npos || !IsFile(text)) return text;
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(FormPath(text), error);
  return error ? text : FormPathText(whole.lexically_normal());
}

// Why a kept text could not have been typed into its field; empty when it could.
std::string NotAFieldText(const std::string& text) {
  return IsFieldText(text) ? std::string() : "not one line of UTF-8 text";
}

}  // namespace

void TFormCore::RestoreSettings(const TSettingsStore& store) {
  Guarded([&] {
    // A store that could not be read says so once and gives no values.
    if (const std::string note = store.LoadNote(); !note.empty()) view_.Note(note);
    // Each value is checked as the field's typed text is checked before a run; one that
    // fails keeps the window's default, and one note names them all.
    std::vector<std::string> refused;
    const auto take = [&](const char* key, auto&& problemOf) -> std::optional<std::string> {
      std::optional<std::string> value = store.Value(key);
      if (!value) return std::nullopt;
      std::string problem = NotAFieldText(*value);
      if (problem.empty()) problem = problemOf(*value);
      if (problem.empty()) return value;
      refused.push_back(std::string(key) + ": " + problem);
      return std::nullopt;
    };
    const auto anyText = [](const std::string&) { return std::string(); };

    if (auto port = take(kPortKey, anyText)) view_.SetFieldText(TField::comdevice, *port);
    for (const TFieldKey& k : kFieldKeys) {
      const auto value = take(k.key, [&k](const std::string& text) { return SettingProblem(k.setting, text); });
      if (value) view_.SetFieldText(k.field, *value);
    }
    // A name the device table does not hold (a file from another version) keeps the
    // window's default.
    // The device type is kept by its name, so a row keeps its meaning whatever items come
    // before it on screen.
    const auto device = take(kDeviceKey, [](const std::string& text) {
      return text == kDetectValue || DeviceIndexOf(text) >= 0 ? std::string()
                                                              : "'" + text + "' is no device of the device table";
    });
    if (device) view_.SetItemIndex(*device == kDetectValue ? kDetectItem : DeviceIndexOf(*device));
    const auto boolean = [](const std::string& text) {
      return text == "true" || text == "false" ? std::string() : "'" + text + "' is neither true nor false";
    };
    if (const auto upload = take(kUploadKey, boolean)) view_.SetChecked(TCheck::uploadb, *upload == "true");
    if (const auto asIs = take(kAsIsKey, boolean)) view_.SetChecked(TCheck::asIs, *asIs == "true");
    TResetLine reset = TResetLine::None;
    const auto resetValue = take(kResetKey, [&reset](const std::string& text) {
      return ParseResetLine(text, reset) ? std::string() : "'" + text + "' is none of none, dtr and rts";
    });
    if (resetValue) view_.SetResetChoice(reset);
    const auto flash = take(kFlashKey, anyText);
    if (!refused.empty()) {
      std::string note = "the window's settings in " + store.Where() + ": ";
      for (size_t i = 0; i < refused.size(); ++i) note += (i ? "; " : "") + refused[i];
      view_.Note(note + "; the window's defaults stand for these");
    }
    // Last: measuring the flash file may ask about its checksum errors.
    if (flash) SetFlashText(*flash);
  });
}

bool TFormCore::SaveSettings(TSettingsStore& store) {
  store.SetValue(kFlashKey, KeptFlashText(view_.FieldText(TField::Edit1)));
  // What PointAtSimulatedDevice set is for that start only; the stored port and device
  // type stay, unless the user chose others meanwhile.
  const std::string port = view_.FieldText(TField::comdevice);
  if (simulatedPort_.empty() || port != simulatedPort_) store.SetValue(kPortKey, port);
  for (const TFieldKey& k : kFieldKeys) store.SetValue(k.key, view_.FieldText(k.field));
  const int row = view_.ItemIndex();
  if (simulatedRow_ < 0 || row != simulatedRow_) {
    const bool isRow = row >= 0 && row < static_cast<int>(DeviceTable.size());
    store.SetValue(kDeviceKey, isRow ? DeviceTable[static_cast<size_t>(row)].name : kDetectValue);
  }
  store.SetValue(kUploadKey, view_.Checked(TCheck::uploadb) ? "true" : "false");
  store.SetValue(kAsIsKey, view_.Checked(TCheck::asIs) ? "true" : "false");
  store.SetValue(kResetKey, ResetLineName(view_.ResetChoice()));
  std::string error;
  if (store.Save(error)) return true;
  // The window is closing: a note is the one place left to say it.
  view_.Note("cannot save the window's settings to " + store.Where() + ": " + error);
  return false;
}

void TFormCore::KeepSettingsIn(std::unique_ptr<TSettingsStore> store) {
  store_ = std::move(store);
  if (store_) RestoreSettings(*store_);
}

void TFormCore::PointAtSimulatedDevice(const std::string& path, int row) {
  simulatedPort_ = path;
  simulatedRow_ = row;
  view_.SetFieldText(TField::comdevice, path);
  view_.SetItemIndex(row);
}

}  // namespace fenwo
