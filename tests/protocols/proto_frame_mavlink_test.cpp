/*
 * Checks how MAVLink messages turn into tProtoFrame records, using frames produced by a Node.js
 * script rather than by the code under test. The script prints one JSON object per line with a
 * name and a hex string; the bytes go through the MAVLink parser and the messages are kept by
 * name. The test then builds a record from each listed message and compares it with its table row.
 * Without the Node tools the test is skipped.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <map>
#include <sstream>

#include "mavlink_min.h"
#include "peer_tools.h"
#include "proto_frame.h"

namespace {

// Frames from node-mavlink by case name, parsed into messages.
std::map<std::string, nMavlink::tMessage> peerMessages() {
  std::map<std::string, nMavlink::tMessage> out;
  std::string text;
  // EXPECT is used because ASSERT needs a function returning void. After a failed run the map may
  // lack entries, which the count check in the test reports.
  EXPECT_EQ(nTest::runCapture(nTest::nodeCommand("mavlink_frames.js") + " frames", text), 0);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    const std::string hex = j["hex"];
    nMavlink::tParser p;
    nMavlink::tParseResult r = nMavlink::tParseResult::incomplete;
    // Two hex digits make one byte. r keeps the result of the last byte only, so the frame must
    // complete exactly at the end of the string.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      r = nMavlink::mavlinkParseChar(p, (uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    EXPECT_EQ(r, nMavlink::tParseResult::complete) << j["name"];
    out[j["name"]] = p.msg;
  }
  return out;
}

// NaN marks a missing value and never equals itself, so a pair of NaNs is matched explicitly; a
// single NaN fails the comparison.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) < 1e-6; }

}  // namespace

TEST(ProtoFrameMavlink, MapsPeerFramesToRecords) {
  std::string why;
  if (!nTest::nodeToolsReady(why)) GTEST_SKIP() << why;
  const auto msgs = peerMessages();
  const double nan = std::nan("");
  struct tCase {
    const char* name;
    bool valid;
    int kind;
    int time;
    const char* id;
    double lat, lon, baro, track, speed, vrate;
    const char* callsign;
    int squawk;
  };
  // kind is compared as the plain enum number. The time rows expect thousands with the rest
  // dropped, so 12345 gives 12.
  const tCase cases[] = {
      {"time_12345", true, 0, 12, "", nan, nan, nan, nan, nan, nan, "", INT_MIN},
      {"time_max", true, 0, 4294967, "", nan, nan, nan, nan, nan, nan, "", INT_MIN},
      {"adsb_position_only", true, 2, INT_MIN, "4B1A2C", 47.397742, 8.545594, nan, nan, nan, nan, "", INT_MIN},
      {"adsb_all", true, 2, INT_MIN, "4B1A2C", 47.397742, 8.545594, 1000.0, 90.0, 99.9913606, 1000.0, "SWR123", 7700},
      // 0x0b: position, altitude and both speeds, no heading.
      {"adsb_negative", true, 2, INT_MIN, "ABCDEF", -33.8688, -151.2093, -40.5019685, nan, 99.9913606, -2000.0, "",
       INT_MIN},
      {"adsb_callsign9", true, 2, INT_MIN, "000001", nan, nan, nan, nan, nan, nan, "ABCDEFGHI", INT_MIN},
      {"adsb_no_flags", true, 2, INT_MIN, "4B1A2C", nan, nan, nan, nan, nan, nan, "", INT_MIN},
      {"heartbeat", false, 5, INT_MIN, "", nan, nan, nan, nan, nan, nan, "", INT_MIN},
      {"attitude", false, 5, INT_MIN, "", nan, nan, nan, nan, nan, nan, "", INT_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the test on a missing name, since at() below would throw.
    ASSERT_TRUE(msgs.count(c.name));
    const tProtoFrame f(msgs.at(c.name));
    EXPECT_EQ(f.m_valid, c.valid);
    EXPECT_EQ(f.m_kind, c.kind);
    EXPECT_EQ(f.m_time, c.time);
    EXPECT_EQ(f.m_id, c.id);
    EXPECT_EQ(f.m_idType, 1);
    EXPECT_TRUE(same(f.m_position.m_lat, c.lat)) << f.m_position.m_lat;
    EXPECT_TRUE(same(f.m_position.m_lon, c.lon)) << f.m_position.m_lon;
    EXPECT_TRUE(same(f.m_baroAlt, c.baro)) << f.m_baroAlt;
    EXPECT_TRUE(same(f.m_track, c.track)) << f.m_track;
    EXPECT_TRUE(same(f.m_groundSpeed, c.speed)) << f.m_groundSpeed;
    EXPECT_TRUE(same(f.m_verticalRate, c.vrate)) << f.m_verticalRate;
    EXPECT_EQ(f.m_callsign, c.callsign);
    EXPECT_EQ(f.m_squawk, c.squawk);
    // Never set from MAVLink.
    EXPECT_TRUE(std::isnan(f.m_geoAlt));
    EXPECT_EQ(f.m_emitterCategory, INT_MIN);
    EXPECT_EQ(f.m_flags.value(), 0x80000000u);
  }
}
