// The mixer and the playable sounds, heard through the virtual device of the
// virtual back end (44,100 Hz, mixed exactly when virtual time advances).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "platform/sys.h"
#include "tests/sound_fixtures.h"
#include "tests/support.h"

namespace {

// Each test gets a freshly started virtual device at 44,100 Hz. Output is produced only when a
// test advances virtual time, and it is then read back with SoundTakeVirtualOutput.
class VirtualDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shutting down first discards whatever an earlier test left running, including a real-time
    // device, before the virtual back end is chosen.
    SoundShutdown();
    UseVirtualBackend(1);
    ASSERT_EQ(SoundInit(SoundDeviceVirtual), 0);
    ASSERT_EQ(GetDeviceRateHz(), 44100);
  }
  void TearDown() override { SoundShutdown(); }

  // A sound over frames given per channel function; the buffer handle is
  // released at once, the sound keeps the samples.
  SoundHandle Make(const std::vector<int16_t>& interleaved, int rate = 44100) {
    // The frame count is half the sample count, so input is always stereo.
    SampleBufferHandle b = MakeSampleBuffer(interleaved.data(), (int)interleaved.size() / 2, rate);
    EXPECT_GT(b, 0);
    SoundHandle s = MakeSoundFromBuffer(b, 3);
    DeleteSampleBuffer(b);
    EXPECT_GT(s, 0);
    return s;
  }

  std::vector<int16_t> Take(int frames) {
    std::vector<int16_t> out((size_t)frames * 2);
    // A negative answer counts as no frames. Otherwise the vector is cut to the frames actually
    // returned, two samples each.
    int got = SoundTakeVirtualOutput(out.data(), frames);
    out.resize((size_t)(got < 0 ? 0 : got) * 2);
    return out;
  }

  // Advances by ms and returns what the device played meanwhile.
  std::vector<int16_t> Play(int ms) {
    // Draining first means the result holds only this advance. For example, Play(50) returns 2,205
    // frames.
    Take(1 << 22);
    SoundAdvanceVirtualDevice(ms);
    return Take(1 << 22);
  }
};

std::vector<int16_t> Constant(int frames, int16_t left, int16_t right) {
  std::vector<int16_t> v((size_t)frames * 2);
  for (int i = 0; i < frames; ++i) {
    v[(size_t)i * 2] = left;
    v[(size_t)i * 2 + 1] = right;
  }
  return v;
}

// Left channel counts up 0, 1, 2, ...; right counts down.
std::vector<int16_t> Ramp(int frames) {
  std::vector<int16_t> v((size_t)frames * 2);
  for (int i = 0; i < frames; ++i) {
    v[(size_t)i * 2] = (int16_t)i;
    v[(size_t)i * 2 + 1] = (int16_t)-i;
  }
  return v;
}

std::vector<int16_t> SineFrames(int frames, int rate, double hz, double amplitude) {
  std::vector<int16_t> v((size_t)frames * 2);
  for (int i = 0; i < frames; ++i) {
    int16_t s = (int16_t)std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate));
    v[(size_t)i * 2] = s;
    v[(size_t)i * 2 + 1] = s;
  }
  return v;
}

TEST_F(VirtualDevice, VirtualTimeMixesExactlyTheFramesItHolds) {
  // Each 1 ms advance is 44.1 frames. The fractions are carried, so a thousand of them yield
  // exactly 44,100 frames.
  for (int i = 0; i < 1000; ++i) SoundAdvanceVirtualDevice(1);
  EXPECT_EQ(Take(1 << 20).size(), 44100u * 2);
  SoundAdvanceVirtualDevice(17);  // 749.7 frames: 749 now, the rest carried
  SoundAdvanceVirtualDevice(17);
  SoundAdvanceVirtualDevice(16);
  // 17 + 17 + 16 = 50 ms, and with the carried fraction that is exactly 2,205 frames.
  EXPECT_EQ(Take(1 << 20).size(), 2205u * 2);
  SoundAdvanceVirtualDevice(0);
  // Zero and negative advances mix nothing.
  SoundAdvanceVirtualDevice(-50);
  EXPECT_EQ(Take(10).size(), 0u);
}

