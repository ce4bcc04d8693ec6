// Status displays: clock and seek bar, playlist view, diagnostic readout, and
// the mouse gestures on the playlist view and the seek bar.
#pragma once

struct StatusRecord {
  int PlaylistTop = 0;  // Playlist index in the top row of the playlist view
  int SeekKnobX = 160;  // x of the seek bar's knob, 160 (start) .. 480 (end)
  double AverageFrameTime = 0.0;  // ms, as the frame loop last measured it
  double ProcessorShare = 0.0;    // the program's processor time over real time (1.0: one core)
};
extern StatusRecord StatusDisplays;

// The knob's x for a play position in a song of the given length (samples):
// 160 + trunc(320 * position / length); 160 without a song.
int SeekKnobXFor(int position, int length);
// The playlist view's top row for a press in its scroll column at y, with n songs.
int ScrollTopFor(int y, int n);

// The playlist view starts at the current song (after the Playlist is built).
void StartStatusDisplays();
// The frame loop's mean frame duration (ms) for the readout.
void SetAverageFrameTime(double ms);
// The program's share of a core (processor time over real time) for the status strip.
void SetProcessorShare(double share);
void DrawClock();
void DrawPlaylist();
constexpr int ReadoutLineBytes = 64;
// The readout's seventeen lines (cp932) for the strengths base, scenery, color,
// loop and monochrome of this frame.
void FormatReadout(const int strengths[5], char lines[17][ReadoutLineBytes]);
// The readout's tempo lines (cp932): the tempo and where it comes from, and
// how sure the tracker is of it.
void FormatTempoReadout(char lines[2][ReadoutLineBytes]);
void DrawDebugReadout(int base, int scenery, int color, int loop, int monochrome);
// The preview window's status strip, below the picture there: what plays
// and where in it, what comes next, the frame rate and the processor share,
// or the capture device while listening.
constexpr int StatusStripHeight = 40;
struct StatusStripText {
  char now[320];    // "3/12 name  01:23 / 04:56", or "listening to DEVICE"
  char next[320];   // "next: name", "next: this song again", "next: chosen at random", or ""
  char meter[64];   // "59.8 fps  23% CPU"
  char tempo[64];   // "128.0 BPM  detected, 87% sure", "... tapped", "... MIDI clock", "... script", or ""
};
void FormatStatusStrip(StatusStripText* out);
// The strip on the current target, its top at y, the width of the picture.
void DrawStatusStrip(int y);
void HandleMouse();
void ResetStatusModule();
