// Cost of composing one frame, whole and layer by layer, with realistic image
// sizes and a loud response, and of the Waveform trace and the control panel
// on their own; also counts heap allocations made by a frame.
// The counting operator new below is malloc-based and its delete is free-based;
// GCC sees both in this file and misreads every new/delete pair as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <lo/lo.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <thread>
#include <numbers>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "platform/control_queue.h"
#include "platform/osc.h"
#include "music/analysis.h"
#include "music/player.h"
#include "music/playlist.h"
#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "tools/common/system_folder.h"
#include "ui/controls.h"
#include "ui/input.h"
#include "ui/overlays.h"
#include "ui/panel.h"
#include "ui/status.h"
#include "visuals/compose.h"
#include "visuals/layers.h"
#include "visuals/pools.h"
#include "visuals/resources.h"
#include "visuals/waveform.h"

static std::atomic<long> Allocations{0};

void* operator new(std::size_t size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  std::abort();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// What the analysis hands each live frame, in the same order every run: a
// kick on every beat of 120 bpm at 60 frames a second with a decaying tail,
// the ambient loudness drifting by less than its 200-a-frame limit, and the
// beat factor's pulse at the default amount. The layers' strengths, and with
// them the Monochrome zoom, change on every frame as they do on a show; the
// Loop layer moves its own offsets. The Waveform ring moves on by a frame's
// samples (735 at an interval of 50).
void AnimateMusic() {
  static int frame = 0;
  const int f = frame++;
  const double phase = (f % 30) / 30.0;
  const double wobble = std::sin(f * 0.37) * 0.08 + 1.0;
  Analysis.InstantLoudness = (3000 + 4500 * std::exp(-5 * phase)) * wobble;
  Analysis.AmbientLoudness = 3000 + 400 * std::sin(2 * std::numbers::pi * f / 600);
  Analysis.BeatFactor = (1.0 - 2.0 * phase) * 0.1 + 1.0;
  Analysis.WaveformRing.ringWrite = (Analysis.WaveformRing.ringWrite + 15) % 640;
}

// Times draw() once per iteration and counts the heap allocations it makes.
// The music's values move before each frame as they do live.
template <typename Draw>
void TimeFrames(benchmark::State& state, Draw draw) {
  long before = Allocations.load();
  for (auto _ : state) {
    AnimateMusic();
    draw();
    benchmark::ClobberMemory();
  }
  state.counters["allocs/frame"] = (double)(Allocations.load() - before) / (double)state.iterations();
}

namespace {

// Smooth gradients with a little hashed noise, like a photograph's pixels.
ImageHandle MakeTestImage(int w, int h, uint32_t seed) {
  std::vector<uint32_t> px((size_t)w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t n = (uint32_t)(x * 73856093u) ^ (uint32_t)(y * 19349663u) ^ seed;
      n = (n ^ (n >> 13)) * 0x5bd1e995u;
      int noise = (int)((n >> 24) & 31) - 16;
      auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
      int r = clamp(x * 255 / w + noise);
      int g = clamp(y * 255 / h + noise);
      int b = clamp((x + y) * 255 / (w + h) + (int)(seed % 64) - noise);
      px[(size_t)y * w + x] = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
    }
  }
  return MakeImageFromPixels(px.data(), w, h, 0);
}

// A loud running frame: I = 6000, A = 3000 at Intensity 60 gives
// r = 255 + 191.8^0.75 = 306: Scenery 102, Color 255, Loop 134, Monochrome 255 (zoom 1.27).
// The timed frames then move these values with AnimateMusic: at Intensity 60
// the Monochrome zoom swings between about 0.8 and 1.6.
void SetUpScene() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  UseVirtualBackend(1);
  if (PlatformInit() != 0) std::abort();
  RestoreDefaults();
  // Fonts, name tables and the built system folder's images for the panel;
  // the surfaces and layer images are then replaced by the scene's own.
  LoadInterfaceResources();
  Resources.Canvas = MakeSurface(ScreenWidth, ScreenHeight);
  Resources.FaceSurface = MakeSurface(ScreenWidth, ScreenHeight);
  Resources.TextColor = GetColor(255, 255, 255);
  for (ColorValue& c : Resources.NamedColors) c = GetColor(255, 255, 255);
  ImagePools[VisualLayer::Scenery].image = MakeTestImage(1920, 1080, 1);
  ImagePools[VisualLayer::Color].image = MakeTestImage(640, 480, 2);
  ImagePools[VisualLayer::Loop].image = MakeTestImage(800, 600, 3);
  ImagePools[VisualLayer::Monochrome].image = MakeTestImage(1200, 900, 4);
  ImagePools[VisualLayer::Face].image = MakeTestImage(640, 480, 5);
  App.AppPhase = AppPhaseValue::Running;
  App.LogoFrames = 240;
  Settings.ShowTitle = 0;
  Settings.WaveformChannel = 0;
  Settings.Intensity = 60;
  Analysis.InstantLoudness = 6000;
  Analysis.AmbientLoudness = 3000;
  Analysis.BeatFactor = 1;
  LoopDirection = 0.7;
  SetDrawTarget(BackBuffer);
}

