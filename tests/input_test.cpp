// Keyboard and mouse sampling and the key bindings, on the virtual back end.
#include <climits>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/app.h"
#include "music/analysis.h"
#include "music/player.h"
#include "music/playlist.h"
#include "music/tempo.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/input.h"
#include "visuals/layers.h"
#include "visuals/pools.h"

namespace {

// Fixture for the key tests. Each test gets a fresh temporary folder and works inside it, because
// dir is declared before into and members are built in declaration order. Each test also runs with
// the virtual platform started in SetUp and stopped in TearDown.
struct KeyTest : ::testing::Test {
  TempDir dir;
  ChangeDir into{dir.path};

  void SetUp() override {
    StartVirtualPlatform();
    App.AppPhase = AppPhaseValue::Running;
  }
  void TearDown() override { StopVirtualPlatform(); }

  // One handled frame with exactly these keys down, counted by the sampler.
  int Frame(std::initializer_list<int> down) {
    // Every key is released first, so keys from the previous call do not stay down. Without this,
    // their counters would keep climbing instead of falling back to 0.
    for (int k = 0; k < 256; ++k) VirtualSetKey(k, 0);
    for (int k : down) VirtualSetKey(k, 1);
    // HandleKeys acts on Input.KeyHeldFrames, which only the sampler fills, so sampling must come
    // first. The return value is the handler's verdict, KeysGoOn or KeysAskClosing.
    SampleKeyboard();
    return HandleKeys();
  }
  // One handled frame with the counters given directly: {key, count} pairs.
  int Counts(std::initializer_list<std::pair<int, int>> counts) {
    // The sampler is skipped here: every counter is zeroed, then the listed keys get their counts.
    // A test can put a key straight at its 91st frame, and any key not listed counts as not held.
    for (int& c : Input.KeyHeldFrames) c = 0;
    for (const auto& kc : counts) Input.KeyHeldFrames[kc.first] = kc.second;
    return HandleKeys();
  }

  // Media.Playlist entries as the folder scan stores them; the files need not exist.
  static void SetPlaylist(int n) {
    // Builds the layout the scan leaves: each entry is preceded by a newline, and lineStart
    // records the index just after it. For n = 2 the text is "\n", then music/song0.wav at indices
    // 1..15, then "\n", then music/song1.wav at 17..31, then a zero at 32, so lineStart is {1,
    // 17}.
    ClearFileList(&Media.Playlist);
    Media.Playlist.text.clear();
    Media.Playlist.lineStart.clear();
    for (int i = 0; i < n; ++i) {
      std::string path = "music/song" + std::to_string(i) + ".wav";
      Media.Playlist.text.push_back('\n');
      Media.Playlist.lineStart.push_back((int)Media.Playlist.text.size());
      Media.Playlist.text.insert(Media.Playlist.text.end(), path.begin(), path.end());
    }
    // The text ends with a zero byte, and scanPosition is left on that byte (32 in the example
    // above).
    Media.Playlist.text.push_back(0);
    Media.Playlist.scanPosition = (int)Media.Playlist.text.size() - 1;
    Media.Playlist.count = n;
  }
  // Three songs, the middle one playing.
  static void MiddleSongPlaying() {
    // With SongIndex 1 of 3, Left has a song to go back to (0) and Right one to go forward to (2).
    SetPlaylist(3);
    Player.FirstSwitchDone = true;
    Media.SongIndex = 1;
  }
  // A playable second of silence at the given rate.
  static SoundHandle MakeSound(int rate) {
    // The buffer is made with 4410 as its count while the vector holds twice that many zero
    // values. The buffer is deleted as soon as the sound exists, and the tests keep only the
    // SoundHandle.
    std::vector<int16_t> samples(2 * 4410, 0);
    SampleBufferHandle buffer = MakeSampleBuffer(samples.data(), 4410, rate);
    SoundHandle sound = MakeSoundFromBuffer(buffer, 1);
    DeleteSampleBuffer(buffer);
    return sound;
  }
};

}  // namespace

