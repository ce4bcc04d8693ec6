/*
 * Measures the playing source each frame into the global Analysis. UpdateAnalysis first sets the
 * beat factor through the tempo tracker. When the play position has moved forward, it pushes the
 * RMS of the new frames into a 300-entry loudness history and feeds the Waveform ring. It then
 * weights the newest Settings.Decay entries into InstantLoudness and takes an ambient RMS around
 * the analysed position, moving at most 200 a frame. BeginSongAnalysis readies this state for a
 * new song, and RebaseAnalysedPosition keeps it in step when a live source pulls its positions
 * back.
 */
#include "music/analysis.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "music/tempo.h"
#include "settings/settings.h"

AnalysisState Analysis;

void ResetAnalysisModule() { Analysis = AnalysisState(); }

void BeginSongAnalysis() {
  Analysis.BeatFactor = 1.0;
  RestartTempoDetection();
  Analysis.PreviousAmbient = -1.0;
  std::memset(Analysis.LoudnessHistory, 0, sizeof Analysis.LoudnessHistory);
}

void RestartWaveCounter() { Analysis.WaveCounter = 0; }

static constexpr int HistoryLength = 300;
static constexpr int RingLength = 640;
static constexpr int AmbientHalfWidth = 22050;
static constexpr int AmbientStride = 60;

void UpdateAnalysis(const AnalysisSource& source) {
  UpdateBeatFactor(source);
  int p = source.position;

  // Only a forward move adds an entry; a frame at the same or an earlier position leaves the
  // history as it was. The memmove drops the oldest entry.
  if (p > Analysis.LastAnalysedPosition) {
    std::memmove(Analysis.LoudnessHistory, Analysis.LoudnessHistory + 1, (HistoryLength - 1) * sizeof(double));
    Analysis.LoudnessHistory[HistoryLength - 1] = MeasureNewSamples(source, p, Settings.WaveformInterval);
  }

  int c = Settings.Decay;
  if (c > HistoryLength) c = HistoryLength;
  // A Decay of 0 or less gives 0, so the weights never sum to zero.
  if (c <= 0) {
    Analysis.InstantLoudness = 0.0;
  } else {
    double weighted = 0.0;
    int weights = 0;
    // Entry j of the last c weighs j*j, so the newest counts most: with c = 3 the weights are 1, 4
    // and 9, and the newest entry gives 9/14 of the result.
    for (int j = 1; j <= c; ++j) {
      weighted += (double)(j * j) * Analysis.LoudnessHistory[HistoryLength - c - 1 + j];
      weights += j * j;
    }
    Analysis.InstantLoudness = weighted / weights;
  }

  Analysis.LastAnalysedPosition = p;

  double v = MeasureAmbient(source);
  if (Analysis.PreviousAmbient >= 0.0) {
    // PreviousAmbient below 0 takes the value as measured. Otherwise it stays within 200 of the
    // last one: a previous 1000 and a measured 1500 give 1200.
    if (v < Analysis.PreviousAmbient - 200.0) v = Analysis.PreviousAmbient - 200.0;
    if (v > Analysis.PreviousAmbient + 200.0) v = Analysis.PreviousAmbient + 200.0;
  }
  Analysis.AmbientLoudness = v;
  Analysis.PreviousAmbient = v;
}

