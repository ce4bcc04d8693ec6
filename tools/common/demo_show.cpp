// The demo show's songs, scripts, images and config.ini.
#include "tools/common/demo_show.h"

#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/gfx.h"
#include "platform/sys.h"
#include "tools/common/art.h"

namespace content {

// Each field is read by position. Each letter of the section string is one bar. The third path has
// a folder part, which MakeDemoShow creates.
const std::vector<SongPlan>& DemoSongs() {
  static const std::vector<SongPlan> songs = {
      {"Morning Circuit", "wav", 120.0, 0.5, {{45, true}, {41, false}, {48, false}, {43, false}},
       "IIIIUUDDDDDDDDKKKKUUDDDDDDOO", false, 11u},
      {"Night Bus", "mp3", 125.0, 0.25, {{38, true}, {46, false}, {41, false}, {36, false}},
       "IIIUDDDDDDDDKKKUDDDDDDOO", false, 23u},
      {"chill/Glass Harbour", "ogg", 96.0, 0.0, {{40, true}, {36, false}, {43, false}, {38, false}},
       "IIIIDDDDKKKKDDDDOO", true, 37u},
  };
  return songs;
}

inline int BarCount(const SongPlan& plan, const DemoOptions& options) {
  // The bar count is the number of section letters, capped by maxBars when that is positive.
  int bars = (int)std::string(plan.sections).size();
  return options.maxBars > 0 ? std::min(bars, options.maxBars) : bars;
}
// A bar is four beats, so 120 bpm gives 2 seconds.
inline double BarSeconds(const SongPlan& plan) { return 4.0 * 60.0 / plan.bpm; }
// Sample frame at which bar `bar` begins.
int BarFrame(const SongPlan& plan, int bar) {
  return synth::SecondsToFrames(plan.leadInSeconds + BarSeconds(plan) * bar);
}

// The first bar of a section letter at or after `from`, -1 when none.
inline int FindBar(const SongPlan& plan, char letter, int from) {
  // Searches the section letters from index from. For "IIIIUUDDDD…" the first 'D' is bar 6.
  std::string s = plan.sections;
  size_t at = s.find(letter, (size_t)from);
  return at == std::string::npos ? -1 : (int)at;
}

// Triad notes placed in the octave above middle C's neighbourhood.
inline std::vector<double> Voicing(const Chord& c) {
  // Builds root, third (3 semitones for minor, 4 for major), fifth and octave, and moves each by
  // octaves into MIDI 55..70. Root 45 minor gives 45, 48, 52, 57, which become 57, 60, 64, 57.
  std::vector<double> notes;
  for (int interval : {0, c.minor ? 3 : 4, 7, 12}) {
    int n = c.root + interval;
    while (n < 55) n += 12;
    while (n > 70) n -= 12;
    notes.push_back(n);
  }
  return notes;
}

inline float SectionGain(char section) {
  // Sets the loudness of each section letter. Any letter not listed gets 0.5.
  switch (section) {
    case 'I': return 0.38f;
    case 'U': return 0.45f;
    case 'D': return 1.0f;
    case 'K': return 0.40f;
    case 'O': return 0.55f;
    default: return 0.5f;
  }
}

// Pads, stabs, leads and bells go to send, which is later echoed. Bass and drums go straight to
// mix. Both buses are then summed, faded and mastered into out.
synth::Stereo RenderSong(const SongPlan& plan, const DemoOptions& options) {
  int bars = BarCount(plan, options);
  double beat = 60.0 / plan.bpm;
  // The song runs from the start of the bar after the last one, plus 1.5 s.
  int frames = BarFrame(plan, bars) + synth::SecondsToFrames(1.5);  // room for the last tails
  synth::Stereo mix = synth::MakeStereo(frames), send = synth::MakeStereo(frames);
  synth::Noise noise{plan.seed * 2654435761u + 1u};
  // Gives the frame of a beat offset within a bar, measured from the lead-in.
  auto at = [&](int bar, double beats) {
    return synth::SecondsToFrames(plan.leadInSeconds + BarSeconds(plan) * bar + beats * beat);
  };
  for (int bar = 0; bar < bars; ++bar) {
    char s = plan.sections[bar];
    float g = SectionGain(s);
    // Build-up bars alternate between 0.8 and 1.2 of the section gain, by bar parity.
    if (s == 'U') g *= 0.8f + 0.4f * (float)(bar % 2);  // the build-up rises bar by bar
    // Outro bars lose 0.4 for each bar after the first 'O': 1.0, then 0.6.
    if (s == 'O') g *= 1.0f - 0.4f * (float)(bar - FindBar(plan, 'O', 0));
    // Chords cycle with the bar index, whatever the section.
    const Chord& chord = plan.chords[(size_t)bar % plan.chords.size()];
    std::vector<double> notes = Voicing(chord);
    bool drums = s == 'D' || s == 'U' || s == 'O';

    // Pad: long chords in the quiet parts, short stabs in the drop.
    if (s == 'I' || s == 'K' || s == 'U' || s == 'O') {
      synth::ToneSpec pad;
      pad.env = {0.6, 0.5, 0.8, 1.2};
      pad.held = BarSeconds(plan) - 0.2;
      pad.gain = 0.10f * g * (s == 'K' ? 2.2f : 1.6f);
      pad.detuneCents = 9;
      pad.lowpassHz = s == 'K' ? 900 : 1500;
      // The first bar's pad starts at frame 0, ahead of the lead-in, so the song does not open on
      // silence.
      int start = bar == 0 ? 0 : at(bar, 0);
      for (size_t i = 0; i < notes.size(); ++i) {
        pad.hz = synth::MidiToHz(notes[i]);
        // Spreads the four voiced notes at pans -0.5, about -0.17, about 0.17 and 0.5.
        pad.pan = -0.5f + (float)i / 3.0f;
        synth::AddTone(send, start, synth::SawTable(), pad);
      }
    } else {
      synth::ToneSpec stab;
      stab.env = {0.004, 0.16, 0.25, 0.08};
      stab.held = beat * 0.35;
      stab.gain = 0.09f * g;
      stab.detuneCents = 12;
      stab.lowpassHz = 2600;
      for (int k = 0; k < 4; ++k)
        for (size_t i = 0; i < notes.size(); ++i) {
          stab.hz = synth::MidiToHz(notes[i]);
          stab.pan = -0.4f + 0.27f * (float)i;
          // Places one stab on each off-beat, half a beat after beats 0 to 3.
          synth::AddTone(send, at(bar, k + 0.5), synth::SawTable(), stab);
        }
    }

    // Bass: eighths on the root with an octave jump in the drop, long notes elsewhere.
    if (s == 'D' || s == 'O') {
      synth::ToneSpec bass;
      bass.env = {0.004, 0.12, 0.6, 0.05};
      bass.held = beat * 0.4;
      bass.gain = 0.42f * g;
      bass.lowpassHz = 700;
      for (int k = 0; k < 8; ++k) {
        // Every fourth eighth jumps an octave above the low root.
        bass.hz = synth::MidiToHz(chord.root - 12 + (k % 4 == 3 ? 12 : 0));
        synth::AddTone(mix, at(bar, k * 0.5), synth::SawTable(), bass);
      }
    } else if (s == 'K' || s == 'U') {
      synth::ToneSpec bass;
      bass.env = {0.05, 0.3, 0.7, 0.4};
      bass.held = BarSeconds(plan) * 0.9;
      bass.gain = 0.5f * g;
      bass.lowpassHz = 400;
      bass.hz = synth::MidiToHz(chord.root - 12);
      synth::AddTone(mix, at(bar, 0), synth::SquareTable(), bass);
    }

    // Lead: a sixteenth arpeggio of the chord in the drop, bells in the breakdown.
    if (s == 'D') {
      synth::ToneSpec lead;
      lead.env = {0.003, 0.09, 0.2, 0.06};
      lead.held = beat * 0.2;
      lead.gain = 0.07f * g;
      lead.lowpassHz = 3500;
      // Walks up the voicing and back; the lead plays an octave above it.
      static const int order[8] = {0, 1, 2, 3, 2, 1, 2, 3};
      for (int k = 0; k < 16; ++k) {
        lead.hz = synth::MidiToHz(notes[(size_t)order[k % 8]] + 12);
        lead.pan = (k % 2) ? 0.35f : -0.35f;
        synth::AddTone(send, at(bar, k * 0.25), synth::SquareTable(), lead);
      }
    } else if (s == 'K') {
      for (int k = 0; k < 4; ++k)
        synth::AddBell(send, at(bar, k), synth::MidiToHz(notes[(size_t)(k * 3 + bar) % notes.size()] + 12), 1.2,
                       0.16f * g * 2.0f, k % 2 ? 0.5f : -0.5f);
    }

    // Drums.
    if (!drums && s != 'I') continue;
    for (int k = 0; k < 8; ++k) {  // hats on every eighth, accents off the beat
      bool off = k % 2 == 1;
      float hg = (off ? 0.9f : 0.45f) * g * (s == 'I' ? 1.4f : 1.0f);
      synth::AddHat(mix, at(bar, k * 0.5), hg, off && s == 'D' && k == 7 ? 0.22 : 0.05, off ? 0.3f : -0.2f, noise);
    }
    if (!drums) continue;
    // Half time puts kicks on beats 1 and 3½ and one snare on beat 3.
    if (plan.halfTime) {
      synth::AddKick(mix, at(bar, 0), 0.95f * g);
      synth::AddKick(mix, at(bar, 2.5), 0.8f * g);
      synth::AddSnare(mix, at(bar, 2), 0.7f * g, noise);
    } else {
      // Build-ups keep a softer four-on-the-floor kick and no backbeat snare.
      for (int k = 0; k < 4; ++k) synth::AddKick(mix, at(bar, k), 0.95f * g * (s == 'U' ? 0.7f : 1.0f));
      if (s != 'U') {
        synth::AddSnare(mix, at(bar, 1), 0.6f * g, noise);
        synth::AddSnare(mix, at(bar, 3), 0.6f * g, noise);
      }
    }
    // In the last build-up bar before another section, eight sixteenth snares run from beat 3 with
    // rising gain, from 0.5 to 1.2 of 0.25 × g.
    if (s == 'U' && bar + 1 < bars && plan.sections[bar + 1] != 'U') {  // a roll into the drop
      for (int k = 0; k < 8; ++k) synth::AddSnare(mix, at(bar, 2 + k * 0.25), 0.25f * g * (0.5f + k * 0.1f), noise);
    }
  }
  synth::Stereo out = synth::MakeStereo(frames);
  // Echoes the send bus into out at three-quarter-beat spacing. The dry mix is added afterwards.
  synth::AddPingPong(send, out, beat * 0.75, 0.3f, 0.35f);
  synth::Mix(out, mix, 1.0f);
  synth::FadeEdges(out, 0.0, 1.2);
  synth::Master(out, 0.9f);
  return out;
}

// ---- scripts -------------------------------------------------------------------------
inline int WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  // Opens in binary mode so the CRLF endings are written unchanged.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return -1;
  bool ok = true;
  // Once one write fails, ok stays false and no later line is written. The file is still closed,
  // and -1 is returned.
  for (const std::string& line : lines) ok = ok && std::fprintf(file, "%s\r\n", line.c_str()) >= 0;
  return std::fclose(file) == 0 && ok ? 0 : -1;
}