// A key's counter rises by one per sample while it is down, drops to 0 on the first sample after
// release, and starts again at 1.
TEST_F(KeyTest, SamplingCountsHeldFramesAndRestartsAfterARelease) {
  VirtualSetKey(KeyR, 1);
  for (int i = 0; i < 3; ++i) SampleKeyboard();
  EXPECT_EQ(Input.KeyHeldFrames[KeyR], 3);
  EXPECT_EQ(Input.KeyHeldFrames[KeyG], 0);
  VirtualSetKey(KeyR, 0);
  SampleKeyboard();
  EXPECT_EQ(Input.KeyHeldFrames[KeyR], 0);
  VirtualSetKey(KeyR, 1);
  SampleKeyboard();
  EXPECT_EQ(Input.KeyHeldFrames[KeyR], 1);

  // Button mask 1|4 holds the first and third buttons, so buttons[0] and buttons[2] count 2 after
  // two samples while buttons[1] stays 0. The wheel value is per sample, not a running sum.
  VirtualSetMouse(100, 50, 1 | 4, 2);
  EXPECT_EQ(SampleMouse(), 0);
  EXPECT_EQ(SampleMouse(), 0);
  EXPECT_EQ(Input.MouseState.x, 100);
  EXPECT_EQ(Input.MouseState.y, 50);
  EXPECT_EQ(Input.MouseState.buttons[0], 2);
  EXPECT_EQ(Input.MouseState.buttons[1], 0);
  EXPECT_EQ(Input.MouseState.buttons[2], 2);
  EXPECT_EQ(Input.MouseState.wheel, 0);  // the two notches went to the first sample
}

// A press and its release between two samples (a tap, a touchpad's click)
// count as one frame down; a held key or button is not counted twice.
TEST_F(KeyTest, APressShorterThanAFrameCountsForOneFrame) {
  // Down and up again before any sample: the sampler still reports one frame of press, then 0 on
  // the next sample.
  VirtualSetKey(KeyF8, 1);
  VirtualSetKey(KeyF8, 0);
  VirtualSetMouse(10, 10, 1, 0);
  VirtualSetMouse(10, 10, 0, 0);
  SampleKeyboard();
  ASSERT_EQ(SampleMouse(), 0);
  EXPECT_EQ(Input.KeyHeldFrames[KeyF8], 1);
  EXPECT_EQ(Input.MouseState.buttons[0], 1);
  EXPECT_EQ(Input.MouseState.buttons[1], 0);
  SampleKeyboard();
  ASSERT_EQ(SampleMouse(), 0);
  EXPECT_EQ(Input.KeyHeldFrames[KeyF8], 0);
  EXPECT_EQ(Input.MouseState.buttons[0], 0);

  // Held across samples: counted on, not restarted by the latch.
  VirtualSetKey(KeyR, 1);
  VirtualSetMouse(10, 10, 2, 0);
  for (int i = 0; i < 3; ++i) {
    SampleKeyboard();
    SampleMouse();
  }
  EXPECT_EQ(Input.KeyHeldFrames[KeyR], 3);
  EXPECT_EQ(Input.MouseState.buttons[1], 3);

  // The tap acts: F8 toggles the playlist view once.
  VirtualSetKey(KeyR, 0);
  VirtualSetMouse(10, 10, 0, 0);
  EXPECT_EQ(Input.ShowPlaylist, 0);
  // The F8 tap is sampled and handled twice. The first round sees a count of 1 and toggles; the
  // second sees 0 and leaves the view alone, so it toggles exactly once.
  VirtualSetKey(KeyF8, 1);
  VirtualSetKey(KeyF8, 0);
  SampleKeyboard();
  HandleKeys();
  SampleKeyboard();
  HandleKeys();
  EXPECT_EQ(Input.ShowPlaylist, 1);
}