// Arguments: the Red knob and the Intensity. At Red 100 (all knobs full) the
// Monochrome layer's subtractive pass subtracts black and is left out; below
// 100 it is drawn.
void BM_ComposeFrame(benchmark::State& state) {
  SetUpScene();
  Settings.Red = (int)state.range(0);
  Settings.Intensity = (int)state.range(1);
  ComposeFrame();  // warm-up: anything made once on first use
  TimeFrames(state, [&] { ComposeFrame(); });
  Settings.Intensity = 60;
}
BENCHMARK(BM_ComposeFrame)
    ->Args({60, 60})
    ->Args({100, 60})
    ->Args({60, 0})
    ->Args({60, 100})
    ->Unit(benchmark::kMicrosecond);

// The ring as loud music leaves it (one entry every 50 samples: partials
// aliased into a jagged trace) or, as the worst case, full scale flipping
// sign on every entry.
void FillRing(bool fullScale) {
  for (int k = 0; k < 640; ++k) {
    if (fullScale) {
      Analysis.WaveformRing.ringLeft[k] = k % 2 ? 32767 : -32768;
      Analysis.WaveformRing.ringRight[k] = k % 2 ? -32768 : 32767;
      continue;
    }
    const double t = k * 50 / 44100.0, w = 2 * std::numbers::pi * t;
    const double l = 9000 * std::sin(110 * w) + 6000 * std::sin(447 * w) + 3000 * std::sin(1503 * w);
    const double r =
        9000 * std::sin(111 * w + 1) + 6000 * std::sin(443 * w) + 3000 * std::sin(2011 * w);
    Analysis.WaveformRing.ringLeft[k] = (int)l;
    Analysis.WaveformRing.ringRight[k] = (int)r;
  }
  Analysis.WaveformRing.ringWrite = 123;
}

// Arguments: channel mode, thickness, full scale (1) or music (0).
void BM_DrawWaveform(benchmark::State& state) {
  SetUpScene();
  FillRing(state.range(2) != 0);
  SetDrawTarget(Resources.Canvas);
  const ColorValue white = GetColor(255, 255, 255);
  TimeFrames(state, [&] { DrawWaveform(white, (int)state.range(1), (int)state.range(0), 0); });
}
BENCHMARK(BM_DrawWaveform)
    ->Args({2, 10, 0})
    ->Args({2, 10, 1})
    ->Args({2, 1, 0})
    ->Args({1, 10, 0})
    ->Args({1, 1, 0})
    ->Unit(benchmark::kMicrosecond);

