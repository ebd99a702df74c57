/*
 * Checks GDL 90 reception in the order the data takes: gdl90DetectFrame finds a frame in the octet
 * stream, tFrame removes the stuffing and verifies the FCS, and tProtoFrame turns the result into
 * a record. Detection looks at flags, ids, escapes and length but not at the FCS, so a detected
 * frame may still give an invalid record. Expected values come from published examples,
 * hand-computed scales and, where python3 with crcmod is present, a second FCS implementation. The
 * last test sends damaged streams through all three stages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "frame_gdl90.h"
#include "gdl90_reference.h"
#include "proto_frame.h"
#include "proto_gdl90.h"

using nGdl90::tFrame;
using Bytes = std::vector<uint8_t>;

namespace {

// Feeds octets as the stream framer does: the first result is ignored, then
// octets until a non-zero result. Returns that result and the octets fed.
std::pair<int, size_t> detect(const Bytes& wire, _tGdl90Detector* st) {
  *st = {};
  gdl90DetectFrame(wire[0], st);
  for (size_t i = 1; i < wire.size(); ++i) {
    const int r = gdl90DetectFrame(wire[i], st);
    if (r != 0) return {r, i + 1};
  }
  return {0, wire.size()};
}

tProtoFrame decodeWire(const Bytes& wire) { return tProtoFrame(tFrame(wire.data(), wire.size())); }

// The traffic report example of the public GDL 90 interface document, without FCS: address
// octal 52642511, 44.90708 N 122.99488 W, 5000 ft, airborne true track,
// NIC 10 NACp 9, 123 kt, +64 ft/min, 45 degrees, light aircraft, "N825V".
const Bytes s_trafficExample = {0x14, 0x00, 0xAB, 0x45, 0x49, 0x1F, 0xEF, 0x15, 0xA8, 0x89, 0x78, 0x0F, 0x09, 0xA9,
                                0x07, 0xB0, 0x01, 0x20, 0x01, 0x4E, 0x38, 0x32, 0x35, 0x56, 0x20, 0x20, 0x20, 0x00};

// The defaults repeat the traffic example above, so a test names just the fields it changes.
// Values are raw field contents, not units: altitude 0x0F0 is 240 * 25 - 1000 = 5000 ft, and track
// 0x20 is 32 * 360 / 256 = 45 degrees. The callsign must have at least eight characters, padded
// with spaces, because report() copies exactly eight.
struct tReportFields {
  uint32_t latRaw = 0x1FEF15, lonRaw = 0xA88978, altRaw = 0x0F0;
  uint8_t misc = 9, nic = 10;
  uint32_t hVel = 123, vVel = 1;
  uint8_t track = 0x20;
  const char* callsign = "N825V   ";
  uint8_t id = 20;
};

// A report message built field by field (octet 0 = message id).
Bytes report(const tReportFields& f) {
  Bytes m(28, 0);
  m[0] = f.id;
  m[2] = 0xAB, m[3] = 0x45, m[4] = 0x49;
  // clang-format off
  auto put24 = [&](size_t at, uint32_t v) { m[at] = uint8_t(v >> 16), m[at + 1] = uint8_t(v >> 8), m[at + 2] = uint8_t(v); };
  // clang-format on
  put24(5, f.latRaw);
  put24(8, f.lonRaw);
  m[11] = uint8_t(f.altRaw >> 4);
  m[12] = uint8_t((f.altRaw << 4) | f.misc);
  m[13] = uint8_t(f.nic << 4);
  m[14] = uint8_t(f.hVel >> 4);
  m[15] = uint8_t((f.hVel << 4) | ((f.vVel >> 8) & 0xF));
  m[16] = uint8_t(f.vVel);
  m[17] = f.track;
  m[18] = 1;
  std::memcpy(&m[19], f.callsign, 8);
  return m;
}

}  // namespace

TEST(Gdl90Decoder, PublicHeartbeatExample) {
  const Bytes wire = {0x7E, 0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02, 0xB3, 0x8B, 0x7E};
  _tGdl90Detector st;
  EXPECT_EQ(detect(wire, &st), std::make_pair(1, wire.size()));
  EXPECT_EQ(st.rawLength, wire.size());

  // Built without a length, the frame has to find its end by the closing flag.
  const tFrame frame(wire.data());
  EXPECT_TRUE(frame.m_fcsOk);
  EXPECT_EQ(frame.m_type, tFrame::typeHeartbeat);
  const tProtoFrame f(frame);
  EXPECT_TRUE(f.m_valid);
  EXPECT_EQ(f.m_kind, tProtoFrame::kindTime);
  // The time stamp has its low octet first: 0xDB, 0xD0 is 0xD0DB = 53467 seconds.
  EXPECT_EQ(f.m_time, 53467);
}

TEST(Gdl90Decoder, PublicTrafficExample) {
  // The FCS here comes from bitwise division; crcmod confirms it.
  if (auto ref = nTest::gdl90CrcmodFcs({s_trafficExample})) {
    ASSERT_EQ(ref->size(), 1u);
    EXPECT_EQ((*ref)[0], nTest::gdl90DivisionFcs(s_trafficExample));
  }
  const Bytes wire = nTest::gdl90Wire(s_trafficExample);
  _tGdl90Detector st;
  EXPECT_EQ(detect(wire, &st).first, 1);
  EXPECT_EQ(st.rawLength, wire.size());

  const tFrame frame(wire.data());
  EXPECT_TRUE(frame.m_fcsOk);
  // The leading zero makes this an octal constant, equal to 0xAB4549.
  EXPECT_EQ(frame.m_timeOrAddress, 052642511u);
  EXPECT_EQ(frame.m_emitterCategory, 1u);
  EXPECT_TRUE(frame.m_airborne);
  const tProtoFrame f(frame);
  EXPECT_TRUE(f.m_valid);
  EXPECT_EQ(f.m_kind, tProtoFrame::kindAircraft);
  EXPECT_EQ(f.m_id, "AB4549");
  EXPECT_EQ(f.m_idType, tProtoFrame::idIcao);
  // One step of a signed 24-bit coordinate, about 0.0000215 degrees. The expected decimals are
  // themselves rounded, hence the allowance of one and a half steps.
  const double lsb = 180.0 / 8388608.0;
  EXPECT_NEAR(f.m_position.m_lat, 44.90708, 1.5 * lsb);
  EXPECT_NEAR(f.m_position.m_lon, -122.99488, 1.5 * lsb);
  EXPECT_EQ(f.m_baroAlt, 5000);
  EXPECT_TRUE(std::isnan(f.m_geoAlt));
  EXPECT_EQ(f.m_groundSpeed, 123);
  EXPECT_EQ(f.m_verticalRate, 64);
  EXPECT_EQ(f.m_track, 45);
  EXPECT_EQ(f.m_callsign, "N825V");
  EXPECT_EQ(f.m_emitterCategory, INT_MIN);  // not carried
}

TEST(Gdl90Decoder, FcsAgreesWithCrcmodOnRandomMessages) {
  std::mt19937 rng(90);
  std::vector<Bytes> messages;
  // The longest message, 98 octets, reaches the limit of 100 unstuffed octets once the two FCS
  // octets are added.
  for (size_t len : {1u, 2u, 3u, 7u, 28u, 60u, 98u}) {
    for (int k = 0; k < 4; ++k) {
      Bytes m(len);
      for (auto& b : m) b = uint8_t(rng());
      messages.push_back(m);
    }
  }
  const auto ref = nTest::gdl90CrcmodFcs(messages);
  if (!ref) GTEST_SKIP() << "no python3 with crcmod";
  ASSERT_EQ(ref->size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    // The decoder's check passes exactly when the appended FCS is crcmod's.
    Bytes body = messages[i];
    // The FCS goes out low octet first and is stuffed like the data, so it is appended before the
    // loop below escapes flags and escapes.
    body.push_back(uint8_t((*ref)[i] & 0xFF));
    body.push_back(uint8_t((*ref)[i] >> 8));
    Bytes wire{0x7E};
    for (uint8_t b : body) {
      if (b == 0x7D || b == 0x7E) {
        wire.insert(wire.end(), {0x7D, uint8_t(b ^ 0x20)});
      } else {
        wire.push_back(b);
      }
    }
    wire.push_back(0x7E);
    EXPECT_TRUE(tFrame(wire.data(), wire.size()).m_fcsOk) << i;
    wire[1] ^= 0x01;
    // Flipping the bit may turn the octet into a flag or an escape. That would change the framing
    // and not just a value, so those results are left out.
    if (wire[1] != 0x7E && wire[1] != 0x7D) {
      EXPECT_FALSE(tFrame(wire.data(), wire.size()).m_fcsOk) << i;
    }
  }
}

TEST(Gdl90Detector, Sequences) {
  Bytes hundred{0x7E, 0x0B};
  hundred.insert(hundred.end(), 99, 0x11);  // id + 99 = 100 unstuffed octets
  // Both longer variants are copied before the closing flag is added to hundred; a flag inside
  // them would end the frame before octet 101 arrives.
  Bytes hundredOne = hundred;
  hundredOne.push_back(0x11);
  Bytes hundredOneStuffed = hundred;
  hundredOneStuffed.insert(hundredOneStuffed.end(), {0x7D, 0x5E});
  hundred.push_back(0x7E);

  const struct {
    const char* name;
    Bytes wire;
    int result;
    size_t fed;  // octets fed when the result came
  } cases[] = {
      {"flag flag: second flag is no id", {0x7E, 0x7E, 0x00, 0x7E}, -1, 2},
      {"unknown id", {0x7E, 0x01, 0x00, 0x7E}, -1, 2},
      {"every accepted id", {0x7E, 0x65, 0x00, 0x7E}, 1, 4},
      {"stuffed flag and escape", {0x7E, 0x14, 0x7D, 0x5E, 0x7D, 0x5D, 0x7E}, 1, 7},
      {"escape then other octet", {0x7E, 0x14, 0x7D, 0x41, 0x7E}, -1, 4},
      {"escape then flag", {0x7E, 0x14, 0x7D, 0x7E}, -1, 4},
      {"100 unstuffed octets", hundred, 1, 102},
      {"101st octet plain", hundredOne, -1, 102},
      {"101st octet stuffed", hundredOneStuffed, -1, 103},
      {"incomplete", {0x7E, 0x00, 0x81}, 0, 3},
  };
  for (const auto& c : cases) {
    _tGdl90Detector st;
    // A rejection comes at the octet that breaks the rule. For a stuffed 101st octet that is the
    // second half of the pair: 1 flag + 100 octets + 2 = 103.
    EXPECT_EQ(detect(c.wire, &st), std::make_pair(c.result, c.fed)) << c.name;
    if (c.result == 1) {
      EXPECT_EQ(st.rawLength, c.fed) << c.name;
    }
  }
  // Flag, id, flag is enough for the detector, although it leaves no room for an FCS; the decoder
  // refuses the same octets in a later test.
  for (uint8_t id : {0, 2, 7, 9, 10, 11, 20, 30, 31, 101}) {
    _tGdl90Detector st;
    EXPECT_EQ(detect({0x7E, id, 0x7E}, &st).first, 1) << int(id);
  }
  // The first octet's result carries no meaning, flag or not.
  _tGdl90Detector st{};
  EXPECT_EQ(gdl90DetectFrame(0x7E, &st), -1);
}

TEST(Gdl90Decoder, UnstuffsContent) {
  uint8_t out = 0;
  const uint8_t esc[] = {0x7D, 0x5E}, plain[] = {0x41, 0x7D};
  // The return value is the number of wire octets used: two for an escape pair, one otherwise. The
  // second input has an escape right after its first octet, which must not be touched.
  EXPECT_EQ(gdl90DecodeByte(esc, &out), 2);
  EXPECT_EQ(out, 0x7E);
  EXPECT_EQ(gdl90DecodeByte(plain, &out), 1);
  EXPECT_EQ(out, 0x41);

  // Address 0x7E7D00 goes stuffed and comes back whole.
  Bytes m = report({});
  m[2] = 0x7E, m[3] = 0x7D, m[4] = 0x00;
  const Bytes wire = nTest::gdl90Wire(m);
  // On the wire the address starts at index 3, after the flag, the id and one zero octet. Its
  // three octets have grown to five.
  ASSERT_EQ(Bytes(wire.begin() + 3, wire.begin() + 8), (Bytes{0x7D, 0x5E, 0x7D, 0x5D, 0x00}));
  const tProtoFrame f = decodeWire(wire);
  EXPECT_TRUE(f.m_valid);
  EXPECT_EQ(f.m_id, "7E7D00");
}

TEST(Gdl90Decoder, ReportFieldScales) {
  const double nan = std::nan("");
  // Raw values sit at the ends of each range and at the codes for "no value". Latitude 2^21 is a
  // quarter of 180 degrees, exactly 45, so equality can be tested without a tolerance. Altitude
  // 0xFFE is 4094 * 25 - 1000 = 101350 ft, while 0xFFF means none. Vertical rate is signed in
  // steps of 64 ft/min: 0xFFF is -64, 0x7FF is 131008 and 0x800 means none.
  const struct {
    const char* name;
    tReportFields fields;
    double lat, lon, alt, gs, vs, track;
    const char* callsign;
  } cases[] = {
      {"lat +2^21", {.latRaw = 1u << 21, .lonRaw = 1u << 22}, 45.0, 90.0, 5000, 123, 64, 45, "N825V"},
      {"lat -2^21", {.latRaw = (1u << 24) - (1u << 21)}, -45.0, nan, 5000, 123, 64, 45, "N825V"},
      {"no position", {.latRaw = 0, .lonRaw = 0, .nic = 0}, nan, nan, 5000, 123, 64, 45, "N825V"},
      {"altitude raw 0", {.altRaw = 0}, nan, nan, -1000, 123, 64, 45, "N825V"},
      {"altitude raw FFE", {.altRaw = 0xFFE}, nan, nan, 101350, 123, 64, 45, "N825V"},
      {"altitude invalid", {.altRaw = 0xFFF}, nan, nan, nan, 123, 64, 45, "N825V"},
      {"vertical -1", {.vVel = 0xFFF}, nan, nan, 5000, 123, -64, 45, "N825V"},
      {"vertical none", {.vVel = 0x800}, nan, nan, 5000, 123, nan, 45, "N825V"},
      {"vertical top", {.vVel = 0x7FF}, nan, nan, 5000, 123, 131008, 45, "N825V"},
      {"no horizontal", {.hVel = 0xFFF}, nan, nan, 5000, nan, 64, 45, "N825V"},
      {"horizontal top", {.hVel = 0xFFE}, nan, nan, 5000, 4094, 64, 45, "N825V"},
      {"track type 0", {.misc = 8}, nan, nan, 5000, 123, 64, nan, "N825V"},
      {"track 128 heading", {.misc = 0xB, .track = 128}, nan, nan, 5000, 123, 64, 180, "N825V"},
      {"callsign N123", {.callsign = "N123    "}, nan, nan, 5000, 123, 64, 45, "N123"},
      {"full callsign", {.callsign = "ABCDEFGH"}, nan, nan, 5000, 123, 64, 45, "ABCDEFGH"},
      {"inner space kept", {.callsign = "AB CD   "}, nan, nan, 5000, 123, 64, 45, "AB CD"},
  };
  // NaN never equals itself, so an expected "not set" needs its own test.
  auto same = [](double expected, double got) { return std::isnan(expected) ? std::isnan(got) : expected == got; };
  for (const auto& c : cases) {
    const tProtoFrame f = decodeWire(nTest::gdl90Wire(report(c.fields)));
    EXPECT_TRUE(f.m_valid) << c.name;
    // NaN in the table: position not looked at, except where it must be unset.
    if (c.fields.nic == 0) {
      EXPECT_FALSE(f.m_position.isValid()) << c.name;
    } else {
      if (!std::isnan(c.lat)) {
        EXPECT_EQ(f.m_position.m_lat, c.lat) << c.name;
      }
      if (!std::isnan(c.lon)) {
        EXPECT_EQ(f.m_position.m_lon, c.lon) << c.name;
      }
    }
    EXPECT_TRUE(same(c.alt, f.m_baroAlt)) << c.name << " " << f.m_baroAlt;
    EXPECT_TRUE(same(c.gs, f.m_groundSpeed)) << c.name << " " << f.m_groundSpeed;
    EXPECT_TRUE(same(c.vs, f.m_verticalRate)) << c.name << " " << f.m_verticalRate;
    EXPECT_TRUE(same(c.track, f.m_track)) << c.name << " " << f.m_track;
    EXPECT_EQ(f.m_callsign, c.callsign) << c.name;
  }
}

TEST(Gdl90Decoder, OwnshipTakesOnlyPositionAndAltitude) {
  // The message carries the same speed, track and callsign as a traffic report, so the empty
  // fields below come from the id alone.
  const tProtoFrame f = decodeWire(nTest::gdl90Wire(report({.id = 10})));
  EXPECT_TRUE(f.m_valid);
  EXPECT_EQ(f.m_kind, tProtoFrame::kindOwnPosition);
  EXPECT_NEAR(f.m_position.m_lat, 44.90707, 1e-4);
  EXPECT_EQ(f.m_baroAlt, 5000);
  EXPECT_TRUE(f.m_id.empty());
  EXPECT_TRUE(f.m_callsign.empty());
  EXPECT_TRUE(std::isnan(f.m_groundSpeed));
  EXPECT_TRUE(std::isnan(f.m_track));
}

TEST(Gdl90Decoder, UndecodableMessagesGiveInvalidRecords) {
  Bytes bad = nTest::gdl90Wire(s_trafficExample);
  // Index 10 on the wire is data octet 9, and 0x89 turns into 0x8D. That is neither flag nor
  // escape, so the framing stays intact and only the FCS fails.
  bad[10] ^= 0x04;  // one altered data octet
  // The third octet has its lowest bit clear, while the heartbeats that decode have it set, as in
  // 0x41 and 0x81.
  Bytes noUtc = nTest::gdl90Wire({0x00, 0x01, 0x00, 0x10, 0x0E, 0x00, 0x00});
  Bytes shortHeartbeat = nTest::gdl90Wire({0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08});
  Bytes shortReport = nTest::gdl90Wire(Bytes(s_trafficExample.begin(), s_trafficExample.end() - 1));
  Bytes noClosingFlag = nTest::gdl90Wire(s_trafficExample);
  noClosingFlag.pop_back();
  Bytes escapeAtEnd = {0x7E, 0x00, 0x7D, 0x7E};
  Bytes tooLong{0x7E};
  tooLong.insert(tooLong.end(), 101, 0x00);
  tooLong.push_back(0x7E);

  const struct {
    const char* name;
    Bytes wire;
  } cases[] = {
      {"flag id flag", {0x7E, 0x00, 0x7E}},
      {"two octets only", {0x7E, 0x00, 0x00, 0x7E}},
      {"empty", {0x7E, 0x7E}},
      {"bad FCS", bad},
      {"ownship geometric altitude id 11", nTest::gdl90Wire({0x0B, 0x01, 0x2C, 0x00, 0x0A})},
      {"heartbeat without UTC OK", noUtc},
      {"heartbeat one octet short", shortHeartbeat},
      {"report one octet short", shortReport},
      {"no closing flag", noClosingFlag},
      {"escape before the closing flag", escapeAtEnd},
      {"101 unstuffed octets", tooLong},
  };
  for (const auto& c : cases) {
    // The length is passed because one case has no closing flag to stop at.
    const tFrame frame(c.wire.data(), c.wire.size());
    const tProtoFrame f(frame);
    EXPECT_FALSE(f.m_valid) << c.name;
  }
  EXPECT_EQ(tFrame(shortReport.data()).m_type, tFrame::typeNone);
  EXPECT_TRUE(tFrame(shortReport.data()).m_fcsOk);  // well formed, just too short to read
  // The kind is filled in even though the FCS failed, so a caller has to look at m_valid before
  // using the other fields.
  EXPECT_EQ(tProtoFrame(tFrame(bad.data())).m_kind, tProtoFrame::kindAircraft);

  // Heartbeat time stamp bit 16 from status byte 2.
  const tProtoFrame hb = decodeWire(nTest::gdl90Wire({0x00, 0x81, 0x81, 0x10, 0x0E, 0x00, 0x00}));
  EXPECT_TRUE(hb.m_valid);
  EXPECT_EQ(hb.m_time, 69136);
}

TEST(Gdl90Decoder, RandomisedStreamsStayInBounds) {
  // Mutated valid frames and noise, cut as the stream framer cuts them; each
  // piece lives in a buffer of its own exact size so ASan sees any over-read.
  std::mt19937 rng(1111);
  // clang-format off
  const Bytes seeds[] = {nTest::gdl90Wire(s_trafficExample), nTest::gdl90Wire(report({.id = 10})),
                         {0x7E, 0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02, 0xB3, 0x8B, 0x7E}};
  // clang-format on
  const uint8_t hot[] = {0x7E, 0x7D, 0x5E, 0x5D, 0x00, 0x14, 0x0A};
  size_t accepted = 0, valid = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes stream;
    for (int k = 0; k < 4; ++k) {
      // Up to three edits replace, remove or insert one octet. The shortest seed has 11 octets, so
      // a piece cannot become empty and the modulo below stays defined.
      Bytes piece = seeds[rng() % 3];
      for (int e = int(rng() % 4); e > 0; --e) {
        const size_t at = rng() % piece.size();
        switch (rng() % 3) {
          // clang-format off
          case 0: piece[at] = hot[rng() % sizeof hot]; break;
          case 1: piece.erase(piece.begin() + long(at)); break;
          default: piece.insert(piece.begin() + long(at), uint8_t(rng())); break;
            // clang-format on
        }
      }
      stream.insert(stream.end(), piece.begin(), piece.end());
    }
    size_t pos = 0;
    while (pos < stream.size()) {
      if (stream[pos] != 0x7E) {
        ++pos;
        continue;
      }
      _tGdl90Detector st{};
      gdl90DetectFrame(stream[pos], &st);
      int r = 0;
      size_t fed = 1;
      while (r == 0 && pos + fed < stream.size()) r = gdl90DetectFrame(stream[pos + fed++], &st);
      if (r != 1) {
        // After a rejection, or when the stream ends inside a frame, the search moves on by a
        // single octet, because a flag among the octets already fed may open the next frame.
        ++pos;
        continue;
      }
      ASSERT_EQ(st.rawLength, fed);
      // The shortest accepted frame is flag, id, flag.
      ASSERT_GE(st.rawLength, 3u);
      const Bytes frame(stream.begin() + long(pos), stream.begin() + long(pos + fed));
      const tFrame bounded(frame.data(), frame.size());
      // An accepted frame ends at its first closing flag, so finding the end by flag or by size
      // must give the same result.
      const tFrame byFlag(frame.data());
      ASSERT_EQ(bounded.m_fcsOk, byFlag.m_fcsOk);
      ASSERT_EQ(bounded.m_type, byFlag.m_type);
      const tProtoFrame f(bounded);
      ++accepted;
      valid += f.m_valid;
      // An accepted frame is used up whole, closing flag included; the next one needs an opening
      // flag of its own.
      pos += fed;
    }
  }
  // The mix holds both intact and broken frames.
  EXPECT_GT(valid, 0u);
  EXPECT_GT(accepted, valid);
}
