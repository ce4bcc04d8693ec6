/*
 * Connects MIDI input ports through RtMidi and forwards each message of one to three bytes that
 * starts with a status byte into the control queue, stamped with its arrival time. StartMidi
 * builds one MidiState, runs Refresh once, then starts Watch, which repeats Refresh about once a
 * second until StopMidi sets stopping and joins it. Refresh keeps one lister per usable API, drops
 * connections whose port name left that API's list, and connects each matching new name through a
 * client of its own. Refresh runs under the state's lock; only the atomic connected count is read
 * from outside.
 */
#include "platform/midi.h"

#include <jack/jack.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <RtMidi.h>

#include "platform/control_queue.h"
#include "platform/sys.h"

namespace {

// One open port; api and name together identify it, so the same name under two APIs makes two
// connections.
struct Connection {
  RtMidi::Api api;
  std::string name;
  std::unique_ptr<RtMidiIn> in;
};

struct MidiState {
  // One client an API, only to list its ports.
  std::vector<std::unique_ptr<RtMidiIn>> listers;
  // Changed only by Refresh, under lock once the watcher runs.
  std::vector<Connection> connections;
  std::string match;
  std::thread watcher;
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  // Copy of connections.size() written at the end of each Refresh, so ConnectedMidiPorts can read
  // it without the lock.
  std::atomic<int> connected{0};
};

// Null while stopped; made by StartMidi, deleted by StopMidi.
MidiState* Midi = nullptr;

// RtMidi reports a missing JACK server or sequencer through this; the
// program says what matters in its own lines.
void QuietRtMidi(RtMidiError::Type, const std::string&, void*) {}
void QuietJack(const char*) {}

void OnMidiMessage(double, std::vector<unsigned char>* message, void*) {
  // Empty messages, ones over three bytes and ones not starting with a status byte (below 0x80)
  // are dropped, so the copy below moves at most three bytes.
  if (!message || message->empty() || message->size() > 3 || (*message)[0] < 0x80) return;
  ControlMessage m;
  m.kind = ControlMidi;
  // The time is taken when the callback runs; RtMidi's delta in the first argument is not used.
  m.arrivalUs = GetSteadyUs();
  m.midiLength = (int)message->size();
  for (int i = 0; i < m.midiLength; ++i) m.midi[i] = (*message)[(size_t)i];
  PushControlMessage(m);
}

// The library reports failures by throwing; this keeps them inside the platform.
std::unique_ptr<RtMidiIn> OpenClient(RtMidi::Api api) {
  try {
    auto in = std::make_unique<RtMidiIn>(api, "VJ vorel");
    in->setErrorCallback(QuietRtMidi, nullptr);
    return in;
  } catch (const RtMidiError&) {
    return nullptr;
  }
}

// Whether the API can be opened now without RtMidi's own complaint on
// stderr: the sequencer device is there, the JACK server runs.
bool Available(RtMidi::Api api) {
  // ALSA counts when the sequencer device opens for reading and writing; JACK when a probe client
  // opens without starting a server; any other API is never used.
  if (api == RtMidi::LINUX_ALSA) return access("/dev/snd/seq", R_OK | W_OK) == 0;
  if (api != RtMidi::UNIX_JACK) return false;
  jack_set_error_function(QuietJack);
  jack_set_info_function(QuietJack);
  jack_status_t status;
  jack_client_t* probe = jack_client_open("vj-vorel-probe", JackNoStartServer, &status);
  if (!probe) return false;
  jack_client_close(probe);
  return true;
}

// Opens a lister for each API that can be opened and has none yet.
void OpenListers(std::vector<std::unique_ptr<RtMidiIn>>* listers) {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  for (RtMidi::Api api : apis) {
    bool open = false;
    // An API that already has a lister is skipped, so a repeated call adds only APIs that became
    // usable since.
    for (auto& lister : *listers) open |= lister->getCurrentApi() == api;
    if (open || !Available(api)) continue;
    if (auto in = OpenClient(api)) listers->push_back(std::move(in));
  }
}

std::vector<std::string> PortNames(RtMidiIn* in) {
  std::vector<std::string> names;
  try {
    unsigned n = in->getPortCount();
    for (unsigned i = 0; i < n; ++i) names.push_back(in->getPortName(i));
  } catch (const RtMidiError&) {
  }
  return names;
}

bool Matches(const std::string& name, const std::string& match) {
  if (match.empty()) return true;
  // Case-insensitive substring search: name "My Keys 1" with match "keys" hits at i = 3; a match
  // longer than the name never enters the loop.
  for (size_t i = 0; i + match.size() <= name.size(); ++i)
    if (strncasecmp(name.c_str() + i, match.c_str(), match.size()) == 0) return true;
  return false;
}

// The port's index is looked up by name in this new client's own list, not the lister's; a name no
// longer there frees the client silently.
void Connect(MidiState* s, RtMidi::Api api, const std::string& name) {
  std::unique_ptr<RtMidiIn> in = OpenClient(api);
  if (!in) return;
  try {
    std::vector<std::string> names = PortNames(in.get());
    for (unsigned i = 0; i < names.size(); ++i) {
      if (names[i] != name) continue;
      // System exclusive and active sensing are ignored, timing (clock) messages kept.
      in->ignoreTypes(true, false, true);
      in->setCallback(OnMidiMessage, nullptr);
      in->openPort(i, "in");
      std::fprintf(stderr, "vj-vorel: MIDI input '%s' connected (%s)\n", name.c_str(),
                   RtMidi::getApiDisplayName(api).c_str());
      // Moving the client into connections keeps the port open; returning without this frees it.
      s->connections.push_back(Connection{api, name, std::move(in)});
      return;
    }
  } catch (const RtMidiError& e) {
    std::fprintf(stderr, "vj-vorel: cannot open MIDI input '%s': %s\n", name.c_str(), e.what());
  }
}

// One look at the ports: new matching ones are connected, gone ones closed.
void Refresh(MidiState* s) {
  // A JACK server started after the program is found here.
  OpenListers(&s->listers);
  for (auto& lister : s->listers) {
    RtMidi::Api api = lister->getCurrentApi();
    std::vector<std::string> names = PortNames(lister.get());
    // Only connections of this lister's API are checked; i advances only when nothing was erased
    // at it.
    for (size_t i = 0; i < s->connections.size();) {
      Connection& c = s->connections[i];
      bool present = false;
      for (const std::string& n : names) present |= n == c.name;
      if (c.api == api && !present) {
        std::fprintf(stderr, "vj-vorel: MIDI input '%s' went away\n", c.name.c_str());
        s->connections.erase(s->connections.begin() + (long)i);
      } else {
        ++i;
      }
    }
    for (const std::string& n : names) {
      if (!Matches(n, s->match)) continue;
      // A name given: the first port that has it, and another only once that one is gone.
      if (!s->match.empty() && !s->connections.empty()) break;
      bool known = false;
      for (const Connection& c : s->connections) known |= c.api == api && c.name == n;
      if (!known) Connect(s, api, n);
    }
  }
  s->connected = (int)s->connections.size();
}

void Watch(MidiState* s) {
  // The lock is held except while waiting, so each Refresh runs under it; a timeout with stopping
  // still false means another Refresh.
  std::unique_lock<std::mutex> hold(s->lock);
  while (!s->wake.wait_for(hold, std::chrono::milliseconds(1000), [s] { return s->stopping; })) Refresh(s);
}

}  // namespace