inline std::string BpmLine(const SongPlan& plan) {
  char text[64];
  // Writes tempo, the sample frame of bar 0, and 1.0. %g prints 120.0 as 120.
  std::snprintf(text, sizeof text, "%g,%d,1.0", plan.bpm, BarFrame(plan, 0));
  return text;
}

// The index picks one of three fixed scripts. Their sample positions come from where the section
// letters lie.
inline std::vector<std::string> SongScript(size_t index) {
  const SongPlan& plan = DemoSongs()[index];
  std::vector<std::string> s;
  if (index == 0) {
    // For Morning Circuit the loop runs from bar 6 (the first 'D') to bar 26 (the first 'O').
    int loopStart = BarFrame(plan, FindBar(plan, 'D', 0));
    int loopEnd = BarFrame(plan, FindBar(plan, 'O', 0));
    s = {"// Morning Circuit: loops from the first drop to the end of the last one.",
         "#TITLE", "Morning Circuit", "#ARTIST", "VJ vorel demo band",
         "// tempo, sample of the first beat, depth of the pulse", "#LOCALBPM", BpmLine(plan),
         "// loop points in samples: the intro plays once, the rest repeats",
         "#LOCALLOOPSTART", std::to_string(loopStart), "#LOCALLOOPEND", std::to_string(loopEnd),
         "#LYRICS", "good morning", "#LYRICSPOSITION", "2,1"};
  } else if (index == 1) {
    int drop = BarFrame(plan, FindBar(plan, 'D', 0));
    int breakdown = BarFrame(plan, FindBar(plan, 'K', 0));
    // The first 'D' at or after the breakdown: bar 16 for Night Bus, whose 'K' starts at bar 12.
    int back = BarFrame(plan, FindBar(plan, 'D', FindBar(plan, 'K', 0)));
    s = {"// Night Bus: the lyrics change with the sections (#IF positions in samples).",
         "#TITLE", "Night Bus", "#ARTIST", "VJ vorel demo band",
         "#LOCALBPM", BpmLine(plan), "#LOCALINTENSITY", "1.2",
         "#LYRICS", "city lights", "are waiting",
         "#IF", std::to_string(drop),
         "#LYRICS", "ride the night bus", "all the way home",
         "#IF", std::to_string(breakdown),
         "#LYRICS", "(the streets are quiet)",
         "#IF", std::to_string(back),
         "#LYRICS", "ride the night bus", "until the morning"};
  } else {
    s = {"// Glass Harbour: half-time; plays once, then the next song starts.",
         "#TITLE", "硝子の港 Glass Harbour", "#ARTIST", "VJ vorel demo band",
         "#LOCALBPM", BpmLine(plan), "#LOCALQUICKNESS", "0.6",
         "#LOCALLOOPSTART", "-1",
         "#LYRICS", "waves of glass", "under a pale moon", "#LYRICSPOSITION", "1,1"};
  }
  return s;
}

