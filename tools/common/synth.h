// Sound making for the content tools: wavetable oscillators, a small drum
// kit, simple effects, and writers for 16-bit WAV (libsndfile), MP3 (LAME)
// and OGG Vorbis (libsndfile with libvorbisenc). Everything renders into float stereo
// buffers at 44.1 kHz; the writers convert at the end.
#pragma once
#include <lame/lame.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace synth {

// Builds sound in float stereo buffers at 44100 frames per second. Wavetables are made once from
// harmonic sums and feed AddTone, while AddBell, the drums and the echo write straight into a
// Stereo that the caller first sizes with MakeStereo. Every Add function sums into the buffer
// instead of overwriting it, so layers can be mixed in any order, and frames past the buffer's end
// are dropped. Master then saturates and normalises, FadeEdges tapers the ends, and the writers
// convert to files, clamping samples to ±1 on the way. A Noise carries its state from call to
// call, so the order of drum calls decides the output.
constexpr int Rate = 44100;
constexpr double Pi = 3.14159265358979323846;

struct Stereo {
  std::vector<float> left, right;
  // Only left is counted; every function here assumes right has the same length.
  int Frames() const { return (int)left.size(); }
};

inline Stereo MakeStereo(int frames) {
  Stereo s;
  // A negative frame count gives empty buffers rather than failing.
  s.left.assign((size_t)std::max(frames, 0), 0.0f);
  s.right.assign((size_t)std::max(frames, 0), 0.0f);
  return s;
}

// Rounds to the nearest frame, e.g. 0.5 s gives 22050 frames.
inline int SecondsToFrames(double seconds) { return (int)std::lround(seconds * Rate); }
// Note 69 is 440 Hz and each 12 notes double it, so note 57 gives 220 Hz.
inline double MidiToHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Deterministic noise, so that every run writes the same files.
struct Noise {
  // Xorshift state; a zero state would stay zero forever, so it must start nonzero.
  uint32_t state = 0x9E3779B9u;
  float Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Reading the state as signed and scaling by 2^-31 maps it into [-1, 1).
    return (float)((int32_t)state) * (1.0f / 2147483648.0f);
  }
};

// ---- wavetables ---------------------------------------------------------------
// One period, TableSize points plus a guard point for interpolation.
constexpr int TableSize = 4096;
struct Table {
  std::vector<float> v;
};

// Sum of harmonics with the given amplitudes (index 0 = fundamental), normalised.
inline Table MakeTable(const std::vector<float>& harmonics) {
  Table t;
  // The extra point at index TableSize repeats the start of the period, so interpolation at the
  // last index reads valid data.
  t.v.assign(TableSize + 1, 0.0f);
  for (int i = 0; i <= TableSize; ++i) {
    double x = 2.0 * Pi * i / TableSize, sum = 0.0;
    for (size_t h = 0; h < harmonics.size(); ++h) sum += harmonics[h] * std::sin(x * (double)(h + 1));
    t.v[(size_t)i] = (float)sum;
  }
  // Normalises to a peak of 1; all-zero harmonics leave the table silent.
  float peak = 0.0f;
  for (float x : t.v) peak = std::max(peak, std::fabs(x));
  if (peak > 0.0f)
    for (float& x : t.v) x /= peak;
  return t;
}

inline const Table& SineTable() {
  // Built on the first call and reused after that.
  static const Table t = MakeTable({1.0f});
  return t;
}
// Band-limited saw: 1/n harmonics; warm enough for bass and pads without aliasing.
inline const Table& SawTable() {
  static const Table t = [] {
    std::vector<float> h;
    // Amplitudes 1, 1/2, ... 1/14.
    for (int n = 1; n <= 14; ++n) h.push_back(1.0f / (float)n);
    return MakeTable(h);
  }();
  return t;
}
// Hollow, clarinet-like: odd harmonics only.
inline const Table& SquareTable() {
  static const Table t = [] {
    std::vector<float> h;
    // Odd harmonics get 1/n and even ones get 0.
    for (int n = 1; n <= 13; ++n) h.push_back(n % 2 ? 1.0f / (float)n : 0.0f);
    return MakeTable(h);
  }();
  return t;
}

