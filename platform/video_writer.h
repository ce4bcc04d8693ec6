// A video file being written: H.264 pictures and AAC sound in MP4. One file
// at a time. The file appears under its name only when it is closed whole;
// until then it is written beside it under a short hidden temporary name
// (.vj-vorel-XXXXXX), which every failure removes.
//
// The encoders run on a thread of their own: a picture handed in is
// converted to the encoder's colours by the caller, into one of a few
// preallocated slots, and encoded beside the caller's next frames. The
// conversion is our own where it gives the codec library's bytes (see
// yuv_convert.h); elsewhere the library's, in two bands, the lower one
// copied and converted on the thread. The file is the same, byte for byte,
// either way and as when all is done in the caller's calls. A failure there
// is reported by the next call.
#pragma once
#include <cstdint>

struct VideoWriterConfig {
  int width = 640, height = 480;
  int framesPerSecond = 60;
  int sampleRateHz = 44100;  // 16-bit stereo in
  // H.264 constant rate factor (0..51, lower is better); 0 is lossless, with
  // full colour resolution (4:4:4) so that the picture comes back unchanged
  // but for the colour conversion.
  int quality = 18;
  // The H.264 encoder's threads; 0: the fastest for this machine's
  // processors (VideoEncoderThreads).
  int encoderThreads = 0;
  // 1: converting and encoding on the writer's own thread; 0: all in the
  // caller's calls (the same file, for comparison).
  int background = 1;
  // 1: the codec library's colour conversion even where our own, which
  // gives the same bytes in less time, can be used (for comparison).
  int libraryConversion = 0;
  // 1: a regular file under the name is replaced when the video is closed;
  // 0: a file that took the name meanwhile is kept and the close fails.
  int replaceExisting = 0;
};

enum : int {
  VideoOk = 0,
  VideoCannotWrite = -1,  // no temporary file, or the disk refused the bytes
  VideoNoEncoder = -2,    // the codec libraries lack H.264 or AAC
  VideoEncodeFailed = -3,
  VideoNotOpen = -4,
};

// Starts path (made beside it as a temporary file). VideoOk or a failure,
// with the reason in VideoWriterError().
int OpenVideoWriter(const char* path, const VideoWriterConfig& config);
// One picture of width x height 0xAARRGGBB pixels, rows pitchPixels apart;
// the pictures follow each other at 1 / framesPerSecond.
int WriteVideoFrame(const uint32_t* argb, int pitchPixels);
// Interleaved stereo frames; the sound is one continuous stream from time 0.
int WriteVideoSound(const int16_t* interleavedStereo, int frames);
// Flushes both encoders, finishes the file and gives it its name. On any
// failure nothing is left under either name.
int CloseVideoWriter();
// Stops without a file: the temporary one is removed. Safe when none is open.
void AbandonVideoWriter();
int IsVideoWriterOpen();
// The encoder threads for a requested count: requested when above 0; else
// one and a half per usable processor, as x264 chooses by itself (three on
// two processors: the fastest there, beside the composing thread).
int VideoEncoderThreads(int requested);
const char* VideoWriterError();
int VideoFramesWritten();
int64_t VideoSoundFramesWritten();