inline std::vector<std::string> ConfigLines() {
  return {
      "// VJ vorel demo show settings. Lines beginning with // are comments;",
      "// a keyword line is followed by its value lines.",
      "//",
      "// #WINDOW: 1 starts in a window, 0 on the full screen (F11 switches).",
      "#WINDOW", "1",
      "// #RED, #GREEN, #BLUE: 0..100, the tint of the Monochrome layer.",
      "#RED", "100", "#GREEN", "100", "#BLUE", "100",
      "// #VOLUME: 0..100, percent of full volume.",
      "#VOLUME", "90",
      "// #DECAY: 1..300, how many frames of loudness are averaged.",
      "#DECAY", "30",
      "// #TIME: 1..3601 seconds a song plays before the next; 3601 never.",
      "#TIME", "60",
      "// #INTENSITY: 0..100, how strongly the layers follow the loudness.",
      "#INTENSITY", "35",
      "// #QUICKNESS: 0..100, drift speed of the Loop layer.",
      "#QUICKNESS", "30",
      "// #ANGLE: 0..359 drift direction in degrees; 360 a random one.",
      "#ANGLE", "360",
      "// #PITCH: -12..12 semitones.",
      "#PITCH", "0",
      "// #WAVEFORM: channel (0 off, 1 mono, 2 stereo), interval (1..500),",
      "// direction (0..3), colour (0..15), thickness (1..10), layer (0..5).",
      "#WAVEFORM", "2,50,0,15,1,1",
      "// #MUSICNEXT: step to the next song; negative: a random song.",
      "#MUSICNEXT", "1",
      "// #SCENERYNEXT .. #FACENEXT: image at each song: 1 next,",
      "// -1 random, any other value keeps the image.",
      "#SCENERYNEXT", "-1", "#COLORNEXT", "-1", "#LOOPNEXT", "-1", "#MONOCHROMENEXT", "-1",
      "#FACENEXT", "1",
      "// #SHOWTITLE: frames the title shows; -1 always, 0 never.",
      "#SHOWTITLE", "240",
      "// #CONTROLPANEL: 1 panel shown, 0 keys work without it, -1 keys off.",
      "#CONTROLPANEL", "1",
      "// #SHOTFILEFORMAT: screenshots as 0 BMP, 1 JPEG, 2 PNG.",
      "#SHOTFILEFORMAT", "2",
      "// #FIRSTMUSIC: playlist index of the first song; negative: random.",
      "#FIRSTMUSIC", "0",
      "// #LYRICSPOSITION: vertical (0 top, 1 middle, 2 bottom),",
      "// horizontal (0 left, 1 centre, 2 right).",
      "#LYRICSPOSITION", "2,1",
      "#COMENT",
      "Everything up to the next keyword line is a comment block.",
      "Song scripts (beside each song, same name, .ini) may also use",
      "  #TITLE #ARTIST #LYRICS #LOCALBPM #LOCALLOOPSTART #LOCALLOOPEND",
      "  #LOCALVOLUME #LOCALINTENSITY #LOCALQUICKNESS #IF #INITIALIZE",
      "and #LOADSCENERY .. #LOADFACE with an image name or *RANDOM.",
      "(A line that starts with # is a keyword line, even in a comment block.)",
  };
}

