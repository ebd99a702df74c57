/*
 * Checks a small MAVLink v1 parser and its checksum against outside sources: a Python crcmod run,
 * frames and extra bytes printed by a Node script, and frames assembled in the test itself. Hex
 * text or hand-made payloads become byte vectors, which go through both the byte-wise parser and
 * the whole-frame parse. Tests that need an outside tool skip when it is not there, while the
 * parser's state tests run without one. A parser object keeps state between bytes, which the
 * recovery and padding tests rely on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mavlink_min.h"
#include "peer_tools.h"

using namespace nMavlink;

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Two digits make one byte, so "7E01" gives 0x7E, 0x01. Comparing i + 1 with the size drops an
  // odd last digit and copes with the empty string, where size - 1 would wrap around.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Feeds every byte; returns the result of the last one.
tParseResult feed(tParser& p, const std::vector<uint8_t>& bytes) {
  tParseResult r = tParseResult::incomplete;
  for (uint8_t b : bytes) r = mavlinkParseChar(p, b);
  return r;
}

std::vector<nlohmann::json> peerFrames() {
  std::string out;
  // EXPECT rather than ASSERT, because ASSERT needs a void function and this one returns a value.
  // After a failed run the caller still has to check how many frames came back.
  EXPECT_EQ(nTest::runCapture(nTest::nodeCommand("mavlink_frames.js") + " frames", out), 0);
  std::vector<nlohmann::json> frames;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) frames.push_back(nlohmann::json::parse(line));
  return frames;
}

// A v1 frame built here from the wire layout, for the parser's own state tests.
std::vector<uint8_t> buildFrame(uint8_t msgid, const std::vector<uint8_t>& payload, uint8_t extra) {
  std::vector<uint8_t> f = {0xFE, (uint8_t)payload.size(), 0, 1, 1, msgid};
  for (uint8_t b : payload) f.push_back(b);
  // The checksum leaves out the 0xFE start byte and covers everything from the length on. The
  // extra byte is then mixed in but not sent, so both sides must know it for the message id. The
  // low checksum byte goes first.
  uint16_t crc = mavlinkCrc(f.data() + 1, f.size() - 1);
  crc = mavlinkCrcAccumulate(extra, crc);
  f.push_back((uint8_t)crc);
  f.push_back((uint8_t)(crc >> 8));
  return f;
}

}  // namespace

TEST(MavlinkCrc, MatchesCrcmodOnRandomData) {
  // The published check value of CRC-16/MCRF4XX.
  EXPECT_EQ(mavlinkCrc((const uint8_t*)"123456789", 9), 0x6F91);

  const std::string py = nTest::pythonWithCrcmod();
  if (py.empty()) GTEST_SKIP() << "no python with crcmod";
  std::mt19937 rng(42);
  // Fixed edge cases come first, including no input at all; the seeded generator then adds 20
  // vectors of 0 to 299 bytes, the same on each run.
  std::vector<std::vector<uint8_t>> inputs = {{}, {0x00}, {0xFF, 0xFE}};
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> v(rng() % 300);
    for (auto& b : v) b = (uint8_t)rng();
    inputs.push_back(v);
  }
  // clang-format off
  std::string script = "import crcmod,sys\nf=crcmod.mkCrcFun(0x11021,initCrc=0xFFFF,rev=True,xorOut=0)\n"
                       "for h in sys.argv[1:]: print(f(bytes.fromhex(h[1:])))\n";
  // clang-format on
  std::string cmd = py + " -c '" + script + "'";
  // The x keeps an empty vector visible as an argument; the script cuts it off with h[1:]. Without
  // it the empty input would print no line and the later answers would be paired with the wrong
  // vectors.
  for (const auto& v : inputs) cmd += " x" + toHex(v);
  std::string out;
  ASSERT_EQ(nTest::runCapture(cmd, out), 0);
  std::istringstream in(out);
  for (const auto& v : inputs) {
    unsigned expected = 0;
    ASSERT_TRUE(in >> expected);
    EXPECT_EQ(mavlinkCrc(v.data(), v.size()), expected) << toHex(v);
  }
}

TEST(MavlinkCrcExtra, TableMatchesNodeMavlinkForEveryId) {
  std::string why;
  if (!nTest::nodeToolsReady(why)) GTEST_SKIP() << why;
  std::string out;
  ASSERT_EQ(nTest::runCapture(nTest::nodeCommand("mavlink_frames.js") + " extras", out), 0);
  int peer[256];
  // -1 cannot be an extra byte, so it marks ids the peer does not list, whereas 0 could be a real
  // value.
  std::fill(std::begin(peer), std::end(peer), -1);
  std::istringstream in(out);
  for (int id, extra; in >> id >> extra;) peer[id] = extra;
  for (int id = 0; id < 256; ++id) {
    uint8_t extra = 0;
    const bool known = mavlinkCrcExtra((uint8_t)id, &extra);
    EXPECT_EQ(known, peer[id] >= 0) << "id " << id;
    if (known && peer[id] >= 0) {
      EXPECT_EQ(extra, peer[id]) << "id " << id;
    }
  }
}

TEST(MavlinkParser, DecodesFramesBuiltByNodeMavlink) {
  std::string why;
  if (!nTest::nodeToolsReady(why)) GTEST_SKIP() << why;
  const auto frames = peerFrames();
  ASSERT_GE(frames.size(), 8u);
  for (const auto& j : frames) {
    SCOPED_TRACE(j["name"].get<std::string>());
    const auto bytes = fromHex(j["hex"]);
    tParser p;
    // Only the last byte completes the frame.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) ASSERT_EQ(mavlinkParseChar(p, bytes[i]), tParseResult::incomplete);
    ASSERT_EQ(mavlinkParseChar(p, bytes.back()), tParseResult::complete);
    // The whole-frame parse the framer uses reads the same message.
    tMessage whole;
    ASSERT_EQ(mavlinkParseFrame(bytes.data(), bytes.size(), whole), tParseResult::complete);
    // Compares the whole payload arrays, not just len bytes, so the unused tail has to match too.
    EXPECT_EQ(std::vector<uint8_t>(whole.payload, whole.payload + sizeof whole.payload),
              std::vector<uint8_t>(p.msg.payload, p.msg.payload + sizeof p.msg.payload));
    EXPECT_EQ(whole.checksum, p.msg.checksum);
    EXPECT_EQ(p.msg.msgid, j["msgid"].get<int>());
    EXPECT_EQ(p.msg.len, bytes.size() - s_uOverhead);
    EXPECT_EQ(p.msg.sysid, 1);
    EXPECT_EQ(p.msg.compid, 200);
    const auto& f = j["fields"];
    if (p.msg.msgid == s_u8MsgSystemTime) {
      tSystemTime st;
      mavlinkDecodeSystemTime(p.msg, &st);
      // The 64-bit time arrives as a JSON string and is compared as decimal text. A JavaScript
      // number is exact for integers only up to 2^53.
      EXPECT_EQ(std::to_string(st.time_unix_usec), f["time_unix_usec"].get<std::string>());
      EXPECT_EQ(st.time_boot_ms, f["time_boot_ms"].get<uint32_t>());
    } else if (p.msg.msgid == s_u8MsgAdsbVehicle) {
      tAdsbVehicle v;
      mavlinkDecodeAdsbVehicle(p.msg, &v);
      EXPECT_EQ(v.ICAO_address, f["ICAO_address"].get<uint32_t>());
      EXPECT_EQ(v.lat, f["lat"].get<int32_t>());
      EXPECT_EQ(v.lon, f["lon"].get<int32_t>());
      EXPECT_EQ(v.altitude, f["altitude"].get<int32_t>());
      EXPECT_EQ(v.heading, f["heading"].get<uint16_t>());
      EXPECT_EQ(v.hor_velocity, f["hor_velocity"].get<uint16_t>());
      EXPECT_EQ(v.ver_velocity, f["ver_velocity"].get<int16_t>());
      EXPECT_EQ(v.flags, f["flags"].get<uint16_t>());
      EXPECT_EQ(v.squawk, f["squawk"].get<uint16_t>());
      EXPECT_EQ(v.altitude_type, f["altitude_type"].get<uint8_t>());
      // A callsign that fills its array may have no terminator, so the length is bounded by the
      // array size.
      EXPECT_EQ(std::string(v.callsign, strnlen(v.callsign, sizeof v.callsign)), f["callsign"].get<std::string>());
      EXPECT_EQ(v.emitter_type, f["emitter_type"].get<uint8_t>());
      EXPECT_EQ(v.tslc, f["tslc"].get<uint8_t>());
    }
  }
}

TEST(MavlinkParser, RejectsDamageAndRecovers) {
  // Payload bytes 8 to 11 hold time_boot_ms, low byte first: 0x39 + 0x30 * 256 = 57 + 12288 =
  // 12345, the value checked after recovery. With 12 payload bytes the frame is 20 long, so its
  // checksum sits at 18 and 19.
  const std::vector<uint8_t> good = buildFrame(s_u8MsgSystemTime, {1, 2, 3, 4, 5, 6, 7, 8, 0x39, 0x30, 0, 0}, 137);
  struct tCase {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<tCase> cases;
  for (size_t i : {2u, 5u, 9u, 18u, 19u}) {  // sequence, message id, payload, both checksum bytes
    auto bad = good;
    // One flipped bit. The length byte at index 1 is not among the damaged ones, so the frame
    // still ends at the same byte and the error shows on the last one.
    bad[i] ^= 0x40;
    cases.push_back({"damaged byte", bad});
  }
  cases.push_back({"wrong extra", buildFrame(s_u8MsgSystemTime, std::vector<uint8_t>(12, 0), 138)});
  cases.push_back({"unknown id", buildFrame(3, std::vector<uint8_t>(5, 0), 0)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tParser p;
    EXPECT_EQ(feed(p, c.bytes), tParseResult::badChecksum);
    tMessage whole;
    EXPECT_EQ(mavlinkParseFrame(c.bytes.data(), c.bytes.size(), whole), tParseResult::badChecksum);
    // The parser is idle again: leading noise is skipped and the next frame parses.
    EXPECT_EQ(feed(p, {0x00, 0x41, 0x0A}), tParseResult::incomplete);
    EXPECT_EQ(feed(p, good), tParseResult::complete);
    tSystemTime st;
    mavlinkDecodeSystemTime(p.msg, &st);
    EXPECT_EQ(st.time_boot_ms, 12345u);
  }
}

TEST(MavlinkParser, ShortPayloadReadsAsZeroPadded) {
  // A shorter payload than the message defines decodes with zeros for the missing tail,
  // also after a longer frame left bytes in the record.
  tParser p;
  // 0xFF everywhere makes leftovers visible: if the tail were not cleared, the next decode would
  // give 0xFFFFFF10 instead of 0x10.
  ASSERT_EQ(feed(p, buildFrame(s_u8MsgSystemTime, std::vector<uint8_t>(12, 0xFF), 137)), tParseResult::complete);
  ASSERT_EQ(feed(p, buildFrame(s_u8MsgSystemTime, {1, 0, 0, 0, 0, 0, 0, 0, 0x10}, 137)), tParseResult::complete);
  tSystemTime st;
  mavlinkDecodeSystemTime(p.msg, &st);
  EXPECT_EQ(st.time_unix_usec, 1u);
  EXPECT_EQ(st.time_boot_ms, 0x10u);
  ASSERT_EQ(feed(p, buildFrame(0, {}, 50)), tParseResult::complete);  // empty payload
  EXPECT_EQ(p.msg.len, 0);

  // The whole-frame parse clears the tail of a message that held a longer one.
  tMessage whole;
  const auto longer = buildFrame(s_u8MsgSystemTime, std::vector<uint8_t>(12, 0xFF), 137);
  const auto shorter = buildFrame(s_u8MsgSystemTime, {1, 0, 0, 0, 0, 0, 0, 0, 0x10}, 137);
  ASSERT_EQ(mavlinkParseFrame(longer.data(), longer.size(), whole), tParseResult::complete);
  ASSERT_EQ(mavlinkParseFrame(shorter.data(), shorter.size(), whole), tParseResult::complete);
  mavlinkDecodeSystemTime(whole, &st);
  EXPECT_EQ(st.time_boot_ms, 0x10u);
  // A length that is not the frame's own is no candidate.
  EXPECT_EQ(mavlinkParseFrame(shorter.data(), shorter.size() - 1, whole), tParseResult::incomplete);
}