double MeasureNewSamples(const AnalysisSource& source, int end, int interval) {
  int start = Analysis.LastAnalysedPosition;
  const int count = source.count;
  // End is clamped to the source's last frame.
  if (end >= count) end = count - 1;
  int64_t n = (int64_t)end - start + 1;

  int64_t sum = 0;
  if (interval > 0) {
    // Positions outside the buffer (a start of -1 after a failed load) are not read.
    int first = start > 0 ? start : 0;
    int frames[2 * SourceBlockFrames];
    for (int i = first; i < end;) {
      const int want = end - i < SourceBlockFrames ? end - i : SourceBlockFrames;
      const int got = ReadSourceFrames(source, i, want, frames);
      for (int k = 0; k < got; ++k) {
        const int left = frames[2 * k], right = frames[2 * k + 1];
        // Wraps after some 13 hours of one song rather than overflowing.
        Analysis.WaveCounter = Analysis.WaveCounter == INT_MAX ? 0 : Analysis.WaveCounter + 1;
        // The counter runs across calls, so with an interval of 4 every fourth frame heard enters
        // the 640-entry ring, overwriting the oldest.
        if (Analysis.WaveCounter % interval == 0) {
          Analysis.WaveformRing.ringLeft[Analysis.WaveformRing.ringWrite] = left;
          Analysis.WaveformRing.ringRight[Analysis.WaveformRing.ringWrite] = right;
          Analysis.WaveformRing.ringWrite = (Analysis.WaveformRing.ringWrite + 1) % RingLength;
        }
        sum += (int64_t)left * left + (int64_t)right * right;
      }
      if (got < want) break;  // the first frame not there ends the measure
      i += got;
    }
  }

  if (n <= 0) return 0.0;
  // The mean is integer-divided before the square root.
  return std::sqrt((double)(sum / n));
}

double MeasureAmbient(const AnalysisSource& source) {
  int q = Analysis.LastAnalysedPosition;
  const int count = source.count;
  if (!source.read) return 0.0;
  int64_t sum = 0;
  int64_t counted = 0;
  // 64-bit positions: q near the top of the int range must not overflow.
  for (int64_t i = (int64_t)q - AmbientHalfWidth; i < (int64_t)q + AmbientHalfWidth;
       i += AmbientStride) {
    if (i < 0 || i >= count) continue;
    int left = 0, right = 0;
    if (source.read((int)i, &left, &right) != 0) continue;
    sum += (int64_t)left * left + (int64_t)right * right;
    ++counted;
  }
  if (counted <= 0) return 0.0;
  return std::sqrt((double)(sum / counted));
}

double BeatPhaseAt(double p, double bpm, double offset, double frequency) {
  // Written as "not above" so that a NaN from a script gives 0 as well.
  if (!(bpm > 0.0)) return 0.0;
  double d = p - offset;
  if (!(d > 0.0)) return 0.0;
  double period = frequency * 60.0 / bpm;
  if (!(period > 0.0) || !std::isfinite(d)) return 0.0;
  // The phase falls from 1 on the beat toward -1 just before the next. At 44100 Hz and 120 bpm the
  // period is 22050 frames, so 11025 frames in gives 0.
  double r = std::fmod(d, period);
  return 2.0 * (1.0 - r / period) - 1.0;
}

void UpdateBeatFactor(const AnalysisSource& source) {
  UpdateTempo(source);
  if (Tempo.Source == TempoScripted) {
    double phase = BeatPhaseAt(source.beatPosition, Settings.LocalBpm, Settings.LocalBpmOffset, source.rateHz);
    // A phase of 1 with an amount of 5 gives 1.5.
    Analysis.BeatFactor = phase * Settings.LocalBpmAmount * 0.1 + 1.0;
  } else if (Tempo.Pulsing) {
    // The same pulse as the script's: 1 on the beat down to -1 before the next.
    Analysis.BeatFactor = (1.0 - 2.0 * Tempo.Phase) * Settings.LocalBpmAmount * 0.1 + 1.0;
  } else {
    Analysis.BeatFactor = 1.0;
  }
  if (!std::isfinite(Analysis.BeatFactor)) Analysis.BeatFactor = 1.0;  // a wild script amount
}

void SetClockBeat(double bpm, double phase) { SetTempoClock(bpm, phase); }

void StopClockBeat() { StopTempoClock(); }

void RebaseAnalysedPosition(int by) {
  // Never below 0: a position of 100 pulled back by 300 becomes 0.
  Analysis.LastAnalysedPosition = Analysis.LastAnalysedPosition > by ? Analysis.LastAnalysedPosition - by : 0;
}
