#pragma once
// What the window keeps between starts, by key, and how it names the fields the run
// reads in its messages.

#include <array>

#include "form/FormView.h"
#include "line/Front.h"

namespace fenwo {

// The keys of the settings store.
inline constexpr const char* kFlashKey = "flash";
inline constexpr const char* kPortKey = "port";
inline constexpr const char* kDeviceKey = "deviceType";  // the device table's name: "tiny85"
inline constexpr const char* kUploadKey = "upload";      // "true" or "false"
inline constexpr const char* kAsIsKey = "asIs";          // "true" or "false"
inline constexpr const char* kResetKey = "reset";        // "none", "dtr" or "rts", as --reset takes
// The device type's value for "detect from the loader" (as `-p auto` names it).
inline constexpr const char* kDetectValue = "auto";

// The fields kept as typed, each checked as the run reads it; the flash field and the
// port have their own rules.
struct TFieldKey {
  const char* key;
  TSetting setting;
  TField field;
};
inline constexpr std::array<TFieldKey, 7> kFieldKeys = {{
    {"baud", TSetting::combaud, TField::combaud},
    {"bits", TSetting::combits, TField::combits},
    {"drive0", TSetting::drivemask0, TField::drivemask0},
    {"drive1", TSetting::drivemask1, TField::drivemask1},
    {"receiveMask", TSetting::receivebitno, TField::receivebitno},
    {"timeout", TSetting::timeoutv, TField::timeoutv},
    {"syncKey", TSetting::Edit3, TField::Edit3},
}};

// The settings checked before the port opens, in the order of the window's fields.
inline constexpr std::array<TSetting, 7> kCheckedSettings = {
    TSetting::combaud,      TSetting::combits,  TSetting::drivemask0, TSetting::drivemask1,
    TSetting::receivebitno, TSetting::timeoutv, TSetting::Edit3,
};

// A field as the window's messages name it, after its label.
constexpr const char* SettingCaption(TSetting setting) {
  switch (setting) {
    case TSetting::Edit1: return "Flash";
    case TSetting::comdevice: return "Device name";
    case TSetting::combaud: return "Baud rate";
    case TSetting::combits: return "Bits";
    case TSetting::drivemask0: return "Drive 0";
    case TSetting::drivemask1: return "Drive 1";
    case TSetting::receivebitno: return "Receive mask";
    case TSetting::timeoutv: return "Timeout";
    case TSetting::Edit3: return "Sync key";
  }
  return "";
}

}  // namespace fenwo
