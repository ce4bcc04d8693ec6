/*
 * Draws the status displays (clock and seek bar, playlist column, debug readout and status strip)
 * and turns mouse input into playlist scrolling, song choice and seeking. Shared state lives in
 * StatusDisplays. PlaylistTop, the song on the first playlist row, starts at the current song in
 * StartStatusDisplays and is moved by HandleMouse. AverageFrameTime and ProcessorShare arrive
 * through their setters and feed the fps and CPU figures. Drawing and hit testing share the row
 * and seek geometry constants. A seek runs BeginSeek on a press in the bar, SeekToFraction while
 * the button stays held, and EndSeek on release.
 */
#include "ui/status.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "music/analysis.h"
#include "music/listen.h"
#include "music/player.h"
#include "music/tempo.h"
#include "music/playlist.h"
#include "platform/gfx.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/input.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

StatusRecord StatusDisplays;

namespace {

// Screen areas, inclusive bounds.
constexpr int ColumnLeft = 420, RowsRight = 617, ScrollLeft = 618, ColumnRight = 639;
// Clicks count down to y = 479. DrawPlaylist draws rows while y < ScreenHeight.
constexpr int RowsTop = 66, RowsBottom = 479, RowHeight = 18;
constexpr int SeekLeft = 153, SeekRight = 487, SeekTop = 463, SeekBottom = 477;
// The knob travels 320 pixels from x = 160. Presses are accepted a few pixels either side, on
// 153..487.
constexpr int SeekStartX = 160, SeekWidth = 320;
// The scroll thumb spans 397 pixels from y = 86 in DrawPlaylist, and ScrollTopFor maps pointer
// positions from y = 75.
constexpr int ThumbTravel = 397;
// The x positions of the six two-digit numbers of "hh mm ss / hh mm ss"; the separators go in the
// gaps between them.
constexpr int ClockNumberX[6] = {30, 50, 70, 93, 113, 133};
constexpr char ClockSeparators[5] = {':', ':', '/', ':', ':'};

bool Inside(int v, int low, int high) { return v >= low && v <= high; }

// Any index into 0..n-1 (n > 0), also for negative and huge values.
int Wrap(int64_t index, int n) {
  // In C++, % truncates toward zero, so a negative remainder is shifted up. Example: Wrap(-1, 5)
  // gives r = -1 and returns 4. The 64-bit index lets callers add offsets without overflow.
  int64_t r = index % n;
  return (int)(r < 0 ? r + n : r);
}

// Truncation toward zero that saturates instead of overflowing.
int TruncateToInt(double value) {
  // NaN gives 0. The bounds are compared as doubles, so out-of-range values saturate before the
  // cast, which would otherwise be undefined.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return (int)value;
}

// The readout's labels, in cp932.
constexpr const char* ReadoutLabels[17] = {
    "\xe1\x60\x96\xca\x8d\x58\x90\x56\x97\xa6" " %4.1f",  // 畫面更新率
    "\x9e\xd9\x8b\xc8\x94\xd4\xe5\x6a" " %d",  // 樂曲番號
    "\x8d\xc4\x90\xb6\xea\x91\x9d\xc9" " %d",  // 再生齣數
    "\x8c\xbb\x8d\xdd\x95\x57\x96\x7b" " %d",  // 現在標本
    "\x94\xbd\x95\x9c\x89\xf1\x9d\xc9" " %d",  // 反復回數
    "S.\x94\xd4\xe5\x6a" " %d",  // S.番號
    "C.\x94\xd4\xe5\x6a" " %d",  // C.番號
    "L.\x94\xd4\xe5\x6a" " %d",  // L.番號
    "M.\x94\xd4\xe5\x6a" " %d",  // M.番號
    "F.\x94\xd4\xe5\x6a" " %d",  // F.番號
    "\x8e\xfc\x9a\xa1\x89\xb9\x97\xca" " %d",  // 周圍音量
    "\x8f\x75\xfb\xe8\x89\xb9\x97\xca" " %d",  // 瞬閒音量
    "\x8b\xad\x93\x78\x8a\xee\x91\x62" " %d",  // 強度基礎
    "S.\x8b\xad\x93\x78" " %d",  // S.強度
    "C.\x8b\xad\x93\x78" " %d",  // C.強度
    "L.\x8b\xad\x93\x78" " %d",  // L.強度
    "M.\x8b\xad\x93\x78" " %d",  // M.強度
};

// Where the tempo comes from, in cp932: none, 自動 (detected), 打拍 (taps),
// 時計 (a clock), 譜面 (the script).
constexpr const char* TempoSourceLabels[5] = {
    "--", "\x8e\xa9\x93\xae", "\x91\xc5\x94\x8f", "\x8e\x9e\x8c\x76", "\x95\x88\x96\xca"};

}  // namespace

