// SIGINT, SIGTERM and SIGHUP while the program runs: they only mark that the
// program should end, and the frame loop ends it in its own time.
#include <csignal>

#include "platform/sys.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct EndSignalState {
  int depth = 0;
  struct sigaction previous[3] = {};
  int installed[3] = {};
};

EndSignalState Signals;
volatile std::sig_atomic_t Caught = 0;

void OnEndSignal(int number) { Caught = number; }

}  // namespace

void WatchEndSignals() {
  if (Signals.depth++ > 0) return;
  Caught = 0;
  for (int i = 0; i < 3; ++i) {
    Signals.installed[i] = 0;
    if (sigaction(kSignals[i], nullptr, &Signals.previous[i]) != 0) continue;
    // Ignored when the program started (nohup, a background job): it stays so.
    if (Signals.previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction watch = {};
    watch.sa_handler = OnEndSignal;
    sigemptyset(&watch.sa_mask);
    watch.sa_flags = SA_RESTART;
    Signals.installed[i] = sigaction(kSignals[i], &watch, nullptr) == 0;
  }
}

void UnwatchEndSignals() {
  if (Signals.depth <= 0 || --Signals.depth > 0) return;
  for (int i = 0; i < 3; ++i)
    if (Signals.installed[i]) sigaction(kSignals[i], &Signals.previous[i], nullptr);
  Signals = EndSignalState();
  Caught = 0;
}

int CaughtEndSignal() { return Caught; }
