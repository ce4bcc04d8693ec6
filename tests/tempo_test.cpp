// The tempo tracker: tempo and beat from generated material whose beats are
// known, the order in which script, clock, taps and detection win, and taps.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "music/analysis.h"
#include "music/tempo.h"
#include "settings/settings.h"
#include "tools/common/beat_material.h"

namespace {

// The distance from t to the nearest of the true beats.
double Nearest(const std::vector<double>& truth, double t) {
  double best = 1e9;
  for (double x : truth) best = std::min(best, std::fabs(t - x));
  return best;
}

TEST(TempoTracker, FindsTempoAndBeatOfGeneratedMaterial) {
  struct Case {
    const char* name;
    content::BeatMaterialKind kind;
    double bpm, swing, changeAt, changedBpm;
  } cases[] = {
      {"clicks 100", content::Clicks, 100.0, 0.0, 0.0, 0.0},
      {"drums 92", content::Drums, 92.0, 0.0, 0.0, 0.0},
      {"drums 140", content::Drums, 140.0, 0.0, 0.0, 0.0},
      {"clicks 180 (not the half tempo)", content::Clicks, 180.0, 0.0, 0.0, 0.0},
      {"swung drums 120", content::Drums, 120.0, 0.6, 0.0, 0.0},
      {"drums 120 then 128", content::Drums, 120.0, 0.0, 8.0, 128.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    content::BeatPlan plan;
    plan.kind = c.kind;
    plan.bpm = c.bpm;
    plan.swing = c.swing;
    plan.changeAt = c.changeAt;
    plan.changedBpm = c.changedBpm;
    plan.seconds = c.changeAt > 0.0 ? 22.0 : 14.0;
    content::BeatMaterial m = content::MakeBeatMaterial(plan);
    content::TrackedBeats t = content::TrackSound(m.sound);
    const double bpm = c.changeAt > 0.0 ? c.changedBpm : c.bpm;
    EXPECT_NEAR(t.finalBpm, bpm, 1.0);
    // The beats of the last four seconds (the material's last beat comes
    // before its last 50 ms): each on a true beat, none missing.
    std::vector<double> late;
    for (double b : t.beats)
      if (b >= plan.seconds - 4.05 && b < plan.seconds - 0.05) late.push_back(b);
    EXPECT_GE((int)late.size(), (int)std::floor(4.0 * bpm / 60.0) - 1);
    for (double b : late) EXPECT_LT(Nearest(m.beats, b), 0.05) << "beat at " << b;
  }
}

// The frames a test source holds, with a stretch [GapFrom, GapTo) missing
// (a listener's history that lost it).
const std::vector<int16_t>* SourcePcm = nullptr;
int GapFrom = 0, GapTo = 0;
int ReadOne(int position, int* left, int* right) {
  if (position < 0 || 2 * (size_t)position >= SourcePcm->size() || (position >= GapFrom && position < GapTo))
    return -1;
  *left = (*SourcePcm)[2 * (size_t)position];
  *right = (*SourcePcm)[2 * (size_t)position + 1];
  return 0;
}
int ReadBlock(int position, int count, int* interleaved) {
  int k = 0;
  while (k < count && ReadOne(position + k, &interleaved[2 * k], &interleaved[2 * k + 1]) == 0) ++k;
  return k;
}

// Read in blocks or a frame at a time, the detector hears the same: the same
// tempo, beats and beat factor on every frame, to the bit, for material whose
// two channels differ and with frames missing part-way.
TEST(TempoTracker, BlocksAndSingleFramesGiveTheSameBeats) {
  content::BeatPlan plan;
  plan.kind = content::Drums;
  plan.bpm = 120.0;
  plan.seconds = 9.0;
  content::BeatMaterial m = content::MakeBeatMaterial(plan);
  std::vector<int16_t> pcm = synth::ToPcm16(m.sound);
  for (size_t i = 1; i < pcm.size(); i += 2) pcm[i] = (int16_t)(-pcm[i] / 3);  // the right channel differs
  SourcePcm = &pcm;
  GapFrom = 3 * synth::Rate + 100;
  GapTo = GapFrom + 5000;
  auto track = [&](bool blocks) {
    ResetTempoModule();
    AnalysisSource source;
    source.count = (int)(pcm.size() / 2);
    source.read = ReadOne;
    source.readFrames = blocks ? ReadBlock : nullptr;
    source.rateHz = synth::Rate;
    std::vector<double> seen;
    for (int64_t f = 0;; ++f) {
      const int64_t position = f * synth::Rate / 60;
      if (position > source.count) break;
      source.position = (int)position;
      source.beatPosition = (double)position;
      UpdateBeatFactor(source);
      // The level heard last follows every sample; the rest follow the beats.
      seen.insert(seen.end(), {Tempo.Bpm, (double)Tempo.Beats, Tempo.LastBeatSeconds, Analysis.BeatFactor,
                               (double)Tempo.PreviousLevel});
    }
    ResetTempoModule();
    return seen;
  };
  const std::vector<double> single = track(false);
  EXPECT_TRUE(track(true) == single);
  EXPECT_GT(single[single.size() - 4], 10.0) << "beats found";
  SourcePcm = nullptr;
}

TEST(TempoTracker, KeepsTheBeatThroughAQuietBreak) {
  content::BeatPlan plan;
  plan.bpm = 124.0;
  plan.seconds = 30.0;
  plan.breakFrom = 12.0;
  plan.breakTo = 22.0;
  content::BeatMaterial m = content::MakeBeatMaterial(plan);
  content::TrackedBeats t = content::TrackSound(m.sound);
  int inBreak = 0;
  for (double b : t.beats)
    if (b >= plan.breakFrom && b < plan.breakTo) {
      ++inBreak;
      EXPECT_LT(Nearest(m.beats, b), 0.05) << "beat at " << b;
    }
  EXPECT_GE(inBreak, 18);  // 10 s at 124 BPM: 20 beats
  const size_t lastOfBreak = (size_t)(plan.breakTo * content::TrackFramesPerSecond) - 1;
  EXPECT_NEAR(t.bpm[lastOfBreak], 124.0, 1.0);
  EXPECT_LT(t.confidence[lastOfBreak], t.confidence[(size_t)(plan.breakFrom * content::TrackFramesPerSecond)]);
}

// A second of silence as a source: what the tracker hears while the tests tap.
int16_t Quiet[2 * 44100];
int ReadQuiet(int position, int* left, int* right) {
  if (position < 0 || position >= 44100) return -1;
  *left = Quiet[2 * position];
  *right = Quiet[2 * position + 1];
  return 0;
}

struct TempoTest : ::testing::Test {
  AnalysisSource source;
  void SetUp() override {
    ResetTempoModule();
    ResetAnalysisModule();
    RestoreDefaults();
    source.read = ReadQuiet;
    source.count = INT_MAX;  // beyond the second: silence as well
    source.rateHz = 44100;
    Frame(0);
  }
  void TearDown() override {
    ResetTempoModule();
    RestoreDefaults();
  }
  // A frame at the given play position (frames).
  void Frame(int position) {
    source.position = position;
    source.beatPosition = position;
    UpdateBeatFactor(source);
  }
};

TEST_F(TempoTest, TapsSetTempoAndBeat) {
  struct Case {
    const char* name;
    std::vector<double> taps;
    double bpm;
  } cases[] = {
      {"four even taps", {0.1, 0.6, 1.1, 1.6}, 120.0},
      {"taps a little off", {0.1, 0.61, 1.09, 1.6}, 120.0},
      {"an old count is forgotten after a pause", {0.05, 0.25, 0.45, 3.1, 3.5, 3.9}, 150.0},
      {"two taps", {0.5, 1.25}, 80.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTempoModule();
    Frame(0);
    const double start = Tempo.Seconds;  // the tempo clock when the sound began
    for (double t : c.taps) TapTempo(start + t);
    // On to a quarter beat after the last tap, frame by frame.
    const int end = (int)std::lround((c.taps.back() + 15.0 / c.bpm) * 44100);
    for (int p = 735; p < end; p += 735) Frame(p);
    Frame(end);
    EXPECT_EQ(Tempo.Source, TempoTapped);
    EXPECT_NEAR(Tempo.Bpm, c.bpm, 1.0);
    EXPECT_NEAR(Tempo.Phase, 0.25, 0.05);
    EXPECT_NEAR(Analysis.BeatFactor, 1.05, 0.01);  // half way down from 1.1 to 0.9
  }
}

// Live input: the newest frame was heard a little while ago, so the beat is
// taken that much further on.
TEST_F(TempoTest, ThePhaseIsTakenAheadByTheSourcesLead) {
  const double start = Tempo.Seconds;
  for (double t : {0.0, 0.5, 1.0, 1.5}) TapTempo(start + t);  // 120 BPM, a beat at 1.5 s
  for (int p = 735; p <= 66150; p += 735) Frame(p);  // on to 1.5 s: on the beat
  EXPECT_NEAR(Tempo.Phase, 0.0, 0.01);
  source.leadSeconds = 0.125;  // a quarter beat
  Frame(66150 + 735);
  EXPECT_NEAR(Tempo.Phase, 0.25 + 735.0 / 44100 / 0.5, 0.01);
}

TEST_F(TempoTest, ScriptThenClockThenTapsWin) {
  Frame(22050);
  for (double t : {0.0, 0.4, 0.8, 1.2}) TapTempo(t);
  // Taps alone: 150 BPM.
  Frame(22050 + 735);
  EXPECT_EQ(Tempo.Source, TempoTapped);
  EXPECT_NEAR(Tempo.Bpm, 150.0, 1e-6);

  SetClockBeat(90.0, 0.75);
  Frame(22050 + 2 * 735);
  EXPECT_EQ(Tempo.Source, TempoClocked);
  EXPECT_EQ(Tempo.Bpm, 90.0);
  EXPECT_NEAR(Analysis.BeatFactor, 0.95, 1e-9);  // three quarters into the beat

  Settings.LocalBpm = 60.0;
  Settings.LocalBpmOffset = 0.0;
  Settings.LocalBpmAmount = 2.0;
  Frame(44100 + 11025);  // a quarter into the second beat of the script's tempo
  EXPECT_EQ(Tempo.Source, TempoScripted);
  EXPECT_EQ(Tempo.Bpm, 60.0);
  EXPECT_NEAR(Analysis.BeatFactor, 1.1, 1e-9);

  Settings.LocalBpm = 0.0;
  Frame(44100 + 11025 + 735);
  EXPECT_EQ(Tempo.Source, TempoClocked);
  StopClockBeat();
  Frame(44100 + 11025 + 2 * 735);
  EXPECT_EQ(Tempo.Source, TempoTapped);
  ClearTappedTempo();
  Frame(44100 + 11025 + 3 * 735);
  EXPECT_EQ(Tempo.Source, TempoNone);  // silence: nothing detected
  EXPECT_EQ(Analysis.BeatFactor, 1.0);
}

TEST(TempoScript, TheScriptsTempoWinsOverTheDetectedOne) {
  content::BeatPlan plan;
  plan.bpm = 140.0;
  plan.seconds = 10.0;
  content::BeatMaterial m = content::MakeBeatMaterial(plan);
  content::TrackedBeats detected = content::TrackSound(m.sound);
  ASSERT_NEAR(detected.finalBpm, 140.0, 1.0);
  RestoreDefaults();
  Settings.LocalBpm = 100.0;
  Settings.LocalBpmOffset = 0.0;
  content::TrackedBeats t = content::TrackSound(m.sound);
  EXPECT_EQ(t.finalBpm, 100.0);
  // The beat factor follows 100 BPM from sample 0: 1.1 on the beat at 6.0 s.
  EXPECT_NEAR(t.factor[6 * content::TrackFramesPerSecond], 1.1, 1e-9);
  RestoreDefaults();
}

}  // namespace