TEST_F(KeyTest, AHeldArrowActsOnItsFirstFrameAndFromItsFifteenth) {
  // Red starts at 50. Frame 1 (Up count 1) gives 51, frames 2..14 change nothing, and frames
  // 15..20 add one each, reaching 57.
  Settings.Red = 50;
  // Red after each frame of holding R and Up.
  const int expected[21] = {0, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51,
                            51, 51, 51, 51, 52, 53, 54, 55, 56, 57};
  for (int frame = 1; frame <= 20; ++frame) {
    Frame({KeyR, KeyUp});
    EXPECT_EQ(Settings.Red, expected[frame]) << "frame " << frame;
    EXPECT_EQ(Input.PanelSelection, 1);
  }
}

// Each row sets the selector key at count 3 and the arrows at the given counts, then checks the
// stepped field and the panel it selects. An arrow acts at count 1 or from 15 on, so 14 rests and
// 20 steps. Time steps by 10 from count 91, for example 3595 + 10 clamped to 3601 and 5 − 10
// clamped to 1.
TEST_F(KeyTest, KnobsStepAndClamp) {
  struct Case {
    const char* what;
    int key, up, down;  // arrow counts
    int* field;
    int start, expected, selection;
  } cases[] = {
      {"Up and Down together: only Up", KeyR, 1, 1, &Settings.Red, 50, 51, 1},
      {"Down", KeyR, 0, 1, &Settings.Red, 50, 49, 1},
      {"resting arrow", KeyR, 14, 0, &Settings.Red, 50, 50, 1},
      {"Red stops at 100", KeyR, 1, 0, &Settings.Red, 100, 100, 1},
      {"Green stops at 0", KeyG, 0, 1, &Settings.Green, 0, 0, 2},
      {"Blue", KeyB, 20, 0, &Settings.Blue, 7, 8, 3},
      {"Volume stops at 0", KeyV, 0, 1, &Settings.Volume, 0, 0, 4},
      {"Decay stops at 1", KeyD, 0, 1, &Settings.Decay, 1, 1, 5},
      {"Decay stops at 300", KeyD, 1, 0, &Settings.Decay, 300, 300, 5},
      {"Time by 1 up to frame 90", KeyT, 90, 0, &Settings.Time, 50, 51, 6},
      {"Time by 10 from frame 91", KeyT, 91, 0, &Settings.Time, 50, 60, 6},
      {"Time down by 10", KeyT, 0, 91, &Settings.Time, 50, 40, 6},
      {"Time up stops at 3601", KeyT, 200, 0, &Settings.Time, 3595, 3601, 6},
      {"Time down stops at 1", KeyT, 0, 200, &Settings.Time, 5, 1, 6},
      {"Up and Down over 90: only Up, by 10", KeyT, 91, 91, &Settings.Time, 50, 60, 6},
      {"Intensity", KeyI, 1, 0, &Settings.Intensity, 100, 100, 7},
      {"Quickness", KeyQ, 0, 15, &Settings.Quickness, 30, 29, 8},
      {"Angle stops at 360", KeyA, 1, 0, &Settings.Angle, 360, 360, 9},
      {"Angle stops at 0", KeyA, 0, 1, &Settings.Angle, 0, 0, 9},
      {"Pitch stops at 12", KeyP, 1, 0, &Settings.Pitch, 12, 12, 10},
      {"Pitch stops at -12", KeyP, 0, 1, &Settings.Pitch, -12, -12, 10},
      {"Pitch", KeyP, 0, 1, &Settings.Pitch, 0, -1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *c.field = c.start;
    Counts({{c.key, 3}, {KeyUp, c.up}, {KeyDown, c.down}});
    EXPECT_EQ(*c.field, c.expected);
    EXPECT_EQ(Input.PanelSelection, c.selection);
  }
}

// Time starts at 1. Frame 1 gives 2, frames 15..90 add 76 to reach 78, and frame 91 adds 10 to
// give 88. Frames 92..442 add 3510 for 3598, and frame 443 would give 3608, which is clamped to
// 3601.
TEST_F(KeyTest, HoldingTimeWithUpSpeedsUpAfterNinetyFramesAndStopsAt3601) {
  Settings.Time = 1;
  // 1 on frame 1, 76 more on frames 15..90, then 10 per frame.
  struct Check {
    int frame, time;
  } checks[] = {{1, 2}, {14, 2}, {15, 3}, {90, 78}, {91, 88}, {442, 3598}, {443, 3601}, {460, 3601}};
  int frame = 0;
  for (const Check& c : checks) {
    // Frames run on without a reset between checks, so the held counters keep growing from one
    // check to the next.
    while (frame < c.frame) {
      Frame({KeyT, KeyUp});
      ++frame;
    }
    EXPECT_EQ(Settings.Time, c.time) << "frame " << c.frame;
  }
}

// Only the slot named by CurrentSlot gets the new target. The target is the volume scaled to 255
// by integer division: 99 * 255 / 100 = 25245 / 100 = 252.
TEST_F(KeyTest, VolumeSetsTheFadeTargetOfThePlayingSlotOnly) {
  Player.CurrentSlot = 1;
  Player.MusicSlots[0].targetVolume = 77;
  Player.MusicSlots[0].fadeSteps = 50;
  Settings.Volume = 100;
  Frame({KeyV, KeyDown});
  EXPECT_EQ(Settings.Volume, 99);
  EXPECT_EQ(Player.MusicSlots[1].targetVolume, 99 * 255 / 100);  // 252
  EXPECT_EQ(Player.MusicSlots[1].fadeSteps, 2);
  EXPECT_EQ(Player.MusicSlots[0].targetVolume, 77);
  EXPECT_EQ(Player.MusicSlots[0].fadeSteps, 50);
  // At the clamp the target is set all the same.
  Settings.Volume = 0;
  // Volume is already 0, so Down cannot lower it. The slot's target still falls from 200 to 0.
  Player.MusicSlots[1].targetVolume = 200;
  Counts({{KeyV, 2}, {KeyDown, 1}});
  EXPECT_EQ(Player.MusicSlots[1].targetVolume, 0);
}

// Pitch 12 is the upper limit, yet a fresh Up still retunes. Each sound is set from its slot's
// stored frequency times 2^(12/12), overriding the 1000 written directly: 22050 becomes 44100 and
// 44100 becomes 88200.
TEST_F(KeyTest, PitchAtItsLimitRetunesBothSlotsAgain) {
  Player.MusicSlots[0].sound = MakeSound(22050);
  Player.MusicSlots[0].frequency = 22050;
  Player.MusicSlots[1].sound = MakeSound(44100);
  Player.MusicSlots[1].frequency = 44100;
  Settings.Pitch = 12;
  // Something else has changed the frequencies meanwhile.
  SetSoundFrequency(Player.MusicSlots[0].sound, 1000);
  SetSoundFrequency(Player.MusicSlots[1].sound, 1000);
  Counts({{KeyP, 5}, {KeyUp, 1}});
  EXPECT_EQ(Settings.Pitch, 12);
  EXPECT_EQ(GetSoundFrequency(Player.MusicSlots[0].sound), 44100);  // an octave up
  EXPECT_EQ(GetSoundFrequency(Player.MusicSlots[1].sound), 88200);
  // A resting arrow leaves the sounds alone.
  SetSoundFrequency(Player.MusicSlots[0].sound, 1000);
  // Up at count 2 is not a due frame, so the frequency written directly stays at 1000.
  Counts({{KeyP, 6}, {KeyUp, 2}});
  EXPECT_EQ(GetSoundFrequency(Player.MusicSlots[0].sound), 1000);
}

// Angle 360 draws a new LoopDirection on each due frame of the arrow (1, 15, 16…) and keeps it on
// the frames between.
TEST_F(KeyTest, AngleAt360DrawsANewDirectionOnEveryDueFrame) {
  Settings.Angle = 360;
  std::vector<double> directions;
  for (int frame = 1; frame <= 16; ++frame) {
    Frame({KeyA, KeyUp});
    directions.push_back(LoopDirection);
    EXPECT_EQ(Settings.Angle, 360);
  }
  EXPECT_EQ(directions[1], directions[0]);    // frame 2 rests
  EXPECT_EQ(directions[13], directions[0]);   // frame 14 rests
  EXPECT_NE(directions[14], directions[13]);  // frame 15 draws again
  EXPECT_NE(directions[15], directions[14]);
  // Below 360 the direction is the angle itself.
  Settings.Angle = 89;
  // 89 + 1 = 90 degrees gives a LoopDirection of π/2, the angle in radians.
  Counts({{KeyA, 1}, {KeyUp, 1}});
  EXPECT_NEAR(LoopDirection, M_PI / 2, 1e-12);
}

// Table of Waveform cases. Up and Down move the highlighted row among rows 0..5, and Left and
// Right change that row's value. Passing either end jumps to the other end rather than counting
// on: 499 + 3 gives 1 and 2 − 3 gives 500.
TEST_F(KeyTest, WaveformRowsAndValuesWrapAround) {
  struct Case {
    const char* what;
    int item, value;               // the highlighted row and its value before
    int up, down, left, right;     // arrow counts
    int expectedItem, expectedValue;  // value of the row highlighted after
  } cases[] = {
      {"Up and Down together cancel", 2, 1, 1, 1, 0, 0, 2, 1},
      {"Up wraps from the first row to the last", 0, 2, 1, 0, 0, 0, 5, 1},
      {"Down wraps from the last row to the first", 5, 1, 0, 1, 0, 0, 0, 2},
      {"Interval 2 minus 3 wraps to 500", 1, 2, 0, 0, 91, 0, 1, 500},
      {"Interval steps by 1 up to frame 90", 1, 2, 0, 0, 90, 0, 1, 1},
      {"Interval 1 minus 1 wraps to 500", 1, 1, 0, 0, 1, 0, 1, 500},
      {"Interval 499 plus 3 wraps to 1", 1, 499, 0, 0, 0, 91, 1, 1},
      {"Colour 15 plus 1 wraps to 0", 3, 15, 0, 0, 0, 1, 3, 0},
      {"Thickness 1 minus 1 wraps to 10", 4, 1, 0, 0, 1, 0, 4, 10},
      {"Channel over 90 still steps by 1", 0, 1, 0, 0, 0, 91, 0, 2},
      {"Channel 2 plus 1 wraps to 0", 0, 2, 0, 0, 0, 1, 0, 0},
      {"Direction 0 minus 1 wraps to 3", 2, 0, 0, 0, 16, 0, 2, 3},
      {"Left and Right together cancel", 2, 1, 0, 0, 1, 1, 2, 1},
      {"Resting arrows", 2, 1, 0, 0, 2, 14, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreDefaults();
    Input.WaveformItem = c.item;
    // Defaults are restored, then the row is stepped by the difference to its start value. The
    // assertion confirms the start value was reached exactly.
    StepWaveformSetting(c.item, c.value - GetWaveformSetting(c.item));
    ASSERT_EQ(GetWaveformSetting(c.item), c.value);
    // Selection 30 with W held long is the Waveform panel. The check after the call shows the
    // arrows leave it there.
    Input.PanelSelection = 30;
    Counts({{KeyW, 40}, {KeyUp, c.up}, {KeyDown, c.down}, {KeyLeft, c.left}, {KeyRight, c.right}});
    EXPECT_EQ(Input.PanelSelection, 30);
    EXPECT_EQ(Input.WaveformItem, c.expectedItem);
    EXPECT_EQ(GetWaveformSetting(c.expectedItem), c.expectedValue);
  }
  // The row moves first, then the value of the new row changes: Layer 1 -> 2.
  RestoreDefaults();
  Input.WaveformItem = 0;
  Counts({{KeyW, 40}, {KeyUp, 1}, {KeyRight, 1}});
  EXPECT_EQ(Input.WaveformItem, 5);
  EXPECT_EQ(Settings.WaveformLayer, 2);
  EXPECT_EQ(Settings.WaveformChannel, 2);
}

// Arrows switch songs when the previous frame left no selection or a knob selected. If it left
// Waveform (30) with W still held, they change only the Waveform Interval, from 50 to 49. A
// freshly pressed W with Left does both.
TEST_F(KeyTest, SongKeysDependOnTheSelectionThePreviousFrameLeft) {
  struct Case {
    const char* what;
    int previousSelection;
    std::vector<std::pair<int, int>> counts;
    int expectedSong, expectedInterval;
  } cases[] = {
      {"Left: previous song", 0, {{KeyLeft, 1}}, 0, 50},
      {"Right: next song", 0, {{KeyRight, 1}}, 2, 50},
      {"Left and Right together: previous only", 0, {{KeyLeft, 1}, {KeyRight, 1}}, 0, 50},
      {"no repeat for a held arrow", 0, {{KeyRight, 15}}, 1, 50},
      {"a knob selected: songs switch", 1, {{KeyRight, 1}}, 2, 50},
      {"W held from before: Waveform only", 30, {{KeyW, 5}, {KeyLeft, 1}}, 1, 49},
      {"W down with Left: both", 0, {{KeyW, 1}, {KeyLeft, 1}}, 0, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MiddleSongPlaying();
    RestoreDefaults();
    Input.WaveformItem = 1;
    Input.PanelSelection = c.previousSelection;
    for (int& k : Input.KeyHeldFrames) k = 0;
    for (const auto& kc : c.counts) Input.KeyHeldFrames[kc.first] = kc.second;
    HandleKeys();
    EXPECT_EQ(Media.SongIndex, c.expectedSong);
    EXPECT_EQ(Settings.WaveformInterval, c.expectedInterval);
  }
}

// Checks which selector wins when several are held, and which key combinations flip a toggle. A
// function key toggles only on its first frame, so counts 2 and 15 flip nothing.
TEST_F(KeyTest, SelectorOrderCombinationsAndToggles) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> counts;
    int selection;
    int* toggle;  // the one toggle expected to flip, or none
  } cases[] = {
      {"nothing held clears the selection", {}, 0, nullptr},
      {"R before G", {{KeyG, 3}, {KeyR, 9}}, 1, nullptr},
      {"S selects Scenery", {{KeyS, 1}}, 20, nullptr},
      {"F before W", {{KeyW, 2}, {KeyF, 2}}, 24, nullptr},
      {"C held, T pressed: credit title and Time", {{KeyC, 8}, {KeyT, 1}}, 6, &Input.ShowCreditTitle},
      {"C and T pressed together", {{KeyC, 1}, {KeyT, 1}}, 6, &Input.ShowCreditTitle},
      {"T held, C pressed: no credit title", {{KeyT, 8}, {KeyC, 1}}, 6, nullptr},
      {"I held, C pressed: inversion, Intensity", {{KeyI, 4}, {KeyC, 1}}, 7, &Input.InvertScreen},
      {"D held, B pressed: readout, Blue", {{KeyD, 4}, {KeyB, 1}}, 3, &Input.ShowDebug},
      {"F1 pressed", {{KeyF1, 1}}, 0, &Input.ShowGuidance},
      {"F1 held", {{KeyF1, 2}}, 0, nullptr},
      {"F7 pressed", {{KeyF7, 1}}, 0, &Input.ShowClock},
      {"F8 pressed", {{KeyF8, 1}}, 0, &Input.ShowPlaylist},
      {"F8 at its 15th frame", {{KeyF8, 15}}, 0, nullptr},
  };
  int* toggles[] = {&Input.ShowCreditTitle, &Input.ShowGuidance, &Input.ShowClock, &Input.ShowPlaylist, &Input.ShowDebug, &Input.InvertScreen};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int* t : toggles) *t = 0;
    // Starting from 5 makes a resulting 0 show that the selection was cleared, not merely left
    // alone.
    Input.PanelSelection = 5;
    for (int& k : Input.KeyHeldFrames) k = 0;
    for (const auto& kc : c.counts) Input.KeyHeldFrames[kc.first] = kc.second;
    HandleKeys();
    EXPECT_EQ(Input.PanelSelection, c.selection);
    // Exactly the named toggle must read 1; every other toggle stays 0.
    for (int* t : toggles) EXPECT_EQ(*t, t == c.toggle ? 1 : 0);
  }
  // A toggle flips back.
  Counts({{KeyF1, 1}});
  Counts({{KeyF1, 1}});
  EXPECT_EQ(Input.ShowGuidance, 0);
}

