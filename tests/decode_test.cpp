// Whole-song decoding: WAV of every sample format, OGG, MP3, and the files
// that must be refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "tests/sound_fixtures.h"
#include "tests/support.h"

namespace {

struct Decoded {
  SampleBufferHandle handle = -1;
  explicit Decoded(const std::string& path) : handle(DecodeSoundFile(path.c_str())) {}
  ~Decoded() { DeleteSampleBuffer(handle); }
  int Frames() const { return GetSampleBufferFrames(handle); }
  int Rate() const { return GetSampleBufferRateHz(handle); }
  // Both outputs start at 99999, outside any 16-bit sample, so a read that fails and leaves them
  // untouched shows up both in the EXPECT_EQ and in the returned pair.
  std::pair<int, int> At(int i) const {
    int l = 99999, r = 99999;
    EXPECT_EQ(ReadSampleFrame(handle, i, &l, &r), 0) << "frame " << i;
    return {l, r};
  }
};

// One WAV file to build and what it must decode to. formatTag is the WAV format code (1 integer
// PCM, 3 IEEE float), data the raw interleaved sample bytes, and tolerance the allowed difference
// per sample for EXPECT_NEAR.
struct WavCase {
  const char* name;
  int formatTag, bits, channels, rate;
  std::string data;
  // Expected (left, right) of the frames in order.
  std::vector<std::pair<int, int>> frames;
  int tolerance;
};

// Packs each value into `bytes` bytes through fixtures::PutLe, one after another, so channels are
// interleaved in the order listed. For example, Le({128, 255}, 1) gives two bytes of unsigned
// 8-bit samples.
std::string Le(std::initializer_list<uint32_t> values, int bytes) {
  std::string s;
  for (uint32_t v : values) fixtures::PutLe(s, v, bytes);
  return s;
}

// The float's bit pattern is copied with memcpy rather than by casting the pointer, then written
// as a 4-byte value like any integer sample.
std::string Floats(std::initializer_list<float> values) {
  std::string s;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    fixtures::PutLe(s, bits, 4);
  }
  return s;
}

// The expected values bear out the mapping. For u8, 192 is 64 above centre and 64 * 32767 / 127 ≈
// 16512.6, written as 16512 = 64 * 256 + 128. For s16, 32768 as a 16-bit word is -32768. For s24,
// 0x7FFFFF would round up past 32767, so it is held at full scale. For s32, 0x40000000 is 2^30,
// which gives 16384. For float, tolerance 1 allows 0.5 to give 16383 or 16384.
TEST(DecodeWav, SampleFormatsBecomeCentredSixteenBitStereo) {
  const WavCase cases[] = {
      // Unsigned 8-bit: 128 is silence, 255 the top of the scale, 0 the bottom.
      {"u8 mono", 1, 8, 1, 8000, Le({128, 255, 0, 192}, 1),
       {{0, 0}, {32767, 0}, {-32768, 0}, {64 * 256 + 128, 0}}, 0},
      {"s16 stereo", 1, 16, 2, 44100, Le({1000, (uint16_t)-2000, 32767, 32768}, 2),
       {{1000, -2000}, {32767, -32768}}, 0},
      {"s16 mono", 1, 16, 1, 22050, Le({(uint16_t)-5, 7}, 2), {{-5, 0}, {7, 0}}, 0},
      // 24-bit rounds to the nearest 16-bit step: 0x123456 -> 0x1234, 0x1234C0 -> 0x1235.
      {"s24 stereo", 1, 24, 2, 48000, Le({0x123456, 0x1234C0, 0x800000, 0x7FFFFF}, 3),
       {{0x1234, 0x1235}, {-32768, 32767}}, 0},
      {"s32 stereo", 1, 32, 2, 96000, Le({0x40000000u, 0xC0000000u}, 4), {{16384, -16384}}, 0},
      {"float stereo", 3, 32, 2, 44100, Floats({0.5f, -0.25f, 1.0f, 0.0f}),
       {{16384, -8192}, {32767, 0}}, 1},
  };
  // Every case writes to the same case.wav, so each overwrites the file of the one before.
  TempDir dir;
  for (const WavCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("case.wav");
    ASSERT_TRUE(fixtures::WriteFile(path, fixtures::WavBytes(c.formatTag, c.bits, c.channels, c.rate, c.data)));
    Decoded d(path);
    // Valid handles are above 0; the SampleBuffers test shows 0 and -1 are refused as handles.
    ASSERT_GT(d.handle, 0);
    EXPECT_EQ(d.Frames(), (int)c.frames.size());
    EXPECT_EQ(d.Rate(), c.rate);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      auto [l, r] = d.At((int)i);
      EXPECT_NEAR(l, c.frames[i].first, c.tolerance) << "frame " << i;
      EXPECT_NEAR(r, c.frames[i].second, c.tolerance) << "frame " << i;
    }
  }
}

