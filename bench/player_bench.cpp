// The cost of a song switch on the frame that makes it
// and the per-frame cost of the audio analysis.
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "music/analysis.h"
#include "music/player.h"
#include "music/playlist.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "settings/settings.h"

namespace {

constexpr int Rate = 44100;
constexpr int SongFrames = 4 * 60 * Rate;  // four minutes
const char* const ShowDir = "/tmp/vj-player-bench";

// Two detuned tones with a slow tremolo: something the encoder has to work on.
std::vector<int16_t> MakeMusic() {
  std::vector<int16_t> pcm(2 * (size_t)SongFrames);
  const double twoPi = 6.283185307179586;
  for (int i = 0; i < SongFrames; ++i) {
    double t = (double)i / Rate;
    double level = 0.5 + 0.4 * std::sin(twoPi * 2.0 * t);
    pcm[2 * i] = (int16_t)(12000 * level * std::sin(twoPi * 220.0 * t));
    pcm[2 * i + 1] = (int16_t)(12000 * level * std::sin(twoPi * 331.0 * t));
  }
  return pcm;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

bool WriteMp3(const std::string& path, const std::vector<int16_t>& pcm) {
  lame_global_flags* lame = lame_init();
  if (!lame) return false;
  lame_set_in_samplerate(lame, Rate);
  lame_set_num_channels(lame, 2);
  lame_set_brate(lame, 192);
  lame_set_quality(lame, 7);
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return false;
  }
  std::vector<unsigned char> out(SongFrames * 5 / 4 + 7200 + 65536);
  size_t used = 0;
  constexpr int Chunk = 8192;
  for (int start = 0; start < SongFrames; start += Chunk) {
    int n = SongFrames - start < Chunk ? SongFrames - start : Chunk;
    if (out.size() - used < 65536) out.resize(out.size() * 2);
    int bytes = lame_encode_buffer_interleaved(lame, const_cast<short*>(&pcm[2 * (size_t)start]), n,
                                               out.data() + used, (int)(out.size() - used));
    if (bytes < 0) {
      lame_close(lame);
      return false;
    }
    used += bytes;
  }
  used += lame_encode_flush(lame, out.data() + used, (int)(out.size() - used));
  lame_close(lame);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(out.data(), 1, used, f) == used;
  return std::fclose(f) == 0 && ok;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& pcm) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  uint32_t data = (uint32_t)(pcm.size() * 2);
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(2);
  u32(Rate);
  u32(Rate * 4);
  u16(4);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(data);
  bool ok = std::fwrite(pcm.data(), 2, pcm.size(), f) == pcm.size();
  return std::fclose(f) == 0 && ok;
}

// The show folder with music/long.mp3 and music/long.wav, made once per machine.
bool PrepareShow() {
  static int ready = -1;
  if (ready >= 0) return ready == 1;
  std::string music = std::string(ShowDir) + "/music";
  mkdir(ShowDir, 0755);
  mkdir(music.c_str(), 0755);
  std::string mp3 = music + "/long.mp3", wav = music + "/long.wav";
  ready = 1;
  if (!Exists(mp3) || !Exists(wav)) {
    std::vector<int16_t> pcm = MakeMusic();
    if (!WriteMp3(mp3 + ".part", pcm) || rename((mp3 + ".part").c_str(), mp3.c_str()) != 0 ||
        !WriteWav(wav + ".part", pcm) || rename((wav + ".part").c_str(), wav.c_str()) != 0)
      ready = 0;
  }
  return ready == 1;
}

void SetPlaylist(const char* path) {
  ClearFileList(&Media.Playlist);
  Media.Playlist.text.assign(1, '\n');
  Media.Playlist.text.insert(Media.Playlist.text.end(), path, path + std::char_traits<char>::length(path));
  Media.Playlist.text.push_back(0);
  Media.Playlist.lineStart.assign(1, 1);
  Media.Playlist.scanPosition = (int)Media.Playlist.text.size() - 1;
  Media.Playlist.count = 1;
}

void StartPlatform() {
  PlatformShutdown();
  UseVirtualBackend(1);
  ResetAllModules();
  PlatformInit();
}