// An unknown length or a negative position puts the knob at the start, and an overrun is capped at
// the end. Example: position 30 of 120 gives 0.25 × 320 = 80, so x = 240.
int SeekKnobXFor(int position, int length) {
  if (position < 0 || length <= 0) return SeekStartX;
  double fraction = (double)position / length;
  if (fraction > 1.0) fraction = 1.0;
  return SeekStartX + (int)std::trunc(fraction * SeekWidth);
}

// Example: for n = 10, step = 39 and y = 200 give row (200 - 75) / 39 = 3. For n = 1000, step is 0
// and y = 472 gives 397 × 1000 / 397 = 1000, clamped to 999. Presses above y = 75 clamp to row 0.
int ScrollTopFor(int y, int n) {
  if (n <= 0) return 0;
  int step = ThumbTravel / n;
  // Beyond 397 songs a pixel covers several songs: scale instead of dividing by 0.
  int64_t row = step > 0 ? (int64_t)(y - 75) / step : (int64_t)(y - 75) * n / ThumbTravel;
  if (row < 0) row = 0;
  if (row > n - 1) row = n - 1;
  return (int)row;
}

void StartStatusDisplays() { StatusDisplays.PlaylistTop = Media.SongIndex; }

void SetAverageFrameTime(double ms) { StatusDisplays.AverageFrameTime = ms; }
// The test is false for NaN too, so NaN and negative shares become 0.
void SetProcessorShare(double share) { StatusDisplays.ProcessorShare = share > 0.0 ? share : 0.0; }

void DrawClock() {
  StatusDisplays.SeekKnobX = SeekKnobXFor(Player.SongPosition, Player.SongLength);
  SetBlendMode(BlendMode::MultiplyAlpha, 128);
  DrawImageRotated(320, 470, 1.0, 0.0, Resources.SeekbarCursorImage, 0, 0);
  SetBlendMode(BlendMode::Opaque, 0);
  DrawImageRotated((float)StatusDisplays.SeekKnobX, 470, 0.2, 0.0, Resources.KnobCursorImage, 1, 0);
  const int played = Player.SongSecondsPlayed, total = Player.SongSecondsTotal;
  // Seconds are split into hours, minutes and seconds. Example: 3725 gives 1, 2 and 5. Hours are
  // not wrapped.
  const int numbers[6] = {played / 3600, played / 60 % 60, played % 60,
                          total / 3600,  total / 60 % 60,  total % 60};
  for (int i = 0; i < 6; ++i)
    DrawFormattedText(ClockNumberX[i], 462, Resources.TextColor, Resources.ClockFont, "%02d", numbers[i]);
  // The separators of "hh:mm:ss/hh:mm:ss" go midway between the numbers. A
  // template of spaces and colons lines up only in a face with wide enough
  // spaces; the narrow spaces of the Impact stand-in put the colons on the digits.
  const int digits = GetTextWidth("00", Resources.ClockFont);
  for (int i = 0; i < 5; ++i) {
    const char separator[2] = {ClockSeparators[i], 0};
    // Each separator is centred between the end of the left number (its x plus the width of "00")
    // and the start of the next. Example: with "00" 16 pixels wide, the midpoint between 30 and 50
    // is 48.
    const int x = (ClockNumberX[i] + digits + ClockNumberX[i + 1]) / 2 - GetTextWidth(separator, Resources.ClockFont) / 2;
    DrawText(x, 462, separator, Resources.TextColor, Resources.ClockFont);
  }
}