// Each double is split into its low and high 32-bit halves, low half first, and each half is
// written as a 4-byte value.
std::string Doubles(std::initializer_list<double> values) {
  std::string s;
  for (double v : values) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    fixtures::PutLe(s, (uint32_t)bits, 4);
    fixtures::PutLe(s, (uint32_t)(bits >> 32), 4);
  }
  return s;
}

// Floating-point samples outside the numbers -1..1: NaN is silence, the rest
// is held at full scale.
TEST(DecodeWav, FloatNanIsSilenceAndOutOfRangeSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Ten samples in stereo make these five frames. Frame 0 is NaN and -NaN, both silence. Frame 1
  // is NaN and 0.5. Frames 2 to 4 are ±2/3, ±infinity and ±1e30 (or ±1e300 in the double case,
  // beyond float range), all held at full scale.
  const std::vector<std::pair<int, int>> expected = {
      {0, 0}, {0, 16384}, {32767, -32768}, {32767, -32768}, {32767, -32768}};
  const WavCase cases[] = {
      {"float", 3, 32, 2, 44100,
       Floats({nan, -nan, nan, 0.5f, 2.0f, -3.0f, inf, -inf, 1e30f, -1e30f}), expected, 1},
      {"double", 3, 64, 2, 44100,
       Doubles({(double)nan, -(double)nan, (double)nan, 0.5, 2.0, -3.0, (double)inf, -(double)inf,
                1e300, -1e300}),
       expected, 1},
  };
  TempDir dir;
  for (const WavCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("case.wav");
    ASSERT_TRUE(fixtures::WriteFile(path, fixtures::WavBytes(c.formatTag, c.bits, c.channels, c.rate, c.data)));
    Decoded d(path);
    ASSERT_GT(d.handle, 0);
    ASSERT_EQ(d.Frames(), (int)c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      auto [l, r] = d.At((int)i);
      EXPECT_NEAR(l, c.frames[i].first, c.tolerance) << "frame " << i;
      EXPECT_NEAR(r, c.frames[i].second, c.tolerance) << "frame " << i;
    }
  }
}

// The file holds two stereo frames, so indices 0 and 1 are valid. Both -1 and 2 (the frame count)
// are outside and must return -1 without writing l or r.
TEST(DecodeWav, ReadOutsideTheBufferIsRefusedAndLeavesOutputs) {
  TempDir dir;
  std::string path = dir.File("a.wav");
  ASSERT_TRUE(fixtures::WriteFile(path, fixtures::WavBytes(1, 16, 2, 44100, Le({1, 2, 3, 4}, 2))));
  Decoded d(path);
  int l = 77, r = 88;
  EXPECT_EQ(ReadSampleFrame(d.handle, -1, &l, &r), -1);
  EXPECT_EQ(ReadSampleFrame(d.handle, 2, &l, &r), -1);
  EXPECT_EQ(l, 77);
  EXPECT_EQ(r, 88);
  EXPECT_EQ(ReadSampleFrame(d.handle, 1, &l, &r), 0);
  EXPECT_EQ(l, 3);
  EXPECT_EQ(r, 4);
}

TEST(DecodeWav, TruncatedDataDecodesWhatIsThere) {
  TempDir dir;
  // 4,000 frames of 16-bit stereo take 4 bytes each.
  std::string full = fixtures::WavBytes(1, 16, 2, 44100, std::string(4000 * 4, '\x01'));
  std::string path = dir.File("cut.wav");
  // The header promises 4,000 frames; only 1,000 and a half follow.
  ASSERT_TRUE(fixtures::WriteFile(path, full.substr(0, 44 + 1000 * 4 + 2)));
  // Reading the 44 bytes as the header, 1,000 whole frames and half of the next are left. The half
  // frame is not counted.
  Decoded d(path);
  ASSERT_GT(d.handle, 0);
  EXPECT_EQ(d.Frames(), 1000);
}

