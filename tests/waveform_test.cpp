// The Waveform trace: which ring entries land where, and the drawn pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "music/analysis.h"
#include "platform/gfx.h"
#include "tests/pixels.h"
#include "tests/support.h"
#include "visuals/waveform.h"

namespace {

// A value-initialised record: every ring entry is zero and ringWrite is 0, so each test sets only
// the entries and start index it needs.
WaveformRingRecord ZeroRing() {
  WaveformRingRecord ring{};
  return ring;
}

// Coordinate of a point along the trace and across it.
int AlongOf(const WaveformPoint& p, int direction) { return direction % 2 == 0 ? p.x : p.y; }
// Even directions lay the trace along x, so its offset from the centre is in y; odd directions are
// the reverse.
int AcrossOf(const WaveformPoint& p, int direction) { return direction % 2 == 0 ? p.y : p.x; }

// Entry k is k x 273 x 204, which divides exactly by either divisor. Subtracting the centre and
// dividing by perEntry gives back k: entry 5 in direction 0 lies at y = 120 + 5 x 204 = 1140, and
// (1140 - 120) / 204 = 5.
TEST(WaveformTrace, TakesTheRingFromItsStartIndexInDirectionOrder) {
  // Entry k holds k x 273 x 204 on the left, so its offset names it: k x 204
  // across the picture, k x 273 up or down.
  WaveformRingRecord ring = ZeroRing();
  for (int k = 0; k < 640; ++k) ring.ringLeft[k] = k * 273 * 204;
  // firstEntry is the ring entry of point 0. firstAlong and lastAlong are the first and last
  // points' coordinates along the trace; a lastAlong below firstAlong means the trace runs
  // backwards.
  struct Case {
    int ringWrite, direction;
    int firstEntry, points, firstAlong, lastAlong;
  } cases[] = {
      {0, 0, 639, 641, 0, 640},   // the newest entry first, then 0, 1, ..., 639
      {100, 0, 99, 641, 0, 640},
      {100, 1, 259, 481, 0, 480},  // 259 .. 639, 0 .. 99
      {0, 1, 159, 481, 0, 480},
      {5, 2, 4, 641, 639, -1},
      {639, 3, 158, 481, 479, -1},
  };
  // Across directions take 641 points and the others 481, always ending at the newest entry: with
  // ringWrite 100 in direction 1, 259 + 480 = 739, which wraps to 99.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ringWrite " << c.ringWrite << " direction " << c.direction);
    ring.ringWrite = c.ringWrite;
    WaveformTrace trace;
    ComputeWaveformTrace(ring, 2, c.direction, &trace);
    ASSERT_EQ(trace.traces, 2);
    ASSERT_EQ(trace.points, c.points);
    const bool across = c.direction % 2 == 0;
    // Direction 2 mirrors the left trace to 360. Both vertical directions keep it at 160.
    const int centre = across ? (c.direction == 0 ? 120 : 360) : 160;
    const int perEntry = across ? 204 : 273;
    for (int p = 0; p < trace.points; ++p) {
      const int entry = (AcrossOf(trace.left[p], c.direction) - centre) / perEntry;
      // Consecutive points take consecutive ring entries, wrapping from 639 back to 0.
      ASSERT_EQ(entry, (c.firstEntry + p) % 640) << "point " << p;
      ASSERT_EQ(AlongOf(trace.left[p], c.direction),
                c.firstAlong + (c.lastAlong > c.firstAlong ? p : -p));
    }
    // The last point lies one step beyond the final whole step: 640 in direction 0, and -1 in
    // direction 2.
    EXPECT_EQ(AlongOf(trace.left[trace.points - 1], c.direction), c.lastAlong);
    // The newest entry ends the trace.
    EXPECT_EQ((AcrossOf(trace.left[trace.points - 1], c.direction) - centre) / perEntry,
              (c.ringWrite + 639) % 640);
  }
}