// ---- images --------------------------------------------------------------------------
inline float Hash2(int x, int y, uint32_t seed) {
  // A deterministic integer hash; the low 24 bits divided by 2^24 give a value in [0, 1). Equal
  // inputs always give the same value, so the stars and bar heights come out alike on every run.
  uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return (float)((h ^ (h >> 16)) & 0xFFFFFF) / 16777216.0f;
}

struct DemoImage {
  const char* path;  // under image/
  int width, height;
  ImageFileFormat format;
  // Called with the width and height listed in DemoImages.
  std::function<art::Picture(int, int)> draw;
};

// Sizes are those of the picture; shapes are laid out in units of the height
// so that the images look alike at every size.
inline art::Picture SunriseHills(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  float W = (float)w, H = (float)h, sx = 0.68f * W, sy = 0.52f * H;
  std::vector<art::Stop> sky = {{0.0f, art::Hex(0x17224F)}, {0.45f, art::Hex(0x7A3F7C)},
                                {0.75f, art::Hex(0xF08A4B)}, {1.0f, art::Hex(0xFFE2A0)}};
  art::PaintEach(p, [&](float x, float y) {
    // The sky spans the top 62 percent. Below that t exceeds 1 and Gradient gives its last stop.
    art::Rgba c = art::Gradient(sky, y / (0.62f * H));
    float d = art::Length(x - sx, y - sy) / H;
    float glow = std::exp(-d * 6.0f) * 0.8f;
    return art::Lerp(c, art::Hex(0xFFF4D0), glow);
  });
  art::FillShape(p, art::Circle(sx, sy, 0.07f * H), art::Hex(0xFFF8E0));
  const uint32_t hills[3] = {0x5A4C7A, 0x3A3358, 0x1C1A30};
  for (int i = 0; i < 3; ++i) {
    float base = H * (0.58f + 0.12f * (float)i), amp = H * (0.06f - 0.01f * (float)i);
    art::FillShape(p, [&](float x, float y) {
      float u = x / W * 6.2831f;
      float top = base - amp * (std::sin(u * (1.3f + i) + i) + 0.5f * std::sin(u * (3.1f + i) + 2.0f * i));
      // The vertical distance to the hilltop curve is negative below it, so the hill fills
      // downward with anti-aliasing across the outline.
      return top - y;
    }, art::Hex(hills[i]));
  }
  return p;
}