// Double precision least-squares fit of a sine at hz; the fitted amplitude.
double SineAmplitude(SampleBufferHandle b, int from, int count, int rate, double hz) {
  // Only the left channel enters the fit, and missing frames read as 0.
  double s = 0, c = 0;
  for (int i = 0; i < count; ++i) {
    int l = 0, r = 0;
    ReadSampleFrame(b, from + i, &l, &r);
    // The phase is taken from the absolute frame index, so a decoder that shifts the tone in time
    // loses amplitude in the fit.
    double w = 2 * M_PI * hz * (from + i) / rate;
    s += l * std::sin(w);
    c += l * std::cos(w);
  }
  // For A·sin(w + φ) over whole cycles, s and c each approach A·count/2 times cos φ or sin φ, so
  // this gives A. For example, 22,050 frames of 1 kHz at 44,100 Hz are exactly 500 cycles.
  return 2.0 * std::sqrt(s * s + c * c) / count;
}

TEST(DecodeOgg, LengthIsExactAndTheToneSurvives) {
  TempDir dir;
  // 123 extra frames make a length that is not a round second, so a decoder that pads or trims the
  // end fails the exact count.
  const int rate = 44100, frames = 44100 + 123;
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::string path = dir.File("tone.ogg");
    ASSERT_TRUE(fixtures::WriteOgg(path, channels, rate, fixtures::Sine(frames, channels, rate, 1000.0, 0.5)));
    Decoded d(path);
    ASSERT_GT(d.handle, 0);
    EXPECT_EQ(d.Frames(), frames);  // Vorbis granule positions are sample exact
    EXPECT_EQ(d.Rate(), rate);
    // The fit starts at frame 4410 and spans 500 whole cycles. The tone's amplitude 0.5 is about
    // 16383 in 16-bit terms, with 2% of full scale allowed for the lossy coding.
    EXPECT_NEAR(SineAmplitude(d.handle, 4410, 44100 / 2, rate, 1000.0), 0.5 * 32767, 0.02 * 32767);
    auto [l, r] = d.At(11025 + 11);  // 1 kHz: 250.25 cycles, near the crest
    EXPECT_GT(l, 14000);
    // A mono source is stored with the right channel 0, as in the WAV cases.
    if (channels == 1) {
      EXPECT_EQ(r, 0);
    } else {
      EXPECT_NEAR(r, l, 400);
    }
  }
}

TEST(DecodeMp3, GaplessLengthIsExactAndTheToneSurvives) {
  TempDir dir;
  const int rate = 44100, frames = 44100 + 321;
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::string path = dir.File("tone.mp3");
    // The encoder's output goes through fixtures::WriteMp3; the tone and length are as in the Ogg
    // test.
    ASSERT_TRUE(fixtures::WriteMp3(path, channels, rate, fixtures::Sine(frames, channels, rate, 1000.0, 0.5)));
    Decoded d(path);
    ASSERT_GT(d.handle, 0);
    // The LAME info frame gives delay and padding: the length is exact.
    EXPECT_EQ(d.Frames(), frames);
    EXPECT_EQ(d.Rate(), rate);
    // Gapless also means aligned: the sine fits at its original phase.
    EXPECT_NEAR(SineAmplitude(d.handle, 4410, 44100 / 2, rate, 1000.0), 0.5 * 32767, 0.03 * 32767);
    auto [l, r] = d.At(20000);
    if (channels == 1) {
      EXPECT_EQ(r, 0);
    } else {
      EXPECT_NEAR(r, l, 600);
    }
  }
}

