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

// A song decoded piece by piece, in order, whose exact length is known once
// it is open (from the container; for MP3 from a scan with the gapless cut).
struct SoundStream;
enum : int { StreamOpened = 0, StreamUnusable = -1, StreamNeedsWholeDecode = 1 };
// StreamOpened with *out, frames, rateHz and mono filled in; StreamUnusable
// for a file DecodeWholeFile refuses too; StreamNeedsWholeDecode for a
// usable file whose length or layout only a whole decode settles (a mono
// MP3 may widen to stereo part-way).
int OpenSoundStream(const char* path, SoundStream** out, int* frames, int* rateHz, int* mono);
// Decodes the next frames into dest (16-bit stereo, at most maxFrames): the
// number written, 0 at the end of the data or at a decoding error. Frames
// come out as DecodeWholeFile makes them.
int ReadSoundStream(SoundStream* stream, int16_t* dest, int maxFrames);
void CloseSoundStream(SoundStream* stream);