// Below the horizon, the sky function is sampled again at the mirrored height 2 × horizon - y,
// shifted sideways by a ripple. It is then darkened more with depth, by 0.35 to 0.65.
inline art::Picture MoonLake(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  float W = (float)w, H = (float)h, horizon = 0.62f * H, mx = 0.3f * W, my = 0.33f * H, mr = 0.05f * H;
  auto sky = [&](float x, float y) {
    art::Rgba c = art::Lerp(art::Hex(0x02040E), art::Hex(0x1B2D5C), art::Clamp01(y / horizon));
    // Stars come from a 640 × 480 grid at any picture size. Cells above 0.996 light up, with
    // brightness ramping from 0 to 1 as the hash goes from 0.996 to 1.
    float star = Hash2((int)(x / W * 640), (int)(y / H * 480), 7u);
    if (star > 0.996f) c = art::Lerp(c, art::Grey(1.0f), (star - 0.996f) * 250.0f);
    float d = art::Length(x - mx, y - my);
    c = art::Lerp(c, art::Hex(0xB8C8FF), std::exp(-d / (mr * 2.5f)) * 0.5f);
    // The moon disc gets a one-pixel anti-aliased edge from mr - d.
    if (d < mr) c = art::Lerp(c, art::Hex(0xF2F4FF), art::Clamp01(mr - d));
    float ridge = horizon - H * (0.10f * std::fabs(std::sin(x / W * 5.0f)) + 0.04f * std::sin(x / W * 17.0f));
    // The ridge silhouette overrides the stars and the moon beneath it.
    if (y > ridge) c = art::Hex(0x070B18);
    return c;
  };
  art::PaintEach(p, [&](float x, float y) {
    if (y < horizon) return sky(x, y);
    float depth = (y - horizon) / (H - horizon);
    float ripple = std::sin(y * 0.9f / H * 480.0f) * 3.0f * (0.3f + depth) * W / 640.0f;
    art::Rgba c = sky(x + ripple, 2.0f * horizon - y);
    return art::Lerp(c, art::Hex(0x02040E), 0.35f + 0.3f * depth);
  });
  return p;
}

inline art::Picture DesertDusk(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  float W = (float)w, H = (float)h;
  std::vector<art::Stop> sky = {{0.0f, art::Hex(0x2B1248)}, {0.6f, art::Hex(0xD0506A)}, {1.0f, art::Hex(0xFFB36B)}};
  art::PaintEach(p, [&](float, float y) { return art::Gradient(sky, y / (0.7f * H)); });
  for (int i = 0; i < 3; ++i) {
    float base = H * (0.64f + 0.11f * (float)i);
    art::Rgba c = art::Lerp(art::Hex(0xC2703F), art::Hex(0x4A1E2A), (float)i / 2.0f);
    art::FillShape(p, [&](float x, float y) {
      float u = x / W * 6.2831f;
      return base - H * 0.05f * std::sin(u * (0.8f + 0.6f * i) + 1.7f * i) - y;
    }, c);
  }
  return p;
}

inline art::Picture AuroraGradient(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  std::vector<art::Stop> stops = {{0.0f, art::Hex(0xFF3C8E)}, {0.35f, art::Hex(0xFFB347)},
                                  {0.65f, art::Hex(0x3CE0C0)}, {1.0f, art::Hex(0x4050FF)}};
  art::PaintEach(p, [&](float x, float y) {
    // The colour runs mostly left to right with some downward slope, wobbled by a sine of the
    // height.
    float t = (x / (float)w * 0.7f + y / (float)h * 0.3f);
    return art::Gradient(stops, t + 0.05f * std::sin(y / (float)h * 9.0f));
  });
  return p;
}

