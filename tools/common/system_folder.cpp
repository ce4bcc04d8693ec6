// The program's own `system` folder: interface images, the start-up and
// shutdown sounds, the credit title and the guidance text. Everything is
// drawn or synthesised here; nothing is copied from elsewhere.
//
// How each image is drawn by the program decides how it is made:
// - labels, eyes: added to the picture without their alpha, so they are
//   opaque with a black background (black adds nothing);
// - panel backs, bar, seek bar: multiplied without their alpha, so they are
//   opaque with a white surround (white multiplies by one);
// - logo, arrows, knob: drawn with their own transparency, so they carry an
//   alpha channel and store fully transparent pixels as zero.
#include "tools/common/system_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/gfx.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "tools/common/art.h"
#include "tools/common/synth.h"

namespace content {

// Faces: a clean sans for labels, the program's own Mincho face for the name.
constexpr const char* LabelFace = "DejaVu Sans";
constexpr const char* MinchoFace = "ＭＳ 明朝";

struct SystemImageSpec {
  const char* file;
  int width, height;
};

// Every image of the folder with the size it is made in; the layouts of the
// panel, the overlays and the status displays fix these.
inline const std::vector<SystemImageSpec>& SystemImages() {
  static const std::vector<SystemImageSpec> list = {
      {"VJ vorel logo.png", 400, 200},
      {"text - red.png", 200, 40},
      {"text - green.png", 200, 40},
      {"text - blue.png", 200, 40},
      {"text - volume.png", 200, 40},
      {"text - decay.png", 200, 40},
      {"text - time.png", 200, 40},
      {"text - intensity.png", 200, 40},
      {"text - quickness.png", 200, 40},
      {"text - angle.png", 200, 40},
      {"text - pitch.png", 200, 40},
      {"text - scenery.png", 200, 40},
      {"text - color.png", 200, 40},
      {"text - loop.png", 200, 40},
      {"text - monochrome.png", 200, 40},
      {"text - face.png", 200, 40},
      {"text - waveform.png", 200, 40},
      {"text - credit title.png", 300, 40},
      {"text - guidance.png", 200, 40},
      {"text - playlist.png", 200, 40},
      {"vorel egg.png", 240, 150},
      {"bar - body.png", 16, 30},
      {"bar - edge.png", 14, 30},
      {"cursor - arrow.png", 100, 200},
      {"cursor - knob.png", 100, 100},
      {"cursor - seekbar.png", 340, 20},
      {"back - waveform.png", 260, 170},
      {"the eye - closed.png", 400, 240},
      {"the eye - opened.png", 400, 240},
  };
  return list;
}

// ---- texts ----------------------------------------------------------------------
inline const std::vector<const char*>& CreditLines() {
  static const std::vector<const char*> lines = {
      "VJ vorel",
      "a music-driven visualiser for live VJ sets",
      "",
      "Built on",
      "SDL2 and SDL2_ttf with FreeType and HarfBuzz",
      "libpng with zlib, libjpeg-turbo",
      "libogg and libvorbis, libmpg123, libsndfile",
      "FFmpeg (libavformat, libavcodec with x264,",
      "libswscale, libavutil), alsa-lib, fontconfig,",
      "aubio, RtMidi, JACK, liblo, IPA fonts,",
      "DejaVu and Liberation fonts",
      "",
      "Demo songs encoded with LAME and libvorbis;",
      "all images and sounds are generated",
      "by this project's own tools.",
  };
  return lines;
}

// Short lines for the 220-pixel column, drawn at x = 6 in the 16-pixel text font.
inline const std::vector<const char*>& GuidanceLines() {
  static const std::vector<const char*> lines = {
      "Hold a key, then Up/Down:",
      " R G B  tint",
      " V volume   D decay",
      " T time     I intensity",
      " Q quickness  A angle",
      " P pitch   Space tap beat",
      " S C L M F  layer images",
      "W + Up/Down: waveform row",
      "W + Left/Right: its value",
      "Left/Right  prev/next song",
      "F1   this guidance",
      "F7 clock/seek  F8 playlist",
      "C+T  credit title",
      "I+C  invert picture",
      "F+W  window frame",
      "D+B  diagnostics",
      "F5   reload config.ini",
      "F11  window/full screen",
      "F9 preview  F10 monitor",
      "F12  screenshot",
      "Esc  hold 1 s to quit",
      "Mouse: wheel/right column",
      " scroll the list, click a",
      " song, drag the seek bar",
  };
  return lines;
}

inline int WriteCrLfText(const std::string& path, const std::vector<const char*>& lines) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return -1;
  bool ok = true;
  for (const char* line : lines) ok = ok && std::fprintf(file, "%s\r\n", line) >= 0;
  return std::fclose(file) == 0 && ok ? 0 : -1;
}

