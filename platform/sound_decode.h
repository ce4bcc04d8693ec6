// Whole-file decoding into 16-bit stereo frames; used by the sound module only.
#pragma once
#include <cstdint>

// The longest song we hold in memory: 3 hours at 48 kHz (about 2 GB of
// 16-bit stereo frames, still addressable by a signed 32-bit frame index).
// Anything longer is a broken header or not a song.
constexpr int kMaxSoundFrames = 3 * 3600 * 48000;
constexpr int kMinSoundRateHz = 1000;
constexpr int kMaxSoundRateHz = 768000;

struct DecodedSound {
  int16_t* samples = nullptr;  // malloc'd, frames x 2 values; the caller frees
  int frames = 0;
  int rateHz = 0;
  int mono = 0;  // the second channel is 0 and should be heard as the first
};

// Chooses the decoder by the file's first bytes: RIFF/WAVE (and whatever
// else libsndfile reads), OggS (Vorbis), ID3 or an MPEG audio frame (MP3).
// 0 ok; -1 for a missing, empty, unreadable, undecodable or absurd file.
int DecodeWholeFile(const char* path, DecodedSound* out);