// The switching frame: RunScript, the song's decoding as far as the switch
// waits for it (the whole song, or its first second with the rest decoded
// in the background), its sound, the pitch.
void BM_SwitchSong(benchmark::State& state, const char* path, int background) {
  if (!PrepareShow()) {
    state.SkipWithError("cannot write the test songs");
    return;
  }
  if (chdir(ShowDir) != 0) {
    state.SkipWithError("cannot enter the show folder");
    return;
  }
  StartPlatform();
  SetSoundLoadInBackground(background);
  SetPlaylist(path);
  UpdateSong(0, 1);
  WaitForSoundLoads();
  if (Player.SampleCount < SongFrames - Rate) {
    state.SkipWithError("the song did not decode");
    return;
  }
  for (auto _ : state) {
    UpdateSong(0, 1);
    benchmark::DoNotOptimize(Player.SampleCount);
    // The loader runs on while the frames go on; a real switch comes
    // seconds later, not in the next frame.
    state.PauseTiming();
    WaitForSoundLoads();
    state.ResumeTiming();
  }
  state.counters["frames"] = Player.SampleCount;
  PlatformShutdown();
}
BENCHMARK_CAPTURE(BM_SwitchSong, mp3_4min_whole, "music/long.mp3", 0)
    ->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_SwitchSong, wav_4min_whole, "music/long.wav", 0)
    ->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_SwitchSong, mp3_4min, "music/long.mp3", 1)
    ->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_SwitchSong, wav_4min, "music/long.wav", 1)
    ->Unit(benchmark::kMillisecond)->Iterations(20);

// One frame of analysis: 735 new sample frames and the 735-position ambient window.
void BM_UpdateAnalysis(benchmark::State& state) {
  StartPlatform();
  std::vector<int16_t> pcm(2 * (size_t)Rate * 60);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (int16_t)((i * 7919) % 20000 - 10000);
  Player.SampleBuffer = MakeSampleBuffer(pcm.data(), Rate * 60, Rate);
  Player.SampleCount = GetSampleBufferFrames(Player.SampleBuffer);
  MusicSlot& slot = Player.MusicSlots[Player.CurrentSlot];
  slot.sound = MakeSoundFromBuffer(Player.SampleBuffer, 3);
  int step = Rate / 60;
  int position = 0;
  for (auto _ : state) {
    position += step;
    if (position + step >= Player.SampleCount) position = 0;
    SetSoundPosition(slot.sound, position);
    UpdateAnalysis(SongAnalysisSource());
    benchmark::DoNotOptimize(Analysis.InstantLoudness);
    benchmark::DoNotOptimize(Analysis.AmbientLoudness);
  }
  PlatformShutdown();
}
BENCHMARK(BM_UpdateAnalysis)->Unit(benchmark::kMicrosecond);

// The frame after a click far ahead on the seek bar: every sample frame jumped
// over is measured in that one frame (a four-minute song from its start to its end).
void BM_UpdateAnalysisAfterLongSeek(benchmark::State& state) {
  StartPlatform();
  std::vector<int16_t> pcm(2 * (size_t)SongFrames);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (int16_t)((i * 7919) % 20000 - 10000);
  Player.SampleBuffer = MakeSampleBuffer(pcm.data(), SongFrames, Rate);
  Player.SampleCount = GetSampleBufferFrames(Player.SampleBuffer);
  MusicSlot& slot = Player.MusicSlots[Player.CurrentSlot];
  slot.sound = MakeSoundFromBuffer(Player.SampleBuffer, 3);
  for (auto _ : state) {
    SetSoundPosition(slot.sound, 0);
    UpdateAnalysis(SongAnalysisSource());
    SetSoundPosition(slot.sound, SongFrames - Rate);
    UpdateAnalysis(SongAnalysisSource());
    benchmark::DoNotOptimize(Analysis.InstantLoudness);
  }
  PlatformShutdown();
}
BENCHMARK(BM_UpdateAnalysisAfterLongSeek)->Unit(benchmark::kMillisecond);

}  // namespace