// Two files joined end to end, one mono and one stereo (a tone on the left
// only): each stretch is stored and heard as what it is, mono on both sides.
TEST(DecodeMp3, ChannelCountChangingPartWayKeepsEachStretch) {
  TempDir dir;
  const int rate = 44100, second = 44100;
  std::vector<float> stereo = fixtures::Sine(second, 2, rate, 1000.0, 0.5);
  // Samples are interleaved left/right, so the odd indices are the right channel; zeroing them
  // leaves the tone on the left only.
  for (size_t i = 1; i < stereo.size(); i += 2) stereo[i] = 0.0f;
  ASSERT_TRUE(fixtures::WriteMp3(dir.File("mono.mp3"), 1, rate, fixtures::Sine(second, 1, rate, 1000.0, 0.5)));
  ASSERT_TRUE(fixtures::WriteMp3(dir.File("stereo.mp3"), 2, rate, stereo));
  std::ifstream monoIn(dir.File("mono.mp3"), std::ios::binary), stereoIn(dir.File("stereo.mp3"), std::ios::binary);
  const std::string monoBytes(std::istreambuf_iterator<char>(monoIn), {});
  const std::string stereoBytes(std::istreambuf_iterator<char>(stereoIn), {});
  // The RMS of a sine is its amplitude over √2: 16383.5 / 1.414 ≈ 11585.
  const double toneRms = 0.5 * 32767 / std::sqrt(2.0);
  struct Case {
    const char* name;
    std::string bytes;
    bool firstIsMono;
  } cases[] = {
      {"mono, then stereo", monoBytes + stereoBytes, true},
      {"stereo, then mono", stereoBytes + monoBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("joined.mp3");
    ASSERT_TRUE(fixtures::WriteFile(path, c.bytes));
    // Each case starts a new virtual device, so output taken from it holds only this case's sound.
    SoundShutdown();
    ASSERT_EQ(SoundInit(SoundDeviceVirtual), 0);
    Decoded d(path);
    ASSERT_GT(d.handle, 0);
    // Up to 3,000 frames may be missing around the join of the two files.
    ASSERT_GT(d.Frames(), 2 * second - 3000);
    // The samples as stored, then as heard on the virtual device (which runs
    // at the song's own rate, so output frame k is sample frame k).
    std::vector<int16_t> stored((size_t)d.Frames() * 2);
    for (int i = 0; i < d.Frames(); ++i) {
      int l = 0, r = 0;
      ReadSampleFrame(d.handle, i, &l, &r);
      stored[(size_t)i * 2] = (int16_t)l;
      stored[(size_t)i * 2 + 1] = (int16_t)r;
    }
    SoundHandle sound = MakeSoundFromBuffer(d.handle, 3);
    ASSERT_EQ(PlaySound(sound, PlayOnceBack, 1), 0);
    SoundAdvanceVirtualDevice(1800);
    std::vector<int16_t> heard((size_t)rate * 2 * 2);
    // The buffer has room for two seconds of stereo and is then cut down to the frames actually
    // taken, times two samples.
    heard.resize((size_t)SoundTakeVirtualOutput(heard.data(), rate * 2) * 2);
    SoundShutdown();
    // Windows start a quarter second into each one-second stretch and last half a second, so
    // neither window reaches the join.
    const int windows[2] = {second / 4, second + second / 4};  // inside each stretch
    const int count = second / 2;
    for (const std::vector<int16_t>* frames : {&stored, &heard}) {
      SCOPED_TRACE(frames == &stored ? "stored" : "heard");
      ASSERT_GE(frames->size(), (size_t)(windows[1] + count) * 2);
      for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "first stretch" : "second stretch");
        double sum[2] = {0, 0};
        int differ = 0;
        for (int i = windows[k]; i < windows[k] + count; ++i) {
          int l = (*frames)[(size_t)i * 2], r = (*frames)[(size_t)i * 2 + 1];
          sum[0] += (double)l * l;
          sum[1] += (double)r * r;
          if (l != r) ++differ;
        }
        // The left channel carries the tone in both stretches, so its RMS must be within 5% of the
        // tone's.
        EXPECT_NEAR(std::sqrt(sum[0] / count), toneRms, 0.05 * toneRms);
        // A stretch is mono when k is 0 and the first file is mono, or k is 1 and it is stereo.
        // There, every frame must have left equal to right; in the stereo stretch the silent right
        // channel must stay below 5% of the tone.
        if ((k == 0) == c.firstIsMono) {
          EXPECT_EQ(differ, 0);
        } else {
          EXPECT_LT(std::sqrt(sum[1] / count), 0.05 * toneRms);
        }
      }
    }
  }
}