// ---- images -----------------------------------------------------------------------
// A caps label on black: white letters, a soft accent glow, and a fading
// underline in the accent (or in the knob's own colour for Red/Green/Blue).
inline art::Picture MakeLabel(const char* text, int width, int height, art::Rgba line) {
  art::Picture p = art::MakePicture(width, height, {0, 0, 0, 1});
  art::Mask mask;
  for (int size = 20; size >= 10; --size) {
    if (art::RenderText(&mask, text, LabelFace, size, 7, 3.0f) != 0) break;
    if (mask.width <= width - 16) break;
  }
  float cx = (float)width / 2.0f, cy = (float)height / 2.0f - 2.0f;
  if (mask.width > 0) art::GlowText(p, mask, cx, cy, art::Grey(1.0f), art::Accent(), 4, 0.55f);
  float half = std::max(30.0f, (float)mask.width / 2.0f + 10.0f);
  float y = cy + (float)mask.height / 2.0f + 5.0f;
  art::FillShape(p, art::Capsule(cx - half, y, cx + half, y, 0.8f), [&](float x, float) {
    float t = std::fabs(x - cx) / half;
    art::Rgba c = line;
    c.a = 1.0f - t * t;
    return c;
  });
  return p;
}

inline art::Picture MakeLogo() {
  const int w = 400, h = 200;
  art::Picture p = art::MakePicture(w, h);
  float cx = 200, cy = 100;
  // The badge: a dark egg lying on its side with an accent rim.
  auto egg = [=](float x, float y) {
    float t = art::Clamp01((x - (cx - 190)) / 380.0f);
    float ry = 92.0f * (0.90f + 0.10f * std::sin(t * art::Pi));
    return art::Ellipse(cx, cy, 194.0f, ry)(x, y) + 4.0f * (t - 0.5f) * (t - 0.5f);
  };
  art::FillShape(p, egg, [&](float, float y) {
    return art::Lerp(art::Hex(0x111A2A), art::Ink(), art::Clamp01((y - 10.0f) / 180.0f));
  });
  art::FillShape(p, [&](float x, float y) { return std::fabs(egg(x, y) + 4.0f) - 1.3f; }, art::Accent(0.9f));
  art::FillShape(p, [&](float x, float y) { return std::fabs(egg(x, y) + 11.0f) - 0.6f; }, art::Accent(0.35f));

  art::Mask vj, vorel, tag;
  art::RenderText(&vj, "VJ", LabelFace, 70, 8, 2.0f);
  art::RenderText(&vorel, "vorel", MinchoFace, 70, 6);
  art::RenderText(&tag, "MUSIC  LIGHT  MOTION", LabelFace, 11, 6, 3.0f);
  int gap = 18, total = vj.width + gap + vorel.width;
  float left = cx - (float)total / 2.0f;
  float base = 92.0f;
  // Both words sit on one baseline: align their bottoms.
  art::GlowText(p, vj, left + (float)vj.width / 2.0f, base - (float)vj.height / 2.0f + 30.0f, art::Accent(),
                art::AccentDeep(), 7, 0.9f);
  art::GlowText(p, vorel, left + (float)(vj.width + gap) + (float)vorel.width / 2.0f,
                base - (float)vorel.height / 2.0f + 30.0f, art::Grey(1.0f), art::Accent(), 6, 0.6f);
  art::FillShape(p, art::Capsule(cx - 120, 136, cx + 120, 136, 0.7f), [&](float x, float) {
    float t = std::fabs(x - cx) / 120.0f;
    return art::Accent(0.8f * (1.0f - t * t));
  });
  if (tag.width > 0) art::GlowText(p, tag, cx, 152, art::Grey(0.85f), art::Accent(), 0, 0.0f);
  return p;
}