inline art::Picture Plasma(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  art::PaintEach(p, [&](float x, float y) {
    // Both axes are scaled by the height, so the pattern keeps its shape at any aspect ratio.
    float u = x / (float)h * 6.0f, v = y / (float)h * 6.0f;
    float a = std::sin(u) + std::sin(v * 1.3f + 1.0f) + std::sin((u + v) * 0.7f) + std::sin(art::Length(u - 5, v - 3));
    // Channel phases 2.1 apart turn one value into three colours out of step.
    return art::Rgba{0.5f + 0.5f * std::sin(a * 1.6f), 0.5f + 0.5f * std::sin(a * 1.6f + 2.1f),
                     0.5f + 0.5f * std::sin(a * 1.6f + 4.2f), 1.0f};
  });
  return p;
}

inline art::Picture FourFields(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  const art::Rgba corners[4] = {art::Hex(0xFF5A36), art::Hex(0xFFD23C), art::Hex(0x2E7BFF), art::Hex(0x9B3CFF)};
  art::PaintEach(p, [&](float x, float y) {
    // Blends the four corner colours bilinearly. Each weight is smoothed, so the outer 30 percent
    // on each side stays flat and the change happens in the middle 40 percent.
    float u = art::Smooth(0.3f, 0.7f, x / (float)w), v = art::Smooth(0.3f, 0.7f, y / (float)h);
    return art::Lerp(art::Lerp(corners[0], corners[1], u), art::Lerp(corners[2], corners[3], u), v);
  });
  return p;
}

// Loop images repeat across their edges: every term is periodic over the picture.
inline art::Picture DotLattice(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  const int across = 8, down = 6;
  art::PaintEach(p, [&](float x, float y) {
    // Exactly 8 × 6 cells fit the picture, so the pattern repeats across its edges.
    float cw = (float)w / across, ch = (float)h / down;
    float fx = std::fmod(x, cw) / cw - 0.5f, fy = std::fmod(y, ch) / ch - 0.5f;
    float d = art::Length(fx, fy);
    // A thin Gaussian ring around 0.32 of a cell. The reversed Smooth makes the dot 1 inside 0.08
    // and 0 beyond 0.12.
    float ring = std::exp(-std::pow((d - 0.32f) * 14.0f, 2.0f));
    float dot = art::Smooth(0.12f, 0.08f, d);
    art::Rgba base = art::Lerp(art::Hex(0x0C1430), art::Hex(0x1E0C30), 0.5f + 0.5f * std::sin(x / (float)w * 6.2831f));
    base = art::Lerp(base, art::Accent(), ring * 0.9f);
    return art::Lerp(base, art::Hex(0xFFD8F0), dot);
  });
  return p;
}

inline art::Picture WaveStripes(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  art::PaintEach(p, [&](float x, float y) {
    float u = x / (float)w * 6.2831f, v = y / (float)h * 6.2831f;
    // Every sine completes whole turns across the picture, so opposite edges meet. That gives five
    // stripes top to bottom.
    float s = std::sin(v * 5.0f + 1.2f * std::sin(u * 2.0f) + 0.5f * std::sin(u * 3.0f + v));
    float t = 0.5f + 0.5f * s;
    return art::Lerp(art::Hex(0x102060), art::Hex(0x60E0FF), t * t);
  });
  return p;
}

inline art::Picture SoftChecker(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  art::PaintEach(p, [&](float x, float y) {
    float u = x / (float)w * 6.2831f * 4.0f, v = y / (float)h * 6.2831f * 4.0f;
    // Four periods each way make 8 × 8 squares. The sign of the product alternates, and Smooth
    // softens the boundary.
    float c = std::sin(u) * std::sin(v);
    float k = art::Smooth(-0.15f, 0.15f, c);
    return art::Lerp(art::Hex(0xFF7A30), art::Hex(0x301050), k);
  });
  return p;
}

inline art::Picture Rings(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  float cx = (float)w / 2, cy = (float)h / 2, H = (float)h;
  art::PaintEach(p, [&](float x, float y) {
    float d = art::Length(x - cx, y - cy) / H;
    // Raising the cosine to the sixth power thins each of the rings, which fade with distance from
    // the centre.
    float v = std::pow(0.5f + 0.5f * std::cos(d * 40.0f), 6.0f) * std::exp(-d * 1.8f);
    return art::Grey(v);
  });
  return p;
}

