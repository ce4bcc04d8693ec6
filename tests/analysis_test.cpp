/*
 * Checks the music analysis against songs built in memory: per-frame loudness and its history, the
 * Decay-weighted instant loudness, the ambient level and its per-frame limit, the waveform ring,
 * the beat factor and the reset. Each test runs on a virtual platform started in SetUp, installs a
 * synthetic stereo song, sets Analysis and Settings fields by hand and calls MeasureNewSamples,
 * MeasureAmbient, UpdateAnalysis or UpdateBeatFactor on SongAnalysisSource(). The expected numbers
 * are worked from the sample values, so the frames read and the divisor used show in them.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "music/analysis.h"
#include "music/player.h"
#include "platform/sound.h"
#include "settings/settings.h"
#include "tests/support.h"

namespace {

// A decoded song in memory installed as the player's SampleBuffer, and no
// playable sound in the current slot unless a test makes one.
struct AnalysisTest : ::testing::Test {
  void SetUp() override { StartVirtualPlatform(); }
  void TearDown() override { StopVirtualPlatform(); }

  // frames of (left, right) = value(i)
  template <typename F>
  void InstallSong(int frames, F value, int rate = 44100) {
    // Interleaved left, right per frame and cast to int16, so values must stay within ±32767; the
    // ring test's positions reach only about 10,735.
    std::vector<int16_t> data(2 * (size_t)frames);
    for (int i = 0; i < frames; ++i) {
      auto [l, r] = value(i);
      data[2 * i] = (int16_t)l;
      data[2 * i + 1] = (int16_t)r;
    }
    // An ASSERT here returns from this helper only, so the calling test runs on after a failed
    // load.
    Player.SampleBuffer = MakeSampleBuffer(data.data(), frames, rate);
    ASSERT_GT(Player.SampleBuffer, 0);
    Player.SampleCount = GetSampleBufferFrames(Player.SampleBuffer);
    ASSERT_EQ(Player.SampleCount, frames);
  }

  // The current slot plays the installed buffer, stopped at position.
  void MakeCurrentSoundAt(int position) {
    MusicSlot& slot = Player.MusicSlots[Player.CurrentSlot];
    slot.sound = MakeSoundFromBuffer(Player.SampleBuffer, 3);
    ASSERT_GT(slot.sound, 0);
    slot.frequency = GetSoundFrequency(slot.sound);
    ASSERT_EQ(SetSoundPosition(slot.sound, position), 0);
    ASSERT_EQ(GetSoundPosition(slot.sound), position);
  }
};

struct Pair {
  int left, right;
};

// A frame's loudness is the root of left² + right², as 3000 and 4000 giving 5000 shows, so both
// channels at ±32767 give 32767 × √2.
const double FullScaleSquare = std::sqrt(2.0 * 32767.0 * 32767.0);  // 46,339.53...

TEST_F(AnalysisTest, SilenceMeasuresZero) {
  InstallSong(44100, [](int) { return Pair{0, 0}; });
  MakeCurrentSoundAt(0);
  Analysis.LastAnalysedPosition = 0;
  SetSoundPosition(Player.MusicSlots[Player.CurrentSlot].sound, 20000);
  // Moving the sound from 0 to 20000 makes the update measure those silent frames and record 20000
  // as analysed.
  UpdateAnalysis(SongAnalysisSource());
  EXPECT_EQ(Analysis.LoudnessHistory[299], 0.0);
  EXPECT_EQ(Analysis.InstantLoudness, 0.0);
  EXPECT_EQ(Analysis.AmbientLoudness, 0.0);
  EXPECT_EQ(Analysis.LastAnalysedPosition, 20000);
}

TEST_F(AnalysisTest, FullScaleSquareWave) {
  InstallSong(88200, [](int i) {
    int v = (i / 50) % 2 ? 32767 : -32767;
    return Pair{v, v};
  });
  // 735 new sample frames: 735 squares summed, divided by 736.
  Analysis.LastAnalysedPosition = 44100;
  // The wave flips every 50 frames, so every sample squared is 32767² whatever the phase: √(2 ×
  // 32767² × 735 / 736) ≈ 46308, the divisor one more than the frames read.
  double entry = MeasureNewSamples(SongAnalysisSource(), 44100 + 735, 50);
  EXPECT_NEAR(entry, std::sqrt(2.0 * 32767.0 * 32767.0 * 735.0 / 736.0), 1.0);
  EXPECT_NEAR(entry, 46308.0, 1.0);
  EXPECT_NEAR(MeasureAmbient(SongAnalysisSource()), 46339.5, 0.5);
  EXPECT_NEAR(MeasureAmbient(SongAnalysisSource()), FullScaleSquare, 1.0);
}

TEST_F(AnalysisTest, NewSamplesAreClampedToTheEndOfTheSong) {
  InstallSong(1000, [](int) { return Pair{3000, 4000}; });  // each frame 5,000 loud
  Analysis.LastAnalysedPosition = 900;
  // end clamps to 999: frames 900..998 summed (99), divided by 100.
  double entry = MeasureNewSamples(SongAnalysisSource(), 5000, 50);
  EXPECT_NEAR(entry, std::sqrt(25000000.0 * 99 / 100), 1.0);
}

TEST_F(AnalysisTest, InstantLoudnessWeighsNewestEntriesBySquares) {
  // No playable sound: the position is -1, so the history stays as set here.
  struct Case {
    int decay;
    double expected;
  } cases[] = {
      {1, 30.0},
      {2, (1 * 20.0 + 4 * 30.0) / 5},
      {3, (1 * 10.0 + 4 * 20.0 + 9 * 30.0) / 14},
      {0, 0.0},
      {-5, 0.0},
  };
  for (const Case& c : cases) {
    Analysis.LoudnessHistory[297] = 10.0;
    Analysis.LoudnessHistory[298] = 20.0;
    Analysis.LoudnessHistory[299] = 30.0;
    Settings.Decay = c.decay;
    UpdateAnalysis(SongAnalysisSource());
    EXPECT_NEAR(Analysis.InstantLoudness, c.expected, 1e-9) << "Decay " << c.decay;
  }
}

TEST_F(AnalysisTest, DecayOverTheWholeHistoryGivesTheOldestEntryWeightOne) {
  // At Decay 300 index 0 is the oldest weighted entry and gets weight 1, so this value over the
  // weight total, the same sum, gives 1 when the other entries are zero.
  Analysis.LoudnessHistory[0] = 9045050.0;  // the sum of j^2 for j = 1..300
  Settings.Decay = 300;
  UpdateAnalysis(SongAnalysisSource());
  EXPECT_NEAR(Analysis.InstantLoudness, 1.0, 1e-9);
}

TEST_F(AnalysisTest, HistoryShiftsTowardsTheStart) {
  InstallSong(44100, [](int) { return Pair{600, 800}; });  // 1,000 loud
  MakeCurrentSoundAt(0);
  Analysis.LoudnessHistory[299] = 7.0;
  Analysis.LoudnessHistory[1] = 5.0;
  Analysis.LastAnalysedPosition = 0;
  SetSoundPosition(Player.MusicSlots[Player.CurrentSlot].sound, 999);
  // One update moves every entry down by one, dropping index 0, and puts the new measurement at
  // 299: frames 0..998 over a divisor of 1000, √(1,000,000 × 0.999) ≈ 999.5.
  UpdateAnalysis(SongAnalysisSource());
  EXPECT_EQ(Analysis.LoudnessHistory[298], 7.0);
  EXPECT_EQ(Analysis.LoudnessHistory[0], 5.0);
  EXPECT_NEAR(Analysis.LoudnessHistory[299], std::sqrt(1000000.0 * 999 / 1000), 1e-6);
}

TEST_F(AnalysisTest, AmbientAtPositionZeroCountsOnlyPositionsInsideTheSong) {
  // Loud only on the positions 30, 90, ... that the window samples from 0; if the
  // window sampled another phase, or divided by positions before the start, the
  // result would be lower.
  InstallSong(44100, [](int i) { return i % 60 == 30 ? Pair{1000, 1000} : Pair{0, 0}; });
  Analysis.LastAnalysedPosition = 0;
  // Every sampled position is loud, so the mean square is 2,000,000 and the root √2 × 1000 ≈
  // 1414.2.
  EXPECT_NEAR(MeasureAmbient(SongAnalysisSource()), std::sqrt(2.0) * 1000.0, 1e-6);

  // Same with the window's last position 21,990 the only loud one: 2e6 / 367.
  InstallSong(44100, [](int i) { return i == 21990 ? Pair{1000, 1000} : Pair{0, 0}; });
  // LastAnalysedPosition is still 0. 30 + 60 × 366 = 21,990, so the window holds 367 positions;
  // the expectation truncates 2,000,000 / 367 to 5,449 before the root at tolerance 1e-9, so the
  // mean is expected as an integer.
  EXPECT_NEAR(MeasureAmbient(SongAnalysisSource()), std::sqrt((double)(2000000 / 367)), 1e-9);
}

TEST_F(AnalysisTest, AmbientChangesAtMost200PerFrame) {
  InstallSong(88200, [](int) { return Pair{3000, 4000}; });  // ambient 5,000
  // The 200 limit counts from PreviousAmbient, which follows each value shown, so four updates
  // reach only 900 of the 5000 measured.
  Analysis.PreviousAmbient = 100.0;
  double seen[4];
  for (double& v : seen) {
    UpdateAnalysis(SongAnalysisSource());
    v = Analysis.AmbientLoudness;
  }
  EXPECT_EQ(seen[0], 300.0);
  EXPECT_EQ(seen[1], 500.0);
  EXPECT_EQ(seen[2], 700.0);
  EXPECT_EQ(seen[3], 900.0);
  EXPECT_EQ(Analysis.PreviousAmbient, 900.0);

  // After a switch there is no previous value: the first measurement is taken whole.
  Analysis.PreviousAmbient = -1.0;
  UpdateAnalysis(SongAnalysisSource());
  EXPECT_NEAR(Analysis.AmbientLoudness, 5000.0, 1e-9);
  // And falling is limited the same way.
  InstallSong(88200, [](int) { return Pair{0, 0}; });
  UpdateAnalysis(SongAnalysisSource());
  EXPECT_NEAR(Analysis.AmbientLoudness, 4800.0, 1e-9);
}

TEST_F(AnalysisTest, RingTakesEveryIntervalthSample) {
  // Left carries the position, right its negative, so each ring entry names its source.
  InstallSong(44100, [](int i) { return Pair{i, -i}; });
  // An entry lands where the counter, running on from counterBefore, reaches a multiple of
  // interval: from 0 at interval 50 the first is frame 10,049 and 735 / 50 gives 14; from 40 it is
  // 10,009, after 10 frames, and 775 / 50 gives 15; 736 is never reached.
  struct Case {
    int counterBefore, interval, entries, firstSource;
  } cases[] = {
      {0, 50, 14, 10000 + 49},
      {40, 50, 15, 10000 + 9},
      {0, 2, 367, 10000 + 1},
      {0, 735, 1, 10000 + 734},
      {0, 736, 0, -1},
  };
  for (const Case& c : cases) {
    std::memset(&Analysis.WaveformRing, 0, sizeof Analysis.WaveformRing);
    Analysis.WaveformRing.ringWrite = 630;  // the write index wraps past 639
    Analysis.WaveCounter = c.counterBefore;
    Analysis.LastAnalysedPosition = 10000;
    MeasureNewSamples(SongAnalysisSource(), 10000 + 735, c.interval);
    // The counter advances by all 735 frames whether or not they yield an entry.
    EXPECT_EQ(Analysis.WaveCounter, c.counterBefore + 735);
    // With 14 entries the index ends at (630 + 14) % 640 = 4.
    EXPECT_EQ(Analysis.WaveformRing.ringWrite, (630 + c.entries) % 640) << "interval " << c.interval;
    if (c.firstSource >= 0) {
      EXPECT_EQ(Analysis.WaveformRing.ringLeft[630], c.firstSource);
      EXPECT_EQ(Analysis.WaveformRing.ringRight[630], -c.firstSource);
      int last = (630 + c.entries - 1) % 640;
      EXPECT_EQ(Analysis.WaveformRing.ringLeft[last], c.firstSource + (c.entries - 1) * c.interval);
    }
  }
}

TEST_F(AnalysisTest, IntervalZeroFreezesTheRingAndMeasuresNothing) {
  InstallSong(44100, [](int) { return Pair{3000, 4000}; });
  for (int interval : {0, -3}) {
    Analysis.WaveformRing.ringWrite = 17;
    Analysis.WaveformRing.ringLeft[17] = 123;
    Analysis.WaveCounter = 5;
    Analysis.LastAnalysedPosition = 1000;
    // Interval 0 or below returns 0 without reading: the ring, its write index and the counter
    // keep the values set above.
    EXPECT_EQ(MeasureNewSamples(SongAnalysisSource(), 1735, interval), 0.0);
    EXPECT_EQ(Analysis.WaveformRing.ringWrite, 17);
    EXPECT_EQ(Analysis.WaveformRing.ringLeft[17], 123);
    EXPECT_EQ(Analysis.WaveCounter, 5);
  }
}

TEST_F(AnalysisTest, NoSoundMeasuresNothing) {
  // A failed load: invalid sound and buffer, SampleCount -1.
  Player.MusicSlots[Player.CurrentSlot].sound = -1;
  Player.SampleBuffer = -1;
  Player.SampleCount = -1;
  Analysis.PreviousAmbient = -1.0;
  Analysis.LastAnalysedPosition = 5000;
  for (int frame = 0; frame < 3; ++frame) UpdateAnalysis(SongAnalysisSource());
  // After a failed load the analysed position becomes -1, the state the next test starts from.
  EXPECT_EQ(Analysis.LastAnalysedPosition, -1);
  EXPECT_EQ(Analysis.InstantLoudness, 0.0);
  EXPECT_EQ(Analysis.AmbientLoudness, 0.0);
  EXPECT_EQ(MeasureNewSamples(SongAnalysisSource(), 100, 50), 0.0);
}

TEST_F(AnalysisTest, FirstFrameAfterAFailedLoadReadsOnlyInsideTheSong) {
  InstallSong(1000, [](int) { return Pair{3000, 4000}; });
  Analysis.LastAnalysedPosition = -1;  // the previous song failed to load
  Analysis.WaveCounter = 0;
  // Frames 0..9 are read (10), the divisor counts -1..10 (12).
  EXPECT_NEAR(MeasureNewSamples(SongAnalysisSource(), 10, 1), std::sqrt((double)(25000000LL * 10 / 12)), 1e-9);
  // The counter grows by the 10 frames read, not by the span from -1.
  EXPECT_EQ(Analysis.WaveCounter, 10);
}

TEST_F(AnalysisTest, BeatPhaseFollowsTheTempo) {
  InstallSong(88200, [](int) { return Pair{0, 0}; });
  MakeCurrentSoundAt(0);
  ASSERT_EQ(Player.MusicSlots[Player.CurrentSlot].frequency, 44100);
  // 120 beats a minute at 44100 Hz is 22,050 frames a beat. The phase is 1 − 2f for the fraction f
  // of the beat gone, and with LocalBpmAmount 1 the factor is 1 + 0.1 × phase: frame 5512 gives
  // about 0.5 and 1.05, the frame before a beat about −1 and 0.9.
  Settings.LocalBpm = 120.0;
  Settings.LocalBpmOffset = 0.0;
  Settings.LocalBpmAmount = 1.0;
  struct Case {
    int position;
    double phase, factor;
  } cases[] = {
      {0, 0.0, 1.0},  // not past the offset yet
      {11025, 0.0, 1.0},
      {22050, 1.0, 1.1},
      {5512, 2.0 * (1.0 - 5512.0 / 22050.0) - 1.0, 1.0 + 0.1 * (1.0 - 2.0 * 5512.0 / 22050.0)},
      {22049, 2.0 * (1.0 - 22049.0 / 22050.0) - 1.0, 0.9 + 0.2 / 22050.0},
  };
  // Position 0 equals the offset, which counts as not past it, so phase 0 and factor 1 where the
  // formula would give 1 and 1.1.
  for (const Case& c : cases) {
    SetSoundPosition(Player.MusicSlots[Player.CurrentSlot].sound, c.position);
    const MusicSlot& slot = Player.MusicSlots[Player.CurrentSlot];
    EXPECT_NEAR(BeatPhaseAt(GetSoundPosition(slot.sound), 120.0, 0.0, slot.frequency), c.phase, 1e-9) << c.position;
    UpdateBeatFactor(SongAnalysisSource());
    EXPECT_NEAR(Analysis.BeatFactor, c.factor, 1e-9) << c.position;
  }
}

TEST_F(AnalysisTest, BeatFactorIsOneWithoutATempoOrBeforeTheOffset) {
  InstallSong(88200, [](int) { return Pair{0, 0}; });
  MakeCurrentSoundAt(30000);
  struct Case {
    double bpm, offset, amount;
  } cases[] = {
      {0.0, 0.0, 1.0},          // no tempo
      {-120.0, 0.0, 1.0},       // a negative tempo
      {120.0, 30000.0, 1.0},    // exactly on the offset
      {120.0, 50000.0, 1.0},    // offset still ahead
      {NAN, 0.0, 1.0},          // nonsense from a script
      {120.0, NAN, 1.0},
      {120.0, 0.0, INFINITY},
  };
  for (const Case& c : cases) {
    Settings.LocalBpm = c.bpm;
    Settings.LocalBpmOffset = c.offset;
    Settings.LocalBpmAmount = c.amount;
    // Zeroed first, so each case must write 1 itself rather than keep it from the case before.
    Analysis.BeatFactor = 0.0;
    UpdateBeatFactor(SongAnalysisSource());
    EXPECT_EQ(Analysis.BeatFactor, 1.0) << c.bpm << " " << c.offset << " " << c.amount;
  }
}

TEST_F(AnalysisTest, ResetRestoresInitialValues) {
  Analysis.LoudnessHistory[5] = 1.0;
  Analysis.InstantLoudness = Analysis.AmbientLoudness = Analysis.PreviousAmbient = Analysis.BeatFactor = 3.0;
  Analysis.LastAnalysedPosition = Analysis.WaveCounter = 9;
  Analysis.WaveformRing.ringWrite = 4;
  Analysis.WaveformRing.ringRight[639] = 2;
  ResetAnalysisModule();
  EXPECT_EQ(Analysis.LoudnessHistory[5], 0.0);
  EXPECT_EQ(Analysis.InstantLoudness + Analysis.AmbientLoudness + Analysis.PreviousAmbient + Analysis.BeatFactor, 0.0);
  // The reset is expected to bring LastAnalysedPosition to 0, not the -1 of a failed load.
  EXPECT_EQ(Analysis.LastAnalysedPosition, 0);
  EXPECT_EQ(Analysis.WaveCounter, 0);
  EXPECT_EQ(Analysis.WaveformRing.ringWrite, 0);
  EXPECT_EQ(Analysis.WaveformRing.ringRight[639], 0);
}

}  // namespace