// Uses temporary listers of its own, independent of a running StartMidi, freed on return.
int ListMidiPorts(FILE* to) {
  int count = 0;
  std::vector<std::unique_ptr<RtMidiIn>> listers;
  OpenListers(&listers);
  for (auto& lister : listers)
    for (const std::string& name : PortNames(lister.get())) {
      std::fprintf(to, "%s\n", name.c_str());
      ++count;
    }
  return count;
}

int StartMidi(const char* match) {
  StopMidi();
  Midi = new MidiState;
  Midi->match = match ? match : "";
  {
    std::lock_guard<std::mutex> hold(Midi->lock);
    Refresh(Midi);
  }
  if (Midi->listers.empty())
    std::fprintf(stderr,
                 "vj-vorel: no MIDI system yet (neither the ALSA sequencer nor a JACK server); "
                 "inputs are connected when one appears\n");
  else if (Midi->connections.empty())
    std::fprintf(stderr, "vj-vorel: no MIDI input%s%s%s yet; it is connected when it appears\n",
                 Midi->match.empty() ? "" : " matches '", Midi->match.c_str(), Midi->match.empty() ? "" : "'");
  // The watcher gets the raw pointer; StopMidi joins it before deleting the state.
  Midi->watcher = std::thread(Watch, Midi);
  return 0;
}

void StopMidi() {
  if (!Midi) return;
  {
    std::lock_guard<std::mutex> hold(Midi->lock);
    // Set under the lock so Watch cannot miss it between checking the predicate and starting to
    // wait.
    Midi->stopping = true;
  }
  Midi->wake.notify_all();
  if (Midi->watcher.joinable()) Midi->watcher.join();
  // Deleting the state frees every connection and lister with it.
  delete Midi;
  Midi = nullptr;
}

int ConnectedMidiPorts() { return Midi ? Midi->connected.load() : 0; }