inline art::Picture StarBurst(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  float cx = (float)w / 2, cy = (float)h / 2, H = (float)h;
  art::PaintEach(p, [&](float x, float y) {
    float a = std::atan2(y - cy, x - cx), d = art::Length(x - cx, y - cy) / H;
    // Gives twelve rays, narrowed by the eighth power.
    float rays = std::pow(0.5f + 0.5f * std::cos(a * 12.0f), 8.0f) * std::exp(-d * 2.5f) * 0.5f;
    return art::Grey(rays);
  });
  auto star = art::Polygon(art::StarPoints(cx, cy, 0.36f * H, 0.15f * H, 5, 0));
  // The absolute distance minus a half-width traces the star's outline as a stroke. A smaller
  // filled star in grey follows.
  art::FillShape(p, [&](float x, float y) { return std::fabs(star(x, y)) - 0.012f * H; }, art::Grey(1.0f));
  art::FillShape(p, art::Polygon(art::StarPoints(cx, cy, 0.2f * H, 0.085f * H, 5, 0)), art::Grey(0.6f));
  return p;
}

inline art::Picture GreyBars(int w, int h) {
  art::Picture p = art::MakePicture(w, h);
  const int bars = 12;
  art::PaintEach(p, [&](float x, float y) {
    // Gives twelve bars. Each bar's top is fixed by the hash of its index, and 12 percent at each
    // side of a bar is gap.
    int i = (int)(x / (float)w * bars);
    float top = (float)h * (0.15f + 0.7f * Hash2(i, 3, 5u));
    float inBar = std::fmod(x / (float)w * bars, 1.0f);
    bool gap = inBar < 0.12f || inBar > 0.88f;
    // Brightness is 1.0 at a bar's top and falls towards about 0.35 at the bottom.
    float v = gap || y < top ? 0.05f : 0.35f + 0.65f * (1.0f - (y - top) / ((float)h - top + 1.0f));
    return art::Grey(v);
  });
  return p;
}

// Face images: white features on black (bright parts invert the picture).
inline art::Picture FaceMask(int w, int h) {
  art::Picture p = art::MakePicture(w, h, {0, 0, 0, 1});
  // Shapes use a 480-high design grid, scaled by u.
  float cx = (float)w / 2, H = (float)h, u = H / 480.0f;
  art::FillShape(p, [&](float x, float y) {
    // The absolute ellipse distance minus 3u draws the face outline as a 6u-wide stroke.
    return std::fabs(art::Ellipse(cx, 240 * u, 170 * u, 215 * u)(x, y)) - 3 * u;
  }, art::Grey(0.8f));
  for (float side : {-1.0f, 1.0f}) {
    float ex = cx + side * 75 * u, ey = 200 * u;
    art::FillShape(p, [&](float x, float y) {
      float a = art::Circle(ex, ey + 30 * u, 48 * u)(x, y), b = art::Circle(ex, ey - 30 * u, 48 * u)(x, y);
      // The larger of two distances keeps only their intersection.
      return std::max(a, b);  // an almond: two overlapping circles
    }, art::Grey(1.0f));
    art::FillShape(p, art::Capsule(ex - side * 45 * u, 140 * u, ex + side * 40 * u, 125 * u, 6 * u), art::Grey(0.9f));
  }
  art::FillShape(p, art::Capsule(cx, 230 * u, cx - 12 * u, 300 * u, 4 * u), art::Grey(0.7f));
  art::FillShape(p, [&](float x, float y) {
    float d = art::Ellipse(cx, 330 * u, 70 * u, 30 * u)(x, y);
    // Keeping only y > 330u leaves the lower half of the ellipse.
    return std::max(d, 330 * u - y);  // the lower half of an ellipse: a smile
  }, art::Grey(1.0f));
  return p;
}

inline art::Picture Smiley(int w, int h) {
  art::Picture p = art::MakePicture(w, h, {0, 0, 0, 1});
  float cx = (float)w / 2, cy = (float)h / 2, r = 0.4f * (float)h;
  art::FillShape(p, art::Ring(cx, cy, r, 0.025f * r), art::Grey(1.0f));
  art::FillShape(p, art::Circle(cx - 0.35f * r, cy - 0.25f * r, 0.12f * r), art::Grey(1.0f));
  art::FillShape(p, art::Circle(cx + 0.35f * r, cy - 0.25f * r, 0.12f * r), art::Grey(1.0f));
  art::FillShape(p, [&](float x, float y) {
    // A ring of radius 0.55r around a point just above the centre, cut to the part below cy +
    // 0.15r.
    float d = std::fabs(art::Length(x - cx, y - cy + 0.1f * r) - 0.55f * r) - 0.05f * r;
    return std::max(d, cy + 0.15f * r - y);
  }, art::Grey(1.0f));
  return p;
}

