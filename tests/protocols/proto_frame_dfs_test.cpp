/*
 * Feeds comma-separated DFS lines through dfsParseFrame into a tDfsData, builds a tProtoFrame from
 * that and checks which members get filled. dfsLine supplies one valid line and the variants
 * replace single fields of it, so a difference in the result comes from the replaced fields. A
 * missing real is expected as NaN and a missing time as INT_MIN.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "proto_dfs_csv.h"
#include "proto_frame.h"

namespace {

// Field numbers in overrides start at 1, so {7, ...} replaces the latitude at index 6. A number of
// 0 or past the last field would index outside the vector.
std::string dfsLine(const std::vector<std::pair<unsigned, std::string>>& overrides = {}) {
  // clang-format off
  std::vector<std::string> fields = {
      "01", "S", "00001234", "UOI-ABC", "G", "0130524500E", "523112345N", "123.45", "", "", "", "", "", "5",
      "0042", "NRV12345", "SECOND", "I", "A", "B", "C", "D", "", "", "", "", "", "", "", "", "", "", "", "",
      "1013.25", "21.5", "42", "", ""};
  // clang-format on
  for (const auto& [field, text] : overrides) fields[field - 1] = text;
  std::string line;
  for (const auto& f : fields) line += f + ",";
  return line + "\n";
}

tProtoFrame frameOf(const std::string& line) {
  tDfsData d;
  dfsParseFrame(line.c_str(), &d);
  return tProtoFrame(d);
}

}  // namespace

TEST(ProtoFrameDfs, OwnPositionFromAValidLine) {
  tProtoFrame f = frameOf(dfsLine());
  EXPECT_TRUE(f.m_valid);
  EXPECT_TRUE(f.m_fromDfs);
  EXPECT_EQ(f.m_kind, tProtoFrame::kindOwnPosition);
  // 523112345N reads as 52 degrees, 31 minutes, 12.345 seconds: 52 + 31/60 + 12.345/3600 =
  // 52.520096.
  EXPECT_NEAR(f.m_position.m_lat, 52.520096, 1e-5);
  EXPECT_NEAR(f.m_position.m_lon, 13.090139, 1e-5);
  EXPECT_NEAR(f.m_geoAlt, 123.45, 1e-4);
  EXPECT_TRUE(std::isnan(f.m_baroAlt));
  EXPECT_EQ(f.m_callsign, "NRV12345");
  EXPECT_TRUE(f.m_id.empty());
  EXPECT_EQ(f.m_idType, tProtoFrame::idIcao);
  EXPECT_EQ(f.m_time, INT_MIN);
}

TEST(ProtoFrameDfs, Variants) {
  {
    SCOPED_TRACE("status N: invalid, still marked as from DFS");
    tProtoFrame f = frameOf(dfsLine({{5, "N"}}));
    EXPECT_FALSE(f.m_valid);
    EXPECT_TRUE(f.m_fromDfs);
    EXPECT_EQ(f.m_kind, tProtoFrame::kindNone);
    EXPECT_TRUE(std::isnan(f.m_geoAlt));
    EXPECT_TRUE(f.m_callsign.empty());
  }
  {
    SCOPED_TRACE("latitude past 32 bits: no position at all");
    // 5231123450 exceeds 4294967295. The longitude is still good but must be dropped as well,
    // while the frame stays valid.
    tProtoFrame f = frameOf(dfsLine({{7, "5231123450N"}}));
    EXPECT_TRUE(f.m_valid);
    EXPECT_TRUE(std::isnan(f.m_position.m_lat));
    EXPECT_TRUE(std::isnan(f.m_position.m_lon));
  }
  {
    SCOPED_TRACE("southern, western hemisphere; empty altitude; long and empty callsign");
    tProtoFrame f = frameOf(dfsLine({{7, "523112345S"}, {6, "0130524500W"}, {8, ""}, {16, "ABCDEFGHIJKL"}}));
    EXPECT_NEAR(f.m_position.m_lat, -52.520096, 1e-5);
    EXPECT_NEAR(f.m_position.m_lon, -13.090139, 1e-5);
    // An empty altitude reads as 0.0, not as NaN.
    EXPECT_EQ(f.m_geoAlt, 0.0);
    EXPECT_EQ(f.m_callsign, "ABCDEFGH");
    EXPECT_TRUE(frameOf(dfsLine({{16, ""}})).m_callsign.empty());
  }
}
