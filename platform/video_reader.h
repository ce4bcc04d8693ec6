// Reads back a video file whole: its pictures as 0xFFRRGGBB pixels and its
// sound as 16-bit stereo (for checking and looking at rendered shows).
#pragma once
#include <cstdint>
#include <vector>

struct VideoContents {
  int width = 0, height = 0;
  int frameRateNum = 0, frameRateDen = 1;  // the video stream's average rate
  const char* videoCodec = "";             // the codec's short name
  const char* soundCodec = "";
  int sampleRateHz = 0, channels = 0;
  std::vector<std::vector<uint32_t>> frames;  // in presentation order
  std::vector<int64_t> framePts;              // in 1 / frameRate units from 0
  std::vector<int16_t> sound;                 // interleaved stereo
};

// 0 ok; -1 when the file cannot be opened or decoded. With keepOnly, only the
// pictures of those indices are kept; the others are counted (their vectors
// stay empty).
int ReadVideoFile(const char* path, VideoContents* out, const std::vector<int>* keepOnly = nullptr);
