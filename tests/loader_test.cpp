// Songs decoded in the background: the same frames, the same length and the
// same mixed output as a whole decode, whatever the loader has reached; and
// nothing left behind by broken, deleted or quickly replaced songs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "music/player.h"
#include "music/playlist.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/sound_fixtures.h"
#include "tests/support.h"

namespace {

constexpr int kRate = 44100;

// A tone whose pitch and level wander, so that any misplaced frame shows.
std::vector<float> Music(int frames, int channels, double hz) {
  std::vector<float> out((size_t)frames * channels);
  for (int i = 0; i < frames; ++i) {
    double t = (double)i / kRate;
    double level = 0.45 + 0.3 * std::sin(2 * M_PI * 0.7 * t);
    for (int c = 0; c < channels; ++c)
      out[(size_t)i * channels + c] = (float)(level * std::sin(2 * M_PI * (hz + 40 * c) * t + 3 * std::sin(t)));
  }
  return out;
}

std::string Wav16(const std::vector<float>& music, int channels) {
  std::vector<int16_t> pcm(music.size());
  for (size_t i = 0; i < music.size(); ++i) pcm[i] = (int16_t)std::lround(music[i] * 32000.0f);
  return fixtures::WavBytes(1, 16, channels, kRate, fixtures::Pcm16Bytes(pcm));
}

// Every frame of a buffer, waiting for the loader as a reader does.
std::vector<int16_t> AllFrames(SampleBufferHandle b) {
  std::vector<int16_t> out;
  int frames = GetSampleBufferFrames(b);
  for (int i = 0; i < frames; ++i) {
    int l = 0, r = 0;
    if (ReadSampleFrame(b, i, &l, &r) != 0) break;
    out.push_back((int16_t)l);
    out.push_back((int16_t)r);
  }
  return out;
}

// The same, read in blocks of 777 frames.
std::vector<int16_t> BlockFrames(SampleBufferHandle b) {
  std::vector<int16_t> out;
  int16_t block[777 * 2];
  for (int at = 0;;) {
    const int got = ReadSampleFrames(b, at, 777, block);
    if (got <= 0) break;
    out.insert(out.end(), block, block + 2 * got);
    at += got;
  }
  return out;
}

struct LoaderTest : ::testing::Test {
  TempDir dir;
  void SetUp() override { StartVirtualPlatform(); }
  void TearDown() override { StopVirtualPlatform(); }
};

// Each decoder: the background decode announces the whole decode's exact
// length and fills in the same frames, read before and after it has got there.
TEST_F(LoaderTest, BackgroundDecodeMatchesWholeDecode) {
  const int frames = 6 * kRate + 123;
  struct Case {
    const char* name;
    bool write(const std::string& path) const { return writer(path); }
    bool (*writer)(const std::string&);
  };
  static int seconds = frames;
  const Case cases[] = {
      {"wav16.wav", [](const std::string& p) { return fixtures::WriteFile(p, Wav16(Music(seconds, 2, 300), 2)); }},
      {"mono16.wav", [](const std::string& p) { return fixtures::WriteFile(p, Wav16(Music(seconds, 1, 300), 1)); }},
      {"stereo.ogg", [](const std::string& p) { return fixtures::WriteOgg(p, 2, kRate, Music(seconds, 2, 300)); }},
      {"mono.ogg", [](const std::string& p) { return fixtures::WriteOgg(p, 1, kRate, Music(seconds, 1, 300)); }},
      {"lame.mp3", [](const std::string& p) { return fixtures::WriteMp3(p, 2, kRate, Music(seconds, 2, 300)); }},
      {"plain.mp3",
       [](const std::string& p) { return fixtures::WriteMp3(p, 2, kRate, Music(seconds, 2, 300), false); }},
      {"mono.mp3", [](const std::string& p) { return fixtures::WriteMp3(p, 1, kRate, Music(seconds, 1, 300)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File(c.name);
    ASSERT_TRUE(c.write(path));
    SetSoundLoadInBackground(0);
    SampleBufferHandle whole = DecodeSoundFile(path.c_str());
    ASSERT_GT(whole, 0);
    std::vector<int16_t> expected = AllFrames(whole);
    DeleteSampleBuffer(whole);

    SetSoundLoadInBackground(1);
    for (int hold : {1, 0}) {
      HoldSoundLoads(hold);
      SampleBufferHandle b = DecodeSoundFile(path.c_str());
      ASSERT_GT(b, 0);
      EXPECT_EQ(GetSampleBufferFrames(b) * 2, (int)expected.size());
      if (hold) {  // blocks, then the last frame alone: each read waits for the loader
        EXPECT_TRUE(BlockFrames(b) == expected);
        int l = 0, r = 0;
        ASSERT_EQ(ReadSampleFrame(b, (int)expected.size() / 2 - 1, &l, &r), 0);
        EXPECT_EQ(l, expected[expected.size() - 2]);
        EXPECT_EQ(r, expected.back());
      } else {
        WaitForSoundLoads();
      }
      EXPECT_TRUE(AllFrames(b) == expected);
      EXPECT_TRUE(BlockFrames(b) == expected);
      EXPECT_EQ(GetSampleBufferFrames(b) * 2, (int)expected.size());
      DeleteSampleBuffer(b);
      HoldSoundLoads(0);
    }
  }
  WaitForSoundLoads();
  EXPECT_EQ(CountSoundLoads(), 0);
  EXPECT_EQ(CountSampleBuffers(), 0);
}

// The player's frames with the output the virtual device made: two songs
// crossfading at a switch, a loop end jumping back, a seek far ahead of the
// loader, another switch.
std::vector<int16_t> PlayScenario(bool background) {
  SetSoundLoadInBackground(background ? 1 : 0);
  HoldSoundLoads(background ? 1 : 0);
  std::vector<int16_t> heard;
  int16_t block[4096 * 2];
  auto frames = [&](int count) {
    for (int f = 0; f < count; ++f) {
      UpdateSong(1, 0);
      FadeStep(&Player.MusicSlots[0]);
      FadeStep(&Player.MusicSlots[1]);
      SleepMs(16);
      for (int n; (n = SoundTakeVirtualOutput(block, 4096)) > 0;) heard.insert(heard.end(), block, block + n * 2);
    }
  };
  UpdateSong(1, 1);
  frames(90);
  UpdateSong(1, 1);  // to the second song while the first fades out
  frames(40);
  // The loop end a little ahead: reached by playing, it jumps back.
  MusicSlot& slot = Player.MusicSlots[Player.CurrentSlot];
  int at = GetSoundPosition(slot.sound);
  EXPECT_EQ(SetSoundLoopStart(slot.sound, at / 2), 0);
  EXPECT_EQ(SetSoundLoopEnd(slot.sound, at + kRate / 4), 0);
  PlaySound(slot.sound, PlayLoopBack, 0);
  frames(40);
  // Far into the part not decoded yet.
  BeginSeek();
  SeekToFraction(0.9);
  EndSeek();
  frames(40);
  UpdateSong(1, 1);
  frames(30);
  HoldSoundLoads(0);
  return heard;
}

TEST_F(LoaderTest, HeardOutputIsBitIdenticalToWholeDecoding) {
  for (const char* kind : {"mp3", "wav", "ogg"}) {
    SCOPED_TRACE(kind);
    TempDir show;
    ChangeDir inside(show.path);
    ASSERT_EQ(system(("mkdir -p '" + show.path + "/music'").c_str()), 0);
    std::vector<std::string> songs;
    for (int k = 0; k < 2; ++k) {
      std::string name = "music/song" + std::to_string(k) + "." + kind;
      std::vector<float> music = Music(20 * kRate, 2, 220 + 110 * k);
      bool ok = kind[0] == 'm'   ? fixtures::WriteMp3(name, 2, kRate, music)
                : kind[0] == 'w' ? fixtures::WriteFile(name, Wav16(music, 2))
                                 : fixtures::WriteOgg(name, 2, kRate, music);
      ASSERT_TRUE(ok);
      songs.push_back(name);
    }
    std::vector<int16_t> runs[2];
    for (int background : {0, 1}) {
      StartVirtualPlatform();
      SetPlaylist(songs);
      runs[background] = PlayScenario(background);
    }
    ASSERT_GT(runs[0].size(), (size_t)kRate * 2 * 3);
    EXPECT_EQ(runs[0].size(), runs[1].size());
    size_t differ = 0;
    for (size_t i = 0; i < runs[0].size() && i < runs[1].size(); ++i) differ += runs[0][i] != runs[1][i];
    EXPECT_EQ(differ, 0u);
    // Not silence: the songs were heard.
    int peak = 0;
    for (int16_t v : runs[1]) peak = std::max(peak, std::abs((int)v));
    EXPECT_GT(peak, 4000);
  }
}

// A file cut short while it decodes ends where it was cut, as a file cut
// before it was opened does; nothing of its loader stays.
TEST_F(LoaderTest, FileFoundBrokenPartWayEndsThere) {
  const int frames = 10 * kRate;
  std::string bytes = Wav16(Music(frames, 2, 300), 2);
  std::string path = dir.File("cut.wav");
  ASSERT_TRUE(fixtures::WriteFile(path, bytes));
  const int keep = 4 * kRate + 17;
  WaitForSoundLoads();  // what earlier releases left running ends first
  int files = OpenFiles(), threads = Threads();
  HoldSoundLoads(1);
  SampleBufferHandle b = DecodeSoundFile(path.c_str());
  ASSERT_GT(b, 0);
  EXPECT_EQ(GetSampleBufferFrames(b), frames);
  EXPECT_EQ(CountSoundLoads(), 1);
  SoundHandle s = MakeSoundFromBuffer(b, 3);
  ASSERT_EQ(SetSoundLoopStart(s, 6 * kRate), 0);  // beyond the cut: dropped with it
  ASSERT_EQ(truncate(path.c_str(), 44 + (off_t)keep * 4), 0);
  HoldSoundLoads(0);
  WaitForSoundLoads();
  EXPECT_EQ(CountSoundLoads(), 0);
  EXPECT_EQ(GetSampleBufferFrames(b), keep);
  EXPECT_EQ(GetSoundLengthFrames(s), keep);
  int l = 0, r = 0;
  EXPECT_EQ(ReadSampleFrame(b, keep - 1, &l, &r), 0);
  EXPECT_EQ(ReadSampleFrame(b, keep, &l, &r), -1);
  int16_t block[100 * 2];
  EXPECT_EQ(ReadSampleFrames(b, keep - 10, 100, block), 10);
  EXPECT_EQ(ReadSampleFrames(b, keep, 100, block), -1);
  EXPECT_EQ(ReadSampleFrames(b, -1, 100, block), -1);
  // It plays to the cut and ends.
  ASSERT_EQ(PlaySound(s, PlayOnceBack, 1), 0);
  SleepMs(5000);
  EXPECT_EQ(IsSoundPlaying(s), 0);
  EXPECT_EQ(GetSoundPosition(s), keep);
  // Same as a whole decode of the cut file.
  SetSoundLoadInBackground(0);
  SampleBufferHandle cut = DecodeSoundFile(path.c_str());
  EXPECT_EQ(GetSampleBufferFrames(cut), keep);
  EXPECT_TRUE(AllFrames(cut) == AllFrames(b));
  DeleteSampleBuffer(cut);
  DeleteSound(s);
  DeleteSampleBuffer(b);
  WaitForSoundLoads();
  EXPECT_EQ(CountSoundLoads(), 0);
  EXPECT_EQ(CountSampleBuffers(), 0);
  EXPECT_EQ(OpenFiles(), files);
  EXPECT_EQ(Threads(), threads);
}

// An MP3 cut short while it decodes: the length came from the frame headers
// of the whole file and shrinks to what was decoded; up to the cut it is the
// song as the whole file decodes, and reads beyond the end are refused. (A
// decode of the cut file itself differs from the start: the decoder drops
// the encoder delay only where the file's length matches its header.)
TEST_F(LoaderTest, Mp3FoundBrokenPartWayEndsThere) {
  std::string path = dir.File("cut.mp3");
  ASSERT_TRUE(fixtures::WriteMp3(path, 2, kRate, Music(10 * kRate, 2, 300)));
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  SetSoundLoadInBackground(0);
  SampleBufferHandle intact = DecodeSoundFile(path.c_str());
  ASSERT_GT(intact, 0);
  const int full = GetSampleBufferFrames(intact);
  std::vector<int16_t> song = AllFrames(intact);
  DeleteSampleBuffer(intact);
  SetSoundLoadInBackground(1);
  WaitForSoundLoads();
  int files = OpenFiles(), threads = Threads();
  HoldSoundLoads(1);
  SampleBufferHandle b = DecodeSoundFile(path.c_str());
  ASSERT_GT(b, 0);
  EXPECT_EQ(GetSampleBufferFrames(b), full);
  ASSERT_EQ(truncate(path.c_str(), st.st_size * 2 / 5), 0);
  HoldSoundLoads(0);
  WaitForSoundLoads();
  const int shrunk = GetSampleBufferFrames(b);
  EXPECT_GT(shrunk, 3 * kRate);
  EXPECT_LT(shrunk, 5 * kRate);
  std::vector<int16_t> heard = AllFrames(b);
  ASSERT_EQ(heard.size(), (size_t)shrunk * 2);
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), song.begin()));
  int l = 0, r = 0;
  EXPECT_EQ(ReadSampleFrame(b, shrunk - 1, &l, &r), 0);
  EXPECT_EQ(ReadSampleFrame(b, shrunk, &l, &r), -1);
  DeleteSampleBuffer(b);
  WaitForSoundLoads();
  EXPECT_EQ(CountSampleBuffers(), 0);
  EXPECT_EQ(OpenFiles(), files);
  EXPECT_EQ(Threads(), threads);
}

// A file deleted while it decodes is still read whole (the loader holds it open).
TEST_F(LoaderTest, FileDeletedWhileItDecodesLeavesNothingBehind) {
  std::string path = dir.File("gone.mp3");
  std::vector<float> music = Music(8 * kRate, 2, 300);
  ASSERT_TRUE(fixtures::WriteMp3(path, 2, kRate, music));
  SetSoundLoadInBackground(0);
  SampleBufferHandle whole = DecodeSoundFile(path.c_str());
  std::vector<int16_t> expected = AllFrames(whole);
  DeleteSampleBuffer(whole);
  SetSoundLoadInBackground(1);
  WaitForSoundLoads();  // what earlier releases left running ends first
  int files = OpenFiles(), threads = Threads();
  HoldSoundLoads(1);
  SampleBufferHandle b = DecodeSoundFile(path.c_str());
  ASSERT_GT(b, 0);
  ASSERT_EQ(unlink(path.c_str()), 0);
  HoldSoundLoads(0);
  EXPECT_TRUE(AllFrames(b) == expected);
  DeleteSampleBuffer(b);
  // And one deleted and dropped before it is whole.
  ASSERT_TRUE(fixtures::WriteMp3(path, 2, kRate, music));
  HoldSoundLoads(1);
  b = DecodeSoundFile(path.c_str());
  ASSERT_GT(b, 0);
  ASSERT_EQ(unlink(path.c_str()), 0);
  DeleteSampleBuffer(b);
  HoldSoundLoads(0);
  WaitForSoundLoads();
  EXPECT_EQ(CountSoundLoads(), 0);
  EXPECT_EQ(CountSampleBuffers(), 0);
  EXPECT_EQ(OpenFiles(), files);
  EXPECT_EQ(Threads(), threads);
}

// Fifty switches in fifty frames, the songs still decoding as they go.
TEST_F(LoaderTest, FiftySwitchesInFiftyFramesLeaveNothingBehind) {
  ChangeDir inside(dir.path);
  ASSERT_EQ(system(("mkdir -p '" + dir.path + "/music'").c_str()), 0);
  std::vector<std::string> songs;
  for (int k = 0; k < 3; ++k) {
    std::string name = "music/s" + std::to_string(k) + (k == 1 ? ".wav" : ".mp3");
    std::vector<float> music = Music(30 * kRate, 2, 200 + 50 * k);
    ASSERT_TRUE(k == 1 ? fixtures::WriteFile(name, Wav16(music, 2)) : fixtures::WriteMp3(name, 2, kRate, music));
    songs.push_back(name);
  }
  SetPlaylist(songs);
  WaitForSoundLoads();  // what earlier releases left running ends first
  int files = OpenFiles(), threads = Threads();
  for (int f = 0; f < 50; ++f) {
    UpdateSong(1, 1);
    FadeStep(&Player.MusicSlots[0]);
    FadeStep(&Player.MusicSlots[1]);
    SleepMs(16);
  }
  // Only the two slots' songs are still held.
  EXPECT_LE(CountSampleBuffers(), 2);
  EXPECT_GT(Player.SampleCount, 29 * kRate);
  ReleaseSlot(&Player.MusicSlots[0]);
  ReleaseSlot(&Player.MusicSlots[1]);
  WaitForSoundLoads();
  EXPECT_EQ(CountSoundLoads(), 0);
  EXPECT_EQ(CountSampleBuffers(), 0);
  EXPECT_EQ(OpenFiles(), files);
  EXPECT_EQ(Threads(), threads);
}

}  // namespace