// Polyline distance, for the lids and lashes of the eyes.
inline float PolylineDistance(const std::vector<float>& xy, float x, float y) {
  float d = 1e30f;
  for (size_t i = 2; i + 1 < xy.size(); i += 2)
    d = std::min(d, art::SegmentDistance(x, y, xy[i - 2], xy[i - 1], xy[i], xy[i + 1]));
  return d;
}

// Points of a circular arc through (x1, y), (x2, y) that bulges by sag
// (negative sag bulges upward).
inline std::vector<float> LidCurve(float x1, float x2, float y, float sag, int steps) {
  std::vector<float> xy;
  for (int i = 0; i <= steps; ++i) {
    float t = (float)i / (float)steps;
    float x = x1 + (x2 - x1) * t;
    float u = 2.0f * t - 1.0f;
    xy.push_back(x);
    xy.push_back(y + sag * (1.0f - u * u));
  }
  return xy;
}

// Glowing strokes on black: a blurred accent halo under a white core.
inline void GlowStrokes(art::Picture& p, const std::vector<std::vector<float>>& strokes, float halfWidth) {
  art::Picture core = art::MakePicture(p.width, p.height);
  for (const auto& s : strokes)
    art::FillShape(core, [&](float x, float y) { return PolylineDistance(s, x, y) - halfWidth; }, art::Grey(1));
  art::Mask halo = art::AlphaOf(core);
  art::Blur(halo, 9);
  art::Stamp(p, halo, 0, 0, art::Accent(), 1.6f, true);
  art::Stamp(p, art::AlphaOf(core), 0, 0, art::Hex(0xE8FBFF), 1.0f, true);
}

inline art::Picture MakeEye(bool opened) {
  art::Picture p = art::MakePicture(400, 240, {0, 0, 0, 1});
  std::vector<std::vector<float>> strokes;
  const float x1 = 60, x2 = 340, cy = 124;
  if (!opened) {
    std::vector<float> lid = LidCurve(x1, x2, cy, 34, 48);
    strokes.push_back(lid);
    for (int i = 1; i <= 7; ++i) {  // lashes hang from the closed lid
      float t = (float)i / 8.0f, u = 2.0f * t - 1.0f;
      float x = x1 + (x2 - x1) * t, y = cy + 34 * (1 - u * u);
      float dx = u * 14.0f, len = 22.0f - 6.0f * std::fabs(u);
      strokes.push_back({x, y, x + dx, y + len});
    }
    GlowStrokes(p, strokes, 2.2f);
    return p;
  }
  std::vector<float> upper = LidCurve(x1, x2, cy, -70, 48), lower = LidCurve(x1, x2, cy, 54, 48);
  strokes.push_back(upper);
  strokes.push_back(lower);
  for (int i = 1; i <= 7; ++i) {  // lashes rise from the upper lid
    float t = (float)i / 8.0f, u = 2.0f * t - 1.0f;
    float x = x1 + (x2 - x1) * t, y = cy - 70 * (1 - u * u);
    float dx = u * 16.0f, len = 24.0f - 8.0f * std::fabs(u);
    strokes.push_back({x, y, x + dx, y - len});
  }
  GlowStrokes(p, strokes, 2.2f);
  // The iris, clipped by the lids, and the pupil with a highlight.
  float ix = 200, iy = cy - 4;
  auto insideLids = [&](float x, float y) {
    float u = 2.0f * (x - x1) / (x2 - x1) - 1.0f;
    float top = cy - 70 * (1 - u * u) + 5, bottom = cy + 54 * (1 - u * u) - 5;
    return std::max(top - y, y - bottom);
  };
  auto iris = [&](float x, float y) { return std::max(art::Circle(ix, iy, 50)(x, y), insideLids(x, y)); };
  art::FillShape(p, iris, [&](float x, float y) {
    float r = art::Length(x - ix, y - iy) / 50.0f;
    float streak = 0.5f + 0.5f * std::sin(std::atan2(y - iy, x - ix) * 18.0f);
    art::Rgba c = art::Lerp(art::Accent(), art::AccentDeep(), r);
    return art::Lerp(c, art::Hex(0x9FF0FF), 0.25f * streak * r);
  });
  art::FillShape(p, art::Circle(ix, iy, 21), art::Hex(0x02040A));
  art::FillShape(p, art::Circle(ix - 14, iy - 16, 7), art::Grey(1.0f));
  return p;
}