// ---- envelopes and tones ------------------------------------------------------
struct Envelope {
  double attack = 0.005, decay = 0.2, sustain = 0.6, release = 0.1;  // seconds, level
};

inline float EnvelopeAt(const Envelope& e, double t, double held) {
  double level;
  if (t < e.attack) level = t / e.attack;
  else if (t < e.attack + e.decay) level = 1.0 - (1.0 - e.sustain) * (t - e.attack) / e.decay;
  else level = e.sustain;
  if (t > held) {
    // Passing held + 1 keeps the inner call out of the release branch, which gives the level
    // reached at the moment of release.
    double atRelease = EnvelopeAt(e, held, held + 1.0);
    double r = (t - held) / std::max(e.release, 1e-4);
    level = r >= 1.0 ? 0.0 : atRelease * (1.0 - r) * (1.0 - r);
  }
  return (float)level;
}

// The angle runs from 0 to π/2, so l² + r² = 1 at every pan. Centre gives 0.707 on each side.
inline void PanGains(float pan, float* l, float* r) {  // pan -1 left .. +1 right, equal power
  double a = (pan + 1.0) * Pi / 4.0;
  *l = (float)std::cos(a);
  *r = (float)std::sin(a);
}

struct ToneSpec {
  double hz = 440.0;
  double held = 0.5;      // seconds until release
  Envelope env;
  float gain = 0.3f;
  float pan = 0.0f;
  double detuneCents = 0.0;  // a second voice this far up, for width
  double lowpassHz = 0.0;    // one-pole smoothing; 0 = off
  double vibratoHz = 0.0, vibratoCents = 0.0;
};

// Adds one note from a wavetable into out, starting at frame start.
inline void AddTone(Stereo& out, int start, const Table& table, const ToneSpec& spec) {
  // Covers the hold plus the release. Held 0.5 and release 0.1 give 26461 frames.
  int length = SecondsToFrames(spec.held + spec.env.release) + 1;
  int end = std::min(out.Frames(), start + length);
  // A note that starts before frame 0 is dropped whole, whereas the drums are cut instead.
  if (start < 0 || start >= end) return;
  float gl, gr;
  PanGains(spec.pan, &gl, &gr);
  // Table points per frame. At 440 Hz this is 440·4096/44100 ≈ 40.87.
  double inc1 = spec.hz * TableSize / Rate;
  double inc2 = inc1 * std::pow(2.0, spec.detuneCents / 1200.0);
  bool twoVoices = spec.detuneCents != 0.0;
  // The second voice starts at a different phase, so the two voices don't begin in step.
  double p1 = 0.0, p2 = TableSize * 0.37;
  // One-pole coefficient. 1000 Hz gives about 0.133; a value of 1 passes the signal unchanged.
  double smooth = spec.lowpassHz > 0.0 ? 1.0 - std::exp(-2.0 * Pi * spec.lowpassHz / Rate) : 1.0;
  double state = 0.0;
  const float* tab = table.v.data();
  for (int i = start; i < end; ++i) {
    double t = (double)(i - start) / Rate;
    double vib = spec.vibratoHz > 0.0
                     ? std::pow(2.0, spec.vibratoCents / 1200.0 * std::sin(2.0 * Pi * spec.vibratoHz * t))
                     : 1.0;
    int i1 = (int)p1;
    // Linear interpolation between neighbouring points; i1 + 1 can reach the guard point.
    double s = tab[i1] + (tab[i1 + 1] - tab[i1]) * (p1 - i1);
    if (twoVoices) {
      int i2 = (int)p2;
      // Averaging the two voices keeps the level the same as one voice.
      s = 0.5 * (s + tab[i2] + (tab[i2 + 1] - tab[i2]) * (p2 - i2));
      p2 += inc2 * vib;
      while (p2 >= TableSize) p2 -= TableSize;
    }
    p1 += inc1 * vib;
    while (p1 >= TableSize) p1 -= TableSize;
    // state moves a fraction `smooth` of the way towards s on each frame.
    state += (s - state) * smooth;
    float v = (float)state * EnvelopeAt(spec.env, t, spec.held) * spec.gain;
    out.left[(size_t)i] += v * gl;
    out.right[(size_t)i] += v * gr;
  }
}