TEST(DecodeMp3, TruncatedFileDecodesWhatIsThere) {
  TempDir dir;
  std::string path = dir.File("whole.mp3");
  ASSERT_TRUE(fixtures::WriteMp3(path, 2, 44100, fixtures::Sine(44100 * 2, 2, 44100, 440.0, 0.5)));
  FILE* f = std::fopen(path.c_str(), "rb");
  // Reads up to 1 MiB, then shrinks the string to the bytes actually read.
  std::string bytes(1 << 20, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  std::string cut = dir.File("cut.mp3");
  ASSERT_TRUE(fixtures::WriteFile(cut, bytes.substr(0, bytes.size() / 2)));
  Decoded d(cut);
  ASSERT_GT(d.handle, 0);
  // Half the bytes of a two-second file should give about one second of frames, within 3,000
  // either way.
  EXPECT_GT(d.Frames(), 44100 * 2 / 2 - 3000);
  EXPECT_LT(d.Frames(), 44100 * 2 / 2 + 3000);
}

TEST(DecodeFailures, BadFilesGiveMinusOne) {
  TempDir dir;
  std::string wav = fixtures::WavBytes(1, 16, 2, 44100, std::string(400, '\x10'));
  // The cases cover an empty file, bytes cut inside the header, a header with no samples, text
  // named as MP3 or Ogg, an ID3 tag with no audio after it, a malformed format chunk, a rate of 0
  // and bytes with no known signature. Each must give -1.
  const std::pair<const char*, std::string> cases[] = {
      {"empty.wav", ""},
      {"tiny.wav", "RI"},
      {"header-cut.wav", wav.substr(0, 30)},
      {"no-data.wav", wav.substr(0, 44)},
      {"x.mp3", "this is a text file, not a song\r\n"},
      {"x.ogg", "OggS but nothing Vorbis follows, only this text and more text"},
      {"id3-only.mp3", std::string("ID3\x03\0\0\0\0\0\x10", 10) + std::string(16, '\0') + "text after the tag"},
      {"corrupt.wav", "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x07\x07\x09\x09garbage in the format chunk"},
      {"zero-rate.wav", fixtures::WavBytes(1, 16, 2, 0, std::string(400, '\x10'))},
      {"junk.wav", std::string("\x13\x37\xC0\xDE") + std::string(5000, '\x5A')},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fixtures::WriteFile(dir.File(name), bytes));
    EXPECT_EQ(DecodeSoundFile(dir.File(name).c_str()), -1);
  }
  EXPECT_EQ(DecodeSoundFile(dir.File("missing.wav").c_str()), -1);
  // A folder, a missing path, an empty string and a null pointer are refused the same way.
  EXPECT_EQ(DecodeSoundFile(dir.path.c_str()), -1);  // a folder
  EXPECT_EQ(DecodeSoundFile(""), -1);
  EXPECT_EQ(DecodeSoundFile(nullptr), -1);
}

TEST(DecodeFailures, ContentNotTheExtensionChoosesTheDecoder) {
  TempDir dir;
  std::string path = dir.File("really-a-wav.mp3");
  // The content is a WAV with three 16-bit mono frames, so getting 3 frames at 32000 Hz shows the
  // WAV decoder was used despite the .mp3 name.
  ASSERT_TRUE(fixtures::WriteFile(path, fixtures::WavBytes(1, 16, 1, 32000, Le({100, 200, 300}, 2))));
  Decoded d(path);
  EXPECT_EQ(d.Frames(), 3);
  EXPECT_EQ(d.Rate(), 32000);
  std::string ogg = dir.File("really-an-ogg.wav");
  ASSERT_TRUE(fixtures::WriteOgg(ogg, 2, 22050, fixtures::Sine(5000, 2, 22050, 300.0, 0.3)));
  Decoded o(ogg);
  EXPECT_EQ(o.Frames(), 5000);
  EXPECT_EQ(o.Rate(), 22050);
}

TEST(SampleBuffers, InvalidHandlesAndBadArguments) {
  // 0, -1 and a large number are handles that are never handed out. Each query returns -1, the
  // read leaves l unchanged, and DeleteSampleBuffer ignores them.
  for (int h : {0, -1, 123456}) {
    SCOPED_TRACE(h);
    int l = 5, r = 6;
    EXPECT_EQ(GetSampleBufferFrames(h), -1);
    EXPECT_EQ(GetSampleBufferRateHz(h), -1);
    EXPECT_EQ(ReadSampleFrame(h, 0, &l, &r), -1);
    EXPECT_EQ(l, 5);
    DeleteSampleBuffer(h);
  }
  int16_t frames[4] = {1, 2, 3, 4};
  // A null sample pointer, a frame count of 0 or below, or a rate of 0 is refused with -1.
  EXPECT_EQ(MakeSampleBuffer(nullptr, 2, 44100), -1);
  EXPECT_EQ(MakeSampleBuffer(frames, 0, 44100), -1);
  EXPECT_EQ(MakeSampleBuffer(frames, -3, 44100), -1);
  EXPECT_EQ(MakeSampleBuffer(frames, 2, 0), -1);
  SampleBufferHandle b = MakeSampleBuffer(frames, 2, 44100);
  ASSERT_GT(b, 0);
  EXPECT_EQ(GetSampleBufferFrames(b), 2);
  DeleteSampleBuffer(b);
  // Once deleted, the handle answers like any invalid one.
  EXPECT_EQ(GetSampleBufferFrames(b), -1);
  DeleteSampleBuffer(b);  // twice: no effect
  SampleBufferHandle c = MakeSampleBuffer(frames, 1, 8000);
  EXPECT_NE(c, b);  // a deleted handle is not handed out again at once
  EXPECT_EQ(GetSampleBufferFrames(b), -1);
  DeleteSampleBuffer(c);
}

}  // namespace
