#include "music/tempo.h"

#include <cmath>

#include "settings/settings.h"

TempoState Tempo;

namespace {

constexpr double JumpSeconds = 1.0 / 60.0;
constexpr int MaxFeedFrames = 16384;  // more new frames than this at once is a jump
constexpr double TapGapSeconds = 2.0; // a longer pause between taps starts a new count
// The loudness of a hop rises this much after the onset in it (measured on click tracks).
constexpr double DetectionDelaySeconds = 0.018;
constexpr double MinBpm = 40.0, MaxBpm = 250.0;
// The onset under a detected beat is looked for this many hops (of 11.6 ms) either side.
constexpr int OnsetSearchHops = 3;
constexpr double MinOnset = 1e-4;  // a rise of the loudness below this (-80 dB) is no onset
constexpr double MaxDoubledBpm = 185.0;  // doubling a tempo never goes beyond this
// A detected tempo stays this long at full confidence without new beats,
// then fades with this time constant.
constexpr double HoldBeats = 2.0, FadeSeconds = 20.0;

double Fraction(double x) { return x - std::floor(x); }

// Least squares fit of t = anchor + k * period to the points (k, t).
int FitGrid(const double* k, const double* t, int n, double* period, double* anchor) {
  if (n < 2) return -1;
  double mk = 0.0, mt = 0.0;
  for (int i = 0; i < n; ++i) {
    mk += k[i];
    mt += t[i];
  }
  mk /= n;
  mt /= n;
  double skk = 0.0, skt = 0.0;
  for (int i = 0; i < n; ++i) {
    skk += (k[i] - mk) * (k[i] - mk);
    skt += (k[i] - mk) * (t[i] - mt);
  }
  if (!(skk > 0.0)) return -1;
  *period = skt / skk;
  *anchor = mt - *period * mk;
  return *period > 0.0 ? 0 : -1;
}

double DetectedConfidenceNow(double now) {
  if (!(Tempo.DetectedPeriod > 0.0) || Tempo.DetectedCount == 0) return 0.0;
  const double last = Tempo.Detected[(Tempo.DetectedCount - 1) % TempoBeatMemory];
  const double quiet = now - last - HoldBeats * Tempo.DetectedPeriod;
  return Tempo.DetectedFit * (quiet > 0.0 ? std::exp(-quiet / FadeSeconds) : 1.0);
}

// The strongest onset within a hop or two of the given time (of those
// analysed so far); -1 where none is kept.
// *at (when given) is the middle of the hop that has it.
double FluxAt(double seconds, double* at = nullptr) {
  const double hopSeconds = (double)BeatHopFrames / Tempo.DetectorRateHz;
  const int64_t centre = (int64_t)std::llround((seconds - Tempo.DetectorOrigin) / hopSeconds - 0.5);
  int64_t first = centre - OnsetSearchHops, last = centre + OnsetSearchHops;
  if (last >= Tempo.FluxHops) last = Tempo.FluxHops - 1;
  if (first < 0 || first > last || Tempo.FluxHops - first > TempoFluxMemory) return -1.0;
  double best = -1.0;
  for (int64_t i = first; i <= last; ++i)
    if (Tempo.Flux[i % TempoFluxMemory] > best) {
      best = Tempo.Flux[i % TempoFluxMemory];
      if (at) *at = Tempo.DetectorOrigin + ((double)i + 0.5) * hopSeconds;
    }
  return best;
}

// A grid of half the period where the half beats are about as strong as the
// beats (the detector tends to the slower of two tempos); the anchor moved by
// half a beat where the half beats are much stronger (it locked off the beat).
void CheckHalfBeats(double* period, double* anchor, double newest) {
  double on = 0.0, half = 0.0;
  int counted = 0;
  for (int k = 1; k <= 12; ++k) {
    const double t = *anchor - k * *period;
    const double a = FluxAt(t), b = FluxAt(t + *period / 2.0);
    if (a < 0.0 || b < 0.0 || t < newest - 8.0) break;
    on += a;
    half += b;
    ++counted;
  }
  if (counted < 4) return;
  if (half >= 0.75 * on && *period / 2.0 >= 60.0 / MaxDoubledBpm)
    *period /= 2.0;
  else if (half > 1.5 * on)
    *anchor += *period / 2.0;
}

// The detected beats on a grid: walking back from the newest beat while the
// gaps are whole numbers of the detector's period, then a straight line
// through them gives period and anchor, and how well they lie on it.
void FitDetectedBeats() {
  const int n = Tempo.DetectedCount < TempoBeatMemory ? Tempo.DetectedCount : TempoBeatMemory;
  if (n < 3) return;
  auto beat = [](int back) { return Tempo.Detected[(Tempo.DetectedCount - 1 - back) % TempoBeatMemory]; };
  const double newest = beat(0);
  double guess = 0.0;
  const double bpm = DetectedBpm(Tempo.Detector);
  if (bpm >= MinBpm && bpm <= MaxBpm) guess = 60.0 / bpm;
  if (!(guess > 0.0)) {
    guess = newest - beat(1);
    if (!(guess >= 60.0 / MaxBpm && guess <= 60.0 / MinBpm)) return;
  }
  double ks[TempoBeatMemory], ts[TempoBeatMemory];
  ks[0] = 0.0;
  ts[0] = newest;
  int used = 1;
  for (int i = 1; i < n; ++i) {
    const double steps = (beat(i - 1) - beat(i)) / guess;
    const double whole = std::round(steps);
    // Across a long gap (a break) only a grid that held its tempo counts on.
    if (whole < 1.0 || std::fabs(steps - whole) > (whole > 4.0 ? 0.1 : 0.25)) break;
    ks[used] = ks[used - 1] - whole;
    ts[used] = beat(i);
    ++used;
  }
  double period = 0.0, anchor = 0.0;
  if (used < 3 || FitGrid(ks, ts, used, &period, &anchor) != 0) return;
  if (std::fabs(period - guess) > 0.1 * guess) period = guess;
  double squares = 0.0;
  for (int i = 0; i < used; ++i) {
    const double off = ts[i] - (anchor + ks[i] * period);
    squares += off * off;
  }
  const double rms = std::sqrt(squares / used);
  double fit = 1.0 - rms / (0.1 * period);
  if (fit < 0.0) fit = 0.0;
  fit *= used >= 8 ? 1.0 : used / 8.0;
  // Beats that fit worse (a fill, the first beats after a break) do not move a sure grid.
  const double sure = DetectedConfidenceNow(newest);
  if (sure >= TempoLockConfidence && fit < std::fmax(TempoLockConfidence, 0.8 * sure)) {
    Tempo.DetectedFit *= 0.85;  // a grid that the new beats keep missing gives way soon
    return;
  }
  CheckHalfBeats(&period, &anchor, newest);
  Tempo.DetectedPeriod = period;
  Tempo.DetectedAnchor = anchor;
  Tempo.DetectedFit = fit;
}

void AddDetectedBeat(double seconds) {
  // The detector goes on predicting beats where there is nothing to hear (a
  // break): a beat without an onset is not taken, and the grid goes on as it was.
  double onset = seconds;
  const double strength = FluxAt(seconds, &onset);
  if (strength >= 0.0 && (strength < MinOnset || strength < 0.25 * Tempo.BeatStrength)) {
    Tempo.BeatStrength *= 0.95;
    return;
  }
  if (strength >= 0.0)
    Tempo.BeatStrength = Tempo.BeatStrength > 0.0 ? 0.9 * Tempo.BeatStrength + 0.1 * strength : strength;
  // The detector's beats run on its own period between its re-estimates; the
  // onset under a beat is where the music has it.
  Tempo.Detected[Tempo.DetectedCount % TempoBeatMemory] = onset;
  ++Tempo.DetectedCount;
  FitDetectedBeats();
}

void Feed(const AnalysisSource& source, int from, int to) {
  const double rate = Tempo.DetectorRateHz;
  int frames[2 * SourceBlockFrames];
  int blockAt = from, blockGot = 0;
  for (int i = from; i < to; ++i) {
    int left = 0, right = 0;
    bool inBlock = false;
    if (source.readFrames) {
      // A frame not in the block before starts the next one; one not there
      // at all is read alone below.
      if (i - blockAt >= blockGot) {
        blockAt = i;
        blockGot = ReadSourceFrames(source, i, to - i < SourceBlockFrames ? to - i : SourceBlockFrames, frames);
      }
      if (i - blockAt < blockGot) {
        left = frames[2 * (i - blockAt)];
        right = frames[2 * (i - blockAt) + 1];
        inBlock = true;
      }
    }
    if (!inBlock && (!source.read || source.read(i, &left, &right) != 0)) left = right = 0;
    Tempo.Hop[Tempo.HopFill++] = (float)(left + right) * (1.0f / 65536.0f);
    ++Tempo.DetectorFrames;
    if (Tempo.HopFill == BeatHopFrames) {
      Tempo.HopFill = 0;
      float energy = 0.0f;
      for (float x : Tempo.Hop) energy += x * x;
      const float level = std::sqrt(energy / BeatHopFrames);
      Tempo.Flux[Tempo.FluxHops % TempoFluxMemory] = std::fmax(0.0f, level - Tempo.PreviousLevel);
      Tempo.PreviousLevel = level;
      ++Tempo.FluxHops;
      // A beat waits until the hops after it are in: its onset may come a little later.
      if (Tempo.PendingBeat >= 0.0 && Tempo.FluxHops >= Tempo.PendingUntilHop) {
        AddDetectedBeat(Tempo.PendingBeat);
        Tempo.PendingBeat = -1.0;
      }
      double frame = 0.0;
      if (DetectBeat(Tempo.Detector, Tempo.Hop, &frame)) {
        if (Tempo.PendingBeat >= 0.0) AddDetectedBeat(Tempo.PendingBeat);
        Tempo.PendingBeat = Tempo.DetectorOrigin + frame / rate;
        Tempo.PendingUntilHop = Tempo.FluxHops + OnsetSearchHops;
      }
    }
  }
  Tempo.Seconds = Tempo.DetectorOrigin + (double)Tempo.DetectorFrames / rate;
}

void Jump() {
  Tempo.Seconds += JumpSeconds;
  Tempo.DetectorOrigin += JumpSeconds;
}

void ChooseBeat(const AnalysisSource& source) {
  const double now = Tempo.Seconds + Tempo.LeadSeconds;
  double period = 0.0;
  Tempo.Pulsing = 1;
  Tempo.Confidence = 1.0;
  if (Settings.LocalBpm > 0.0) {
    Tempo.Source = TempoScripted;
    Tempo.Bpm = Settings.LocalBpm;
    const double value = BeatPhaseAt(source.beatPosition, Settings.LocalBpm, Settings.LocalBpmOffset, source.rateHz);
    Tempo.Phase = (1.0 - value) / 2.0;
    period = 60.0 / Settings.LocalBpm;
  } else if (Tempo.ClockRunning) {
    Tempo.Source = TempoClocked;
    Tempo.Bpm = Tempo.ClockBpm;
    Tempo.Phase = Tempo.ClockPhase;
    period = Tempo.ClockBpm > 0.0 ? 60.0 / Tempo.ClockBpm : 0.0;
  } else if (Tempo.TapPeriod > 0.0) {
    Tempo.Source = TempoTapped;
    period = Tempo.TapPeriod;
    Tempo.Bpm = 60.0 / period;
    Tempo.Phase = GridPhase(now, Tempo.TapAnchor, period);
  } else if (Tempo.DetectedPeriod > 0.0) {
    Tempo.Source = TempoDetected;
    period = Tempo.DetectedPeriod;
    Tempo.Bpm = 60.0 / period;
    // The grid is fitted to the hops that hold the onsets; the beats come a little before.
    Tempo.Phase = GridPhase(now, Tempo.DetectedAnchor - DetectionDelaySeconds, period);
    Tempo.Confidence = DetectedConfidenceNow(now);
    Tempo.Pulsing = Tempo.Confidence >= TempoLockConfidence;
  } else {
    Tempo.Source = TempoNone;
    Tempo.Bpm = 0.0;
    Tempo.Phase = 0.0;
    Tempo.Confidence = 0.0;
    Tempo.Pulsing = 0;
  }
  if (!std::isfinite(Tempo.Phase)) Tempo.Phase = 0.0;
  // A beat begins where the phase wraps; a phase pulled back over the
  // wrap by a correction does not begin it twice.
  if (Tempo.Pulsing && period > 0.0 && Tempo.Phase < Tempo.PreviousPhase - 0.5) {
    const double at = now - Tempo.Phase * period;
    if (Tempo.Beats == 0 || at - Tempo.LastBeatSeconds > 0.5 * period) {
      ++Tempo.Beats;
      Tempo.LastBeatSeconds = at;
    }
  }
  Tempo.PreviousPhase = Tempo.Phase;
}

}  // namespace