// Three images per layer folder are scanned into each pool. The keys S, C, L, M and F select
// panels 20..24.
TEST_F(KeyTest, ImageLayersStepAndWrapThroughTheirPools) {
  for (int layer = 0; layer < LayerCount; ++layer) {
    for (int i = 0; i < 3; ++i)
      dir.Write(std::string(LayerFolders[layer]) + "/img" + std::to_string(i) + ".bmp", "x");
    ScanFolder(&ImagePools[layer].files, LayerFolders[layer], ScanKind::Images);
    ASSERT_EQ(ImagePools[layer].files.count, 3);
  }
  const int keys[LayerCount] = {KeyS, KeyC, KeyL, KeyM, KeyF};
  for (int layer = 0; layer < LayerCount; ++layer) {
    SCOPED_TRACE(layer);
    ImagePools[layer].current = 0;
    // Up steps to the previous image, so from 0 it wraps to 2. Down at count 1 steps to the next
    // image, so from 2 it wraps to 0, and count 2 rests.
    Counts({{keys[layer], 1}, {KeyUp, 1}});  // previous: wraps to the last
    EXPECT_EQ(ImagePools[layer].current, 2);
    EXPECT_EQ(Input.PanelSelection, 20 + layer);
    Counts({{keys[layer], 2}, {KeyDown, 1}});
    EXPECT_EQ(ImagePools[layer].current, 0);
    Counts({{keys[layer], 3}, {KeyDown, 2}});  // resting
    EXPECT_EQ(ImagePools[layer].current, 0);
  }
}

