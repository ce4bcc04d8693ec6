// Takes a rendered video apart for looking at it: chosen pictures as PNG
// files and the whole sound as a 16-bit WAV file.
//   vj-video-frames VIDEO OUT-FOLDER [FRAME]...
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/image_codec.h"
#include "platform/video_reader.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vj-video-frames VIDEO OUT-FOLDER [FRAME]...\n");
    return 2;
  }
  // FRAME arguments go through atoi, so a non-number becomes 0 and asks for picture 0; the same
  // list is passed to ReadVideoFile, and a picture that comes back empty is reported below as
  // missing.
  std::vector<int> wanted;
  for (int i = 3; i < argc; ++i) wanted.push_back(std::atoi(argv[i]));
  VideoContents video;
  if (ReadVideoFile(argv[1], &video, &wanted) != 0) {
    std::fprintf(stderr, "vj-video-frames: cannot read '%s'\n", argv[1]);
    return 1;
  }
  std::string out = argv[2];
  MakeFolder(out.c_str());
  // The sound is counted in frames of two samples: 96000 samples at 48000 Hz print as 48000 sound
  // frames and 1.000 s, and a zero sample rate prints 0 seconds rather than dividing by zero.
  std::printf("%s: %s %dx%d at %d/%d fps, %zu pictures; %s %d Hz %d channels, %zu sound frames (%.3f s)\n",
              argv[1], video.videoCodec, video.width, video.height, video.frameRateNum, video.frameRateDen,
              video.frames.size(), video.soundCodec, video.sampleRateHz, video.channels, video.sound.size() / 2,
              video.sampleRateHz ? (double)video.sound.size() / 2 / video.sampleRateHz : 0.0);
  int failed = 0;
  for (int index : wanted) {
    // The index is checked before the vector is read; a missing picture sets the exit status to 1,
    // but the loop goes on with the rest.
    if (index < 0 || index >= (int)video.frames.size() || video.frames[(size_t)index].empty()) {
      std::fprintf(stderr, "vj-video-frames: no picture %d\n", index);
      failed = 1;
      continue;
    }
    char name[64];
    // The index is zero-padded to five digits, so picture 42 is written as frame-00042.png in
    // OUT-FOLDER.
    std::snprintf(name, sizeof name, "/frame-%05d.png", index);
    std::string path = out + name;
    if (EncodeImageFile(path.c_str(), video.frames[(size_t)index].data(), video.width, video.height,
                        video.width, 0, FormatPng, 6) != 0) {
      std::fprintf(stderr, "vj-video-frames: cannot write '%s'\n", path.c_str());
      failed = 1;
    }
  }
  if (!video.sound.empty()) {
    SF_INFO info{};
    info.samplerate = video.sampleRateHz;
    // The WAV always gets two channels, matching the division by two above, whatever
    // video.channels reports.
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::string path = out + "/sound.wav";
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A short write counts as a failure just as a failed open does, and the file is still closed
    // if it was opened.
    if (!f || sf_writef_short(f, video.sound.data(), (sf_count_t)(video.sound.size() / 2)) !=
                  (sf_count_t)(video.sound.size() / 2)) {
      std::fprintf(stderr, "vj-video-frames: cannot write '%s'\n", path.c_str());
      failed = 1;
    }
    if (f) sf_close(f);
  }
  return failed;
}
