// A MIDI controller for the end-to-end tests: a JACK MIDI output port that
// sends what its standard input says, one command a line.
//
//   vj-midi-send PORT          opens the output port PORT of client "vj-midi-send",
//                              prints "ready", then reads commands:
//   cc CHANNEL NUMBER VALUE    a control change (channel 1..16)
//   note CHANNEL NUMBER VELOCITY
//   program CHANNEL NUMBER
//   start | continue | stop    the real-time messages
//   clock BPM BEATS            24 clock pulses a beat at BPM, for BEATS beats
//   sleep MS
// It ends at the end of its input.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <RtMidi.h>

namespace {

void Send(RtMidiOut& out, std::vector<unsigned char> bytes) { out.sendMessage(&bytes); }

void SleepUntil(const timespec& when) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vj-midi-send PORT\n");
    return 2;
  }
  try {
    RtMidiOut out(RtMidi::UNIX_JACK, "vj-midi-send");
    out.openVirtualPort(argv[1]);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
      char word[32] = "";
      int a = 0, b = 0, c = 0;
      double bpm = 0.0;
      int n = std::sscanf(line, "%31s %d %d %d", word, &a, &b, &c);
      if (n < 1) continue;
      std::string w = word;
      if (w == "cc" && n == 4) Send(out, {(unsigned char)(0xB0 | (a - 1)), (unsigned char)b, (unsigned char)c});
      else if (w == "note" && n == 4) Send(out, {(unsigned char)(0x90 | (a - 1)), (unsigned char)b, (unsigned char)c});
      else if (w == "program" && n == 3) Send(out, {(unsigned char)(0xC0 | (a - 1)), (unsigned char)b});
      else if (w == "start") Send(out, {0xFA});
      else if (w == "continue") Send(out, {0xFB});
      else if (w == "stop") Send(out, {0xFC});
      else if (w == "sleep" && n == 2) {
        timespec t{a / 1000, (long)(a % 1000) * 1000000L};
        nanosleep(&t, nullptr);
      } else if (w == "clock" && std::sscanf(line, "%*s %lf %d", &bpm, &a) == 2 && bpm > 0) {
        const long long periodNs = (long long)(60e9 / bpm / 24);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int i = 0; i < 24 * a; ++i) {
          Send(out, {0xF8});
          long long ns = next.tv_nsec + periodNs;
          next.tv_sec += ns / 1000000000;
          next.tv_nsec = ns % 1000000000;
          SleepUntil(next);
        }
      } else {
        std::fprintf(stderr, "vj-midi-send: cannot read '%s'\n", line);
        return 2;
      }
    }
  } catch (const RtMidiError& e) {
    std::fprintf(stderr, "vj-midi-send: %s\n", e.what());
    return 1;
  }
  return 0;
}