// Channel 1 is one summed trace on the middle line. Channel 2 is two traces, swapped left and
// right in direction 2 only.
TEST(WaveformTrace, ARingOfZerosLiesOnTheCentres) {
  struct Case {
    int channel, direction;
    int leftAt, rightAt;  // -1: no second trace
  } cases[] = {
      {1, 0, 240, -1}, {1, 2, 240, -1}, {1, 1, 320, -1}, {1, 3, 320, -1},
      {2, 0, 120, 360}, {2, 2, 360, 120}, {2, 1, 160, 480}, {2, 3, 160, 480},
      {3, 0, 120, 360},  // any mode above 2 is two traces
  };
  const WaveformRingRecord ring = ZeroRing();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channel " << c.channel << " direction " << c.direction);
    WaveformTrace trace;
    ComputeWaveformTrace(ring, c.channel, c.direction, &trace);
    // With rightAt negative only one trace exists, so trace.right is left unchecked.
    ASSERT_EQ(trace.traces, c.rightAt < 0 ? 1 : 2);
    for (int p = 0; p < trace.points; ++p) {
      ASSERT_EQ(AcrossOf(trace.left[p], c.direction), c.leftAt);
      if (c.rightAt >= 0) {
        ASSERT_EQ(AcrossOf(trace.right[p], c.direction), c.rightAt);
      }
    }
  }
}

// Offsets are divided by 273 across and by 204 vertically, truncating toward zero. Channel 1 sums
// the two sides before dividing: (-272 + -1) / 273 = -1, but (-271 + -1) / 273 = 0. The sum is not
// clamped: 65534 / 204 = 321, so 320 + 321 = 641.
TEST(WaveformTrace, OffsetsAreTruncatedTowardZero) {
  struct Case {
    const char* name;
    int left, right, channel, direction;
    int leftAt, rightAt;
  } cases[] = {
      {"stereo, direction 0", 273, -273, 2, 0, 121, 359},
      {"stereo, direction 2", 273, -273, 2, 2, 361, 119},
      {"summed, they cancel", 273, -273, 1, 0, 240, -1},
      {"-272 is no offset", -272, -272, 2, 0, 120, 360},
      {"-273 is one pixel", -273, -273, 2, 0, 119, 359},
      {"summed -272 - 1 is one pixel", -272, -1, 1, 0, 239, -1},
      {"summed -271 - 1 is none", -271, -1, 1, 0, 240, -1},
      {"vertical divides by 204", 204, -203, 2, 1, 161, 480},
      {"vertical, summed", 204, 204, 1, 3, 322, -1},
      {"full scale", 32767, -32768, 2, 0, 240, 240},
      {"full scale summed", 32767, 32767, 1, 1, 641, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveformRingRecord ring = ZeroRing();
    std::fill(std::begin(ring.ringLeft), std::end(ring.ringLeft), c.left);
    std::fill(std::begin(ring.ringRight), std::end(ring.ringRight), c.right);
    // Every entry is equal here, so the start index cannot change any point.
    ring.ringWrite = 17;
    WaveformTrace trace;
    ComputeWaveformTrace(ring, c.channel, c.direction, &trace);
    EXPECT_EQ(AcrossOf(trace.left[0], c.direction), c.leftAt);
    EXPECT_EQ(AcrossOf(trace.left[trace.points - 1], c.direction), c.leftAt);
    if (c.rightAt >= 0) {
      // Point 300 stands for all of them, since the right side is uniform too.
      EXPECT_EQ(AcrossOf(trace.right[300], c.direction), c.rightAt);
    }
  }
}

// The left side holds random bytes 0 to 255 and the right side alternates 0 and 255. No offset can
// go negative, and a raised coordinate counts as the positive side in every direction.
TEST(WaveformTrace, EightBitMaterialLiesJustOnThePositiveSide) {
  WaveformRingRecord ring = ZeroRing();
  uint32_t seed = 7;
  for (int k = 0; k < 640; ++k) {
    seed = seed * 1664525u + 1013904223u;
    ring.ringLeft[k] = (int)(seed >> 24);
    ring.ringRight[k] = k % 2 ? 255 : 0;
  }
  for (int channel : {1, 2})
    for (int direction = 0; direction < 4; ++direction) {
      SCOPED_TRACE(::testing::Message() << "channel " << channel << " direction " << direction);
      WaveformTrace trace;
      ComputeWaveformTrace(ring, channel, direction, &trace);
      const bool across = direction % 2 == 0;
      // The summed trace's centre: 240 across, 320 vertically.
      const int sum = across ? 240 : 320;
      const int left = across ? (direction == 0 ? 120 : 360) : 160;
      const int right = across ? (direction == 0 ? 360 : 120) : 480;
      int highest = 0;
      for (int p = 0; p < trace.points; ++p) {
        const int l = AcrossOf(trace.left[p], direction) - (channel == 1 ? sum : left);
        ASSERT_GE(l, 0);
        ASSERT_LE(l, 2);
        highest = std::max(highest, l);
        if (channel == 2) {
          const int r = AcrossOf(trace.right[p], direction) - right;
          ASSERT_GE(r, 0);
          ASSERT_LE(r, 1);
        }
      }
      // 510 / 204 = 2 when summed vertically, 510 / 273 = 1 across.
      EXPECT_EQ(highest, channel == 1 ? (across ? 1 : 2) : (across ? 0 : 1));
    }
}

// Channel 0 or below draws nothing, and so does a direction outside 0 to 3; both leave the trace
// empty.
TEST(WaveformTrace, NoTraceForChannelOffOrAnUnknownDirection) {
  const WaveformRingRecord ring = ZeroRing();
  for (auto [channel, direction] : {std::pair{0, 0}, {-1, 1}, {1, 4}, {2, -1}}) {
    WaveformTrace trace;
    ComputeWaveformTrace(ring, channel, direction, &trace);
    EXPECT_EQ(trace.traces, 0);
    EXPECT_EQ(trace.points, 0);
  }
}

// ---- drawn ---------------------------------------------------------------------------

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  // The projection onto the segment is clamped to [0, 1], so distances are measured to the nearest
  // endpoint beyond the ends. A zero-length segment measures from a.
  const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
  double s = l2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / l2 : 0;
  s = std::clamp(s, 0.0, 1.0);
  return std::hypot(px - (ax + s * dx), py - (ay + s * dy));
}

class WaveformDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartVirtualPlatform();
    target = MakeSurface(ScreenWidth, ScreenHeight);
    SetDrawTarget(target);
    SetBlendMode(BlendMode::Opaque, 0);
    // The dark background differs from the trace colour, so Lit counts only pixels the trace set.
    DrawBox(0, 0, ScreenWidth, ScreenHeight, GetColor(20, 40, 60), 1);
    // A flat summed trace with one spike: entry 320 is the 322nd point
    // (ringWrite 0 starts at entry 639), 100 pixels below the centre.
    Analysis.WaveformRing = ZeroRing();
    Analysis.WaveformRing.ringLeft[320] = 100 * 273;
  }
  void TearDown() override { StopVirtualPlatform(); }
  // An exact match: a pixel blended toward the background would not count as lit.
  bool Lit(int x, int y) { return PixelAt(target, x, y) == Rgb(192, 192, 192); }
  int CountLit() {
    int n = 0;
    for (int y = 0; y < ScreenHeight; ++y)
      for (int x = 0; x < ScreenWidth; ++x) n += Lit(x, y);
    return n;
  }
  ImageHandle target = -1;
};

TEST_F(WaveformDrawTest, ThinTraceIsOnePixelLineOverWhateverLiesBeneath) {
  SetBlendMode(BlendMode::Additive, 255);
  DrawWaveform(GetColor(192, 192, 192), 1, 1, 0);
  // The centre row from x = 0 to 639, except where the spike leaves and returns.
  for (int x = 0; x < 640; ++x) EXPECT_EQ(Lit(x, 240), x != 321) << x;
  // Up the spike from (320, 240) to (321, 340) and back down to (322, 240).
  for (int y = 241; y < 290; ++y) EXPECT_TRUE(Lit(320, y) && !Lit(321, y)) << y;
  // The rising segment changes column halfway, at row 290. Rows 241 to 289 lie in column 320, and
  // 290 to 340 in column 321.
  for (int y = 290; y <= 340; ++y) EXPECT_TRUE(Lit(321, y)) << y;
  for (int y = 241; y < 291; ++y) EXPECT_TRUE(Lit(322, y)) << y;
  EXPECT_FALSE(Lit(321, 341));
  // Each lit pixel is counted once: 639 on the centre row (column 321 is dark there), plus 49, 51
  // and 50 on the three spike columns, and no others.
  EXPECT_EQ(CountLit(), 639 + 49 + 51 + 50);
  // The rest is untouched, and the blend was left Opaque: a box replaces.
  EXPECT_EQ(PixelAt(target, 100, 100), Rgb(20, 40, 60));
  // Drawn opaque, the box replaces the background. Under the additive mode set above, it would
  // have added to it.
  DrawBox(0, 0, 1, 1, GetColor(1, 2, 3), 1);
  EXPECT_EQ(PixelAt(target, 0, 0), Rgb(1, 2, 3));
}