// With mode −1 the selection stays at 4 and Red is untouched. Modes 0 and 1 select Red (1) and
// step it to 51.
TEST_F(KeyTest, ANegativeControlPanelModeFreezesTheSelection) {
  MiddleSongPlaying();
  struct Case {
    int mode, expectedSelection, expectedRed;
  } cases[] = {{-1, 4, 50}, {0, 1, 51}, {1, 1, 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Settings.ControlPanelMode = c.mode;
    Settings.Red = 50;
    Input.PanelSelection = 4;
    Input.ShowGuidance = 0;
    Media.SongIndex = 1;
    Counts({{KeyR, 1}, {KeyUp, 1}, {KeyRight, 1}, {KeyF1, 1}});
    EXPECT_EQ(Input.PanelSelection, c.expectedSelection);
    EXPECT_EQ(Settings.Red, c.expectedRed);
    EXPECT_EQ(Media.SongIndex, 2);  // song keys and toggles work in every mode
    EXPECT_EQ(Input.ShowGuidance, 1);
  }
}

// F11 flips WindowMode only on its first frame, and only while the platform accepts the switch.
// After VirtualRefuseWindowMode(1) the mode stays 1.
TEST_F(KeyTest, F11SwitchesOnlyWhenThePlatformAgrees) {
  Settings.WindowMode = 1;
  Counts({{KeyF11, 1}});
  EXPECT_EQ(Settings.WindowMode, 0);
  Counts({{KeyF11, 2}});  // held: nothing
  EXPECT_EQ(Settings.WindowMode, 0);
  Counts({{KeyF11, 1}});
  EXPECT_EQ(Settings.WindowMode, 1);
  VirtualRefuseWindowMode(1);
  Counts({{KeyF11, 1}});
  EXPECT_EQ(Settings.WindowMode, 1);
  VirtualRefuseWindowMode(0);
}

TEST_F(KeyTest, F5ReadsTheSettingsAgainAndKeepsTheKeysOwnState) {
  // A config file with CRLF line ends that sets Red to 20 and the window mode to 0.
  dir.Write("config.ini", "#RED\r\n20\r\n#WINDOW\r\n0\r\n");
  Settings.Red = 70;
  Settings.WindowMode = 1;
  std::snprintf(Settings.Title, sizeof Settings.Title, "%s", "A song");
  std::snprintf(Settings.Lyrics[0], sizeof Settings.Lyrics[0], "%s", "la la");
  Input.ShowClock = 1;
  Input.WaveformItem = 3;
  Input.PanelSelection = 2;
  // F5 reloads config.ini: Red and WindowMode take the file's values, and Title and Lyrics are
  // emptied. ShowClock and WaveformItem keep what the keys set.
  Counts({{KeyF5, 1}, {KeyG, 9}});
  EXPECT_EQ(Settings.Red, 20);
  EXPECT_EQ(Settings.WindowMode, 0);  // what the file says, whatever the screen shows
  EXPECT_EQ(Settings.Title[0], 0);
  EXPECT_EQ(Settings.Lyrics[0][0], 0);
  EXPECT_EQ(Input.ShowClock, 1);
  EXPECT_EQ(Input.WaveformItem, 3);
  Settings.Red = 70;
  // F5 at count 2 does not read the file again, so Red keeps 70.
  Counts({{KeyF5, 2}});
  EXPECT_EQ(Settings.Red, 70);
}

TEST_F(KeyTest, WindowFrameCyclesThroughThreeSteps) {
  const int after[] = {1, 2, 0, 1};
  for (int step : after) {
    // With F held, each fresh W advances WindowStyleStep through 1, 2, 0 and 1. W held at count 2
    // leaves it at 1.
    Counts({{KeyF, 5}, {KeyW, 1}});
    EXPECT_EQ(Input.WindowStyleStep, step);
  }
  Counts({{KeyF, 5}, {KeyW, 2}});
  EXPECT_EQ(Input.WindowStyleStep, 1);
}

TEST_F(KeyTest, EscapeAsksForClosingAtItsSixtiethFrame) {
  // Frames 1..59 of Escape return KeysGoOn. The 60th returns KeysAskClosing and clears the
  // selection.
  for (int frame = 1; frame <= 59; ++frame) EXPECT_EQ(Frame({KeyEscape}), KeysGoOn) << frame;
  Input.PanelSelection = 3;
  EXPECT_EQ(Frame({KeyEscape}), KeysAskClosing);
  EXPECT_EQ(Input.PanelSelection, 0);
  // A selector held on that frame selects again: its panel stays.
  EXPECT_EQ(Counts({{KeyEscape, 61}, {KeyM, 70}}), KeysAskClosing);
  EXPECT_EQ(Input.PanelSelection, 23);
}

// Space taps the beat at the frame's tempo clock; held for a second it gives
// the beat back to detection.
TEST_F(KeyTest, SpaceTapsTheBeatAndAHeldSpaceGivesItBack) {
  // Every frame moves the source on by 735 samples, which is 60 frames a second at 44100 Hz. A tap
  // every 30 frames is therefore every half second, or 120 BPM.
  ResetTempoModule();
  AnalysisSource silence;  // no samples: the tracker hears silence
  // With no samples and an INT_MAX count, position is the only thing that advances, so the tracker
  // keeps hearing silence.
  silence.count = INT_MAX;
  silence.rateHz = 44100;
  int frame = 0;
  auto run = [&](bool space) {
    if (space)
      Frame({KeySpace});
    else
      Frame({});
    silence.position = frame++ * 735;
    UpdateBeatFactor(silence);
  };
  for (int tap = 0; tap < 4; ++tap) {
    run(true);
    for (int f = 0; f < 29; ++f) run(false);  // a tap every 30 frames: 120 BPM
  }
  EXPECT_EQ(Tempo.Source, TempoTapped);
  EXPECT_NEAR(Tempo.Bpm, 120.0, 0.5);
  // The first of these 59 frames is a fresh press at count 1. The next run makes Space's count 60,
  // a second at this rate, and hands the beat back.
  for (int f = 0; f < 59; ++f) run(true);
  EXPECT_EQ(Tempo.Source, TempoTapped);  // the press was one more tap
  run(true);
  EXPECT_EQ(Tempo.Source, TempoNone);
  // The tempo state is reset again at the end so the tapped state does not reach other tests.
  ResetTempoModule();
}
