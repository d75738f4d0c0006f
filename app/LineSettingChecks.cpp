#include "app/LineSettingChecks.h"

#include "line/SettingChecks.h"

namespace fenwo {

std::string CheckLineSettings(TLineSettings& settings) {
  struct TOption {
    const char* option;
    TSetting setting;
    std::string* text;
  };
  const TOption options[] = {
      {"--baud", TSetting::combaud, &settings.baud},
      {"--bits", TSetting::combits, &settings.bits},
      {"--drive0", TSetting::drivemask0, &settings.drive0},
      {"--drive1", TSetting::drivemask1, &settings.drive1},
      {"--receive-mask", TSetting::receivebitno, &settings.receiveMask},
      {"--sync-key", TSetting::Edit3, &settings.syncKey},
      {"--timeout", TSetting::timeoutv, &settings.timeout},
  };
  for (const TOption& o : options) {
    if (const std::string problem = SettingProblem(o.setting, *o.text); !problem.empty()) {
      return std::string(o.option) + ": " + problem;
    }
    *o.text = SettingDigits(o.setting, *o.text);
  }
  return std::string();
}

}  // namespace fenwo
