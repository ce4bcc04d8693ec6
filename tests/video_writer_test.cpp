// The video writer's own thread: the file it writes against the one written
// in the caller's calls (and with our colour conversion against the
// library's), a disk that refuses the bytes midway, and a writer
// abandoned with pictures still on their way.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/video_reader.h"
#include "platform/video_writer.h"
#include "tests/support.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kPitch = 704;  // rows further apart than the picture is wide

// Picture n: every row a colour of its own and fine noise, so that a colour
// row filtered from the wrong rows, or a row out of place, changes the file.
std::vector<uint32_t> Picture(int n) {
  std::vector<uint32_t> px((size_t)kPitch * kHeight, 0xFF00FF00u);
  uint32_t noise = 2166136261u ^ (uint32_t)n;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      uint32_t r = (uint32_t)(y * 7 + n * 13) & 255, g = (uint32_t)(y * 3 + x / 5) & 255,
               b = (uint32_t)((y & 1) ? 230 : 20) ^ (noise >> 28);
      px[(size_t)y * kPitch + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return px;
}

// Sound in pieces of the sizes a render hands over, and some larger than
// what travels with one picture.
std::vector<int16_t> Sound(int frames, int from) {
  std::vector<int16_t> s((size_t)frames * 2);
  for (int i = 0; i < frames; ++i) {
    int t = from + i;
    s[(size_t)i * 2] = (int16_t)((t * 37) % 20000 - 10000);
    s[(size_t)i * 2 + 1] = (int16_t)((t * 91) % 16000 - 8000);
  }
  return s;
}

constexpr int kSoundPieces[] = {735, 0, 736, 5000, 1, 734, 9000, 735};

// Frames pictures with sound between them; the first failure's code, else Close's.
int WriteClip(const std::string& path, VideoWriterConfig config, int frames, const std::vector<std::vector<uint32_t>>& pictures) {
  int result = OpenVideoWriter(path.c_str(), config);
  int soundAt = 0;
  for (int n = 0; n < frames && result == VideoOk; ++n) {
    result = WriteVideoFrame(pictures[(size_t)n % pictures.size()].data(), kPitch);
    int piece = kSoundPieces[n % std::size(kSoundPieces)];
    std::vector<int16_t> sound = Sound(piece, soundAt);
    soundAt += piece;
    if (result == VideoOk) result = WriteVideoSound(sound.data(), piece);
  }
  if (result != VideoOk) {
    AbandonVideoWriter();
    return result;
  }
  return CloseVideoWriter();
}

TEST(VideoWriter, TheThreadWritesTheSameFileAsTheCallersCalls) {
  TempDir dir;
  std::vector<std::vector<uint32_t>> pictures;
  for (int n = 0; n < 6; ++n) pictures.push_back(Picture(n));
  struct Case {
    const char* what;
    int quality, encoderThreads;
  } cases[] = {
      {"4:2:0, one encoder thread", 18, 1},
      {"4:2:0, three encoder threads", 18, 3},
      {"lossless 4:4:4", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoWriterConfig config;
    config.quality = c.quality;
    config.encoderThreads = c.encoderThreads;
    config.replaceExisting = 1;
    // The reference: all in the caller's calls, the library's conversion.
    config.background = 0;
    config.libraryConversion = 1;
    ASSERT_EQ(WriteClip(dir.File("inline.mp4"), config, 30, pictures), VideoOk) << VideoWriterError();
    std::string inlineBytes = FileBytes(dir.File("inline.mp4"));
    EXPECT_GT(inlineBytes.size(), 10000u);
    for (int background : {0, 1})
      for (int library : {0, 1}) {
        if (!background && library) continue;
        SCOPED_TRACE(std::string(background ? "on the thread" : "in the caller's calls") +
                     (library ? ", the library's conversion" : ", our conversion"));
        config.background = background;
        config.libraryConversion = library;
        ASSERT_EQ(WriteClip(dir.File("thread.mp4"), config, 30, pictures), VideoOk) << VideoWriterError();
        std::string threadBytes = FileBytes(dir.File("thread.mp4"));
        EXPECT_TRUE(inlineBytes == threadBytes) << "the files differ (" << inlineBytes.size() << " and "
                                                << threadBytes.size() << " bytes)";
      }
    // All of it is in the file: every picture, and the sound but for the
    // encoder's rounding up to its frame of 1024.
    VideoContents video;
    std::vector<int> none;
    ASSERT_EQ(ReadVideoFile(dir.File("thread.mp4").c_str(), &video, &none), 0);
    EXPECT_EQ(video.frames.size(), 30u);
    size_t handed = 0;
    for (int n = 0; n < 30; ++n) handed += (size_t)kSoundPieces[n % std::size(kSoundPieces)];
    EXPECT_GE(video.sound.size() / 2, handed);
    EXPECT_LT(video.sound.size() / 2, handed + 1024);
  }
}

// A disk that takes no more: the file size limit, which makes write() fail
// with EFBIG once reached (the signal it also sends is ignored meanwhile).
class SizeLimit {
 public:
  explicit SizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_ = {};
  void (*previous_)(int) = nullptr;
};

TEST(VideoWriter, AFullDiskStopsTheWriterWithItsReasonAndLeavesNothing) {
  TempDir dir;
  std::vector<std::vector<uint32_t>> pictures;
  for (int n = 0; n < 4; ++n) pictures.push_back(Picture(n));
  struct Case {
    const char* what;
    int background;
    int quality, frames;
    rlim_t limit;
  } cases[] = {
      // Lossless noise: large pictures.
      {"midway, on the thread", 1, 0, 200, 300000},
      {"midway, in the caller's calls", 0, 0, 200, 300000},
      // A picture that waits in the file's buffer, then the end of the file that does not fit.
      {"at the close, on the thread", 1, 18, 1, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoWriterConfig config;
    config.quality = c.quality;
    config.encoderThreads = 1;
    config.background = c.background;
    int result;
    {
      SizeLimit limit(c.limit);
      result = WriteClip(dir.File("full.mp4"), config, c.frames, pictures);
    }
    EXPECT_EQ(result, VideoCannotWrite);
    std::string why = VideoWriterError();
    EXPECT_NE(why.find("cannot "), std::string::npos) << why;
    EXPECT_NE(why.find("File too large"), std::string::npos) << why;
    EXPECT_EQ(FolderEntries(dir.path), std::vector<std::string>{});
    EXPECT_EQ(IsVideoWriterOpen(), 0);
  }
  // The calls after a failure give it again rather than write on.
  VideoWriterConfig config;
  config.quality = 0;
  config.encoderThreads = 1;
  {
    SizeLimit limit(200000);
    ASSERT_EQ(OpenVideoWriter(dir.File("again.mp4").c_str(), config), VideoOk);
    std::vector<int16_t> sound = Sound(800, 0);
    int result = VideoOk;
    for (int n = 0; n < 300 && result == VideoOk; ++n) {
      result = WriteVideoFrame(pictures[(size_t)n % 4].data(), kPitch);
      if (result == VideoOk) result = WriteVideoSound(sound.data(), 735);
    }
    EXPECT_EQ(result, VideoCannotWrite);
    EXPECT_EQ(WriteVideoFrame(pictures[0].data(), kPitch), VideoCannotWrite);
    EXPECT_EQ(WriteVideoSound(sound.data(), 800), VideoCannotWrite);
    EXPECT_EQ(CloseVideoWriter(), VideoCannotWrite);
  }
  EXPECT_EQ(FolderEntries(dir.path), std::vector<std::string>{});
}

TEST(VideoWriter, AbandonedWithPicturesOnTheirWayItLeavesNothingAndOpensAgain) {
  TempDir dir;
  std::vector<std::vector<uint32_t>> pictures{Picture(0), Picture(1)};
  VideoWriterConfig config;
  config.encoderThreads = 1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(OpenVideoWriter(dir.File("cut.mp4").c_str(), config), VideoOk) << VideoWriterError();
    std::vector<int16_t> sound = Sound(9000, 0);
    for (int n = 0; n < 8 + round; ++n) {
      ASSERT_EQ(WriteVideoFrame(pictures[(size_t)n % 2].data(), kPitch), VideoOk);
      ASSERT_EQ(WriteVideoSound(sound.data(), 735 + n * 700), VideoOk);
    }
    AbandonVideoWriter();
    EXPECT_EQ(IsVideoWriterOpen(), 0);
    EXPECT_EQ(FolderEntries(dir.path), std::vector<std::string>{});
    EXPECT_EQ(WriteVideoFrame(pictures[0].data(), kPitch), VideoNotOpen);
  }
  AbandonVideoWriter();  // with none open
  // A writer opened after it writes a whole file.
  ASSERT_EQ(WriteClip(dir.File("whole.mp4"), config, 5, pictures), VideoOk) << VideoWriterError();
  VideoContents video;
  std::vector<int> none;
  ASSERT_EQ(ReadVideoFile(dir.File("whole.mp4").c_str(), &video, &none), 0);
  EXPECT_EQ(video.frames.size(), 5u);
  EXPECT_EQ(FolderEntries(dir.path), std::vector<std::string>{"whole.mp4"});
}

}  // namespace
