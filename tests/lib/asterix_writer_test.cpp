/*
 * Checks the blocks that the ASTERIX writer produces for aircraft, FLARM targets and category 23
 * reports. Inputs pass through small helpers: one fills a plane state, one selects edition and
 * source and returns the written octets, and two more run those octets through the frame detector
 * and the decoder. Results are compared with blocks laid out by hand, with the decoder's fields
 * and, where installed, with tshark's reading. The edition and source are set by a call separate
 * from the one that creates a block and stay in force afterwards, so a test that depends on them
 * has to set them first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "asterix_block.h"
#include "frame_asterix.h"
#include "proto_asterix.h"
#include "proto_frame.h"
#include "tshark.h"

namespace {

using nTest::asterixIdent;
using nTest::be;
using nTest::hex;
using nTest::tAsterixBlock;
using nTest::tBytes;

// The value exceeds 32 bits, which is why callers pass it on as a low and a high half. In the
// 1/128 s ticks of the time items it is 43200 * 128 = 5529600, the number expected throughout the
// tests.
const int64_t s_llNoon = 43200000000LL;  // 12:00:00 UTC in microseconds of the day

// Time stamps are microseconds of UTC already; 0 stands for "unknown".
int64_t stampIsUtc(uint32_t low, uint32_t high) {
  // The cast has to come before the shift, since shifting a 32-bit value by 32 is undefined.
  uint64_t t = (uint64_t)high << 32 | low;
  // The time writer answers -1 with zero octets, so a zero stamp makes the time item disappear
  // from the block.
  return t == 0 ? -1 : (int64_t)t;
}

// Latitude comes first, then longitude, each in the given number of octets. scale is units per
// degree, so 33554432.0 / 180 makes 180 degrees equal to 2^25 units. The cast drops the fraction:
// 48.5 degrees becomes 9041055 from 9041055.29.
tBytes pos(double lat, double lon, double scale, int octets) {
  tBytes b = be((int64_t)(lat * scale), octets), lo = be((int64_t)(lon * scale), octets);
  b.insert(b.end(), lo.begin(), lo.end());
  return b;
}

// Gives each quantity a value that can be told from its neighbours: the two altitudes differ by
// 1000 ft and the two stamps by one second, so a writer that swapped them would fail.
// PLANE_ON_GROUND is left out and is added by the test that needs it.
_tPlaneState fullPlane() {
  _tPlaneState p{};
  p.address = 0x4B1A2C;
  p.present = PLANE_HAS_BARO_ALT | PLANE_HAS_GEO_ALT | PLANE_HAS_POSITION | PLANE_HAS_TRACK | PLANE_HAS_SQUAWK |
              PLANE_HAS_CALLSIGN | PLANE_HAS_GROUND_SPEED | PLANE_HAS_VRATE;
  p.baroAltitude = 35000;
  p.geoAltitude = 36000;
  p.positionTime = (uint64_t)s_llNoon + 1000000;
  p.velocityTime = (uint64_t)s_llNoon + 2000000;
  // Both coordinates are exact in a float, so comparisons with the double literals carry no
  // conversion error.
  p.latitude = 48.5f;
  p.longitude = -11.25f;
  p.track = 90.0f;
  p.groundSpeed = 450.0f;
  // The amplitude item holds the strength less 700, so this one is expected as 100.
  p.signalStrength = 800;
  strcpy(p.callsign, "DLH4KX");
  p.verticalRate = -500;
  // The code is held as four octal digits of three bits each: 0x0FC0 is octal 7700, which the
  // decoder reports as the decimal number 7700.
  p.squawk = 0x0FC0;
  // This is an index into a table for each edition, not the transmitted value: 7 becomes 4 in
  // edition 0 and 10 in edition 2.1.
  p.emitterCategory = 7;
  p.nacV = 2;
  p.nacP = 9;
  p.mopsVersion = 2;
  p.nic = 8;
  p.nicBaro = 1;
  p.priorityStatus = 1;
  p.sil = 3;
  p.silSupplement = 1;
  return p;
}

// sacSic carries the SAC in its high octet and the SIC in its low one, so 0x0081 is SAC 0, SIC
// 129. A reportUs of 0 yields a block without a report time.
tBytes write(uint32_t edition, uint16_t sacSic, const _tPlaneState& p, int64_t reportUs = s_llNoon) {
  uint8_t block[ASTERIX_MAX_BLOCK];
  // Must precede the create call, which receives neither edition nor source as an argument.
  asterixSetProtocol(edition, sacSic);
  // The stamp is made unsigned before the shift so that negative times split cleanly into two
  // halves.
  uint16_t n = asterixCreatePlaneFrame(&p, (uint32_t)reportUs, (uint32_t)((uint64_t)reportUs >> 32), stampIsUtc, block);
  return tBytes(block, block + n);
}

tProtoFrame decode(const tBytes& b) { return tProtoFrame(nAsterix::tFrame(b.data(), b.size())); }

// Returns the detector's result for the last octet, or -100 if it gave a nonzero result earlier,
// whether by rejecting the block or by completing it too soon. The first octet's result is passed
// over because the idle detector answers -1 to it.
int detect(const tBytes& b) {
  _tAsterixDetector s{};
  int r = 0;
  for (size_t i = 0; i < b.size(); i++) {
    r = asterixDetectFrame(b[i], &s);
    if (i > 0 && r != 0) return i + 1 == b.size() ? r : -100;
  }
  return r;
}

}  // namespace

// Writer output against blocks laid out by hand from the public item layouts.
TEST(AsterixWriter, GoldenEdition21Block) {
  // Item numbers are places in the category's field order, not the names of the standard: the
  // target address, item 080 in the standard, is number 11 here.
  tAsterixBlock expected(21, 5);
  // Altitudes: 36000 / 6.25 = 5760 and 35000 / 25 = 1400. Vertical rate: -500 / 6.25 = -80, kept
  // to 15 bits. Ground vector: 450 kt is 450 / 3600 * 16384 = 0x0800 and 90 degrees is a quarter
  // of 65536 = 0x4000. Item 17 packs the quality values: 0x51 is nacV 2, nic 8 and an extension
  // bit, 0xF3 is nicBaro 1, sil 3, nacP 9 and another extension bit, and 0x20 is the SIL
  // supplement.
  expected.item(1, {0, 129})
      .item(2, {0x01, 0x0C})
      .item(7, pos(48.5, -11.25, 1073741824.0 / 180, 4))
      .item(11, be(0x4B1A2C, 3))
      .item(12, be(43201 * 128, 3))  // position and velocity stamps: noon + 1 s, + 2 s
      .item(14, be(43202 * 128, 3))
      .item(16, be(5760, 2))
      .item(17, {0x51, 0xF3, 0x20})
      .item(18, {0x12})
      .item(19, be(0x0FC0, 2))
      .item(21, be(1400, 2))
      .item(23, {0x44})
      .item(24, be(-80 & 0x7FFF, 2))
      .item(26, {0x08, 0x00, 0x40, 0x00})
      .item(28, be(5529600, 3))
      .item(29, asterixIdent("DLH4KX"))
      .item(30, {10});  // emitter index 7 in the edition 2.1 table
  EXPECT_EQ(hex(write(1, 0x0081, fullPlane())), hex(expected.bytes()));

  // Nothing optional present, no time known: the always-written items only.
  _tPlaneState bare{};
  // With all quality values zero, item 17 shrinks to one octet without an extension bit, and the
  // zero report time removes item 28.
  bare.address = 0x123456;
  tAsterixBlock minimal(21, 5);
  // clang-format off
  minimal.item(1, {1, 161}).item(2, {0x11, 0x0C}).item(11, be(0x123456, 3)).item(17, {0x00}).item(18, {0x02}).item(23, {0x40});
  // clang-format on
  EXPECT_EQ(hex(write(2, 0x01A1, bare, 0)), hex(minimal.bytes()));
}

// Edition 0 covers two layouts, and the SIC alone decides between them: 129 gives 0.26 and 23
// gives 0.23.
TEST(AsterixWriter, GoldenEdition026And023Blocks) {
  _tPlaneState p = fullPlane();
  p.present |= PLANE_ON_GROUND;
  // The items both editions share; the position item is each edition's own.
  auto edition0 = [](uint8_t sic, const tBytes& position) {
    // The vertical rate uses the full 16 bits here, so -80 is not masked to 15 bits as in edition
    // 2.1.
    tAsterixBlock b(21, 4);
    b.item(1, {0, sic})
        .item(2, {0x10, 0x40})
        .item(3, be(5529600, 3))
        .item(4, position)
        .item(5, be(0x4B1A2C, 3))
        .item(6, be(5760, 2))
        .item(8, {4})
        .item(10, be(1400, 2))
        .item(14, be(-80, 2))
        .item(16, {0x08, 0x00, 0x40, 0x00})
        .item(18, asterixIdent("DLH4KX"));
    return b;
  };
  // 33554432 is 2^25 and fills four octets with room to spare; the 0.23 form further down scales
  // by 2^23 so that 180 degrees just spans the signed 24-bit range.
  tAsterixBlock v026 = edition0(129, pos(48.5, -11.25, 33554432.0 / 180, 4));
  // The squawk 0x0FC0 goes out with its top bit set, and the amplitude is 800 - 700.
  v026.item(27, be(0x8FC0, 2)).item(28, {100});
  tBytes got026 = write(0, 0x0081, p);
  EXPECT_EQ(hex(got026), hex(v026.bytes()));

  // SIC below 128: edition 0.23, six-octet position, no squawk or amplitude.
  tAsterixBlock v023 = edition0(23, pos(48.5, -11.25, 8388608.0 / 180, 3));
  tBytes got023 = write(0, 0x0017, p);
  EXPECT_EQ(hex(got023), hex(v023.bytes()));

  // The receiver's own decoder takes 0.26 and refuses 0.23.
  EXPECT_EQ(detect(got026), 2);
  // The detector refuses SIC 23 in the middle of the block, so the helper reports -100 rather than
  // the detector's own -1.
  EXPECT_LT(detect(got023), 0);
  tProtoFrame f = decode(got026);
  ASSERT_TRUE(f.m_valid);
  EXPECT_EQ(f.m_id, "4B1A2C");
  // The tolerance is one step of the position encoding, as the writer may lose up to a full unit.
  EXPECT_NEAR(f.m_position.m_lat, 48.5, 180.0 / 33554432.0);
  EXPECT_NEAR(f.m_position.m_lon, -11.25, 180.0 / 33554432.0);
  EXPECT_EQ(f.m_squawk, 7700);
  EXPECT_EQ(f.m_signalStrength, 800);
  EXPECT_EQ(f.m_verticalRate, -500);
  EXPECT_EQ(f.m_callsign, "DLH4KX");
  EXPECT_FALSE(decode(got023).m_valid);
}

// Report type 1 carries the time and one more item, while type 2 with no stamp converter holds
// just source and type.
TEST(AsterixWriter, GoldenCategory23Blocks) {
  asterixSetProtocol(1, 0x0097);
  uint8_t block[ASTERIX_MAX_BLOCK];
  uint16_t n = asterixCreateReportFrame(block, 1, (uint32_t)s_llNoon, (uint32_t)(s_llNoon >> 32), stampIsUtc);
  // clang-format off
  EXPECT_EQ(tBytes(block, block + n), tAsterixBlock(23, 2).item(1, {0, 151}).item(2, {1}).item(4, be(5529600, 3)).item(5, {0x18}).bytes());
  // clang-format on
  n = asterixCreateReportFrame(block, 2, 0, 0, nullptr);
  // The zero stamps and the null converter must not stop the block from being written; the time
  // item is simply absent.
  EXPECT_EQ(tBytes(block, block + n), tAsterixBlock(23, 2).item(1, {0, 151}).item(2, {2}).bytes());

  // Written again because the type 2 report has overwritten the shared buffer.
  n = asterixCreateReportFrame(block, 1, (uint32_t)s_llNoon, (uint32_t)(s_llNoon >> 32), stampIsUtc);
  tProtoFrame f = decode(tBytes(block, block + n));
  ASSERT_TRUE(f.m_valid);
  EXPECT_EQ(f.m_kind, tProtoFrame::kindTime);
  // The decoder reports whole seconds: 5529600 / 128 = 43200.
  EXPECT_EQ(f.m_time, 43200);
}

// Calls the item writers directly. Those that may leave an item out return the number of octets
// written, with 0 for nothing.
TEST(AsterixWriter, ItemWriterEdgeCases) {
  uint8_t out[8] = {};
  auto u16 = [&out] { return (uint32_t)(out[0] << 8 | out[1]); };

  EXPECT_EQ(asterixWriteTimeOfDay(-1, out), 0);  // unknown
  // Other days, before the epoch too, fold into one day of 128 ticks a second.
  // clang-format off
  const std::pair<int64_t, uint32_t> times[] = {
      {s_llNoon, 5529600},           {s_llNoon + 86400000000LL * 3, 5529600}, {s_llNoon - 86400000000LL * 2, 5529600},
      {-1000000, 86399u * 128},      {-2, 11059199},                          {-86400000000LL, 0},
      {INT64_MIN, 9208988},          {INT64_MAX, 1850211}};
  // clang-format on
  for (const auto& [us, raw] : times) {
    // Ticks are cut off, not rounded: -2 us is 86399.999998 s of the previous day, or 11059199.99
    // ticks, and rounding up would give 11059200, one past the end of the day. The table uses -2
    // because -1 is taken as unknown. The assertion stops the test before stale octets are
    // compared.
    ASSERT_EQ(asterixWriteTimeOfDay(us, out), 3) << us;
    EXPECT_EQ((uint32_t)(out[0] << 16 | out[1] << 8 | out[2]), raw) << us;
  }

  // clamp selects the writer under test, lsb is the number of feet per unit and raw is the
  // expected 16-bit pattern.
  struct tAlt {
    bool clamp;
    int32_t feet;
    float lsb;
    uint32_t raw;
  };
  // Above the top limit the clamping writer stays at 150000 ft (6000 * 25 or 24000 * 6.25), while
  // the plain one gives 0x7FFF. Both stop at -1500 ft below: 0xFFC4 is -60 units of 25 ft. Within
  // range the nearest unit is taken: 35012 / 25 = 1400.48 gives 1400, 35013 / 25 = 1400.52 gives
  // 1401, and -13 / 25 = -0.52 gives -1.
  const tAlt alts[] = {
      // clang-format off
      {false, 160000, 6.25f, 0x7FFF}, {true, 160000, 25.0f, 6000},   {true, 160000, 6.25f, 24000},
      {false, -2000, 6.25f, 0xFF10},  {true, -2000, 25.0f, 0xFFC4},  {true, 35012, 25.0f, 1400},
      {true, 35013, 25.0f, 1401},     {false, -10, 25.0f, 0},        {false, -13, 25.0f, 0xFFFF},
      // clang-format on
  };
  for (const auto& a : alts) {
    a.clamp ? asterixWriteAltTopClamp(a.feet, out, a.lsb) : asterixWriteAlt(a.feet, out, a.lsb);
    EXPECT_EQ(u16(), a.raw) << a.feet << " clamp " << a.clamp;
  }

  // Vertical rate: 15-bit two's complement, range exceeded (0x8000) when limited.
  // clang-format off
  const std::pair<int32_t, uint32_t> rates[] = {
      {-500, 0x7FB0}, {0, 0}, {500, 0x0050}, {102394, 0x3FFF}, {102397, 0xBFFF},
      {-102400, 0x4000}, {-102404, 0xC000}, {INT32_MAX, 0xBFFF}, {INT32_MIN, 0xC000}};
  // clang-format on
  for (const auto& [fpm, raw] : rates) {
    // The limit applies after rounding to units of 6.25 ft/min: 102394 gives 16383 and still fits,
    // 102397 rounds to 16384 and becomes 0x8000 | 0x3FFF. On the negative side -16384 is valid as
    // 0x4000, and the next unit down gives 0xC000.
    asterixWriteVrate(fpm, out);
    EXPECT_EQ(u16(), raw) << fpm;
  }

  // A speed of 0x8000 no longer fits 15 bits and comes out as 0xFFFF, with the track untouched;
  // 0x7FFF is the largest value that passes unchanged.
  asterixWriteGroundVectorNew(0x8000, 0x1234, out);
  EXPECT_EQ(tBytes(out, out + 4), (tBytes{0xFF, 0xFF, 0x12, 0x34}));
  asterixWriteGroundVectorNew(0x7FFF, 0, out);
  EXPECT_EQ(u16(), 0x7FFFu);

  _tPlaneState p{};
  p.present = PLANE_HAS_TRACK;
  // A track without a ground speed is not enough for the item, so nothing is written.
  EXPECT_EQ(asterixWriteGroundVector(&p, out), 0);
  p.present |= PLANE_HAS_GROUND_SPEED;
  // A negative speed is written as zero, and 180 degrees is half of 65536, or 0x8000.
  p.groundSpeed = -5;
  p.track = 180;
  ASSERT_EQ(asterixWriteGroundVector(&p, out), 4);
  EXPECT_EQ(tBytes(out, out + 4), (tBytes{0, 0, 0x80, 0}));

  asterixWriteIdent("abc1", out);
  EXPECT_EQ(tBytes(out, out + 6), asterixIdent("   1"));  // lower case becomes spaces
  // The item holds eight characters, so longer names are cut.
  asterixWriteIdent("ABCDEFGHIJK", out);
  EXPECT_EQ(tBytes(out, out + 6), asterixIdent("ABCDEFGH"));
}

TEST(AsterixWriter, SignalStrengthAndEmitterCategory) {
  _tPlaneState p{};
  p.address = 1;
  // Strength less 700 is limited to 0..255, so 954 gives 254 and anything from 955 up gives 255.
  const std::pair<uint16_t, uint8_t> strengths[] = {{0, 0}, {699, 0}, {700, 0}, {954, 254}, {955, 255}, {65535, 255}};
  for (const auto& [strength, amplitude] : strengths) {
    p.signalStrength = strength;
    tBytes b = write(0, 0x0081, p);
    // The amplitude is the last item of an edition 0.26 block, so its value is the block's last
    // octet.
    EXPECT_EQ(b.back(), amplitude) << strength;
  }

  // Pairs of table index and transmitted value. Index 21 still has an entry; 22 and 255 lie beyond
  // the table and give 0.
  const std::pair<uint8_t, uint8_t> emitters[] = {{0, 0}, {7, 10}, {8, 7}, {16, 9}, {21, 24}, {22, 0}, {255, 0}};
  // A plane with no flags set yields no emitter item, as the minimal block shows, and the last
  // octet would then belong to another item.
  p.present = PLANE_HAS_CALLSIGN;
  for (const auto& [index, value] : emitters) {
    p.emitterCategory = index;
    tBytes b = write(1, 0x0081, p);
    EXPECT_EQ(b.back(), value) << (int)index;
    EXPECT_TRUE(decode(b).m_valid);
  }
}

TEST(AsterixWriter, MopsVersionStaysInItsBits) {
  _tPlaneState p{};
  p.address = 1;
  // The version sits in three bits above a constant 0x02, and versions over 2 also set 0x40. For 9
  // the low three bits are 1, giving 0x40 | 1 << 3 | 0x02 = 0x4A, so larger numbers never spill
  // into neighbouring bits.
  const std::pair<uint32_t, uint8_t> versions[] = {{1, 0x0A}, {2, 0x12}, {3, 0x5A}, {9, 0x4A}, {0xFFFFFFFF, 0x7A}};
  for (const auto& [version, octet] : versions) {
    p.mopsVersion = version;
    tBytes b = write(1, 0x0081, p);
    nAsterix::tFrame f(b.data(), b.size());
    ASSERT_TRUE(f.m_ok) << version;
    EXPECT_EQ(f.fields21().m_mopsVersion, octet) << version;
  }
}

TEST(AsterixWriter, Edition21RoundTripThroughTheDecoder) {
  _tPlaneState p = fullPlane();
  tBytes b = write(1, 0x0081, p);
  EXPECT_EQ(detect(b), 2);
  nAsterix::tFrame frame(b.data(), b.size());
  ASSERT_TRUE(frame.m_ok);
  // The quality values are checked on the raw frame, the rest on the tProtoFrame built from it.
  const auto& q = frame.fields21();
  EXPECT_EQ(q.m_nacV, 2);
  EXPECT_EQ(q.m_nic, 8);
  EXPECT_EQ(q.m_nicBaro, 1);
  EXPECT_EQ(q.m_nacP, 9);
  tProtoFrame f(frame);
  ASSERT_TRUE(f.m_valid);
  EXPECT_EQ(f.m_id, "4B1A2C");
  EXPECT_NEAR(f.m_position.m_lat, 48.5, 180.0 / 1073741824.0);
  EXPECT_NEAR(f.m_position.m_lon, -11.25, 180.0 / 1073741824.0);
  EXPECT_EQ(f.m_geoAlt, 36000);
  EXPECT_EQ(f.m_squawk, 7700);
  EXPECT_EQ(f.m_callsign, "DLH4KX");
  EXPECT_EQ(f.m_verticalRate, -500);
  // Tolerances are one encoding step: 3600 / 16384 = 0.2197 kt for speed and 360 / 65536 = 0.0055
  // degrees for track.
  EXPECT_NEAR(f.m_groundSpeed, 450, 0.22);
  EXPECT_NEAR(f.m_track, 90, 0.006);

  // A second pass without the geometric altitude checks the barometric one, and a positive rate
  // checks the other sign.
  p.present &= ~PLANE_HAS_GEO_ALT;
  p.verticalRate = 2000;
  f = decode(write(1, 0x0081, p));
  EXPECT_EQ(f.m_baroAlt, 35000);
  EXPECT_EQ(f.m_verticalRate, 2000);
}

TEST(AsterixWriter, FlarmTargets) {
  _tFlarmTarget t{};
  t.address = 0xDD1234;
  t.addressType = 2;
  t.aircraftType = 1;
  // Coordinates are in units of 1e-7 degrees, so this is -33.5.
  t.latitude = -335000000;
  t.longitude = 1125000000;
  t.altitude = 1000;
  // Negative tracks wrap into the full circle: -90 becomes 270 degrees, which is 0xC000 in the
  // block.
  t.track = -90;
  t.groundSpeed = 30;
  // Centimetres per second: 2.54 m/s is 500 ft/min, or 80 units of 6.25.
  t.climbRate = 254;
  uint8_t block[ASTERIX_MAX_BLOCK];
  // clang-format off
  uint16_t n = asterixPlaneFromFlarm(&t, (uint32_t)s_llNoon, (uint32_t)(s_llNoon >> 32), nullptr, block, true, "D-KABC");
  // clang-format on
  tAsterixBlock expected(21, 5);
  // No report time is expected although a stamp is passed, because the converter is null. The
  // speed goes from m/s to 1/16384 NM/s, 30 * 16384 / 1852 = 265.4, rounded to 265. The hyphen of
  // the identification becomes a space.
  expected.item(1, {0, 161})
      .item(2, {0x71, 0x10})
      .item(7, pos((float)-33.5, (float)112.5, 1073741824.0 / 180, 4))
      .item(11, be(0xDD1234, 3))
      .item(16, be(525, 2))  // round(1000 m in feet) = 3281 ft / 6.25
      .item(17, {0x00})
      .item(18, {0x40})
      .item(24, be(80, 2))  // 500 ft/min
      .item(26, be(round(30 * 16384.0 / 1852), 2))
      .item(26, be(0xC000, 2))
      .item(29, asterixIdent("D KABC"))
      .item(30, {11});
  EXPECT_EQ(hex(tBytes(block, block + n)), hex(expected.bytes()));

  struct tCase {
    uint8_t stealth, noTracking;
    int16_t speed;
    const char* callsign;
  };
  // The first case sets both flags and shows that stealth takes precedence over noTracking. The
  // last sets neither and passes no name, so the callsign stays empty.
  const tCase cases[] = {{1, 1, -30, "STEALTH"}, {0, 1, 10, "NOTRACK"}, {0, 0, -1, ""}};
  for (const auto& c : cases) {
    t.stealth = c.stealth;
    t.noTracking = c.noTracking;
    t.groundSpeed = c.speed;
    t.aircraftType = 16;  // outside the table: no emitter category
    n = asterixPlaneFromFlarm(&t, (uint32_t)s_llNoon, (uint32_t)(s_llNoon >> 32), stampIsUtc, block, false, nullptr);
    tBytes b(block, block + n);
    // 3 is the detector's result for SAC 0 with SIC 161.
    EXPECT_EQ(detect(b), 3);
    nAsterix::tFrame frame(b.data(), b.size());
    ASSERT_TRUE(frame.m_ok);
    tProtoFrame f(frame);
    EXPECT_EQ(f.m_callsign, c.callsign);
    // Repeats the rounding to encoding units so that exact equality holds: 10 m/s is 88.47 units,
    // sent as 88 and read back as 19.34 kt. Negative speeds read back as 0.
    EXPECT_EQ(f.m_groundSpeed, c.speed < 0 ? 0.0 : std::round(c.speed * 16384.0 / 1852) * 3600 / 16384);
    EXPECT_EQ(frame.fields21().m_timeOfReportTransmission, 5529600u);
    EXPECT_FALSE(frame.fields21().has(nAsterix::tFields21::tFlags::emitterCategory));
    EXPECT_EQ(f.m_track, 270);
    // 525 units of 6.25 ft are 3281.25 ft, read as 3281.
    EXPECT_EQ(f.m_geoAlt, 3281);
  }
}

// NaN, infinities and extreme integers must neither trip the sanitizers nor
// break the block structure.
TEST(AsterixWriter, ExtremeValuesKeepBlocksWellFormed) {
  // Values are not compared here; each combination only has to yield a block that parses and fits
  // the buffer.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float floats[] = {nan, inf, -inf, 3e38f, -3e38f, 0.0f};
  const int32_t ints[] = {INT32_MIN, INT32_MAX, 0, -1};
  for (float x : floats) {
    for (int32_t i : ints) {
      _tPlaneState p = fullPlane();
      p.latitude = p.longitude = p.track = p.groundSpeed = x;
      p.baroAltitude = p.geoAltitude = p.verticalRate = i;
      // The writer has to stop at the field's size, since no zero octet ends the string.
      memset(p.callsign, 'A', sizeof p.callsign);  // no terminator
      p.nacV = p.nacP = p.mopsVersion = p.priorityStatus = p.sil = (uint32_t)i;
      p.nic = p.nicBaro = p.silSupplement = p.emitterCategory = (uint8_t)i;
      for (uint32_t edition : {0u, 1u}) {
        // A negative i reports -5, a time before the epoch that is not the -1 for unknown. The
        // cast comes before the multiplication, which would overflow 32 bits for INT32_MAX.
        tBytes b = write(edition, 0x0081, p, i < 0 ? -5 : (int64_t)i * 1000);
        EXPECT_TRUE(nAsterix::tFrame(b.data(), b.size()).m_ok) << x << " " << i;
        EXPECT_LE(b.size(), ASTERIX_MAX_BLOCK);
      }
      _tFlarmTarget t{};
      t.latitude = t.longitude = t.altitude = i;
      t.track = t.groundSpeed = t.climbRate = (int16_t)i;
      t.aircraftType = (uint32_t)i;
      uint8_t block[ASTERIX_MAX_BLOCK];
      uint16_t n = asterixPlaneFromFlarm(&t, 0, 0, nullptr, block, true, "TOOLONGIDENTIFICATION");
      EXPECT_TRUE(nAsterix::tFrame(block, n).m_ok);
    }
  }
}

// Wireshark reads the writer's blocks as the receiver means them.
TEST(AsterixWriter, AgreesWithTshark) {
  if (!nTest::tsharkAvailable()) GTEST_SKIP() << "tshark not installed; peer check skipped";
  _tPlaneState p = fullPlane();
  _tPlaneState climbing = fullPlane();
  // The second plane differs where the first leaves gaps: no geometric altitude, a positive rate,
  // a southern latitude and a callsign cut to DLH.
  climbing.present &= ~PLANE_HAS_GEO_ALT;
  climbing.verticalRate = 3000;
  climbing.latitude = -33.5f;
  climbing.callsign[3] = '\0';
  const std::vector<tBytes> blocks{write(1, 0x0081, p), write(1, 0x01A1, climbing)};
  const std::vector<std::string> fields{
      // clang-format off
      "asterix.021_V2_4_131_LAT",  "asterix.021_V2_4_131_LON", "asterix.021_V2_4_080_VALUE",
      "asterix.021_V2_4_145_VALUE", "asterix.021_V2_4_140_VALUE", "asterix.021_V2_4_155_BVR",
      "asterix.021_V2_4_160_GS",   "asterix.021_V2_4_160_TA",  "asterix.021_V2_4_170_VALUE",
      "asterix.021_V2_4_070_MODE3A", "asterix.021_V2_4_090_NACP", "asterix.021_V2_4_090_NUCPNIC",
      "asterix.021_V2_4_210_VN",   "asterix.021_V2_4_077_VALUE", "asterix.021_V2_4_155_RE"};
  // clang-format on
  auto rows = nTest::tsharkFields(blocks, fields, {"asterix.i021_version:Version 2.4"});
  ASSERT_EQ(rows.size(), 2u);
  // Rows come back in block order and columns in the order of fields, so the indices below depend
  // on both lists.
  const _tPlaneState* planes[] = {&p, &climbing};
  for (size_t i = 0; i < 2; i++) {
    const auto& r = rows[i];
    const _tPlaneState& q = *planes[i];
    ASSERT_EQ(r.size(), fields.size());
    EXPECT_NEAR(std::stod(r[0]), q.latitude, 1e-6);
    EXPECT_NEAR(std::stod(r[1]), q.longitude, 1e-6);
    EXPECT_EQ(std::stoul(r[2], nullptr, 16), q.address);
    // tshark gives the flight level in hundreds of feet: 350 stands for 35000.
    EXPECT_EQ(std::stod(r[3]) * 100, q.baroAltitude);
    // The climbing plane has no such item, so its column holds no number to convert.
    if (q.present & PLANE_HAS_GEO_ALT) {
      EXPECT_EQ(std::stod(r[4]), q.geoAltitude);
    }
    EXPECT_EQ(std::stod(r[5]), q.verticalRate);
    EXPECT_NEAR(std::stod(r[6]) * 3600, q.groundSpeed, 0.22);
    EXPECT_NEAR(std::stod(r[7]), q.track, 0.006);
    // The item always has eight characters, so padding is removed before comparing with the
    // shorter callsign.
    std::string ident = r[8];
    while (!ident.empty() && ident.back() == ' ') ident.pop_back();
    EXPECT_EQ(ident, q.callsign);
    // Compared as the plain binary value, 4032 for 0x0FC0, not as the octal digits 7700.
    EXPECT_EQ(std::stoul(r[9]), q.squawk);
    EXPECT_EQ(std::stoul(r[10]), q.nacP);
    EXPECT_EQ(std::stoul(r[11]), q.nic);
    EXPECT_EQ(std::stoul(r[12]), q.mopsVersion);
    EXPECT_NEAR(std::stod(r[13]), 43200.0, 1e-9);
    // Both rates lie within the encodable range, so the range-exceeded flag must be clear.
    EXPECT_EQ(r[14], "0");
  }

  // Category 23 and a FLARM target.
  uint8_t block[ASTERIX_MAX_BLOCK];
  // Needed because the last write above left source 0x01A1 in force.
  asterixSetProtocol(1, 0x0081);
  uint16_t n = asterixCreateReportFrame(block, 1, (uint32_t)s_llNoon, (uint32_t)(s_llNoon >> 32), stampIsUtc);
  // clang-format off
  auto rows23 = nTest::tsharkFields({tBytes(block, block + n)},
                                    {"asterix.023_V1_2_000_VALUE", "asterix.023_V1_2_070_VALUE", "asterix.023_V1_2_010_SIC"},
                                    {"asterix.i023_version:Version 1.2"});
  // clang-format on
  ASSERT_EQ(rows23.size(), 1u);
  EXPECT_EQ(rows23[0], (std::vector<std::string>{"1", "43200", "0x81"}));

  _tFlarmTarget t{};
  t.address = 0x3F00AA;
  t.addressType = 1;
  t.latitude = 475000000;
  t.longitude = -1225000000;
  t.altitude = 500;
  t.climbRate = -254;
  t.groundSpeed = 20;
  t.track = 45;
  n = asterixPlaneFromFlarm(&t, (uint32_t)s_llNoon, (uint32_t)(s_llNoon >> 32), stampIsUtc, block, false, "GLIDER1");
  // clang-format off
  auto rowsFlarm = nTest::tsharkFields({tBytes(block, block + n)},
                                       {"asterix.021_V2_4_131_LAT", "asterix.021_V2_4_131_LON", "asterix.021_V2_4_080_VALUE",
                                        "asterix.021_V2_4_140_VALUE", "asterix.021_V2_4_155_BVR", "asterix.021_V2_4_160_TA",
                                        "asterix.021_V2_4_170_VALUE"},
                                       {"asterix.i021_version:Version 2.4"});
  // clang-format on
  ASSERT_EQ(rowsFlarm.size(), 1u);
  const auto& r = rowsFlarm[0];
  EXPECT_NEAR(std::stod(r[0]), 47.5, 1e-6);
  EXPECT_NEAR(std::stod(r[1]), -122.5, 1e-5);
  EXPECT_EQ(r[2], "0x3f00aa");
  // 500 m is about 1640.4 ft; the tolerance of one 6.25 ft unit absorbs the rounding.
  EXPECT_NEAR(std::stod(r[3]), 1640.5, 6.25);
  EXPECT_EQ(std::stod(r[4]), -500);
  EXPECT_EQ(std::stod(r[5]), 45);
  // The padding is left on here, so the eighth character must be a space.
  EXPECT_EQ(r[6], "GLIDER1 ");
}