TEST_F(VirtualDevice, VolumeFollowsTheFiftyLogCurve) {
  struct Case {
    int volume;
    double db;  // expected attenuation; NAN for silence
  };
  const Case cases[] = {{255, 0.0}, {300, 0.0}, {128, -14.96}, {64, -30.01}, {200, -5.27},
                        {0, NAN},   {-1, NAN}};
  SoundHandle s = Make(Constant(44100, 16000, -8000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    ASSERT_EQ(SetSoundVolume(s, c.volume), 0);
    // Restart argument 1 plays from frame 0 each case, so frame 1000 of the output is always read
    // the same distance into the sound.
    ASSERT_EQ(PlaySound(s, PlayLoopBack, 1), 0);
    std::vector<int16_t> out = Play(50);
    ASSERT_EQ(out.size(), 2205u * 2);
    // The expected sample is the source value times 10^(dB/20). For example, -14.96 dB gives about
    // 0.1786, so 16,000 becomes about 2,858. The tolerance is 0.2% plus one step of rounding.
    double gain = std::isnan(c.db) ? 0.0 : std::pow(10.0, c.db / 20.0);
    EXPECT_NEAR(out[1000 * 2], 16000 * gain, 16000 * gain * 0.002 + 1);
    EXPECT_NEAR(out[1000 * 2 + 1], -8000 * gain, 8000 * gain * 0.002 + 1);
    StopSound(s);
  }
}

TEST_F(VirtualDevice, VolumeChangesGlideWithoutAJump) {
  SoundHandle s = Make(Constant(44100, 20000, 20000));
  PlaySound(s, PlayLoopBack, 1);
  Play(20);
  SetSoundVolume(s, 0);
  std::vector<int16_t> out = Play(20);
  int biggestStep = 0;
  // The largest change between consecutive left samples over the 882 frames that follow the volume
  // change.
  for (size_t i = 2; i < out.size(); i += 2) biggestStep = std::max(biggestStep, std::abs(out[i] - out[i - 2]));
  EXPECT_LT(biggestStep, 400);  // a cut would step by 20,000 at once
  EXPECT_EQ(out[out.size() - 2], 0);  // and it does arrive at silence
}

TEST_F(VirtualDevice, LoopWrapsSampleExactlyToTheLoopStart) {
  SoundHandle s = Make(Ramp(3000));
  ASSERT_EQ(SetSoundLoopStart(s, 1000), 0);
  ASSERT_EQ(SetSoundLoopEnd(s, 2000), 0);
  ASSERT_EQ(PlaySound(s, PlayLoopBack, 1), 0);
  std::vector<int16_t> out = Play(100);  // 4,410 frames: 0..1999, then 1000..1999 twice, ...
  ASSERT_EQ(out.size(), 4410u * 2);
  for (int k = 0; k < 4410; ++k) {
    // After the first pass to 1999, output frame k repeats the loop. For example, k = 2500 gives
    // 1000 + 500 % 1000 = 1500.
    int expected = k < 2000 ? k : 1000 + (k - 2000) % 1000;
    ASSERT_EQ(out[(size_t)k * 2], expected) << "output frame " << k;
    ASSERT_EQ(out[(size_t)k * 2 + 1], -expected) << "output frame " << k;
  }
  // 4,410 frames leave the sound at 1000 + 2410 % 1000 = 1410.
  EXPECT_EQ(GetSoundPosition(s), 1000 + (4410 - 2000) % 1000);
  EXPECT_EQ(IsSoundPlaying(s), 1);
}

// A loop end that falls on the first frame of a mixing pass: the virtual
// device mixes each advance in passes of 512 frames from the frame it stopped
// at, so at 60 frames per second every whole second starts a pass.
TEST_F(VirtualDevice, ALoopEndOnTheFirstFrameOfAMixingPassStillWraps) {
  std::vector<int> sixtyFps;  // one second and a tenth of 16, 17 and 17 ms frames
  // Truncated millisecond marks give 16, 17, 17, ... ms. The 66 frames add up to 1,100 ms, or
  // 48,510 output frames, which carries well past the 44,100-frame loop end.
  for (int i = 1; i <= 66; ++i) sixtyFps.push_back(i * 1000 / 60 - (i - 1) * 1000 / 60);
  struct Case {
    const char* name;
    int frames, loopStart, loopEnd;
    std::vector<int> advancesMs;
  } cases[] = {
      {"loop end at one second, 60 frames per second", 50000, 1000, 44100, sixtyFps},
      {"loop end at the fourth pass of one advance", 3000, 100, 1536, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundHandle s = Make(Ramp(c.frames));
    ASSERT_EQ(SetSoundLoopStart(s, c.loopStart), 0);
    ASSERT_EQ(SetSoundLoopEnd(s, c.loopEnd), 0);
    ASSERT_EQ(PlaySound(s, PlayLoopBack, 1), 0);
    Take(1 << 22);
    for (int ms : c.advancesMs) SoundAdvanceVirtualDevice(ms);
    std::vector<int16_t> out = Take(1 << 22);
    // At least 200 frames past the loop end must have played, so the wrap itself is checked.
    ASSERT_GT(out.size(), (size_t)c.loopEnd * 2 + 400);
    for (int k = 0; k < (int)out.size() / 2; ++k) {
      // The second case's loop end 1536 is 3 × 512, so the wrap falls on the first frame of the
      // fourth pass of the single 4,410-frame advance.
      int source = k < c.loopEnd ? k : c.loopStart + (k - c.loopEnd) % (c.loopEnd - c.loopStart);
      ASSERT_EQ(out[(size_t)k * 2], (int16_t)source) << "output frame " << k;
    }
    EXPECT_LT(GetSoundPosition(s), c.loopEnd);
    DeleteSound(s);
  }
}

TEST_F(VirtualDevice, UnsetLoopEndLoopsAtTheEndOfTheSamples) {
  SoundHandle s = Make(Ramp(1000));
  ASSERT_EQ(SetSoundLoopStart(s, 600), 0);
  ASSERT_EQ(SetSoundLoopEnd(s, 800), 0);
  // Loop end -1 removes the earlier 800, so the loop runs 600..999. Frame 1400 is one full
  // 400-frame loop after frame 1000, hence 600 again.
  ASSERT_EQ(SetSoundLoopEnd(s, -1), 0);
  PlaySound(s, PlayLoopBack, 1);
  std::vector<int16_t> out = Play(40);  // 1,764 frames
  EXPECT_EQ(out[999 * 2], 999);
  EXPECT_EQ(out[1000 * 2], 600);
  EXPECT_EQ(out[1400 * 2], 600);
}

TEST_F(VirtualDevice, LoopPointsAtOrBeyondTheLengthAreRefused) {
  SoundHandle s = Make(Ramp(1000));
  // With 1,000 frames the valid loop points are 0..999, so 1000, 5000 and -7 are refused.
  EXPECT_EQ(SetSoundLoopStart(s, 1000), -1);
  EXPECT_EQ(SetSoundLoopStart(s, 5000), -1);
  EXPECT_EQ(SetSoundLoopEnd(s, 1000), -1);
  EXPECT_EQ(SetSoundLoopStart(s, -7), -1);
  // Refusals changed nothing: the whole sound loops from 0.
  PlaySound(s, PlayLoopBack, 1);
  std::vector<int16_t> out = Play(30);  // 1,323 frames
  EXPECT_EQ(out[999 * 2], 999);
  EXPECT_EQ(out[1000 * 2], 0);
  // Frame 1322 is 322 frames into the second pass through all 1,000 frames.
  EXPECT_EQ(out[1322 * 2], 322);
}

TEST_F(VirtualDevice, PositionAfterVirtualTimeAtEveryRate) {
  struct Case {
    int ownRate, playHz, ms, position, timeMs;
  };
  // Position advances by ms × playHz / 1000 frames of the sound's own samples, and time is
  // position × 1000 / ownRate. For example, 250 ms at 88,200 Hz moves 22,050 frames, which is 500
  // ms of a 44,100 Hz sound.
  const Case cases[] = {
      {44100, 44100, 250, 11025, 250},  // own rate
      {44100, 88200, 250, 22050, 500},  // an octave up moves twice as fast
      {44100, 22050, 1000, 22050, 500},
      {22050, 22050, 1000, 22050, 1000},  // a 22 kHz song at its own rate
      {48000, 48000, 1000, 48000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ownRate << " Hz played at " << c.playHz);
    SoundHandle s = Make(Constant(c.ownRate * 3, 1, 1), c.ownRate);
    EXPECT_EQ(GetSoundFrequency(s), c.ownRate);
    ASSERT_EQ(SetSoundFrequency(s, c.playHz), 0);
    ASSERT_EQ(PlaySound(s, PlayOnceBack, 1), 0);
    EXPECT_EQ(GetSoundPosition(s), 0);
    Play(c.ms);
    EXPECT_EQ(GetSoundPosition(s), c.position);
    EXPECT_EQ(GetSoundTimeMs(s), c.timeMs);
    EXPECT_EQ(GetSoundLengthFrames(s), c.ownRate * 3);
    // Length in milliseconds depends only on the own rate, so each case's three seconds read 3000
    // whatever the play rate.
    EXPECT_EQ(GetSoundLengthMs(s), 3000);
    EXPECT_EQ(ResetSoundFrequency(s), 0);
    EXPECT_EQ(GetSoundFrequency(s), c.ownRate);
    DeleteSound(s);
  }
}

TEST_F(VirtualDevice, PlayOnceEndsSilentlyAndReportsTheEnd) {
  SoundHandle s = Make(Constant(4410, 1000, 1000));  // 100 ms
  PlaySound(s, PlayOnceBack, 1);
  Play(60);
  EXPECT_EQ(IsSoundPlaying(s), 1);
  std::vector<int16_t> out = Play(60);
  // The first 60 ms mixed 2,646 frames, and the second has only 1,764 left before the end.
  EXPECT_EQ(IsSoundPlaying(s), 0);
  EXPECT_EQ(GetSoundPosition(s), 4410);
  // Output frame 1762 is still the sound, and frame 1765 is past its last frame at 1763.
  EXPECT_EQ(out[(4410 - 2646 - 2) * 2], 1000);  // the last frames play out
  EXPECT_EQ(out[(4410 - 2646 + 1) * 2], 0);     // then silence
  // Playing an ended sound from where it is starts it over.
  PlaySound(s, PlayOnceBack, 0);
  Play(10);
  EXPECT_EQ(GetSoundPosition(s), 441);
}

TEST_F(VirtualDevice, StopKeepsThePositionAndPlayResumesOrRestarts) {
  SoundHandle s = Make(Ramp(30000));
  PlaySound(s, PlayLoopBack, 1);
  Play(100);
  StopSound(s);
  EXPECT_EQ(IsSoundPlaying(s), 0);
  EXPECT_EQ(GetSoundPosition(s), 4410);
  std::vector<int16_t> silent = Play(100);
  EXPECT_EQ(silent[100 * 2], 0);
  EXPECT_EQ(GetSoundPosition(s), 4410);
  PlaySound(s, PlayLoopBack, 0);
  std::vector<int16_t> out = Play(100);
  EXPECT_EQ(out[0], 4410);  // resumes at the very frame it stopped on
  EXPECT_EQ(GetSoundPosition(s), 8820);
  // Restart argument 1 moves the position to 0 at once, before any time passes.
  PlaySound(s, PlayLoopBack, 1);
  EXPECT_EQ(GetSoundPosition(s), 0);
  EXPECT_EQ(Play(10)[0], 0);
}

TEST_F(VirtualDevice, SeekingMovesThePlayPosition) {
  SoundHandle s = Make(Ramp(30000));
  PlaySound(s, PlayLoopBack, 1);
  Play(100);
  ASSERT_EQ(SetSoundPosition(s, 20000), 0);
  EXPECT_EQ(GetSoundPosition(s), 20000);
  std::vector<int16_t> out = Play(10);
  EXPECT_EQ(out[0], 20000);
  // 10 ms after the seek adds 441 frames.
  EXPECT_EQ(GetSoundPosition(s), 20441);
  EXPECT_EQ(SetSoundPosition(s, -1), -1);
  EXPECT_EQ(SetSoundPosition(s, 30001), -1);
  // Refused seeks leave the position where it was.
  EXPECT_EQ(GetSoundPosition(s), 20441);
}

// Fraction of the signal's energy not explained by a sine at hz (exact
// least squares over a whole number of cycles).
double ResidualShare(const std::vector<int16_t>& out, int from, int count, double hz) {
  // Uses only the left channel. s and c are the projections onto sine and cosine at hz, so s² + c²
  // scaled by 2 / count is the energy of the best fitting sine of any phase.
  double s = 0, c = 0, total = 0;
  for (int i = 0; i < count; ++i) {
    double x = out[(size_t)(from + i) * 2];
    double w = 2 * M_PI * hz * i / 44100.0;
    s += x * std::sin(w);
    c += x * std::cos(w);
    total += x * x;
  }
  // The scaling is exact only when count spans a whole number of cycles. For example, one second
  // at 500, 1,000 or 2,000 Hz spans 500, 1,000 or 2,000 cycles.
  double tone = 2.0 * (s * s + c * c) / count;
  return (total - tone) / total;
}

TEST_F(VirtualDevice, OctaveShiftsKeepTheToneClean) {
  struct Case {
    int playHz;
    double heardHz;
  };
  // Playing a 1,000 Hz sine at twice or half the device rate should be heard at 2,000 or 500 Hz.
  const Case cases[] = {{88200, 2000.0}, {22050, 500.0}, {44100, 1000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playHz);
    SoundHandle s = Make(SineFrames(44100 * 3, 44100, 1000.0, 12000.0));
    SetSoundFrequency(s, c.playHz);
    PlaySound(s, PlayLoopBack, 1);
    // 1,100 ms gives 48,510 frames, so the one-second window starting at frame 4,410 ends exactly
    // at the last frame.
    std::vector<int16_t> out = Play(1100);
    // One second (a whole number of cycles) after the first 100 ms.
    double residual = ResidualShare(out, 4410, 44100, c.heardHz);
    EXPECT_LT(residual, 1e-4);  // everything else at least 40 dB down
    DeleteSound(s);
  }
}

TEST_F(VirtualDevice, MonoIsHeardOnBothSidesButReadsZeroOnTheSecond) {
  TempDir dir;
  std::string path = dir.File("mono.wav");
  std::vector<int16_t> mono(4410, 3000);
  ASSERT_TRUE(fixtures::WriteFile(path, fixtures::WavBytes(1, 16, 1, 44100, fixtures::Pcm16Bytes(mono))));
  SampleBufferHandle b = DecodeSoundFile(path.c_str());
  // r starts at 1 so that reading 0 shows the call wrote it.
  int l = 0, r = 1;
  ASSERT_EQ(ReadSampleFrame(b, 10, &l, &r), 0);
  EXPECT_EQ(l, 3000);
  EXPECT_EQ(r, 0);
  SoundHandle s = MakeSoundFromBuffer(b, 3);
  PlaySound(s, PlayOnceBack, 1);
  std::vector<int16_t> out = Play(50);
  // The mono file's single channel is played on both output sides.
  EXPECT_EQ(out[100 * 2], 3000);
  EXPECT_EQ(out[100 * 2 + 1], 3000);
  DeleteSound(s);
  DeleteSampleBuffer(b);
}

TEST_F(VirtualDevice, SoundsMixAndOutliveTheirDeletedBuffer) {
  SampleBufferHandle b = MakeSampleBuffer(Constant(44100, 1000, 2000).data(), 44100, 44100);
  SoundHandle a = MakeSoundFromBuffer(b, 3);
  SoundHandle c = MakeSoundFromBuffer(b, 3);
  ASSERT_GT(a, 0);
  ASSERT_GT(c, 0);
  EXPECT_NE(a, c);
  DeleteSampleBuffer(b);
  // The deleted buffer handle answers -1, while both sounds built from it go on playing.
  EXPECT_EQ(GetSampleBufferFrames(b), -1);
  PlaySound(a, PlayLoopBack, 1);
  PlaySound(c, PlayLoopBack, 1);
  std::vector<int16_t> out = Play(20);
  // Two copies of the same samples add: 1,000 + 1,000 and 2,000 + 2,000.
  EXPECT_EQ(out[10 * 2], 2000);
  EXPECT_EQ(out[10 * 2 + 1], 4000);
  DeleteSound(a);
  out = Play(20);
  EXPECT_EQ(out[10 * 2], 1000);  // the other still plays the shared samples
  DeleteSound(c);
  EXPECT_EQ(Play(20)[10 * 2], 0);
}

TEST_F(VirtualDevice, InvalidHandlesDoNothingAndAnswerMinusOne) {
  SoundHandle deleted = Make(Ramp(100));
  DeleteSound(deleted);
  // Zero, negative, deleted and never-issued handles must all be refused alike.
  for (SoundHandle h : {0, -1, deleted, 987654}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(PlaySound(h, PlayOnceBack, 1), -1);
    EXPECT_EQ(IsSoundPlaying(h), -1);
    EXPECT_EQ(GetSoundPosition(h), -1);
    EXPECT_EQ(SetSoundPosition(h, 0), -1);
    EXPECT_EQ(GetSoundLengthFrames(h), -1);
    EXPECT_EQ(GetSoundTimeMs(h), -1);
    EXPECT_EQ(GetSoundLengthMs(h), -1);
    EXPECT_EQ(SetSoundVolume(h, 100), -1);
    EXPECT_EQ(GetSoundFrequency(h), -1);
    EXPECT_EQ(SetSoundFrequency(h, 44100), -1);
    EXPECT_EQ(ResetSoundFrequency(h), -1);
    EXPECT_EQ(SetSoundLoopStart(h, 0), -1);
    EXPECT_EQ(SetSoundLoopEnd(h, 0), -1);
    StopSound(h);
    DeleteSound(h);
  }
  for (SampleBufferHandle b : {0, -1, 4242})
    EXPECT_EQ(MakeSoundFromBuffer(b, 3), -1);
  SoundHandle s = Make(Ramp(100));
  // Play mode 7 and a frequency of 0 are refused, and the refused play leaves the sound stopped.
  EXPECT_EQ(PlaySound(s, 7, 1), -1);
  EXPECT_EQ(SetSoundFrequency(s, 0), -1);
  EXPECT_EQ(IsSoundPlaying(s), 0);
}

TEST_F(VirtualDevice, BackgroundFileReplacesThePreviousOne) {
  TempDir dir;
  std::string first = dir.File("first.wav"), second = dir.File("second.wav");
  ASSERT_TRUE(fixtures::WriteFile(first, fixtures::WavBytes(1, 16, 2, 44100, fixtures::Pcm16Bytes(Constant(44100, 500, 500)))));
  ASSERT_TRUE(fixtures::WriteFile(second, fixtures::WavBytes(1, 16, 2, 44100, fixtures::Pcm16Bytes(Constant(2205, 70, 70)))));
  ASSERT_EQ(PlaySoundFile(first.c_str(), PlayOnceBack), 0);
  EXPECT_EQ(Play(20)[10 * 2], 500);
  ASSERT_EQ(PlaySoundFile(second.c_str(), PlayOnceBack), 0);
  std::vector<int16_t> out = Play(100);
  EXPECT_EQ(out[10 * 2], 70);     // only the new one
  // The second file is 2,205 frames, 50 ms, so output frame 3000 lies after its single pass.
  EXPECT_EQ(out[3000 * 2], 0);    // played once, 50 ms long
  EXPECT_EQ(PlaySoundFile(dir.File("missing.wav").c_str(), PlayOnceBack), -1);
  ASSERT_EQ(PlaySoundFile(first.c_str(), PlayOnceBack), 0);
  StopSoundFile();
  EXPECT_EQ(Play(20)[10 * 2], 0);
}

TEST_F(VirtualDevice, EverythingIsHarmlessAfterShutdown) {
  SampleBufferHandle b = MakeSampleBuffer(Ramp(100).data(), 100, 44100);
  SoundHandle s = MakeSoundFromBuffer(b, 3);
  PlaySound(s, PlayLoopBack, 1);
  // Shutdown with a sound playing and handles still held. Every later call must either do nothing
  // or answer -1.
  SoundShutdown();
  StopSound(s);
  DeleteSound(s);
  DeleteSampleBuffer(b);
  EXPECT_EQ(IsSoundPlaying(s), -1);
  EXPECT_EQ(GetSampleBufferFrames(b), -1);
  EXPECT_EQ(GetDeviceRateHz(), -1);
  SoundAdvanceVirtualDevice(100);
  int16_t out[8];
  EXPECT_EQ(SoundTakeVirtualOutput(out, 4), -1);
  StopSoundFile();
  // A second shutdown in a row is also harmless.
  SoundShutdown();
}

// The real-time outputs: SDL's dummy driver (our callback on SDL's thread)
// and, when no driver opens, our own silent clock. Loose bounds: only the
// direction and rough pace of the position are checked.
TEST(RealTimeOutput, PositionAdvancesMonotonicallyWithoutASoundCard) {
  // The back end choice is restored at the end, so later tests see the same setting.
  int wasVirtual = IsVirtualBackend();
  for (const char* driver : {"dummy", "no-such-driver"}) {
    SCOPED_TRACE(driver);
    SoundShutdown();
    UseVirtualBackend(0);
    // The dummy driver opens without hardware, and the unknown name makes SDL fail, so both
    // real-time paths are covered.
    setenv("SDL_AUDIODRIVER", driver, 1);
    ASSERT_EQ(SoundInit(SoundDeviceReal), 0);
    int rate = GetDeviceRateHz();
    ASSERT_GT(rate, 0);
    std::vector<int16_t> tone = SineFrames(rate * 4, rate, 440.0, 8000.0);
    SampleBufferHandle b = MakeSampleBuffer(tone.data(), rate * 4, rate);
    SoundHandle s = MakeSoundFromBuffer(b, 3);
    ASSERT_EQ(PlaySound(s, PlayOnceBack, 1), 0);
    int last = 0;
    // Thirty 10 ms polls take about 300 ms, far short of the 4-second tone, so the sound must
    // still be playing afterwards.
    for (int i = 0; i < 30; ++i) {
      usleep(10000);
      int p = GetSoundPosition(s);
      ASSERT_GE(p, last) << "poll " << i;
      last = p;
    }
    EXPECT_GT(last, 0);
    EXPECT_LE(last, rate * 4);
    EXPECT_EQ(IsSoundPlaying(s), 1);
    SoundShutdown();
    unsetenv("SDL_AUDIODRIVER");
  }
  UseVirtualBackend(wasVirtual);
}

}  // namespace
