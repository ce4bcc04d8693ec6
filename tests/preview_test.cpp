// The performer's preview: with it open the audience's picture loses the
// performer's overlays and the preview gains them over the same picture; its
// status strip; the keys that open it and move the output; a monitor going away.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "music/analysis.h"
#include "music/listen.h"
#include "music/player.h"
#include "music/tempo.h"
#include "music/playlist.h"
#include "platform/gfx.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/pixels.h"
#include "tests/support.h"
#include "ui/input.h"
#include "ui/status.h"
#include "visuals/layers.h"
#include "visuals/resources.h"

namespace {

// Copies the rectangle from (x1, y1) up to but not including (x2, y2), row by row, clipped to the
// image's own width and height. An image without pixels gives an empty vector, so two such images
// compare equal.
std::vector<uint32_t> Pixels(ImageHandle image, int x1, int y1, int x2, int y2) {
  int w = 0, h = 0;
  const uint32_t* p = GetImagePixels(image, &w, &h);
  std::vector<uint32_t> out;
  if (!p) return out;
  for (int y = y1; y < y2 && y < h; ++y)
    for (int x = x1; x < x2 && x < w; ++x) out.push_back(p[y * w + x]);
  return out;
}

// Only the screen-sized area at the origin. For the taller preview image this leaves out the rows
// from ScreenHeight down, where the status strip is drawn.
std::vector<uint32_t> Picture(ImageHandle image) { return Pixels(image, 0, 0, ScreenWidth, ScreenHeight); }

// A running frame of a show without a song title, in an empty folder: the
// interface images and the guidance come from the built system folder.
class PreviewTest : public ::testing::Test {
 protected:
  // Red rises from 0 at x = 0 to 255 at x = 639, and green from 0 at the top to 255 at y = 479,
  // with blue fixed at 90. So the bottom-left pixel is (0, 255, 90), which the inversion test
  // expects turned into (255, 0, 165).
  void SetUp() override {
    cd = std::make_unique<ChangeDir>(dir.path);
    StartVirtualPlatform();
    LoadInterfaceResources();
    MakeCompositionSurfaces();
    ImagePools[VisualLayer::Scenery].image =
        MakeImage(640, 480, [](int x, int y) { return Rgb(x * 255 / 639, y * 255 / 479, 90); });
    ImagePools[VisualLayer::Face].image = Solid(640, 480, 0, 0, 0);
    // Every named colour is white, so text drawn into the strip can be counted as pixels bright in
    // all three channels.
    for (ColorValue& c : Resources.NamedColors) c = GetColor(255, 255, 255);
    App.AppPhase = AppPhaseValue::Running;
    App.LogoFrames = 240;
    Settings.ShowTitle = 0;
    Settings.WaveformChannel = 0;
    Settings.ControlPanelMode = 1;
    // SongIndex counts from 0 and the strip numbers songs from 1, so index 1 reads as "2/3
    // two.wav".
    SetPlaylist({"music/one.wav", "music/two.wav", "music/three.wav"});
    Media.SongIndex = 1;
  }
  // The platform stops while the folder change is still held, the reverse of the order SetUp used.
  void TearDown() override {
    StopVirtualPlatform();
    cd.reset();
  }
  // A key pressed for one running frame's key handling.
  static void Press(int key) {
    // The press is sampled before HandleKeys, and the release is sampled too, so the key is up
    // again before the next Press or frame.
    VirtualSetKey(key, 1);
    SampleKeyboard();
    HandleKeys();
    VirtualSetKey(key, 0);
    SampleKeyboard();
  }
  // Composes one picture into a cleared back buffer without running the rest of a frame. RunFrame
  // is used where presenting or per-frame work matters.
  void Frame() {
    SetDrawTarget(BackBuffer);
    ClearDrawTarget();
    ComposeFrame();
  }
  TempDir dir;
  std::unique_ptr<ChangeDir> cd;
};

TEST_F(PreviewTest, EachPerformerOverlayMovesFromTheOutputToThePreview) {
  struct Case {
    const char* name;
    int* flag;
    int on;
  } cases[] = {
      {"control panel", &Input.PanelSelection, KnobRed}, {"guidance", &Input.ShowGuidance, 1},
      {"clock and seek bar", &Input.ShowClock, 1},       {"playlist view", &Input.ShowPlaylist, 1},
      {"readout", &Input.ShowDebug, 1},
  };
  for (const Case& c : cases) {
    // Each case sets one flag to its "on" value. KnobRed is the on value for the panel selection.
    SCOPED_TRACE(c.name);
    // Today's single picture, without and with the overlay.
    ClosePreviewWindow();
    *c.flag = 0;
    Frame();
    const std::vector<uint32_t> bare = Picture(BackBuffer);
    *c.flag = c.on;
    Frame();
    const std::vector<uint32_t> withOverlay = Picture(BackBuffer);
    // Without this guard an overlay that draws nothing would pass the later equalities trivially.
    ASSERT_NE(withOverlay, bare) << "the overlay draws nothing here";

    ASSERT_EQ(OpenPreviewWindow(ScreenWidth, PreviewHeight), 0);
    Frame();
    // With the preview open, the audience picture must match the bare reference and the preview
    // must match the reference with the overlay.
    EXPECT_EQ(Picture(BackBuffer), bare) << "the audience sees the overlay";
    EXPECT_EQ(Picture(PreviewImage()), withOverlay) << "the preview is not the picture with the overlay";
    // Composing both pictures must leave the draw target on the back buffer.
    EXPECT_EQ(GetDrawTarget(), BackBuffer);
    *c.flag = 0;
  }
}

TEST_F(PreviewTest, TheAudiencesTextsAndInversionReachBothPictures) {
  ASSERT_EQ(OpenPreviewWindow(ScreenWidth, PreviewHeight), 0);
  // Inverting each channel: 255 - 0 = 255, 255 - 255 = 0, 255 - 90 = 165, within a tolerance of 1.
  Input.InvertScreen = 1;
  Frame();
  // The Scenery's bottom left (0, 255, 90), turned around in both.
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 0, 479), 255, 0, 165, 1);
  EXPECT_RGB_NEAR(PixelAt(PreviewImage(), 0, 479), 255, 0, 165, 1);
  // The credit title belongs to the audience, so both pictures must carry it identically.
  Input.ShowCreditTitle = 1;
  Frame();
  const std::vector<uint32_t> audience = Picture(BackBuffer);
  EXPECT_EQ(Picture(PreviewImage()), audience);
  // The panel goes over the inverted picture in the preview alone.
  Input.PanelSelection = KnobRed;
  Frame();
  EXPECT_EQ(Picture(BackBuffer), audience);
  EXPECT_NE(Picture(PreviewImage()), audience);
}