TEST_F(WaveformDrawTest, ThickTraceIsABandWithoutGaps) {
  DrawWaveform(GetColor(192, 192, 192), 10, 1, 0);
  // The band's reference: every pixel centre within 5 of the polyline
  // (0, 240) .. (320, 240), (321, 340), (322, 240) .. (640, 240).
  auto distance = [](double px, double py) {
    // The polyline's vertices are shifted by half a pixel so that distances are measured between
    // pixel centres.
    const double ax = 320.5, ay = 240.5, sx = 321.5, sy = 340.5, bx = 322.5;
    double d = std::min(DistanceToSegment(px, py, 0.5, ay, ax, ay),
                        DistanceToSegment(px, py, bx, ay, 640.5, ay));
    d = std::min(d, DistanceToSegment(px, py, ax, ay, sx, sy));
    return std::min(d, DistanceToSegment(px, py, sx, sy, bx, ay));
  };
  // These rows cover the band around 240 and the spike's tip at 340.5 plus the half-thickness of
  // 5.
  for (int y = 220; y < 360; ++y)
    for (int x = 0; x < 640; ++x) {
      const double d = distance(x + 0.5, y + 0.5);
      // Pixels within 1e-6 of the band's edge may go either way and are left unchecked.
      if (d < 5 - 1e-6) {
        ASSERT_TRUE(Lit(x, y)) << x << "," << y;
      } else if (d > 5 + 1e-6) {
        ASSERT_FALSE(Lit(x, y)) << x << "," << y;
      }
    }
  // Away from the spike the band is rows 235..244, ten pixels, in full colour.
  for (int y = 230; y < 250; ++y) EXPECT_EQ(Lit(10, y), y >= 235 && y <= 244) << y;
  // The row just outside the band keeps the exact background, so no partial edge is blended there.
  EXPECT_EQ(PixelAt(target, 10, 234), Rgb(20, 40, 60));
}

// The spike is cleared, leaving two flat traces at 120 and 360. Each is 640 long and clamped to 10
// thick.
TEST_F(WaveformDrawTest, ThicknessAboveTheRangeDrawsAsTen) {
  Analysis.WaveformRing = ZeroRing();
  DrawWaveform(GetColor(192, 192, 192), 1000000, 2, 0);
  EXPECT_EQ(CountLit(), 2 * 640 * 10);
}

}  // namespace