// A bell: two-operator FM, bright at the strike and mellowing as it rings.
inline void AddBell(Stereo& out, int start, double hz, double seconds, float gain, float pan) {
  int end = std::min(out.Frames(), start + SecondsToFrames(seconds));
  if (start < 0 || start >= end) return;
  float gl, gr;
  PanGains(pan, &gl, &gr);
  for (int i = start; i < end; ++i) {
    double t = (double)(i - start) / Rate;
    // The modulation index decays from 2.2 with a 0.2 s time constant, so the overtones fade
    // before the body. The modulator runs at 3.5 times the carrier.
    double index = 2.2 * std::exp(-t * 5.0);
    double mod = index * std::sin(2.0 * Pi * hz * 3.5 * t);
    // Exponential decay, a 2.5 ms linear onset, and a linear taper that reaches zero at `seconds`,
    // so the bell ends silent.
    double amp = std::exp(-t * 3.2 / seconds) * std::min(1.0, t * 400.0) * (1.0 - t / seconds);
    float v = (float)(std::sin(2.0 * Pi * hz * t + mod) * amp) * gain;
    out.left[(size_t)i] += v * gl;
    out.right[(size_t)i] += v * gr;
  }
}

// ---- drums ----------------------------------------------------------------------
inline void AddKick(Stereo& out, int start, float gain) {
  int end = std::min(out.Frames(), start + SecondsToFrames(0.42));
  double phase = 0.0;
  // Frames before 0 are skipped, but t still counts from start, so a negative start cuts into the
  // middle of the hit.
  for (int i = std::max(start, 0); i < end; ++i) {
    double t = (double)(i - start) / Rate;
    // The pitch sweeps from 166 Hz down towards 46 Hz. The phase is accumulated because the
    // frequency keeps changing.
    double hz = 46.0 + 120.0 * std::exp(-t * 32.0);
    phase += 2.0 * Pi * hz / Rate;
    double amp = std::exp(-t * 6.5) * std::min(1.0, t * 2000.0);
    double click = std::exp(-t * 400.0) * 0.3;
    float v = (float)((std::sin(phase) * amp + click) * gain);
    out.left[(size_t)i] += v;
    out.right[(size_t)i] += v;
  }
}

inline void AddSnare(Stereo& out, int start, float gain, Noise& noise) {
  int end = std::min(out.Frames(), start + SecondsToFrames(0.28));
  float previous = 0.0f, phase = 0.0f;
  for (int i = std::max(start, 0); i < end; ++i) {
    float t = (float)(i - start) / Rate;
    float n = noise.Next();
    // Subtracting part of the previous sample tilts the noise towards the highs.
    float bright = n - previous * 0.6f;  // tilts the noise up
    previous = n;
    phase += (float)(2.0 * Pi * 185.0 / Rate);
    float v = (bright * 0.55f * std::exp(-t * 17.0f) + std::sin(phase) * 0.6f * std::exp(-t * 32.0f)) * gain;
    // The left channel is 0.95 of the right.
    out.left[(size_t)i] += v * 0.95f;
    out.right[(size_t)i] += v;
  }
}

inline void AddHat(Stereo& out, int start, float gain, double seconds, float pan, Noise& noise) {
  int end = std::min(out.Frames(), start + SecondsToFrames(seconds));
  float gl, gr;
  PanGains(pan, &gl, &gr);
  float p1 = 0.0f, p2 = 0.0f;
  // The envelope falls to exp(-4.6), about 1%, at `seconds`.
  float rate = (float)(4.6 / seconds);
  for (int i = std::max(start, 0); i < end; ++i) {
    float t = (float)(i - start) / Rate;
    float n = noise.Next();
    float h = n - 2.0f * p1 + p2;  // second difference: only the hiss is left
    p2 = p1;
    p1 = n;
    float v = h * 0.25f * std::exp(-t * rate) * gain;
    out.left[(size_t)i] += v * gl;
    out.right[(size_t)i] += v * gr;
  }
}