// The Scenery list with one entry, "image/scenery/night/moon.jpg", for the
// image layer's panel (the layer keeps drawing the scene's own image).
void ListSceneryName() {
  static bool listed = false;
  if (listed) return;
  listed = true;
  char folder[] = "/tmp/vj-bench-XXXXXX";
  if (!mkdtemp(folder)) return;
  std::filesystem::create_directories(std::string(folder) + "/image/scenery/night");
  std::ofstream(std::string(folder) + "/image/scenery/night/moon.jpg") << "x";
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  ClearFileList(&ImagePools[VisualLayer::Scenery].files);
  ScanFolder(&ImagePools[VisualLayer::Scenery].files, "image/scenery", ScanKind::Images);
  ImagePools[VisualLayer::Scenery].current = 0;
  std::filesystem::current_path(back);
  std::filesystem::remove_all(folder);
}

// Argument: PanelSelection (a knob, an image layer, the Waveform table). The
// texts are rendered once before timing, as on every frame after the first.
void BM_ControlPanel(benchmark::State& state) {
  SetUpScene();
  ListSceneryName();
  Settings.ControlPanelMode = 1;
  Input.PanelSelection = (int)state.range(0);
  SetDrawTarget(BackBuffer);
  DrawControlPanel();
  TimeFrames(state, [&] { DrawControlPanel(); });
  Input.PanelSelection = 0;
}
BENCHMARK(BM_ControlPanel)->Arg(1)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond);

// A whole loud frame with a stereo trace 10 pixels thick over the Scenery and
// the panel of the argument's selection.
void BM_ComposeFrameWithWaveformAndPanel(benchmark::State& state) {
  SetUpScene();
  Settings.Red = 60;
  FillRing(false);
  Settings.WaveformChannel = 2;
  Settings.WaveformThickness = 10;
  Settings.WaveformLayer = 1;
  Settings.ControlPanelMode = 1;
  Input.PanelSelection = (int)state.range(0);
  ComposeFrame();
  TimeFrames(state, [&] { ComposeFrame(); });
  Settings.WaveformChannel = 0;
  Input.PanelSelection = 0;
}
BENCHMARK(BM_ComposeFrameWithWaveformAndPanel)->Arg(1)->Arg(30)->Unit(benchmark::kMicrosecond);

template <void (*Draw)()>
void BM_Layer(benchmark::State& state) {
  SetUpScene();
  Settings.Red = 60;
  for (auto _ : state) {
    AnimateMusic();
    SetDrawTarget(Resources.Canvas);
    Draw();
    benchmark::ClobberMemory();
  }
}

void Scenery_() { DrawSceneryLayer(ComputeLayerStrengths().SceneryIntensity); }
void Color_() { DrawColorLayer(ComputeLayerStrengths().ColorIntensity); }
void Loop_() { DrawLoopLayer(ComputeLayerStrengths().LoopIntensity); }
void Monochrome_() { DrawMonochromeLayer(ComputeLayerStrengths().MonochromeIntensity); }
void Face_() { DrawFaceLayer(); }

BENCHMARK(BM_Layer<Scenery_>)->Name("BM_SceneryLayer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layer<Color_>)->Name("BM_ColorLayer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layer<Loop_>)->Name("BM_LoopLayer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layer<Monochrome_>)->Name("BM_MonochromeLayer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layer<Face_>)->Name("BM_FaceLayer")->Unit(benchmark::kMicrosecond);