// Up or down arrow tile, 100 x 50; at the limit a dimmed arrow under a stop bar.
inline void DrawArrowTile(art::Picture& p, int tile, bool up, bool limit) {
  float top = 50.0f * (float)tile;
  float cx = 50, cy = top + 25;
  float dir = up ? -1.0f : 1.0f;
  std::vector<float> tri = {cx, cy + dir * 17, cx - 34, cy - dir * 15, cx + 34, cy - dir * 15};
  auto shape = art::Polygon(tri);
  auto rounded = [&](float x, float y) { return shape(x, y) - 3.0f; };
  if (!limit) {
    art::FillShape(p, [&](float x, float y) { return rounded(x, y) - 2.0f; }, art::Ink(0.9f));
    art::FillShape(p, rounded, [&](float, float y) {
      float t = art::Clamp01((y - (cy - 18)) / 36.0f);
      return art::Lerp(art::Hex(0xD8F8FF), art::Accent(), up ? t : 1.0f - t);
    });
    return;
  }
  art::FillShape(p, [&](float x, float y) { return rounded(x, y) - 2.0f; }, art::Ink(0.7f));
  art::FillShape(p, rounded, art::Grey(0.42f, 0.9f));
  float barY = cy + dir * 21;
  art::FillShape(p, art::Capsule(cx - 36, barY, cx + 36, barY, 3.5f), art::Hex(0xFF6A5A));
}

inline art::Picture MakeArrows() {
  art::Picture p = art::MakePicture(100, 200);
  DrawArrowTile(p, 0, true, false);
  DrawArrowTile(p, 1, false, false);
  DrawArrowTile(p, 2, true, true);
  DrawArrowTile(p, 3, false, true);
  return p;
}

inline art::Picture MakeKnob() {
  art::Picture p = art::MakePicture(100, 100);
  art::FillShape(p, art::Circle(50, 50, 46), art::Ink(0.95f));
  art::FillShape(p, art::Circle(50, 50, 40), art::Accent());
  art::FillShape(p, art::Circle(50, 50, 27), [](float x, float y) {
    return art::Lerp(art::Grey(1.0f), art::Hex(0xBDEFFF), art::Clamp01((x + y - 60.0f) / 80.0f));
  });
  return p;
}

// Opaque pictures for the multiply pass: white leaves the picture as it is.
inline art::Picture MakePanelBack() {
  const float w = 240, h = 150, cx = w / 2, cy = h / 2;
  art::Picture p = art::MakePicture((int)w, (int)h, {1, 1, 1, 1});
  auto egg = [=](float x, float y) {
    float v = art::Clamp01((y - 2.0f) / (h - 4.0f));
    float rx = (w / 2 - 4.0f) * (0.92f + 0.08f * v);  // an egg: fuller at the bottom
    return art::Ellipse(cx, cy, rx, h / 2 - 3.0f)(x, y);
  };
  art::FillShape(p, egg, [&](float, float y) {
    return art::Lerp(art::Hex(0x1C2838), art::Ink(), art::Clamp01(y / h));
  });
  art::FillShape(p, [&](float x, float y) { return std::fabs(egg(x, y) + 2.0f) - 1.0f; }, art::Accent());
  return p;
}