// ---- effects and mixing -----------------------------------------------------------
// Ping-pong echo: the left echo feeds the right and back.
inline void AddPingPong(const Stereo& send, Stereo& out, double delaySeconds, float feedback, float wet) {
  // At least one frame of delay, so the feedback only reads earlier frames.
  int d = std::max(1, SecondsToFrames(delaySeconds));
  int n = std::min(send.Frames(), out.Frames());
  std::vector<float> bl((size_t)n, 0.0f), br((size_t)n, 0.0f);
  for (int i = 0; i < n; ++i) {
    float inL = send.left[(size_t)i], inR = send.right[(size_t)i];
    float fromL = i >= d ? bl[(size_t)(i - d)] : 0.0f;
    float fromR = i >= d ? br[(size_t)(i - d)] : 0.0f;
    // The mono sum enters the left line, and the right line holds only echoes of the left. An
    // input at frame 0 echoes left at d (wet), right at 2d (wet·fb) and left again at 3d
    // (wet·fb²).
    bl[(size_t)i] = (inL + inR) * 0.5f + fromR * feedback;
    br[(size_t)i] = fromL * feedback;
    // The send is added dry here as well as echoed.
    out.left[(size_t)i] += inL + fromL * wet;
    out.right[(size_t)i] += inR + fromR * wet;
  }
}

inline void Mix(Stereo& into, const Stereo& from, float gain) {
  // Mixes only as many frames as the shorter buffer holds.
  int n = std::min(into.Frames(), from.Frames());
  for (int i = 0; i < n; ++i) {
    into.left[(size_t)i] += from.left[(size_t)i] * gain;
    into.right[(size_t)i] += from.right[(size_t)i] * gain;
  }
}

// Gentle saturation, then the whole piece scaled so its peak is `peak`.
inline void Master(Stereo& s, float peak) {
  float top = 0.0f;
  for (size_t i = 0; i < s.left.size(); ++i) {
    // tanh soft-clips before the peak is measured.
    s.left[i] = std::tanh(s.left[i]);
    s.right[i] = std::tanh(s.right[i]);
    top = std::max(top, std::max(std::fabs(s.left[i]), std::fabs(s.right[i])));
  }
  // A silent buffer is left unchanged.
  if (top <= 0.0f) return;
  // For example, a top of 0.8 and a peak of 0.9 give k = 1.125.
  float k = peak / top;
  for (size_t i = 0; i < s.left.size(); ++i) {
    s.left[i] *= k;
    s.right[i] *= k;
  }
}

inline void FadeEdges(Stereo& s, double inSeconds, double outSeconds) {
  int n = s.Frames(), a = SecondsToFrames(inSeconds), b = SecondsToFrames(outSeconds);
  for (int i = 0; i < std::min(a, n); ++i) {
    // Linear ramp that starts from 0 at the first frame.
    float g = (float)i / (float)a;
    s.left[(size_t)i] *= g;
    s.right[(size_t)i] *= g;
  }
  for (int i = 0; i < std::min(b, n); ++i) {
    // Mirrored ramp, reaching 0 at the last frame.
    float g = (float)i / (float)b;
    s.left[(size_t)(n - 1 - i)] *= g;
    s.right[(size_t)(n - 1 - i)] *= g;
  }
}

inline std::vector<int16_t> ToPcm16(const Stereo& s) {
  std::vector<int16_t> pcm((size_t)s.Frames() * 2);
  for (int i = 0; i < s.Frames(); ++i) {
    // Clamping first keeps the scaled values within ±32767.
    float l = std::clamp(s.left[(size_t)i], -1.0f, 1.0f), r = std::clamp(s.right[(size_t)i], -1.0f, 1.0f);
    pcm[(size_t)i * 2] = (int16_t)std::lround(l * 32767.0f);
    pcm[(size_t)i * 2 + 1] = (int16_t)std::lround(r * 32767.0f);
  }
  return pcm;
}