void DrawPlaylist() {
  SetBlendMode(BlendMode::MultiplyAlpha, 128);
  // A dark column from x = 420 to the right edge, over the full height.
  DrawBox(ColumnLeft, 0, ScreenWidth, ScreenHeight, GetColor(0, 0, 0), 1);
  SetScaleFilter(ScaleFilter::Bilinear);
  SetBlendMode(BlendMode::Additive, 255);
  DrawImageRotated(530, 30, 1.0, 0.0, Resources.PlaylistLabelImage, 1, 0);

  const int n = Media.Playlist.count;
  if (n > 0) {
    char entry[256];
    // Rows start at y = 66 and repeat every 18 pixels while on screen, which gives 23 rows.
    // Through Wrap, a playlist shorter than that repeats its entries.
    for (int k = 0, y = RowsTop; y < ScreenHeight; ++k, y += RowHeight) {
      int index = Wrap((int64_t)StatusDisplays.PlaylistTop + k, n);
      entry[0] = 0;
      ReadEntry(&Media.Playlist, index, entry);
      // Without the "music/" folder prefix; the extension stays.
      const char* name = std::strlen(entry) > 6 ? entry + 6 : "";
      DrawText(426, y, name, index == Media.SongIndex ? Resources.TextColor : Resources.DimTextColor, Resources.TextFont);
    }
  }

  DrawImageRotated(628, 75, 0.3, 0.0, Resources.ArrowCursorImages[0], 1, 0);
  DrawImageRotated(628, 472, 0.3, 0.0, Resources.ArrowCursorImages[1], 1, 0);
  // An empty Playlist keeps the thumb at the top.
  int thumbY = n > 0 ? (int)((int64_t)Wrap(StatusDisplays.PlaylistTop, n) * ThumbTravel / n) + 86 : 86;
  DrawImageRotated(628, (float)thumbY, 0.2, 0.0, Resources.KnobCursorImage, 1, 0);
}

void FormatReadout(const int strengths[5], char lines[17][ReadoutLineBytes]) {
  // Example: 16 ms per frame gives 62.5 fps. The figure is 0 until a frame time is set.
  const double fps = StatusDisplays.AverageFrameTime > 0.0 ? 1000.0 / StatusDisplays.AverageFrameTime : 0.0;
  std::snprintf(lines[0], ReadoutLineBytes, ReadoutLabels[0], fps);
  // The order must match ReadoutLabels[1..16], since lines[k] takes values[k - 1].
  const int values[16] = {
      Media.SongIndex,
      Player.SongFrameCount,
      Analysis.LastAnalysedPosition,
      Player.RememberedLoopCount,
      ImagePools[VisualLayer::Scenery].current,
      ImagePools[VisualLayer::Color].current,
      ImagePools[VisualLayer::Loop].current,
      ImagePools[VisualLayer::Monochrome].current,
      ImagePools[VisualLayer::Face].current,
      TruncateToInt(Analysis.AmbientLoudness),
      TruncateToInt(Analysis.InstantLoudness),
      strengths[0],
      strengths[1],
      strengths[2],
      strengths[3],
      strengths[4],
  };
  for (int k = 1; k < 17; ++k) std::snprintf(lines[k], ReadoutLineBytes, ReadoutLabels[k], values[k - 1]);
}

void FormatTempoReadout(char lines[2][ReadoutLineBytes]) {
  // An out-of-range source shows TempoNone's label. A tempo that is not finite, not positive or
  // 10000 or more shows as 0.0, which keeps the line short.
  const int source = Tempo.Source >= TempoNone && Tempo.Source <= TempoScripted ? Tempo.Source : TempoNone;
  const double bpm = std::isfinite(Tempo.Bpm) && Tempo.Bpm > 0.0 && Tempo.Bpm < 10000.0 ? Tempo.Bpm : 0.0;
  // 拍速 (tempo), 確度 (confidence)
  std::snprintf(lines[0], ReadoutLineBytes, "\x94\x8f\x91\xac %5.1f %s", bpm, TempoSourceLabels[source]);
  // A confidence outside 0..1, NaN included, shows as 0%. Otherwise it is rounded to a percentage:
  // 0.874 gives 87.
  const double sure = Tempo.Confidence >= 0.0 && Tempo.Confidence <= 1.0 ? Tempo.Confidence : 0.0;
  std::snprintf(lines[1], ReadoutLineBytes, "\x8a\x6d\x93\x78 %d%%", (int)std::lround(sure * 100.0));
}