TEST_F(PreviewTest, ClosedAgainTheOutputShowsEverythingAsBefore) {
  Input.ShowClock = 1;
  Frame();
  const std::vector<uint32_t> single = Picture(BackBuffer);
  ASSERT_EQ(OpenPreviewWindow(ScreenWidth, PreviewHeight), 0);
  Frame();
  // With the preview open, the clock leaves the output, so the output must now differ from the
  // single-window picture.
  ASSERT_NE(Picture(BackBuffer), single);
  ClosePreviewWindow();
  Frame();
  EXPECT_EQ(Picture(BackBuffer), single);
}

// The next song is (SongIndex + MusicNext) modulo 3. For example (1 + 1) % 3 = 2 gives three.wav,
// and (2 + 2) % 3 = 1 gives two.wav. A step of 3 or 0 lands back on the same song.
TEST_F(PreviewTest, TheStatusStripSaysWhatPlaysWhatComesNextAndTheLoad) {
  struct Case {
    const char* name;
    int songIndex, musicNext;
    const char *now, *next;
  } cases[] = {
      {"the next in the list", 1, 1, "2/3 two.wav  01:23 / 04:56", "next: three.wav"},
      {"past the end it wraps", 2, 2, "3/3 three.wav  01:23 / 04:56", "next: two.wav"},
      {"a step of the list's length is this song", 0, 3, "1/3 one.wav  01:23 / 04:56", "next: this song again"},
      {"0 repeats", 0, 0, "1/3 one.wav  01:23 / 04:56", "next: this song again"},
      {"negative picks at random", 1, -1, "2/3 two.wav  01:23 / 04:56", "next: chosen at random"},
  };
  // 83 s shows as 01:23 and 296 s as 04:56. A 16 ms frame gives 1000 / 16 = 62.5 fps, and a share
  // of 0.234 shows as 23%.
  Player.SongSecondsPlayed = 83;
  Player.SongSecondsTotal = 296;
  SetAverageFrameTime(16.0);
  SetProcessorShare(0.234);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Media.SongIndex = c.songIndex;
    Settings.MusicNext = c.musicNext;
    StatusStripText text;
    FormatStatusStrip(&text);
    EXPECT_STREQ(text.now, c.now);
    EXPECT_STREQ(text.next, c.next);
    EXPECT_STREQ(text.meter, "62.5 fps  23% CPU");
  }
}

TEST_F(PreviewTest, WhileListeningTheStripNamesTheCaptureDevice) {
  Listen.Active = 1;
  std::strcpy(Listen.DeviceName, "Monitor of Null Output");
  // No frame time is set in this test, so the rate reads 0.0 fps. The share of 1.5 shows as 150%
  // and is not capped at 100.
  SetProcessorShare(1.5);  // more than one core: the decoders' threads count too
  StatusStripText text;
  FormatStatusStrip(&text);
  EXPECT_STREQ(text.now, "listening to Monitor of Null Output");
  EXPECT_STREQ(text.next, "");
  EXPECT_STREQ(text.meter, "0.0 fps  150% CPU");
  // The listening state is global, so it is switched off again before later tests.
  Listen.Active = 0;
}

