/*
 * Tests the music player: fade stepping, pitch scaling, module reset, song switching through
 * UpdateSong, the song clock and seeking, song scripts, and unreadable files. PlayerTest starts
 * the virtual platform and moves into a temporary folder, where WavBytes writes square-wave songs.
 * Frame imitates one loop frame: the song update, analysis, a fade step for both slots and the
 * frame count, then 1000/60 ms of virtual clock. Player, Settings, Media and Analysis are shared
 * globals, so each test sets the playlist and settings it relies on. A switch is counted whenever
 * CurrentSlot changes across an update.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "music/analysis.h"
#include "music/player.h"
#include "music/playlist.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/support.h"

namespace {

// A 16-bit stereo PCM WAV file: a quiet square wave, so that it is not silence.
std::string WavBytes(int frames, int rate, int channels = 2, int bits = 16, int level = 8000) {
  // Bytes per frame, 4 for 16-bit stereo, so 11025 frames give 44100 data bytes.
  int blockAlign = channels * bits / 8;
  uint32_t dataBytes = (uint32_t)frames * blockAlign;
  std::string out;
  // Little-endian writers, since RIFF stores its numbers lowest byte first.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((char)(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back((char)v);
    out.push_back((char)(v >> 8));
  };
  out += "RIFF";
  // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk with its header
  // (24) and the data header (8), which makes 36, plus the samples.
  u32(36 + dataBytes);
  out += "WAVEfmt ";
  u32(16);
  // A 16-byte fmt chunk with format tag 1, plain PCM.
  u16(1);
  u16((uint16_t)channels);
  u32((uint32_t)rate);
  // Byte rate is rate × blockAlign, for example 11025 × 4 = 44100.
  u32((uint32_t)(rate * blockAlign));
  u16((uint16_t)blockAlign);
  u16((uint16_t)bits);
  out += "data";
  u32(dataBytes);
  out.reserve(out.size() + dataBytes);
  for (int i = 0; i < frames; ++i) {
    // The sign flips every 40 frames, so every sample is ±level. A level of 0 gives the silent
    // song a later test uses.
    int16_t v = (int16_t)((i / 40) % 2 ? level : -level);
    for (int c = 0; c < channels; ++c) {
      if (bits == 16) {
        u16((uint16_t)v);
      } else {
        // 8-bit PCM is unsigned around 128, so this wave swings 72 either side of the centre.
        out.push_back((char)(v > 0 ? 200 : 56));
      }
    }
  }
  return out;
}

struct PlayerTest : ::testing::Test {
  TempDir dir;
  // Created in SetUp after the platform starts and deleted in TearDown before it stops. Relative
  // paths such as "music/a.wav" therefore resolve inside dir for the whole test.
  ChangeDir* inside = nullptr;
  // Number of Frame calls so far, used to spread the clock step evenly.
  int frame = 0;
  int switches = 0;

  void SetUp() override {
    StartVirtualPlatform();
    inside = new ChangeDir(dir.path);
  }
  void TearDown() override {
    delete inside;
    StopVirtualPlatform();
  }

  void WriteSong(const std::string& name, double seconds, int rate = 11025, int level = 8000) {
    // lround(seconds × rate) frames, for example 2.0 s at 11025 Hz gives 22050, the SampleCount
    // the bad-file test expects.
    dir.Write(name, WavBytes((int)std::lround(seconds * rate), rate, 2, 16, level));
  }

  // UpdateSong, counting the switch it makes (at most one per call).
  void Update(int step, int forced) {
    // Only a change of slot is seen, so two switches inside one call would cancel out.
    int before = Player.CurrentSlot;
    UpdateSong(step, forced);
    if (Player.CurrentSlot != before) ++switches;
  }

  // The running part of one frame of the loop, then its 1000/60 ms pass.
  void Frame(int step = 1) {
    // forced is 0 here: this is the loop's own update, not a key.
    Update(step, 0);
    UpdateAnalysis(SongAnalysisSource());
    // Both slots step every frame, so the slot left behind at a switch keeps fading out.
    FadeStep(&Player.MusicSlots[0]);
    FadeStep(&Player.MusicSlots[1]);
    ++Player.SongFrameCount;
    // Cumulative rounding: frames 0, 1 and 2 add 16, 17 and 17 ms, and 60 frames add exactly 1000
    // ms with no drift.
    VirtualAdvanceMs((frame + 1) * 1000 / 60 - frame * 1000 / 60);
    ++frame;
  }

  // Frames until a switch (or the limit); the clock when it happened, -1 if none.
  int FramesUntilSwitch(int limit) {
    int start = switches;
    for (int i = 0; i < limit; ++i) {
      // Read before the frame, so the returned time is when the switching frame began.
      int now = GetNowMs();
      Frame();
      if (switches != start) return now;
    }
    return -1;
  }

  MusicSlot& Current() { return Player.MusicSlots[Player.CurrentSlot]; }
  // The other slot is 1 - CurrentSlot, which fits the two slots indexed 0 and 1.
  MusicSlot& Other() { return Player.MusicSlots[1 - Player.CurrentSlot]; }
};

// ---- pure parts ----------------------------------------------------------------

TEST(PlayerFade, FrameCounts) {
  struct Case {
    int from, to, steps, frames;
  } cases[] = {
      {0, 255, 50, 154},
      {255, -1, 50, 154},
      {255, -1, 20, 80},
      {0, 255, 2, 9},
      {100, 100, 50, 0},
  };
  // Each count is the frames until currentVolume equals the target. A target of -1 is the
  // faded-out level given to a slot that is left, and equal volumes take no frames.
  for (const Case& c : cases) {
    MusicSlot slot;
    slot.sound = -1;
    slot.currentVolume = c.from;
    slot.targetVolume = c.to;
    slot.fadeSteps = c.steps;
    int frames = 0;
    // The 1000 cap makes a fade that never arrives fail the count instead of hanging.
    while (slot.currentVolume != slot.targetVolume && frames < 1000) {
      FadeStep(&slot);
      ++frames;
    }
    EXPECT_EQ(frames, c.frames) << c.from << " -> " << c.to << " in " << c.steps;
    FadeStep(&slot);  // at the target it stays there
    EXPECT_EQ(slot.currentVolume, c.to);
  }
}

TEST(PlayerFade, FirstStepsAndStoppedFades) {
  MusicSlot slot;
  slot.sound = -1;
  slot.currentVolume = 0;
  slot.targetVolume = 255;
  slot.fadeSteps = 50;
  FadeStep(&slot);
  EXPECT_EQ(slot.currentVolume, 5);  // 255 / 50
  slot.currentVolume = 254;
  FadeStep(&slot);
  EXPECT_EQ(slot.currentVolume, 255);  // a share of 0 still moves by 1
  // A zero or negative fadeSteps leaves the volume unchanged.
  for (int steps : {0, -4}) {
    slot.currentVolume = 10;
    slot.fadeSteps = steps;
    FadeStep(&slot);
    EXPECT_EQ(slot.currentVolume, 10);
  }
}

TEST(PlayerPitch, PitchedFrequency) {
  // Settings are reset, so only Pitch, set in each case, differs from the initial values.
  ResetSettingsModule();
  struct Case {
    int frequency, pitch, expected;
  } cases[] = {
      {44100, 0, 44100},   {44100, 7, 66075},   {44100, -12, 22050}, {44100, 12, 88200},
      {96000, 12, 100000}, {48000, -1, 45306},  {100, 0, 100},       {150, -12, 100},
      {-1, 0, 100},        {60000, 12, 100000}, {22050, 1, 23361},
  };
  // Expected values are frequency × 2^(pitch/12), rounded and held to 100..100000. 44100 at +7
  // gives 66075, 150 at -12 gives 75 raised to 100, and 96000 at +12 gives 192000 cut to 100000.
  for (const Case& c : cases) {
    MusicSlot slot;
    slot.frequency = c.frequency;
    Settings.Pitch = c.pitch;
    EXPECT_EQ(PitchedFrequency(&slot), c.expected) << c.frequency << " at " << c.pitch;
  }
  // Out-of-range Pitch (never after the script clamps) stays inside the table.
  MusicSlot slot;
  Settings.Pitch = 40;
  // A fresh slot's frequency gives 88200 and 22050 here, its +12 and -12 results, so the index is
  // held to the table's ends.
  EXPECT_EQ(PitchedFrequency(&slot), 88200);
  Settings.Pitch = -40;
  EXPECT_EQ(PitchedFrequency(&slot), 22050);
}

TEST(PlayerPitch, RatiosAreSemitones) {
  // PitchRatio is indexed by semitone + 12, with 25 entries from -12 to +12 that are exact at the
  // octaves.
  for (int k = -12; k <= 12; ++k)
    EXPECT_NEAR(PitchRatio[k + 12], std::pow(2.0, k / 12.0), 1e-14) << k;
  EXPECT_EQ(PitchRatio[0], 0.5);
  EXPECT_EQ(PitchRatio[12], 1.0);
  EXPECT_EQ(PitchRatio[24], 2.0);
}

TEST(PlayerReset, RestoresInitialValues) {
  // Every field is changed first, so each expectation below shows that ResetPlayerModule writes
  // it.
  Player.MusicSlots[1].sound = 7;
  Player.MusicSlots[1].targetVolume = -1;
  Player.MusicSlots[1].fadeSteps = 2;
  Player.MusicSlots[1].frequency = 8000;
  Player.MusicSlots[1].name[0] = 'x';
  Player.MusicSlots[0].loopCount = 3;
  Player.CurrentSlot = 1;
  Player.SampleCount = -1;
  Player.PlayOnce = Player.FirstSwitchDone = Player.Seeking = true;
  Player.RememberedLoopCount = 4;
  Player.SongScriptPath[0] = 'y';
  ResetPlayerModule();
  for (const MusicSlot& slot : Player.MusicSlots) {
    EXPECT_EQ(slot.sound, 0);
    EXPECT_EQ(slot.lastPosition, 0);
    EXPECT_EQ(slot.loopCount, 0);
    EXPECT_EQ(slot.targetVolume, 255);
    EXPECT_EQ(slot.currentVolume, 0);
    EXPECT_EQ(slot.fadeSteps, 50);
    EXPECT_EQ(slot.frequency, 44100);
    EXPECT_STREQ(slot.name, "");
  }
  EXPECT_EQ(Player.CurrentSlot, 0);
  EXPECT_EQ(Player.SampleBuffer, 0);
  EXPECT_EQ(Player.SampleCount, 0);
  EXPECT_FALSE(Player.PlayOnce || Player.FirstSwitchDone || Player.Seeking);
  EXPECT_EQ(Player.RememberedLoopCount, 0);
  EXPECT_STREQ(Player.SongScriptPath, "");
}

// ---- switching: index, titles, resets (songs need not exist) ----------------------

TEST_F(PlayerTest, FirstUpdateSwitchesToTheChosenSongInSlotOne) {
  SetPlaylist({"music/a.wav", "music/live/track1.ogg", "music/c.mp3"});
  Media.SongIndex = 1;
  // The first frame switches without a forced call, from slot 0 to slot 1, and keeps the chosen
  // index.
  Frame();
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(Player.CurrentSlot, 1);
  EXPECT_TRUE(Player.FirstSwitchDone);
  EXPECT_EQ(Media.SongIndex, 1);
  // The title is the entry without the "music/" prefix and a four-character extension. The script
  // path ends in ".ini" in place of the extension.
  EXPECT_STREQ(Settings.Title, "live/track1");
  EXPECT_STREQ(Player.SongScriptPath, "music/live/track1.ini");
  EXPECT_STREQ(Current().name, "music/live/track1.ogg");
  // The slot left behind gets target -1 and fades over 50 steps.
  EXPECT_EQ(Other().targetVolume, -1);
  EXPECT_EQ(Other().fadeSteps, 50);
}

TEST_F(PlayerTest, TitleAndScriptPathFromTheEntry) {
  struct Case {
    const char* path;
    const char* title;
    const char* script;
  } cases[] = {
      {"music/live/track1.ogg", "live/track1", "music/live/track1.ini"},
      {"music/a.wav", "a", "music/a.ini"},
      {"music/.wav", "", "music/.ini"},  // four characters after the prefix
      {"music/x", "", "musiini"},
  };
  // The script path keeps all but the last three characters and appends "ini", so "music/x"
  // becomes "musiini". The title drops six prefix and four extension characters and is empty when
  // nothing is left.
  for (const Case& c : cases) {
    SetPlaylist({c.path});
    // A forced update with step 0 reloads the current entry.
    UpdateSong(0, 1);
    EXPECT_STREQ(Settings.Title, c.title) << c.path;
    EXPECT_STREQ(Player.SongScriptPath, c.script) << c.path;
    EXPECT_STREQ(Settings.Artist, "");
  }
}

TEST_F(PlayerTest, KeysWrapAroundThePlaylist) {
  SetPlaylist({"music/a.wav", "music/b.wav", "music/c.wav"});
  Media.SongIndex = 0;
  Frame();
  struct Step {
    int step, index;
  } steps[] = {{-1, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 0}, {-1, 2}, {-1, 1}, {0, 1}, {2, 0}};
  // The index moves by step modulo the list size in both directions, so step 2 from index 1 gives
  // 0. A forced step of 0 still switches.
  for (const Step& s : steps) {
    int before = switches;
    Update(s.step, 1);
    EXPECT_EQ(switches, before + 1);
    EXPECT_EQ(Media.SongIndex, s.index) << "step " << s.step;
  }
}

TEST_F(PlayerTest, FirstMusicBeyondTheListLoadsNothingUntilAKeyBringsItBack) {
  SetPlaylist({"music/a.wav", "music/b.wav"});
  Media.SongIndex = 5;
  Frame();
  EXPECT_STREQ(Current().name, "");
  EXPECT_STREQ(Settings.Title, "");
  // Index 5 is outside the two-entry list: nothing loads, and the invalid sound -1 and SampleCount
  // -1 show it.
  EXPECT_EQ(Current().sound, -1);
  EXPECT_EQ(Player.SampleCount, -1);
  Update(1, 1);
  EXPECT_EQ(Media.SongIndex, 0);  // (2 + 5 + 1) mod 2
  EXPECT_STREQ(Current().name, "music/a.wav");
}

TEST_F(PlayerTest, SwitchResetsThePerSongValues) {
  SetPlaylist({"music/a.wav", "music/b.wav"});
  Frame();
  Settings.LocalVolume = 0.3;
  Settings.LocalIntensityM = 4.0;
  Settings.LocalBpm = 128.0;
  Settings.LocalBpmAmount = 3.0;
  Settings.LocalLoopStart = 5;
  Settings.LocalLoopEnd = 9;
  Settings.IfPosition = 10;
  Settings.IfResumeOffset = 20;
  std::strcpy(Settings.Lyrics[3], "la");
  std::strcpy(Settings.Artist, "someone");
  Settings.LyricsFontSize = 30;
  Settings.Volume = 50;  // global: kept
  Player.SongFrameCount = 99;
  Player.Seeking = true;
  Analysis.PreviousAmbient = 33.0;
  Analysis.LoudnessHistory[123] = 4.0;
  Analysis.LastAnalysedPosition = 777;  // not reset at a switch
  // Moving the clock makes the reset of SongStartTime to now observable.
  VirtualAdvanceMs(500);
  Update(1, 1);
  EXPECT_EQ(Settings.LocalVolume, 1.0);
  EXPECT_EQ(Settings.LocalIntensityM, 1.0);
  EXPECT_EQ(Settings.LocalBpm, 0.0);
  EXPECT_EQ(Settings.LocalBpmAmount, 1.0);
  EXPECT_EQ(Settings.LocalLoopStart, 0);
  EXPECT_EQ(Settings.LocalLoopEnd, -1);
  // INT_MAX, a position no song reaches, so no timed section waits.
  EXPECT_EQ(Settings.IfPosition, 2147483647);
  EXPECT_EQ(Settings.IfResumeOffset, 0);
  EXPECT_STREQ(Settings.Lyrics[3], "");
  EXPECT_STREQ(Settings.Artist, "");
  EXPECT_EQ(Settings.LyricsFontSize, -1);
  EXPECT_EQ(Settings.Volume, 50);
  EXPECT_EQ(Player.SongFrameCount, 0);
  EXPECT_FALSE(Player.Seeking);
  EXPECT_EQ(Analysis.PreviousAmbient, -1.0);
  EXPECT_EQ(Analysis.LoudnessHistory[123], 0.0);
  EXPECT_EQ(Analysis.BeatFactor, 1.0);
  EXPECT_EQ(Analysis.LastAnalysedPosition, 777);
  EXPECT_EQ(Player.SongStartTime, GetNowMs());
  EXPECT_EQ(Current().targetVolume, 127);  // trunc(1.0 * 255 * 50 / 100)
}

TEST_F(PlayerTest, EmptyPlaylistStaysSilentWithoutASwitchStorm) {
  SetPlaylist({});
  Media.SongIndex = 0;
  Settings.Time = 1;
  // Time 1 would end a song after a second. With nothing loaded, 300 frames still give only the
  // first update's switch.
  for (int i = 0; i < 300; ++i) Frame();
  EXPECT_EQ(switches, 1);  // the first update only
  // Each forced key counts a switch, three in all, while the index stays 0 in an empty list.
  for (int step : {1, -1, 5}) Update(step, 1);
  EXPECT_EQ(Media.SongIndex, 0);
  EXPECT_EQ(Current().sound, -1);
  EXPECT_EQ(Player.SampleCount, -1);
  for (int i = 0; i < 300; ++i) Frame();
  // One plus three keys: the second 300 frames add nothing.
  EXPECT_EQ(switches, 4);
  EXPECT_EQ(Analysis.InstantLoudness, 0.0);
  EXPECT_EQ(Analysis.AmbientLoudness, 0.0);
}

TEST_F(PlayerTest, ClockWithoutASong) {
  SetPlaylist({"music/missing.wav"});
  Frame();
  Player.SongPosition = Player.SongLength = 5;
  PublishSongClock();
  EXPECT_EQ(Player.SongPosition, -1);
  EXPECT_EQ(Player.SongLength, -1);
  EXPECT_EQ(Player.SongSecondsPlayed, 0);
  EXPECT_EQ(Player.SongSecondsTotal, 0);
  // With no sound, seek calls, a NaN fraction included, leave Seeking false.
  BeginSeek();
  SeekToFraction(0.5);
  SeekToFraction(NAN);
  EndSeek();
  EXPECT_FALSE(Player.Seeking);
}

// ---- with sound files ---------------------------------------------------------------

TEST_F(PlayerTest, LoopingSongSwitchesAtTheFirstWrapAfterTime) {
  struct Case {
    double seconds;
    int time;
    int loopsSeen;
    int switchMs;  // about when the wrap is seen
  } cases[] = {
      {20.0, 60, 3, 60000},
      {25.0, 60, 3, 75000},
      {7.0, 20, 3, 21000},
      {10.0, 10, 1, 10000},
  };
  // The switch comes at the first wrap after Time seconds. A 20 s song wraps at 20, 40 and 60
  // (three loops). A 25 s song passes 60 at its wrap at 75. A 7 s song wraps at 21. A 10 s song
  // with Time 10 switches at its first wrap.
  for (const Case& c : cases) {
    // Each case starts the platform anew and resets the frame counter, so the 1000/60 ms spacing
    // restarts with the clock.
    StartVirtualPlatform();
    switches = 0;
    frame = 0;
    WriteSong("music/a.wav", c.seconds);
    WriteSong("music/b.wav", 1.0);
    SetPlaylist({"music/a.wav", "music/b.wav"});
    Settings.Time = c.time;
    Frame();
    ASSERT_GT(Current().sound, 0) << "the song did not load";
    int start = Player.SongStartTime;
    int at = FramesUntilSwitch(100 * 60);
    ASSERT_GE(at, 0) << c.seconds << " s song never switched";
    // 60 ms allows about four frames around the wrap.
    EXPECT_NEAR(at - start, c.switchMs, 60) << c.seconds << " s song";
    // After the switch the played song sits in the other slot, which holds its loop count.
    EXPECT_EQ(Other().loopCount, c.loopsSeen);
    EXPECT_EQ(Media.SongIndex, 1);
  }
}

TEST_F(PlayerTest, TimeAbove3600NeverSwitches) {
  WriteSong("music/a.wav", 2.0);
  WriteSong("music/b.wav", 2.0);
  SetPlaylist({"music/a.wav", "music/b.wav"});
  Settings.Time = 3601;
  EXPECT_GE(FramesUntilSwitch(1), 0);  // the first update
  EXPECT_EQ(FramesUntilSwitch(60 * 60), -1);
  // A 2 s song over 60 s wraps about 30 times. 25 leaves slack, and Time 3601 means no switch by
  // time.
  EXPECT_GE(Current().loopCount, 25);
  EXPECT_EQ(Media.SongIndex, 0);
}

TEST_F(PlayerTest, SongPlayedOnceSwitchesAtItsEnd) {
  WriteSong("music/a.wav", 2.0);
  WriteSong("music/b.wav", 2.0);
  SetPlaylist({"music/a.wav", "music/b.wav"});
  Settings.Time = 1;
  Frame();
  // As a "#LOCALLOOPSTART -1" script would leave it.
  Settings.LocalLoopStart = -1;
  // Reloading with loop start -1 sets PlayOnce. Time 1 then no longer applies, and the switch
  // comes at the song's end.
  LoadSong(&Current(), "music/a.wav", 255, -1, -1);
  EXPECT_TRUE(Player.PlayOnce);
  int start = GetNowMs();
  int at = FramesUntilSwitch(10 * 60);
  ASSERT_GE(at, 0);
  EXPECT_NEAR(at - start, 2000, 60);
  EXPECT_EQ(Media.SongIndex, 1);
}

TEST_F(PlayerTest, ForcedSwitchAndTheFrameUpdateSwitchOnce) {
  WriteSong("music/a.wav", 3.0);
  WriteSong("music/b.wav", 3.0);
  SetPlaylist({"music/a.wav", "music/b.wav"});
  for (int i = 0; i < 30; ++i) Frame();
  ASSERT_EQ(switches, 1);
  Update(1, 1);  // the next-song key
  Frame();       // the loop's own update in the same frame
  EXPECT_EQ(switches, 2);
  EXPECT_EQ(Media.SongIndex, 1);
  for (int i = 0; i < 30; ++i) Frame();
  EXPECT_EQ(switches, 2);
}

TEST_F(PlayerTest, NewSongStartsSilentAndCrossfades) {
  WriteSong("music/a.wav", 10.0);
  WriteSong("music/b.wav", 10.0, 44100);
  SetPlaylist({"music/a.wav", "music/b.wav"});
  // Pitch applies when a song loads.
  Settings.Pitch = 7;
  Frame();
  EXPECT_EQ(Current().frequency, 11025);
  EXPECT_EQ(GetSoundFrequency(Current().sound), 16519);  // trunc(11025 * 1.4983... + 0.5)
  for (int i = 0; i < 200; ++i) Frame();
  EXPECT_EQ(Current().currentVolume, 255);
  Settings.Pitch = 0;
  // The 44100 Hz song at pitch 0 plays at its own rate.
  Update(1, 1);
  EXPECT_EQ(Current().frequency, 44100);
  EXPECT_EQ(GetSoundFrequency(Current().sound), 44100);
  EXPECT_EQ(Current().currentVolume, 0);
  EXPECT_EQ(Current().targetVolume, 255);
  EXPECT_FALSE(Player.PlayOnce);
  EXPECT_EQ(IsSoundPlaying(Current().sound), 1);
  EXPECT_EQ(IsSoundPlaying(Other().sound), 1);  // fading out, still playing
  // 154 frames is the 255-to--1 fade in 50 steps counted in PlayerFade.
  for (int i = 0; i < 154; ++i) Frame();
  EXPECT_EQ(Other().currentVolume, -1);
  EXPECT_EQ(Current().currentVolume, 255);
  // 10 s at 44100 Hz.
  EXPECT_EQ(Player.SampleCount, 441000);
}

// The largest sample the virtual device has put out since the last call.
int OutputPeak() {
  // Holds 44100 stereo frames. Takes are repeated until one returns less than a full buffer, so
  // all pending output is drained.
  static int16_t out[2 * 44100];
  int peak = 0;
  for (;;) {
    int n = SoundTakeVirtualOutput(out, 44100);
    for (int i = 0; i < 2 * n; ++i) peak = std::max(peak, std::abs((int)out[i]));
    if (n < 44100) return peak;
  }
}

TEST_F(PlayerTest, OldSongIsHeardFadingOutUnderTheNewOne) {
  WriteSong("music/loud.wav", 10.0);
  WriteSong("music/silent.wav", 10.0, 11025, 0);
  SetPlaylist({"music/loud.wav", "music/silent.wav"});
  for (int i = 0; i < 200; ++i) Frame();
  // Drains everything so far, so the next peak covers only one frame.
  OutputPeak();
  Frame();
  int full = OutputPeak();
  // Close to the square wave's level of 8000.
  EXPECT_GT(full, 7000);
  Update(1, 1);
  std::vector<int> peaks;
  for (int i = 0; i < 160; ++i) {
    Frame();
    peaks.push_back(OutputPeak());
  }
  EXPECT_GT(peaks[0], full * 9 / 10);  // no cut at the switch
  EXPECT_GT(peaks[10], full / 3);
  EXPECT_LT(peaks[100], full / 10);
  // Peaks may rise by at most 50 from one frame to the next, so the fade never climbs back.
  for (size_t i = 1; i < peaks.size(); ++i) EXPECT_LE(peaks[i], peaks[i - 1] + 50) << i;
  EXPECT_EQ(peaks.back(), 0);  // silent once the fade has reached -1
}

TEST_F(PlayerTest, SeekingBackwardsCountsAsAWrap) {
  WriteSong("music/a.wav", 10.0);
  WriteSong("music/b.wav", 10.0);
  SetPlaylist({"music/a.wav", "music/b.wav"});
  Settings.Time = 3;
  for (int i = 0; i < 60; ++i) Frame();
  BeginSeek();
  SeekToFraction(0.5);  // forwards: no wrap
  Frame();
  EXPECT_EQ(Current().loopCount, 0);
  // 0.5 of 10 s at 11025 Hz is frame 55125.
  EXPECT_EQ(GetSoundPosition(Current().sound), 5 * 11025);
  SeekToFraction(0.25);  // backwards, before Time has run out
  Frame();
  // The wrap is counted, but Time 3 has not run out after about a second, so no switch follows.
  EXPECT_EQ(Current().loopCount, 1);
  EXPECT_EQ(switches, 1);
  EndSeek();
  for (int i = 0; i < 2 * 60; ++i) Frame();  // Time has run out now
  EXPECT_EQ(switches, 1);
  BeginSeek();
  SeekToFraction(-3.0);  // limited to the start: backwards again
  Frame();
  // The wrap now comes after Time, so it switches.
  EXPECT_EQ(switches, 2);
  EXPECT_FALSE(Player.Seeking);  // the switch ended the seek
  EXPECT_EQ(Media.SongIndex, 1);
}

TEST_F(PlayerTest, SeekingInASongPlayedOnceDoesNotEndIt) {
  WriteSong("music/a.wav", 4.0);
  WriteSong("music/b.wav", 4.0);
  SetPlaylist({"music/a.wav", "music/b.wav"});
  Frame();
  Settings.LocalLoopStart = -1;
  LoadSong(&Current(), "music/a.wav", 255, -1, -1);
  for (int i = 0; i < 30; ++i) Frame();
  BeginSeek();
  for (int i = 0; i < 30; ++i) {
    // Fractions 0.50 to 0.79 move forward only, so no wrap is counted.
    SeekToFraction(0.5 + i / 100.0);
    Frame();
  }
  // Seeking does not end a song played once.
  EXPECT_EQ(switches, 1);
  EndSeek();
  EXPECT_EQ(IsSoundPlaying(Current().sound), 1);
  // From 0.79 of 4 s, the rest plays in under a second and then the song ends.
  int at = FramesUntilSwitch(2 * 60);
  EXPECT_GE(at, 0);
  EXPECT_EQ(switches, 2);
}

TEST_F(PlayerTest, SongClock) {
  WriteSong("music/a.wav", 10.0);
  SetPlaylist({"music/a.wav"});
  Frame();
  BeginSeek();
  struct Case {
    double fraction;
    int position, played;
  } cases[] = {{0.0, 0, 0}, {0.25, 27562, 2}, {0.5, 55125, 5}, {0.999, 110139, 9}, {-2.0, 0, 0}};
  // The position is the fraction of 110250, truncated: 0.25 gives 27562.5, so 27562, and 2 seconds
  // played. 0.999 gives 110139 and 9 seconds, and -2.0 is held to 0.
  for (const Case& c : cases) {
    SeekToFraction(c.fraction);
    PublishSongClock();
    EXPECT_EQ(Player.SongPosition, c.position) << c.fraction;
    EXPECT_EQ(Player.SongLength, 110250);  // 10 s at 11,025 Hz
    EXPECT_EQ(Player.SongSecondsPlayed, c.played) << c.fraction;
    EXPECT_EQ(Player.SongSecondsTotal, 10);
  }
  EndSeek();
}

// ---- with song scripts ---------------------------------------------------------------

TEST_F(PlayerTest, SongScriptSetsTheSongUpBeforeItLoads) {
  WriteSong("music/a.wav", 2.0);
  WriteSong("music/b.wav", 2.0);
  // The script holds "#KEY" and value line pairs. Loop start -1 plays the song once, volume 0.5
  // gives target 127, and pitch 12 doubles 11025 Hz to 22050.
  dir.Write("music/a.ini",
            "#LOCALLOOPSTART\r\n-1\r\n#LOCALVOLUME\r\n0.5\r\n#TITLE\r\nOpening\r\n"
            "#ARTIST\r\nBand\r\n#PITCH\r\n12\r\n");
  SetPlaylist({"music/a.wav", "music/b.wav"});
  Settings.Time = 1;  // ignored by a song played once
  int start = GetNowMs();
  Frame();
  EXPECT_TRUE(Player.PlayOnce);
  EXPECT_STREQ(Settings.Title, "Opening");
  EXPECT_STREQ(Settings.Artist, "Band");
  EXPECT_EQ(Current().targetVolume, 127);  // trunc(0.5 * 255 * 100 / 100)
  EXPECT_EQ(GetSoundFrequency(Current().sound), 22050);
  // Twice as fast: the 2-second song ends after about one second.
  int at = FramesUntilSwitch(5 * 60);
  ASSERT_GE(at, 0);
  // Two seconds at double speed end after about 1000 ms.
  EXPECT_NEAR(at - start, 1000, 60);
  EXPECT_EQ(Media.SongIndex, 1);
  EXPECT_FALSE(Player.PlayOnce);
  // b has no script: its title comes from its name and the artist is empty.
  EXPECT_STREQ(Settings.Title, "b");
  EXPECT_STREQ(Settings.Artist, "");
}

TEST_F(PlayerTest, TimedSectionRunsAtItsPositionAndAgainAfterEachWrap) {
  WriteSong("music/a.wav", 4.0);  // 44,100 frames at 11,025 Hz
  // #IF 22050 holds the rest of the script until frame 22050, two seconds in.
  dir.Write("music/a.ini", "#TITLE\r\nfirst\r\n#IF\r\n22050\r\n#TITLE\r\nsecond\r\n");
  SetPlaylist({"music/a.wav"});
  // No switch by time, so the song keeps wrapping.
  Settings.Time = 3601;
  Frame();
  EXPECT_STREQ(Settings.Title, "first");
  EXPECT_EQ(Settings.IfPosition, 22050);
  auto titleAt = [&](int position) {
    while (GetSoundPosition(Current().sound) < position) Frame();
    return std::string(Settings.Title);
  };
  EXPECT_EQ(titleAt(21000), "first");
  EXPECT_EQ(titleAt(22100), "second");  // seen by the update after the position
  Frame();
  EXPECT_EQ(Settings.IfPosition, 2147483647);  // the rest of the script ran to its end
  while (Current().loopCount == 0) Frame();  // the song wraps: the script runs from its top
  EXPECT_STREQ(Settings.Title, "first");
  EXPECT_EQ(titleAt(22100), "second");
  // Only the first update switched.
  EXPECT_EQ(switches, 1);
}

// ---- bad input -----------------------------------------------------------------------

TEST_F(PlayerTest, BadFilesGiveTheInvalidSoundAndKeysStillMoveOn) {
  std::string wav = WavBytes(11025, 11025);
  struct Case {
    const char* name;
    std::string bytes;
    bool write;
  } cases[] = {
      {"music/missing.wav", "", false},
      {"music/empty.wav", "", true},
      {"music/truncated.wav", wav.substr(0, 30), true},
      {"music/corrupt.ogg", "OggS" + std::string(4000, '\x5a'), true},
      {"music/x.mp3", "This is a plain text file, not a song.\r\n", true},
      {"music/garbage.wav", std::string("RIFF\xff\xff\xff\x7fWAVEfmt \x10\0\0\0", 20) + std::string(200, '\xee'), true},
  };
  // Two seconds at 11025 Hz, the 22050 samples expected after the key.
  WriteSong("music/good.wav", 2.0);
  for (const Case& c : cases) {
    StartVirtualPlatform();
    switches = 0;
    if (c.write) dir.Write(c.name, c.bytes);
    SetPlaylist({c.name, "music/good.wav"});
    Settings.Time = 1;
    // A file that fails gives no sound and no switch by time. 300 frames leave only the first
    // switch.
    for (int i = 0; i < 300; ++i) Frame();
    EXPECT_EQ(switches, 1) << c.name;
    EXPECT_EQ(Current().sound, -1) << c.name;
    EXPECT_EQ(Player.SampleCount, -1) << c.name;
    EXPECT_EQ(Analysis.InstantLoudness, 0.0) << c.name;
    EXPECT_EQ(Analysis.AmbientLoudness, 0.0) << c.name;
    Update(1, 1);  // the next-song key
    EXPECT_EQ(Media.SongIndex, 1) << c.name;
    // A valid sound has a handle above 0.
    EXPECT_GT(Current().sound, 0) << c.name;
    EXPECT_EQ(Player.SampleCount, 22050) << c.name;
  }
}

}  // namespace
