/*
 * Tests the functions that write GDL90 messages, from single field converters and byte stuffing up
 * to complete heartbeat, ownship and traffic frames. Complete messages are written into a guarded
 * buffer and then looked at in two ways: octet by octet with the stuffing removed, and through the
 * detector and tProtoFrame, which should give back the input within the field's step and limits.
 * Checksums are compared with reference implementations and published examples. Offsets into
 * unstuffed content count from the message id at 0, and the two checksum octets stay at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "frame_gdl90.h"
#include "gdl90_reference.h"
#include "gnss_data.h"
#include "proto_asterix.h"
#include "proto_frame.h"
#include "proto_gdl90.h"

using Bytes = std::vector<uint8_t>;

namespace {

constexpr float s_fNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float s_fInf = std::numeric_limits<float>::infinity();

// Writes into a buffer of exactly the size the writer promises, with guard
// octets after it, and checks the guards.
template <typename F>
Bytes write(uint16_t promised, F writer) {
  std::vector<uint8_t> buf(promised + 16, 0xA5);
  const uint16_t n = writer(buf.data());
  EXPECT_LE(n, promised);
  for (size_t i = promised; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xA5) << "overrun at " << i;
  buf.resize(n);
  return buf;
}

Bytes unstuffed(const Bytes& wire) {
  Bytes out;
  // Skips the flag at each end and undoes the stuffing: 0x7D 0x5E becomes 0x5E ^ 0x20 = 0x7E, with
  // the inner ++i consuming the second octet. The checksum stays, so the result is two octets
  // longer than id and data.
  for (size_t i = 1; i + 1 < wire.size(); ++i) out.push_back(wire[i] == 0x7D ? uint8_t(wire[++i] ^ 0x20) : wire[i]);
  return out;
}

tProtoFrame decode(const Bytes& wire) {
  _tGdl90Detector st{};
  // The opening flag goes in first and its result is ignored. The loop then stops at the first
  // nonzero result, which must be 1 and come with a rawLength covering the whole wire, so a frame
  // that ends early fails here.
  gdl90DetectFrame(wire[0], &st);
  int r = 0;
  size_t i = 1;
  while (r == 0 && i < wire.size()) r = gdl90DetectFrame(wire[i++], &st);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(st.rawLength, wire.size());
  return tProtoFrame(nGdl90::tFrame(wire.data(), wire.size()));
}

}  // namespace

TEST(Gdl90Writer, ReproducesPublicHeartbeat) {
  gdl90Init();
  const uint8_t data[] = {0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02};
  // clang-format off
  const Bytes wire = write(gdl90FrameSizeFor(6), [&](uint8_t* out) { return gdl90CreateMessageOfType(out, data, 6, 0); });
  // clang-format on
  EXPECT_EQ(wire, (Bytes{0x7E, 0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02, 0xB3, 0x8B, 0x7E}));
}

TEST(Gdl90Writer, FcsMatchesCrcmod) {
  gdl90Init();
  std::mt19937 rng(115);
  std::vector<Bytes> messages;
  for (size_t len : {0u, 1u, 2u, 5u, 28u, 256u}) {
    Bytes m(len);
    for (auto& b : m) b = uint8_t(rng());
    messages.push_back(m);
  }
  const auto ref = nTest::gdl90CrcmodFcs(messages);
  if (!ref) GTEST_SKIP() << "no python3 with crcmod";
  ASSERT_EQ(ref->size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(gdl90CrcCompute(messages[i].data(), unsigned(messages[i].size())), (*ref)[i]) << messages[i].size();
}

TEST(Gdl90Writer, StuffingAndFraming) {
  uint8_t two[2];
  EXPECT_EQ(gdl90EncodeByte(0x7E, two), 2);
  EXPECT_EQ(Bytes(two, two + 2), (Bytes{0x7D, 0x5E}));
  EXPECT_EQ(gdl90EncodeByte(0x7D, two), 2);
  EXPECT_EQ(Bytes(two, two + 2), (Bytes{0x7D, 0x5D}));
  EXPECT_EQ(gdl90EncodeByte(0x5E, two), 1);
  EXPECT_EQ(two[0], 0x5E);

  const uint8_t in[] = {0x01, 0x7E, 0x7D, 0x02};
  uint8_t buf[16] = {};
  // Writing starts at buf + 1 to leave room for the opening flag. Two of the four octets are
  // escaped, so 4 become 6, and the flags on both sides make 8.
  const uint16_t n = gdl90StuffBytes(in, buf + 1, 4);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(gdl90FrameMessage(buf, n), 8);
  EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{0x7E, 0x01, 0x7D, 0x5E, 0x7D, 0x5D, 0x02, 0x7E}));

  // Ident and checksum in place, as the message builder uses them.
  uint8_t msg[16];
  const uint8_t hb[] = {0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02};
  EXPECT_EQ(gdl90AppendIdent(hb, msg, 6, 0x00), 7);
  EXPECT_EQ(gdl90AppendChecksum(msg, msg, 7), 9);
  EXPECT_EQ(Bytes(msg, msg + 9), (Bytes{0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02, 0xB3, 0x8B}));
}

TEST(Gdl90Writer, MessageLengthBound) {
  // Worst case: every octet stuffed. 253 data octets is the most accepted.
  const Bytes flags(254, 0x7E);
  // clang-format off
  const Bytes wire = write(gdl90FrameSizeFor(253), [&](uint8_t* out) { return gdl90CreateMessageOfType(out, flags.data(), 253, 0x7E); });
  // clang-format on
  EXPECT_GE(wire.size(), 2u * 254 + 2);
  // 253 data octets and the ident make 254, plus 2 for the checksum. On the wire the 254 double to
  // 508, the flags add 2, and the checksum takes 2 to 4 depending on its own stuffing, hence the
  // lower bound above.
  EXPECT_EQ(unstuffed(wire).size(), 256u);
  EXPECT_LE(gdl90FrameSizeFor(253), gdl90MaxFrameSize);

  uint8_t out[gdl90MaxFrameSize + 8];
  std::memset(out, 0xA5, sizeof out);
  EXPECT_EQ(gdl90CreateMessageOfType(out, flags.data(), 254, 0), 0);
  // This length is far beyond the 254 octets behind the pointer, so the refusal has to come before
  // the data is read.
  EXPECT_EQ(gdl90CreateMessageOfType(out, flags.data(), 0xFFFF, 0), 0);
  EXPECT_EQ(out[0], 0xA5);  // refused input writes nothing
}

// Out-of-range and infinite inputs stop at the nearest limit, except tracks, which wrap, with
// infinity giving 0. NaN has its own result per field: 0 for angles, 0xFFF for altitude and
// horizontal speed, 0x800 for vertical rate. That leaves 4094 as the highest real altitude and
// speed code.
TEST(Gdl90Writer, Converters) {
  // Latitude and longitude are 24-bit two's complement in steps of 180 / 2^23 degrees: 45 gives
  // 2^21 = 0x200000, and -45 gives 0x1000000 - 0x200000 = 0xE00000. Longitude 180 and -180 share
  // 0x800000. Tracks use 256 steps per turn: 359 * 256 / 360 = 255.3 is cut to 255, and -45 is 315
  // degrees, so 224.
  const struct {
    const char* name;
    // Altitude is (feet + 1000) / 25, so 5000 ft, or 1524 m, gives 240. Vertical rate counts steps
    // of 64 ft/min, limited to 509 either way: 40000 / 64 = 625 becomes 0x1FD, and -509 is 0x1000
    // - 0x1FD = 0xE03.
    uint32_t got, expected;
  } cases[] = {
      {"lat 45", gdl90MakeLatitude(45.0f), 0x200000},
      {"lat -45", gdl90MakeLatitude(-45.0f), 0xE00000},
      {"lat 91 limited", gdl90MakeLatitude(91.0f), 0x400000},
      {"lat -1000 limited", gdl90MakeLatitude(-1000.0f), 0xC00000},
      {"lat NaN", gdl90MakeLatitude(s_fNaN), 0},
      {"lat inf", gdl90MakeLatitude(s_fInf), 0x400000},
      {"lon 180", gdl90MakeLongitude(180.0f), 0x800000},
      {"lon -180", gdl90MakeLongitude(-180.0f), 0x800000},
      {"lon 90", gdl90MakeLongitude(90.0f), 0x400000},
      {"lon -inf", gdl90MakeLongitude(-s_fInf), 0x800000},
      {"alt ft -1000", gdl90MakeAltitudeFromFeet(-1000), 0},
      {"alt ft 5000", gdl90MakeAltitudeFromFeet(5000), 240},
      {"alt ft 101350", gdl90MakeAltitudeFromFeet(101350), 4094},
      {"alt ft 200000", gdl90MakeAltitudeFromFeet(200000), 4094},
      {"alt ft -1025 held at 0", gdl90MakeAltitudeFromFeet(-1025), 0},
      {"alt ft -1e30 held at 0", gdl90MakeAltitudeFromFeet(-1e30f), 0},
      {"alt ft inf", gdl90MakeAltitudeFromFeet(s_fInf), 4094},
      {"alt ft NaN invalid", gdl90MakeAltitudeFromFeet(s_fNaN), 0xFFF},
      {"alt m 0", gdl90MakeAltitude(0), 40},
      {"alt m 1524", gdl90MakeAltitude(1524), 240},
      {"alt m -500 held at 0", gdl90MakeAltitude(-500), 0},
      {"alt m 40000", gdl90MakeAltitude(40000), 4094},
      {"alt m NaN invalid", gdl90MakeAltitude(s_fNaN), 0xFFF},
      {"track 45", gdl90MakeTrackFromDeg(45), 32},
      {"track 180", gdl90MakeTrackFromDeg(180), 128},
      {"track 359", gdl90MakeTrackFromDeg(359), 255},
      {"track 360", gdl90MakeTrackFromDeg(360), 0},
      {"track -45", gdl90MakeTrackFromDeg(-45), 224},
      {"track 720045", gdl90MakeTrackFromDeg(720045), 32},
      {"track NaN", gdl90MakeTrackFromDeg(s_fNaN), 0},
      {"track inf", gdl90MakeTrackFromDeg(s_fInf), 0},
      {"speed 123.9", gdl90MakeHorizontalVelocity(123.9f), 123},
      {"speed 4094", gdl90MakeHorizontalVelocity(4094), 4094},
      {"speed 5000", gdl90MakeHorizontalVelocity(5000), 4094},
      {"speed -5 held at 0", gdl90MakeHorizontalVelocity(-5), 0},
      {"speed -inf held at 0", gdl90MakeHorizontalVelocity(-s_fInf), 0},
      {"speed NaN not available", gdl90MakeHorizontalVelocity(s_fNaN), 0xFFF},
      {"vrate -64", gdl90MakeVerticalVelocity(-64), 0xFFF},
      {"vrate 63", gdl90MakeVerticalVelocity(63), 0},
      {"vrate 64", gdl90MakeVerticalVelocity(64), 1},
      {"vrate 40000", gdl90MakeVerticalVelocity(40000), 0x1FD},
      {"vrate -40000", gdl90MakeVerticalVelocity(-40000), 0xE03},
      {"vrate NaN not available", gdl90MakeVerticalVelocity(s_fNaN), 0x800},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(Gdl90Writer, HeartbeatRoundTrip) {
  // The time has 17 bits, and its top bit travels in the high bit of status2. 69136 is 0x10E10, so
  // status2 is 0x81; 53467 is 0xD0DB, so it is 0x01. 0x1FFFF is the largest value that fits. The
  // high bit of status1 follows the position flag, and the low bit of status2 the UTC flag.
  const struct {
    uint32_t time;
    bool position, utc;
    uint8_t status1, status2;
    bool valid;
  } cases[] = {
      {69136, true, true, 0x81, 0x81, true},
      {53467, false, true, 0x01, 0x01, true},
      {0x1FFFF, true, true, 0x81, 0x81, true},
      {3600, true, false, 0x81, 0x00, false},  // no UTC: no time to take
  };
  for (const auto& c : cases) {
    // 20 is the worst case for 9 octets: each one stuffed, plus two flags.
    const Bytes wire = write(20, [&](uint8_t* out) { return gdl90CreateHeartbeatMsg(out, c.time, c.position, c.utc); });
    const Bytes m = unstuffed(wire);
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(m[1], c.status1) << c.time;
    EXPECT_EQ(m[2], c.status2) << c.time;
    EXPECT_EQ(m[5], 0);
    EXPECT_EQ(m[6], 0);
    const tProtoFrame f = decode(wire);
    EXPECT_EQ(f.m_valid, c.valid) << c.time;
    if (c.valid) {
      EXPECT_EQ(f.m_kind, tProtoFrame::kindTime);
      EXPECT_EQ(f.m_time, int32_t(c.time));
    }
  }
}

TEST(Gdl90Writer, OwnshipGeometricAltitude) {
  // The field is a signed 16-bit count of 5 ft steps, high octet first. 1004.9 / 5 = 200.98 is cut
  // to 200 = 0xC8, and -100 / 5 = -20 is 0xFFEC. The count is limited to 32767 (163835 ft) and
  // -32768, and NaN gives 0.
  const struct {
    float feet;
    uint8_t hi, lo;
  } cases[] = {
      // clang-format off
      {1000, 0x00, 0xC8}, {1004.9f, 0x00, 0xC8}, {-100, 0xFF, 0xEC}, {163835, 0x7F, 0xFF},
      {1e9f, 0x7F, 0xFF}, {-1e9f, 0x80, 0x00}, {s_fNaN, 0x00, 0x00}, {-s_fInf, 0x80, 0x00},
      // clang-format on
  };
  for (const auto& c : cases) {
    const Bytes wire = write(16, [&](uint8_t* out) { return gdl90CreateOwnshipGeometricAltMsg(c.feet, out); });
    const Bytes m = unstuffed(wire);
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 5), (Bytes{0x0B, c.hi, c.lo, 0x7F, 0xFF})) << c.feet;
    EXPECT_EQ(m[5] | (m[6] << 8), nTest::gdl90DivisionFcs(Bytes(m.begin(), m.begin() + 5)));
    // Passes the detector as an accepted id, yet carries no frame record.
    EXPECT_FALSE(decode(wire).m_valid);
  }
}

TEST(Gdl90Writer, OwnshipReportRoundTrip) {
  _tGnssData gnss{};
  // The track comes from the GNSS record, not the ownship state; 45 degrees is 32 of 256 steps,
  // checked at octet 17.
  gnss.m_track = 45.0f;
  // Altitude goes in as metres and comes back as feet: 1524 m is 5000 ft. In the second case
  // longitude 200 is limited to 180, whose 24-bit pattern reads back as -180, and -2000 m is held
  // at -1000 ft. In the third, NaN coordinates become zeros with a zero NIC, which decode as
  // unset.
  const struct {
    _tOwnshipState own;
    double lat, lon, alt;  // NaN: unset after decoding
  } cases[] = {
      {{0x2, 0x1, 44.90708f, -122.99488f, 1524.0f, 0x9, 10, 9}, 44.90708, -122.99488, 5000},
      {{0xF, 0xF, 91.0f, 200.0f, -2000.0f, 0xF, 0xF, 0xF}, 90.0, -180.0, -1000},
      {{0, 0, s_fNaN, s_fNaN, s_fNaN, 0, 0, 0}, NAN, NAN, NAN},
  };
  for (const auto& c : cases) {
    const Bytes wire = write(62, [&](uint8_t* out) { return gdl90CreateOwnshipReportMsg(out, &c.own, &gnss); });
    const Bytes m = unstuffed(wire);
    ASSERT_EQ(m.size(), 30u);
    EXPECT_EQ(m[0], 10);
    EXPECT_EQ(m[1], uint8_t(((c.own.alertStatus & 0xF) << 4) | (c.own.addressType & 0xF)));
    EXPECT_EQ(Bytes(m.begin() + 2, m.begin() + 5), Bytes(3, 0));
    EXPECT_EQ(m[12] & 0x0F, c.own.misc & 0x0F);
    EXPECT_EQ(m[13], uint8_t(((c.own.nic & 0xF) << 4) | (c.own.nacp & 0xF)));
    EXPECT_EQ(m[17], 32);
    EXPECT_EQ(Bytes(m.begin() + 14, m.begin() + 17), Bytes(3, 0));  // no velocities
    const tProtoFrame f = decode(wire);
    EXPECT_TRUE(f.m_valid);
    EXPECT_EQ(f.m_kind, tProtoFrame::kindOwnPosition);
    // One step of the 24-bit angle, about 0.0000215 degrees; the result may be off by no more than
    // that.
    const double lsb = 180.0 / 8388608.0;
    if (std::isnan(c.lat)) {
      EXPECT_FALSE(f.m_position.isValid());
    } else {
      EXPECT_NEAR(f.m_position.m_lat, c.lat, lsb);
      EXPECT_NEAR(f.m_position.m_lon, c.lon, lsb);
    }
    if (std::isnan(c.alt)) {
      EXPECT_TRUE(std::isnan(f.m_baroAlt));
    } else {
      EXPECT_NEAR(f.m_baroAlt, c.alt, 25);
    }
  }
}

namespace {

// Baseline aircraft for the traffic tests. Altitudes, speed, rate and track lie exactly on the
// steps of their fields, for example (5200 + 1000) / 25 = 248, so the round trip can compare them
// for equality. A value between two steps would break those checks.
_tPlaneState fullPlane() {
  _tPlaneState p{};
  p.address = 0xAB4549;
  p.present = PLANE_HAS_BARO_ALT | PLANE_HAS_GEO_ALT | PLANE_HAS_POSITION | PLANE_HAS_TRACK | PLANE_HAS_CALLSIGN |
              PLANE_HAS_GROUND_SPEED | PLANE_HAS_VRATE;
  p.baroAltitude = 5000;
  p.geoAltitude = 5200;
  p.latitude = 44.90708f;
  p.longitude = -122.99488f;
  p.track = 45.0f;
  p.groundSpeed = 123.0f;
  p.verticalRate = 64;
  std::strcpy(p.callsign, "N825V");
  p.emitterCategory = 1;
  p.nic = 10;
  p.nacP = 9;
  return p;
}

}  // namespace

TEST(Gdl90Writer, TrafficReportOfThePublicExample) {
  // With barometric altitude first, the writer reproduces the public
  // example's content octet for octet.
  const _tPlaneState p = fullPlane();
  const Bytes wire = write(62, [&](uint8_t* out) { return gdl90CreateTrafficReportMsg(out, &p, 1); });
  // 0x14 is the id and AB 45 49 the address. 0F 09 is altitude code 240 (5000 ft) with misc 9, A9
  // is NIC 10 and NACp 9, and 07 B0 01 is speed 123 and rate 1 (64 ft/min). 20 is track 32 (45
  // degrees), followed by emitter category 1 and the callsign padded with spaces to eight.
  const Bytes example = {0x14, 0x00, 0xAB, 0x45, 0x49, 0x1F, 0xEF, 0x15, 0xA8, 0x89, 0x78, 0x0F, 0x09, 0xA9,
                         0x07, 0xB0, 0x01, 0x20, 0x01, 0x4E, 0x38, 0x32, 0x35, 0x56, 0x20, 0x20, 0x20, 0x00};
  const Bytes m = unstuffed(wire);
  ASSERT_EQ(m.size(), 30u);
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 28), example);
  EXPECT_EQ(wire, nTest::gdl90Wire(example));
}

TEST(Gdl90Writer, TrafficReportRoundTrip) {
  const double nan = std::nan("");
  auto with = [](auto change) {
    _tPlaneState p = fullPlane();
    change(p);
    return p;
  };
  const struct {
    const char* name;
    _tPlaneState plane;
    // 0 prefers the geometric altitude and 1 the barometric; when the preferred one is not flagged
    // present, the other is sent.
    int altitudeSource;
    const char* id;
    double alt, gs, vs, track;
    const char* callsign;
    // Low four bits of octet 12. Without a track the lowest bit drops out, turning 9 into 8, and
    // the track decodes as NaN.
    uint8_t misc;
  } cases[] = {
      // clang-format off
      {"geometric first", fullPlane(), 0, "AB4549", 5200, 123, 64, 45, "N825V", 9},
      {"barometric first", fullPlane(), 1, "AB4549", 5000, 123, 64, 45, "N825V", 9},
      {"only barometric", with([](_tPlaneState& p) { p.present &= ~PLANE_HAS_GEO_ALT; }), 0, "AB4549", 5000, 123, 64, 45, "N825V", 9},
      {"only geometric", with([](_tPlaneState& p) { p.present &= ~PLANE_HAS_BARO_ALT; }), 1, "AB4549", 5200, 123, 64, 45, "N825V", 9},
      {"no altitude", with([](_tPlaneState& p) { p.present &= ~(PLANE_HAS_GEO_ALT | PLANE_HAS_BARO_ALT); }), 0, "AB4549", nan, 123, 64, 45, "N825V", 9},
      {"below -1000 ft", with([](_tPlaneState& p) { p.geoAltitude = -5000; }), 0, "AB4549", -1000, 123, 64, 45, "N825V", 9},
      {"stuffed address", with([](_tPlaneState& p) { p.address = 0x7E7D00; }), 0, "7E7D00", 5200, 123, 64, 45, "N825V", 9},
      {"no track", with([](_tPlaneState& p) { p.present &= ~PLANE_HAS_TRACK; }), 0, "AB4549", 5200, 123, 64, nan, "N825V", 8},
      {"no speed", with([](_tPlaneState& p) { p.present &= ~PLANE_HAS_GROUND_SPEED; }), 0, "AB4549", 5200, nan, 64, 45, "N825V", 9},
      {"negative speed", with([](_tPlaneState& p) { p.groundSpeed = -20; }), 0, "AB4549", 5200, 0, 64, 45, "N825V", 9},
      {"no vertical rate", with([](_tPlaneState& p) { p.present &= ~PLANE_HAS_VRATE; }), 0, "AB4549", 5200, 123, nan, 45, "N825V", 9},
      {"descent", with([](_tPlaneState& p) { p.verticalRate = -1280; }), 0, "AB4549", 5200, 123, -1280, 45, "N825V", 9},
      {"long callsign", with([](_tPlaneState& p) { std::strcpy(p.callsign, "ABCDEFGHIJ"); }), 0, "AB4549", 5200, 123, 64, 45, "ABCDEFGH", 9},
      {"unterminated callsign", with([](_tPlaneState& p) { std::memset(p.callsign, 'X', sizeof p.callsign); }), 0, "AB4549", 5200, 123, 64, 45, "XXXXXXXX", 9},
      {"no callsign", with([](_tPlaneState& p) { p.present &= ~PLANE_HAS_CALLSIGN; }), 0, "AB4549", 5200, 123, 64, 45, "", 9},
      {"address above 24 bits", with([](_tPlaneState& p) { p.address = 0xFFABCDEF; }), 0, "ABCDEF", 5200, 123, 64, 45, "N825V", 9},
      // clang-format on
  };
  // NaN is not equal to itself, so a missing value needs its own test.
  auto same = [](double expected, double got) { return std::isnan(expected) ? std::isnan(got) : expected == got; };
  for (const auto& c : cases) {
    // clang-format off
    const Bytes wire = write(62, [&](uint8_t* out) { return gdl90CreateTrafficReportMsg(out, &c.plane, c.altitudeSource); });
    // clang-format on
    const Bytes m = unstuffed(wire);
    ASSERT_EQ(m.size(), 30u) << c.name;
    EXPECT_EQ(m[12] & 0x0F, c.misc) << c.name;
    // The emitter category is sent only along with a callsign; otherwise the octet is 0 although
    // the plane has 1.
    EXPECT_EQ(m[18], (c.plane.present & PLANE_HAS_CALLSIGN) ? 1 : 0) << c.name;
    const tProtoFrame f = decode(wire);
    EXPECT_TRUE(f.m_valid) << c.name;
    EXPECT_EQ(f.m_kind, tProtoFrame::kindAircraft) << c.name;
    EXPECT_EQ(f.m_id, c.id) << c.name;
    EXPECT_NEAR(f.m_position.m_lat, 44.90708, 180.0 / 8388608.0) << c.name;
    EXPECT_NEAR(f.m_position.m_lon, -122.99488, 180.0 / 8388608.0) << c.name;
    EXPECT_TRUE(same(c.alt, f.m_baroAlt)) << c.name << " " << f.m_baroAlt;
    EXPECT_TRUE(same(c.gs, f.m_groundSpeed)) << c.name << " " << f.m_groundSpeed;
    EXPECT_TRUE(same(c.vs, f.m_verticalRate)) << c.name << " " << f.m_verticalRate;
    EXPECT_TRUE(same(c.track, f.m_track)) << c.name << " " << f.m_track;
    EXPECT_EQ(f.m_callsign, c.callsign) << c.name;
  }

  // Without a position the position octets and NIC/NACp are zero, which
  // a reader takes as no position.
  _tPlaneState p = fullPlane();
  p.present &= ~PLANE_HAS_POSITION;
  const Bytes wire = write(62, [&](uint8_t* out) { return gdl90CreateTrafficReportMsg(out, &p, 0); });
  const Bytes m = unstuffed(wire);
  EXPECT_EQ(Bytes(m.begin() + 5, m.begin() + 11), Bytes(6, 0));
  EXPECT_EQ(m[13], 0);
  EXPECT_FALSE(decode(wire).m_position.isValid());
}

TEST(Gdl90Writer, ExtremeInputsStayInTheirFields) {
  // Run under the sanitizers: no undefined conversion, no overrun.
  const float extremes[] = {s_fNaN, s_fInf, -s_fInf, 3.4e38f, -3.4e38f, -0.0f};
  for (float v : extremes) {
    _tPlaneState p = fullPlane();
    // The present flags stay set, so these fields are converted rather than left out as missing.
    p.latitude = p.longitude = p.track = p.groundSpeed = v;
    p.baroAltitude = p.geoAltitude = p.verticalRate = INT32_MIN;
    p.nic = p.nacP = 0xFF;
    p.emitterCategory = 0xFF;
    const Bytes t = write(62, [&](uint8_t* out) { return gdl90CreateTrafficReportMsg(out, &p, 0); });
    EXPECT_EQ(unstuffed(t).size(), 30u);
    EXPECT_TRUE(decode(t).m_valid);

    _tOwnshipState own{0xFFFFFFFF, 0xFFFFFFFF, v, v, v, 0xFF, 0xFF, 0xFF};
    _tGnssData gnss{};
    gnss.m_track = v;
    const Bytes o = write(62, [&](uint8_t* out) { return gdl90CreateOwnshipReportMsg(out, &own, &gnss); });
    EXPECT_EQ(unstuffed(o).size(), 30u);
    EXPECT_TRUE(decode(o).m_valid);
  }
  _tPlaneState p = fullPlane();
  p.baroAltitude = p.geoAltitude = p.verticalRate = INT32_MAX;
  const tProtoFrame f = decode(write(62, [&](uint8_t* out) { return gdl90CreateTrafficReportMsg(out, &p, 0); }));
  // The top altitude code is 4094, and 4094 * 25 - 1000 = 101350 ft. The vertical rate stops at
  // 509 steps, or 32576 ft/min.
  EXPECT_EQ(f.m_baroAlt, 101350);
  EXPECT_EQ(f.m_verticalRate, 509 * 64);
}