// ---- writers: 0 ok, -1 failure -------------------------------------------------------
inline int WriteWav(const std::string& path, const Stereo& s) {
  SF_INFO info{};
  info.samplerate = Rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return -1;
  std::vector<int16_t> pcm = ToPcm16(s);
  // The count is in frames, while pcm is interleaved with two samples per frame.
  sf_count_t written = sf_writef_short(file, pcm.data(), s.Frames());
  // A failed close or a short write both count as failure.
  return sf_close(file) == 0 && written == s.Frames() ? 0 : -1;
}

inline int WriteMp3(const std::string& path, const Stereo& s, int kbps) {
  lame_global_flags* lame = lame_init();
  if (!lame) return -1;
  lame_set_in_samplerate(lame, Rate);
  lame_set_out_samplerate(lame, Rate);
  lame_set_num_channels(lame, 2);
  lame_set_brate(lame, kbps);
  lame_set_quality(lame, 5);
  lame_set_bWriteVbrTag(lame, 1);  // the Info tag lets decoders trim the encoder delay
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return -1;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    lame_close(lame);
    return -1;
  }
  std::vector<int16_t> pcm = ToPcm16(s);
  const int chunk = 8192;
  // 1.25 times the chunk plus 7200 bytes, which is 17440 bytes for 8192 frames.
  std::vector<unsigned char> mp3((size_t)(chunk * 5 / 4 + 7200));
  bool ok = true;
  // Stops at the first encode or write failure.
  for (int at = 0; at < s.Frames() && ok; at += chunk) {
    int n = std::min(chunk, s.Frames() - at);
    int bytes = lame_encode_buffer_interleaved(lame, pcm.data() + (size_t)at * 2, n, mp3.data(), (int)mp3.size());
    ok = bytes >= 0 && std::fwrite(mp3.data(), 1, (size_t)bytes, file) == (size_t)bytes;
  }
  if (ok) {
    // Flushes the frames the encoder still holds.
    int bytes = lame_encode_flush(lame, mp3.data(), (int)mp3.size());
    ok = bytes >= 0 && std::fwrite(mp3.data(), 1, (size_t)bytes, file) == (size_t)bytes;
  }
  if (ok) {
    // After all audio is written, the tag frame is written over the start of the file, where
    // LAME's first frame was reserved for it.
    size_t tagBytes = lame_get_lametag_frame(lame, mp3.data(), mp3.size());
    if (tagBytes > 0 && tagBytes <= mp3.size()) {
      ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(mp3.data(), 1, tagBytes, file) == tagBytes;
    }
  }
  lame_close(lame);
  // The file is closed whether or not encoding succeeded.
  return std::fclose(file) == 0 && ok ? 0 : -1;
}

// Through libsndfile, which drives libvorbisenc and libogg itself.
inline int WriteOgg(const std::string& path, const Stereo& s, double quality) {
  SF_INFO info{};
  info.samplerate = Rate;
  info.channels = 2;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return -1;
  // The quality must be set before any samples are written; libsndfile takes 0 to 1 here.
  sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  std::vector<float> interleaved((size_t)s.Frames() * 2);
  for (int i = 0; i < s.Frames(); ++i) {
    // Clamped like the 16-bit path, so both writers see the same range.
    interleaved[(size_t)i * 2] = std::clamp(s.left[(size_t)i], -1.0f, 1.0f);
    interleaved[(size_t)i * 2 + 1] = std::clamp(s.right[(size_t)i], -1.0f, 1.0f);
  }
  sf_count_t written = sf_writef_float(file, interleaved.data(), s.Frames());
  return sf_close(file) == 0 && written == s.Frames() ? 0 : -1;
}

}  // namespace synth