void DrawDebugReadout(int base, int scenery, int color, int loop, int monochrome) {
  SetScaleFilter(ScaleFilter::Nearest);
  SetBlendMode(BlendMode::MultiplyAlpha, 128);
  // The box behind the 17 readout lines and the 2 tempo lines, spaced 20 pixels apart from y = 6.
  DrawBox(0, 0, 180, 400, GetColor(0, 0, 0), 1);
  SetBlendMode(BlendMode::Additive, 255);
  const int strengths[5] = {base, scenery, color, loop, monochrome};
  char lines[17][ReadoutLineBytes];
  FormatReadout(strengths, lines);
  for (int k = 0; k < 17; ++k) DrawText(6, 6 + 20 * k, lines[k], Resources.TextColor, Resources.TextFont);
  char tempo[2][ReadoutLineBytes];
  FormatTempoReadout(tempo);
  for (int k = 0; k < 2; ++k) DrawText(6, 6 + 20 * (17 + k), tempo[k], Resources.TextColor, Resources.TextFont);
  // The controllers' line, under the box, while controllers are in use.
  if (Controls.inUse) {
    char control[ReadoutLineBytes];
    FormatControlsReadout(control);
    SetBlendMode(BlendMode::MultiplyAlpha, 128);
    DrawBox(0, 400, 180, 424, GetColor(0, 0, 0), 1);
    SetBlendMode(BlendMode::Additive, 255);
    DrawText(6, 6 + 20 * 19, control, Resources.TextColor, Resources.TextFont);
  }
}

namespace {

// A Playlist entry's song name, without the "music/" folder prefix.
void SongName(int index, char name[256]) {
  // Starts empty so that an unread entry gives an empty name. Names follow the same 6-byte prefix
  // rule as the playlist rows.
  char entry[256] = "";
  ReadEntry(&Media.Playlist, index, entry);
  std::snprintf(name, 256, "%s", std::strlen(entry) > 6 ? entry + 6 : "");
}

}  // namespace

void FormatStatusStrip(StatusStripText* out) {
  const int n = Media.Playlist.count;
  // Cleared first, so the listening and empty-playlist cases leave no next line.
  out->next[0] = 0;
  if (IsListening()) {
    std::snprintf(out->now, sizeof out->now, "listening to %s", Listen.DeviceName[0] ? Listen.DeviceName : "the default input");
  } else if (n <= 0) {
    std::snprintf(out->now, sizeof out->now, "no songs");
  } else {
    char name[256];
    // The index is wrapped so that an out-of-range SongIndex still names a song, and it is shown
    // 1-based. Example: 65 seconds played shows as 01:05. Minutes are not wrapped at 60 here.
    const int index = Wrap(Media.SongIndex, n);
    SongName(index, name);
    const int played = Player.SongSecondsPlayed, total = Player.SongSecondsTotal;
    std::snprintf(out->now, sizeof out->now, "%d/%d %s  %02d:%02d / %02d:%02d", index + 1, n, name, played / 60,
                  played % 60, total / 60, total % 60);
    // The automatic step: MusicNext songs on, or a random other one when it is negative.
    const int step = Settings.MusicNext;
    // A random pick needs another song, so a single song with a negative step falls through to
    // "again". So do step 0 and any step that lands back on the song. Example: n = 4, index 1,
    // step 4.
    if (step < 0 && n > 1) {
      std::snprintf(out->next, sizeof out->next, "next: chosen at random");
    } else if (step <= 0 || Wrap((int64_t)index + step, n) == index) {
      std::snprintf(out->next, sizeof out->next, "next: this song again");
    } else {
      SongName(Wrap((int64_t)index + step, n), name);
      std::snprintf(out->next, sizeof out->next, "next: %s", name);
    }
  }
  const double fps = StatusDisplays.AverageFrameTime > 0.0 ? 1000.0 / StatusDisplays.AverageFrameTime : 0.0;
  // The share is a fraction: adding 0.5 before truncating rounds it, so 0.237 gives 24%.
  std::snprintf(out->meter, sizeof out->meter, "%.1f fps  %d%% CPU", fps,
                TruncateToInt(StatusDisplays.ProcessorShare * 100.0 + 0.5));
  out->tempo[0] = 0;
  // The tempo line appears only while Bpm is positive. Any source other than script, clock or taps
  // is reported as detected, with its confidence.
  if (Tempo.Bpm > 0.0) {
    const char* from = Tempo.Source == TempoScripted  ? "script"
                       : Tempo.Source == TempoClocked ? "MIDI clock"
                       : Tempo.Source == TempoTapped  ? "tapped"
                                                      : nullptr;
    if (from)
      std::snprintf(out->tempo, sizeof out->tempo, "%.1f BPM  %s", Tempo.Bpm, from);
    else
      std::snprintf(out->tempo, sizeof out->tempo, "%.1f BPM  detected, %d%% sure", Tempo.Bpm,
                    TruncateToInt(Tempo.Confidence * 100.0 + 0.5));
  }
}

