// Sound costs: decoding speed per format (in times real time), mixing two
// resampled voices, and the memory a decoded 10-minute song takes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "platform/sys.h"
#include "tests/sound_fixtures.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 30;

// Something like music: two detuned tones, a slow tremolo and a little noise.
std::vector<float> MusicLike(int frames) {
  std::vector<float> out((size_t)frames * 2);
  uint32_t noise = 12345;
  for (int i = 0; i < frames; ++i) {
    double t = (double)i / kRate;
    double tremolo = 0.6 + 0.4 * std::sin(2 * M_PI * 2.0 * t);
    noise = noise * 1664525u + 1013904223u;
    double n = ((noise >> 9) / 8388608.0 - 0.5) * 0.05;
    out[(size_t)i * 2] = (float)(tremolo * 0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 331.0 * t) + n);
    out[(size_t)i * 2 + 1] = (float)(tremolo * 0.3 * std::sin(2 * M_PI * 221.5 * t) + 0.2 * std::sin(2 * M_PI * 440.0 * t) - n);
  }
  return out;
}

std::string Wav16(const std::vector<float>& interleaved) {
  std::vector<int16_t> pcm(interleaved.size());
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (int16_t)std::lround(interleaved[i] * 32767.0f);
  return fixtures::WavBytes(1, 16, 2, kRate, fixtures::Pcm16Bytes(pcm));
}

// The 30-second fixtures, made once per run.
const std::string& Fixture(const char* ext) {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/vj-sound-bench-XXXXXX";
    dir = mkdtemp(templ) ? templ : "/tmp";
    std::vector<float> music = MusicLike(kRate * kSeconds);
    fixtures::WriteFile(dir + "/song.wav", Wav16(music));
    fixtures::WriteOgg(dir + "/song.ogg", 2, kRate, music);
    fixtures::WriteMp3(dir + "/song.mp3", 2, kRate, music);
  }
  static std::string paths[3];
  int k = ext[0] == 'w' ? 0 : ext[0] == 'o' ? 1 : 2;
  paths[k] = dir + "/song." + ext;
  return paths[k];
}

// The whole decode, as the loader does it in the background (the switch
// itself waits only for the start: see the player benchmarks).
void BM_Decode(benchmark::State& state, const char* ext) {
  const std::string& path = Fixture(ext);
  SetSoundLoadInBackground(0);
  for (auto _ : state) {
    SampleBufferHandle b = DecodeSoundFile(path.c_str());
    if (b <= 0) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(b);
    DeleteSampleBuffer(b);
  }
  SetSoundLoadInBackground(1);
  // Seconds of audio decoded per second of one core.
  state.counters["x_realtime"] = benchmark::Counter((double)kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Decode, wav, "wav")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, ogg, "ogg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, mp3, "mp3")->Unit(benchmark::kMillisecond);

// One second of output of two songs, one a semitone up, one three down,
// both looping (the crossfade case), through the virtual device.
void BM_MixTwoResampledVoices(benchmark::State& state) {
  SoundShutdown();
  UseVirtualBackend(1);
  SoundInit(SoundDeviceVirtual);
  std::vector<float> music = MusicLike(kRate * 10);
  std::vector<int16_t> pcm(music.size());
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (int16_t)std::lround(music[i] * 32767.0f);
  SampleBufferHandle b = MakeSampleBuffer(pcm.data(), kRate * 10, kRate);
  SoundHandle a = MakeSoundFromBuffer(b, 3), c = MakeSoundFromBuffer(b, 3);
  SetSoundFrequency(a, 46722);  // +1 semitone
  SetSoundFrequency(c, 37084);  // -3 semitones
  SetSoundVolume(a, 200);
  SetSoundVolume(c, 120);
  PlaySound(a, PlayLoopBack, 1);
  PlaySound(c, PlayLoopBack, 1);
  static int16_t sink[kRate * 2];
  for (auto _ : state) {
    SoundAdvanceVirtualDevice(1000);
    benchmark::DoNotOptimize(SoundTakeVirtualOutput(sink, kRate));
  }
  state.counters["x_realtime"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  SoundShutdown();
}
BENCHMARK(BM_MixTwoResampledVoices)->Unit(benchmark::kMicrosecond);

long ResidentKiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory added by a decoded 10-minute song (its 16-bit stereo size
// is 600 x 44,100 x 4 bytes = 103,359 KiB).
void BM_ResidentMemoryTenMinuteSong(benchmark::State& state) {
  std::string path = Fixture("wav");
  std::string longPath = path.substr(0, path.size() - 8) + "/long.wav";
  std::vector<float> music = MusicLike(kRate * 600);
  fixtures::WriteFile(longPath, Wav16(music));
  music = std::vector<float>();
  for (auto _ : state) {
    long before = ResidentKiB();
    SampleBufferHandle b = DecodeSoundFile(longPath.c_str());
    long after = ResidentKiB();
    state.counters["frames"] = GetSampleBufferFrames(b);
    state.counters["rss_added_KiB"] = (double)(after - before);
    state.counters["pcm16_KiB"] = GetSampleBufferFrames(b) * 4.0 / 1024.0;
    DeleteSampleBuffer(b);
    state.counters["rss_after_free_KiB"] = (double)(ResidentKiB() - before);
  }
  std::remove(longPath.c_str());
}
BENCHMARK(BM_ResidentMemoryTenMinuteSong)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