inline art::Picture MakeWaveformBack() {
  const int w = 260, h = 170;
  art::Picture p = art::MakePicture(w, h, {1, 1, 1, 1});
  auto box = art::RoundBox(3, 3, (float)w - 3, (float)h - 3, 18);
  art::FillShape(p, box, [&](float, float y) {
    return art::Lerp(art::Hex(0x1C2838), art::Ink(), art::Clamp01(y / (float)h));
  });
  // Faint separators under the six rows (rows start 45 pixels down, 20 apart).
  for (int i = 0; i < 5; ++i) {
    float y = 45.0f + 20.0f * (float)(i + 1) - 1.0f;
    art::FillShape(p, art::Capsule(22, y, (float)w - 22, y, 0.5f), art::Hex(0x33455C));
  }
  art::FillShape(p, [&](float x, float y) { return std::fabs(box(x, y) + 2.0f) - 1.0f; }, art::Accent());
  return p;
}

// The label bar: body columns depend on y only, so the stretched body and
// the two edges join without a seam.
inline art::Rgba BarColumn(float y) {
  return y >= 27.5f ? art::Accent() : art::Lerp(art::Hex(0x202C3C), art::Ink(), art::Clamp01(y / 27.0f));
}

inline art::Picture MakeBarBody() {
  art::Picture p = art::MakePicture(16, 30);
  art::PaintEach(p, [](float, float y) { return BarColumn(y); });
  return p;
}

inline art::Picture MakeBarEdge() {  // the right-hand end; drawn mirrored on the left
  art::Picture p = art::MakePicture(14, 30, {1, 1, 1, 1});
  auto cap = art::Ellipse(0, 15, 14, 15);
  art::FillShape(p, cap, [&](float x, float y) {
    bool rim = cap(x, y) > -2.5f && y > 15.0f;
    return rim ? art::Accent() : BarColumn(std::min(y, 27.0f));
  });
  return p;
}

inline art::Picture MakeSeekbar() {
  const int w = 340, h = 20;
  art::Picture p = art::MakePicture(w, h, {1, 1, 1, 1});
  art::FillShape(p, art::Capsule(10, 10, (float)w - 10, 10, 7), art::Ink());
  art::FillShape(p, art::Capsule(10, 10, (float)w - 10, 10, 1.0f), art::Accent());
  for (int i = 0; i <= 4; ++i) {  // the song's start, quarters and end (x 160..480 on screen)
    float x = 10.0f + 80.0f * (float)i;
    art::FillShape(p, art::Capsule(x, 6, x, 14, 0.8f), art::Hex(0x6A7C90));
  }
  return p;
}

// ---- sounds -------------------------------------------------------------------------
inline synth::Stereo MakeChime(bool rising) {
  synth::Stereo dry = synth::MakeStereo(synth::SecondsToFrames(2.0));
  synth::Stereo out = synth::MakeStereo(dry.Frames());
  // A major nine, struck as an arpeggio up (start) or down (shutdown).
  std::vector<double> notes = {69, 73, 76, 80, 83};
  if (!rising) notes = {83, 76, 73, 69, 64};
  for (size_t i = 0; i < notes.size(); ++i) {
    float pan = -0.6f + 1.2f * (float)i / (float)(notes.size() - 1);
    int at = synth::SecondsToFrames(0.02 + 0.085 * (double)i);
    synth::AddBell(dry, at, synth::MidiToHz(notes[i]), 1.5 - 0.1 * (double)i, 0.22f, rising ? pan : -pan);
  }
  synth::ToneSpec pad;
  pad.env = {rising ? 0.35 : 0.05, 0.4, 0.7, 0.9};
  pad.held = rising ? 0.8 : 0.6;
  pad.gain = 0.07f;
  pad.detuneCents = 7;
  pad.lowpassHz = 1800;
  for (double n : {57.0, 61.0, 64.0}) {
    pad.hz = synth::MidiToHz(rising ? n : n - 5);
    synth::AddTone(dry, 0, synth::SawTable(), pad);
  }
  synth::AddPingPong(dry, out, 0.16, 0.35, 0.45);
  synth::FadeEdges(out, 0.002, 0.25);
  synth::Master(out, 0.7f);
  return out;
}

