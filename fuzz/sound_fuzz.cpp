// libFuzzer target: any bytes as a song file, decoded whole and then loaded as
// a sample buffer and read back frame by frame, as the player and the analysis
// read it. A decoded song keeps to the length and rate limits, a mono song has
// nothing on its second channel, and the buffer holds exactly what the
// decoder gave (a second decode of the same bytes gives the same song).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/app.h"
#include "fuzz/fuzz_support.h"
#include "platform/sound.h"
#include "platform/sound_decode.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int ready = (ResetAllModules(), 0);
  (void)ready;
  if (size > (1u << 22)) return 0;
  const char* path = fuzz::BytesAsFile(data, size);
  DecodedSound song;
  int rc = DecodeWholeFile(path, &song);
  Check(rc == 0 || rc == -1);
  SampleBufferHandle buffer = DecodeSoundFile(path);
  if (rc != 0) {
    Check(song.samples == nullptr && song.frames == 0);
    Check(buffer == -1);
    Check(GetSampleBufferFrames(buffer) == -1 && ReadSampleFrame(buffer, 0, nullptr, nullptr) == -1);
    return 0;
  }
  Check(song.samples != nullptr && song.frames > 0 && song.frames <= kMaxSoundFrames);
  Check(song.rateHz >= kMinSoundRateHz && song.rateHz <= kMaxSoundRateHz);
  Check(song.mono == 0 || song.mono == 1);
  if (song.mono)
    for (int i = 0; i < song.frames; ++i) Check(song.samples[i * 2 + 1] == 0);

  Check(buffer > 0);
  // A song found broken part-way shrinks once its loader reaches the break.
  WaitForSoundLoads();
  Check(GetSampleBufferFrames(buffer) == song.frames);
  Check(GetSampleBufferRateHz(buffer) == song.rateHz);
  for (int i = 0; i < song.frames; ++i) {
    int left = 99999, right = 99999;
    Check(ReadSampleFrame(buffer, i, &left, &right) == 0);
    Check(left == song.samples[i * 2] && right == song.samples[i * 2 + 1]);
  }
  // Outside the song: refused, outputs untouched.
  const int outside[] = {-1, song.frames, song.frames + 1, -2147483647 - 1, 2147483647};
  for (int position : outside) {
    int left = 12345, right = 54321;
    Check(ReadSampleFrame(buffer, position, &left, &right) == -1);
    Check(left == 12345 && right == 54321);
  }
  DeleteSampleBuffer(buffer);
  Check(GetSampleBufferFrames(buffer) == -1);
  std::free(song.samples);
  return 0;
}
