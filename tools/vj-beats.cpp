// The program's beat tracker over a song file, as it runs live: the tempo it
// ends with, then the time in seconds of every beat it gave, one a line.
//   vj-beats FILE          (WAV, MP3 or OGG)
//   vj-beats --accuracy    the tracker measured on generated material and the demo songs
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sound_decode.h"
#include "tools/common/beat_material.h"
#include "tools/common/demo_show.h"

namespace {

constexpr double Window = 0.07;  // a beat counts within 70 ms

void Row(const char* name, const std::vector<double>& truth, double bpm, double seconds, double steadyFrom,
         double steadyTo, const content::TrackedBeats& t, const char* note) {
  double settle = content::SecondsToTempo(t, bpm, 1.0, steadyFrom, steadyTo);
  double f = content::BeatFMeasure(truth, t.beats, Window, steadyFrom, steadyTo);
  double all = content::BeatFMeasure(truth, t.beats, Window, 0.0, seconds);
  char settled[32];
  if (settle < 0)
    std::snprintf(settled, sizeof settled, "never");
  else
    std::snprintf(settled, sizeof settled, "%.1f s", settle);
  // The median of the tracked beats' distance to the nearest true beat, after the first 8 s.
  std::vector<double> offsets;
  for (double b : t.beats) {
    if (b < steadyFrom + 8.0 || b >= steadyTo) continue;
    double best = 1e9;
    for (double x : truth)
      if (std::fabs(b - x) < std::fabs(best)) best = b - x;
    offsets.push_back(best);
  }
  std::sort(offsets.begin(), offsets.end());
  double median = offsets.empty() ? 0.0 : offsets[offsets.size() / 2];
  std::printf("%-24s %6.1f %7.1f %9s %6.2f %6.2f %+7.0f  %s\n", name, bpm, t.finalBpm, settled, f, all,
              median * 1000.0, note);
}

int Accuracy() {
  std::printf("%-24s %6s %7s %9s %6s %6s %7s\n", "material", "bpm", "found", "to 1 bpm", "F", "F all", "ms off");
  for (const content::BeatPlan& plan : content::BeatPlans()) {
    content::BeatMaterial m = content::MakeBeatMaterial(plan);
    content::TrackedBeats t = content::TrackSound(m.sound);
    char note[160] = "";
    if (plan.changeAt > 0.0) {
      // Before the change, and after it (time to the new tempo from the change).
      Row(plan.name.c_str(), m.beats, plan.bpm, plan.changeAt, 0.0, plan.changeAt, t, "before the change");
      Row(plan.name.c_str(), m.beats, plan.changedBpm, plan.seconds, plan.changeAt, plan.seconds, t,
          "after the change (time from the change)");
      continue;
    }
    if (plan.breakTo > 0.0) {
      double inBreak = content::BeatFMeasure(m.beats, t.beats, Window, plan.breakFrom, plan.breakTo);
      double after = content::BeatFMeasure(m.beats, t.beats, Window, plan.breakTo, plan.seconds);
      double lowest = 1.0;
      for (size_t f = (size_t)(plan.breakFrom * 60); f < (size_t)(plan.breakTo * 60) && f < t.confidence.size(); ++f)
        lowest = std::fmin(lowest, t.confidence[f]);
      double drift = 0.0;
      for (size_t f = (size_t)(plan.breakFrom * 60); f < (size_t)(plan.breakTo * 60) && f < t.bpm.size(); ++f)
        drift = std::fmax(drift, std::fabs(t.bpm[f] - plan.bpm));
      double back = content::SecondsToTempo(t, plan.bpm, 1.0, plan.breakTo, plan.seconds);
      std::snprintf(note, sizeof note,
                    "break: F %.2f, tempo off by <= %.1f, confidence >= %.2f; after it F %.2f, "
                    "within 1 BPM for good %.1f s after it",
                    inBreak, drift, lowest, after, back);
      // Up to the break; the note tells the rest.
      Row(plan.name.c_str(), m.beats, plan.bpm, plan.seconds, 0.0, plan.breakFrom, t, note);
      continue;
    }
    Row(plan.name.c_str(), m.beats, plan.bpm, plan.seconds, 0.0, plan.seconds, t, note);
  }
  content::DemoOptions options;
  for (const content::SongPlan& song : content::DemoSongs()) {
    synth::Stereo sound = content::RenderSong(song, options);
    content::TrackedBeats t = content::TrackSound(sound);
    std::vector<double> truth;
    double seconds = (double)sound.Frames() / synth::Rate;
    for (double b = song.leadInSeconds; b < seconds; b += 60.0 / song.bpm) truth.push_back(b);
    std::string name = std::string("demo: ") + song.path;
    Row(name.c_str(), truth, song.bpm, seconds, 0.0, seconds, t, song.sections);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--accuracy") == 0) return Accuracy();
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: vj-beats FILE | vj-beats --accuracy\n");
    return 2;
  }
  DecodedSound sound;
  if (DecodeWholeFile(argv[1], &sound) != 0) {
    std::fprintf(stderr, "vj-beats: cannot decode '%s'\n", argv[1]);
    return 1;
  }
  if (sound.mono)
    for (int i = 0; i < sound.frames; ++i) sound.samples[2 * i + 1] = sound.samples[2 * i];
  content::TrackedBeats t = content::TrackSound(sound.samples, sound.frames, sound.rateHz);
  std::free(sound.samples);
  std::printf("%.2f\n", t.finalBpm);
  for (double b : t.beats) std::printf("%.3f\n", b);
  return 0;
}
