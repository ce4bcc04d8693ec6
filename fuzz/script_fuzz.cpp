// libFuzzer target: any bytes as a song script, run from the top and then
// through every timed section, as the song player would.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/app.h"
#include "platform/sys.h"
#include "settings/script.h"
#include "settings/settings.h"

namespace {

// No platform: with empty image pools the image keywords load nothing.
int Setup() {
  ResetAllModules();
  SeedRandom(1);
  return 0;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckSettings() {
  const SettingsRecord& s = Settings;
  Check(s.Red >= 0 && s.Red <= 100 && s.Green >= 0 && s.Green <= 100);
  Check(s.Blue >= 0 && s.Blue <= 100 && s.Volume >= 0 && s.Volume <= 100);
  Check(s.Decay >= 1 && s.Decay <= 300 && s.Time >= 1 && s.Time <= 3601);
  Check(s.Angle >= 0 && s.Angle <= 360 && s.Pitch >= -12 && s.Pitch <= 12);
  Check(s.LocalLoopStart >= -1 && s.LocalLoopEnd >= -1);
  Check(memchr(s.Title, 0, sizeof s.Title) && memchr(s.Artist, 0, sizeof s.Artist));
  for (const auto& line : s.Lyrics) Check(memchr(line, 0, sizeof line) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int ready = Setup();
  (void)ready;
  if (size > (1u << 24)) return 0;
  RestoreDefaults();
  const char* bytes = reinterpret_cast<const char*>(data);
  int result = RunScriptMemory("song.ini", bytes, (int)size, 0);
  Check(result == 0 || result == 1);
  CheckSettings();
  // Resume section by section; every resume must move forward.
  int previous = -1;
  for (int sections = 0; result == 1 && sections < 1000; ++sections) {
    int offset = Settings.IfResumeOffset;
    Check(offset > previous && offset <= (int)size);
    previous = offset;
    result = RunScriptMemory("song.ini", bytes, (int)size, offset);
    Check(result == 0 || result == 1);
    CheckSettings();
  }
  return 0;
}
