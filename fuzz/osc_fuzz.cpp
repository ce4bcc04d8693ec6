// libFuzzer target: any bytes as a UDP packet to the OSC port, read as the
// receiving thread reads it and applied as the frame applies it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/control_queue.h"
#include "platform/osc.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/input.h"

namespace {

// Actions that need a window or songs are left to the end-to-end tests.
bool Harmless(const char* address) {
  for (int i = 0; i < ControlActionCount(); ++i) {
    const ControlAction& a = GetControlAction(i);
    if (std::strcmp(a.address, address) == 0)
      return std::strncmp(a.name, "next-", 5) != 0 && std::strncmp(a.name, "previous-", 9) != 0 &&
             std::strcmp(a.name, "fullscreen") != 0;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int ready = fuzz::ResetModules();
  (void)ready;
  ResetControlQueue();
  ResetControlsModule();
  RestoreDefaults();
  HandleOscPacket(data, (int)size, 0);
  ControlMessage taken[64];
  const int n = TakeControlMessages(taken, 64);
  fuzz::Check(n >= 0 && n <= 64);
  for (int i = 0; i < n; ++i) {
    const ControlMessage& m = taken[i];
    fuzz::Check(m.kind == ControlOsc && std::memchr(m.address, 0, sizeof m.address) != nullptr);
    fuzz::Check(m.argument >= OscNoArgument && m.argument <= OscFloat);
    if (Harmless(m.address)) ApplyControlMessage(m, 0, 0, PanelNothing);
  }
  for (int knob = KnobRed; knob < KnobEnd; ++knob) {
    const KnobRow* row = FindKnob(knob);
    fuzz::Check(GetKnob(knob) >= row->low && GetKnob(knob) <= row->high);
  }
  return 0;
}