// ---- the folder ---------------------------------------------------------------------------
inline int SaveStep(const art::Picture& p, const std::string& dir, const char* file, ImageFileFormat format,
                    bool alpha, std::string* error) {
  if (art::Save(p, dir + "/" + file, format, alpha) == 0) return 0;
  if (error) *error = std::string("cannot write ") + dir + "/" + file;
  return -1;
}

int MakeSystemFolder(const std::string& dir, std::string* error) {
  if (!IsPlatformReady()) {
    if (error) *error = "the platform is not initialised";
    return -1;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir)) {
    if (error) *error = "cannot create the folder " + dir;
    return -1;
  }
  struct Label {
    const char* file;
    const char* text;
    uint32_t line;
  };
  const uint32_t accent = 0x3FD8FF;
  const Label labels[] = {
      {"text - red.png", "RED", 0xFF4A4A},        {"text - green.png", "GREEN", 0x4AE870},
      {"text - blue.png", "BLUE", 0x4A7CFF},      {"text - volume.png", "VOLUME", accent},
      {"text - decay.png", "DECAY", accent},      {"text - time.png", "TIME", accent},
      {"text - intensity.png", "INTENSITY", accent}, {"text - quickness.png", "QUICKNESS", accent},
      {"text - angle.png", "ANGLE", accent},      {"text - pitch.png", "PITCH", accent},
      {"text - scenery.png", "SCENERY", accent},  {"text - color.png", "COLOR", accent},
      {"text - loop.png", "LOOP", accent},        {"text - monochrome.png", "MONOCHROME", accent},
      {"text - face.png", "FACE", accent},        {"text - waveform.png", "WAVEFORM", accent},
      {"text - credit title.png", "CREDIT TITLE", accent}, {"text - guidance.png", "GUIDANCE", accent},
      {"text - playlist.png", "PLAYLIST", accent},
  };
  for (const SystemImageSpec& spec : SystemImages()) {
    std::string file = spec.file;
    int result = 0;
    bool labelDone = false;
    for (const Label& label : labels) {
      if (file != label.file) continue;
      result = SaveStep(MakeLabel(label.text, spec.width, spec.height, art::Hex(label.line)), dir, spec.file,
                        FormatPng, false, error);
      labelDone = true;
    }
    if (labelDone) {
      if (result != 0) return -1;
      continue;
    }
    art::Picture picture;
    bool alpha = false;
    if (file == "VJ vorel logo.png") picture = MakeLogo(), alpha = true;
    else if (file == "vorel egg.png") picture = MakePanelBack();
    else if (file == "bar - body.png") picture = MakeBarBody();
    else if (file == "bar - edge.png") picture = MakeBarEdge();
    else if (file == "cursor - arrow.png") picture = MakeArrows(), alpha = true;
    else if (file == "cursor - knob.png") picture = MakeKnob(), alpha = true;
    else if (file == "cursor - seekbar.png") picture = MakeSeekbar();
    else if (file == "back - waveform.png") picture = MakeWaveformBack();
    else if (file == "the eye - closed.png") picture = MakeEye(false);
    else if (file == "the eye - opened.png") picture = MakeEye(true);
    if (picture.width != spec.width || picture.height != spec.height) {
      if (error) *error = std::string("no drawing for ") + spec.file;
      return -1;
    }
    if (SaveStep(picture, dir, spec.file, FormatPng, alpha, error) != 0) return -1;
  }
  if (synth::WriteWav(dir + "/startup sound.wav", MakeChime(true)) != 0 ||
      synth::WriteWav(dir + "/shutdown sound.wav", MakeChime(false)) != 0) {
    if (error) *error = "cannot write the sounds in " + dir;
    return -1;
  }
  if (WriteCrLfText(dir + "/credit title.txt", CreditLines()) != 0 ||
      WriteCrLfText(dir + "/guidance.txt", GuidanceLines()) != 0) {
    if (error) *error = "cannot write the texts in " + dir;
    return -1;
  }
  return 0;
}

}  // namespace content