inline art::Picture CatFace(int w, int h) {
  art::Picture p = art::MakePicture(w, h, {0, 0, 0, 1});
  // Shapes use a 240-high design grid, scaled by u.
  float cx = (float)w / 2, H = (float)h, u = H / 240.0f;
  auto head = art::Ellipse(cx, 135 * u, 95 * u, 80 * u);
  art::FillShape(p, [&](float x, float y) { return std::fabs(head(x, y)) - 2.5f * u; }, art::Grey(1.0f));
  for (float side : {-1.0f, 1.0f}) {
    std::vector<float> ear = {cx + side * 85 * u, 95 * u, cx + side * 75 * u, 20 * u, cx + side * 30 * u, 62 * u};
    auto e = art::Polygon(ear);
    art::FillShape(p, [&](float x, float y) { return std::fabs(e(x, y)) - 2.5f * u; }, art::Grey(1.0f));
    art::FillShape(p, art::Ellipse(cx + side * 38 * u, 120 * u, 16 * u, 22 * u), art::Grey(1.0f));
    // A narrow black ellipse drawn over the white eye forms the pupil.
    art::FillShape(p, art::Ellipse(cx + side * 38 * u, 122 * u, 4 * u, 16 * u), art::Grey(0.0f));
    // Draws three whiskers per side, fanned by k.
    for (int k = -1; k <= 1; ++k)
      art::FillShape(p, art::Capsule(cx + side * 30 * u, (165 + 8 * k) * u, cx + side * 110 * u, (160 + 18 * k) * u, 1.2f * u),
                     art::Grey(0.85f));
  }
  art::FillShape(p, art::Polygon({cx - 10 * u, 150 * u, cx + 10 * u, 150 * u, cx, 161 * u}), art::Grey(1.0f));
  return p;
}

inline std::vector<DemoImage> DemoImages() {
  // Each folder gets one PNG, one JPEG and one BMP.
  return {
      {"scenery/sunrise hills.png", 1280, 720, FormatPng, SunriseHills},
      {"scenery/night/moon lake.jpg", 640, 480, FormatJpeg, MoonLake},
      {"scenery/desert dusk.bmp", 320, 240, FormatBmp, DesertDusk},
      {"color/aurora gradient.png", 640, 480, FormatPng, AuroraGradient},
      {"color/plasma.jpg", 1920, 1080, FormatJpeg, Plasma},
      {"color/four fields.bmp", 320, 240, FormatBmp, FourFields},
      {"loop/dot lattice.png", 640, 480, FormatPng, DotLattice},
      {"loop/wave stripes.jpg", 1280, 720, FormatJpeg, WaveStripes},
      {"loop/soft checker.bmp", 256, 256, FormatBmp, SoftChecker},
      {"monochrome/rings.png", 640, 480, FormatPng, Rings},
      {"monochrome/star burst.jpg", 1280, 720, FormatJpeg, StarBurst},
      {"monochrome/grey bars.bmp", 320, 240, FormatBmp, GreyBars},
      {"face/mask.png", 640, 480, FormatPng, FaceMask},
      {"face/smile.jpg", 1280, 720, FormatJpeg, Smiley},
      {"face/cat.bmp", 320, 240, FormatBmp, CatFace},
  };
}

// ---- the show -------------------------------------------------------------------------------
int MakeDemoShow(const std::string& dir, const DemoOptions& options, std::string* error) {
  // Stores the reason when error is given and returns -1.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return -1;
  };
  if (!IsPlatformReady()) return fail("the platform is not initialised");
  std::error_code ec;
  for (const char* sub : {"music", "image/scenery", "image/color", "image/loop", "image/monochrome", "image/face"})
    std::filesystem::create_directories(dir + "/" + sub, ec);
  if (!std::filesystem::is_directory(dir + "/music")) return fail("cannot create the folders in " + dir);

  for (size_t i = 0; i < DemoSongs().size(); ++i) {
    const SongPlan& plan = DemoSongs()[i];
    std::string base = dir + "/music/" + plan.path;
    std::filesystem::create_directories(std::filesystem::path(base).parent_path(), ec);
    synth::Stereo song = RenderSong(plan, options);
    std::string ext = plan.extension;
    // Any extension other than wav or mp3 is written as Ogg. 160 and 0.4 are passed to the writers
    // as they are.
    int result = ext == "wav" ? synth::WriteWav(base + ".wav", song)
                 : ext == "mp3" ? synth::WriteMp3(base + ".mp3", song, 160)
                                : synth::WriteOgg(base + ".ogg", song, 0.4);
    if (result != 0) return fail("cannot write " + base + "." + ext);
    if (WriteLines(base + ".ini", SongScript(i)) != 0) return fail("cannot write " + base + ".ini");
  }
  for (const DemoImage& image : DemoImages()) {
    std::string path = dir + "/image/" + image.path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Images are saved without alpha, so every one is opaque.
    if (art::Save(image.draw(image.width, image.height), path, image.format, false) != 0)
      return fail("cannot write " + path);
  }
  if (WriteLines(dir + "/config.ini", ConfigLines()) != 0) return fail("cannot write " + dir + "/config.ini");
  return 0;
}

}  // namespace content
