// libFuzzer target: any bytes as controls.ini, then every control that could
// be bound played once at both ends of its range, as a controller would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/input.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int ready = fuzz::ResetModules();
  (void)ready;
  if (size > (1u << 20)) return 0;
  ResetControlsModule();
  RestoreDefaults();
  const int count = ReadControlsText(reinterpret_cast<const char*>(data), (int)size, "controls.ini", nullptr);
  fuzz::Check(count >= 0 && count <= MaxControlBindings && count == Controls.count);
  for (int i = 0; i < Controls.count; ++i) {
    const ControlBinding b = Controls.bindings[i];
    fuzz::Check(b.number >= 0 && b.number <= 127 && b.channel >= 0 && b.channel <= 16);
    fuzz::Check((b.knob != 0) != (b.action >= 0));
    // What the file says, read back, is the same binding.
    char text[64], why[200];
    FormatControlBinding(b, text, sizeof text);
    ControlBinding again;
    fuzz::Check(ParseControlLine(text, &again, why, sizeof why) == 1);
    fuzz::Check(again.type == b.type && again.channel == b.channel && again.number == b.number &&
          again.knob == b.knob && again.action == b.action);
    // Actions that need a window or songs are left to the end-to-end tests.
    if (b.knob == 0) continue;
    ControlMessage m;
    m.kind = ControlMidi;
    m.midiLength = 3;
    m.midi[0] = (unsigned char)(0xB0 | (b.channel ? b.channel - 1 : 0));
    m.midi[1] = (unsigned char)b.number;
    for (int value : {0, 127, 64}) {
      m.midi[2] = (unsigned char)value;
      ApplyControlMessage(m, 0, 0, PanelNothing);
      const KnobRow* row = FindKnob(b.knob);
      const int now = GetKnob(b.knob);
      fuzz::Check(row && now >= row->low && now <= row->high);
    }
  }
  return 0;
}
