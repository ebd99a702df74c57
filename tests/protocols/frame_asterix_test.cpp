/*
 * Checks how ASTERIX category 21 and 23 blocks become records. Two stages are under test:
 * nAsterix::tFrame parses the octets and reports success in m_ok, then tProtoFrame converts that
 * frame into feet, knots, degrees and text and reports success in m_valid. Test blocks are
 * assembled by tAsterixBlock from numbered items, and the same quantity can have a different
 * number in edition 2.1 and edition 0.26. The decode() helper runs both stages on one block; tests
 * that look at parsing alone build the frame directly. Hand-computed values, damaged blocks and a
 * comparison with Wireshark cover the same path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "asterix_block.h"
#include "frame_asterix.h"
#include "proto_frame.h"
#include "tshark.h"

namespace {

using nTest::asterixIdent;
using nTest::be;
using nTest::tAsterixBlock;
using nTest::tBytes;

// Degrees per unit of a 32-bit coordinate in edition 2.1, about 1.7e-7. The 0.26 unit below is 32
// times coarser, about 5.4e-6, so position checks shared by both editions allow 1e-5.
const double s_dLsb21 = 180.0 / 1073741824.0;  // 2^30
const double s_dLsb26 = 180.0 / 33554432.0;    // 2^25

// Latitude first, then longitude, four big-endian octets each. The cast drops the fraction toward
// zero, so a decoded coordinate can differ from the input by up to one unit, and tests compare it
// with a tolerance.
tBytes latLon(double lat, double lon, double lsb) {
  tBytes b = be((int64_t)(lat / lsb), 4), lo = be((int64_t)(lon / lsb), 4);
  b.insert(b.end(), lo.begin(), lo.end());
  return b;
}

// A complete edition 2.1 report as the receiver writes it.
tAsterixBlock report21() {
  // The second argument is the FSPEC size in octets; five go with the 2.1 layout here. Ground
  // speed 0x0800 is 2048 * 3600 / 16384 = 450 kt and track 0x4000 is 16384 * 360 / 65536 = 90
  // degrees. The mask on -80 clears the top bit, which in 2.1 is a flag and not part of the 15-bit
  // rate.
  tAsterixBlock b(21, 5);
  // clang-format off
  b.item(1, {0, 129})
      .item(2, {0x09, 0x0C})
      .item(7, latLon(48.5, 11.25, s_dLsb21))
      .item(11, be(0x4B1A2C, 3))
      .item(16, be(1600, 2))         // 10000 ft
      .item(17, {0x45, 0x2B, 0x00})  // three-octet quality indicators
      .item(18, {0x12})
      .item(19, be(0x0FC0, 2))
      .item(21, be(1400, 2))  // FL 350
      .item(23, {0x40})
      .item(24, be(-80 & 0x7FFF, 2))  // -500 ft/min
      // clang-format on
      .item(26, {0x08, 0x00, 0x40, 0x00})  // 450 kt, 90 degrees
      .item(29, asterixIdent("AB12"))
      .item(30, {5});
  return b;
}

// Edition 0.26 uses a four-octet FSPEC and carries the target address as item 5, where 2.1 has it
// as item 11.
tAsterixBlock report026() {
  tAsterixBlock b(21, 4);
  b.item(1, {0, 129}).item(2, {0x10, 0x00}).item(5, be(0xABCDEF, 3));
  return b;
}

// The time counts 1/128 s since midnight in three octets, so a whole day, 86400 * 128 = 11059200,
// still fits.
tAsterixBlock status23(uint32_t timeOfDay) {
  tAsterixBlock b(23, 2);
  b.item(1, {0, 129}).item(2, {1}).item(4, be(timeOfDay, 3)).item(5, {0x18});
  return b;
}

// Decodes from a heap copy of exactly LEN octets, so any over-read shows under ASan.
tProtoFrame decode(const tBytes& block) {
  size_t len = block.size() >= 3 ? (size_t)(block[1] << 8 | block[2]) : 0;
  std::vector<uint8_t> exact(block.begin(), block.begin() + (long)std::min(len, block.size()));
  // A block shorter than its own LEN never reaches the decoder through this helper; the caller
  // gets a default record. Tests of that situation call nAsterix::tFrame directly with a size.
  if (exact.size() < len) return tProtoFrame();
  return tProtoFrame(nAsterix::tFrame(exact.data(), exact.size()));
}

}  // namespace

TEST(AsterixDecoder, FullEdition21Report) {
  tBytes bytes = report21().bytes();
  nAsterix::tFrame frame(bytes.data());
  ASSERT_TRUE(frame.m_ok);
  EXPECT_EQ(frame.m_sac, 0);
  EXPECT_EQ(frame.m_sic, 129);
  const auto& f = frame.fields21();
  EXPECT_EQ(f.m_targetReportDescriptor, 0x090C);
  // The packed octets 0x45, 0x2B split by bits: 010 0010 1 gives 2 and 2 with the extension bit
  // set, and 0 01 0101 1 gives 5, again with the extension bit. The third octet, 0x00, ends the
  // item; misjudging its length would shift the items after it.
  EXPECT_EQ(f.m_nacV, 2);
  EXPECT_EQ(f.m_nic, 2);
  EXPECT_EQ(f.m_nacP, 5);
  EXPECT_EQ(f.m_mopsVersion, 0x12);
  EXPECT_EQ(f.m_targetStatus, 0x40);
  EXPECT_EQ(f.m_emitterCategory, 5);

  tProtoFrame p(frame);
  ASSERT_TRUE(p.m_valid);
  EXPECT_EQ(p.m_kind, tProtoFrame::kindAircraft);
  EXPECT_EQ(p.m_idType, tProtoFrame::idIcao);
  EXPECT_EQ(p.m_id, "4B1A2C");
  EXPECT_NEAR(p.m_position.m_lat, 48.5, 1e-6);
  EXPECT_NEAR(p.m_position.m_lon, 11.25, 1e-6);
  EXPECT_EQ(p.m_geoAlt, 10000);
  EXPECT_TRUE(std::isnan(p.m_baroAlt));  // geometric height wins over the flight level
  EXPECT_EQ(p.m_squawk, 7700);
  EXPECT_EQ(p.m_verticalRate, -500);
  EXPECT_EQ(p.m_groundSpeed, 450);
  EXPECT_EQ(p.m_track, 90);
  EXPECT_EQ(p.m_callsign, "AB12");
  EXPECT_TRUE(std::isnan(p.m_signalStrength));
  // The frame holds category 5, yet the record leaves it at INT_MIN, the marker for an integer
  // that was not set.
  EXPECT_EQ(p.m_emitterCategory, INT_MIN);
}

TEST(AsterixDecoder, EditionEdgeCases) {
  struct tCase {
    // Points at the record field to compare; null selects the position check in the loop instead.
    const char* name;
    tAsterixBlock block;
    double tProtoFrame::*member;
    double expected;
  };
  // Both builders add a source and the address 123456, without which no record is valid, so a case
  // needs to name just the item it is about.
  auto v21 = [](int frn, const tBytes& item) {
    tAsterixBlock b(21, 5);
    return b.item(1, {1, 161}).item(11, be(0x123456, 3)).item(frn, item);
  };
  auto v26 = [](int frn, const tBytes& item) {
    tAsterixBlock b(21, 4);
    return b.item(1, {0, 151}).item(5, be(0x123456, 3)).item(frn, item);
  };
  // The same raw bits can mean different things in the two editions. Speed 0xFFFF keeps 15 bits in
  // 2.1, about 7199.8 kt, but 16 bits in 0.26, about 14399.8 kt. Height 0x7FFF is 32767 * 6.25 =
  // 204793.75 ft, capped at 150000 in 2.1 and truncated to 204793 in 0.26. Height -3 is -18.75 ft
  // and becomes -18, not -19. Flight levels count quarters: 1400 / 4 = 350, or 35000 ft. Amplitude
  // maps to 700 plus the raw octet.
  const tCase cases[] = {
      // clang-format off
      {"2.1 ground speed 0xFFFF", v21(26, {0xFF, 0xFF, 0, 0}), &tProtoFrame::m_groundSpeed, 0x7FFF * 3600.0 / 16384},
      {"0.26 ground speed 0xFFFF", v26(16, {0xFF, 0xFF, 0, 0}), &tProtoFrame::m_groundSpeed, 0xFFFF * 3600.0 / 16384},
      {"2.1 geometric height limited", v21(16, {0x7F, 0xFF}), &tProtoFrame::m_geoAlt, 150000},
      {"0.26 geometric altitude unlimited", v26(6, {0x7F, 0xFF}), &tProtoFrame::m_geoAlt, 204793},
      {"2.1 negative height truncates toward zero", v21(16, be(-3, 2)), &tProtoFrame::m_geoAlt, -18},
      {"2.1 descent", v21(24, be(-80 & 0x7FFF, 2)), &tProtoFrame::m_verticalRate, -500},
      {"2.1 range-exceeded bit is not part of the rate", v21(24, be(0x8000 | 80, 2)), &tProtoFrame::m_verticalRate, 500},
      // clang-format on
      {"0.26 descent", v26(14, be(-80, 2)), &tProtoFrame::m_verticalRate, -500},
      {"0.26 descent truncates toward zero", v26(14, be(-1, 2)), &tProtoFrame::m_verticalRate, -6},
      {"2.1 flight level", v21(21, be(-4, 2)), &tProtoFrame::m_baroAlt, -100},
      {"0.26 flight level", v26(10, be(1400, 2)), &tProtoFrame::m_baroAlt, 35000},
      {"0.26 amplitude 0", v26(28, {0}), &tProtoFrame::m_signalStrength, 700},
      {"0.26 amplitude 255", v26(28, {255}), &tProtoFrame::m_signalStrength, 955},
      {"2.1 track", v21(26, {0, 0, 0xC0, 0}), &tProtoFrame::m_track, 270},
      {"2.1 negative latitude", v21(7, latLon(-33.5, -70.25, s_dLsb21)), nullptr, 0},
      {"0.26 negative latitude", v26(4, latLon(-33.5, -70.25, s_dLsb26)), nullptr, 0},
  };
  for (const auto& c : cases) {
    tProtoFrame p = decode(c.block.bytes());
    ASSERT_TRUE(p.m_valid) << c.name;
    EXPECT_EQ(p.m_id, "123456") << c.name;
    if (c.member) {
      EXPECT_NEAR(p.*c.member, c.expected, 0.01) << c.name;
    } else {
      EXPECT_NEAR(p.m_position.m_lat, -33.5, 1e-5) << c.name;
      EXPECT_NEAR(p.m_position.m_lon, -70.25, 1e-5) << c.name;
    }
  }
}

TEST(AsterixDecoder, SquawkAndCallsign) {
  struct tCase {
    uint16_t raw;
    int32_t squawk;
  };
  // The squawk is a decimal number whose digits are the four octal digits of the low 12 bits.
  // 0x0A6F is 101 001 101 111, hence 5157; 0xFFC0 shows that the upper four bits are ignored.
  for (tCase c : {tCase{0x0FC0, 7700}, tCase{0xFFC0, 7700}, tCase{0x0000, 0}, tCase{0x0A6F, 5157}}) {
    tAsterixBlock b(21, 4);
    b.item(1, {0, 129}).item(5, be(1, 3)).item(27, be(c.raw, 2));
    EXPECT_EQ(decode(b.bytes()).m_squawk, c.squawk) << std::hex << c.raw;
  }
  struct tIdent {
    tBytes octets;
    std::string callsign;
  };
  // Eight characters of six bits fill the six octets. Trailing spaces are removed, so a callsign
  // made of spaces alone ends up empty.
  const tIdent idents[] = {
      // clang-format off
      {asterixIdent("AB12"), "AB12"},
      {asterixIdent("DLH4KX  "), "DLH4KX"},
      {asterixIdent("A B"), "A B"},           // inner spaces stay
      {be(0, 6), "@@@@@@@@"},                  // code 0 gives character 64
      {be(0xFFFFFFFFFFFF, 6), ""},             // code 63 is a space
      // clang-format on
  };
  for (const auto& c : idents) {
    tAsterixBlock b(21, 5);
    b.item(1, {0, 129}).item(11, be(1, 3)).item(29, c.octets);
    EXPECT_EQ(decode(b.bytes()).m_callsign, c.callsign);
  }
}

TEST(AsterixDecoder, RejectedBlocks) {
  struct tCase {
    const char* name;
    tBytes bytes;
  };
  tAsterixBlock trackNumber = report21();
  trackNumber.item(3, {0x12, 0x34});
  // Read as 0.26, the position swallows its six octets and two of the address, which leaves one
  // octet where three are needed.
  tAsterixBlock edition023(21, 4);  // six-octet position read as the eight-octet 0.26 one
  edition023.item(1, {0, 23}).item(4, be(0x123456789ABC, 6)).item(5, be(1, 3));
  tAsterixBlock noSource(21, 5);
  noSource.item(11, be(1, 3));
  tAsterixBlock threeOctetFspec(21, 3);
  threeOctetFspec.item(1, {0, 129}).item(11, be(1, 3));
  tBytes longer = report21().bytes();
  longer.push_back(0);
  // Raising the low octet of LEN keeps it in step with the added octet, so the block is complete
  // and fails just because its items end before LEN does.
  longer[2]++;
  const tCase cases[] = {
      {"track number present", trackNumber.bytes()},
      {"edition 0.23 layout", edition023.bytes()},
      {"no data source identification", noSource.bytes()},
      {"three-octet FSPEC with items", threeOctetFspec.bytes()},
      {"LEN one octet longer than the items", longer},
      {"no target address", tAsterixBlock(21, 5).item(1, {0, 129}).item(2, {0x10}).bytes()},
      {"unknown category", tAsterixBlock(48, 1).item(1, {0, 129}).bytes()},
      {"category 23 without time of day", tAsterixBlock(23, 1).item(1, {0, 129}).item(2, {1}).bytes()},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.bytes).m_valid) << c.name;
}

TEST(AsterixDecoder, Category23TimeOfDay) {
  // 255 / 128 is 1.99 s; the fraction is dropped, not rounded.
  tProtoFrame p = decode(status23(255).bytes());
  ASSERT_TRUE(p.m_valid);
  EXPECT_EQ(p.m_kind, tProtoFrame::kindTime);
  EXPECT_EQ(p.m_time, 1);
  EXPECT_EQ(decode(status23(43200 * 128).bytes()).m_time, 43200);

  // Service type/identification and statistics with two repetitions stay aligned.
  // clang-format off
  tBytes bytes = tAsterixBlock(23, 2)
                     .item(1, {0, 129}).item(2, {2}).item(3, {0x35}).item(4, be(1280, 3))
                     .item(9, [] { tBytes s(13, 0); s[0] = 2; return s; }())
                     // clang-format on
                     .bytes();
  // The statistics item is one count octet plus six per repetition, 1 + 2 * 6 = 13. Reading it
  // with another size would miss the end given by LEN, so m_ok also proves the item's length.
  nAsterix::tFrame frame(bytes.data());
  ASSERT_TRUE(frame.m_ok);
  EXPECT_EQ(frame.fields23().m_reportType, 2);
  EXPECT_EQ(frame.fields23().m_serviceIdentification, 3);
  EXPECT_EQ(frame.fields23().m_serviceType, 5);
  EXPECT_EQ(tProtoFrame(frame).m_time, 10);
}

// Items whose own length fields point past LEN: each must fail without
// reading outside the block (the heap copy is exactly LEN octets).
TEST(AsterixDecoder, ItemsNeverReadPastLen) {
  struct tCase {
    const char* name;
    tBytes bytes;
  };
  // clang-format off
  tBytes endlessQuality = tAsterixBlock(21, 5).item(1, {0, 129}).item(11, be(1, 3)).item(17, {0x01, 0x01, 0x01}).bytes();
  // clang-format on
  tBytes bigRepetition = tAsterixBlock(23, 2).item(1, {0, 129}).item(4, be(1, 3)).item(9, {255, 0, 0}).bytes();
  tBytes trdFx = tAsterixBlock(21, 5).item(1, {0, 129}).item(2, {0x01}).bytes();
  tBytes cutPosition = report21().bytes();
  cutPosition.resize(20);
  cutPosition[1] = 0;
  cutPosition[2] = 20;
  const tCase cases[] = {
      {"quality indicators FX to the end", endlessQuality},
      {"service statistics count beyond LEN", bigRepetition},
      {"descriptor FX on its last octet", trdFx},
      {"position cut by LEN", cutPosition},
      {"eight FSPEC octets all with FX", {21, 0, 11, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"FSPEC FX up to LEN", {21, 0, 6, 0x81, 0x01, 0x01}},
      {"LEN shorter than FSPEC and source", {21, 0, 9, 0x81, 1, 1, 1, 0, 0, 129, 0xAA}},
      {"LEN below the header", {21, 0, 2}},
      {"LEN zero", {21, 0, 0}},
  };
  for (const auto& c : cases) {
    tBytes exact = c.bytes;
    size_t len = (size_t)(exact[1] << 8 | exact[2]);
    // Cuts the copy down to LEN. Cases with LEN below the three header octets stay whole, so that
    // the decoder can read LEN and refuse it.
    if (len >= 3) exact.resize(len);
    nAsterix::tFrame frame(exact.data(), exact.size());
    EXPECT_FALSE(frame.m_ok) << c.name;
  }
  // The size bound also holds when LEN claims more than is there.
  tBytes claimsMore = report21().bytes();
  claimsMore.pop_back();
  EXPECT_FALSE(nAsterix::tFrame(claimsMore.data(), claimsMore.size()).m_ok);
}

// The sanitizer build watches the reads; every build checks that a decoded
// block is one of the two categories and fills its LEN exactly, and that
// damage to item values (most of the octets) still leaves blocks that decode.
TEST(AsterixDecoder, RandomlyDamagedBlocksStayInBounds) {
  std::mt19937 rng(12345);
  const tBytes seeds[] = {report21().bytes(), report026().bytes(), status23(99).bytes()};
  int decoded = 0;
  for (int i = 0; i < 20000; i++) {
    tBytes b = seeds[i % 3];
    // Counting down from 0..3 to zero damages one to four octets; the same octet may be hit twice.
    // The fixed generator seed repeats the same blocks on every run.
    for (int k = (int)(rng() % 4); k >= 0; k--) b[rng() % b.size()] = (uint8_t)rng();
    size_t len = (size_t)(b[1] << 8 | b[2]);
    // Damage can hit LEN itself. A smaller LEN cuts the block, while a larger one leaves it as it
    // is, so the decoder then sees a LEN beyond the size it was given.
    b.resize(std::min(len, b.size()));
    tBytes exact(b);  // exact-size heap copy
    const nAsterix::tFrame frame(exact.data(), exact.size());
    // Converted before m_ok is looked at, so that turning a failed frame into a record is
    // exercised too.
    const tProtoFrame record(frame);
    if (!frame.m_ok) continue;
    ++decoded;
    ASSERT_TRUE(frame.m_category == 21 || frame.m_category == 23) << i;
    ASSERT_EQ(exact.size(), (size_t)(exact[1] << 8 | exact[2])) << i;
    if (record.m_valid) {
      EXPECT_TRUE(record.m_kind == tProtoFrame::kindAircraft || record.m_kind == tProtoFrame::kindTime) << i;
    }
  }
  EXPECT_GT(decoded, 2000);
}

// Wireshark's dissector reads the same values from hand-built blocks.
TEST(AsterixDecoder, AgreesWithTshark) {
  if (!nTest::tsharkAvailable()) GTEST_SKIP() << "tshark not installed; peer check skipped";
  tAsterixBlock b(21, 5);
  b.item(1, {1, 161})
      .item(2, {0x10})
      .item(7, latLon(-33.5, -70.25, s_dLsb21))
      .item(11, be(0xC0FFEE, 3))
      .item(21, be(-4, 2))
      .item(24, be(0x0140, 2))
      .item(26, {0x01, 0x23, 0xFE, 0xDC})
      .item(29, asterixIdent("N825V"));
  // The two blocks complement each other: the first yields a geometric height and a squawk, the
  // second a flight level of -100 ft and neither of those.
  const std::vector<tBytes> blocks{report21().bytes(), b.bytes()};
  // clang-format off
  const std::vector<std::string> fields{
      "asterix.021_V2_4_131_LAT", "asterix.021_V2_4_131_LON", "asterix.021_V2_4_080_VALUE",
      "asterix.021_V2_4_145_VALUE", "asterix.021_V2_4_140_VALUE", "asterix.021_V2_4_160_GS",
      "asterix.021_V2_4_160_TA", "asterix.021_V2_4_170_VALUE", "asterix.021_V2_4_155_BVR",
      "asterix.021_V2_4_070_MODE3A"};
  // clang-format on
  auto rows = nTest::tsharkFields(blocks, fields, {"asterix.i021_version:Version 2.4"});
  ASSERT_EQ(rows.size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); i++) {
    const auto& r = rows[i];
    ASSERT_EQ(r.size(), fields.size());
    tProtoFrame p = decode(blocks[i]);
    ASSERT_TRUE(p.m_valid);
    EXPECT_NEAR(std::stod(r[0]), p.m_position.m_lat, 1e-9);
    EXPECT_NEAR(std::stod(r[1]), p.m_position.m_lon, 1e-9);
    EXPECT_EQ(std::stoul(r[2], nullptr, 16), std::stoul(p.m_id, nullptr, 16));
    // Compared just where the record has a value; std::stod throws on text that holds no number.
    if (!std::isnan(p.m_baroAlt)) {
      EXPECT_NEAR(std::stod(r[3]) * 100, p.m_baroAlt, 1e-6);  // flight level to feet
    }
    if (!std::isnan(p.m_geoAlt)) {
      EXPECT_NEAR(std::stod(r[4]), p.m_geoAlt, 1e-6);
    }
    EXPECT_NEAR(std::stod(r[5]) * 3600, p.m_groundSpeed, 1e-6);  // NM/s to knots
    EXPECT_NEAR(std::stod(r[6]), p.m_track, 1e-6);
    std::string callsign = r[7];
    while (!callsign.empty() && callsign.back() == ' ') callsign.pop_back();
    EXPECT_EQ(callsign, p.m_callsign);
    EXPECT_NEAR(std::stod(r[8]), p.m_verticalRate, 1e-6);
    if (p.m_squawk != INT_MIN) {
      char octal[8];
      // The raw value 4032 is printed in octal as 7700, which read back as decimal matches the
      // record's form of the squawk.
      snprintf(octal, sizeof octal, "%o", (unsigned)std::stoul(r[9]));  // tshark prints the raw code
      EXPECT_EQ(std::stoi(octal), p.m_squawk);
    }
  }

  // Category 23 time of day.
  auto rows23 = nTest::tsharkFields({status23(43200 * 128 + 64).bytes()}, {"asterix.023_V1_2_070_VALUE"},
                                    {"asterix.i023_version:Version 1.2"});
  ASSERT_EQ(rows23.size(), 1u);
  // The extra 64 units are half a second, which tshark shows and the record drops.
  EXPECT_NEAR(std::stod(rows23[0][0]), 43200.5, 1e-9);
  EXPECT_EQ(decode(status23(43200 * 128 + 64).bytes()).m_time, 43200);
}