void ResetTempoModule() {
  CloseBeatDetector(Tempo.Detector);
  Tempo = TempoState();
}

double GridPhase(double seconds, double anchor, double period) {
  if (!(period > 0.0)) return 0.0;
  return Fraction((seconds - anchor) / period);
}

void RestartTempoDetection() {
  CloseBeatDetector(Tempo.Detector);
  Tempo.Detector = nullptr;
  Tempo.DetectedCount = 0;
  Tempo.DetectedPeriod = 0.0;
  Tempo.DetectedFit = 0.0;
  Tempo.Primed = 0;
  ClearTappedTempo();
}

void UpdateTempo(const AnalysisSource& source) {
  const int rate = source.rateHz >= 1000.0 ? (int)source.rateHz : 44100;
  if (!Tempo.Detector || Tempo.DetectorRateHz != rate) {
    CloseBeatDetector(Tempo.Detector);
    Tempo.Detector = OpenBeatDetector(rate);
    Tempo.DetectorRateHz = rate;
    Tempo.DetectorOrigin = Tempo.Seconds;
    Tempo.DetectorFrames = 0;
    Tempo.HopFill = 0;
    Tempo.FluxHops = 0;
    Tempo.BeatStrength = 0.0;
    Tempo.PendingBeat = -1.0;
  }
  Tempo.LeadSeconds = source.leadSeconds;
  const int p = source.position;
  if (!Tempo.Primed) {
    Tempo.Primed = 1;
    Tempo.LastPosition = p;
    Jump();
  } else {
    const int64_t fresh = (int64_t)p - Tempo.LastPosition;
    if (fresh > 0 && fresh <= MaxFeedFrames)
      Feed(source, Tempo.LastPosition, p);
    else if (fresh != 0)
      Jump();
    Tempo.LastPosition = p;
  }
  ChooseBeat(source);
}

