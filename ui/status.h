// Status displays: clock and seek bar, playlist view, diagnostic readout, and
// the mouse gestures on the playlist view and the seek bar.
#pragma once

struct StatusRecord {
  int PlaylistTop = 0;  // Playlist index in the top row of the playlist view
  int SeekKnobX = 160;  // x of the seek bar's knob, 160 (start) .. 480 (end)
  double AverageFrameTime = 0.0;  // ms, as the frame loop last measured it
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
void HandleMouse();
void ResetStatusModule();