TEST_F(PreviewTest, TheStripSaysTheTempoAndWhereItComesFrom) {
  struct Case {
    double bpm, confidence;
    int source;
    const char* tempo;
  } cases[] = {
      {0.0, 0.0, TempoNone, ""},
      {127.96, 0.866, TempoDetected, "128.0 BPM  detected, 87% sure"},
      {90.0, 1.0, TempoTapped, "90.0 BPM  tapped"},
      {174.5, 1.0, TempoClocked, "174.5 BPM  MIDI clock"},
      {120.0, 1.0, TempoScripted, "120.0 BPM  script"},
  };
  // 127.96 shows with one decimal as 128.0, and a confidence of 0.866 as 87%. TempoNone leaves the
  // tempo text empty.
  for (const Case& c : cases) {
    Tempo.Bpm = c.bpm;
    Tempo.Confidence = c.confidence;
    Tempo.Source = c.source;
    StatusStripText text;
    FormatStatusStrip(&text);
    EXPECT_STREQ(text.tempo, c.tempo);
  }
  // The fixture does not reset the tempo globals, so this test restores them itself.
  ResetTempoModule();
}

TEST_F(PreviewTest, TheStripIsDrawnBelowThePictureInThePreviewOnly) {
  ASSERT_EQ(OpenPreviewWindow(ScreenWidth, PreviewHeight), 0);
  Frame();
  const std::vector<uint32_t> strip = Pixels(PreviewImage(), 0, ScreenHeight, ScreenWidth, PreviewHeight);
  // The strip occupies the rows from ScreenHeight to PreviewHeight. This size check holds only if
  // the difference between the two is StatusStripHeight.
  ASSERT_EQ(strip.size(), (size_t)ScreenWidth * StatusStripHeight);
  int lit = 0;
  for (uint32_t p : strip) lit += Channel(p, 0) > 200 && Channel(p, 1) > 200 && Channel(p, 2) > 200;
  // More than 100 bright pixels is taken as text being present.
  EXPECT_GT(lit, 100) << "no text in the strip";
  // A song switch changes its text.
  Media.SongIndex = 2;
  Frame();
  EXPECT_NE(Pixels(PreviewImage(), 0, ScreenHeight, ScreenWidth, PreviewHeight), strip);
}

TEST_F(PreviewTest, F9OpensAndClosesThePreviewAndEachFramePresentsIt) {
  EXPECT_EQ(IsPreviewOpen(), 0);
  Press(KeyF9);
  EXPECT_EQ(IsPreviewOpen(), 1);
  // While the preview is open, each RunFrame presents it exactly once. Once it is closed, the
  // count must stay where it was.
  const int before = VirtualPreviewPresentCount();
  RunFrame();
  EXPECT_EQ(VirtualPreviewPresentCount(), before + 1);
  Press(KeyF9);
  EXPECT_EQ(IsPreviewOpen(), 0);
  RunFrame();
  EXPECT_EQ(VirtualPreviewPresentCount(), before + 1);
}

TEST_F(PreviewTest, WithThePreviewOpenEachFrameTakesTheSongsPositionForTheStrip) {
  // No song plays: the position taken is 0 s of 0 s.
  Player.SongSecondsPlayed = Player.SongSecondsTotal = 99;
  RunFrame();
  EXPECT_EQ(Player.SongSecondsPlayed, 99) << "taken without clock or preview";
  ASSERT_EQ(OpenPreviewWindow(ScreenWidth, PreviewHeight), 0);
  RunFrame();
  EXPECT_EQ(Player.SongSecondsPlayed, 0);
  EXPECT_EQ(Player.SongSecondsTotal, 0);
}

TEST_F(PreviewTest, F10MovesTheOutputThroughTheMonitorsAndBackToTheFirst) {
  Press(KeyF10);
  // With one monitor the output stays on monitor 0. With three it cycles 1, 2, 0 and then 1 again.
  EXPECT_EQ(OutputDisplay(), 0) << "one monitor: nowhere to go";
  VirtualSetDisplayCount(3);
  for (int expected : {1, 2, 0, 1}) {
    Press(KeyF10);
    EXPECT_EQ(OutputDisplay(), expected);
  }
}

TEST_F(PreviewTest, AMonitorGoingAwayMovesTheOutputWithOneLine) {
  struct Case {
    const char* name;
    int output, removed, after;
    const char* said;
  } cases[] = {
      {"the output's own", 2, 2, 0, "vj-vorel: monitor 2 went away; the output is now on monitor 0\n"},
      {"one before it renumbers it", 2, 0, 1, ""},
      {"one after it changes nothing", 0, 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualSetDisplayCount(3);
    while (OutputDisplay() != c.output) ASSERT_GE(MoveOutputToNextDisplay(), 0);
    VirtualRemoveDisplay(c.removed);
    // Standard error is captured across both message rounds, so a line printed in either one is
    // compared.
    testing::internal::CaptureStderr();
    ProcessMessages();
    ProcessMessages();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(OutputDisplay(), c.after);
    // Three monitors less the removed one leaves 2.
    EXPECT_EQ(CountDisplays(), 2);
  }
}

}  // namespace