// Every overlay and display at once over the loud frame: title and artist,
// two lyric lines, credit title, guidance, clock, playlist view and readout, in
// a show folder with the generated system folder. The two help texts are
// looked at on every frame, as the program does.
void SetUpOverlays() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  SetUpScene();
  char folder[] = "/tmp/vj-bench-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
  std::string error;
  if (content::MakeSystemFolder("system", &error) != 0) std::abort();

  auto image = [](const char* name) {
    char path[1024];
    SystemPath(name, path, sizeof path);
    return LoadImage(path);
  };
  Resources.BarBodyImage = image("bar - body.png");
  Resources.BarEdgeImage = image("bar - edge.png");
  Resources.CreditTitleLabelImage = image("text - credit title.png");
  Resources.GuidanceLabelImage = image("text - guidance.png");
  Resources.PlaylistLabelImage = image("text - playlist.png");
  Resources.KnobCursorImage = image("cursor - knob.png");
  Resources.SeekbarCursorImage = image("cursor - seekbar.png");
  SetCreditLogo(image("VJ vorel logo.png"));
  char arrows[1024];
  SystemPath("cursor - arrow.png", arrows, sizeof arrows);
  LoadImageTiles(arrows, 4, 1, 4, 100, 50, Resources.ArrowCursorImages);
  const char* mincho = "\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9";
  SetDefaultFont(mincho, 16, 1);
  Resources.LabelFont = CreateFont(mincho, 20, -1, 1);
  Resources.TextFont = CreateFont(mincho, 16, 5, 1);
  Resources.ClockFont = CreateFont("Impact", 12, -1, 1);
  Resources.DimTextColor = GetColor(128, 128, 128);

  // 30 songs, so the view's 23 rows are all different.
  ClearFileList(&Media.Playlist);
  Media.Playlist.text.clear();
  for (int i = 0; i < 30; ++i) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "\nmusic/%02d song number %d.ogg", i, i);
    Media.Playlist.lineStart.push_back((int)Media.Playlist.text.size() + 1);
    Media.Playlist.text.insert(Media.Playlist.text.end(), entry, entry + std::strlen(entry));
  }
  Media.Playlist.text.push_back(0);
  Media.Playlist.count = 30;
  Media.SongIndex = 4;
  StatusDisplays.PlaylistTop = 2;
  Player.SongPosition = 1000000;
  Player.SongLength = 8000000;
  Player.SongSecondsPlayed = 22;
  Player.SongSecondsTotal = 181;
  SetAverageFrameTime(1000.0 / 60);

  // 硝子の港 Glass Harbour; lyrics 波の硝子 / under a pale moon
  std::snprintf(Settings.Title, 256, "%s", "\x8f\xc9\x8e\x71\x82\xcc\x8d\x60 Glass Harbour");
  std::snprintf(Settings.Artist, 256, "%s", "VJ vorel demo band");
  std::snprintf(Settings.Lyrics[0], 256, "%s", "\x94\x67\x82\xcc\x8f\xc9\x8e\x71");
  std::snprintf(Settings.Lyrics[1], 256, "%s", "under a pale moon");
  Settings.LyricsFontSize = -1;
  Settings.ShowTitle = -1;
}

void BM_ComposeFrameAllOverlays(benchmark::State& state) {
  SetUpOverlays();
  Settings.Red = 60;
  Input.ShowCreditTitle = Input.ShowGuidance = Input.ShowClock = Input.ShowPlaylist = Input.ShowDebug = 1;
  ComposeFrame();  // warm-up: the texts are read and their renderings kept
  ComposeFrame();
  TimeFrames(state, [&] { ComposeFrame(); });
  state.counters["text renders"] = (double)GetTextCacheStats().renders;
  Input.ShowCreditTitle = Input.ShowGuidance = Input.ShowClock = Input.ShowPlaylist = Input.ShowDebug = 0;
  Settings.ShowTitle = 0;
}
BENCHMARK(BM_ComposeFrameAllOverlays)->Unit(benchmark::kMicrosecond);