void TapTempo(double seconds) {
  if (!std::isfinite(seconds)) return;
  if (Tempo.TapCount > 0) {
    const double last = Tempo.Taps[(Tempo.TapCount - 1) % TempoTapMemory];
    if (seconds <= last) return;
    if (seconds - last > TapGapSeconds) Tempo.TapCount = 0;
  }
  Tempo.Taps[Tempo.TapCount % TempoTapMemory] = seconds;
  ++Tempo.TapCount;
  const int n = Tempo.TapCount < TempoTapMemory ? Tempo.TapCount : TempoTapMemory;
  if (n < 2) return;
  double ks[TempoTapMemory], ts[TempoTapMemory];
  for (int i = 0; i < n; ++i) {
    ks[i] = -i;
    ts[i] = Tempo.Taps[(Tempo.TapCount - 1 - i) % TempoTapMemory];
  }
  double period = 0.0, anchor = 0.0;
  if (FitGrid(ks, ts, n, &period, &anchor) != 0) return;
  if (period < 60.0 / MaxBpm || period > 60.0 / MinBpm) return;
  Tempo.TapPeriod = period;
  Tempo.TapAnchor = anchor;
}

void TapTempoNow() { TapTempo(Tempo.Seconds + Tempo.LeadSeconds); }

void ClearTappedTempo() {
  Tempo.TapCount = 0;
  Tempo.TapPeriod = 0.0;
}

void SetTempoClock(double bpm, double phase) {
  if (!(bpm > 0.0) || !std::isfinite(bpm) || !std::isfinite(phase)) return;
  Tempo.ClockRunning = 1;
  Tempo.ClockBpm = bpm;
  Tempo.ClockPhase = Fraction(phase);
}

void StopTempoClock() { Tempo.ClockRunning = 0; }