void DrawStatusStrip(int y) {
  SetClipRect(0, y, ScreenWidth, y + StatusStripHeight);
  SetScaleFilter(ScaleFilter::Nearest);
  SetBlendMode(BlendMode::Opaque, 0);
  // Opaque background strip in the colour (24, 24, 32), drawn inside the strip's clip.
  DrawBox(0, y, ScreenWidth, y + StatusStripHeight, GetColor(24, 24, 32), 1);
  StatusStripText text;
  FormatStatusStrip(&text);
  SetBlendMode(BlendMode::Additive, 255);
  const int meterWidth = GetTextWidth(text.meter, Resources.TextFont);
  // The meter is right-aligned 8 pixels from the edge, with a negative width treated as 0.
  DrawText(ScreenWidth - 8 - (meterWidth > 0 ? meterWidth : 0), y + 3, text.meter, Resources.TextColor,
           Resources.TextFont);
  // A long song name stops short of the meter.
  SetClipRect(0, y, ScreenWidth - 20 - (meterWidth > 0 ? meterWidth : 0), y + StatusStripHeight);
  DrawText(8, y + 3, text.now, Resources.TextColor, Resources.TextFont);
  // The second row, at y + 21, repeats the first row's layout: the tempo is right-aligned and the
  // next-song text is clipped 20 pixels short of it.
  const int tempoWidth = GetTextWidth(text.tempo, Resources.TextFont);
  DrawText(ScreenWidth - 8 - (tempoWidth > 0 ? tempoWidth : 0), y + 21, text.tempo, Resources.TextColor,
           Resources.TextFont);
  SetClipRect(0, y, ScreenWidth - 20 - (tempoWidth > 0 ? tempoWidth : 0), y + StatusStripHeight);
  DrawText(8, y + 21, text.next, Resources.DimTextColor, Resources.TextFont);
  SetClipRect(0, y, ScreenWidth, y + StatusStripHeight);
  SetBlendMode(BlendMode::Opaque, 0);
  // The full-screen clip is restored last, so later drawing is not cut to the strip.
  SetClipRect(0, 0, ScreenWidth, ScreenHeight);
}

void HandleMouse() {
  if (IsListening()) return;  // no songs to pick or seek in
  const int x = Input.MouseState.x, y = Input.MouseState.y, wheel = Input.MouseState.wheel;
  // A held-frame counter: 1 on the press frame, and larger while the button stays held.
  const int left = Input.MouseState.buttons[0];
  const int n = Media.Playlist.count;

  // The playlist view's gestures need songs to point at.
  if (Input.ShowPlaylist == 1 && n > 0) {
    // The wheel moves the top row by the wheel amount, wrapping around the list. A positive wheel
    // value moves toward earlier songs.
    if (wheel != 0 && Inside(x, ColumnLeft, ColumnRight) && Inside(y, RowsTop, RowsBottom))
      StatusDisplays.PlaylistTop = Wrap((int64_t)StatusDisplays.PlaylistTop - wheel, n);
    // The scroll column reacts on every held frame, which lets a drag follow the pointer. Because
    // of the else, a press in that column never also picks a song, and rows react only on the
    // press frame.
    if (left > 0 && Inside(x, ScrollLeft, ColumnRight) && Inside(y, RowsTop, RowsBottom)) {
      StatusDisplays.PlaylistTop = ScrollTopFor(y, n);
    } else if (left == 1 && Inside(x, ColumnLeft, RowsRight) && Inside(y, RowsTop, RowsBottom)) {
      // Example: y = 100 with PlaylistTop 5 gives (100 - 66) / 18 = 1, so song 6. UpdateSong
      // receives the offset from the current song.
      int row = Wrap((int64_t)(y - RowsTop) / RowHeight + StatusDisplays.PlaylistTop, n);
      UpdateSong(row - Media.SongIndex, 1);
    }
  }

  if (Input.ShowClock == 1) {
    // A seek starts only on the press frame inside the bar. While the button is held, x maps to (x
    // - 160) / 320; for example, x = 240 gives 0.25.
    if (left == 1 && Inside(x, SeekLeft, SeekRight) && Inside(y, SeekTop, SeekBottom)) BeginSeek();
    if (Player.Seeking) {
      if (left > 0)
        SeekToFraction((x - SeekStartX) / (double)SeekWidth);
      else
        EndSeek();
    }
  }
}

// Resets everything to the record's defaults; PlaylistTop follows the current song again only
// after StartStatusDisplays.
void ResetStatusModule() { StatusDisplays = StatusRecord(); }