// The same frames as the performer plays them: with the argument 1 the
// preview window is open, so the overlays go on a copy of the audience's
// picture with the status strip below; 0 is the single picture of today.
// Argument 2: the overlays that a show usually has up (the panel of a held
// knob and the clock) or all of them.
void BM_ComposeFrameWithPreview(benchmark::State& state) {
  SetUpOverlays();
  Settings.Red = 60;
  Settings.ShowTitle = 0;
  Settings.ControlPanelMode = 1;
  const bool all = state.range(1) != 0;
  Input.PanelSelection = KnobRed;
  Input.ShowClock = 1;
  Input.ShowCreditTitle = Input.ShowGuidance = Input.ShowPlaylist = Input.ShowDebug = all ? 1 : 0;
  if (state.range(0)) {
    if (OpenPreviewWindow(ScreenWidth, PreviewHeight) != 0) std::abort();
  } else {
    ClosePreviewWindow();
  }
  ComposeFrame();  // warm-up: the preview image is made, the texts rendered once
  ComposeFrame();
  TimeFrames(state, [&] { ComposeFrame(); });
  ClosePreviewWindow();
  Input.PanelSelection = 0;
  Input.ShowCreditTitle = Input.ShowGuidance = Input.ShowClock = Input.ShowPlaylist = Input.ShowDebug = 0;
}
BENCHMARK(BM_ComposeFrameWithPreview)
    ->ArgNames({"preview", "all"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// The overlays alone, on the back buffer: their own share of the frame.
void BM_OverlaysOnly(benchmark::State& state) {
  SetUpOverlays();
  Input.ShowCreditTitle = Input.ShowGuidance = Input.ShowClock = Input.ShowPlaylist = Input.ShowDebug = 1;
  TimeFrames(state, [&] {
      SetDrawTarget(BackBuffer);
      DrawSongTitle();
      DrawCreditTitle();
      DrawGuidance();
      DrawClock();
      DrawPlaylist();
      DrawDebugReadout(171, 169, 300, 116, 115);
  });
  Input.ShowCreditTitle = Input.ShowGuidance = Input.ShowClock = Input.ShowPlaylist = Input.ShowDebug = 0;
}
BENCHMARK(BM_OverlaysOnly)->Unit(benchmark::kMicrosecond);

// Looking whether a help text changed on disk, the per-frame cost of a shown page.
void BM_TextPageUnchanged(benchmark::State& state) {
  SetUpOverlays();
  RefreshTextPage(&Overlays.GuidancePage);
  for (auto _ : state) benchmark::DoNotOptimize(RefreshTextPage(&Overlays.GuidancePage).lines.size());
}
BENCHMARK(BM_TextPageUnchanged);

// From an OSC message's arrival (stamped in the receiving thread) to the end
// of the composed frame that shows its effect: a real socket on the loopback
// interface, liblo sending from a thread of its own at random moments, and
// frames paced at 60 a second that take the queue where the keys are read.
// The counters are the distribution over every message, in microseconds.
void BM_ControlLatency(benchmark::State& state) {
  SetUpScene();
  if (StartOsc("127.0.0.1", 0) != 0) {
    state.SkipWithError("no OSC port");
    return;
  }
  char port[16];
  std::snprintf(port, sizeof port, "%d", OscPort());
  std::vector<double> latencies;
  for (auto _ : state) {
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      lo_address to = lo_address_new("127.0.0.1", port);
      std::mt19937 random(7);
      std::uniform_int_distribution<int> pause(2000, 40000);
      for (int value = 0; sending; value = (value + 1) % 101) {
        lo_send(to, "/vj/knob/red", "i", value);
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      }
      lo_address_free(to);
    });
    static ControlMessage batch[64];
    int64_t next = GetSteadyUs();
    for (int frame = 0; frame < 600; ++frame) {
      next += 16667;
      int64_t wait = next - GetSteadyUs();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
      int n = TakeControlMessages(batch, 64);
      for (int i = 0; i < n; ++i) ApplyControlMessage(batch[i], frame, GetSteadyUs(), PanelNothing);
      AnimateMusic();
      ComposeFrame();
      const int64_t shown = GetSteadyUs();
      for (int i = 0; i < n; ++i) latencies.push_back((double)(shown - batch[i].arrivalUs));
    }
    sending = false;
    sender.join();
  }
  StopOsc();
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[(size_t)(q * (double)(latencies.size() - 1))]; };
  state.counters["messages"] = (double)latencies.size();
  state.counters["p50_us"] = at(0.50);
  state.counters["p95_us"] = at(0.95);
  state.counters["max_us"] = latencies.back();
  state.counters["refused"] = RefusedOscMessages();
}
BENCHMARK(BM_ControlLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
