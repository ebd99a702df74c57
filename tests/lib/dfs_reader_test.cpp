/*
 * Exercises the reader of comma-separated DFS lines and the extraction of GNSS data from its
 * result. Most tests start from one valid field list, change some fields, join them into a line
 * and parse it into a structure prefilled with junk, so that members left unwritten show up. The
 * position tests then pass the parsed structure on to dfsGetGnssData, which converts packed
 * coordinate texts to degrees and flags what is present. Short, odd and random lines must also
 * parse with result 1 and keep texts within their members.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <climits>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "proto_dfs_csv.h"

namespace {

// Layout version 1: 39 fields.
std::vector<std::string> baseFields() {
  // clang-format off
  return {"01", "S", "00001234", "UOI-ABC", "G", "0130524500E", "523112345N", "123.45",
          "1.5", "2.5", "3.5", "4.5", "5.5", "5", "0042", "NRV12345", "SECONDIDENT", "I",
          "A", "B", "C", "D", "134000000E", "525000000N", "7.25",
          "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1013.25", "21.5",
          "42", "T2", "T3"};
  // clang-format on
}

// Every field ends with a comma; the framer hands the line on with one LF.
std::string joinLine(const std::vector<std::string>& fields) {
  std::string line;
  for (const auto& f : fields) line += f + ",";
  // The comma before the LF matters: a last text without one runs to the end of the line and would
  // take the LF with it.
  return line + "\n";
}

tDfsData parse(const std::string& line) {
  tDfsData d;
  std::memset(&d, 0x5A, sizeof(d));  // the parser must clear it
  // EXPECT is needed here, since the ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(dfsParseFrame(line.c_str(), &d), 1);
  return d;
}

}  // namespace

TEST(DfsReader, BaseLineFillsEveryMember) {
  tDfsData d = parse(joinLine(baseFields()));
  EXPECT_EQ(d.m_layoutVersion, 1);
  EXPECT_EQ(d.m_statisticsChar, 'S');
  // Leading zeros do not switch to octal: "00001234" is 1234.
  EXPECT_EQ(d.m_messageCounter, 1234);
  EXPECT_STREQ(d.m_uniqueId, "UOI-ABC");
  EXPECT_EQ(d.m_gnssStatus, 'G');
  EXPECT_STREQ(d.m_longitude, "0130524500E");
  EXPECT_STREQ(d.m_latitude, "523112345N");
  EXPECT_FLOAT_EQ(d.m_altitude, 123.45f);
  for (unsigned i = 0; i < DFS_GNSS_VALUES; ++i) EXPECT_FLOAT_EQ(d.m_gnssValues[i], 1.5f + i);
  EXPECT_EQ(d.m_nextMessageTime, 5);
  EXPECT_STREQ(d.m_ident, "NRV12345");
  EXPECT_STREQ(d.m_ident2, "SECONDIDENT");
  EXPECT_EQ(d.m_identChar, 'I');
  // Exactly four characters are compared, so the check does not rely on a terminator.
  EXPECT_EQ(std::string(d.m_flightInfo, 4), "ABCD");
  EXPECT_STREQ(d.m_wpLongitude, "134000000E");
  EXPECT_STREQ(d.m_wpLatitude, "525000000N");
  EXPECT_FLOAT_EQ(d.m_wpValue, 7.25f);
  // Listed in line order, fields 26 to 34, so that one loop can compare them with 0.1 to 0.9.
  const float sensors[] = {d.m_accX, d.m_accY, d.m_accZ, d.m_gyroX, d.m_gyroY, d.m_gyroZ, d.m_magX, d.m_magY, d.m_magZ};
  for (unsigned i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(sensors[i], 0.1f * (i + 1)) << i;
  EXPECT_FLOAT_EQ(d.m_pressure, 1013.25f);
  EXPECT_FLOAT_EQ(d.m_temperature, 21.5f);
  EXPECT_EQ(d.m_staticNumber, 42);
  // Version 1 has no first trailing text: field 38 is the second one.
  EXPECT_STREQ(d.m_trailing[0], "");
  EXPECT_STREQ(d.m_trailing[1], "T2");
  EXPECT_STREQ(d.m_trailing[2], "T3");
}

TEST(DfsReader, LayoutAboveOneReadsThreeTrailingTexts) {
  auto fields = baseFields();
  fields[0] = "02";
  // T1 becomes field 38 and moves T2 and T3 to fields 39 and 40.
  fields.insert(fields.begin() + 37, "T1");
  tDfsData d = parse(joinLine(fields));
  EXPECT_EQ(d.m_layoutVersion, 2);
  EXPECT_STREQ(d.m_trailing[0], "T1");
  EXPECT_STREQ(d.m_trailing[1], "T2");
  EXPECT_STREQ(d.m_trailing[2], "T3");
}

TEST(DfsReader, FieldOverrides) {
  struct tCase {
    unsigned field;  // 1-based
    std::string text;
    std::function<void(const tDfsData&)> check;
  };
  const float nan = std::nanf("");
  (void)nan;
  // Longer than m_uniqueId, which keeps 59 characters and the terminator.
  const std::string long80(80, 'u');
  // The default for an integer out of range depends on the field: INT_MIN for field 3, 1 for field
  // 14 and 0 for field 37. The limits themselves count as out of range, so 2147483646 is the
  // largest value kept. Narrowing comes after that check: 300 passes it and is stored in 8 bits as
  // 300 - 256 = 44. An empty number is 0, not the default. The oversized field 15 is checked
  // through its neighbour m_ident, which must stay intact.
  const tCase cases[] = {
      // Integers: a value at or past the 32-bit limits takes the field's default.
      {3, "99999999999", [](const tDfsData& d) { EXPECT_EQ(d.m_messageCounter, INT_MIN); }},
      {3, "2147483647", [](const tDfsData& d) { EXPECT_EQ(d.m_messageCounter, INT_MIN); }},
      {3, "-2147483648", [](const tDfsData& d) { EXPECT_EQ(d.m_messageCounter, INT_MIN); }},
      {3, "2147483646", [](const tDfsData& d) { EXPECT_EQ(d.m_messageCounter, 2147483646); }},
      {3, " -17x", [](const tDfsData& d) { EXPECT_EQ(d.m_messageCounter, -17); }},
      {3, "+5", [](const tDfsData& d) { EXPECT_EQ(d.m_messageCounter, 5); }},
      {3, "", [](const tDfsData& d) { EXPECT_EQ(d.m_messageCounter, 0); }},
      {1, "99999999999", [](const tDfsData& d) { EXPECT_EQ(d.m_layoutVersion, 0); }},  // INT_MIN in 8 bits
      {14, "99999999999", [](const tDfsData& d) { EXPECT_EQ(d.m_nextMessageTime, 1); }},
      {14, "300", [](const tDfsData& d) { EXPECT_EQ(d.m_nextMessageTime, 44); }},
      {14, "", [](const tDfsData& d) { EXPECT_EQ(d.m_nextMessageTime, 0); }},
      {15, "99999999999", [](const tDfsData& d) { EXPECT_STREQ(d.m_ident, "NRV12345"); }},
      {37, "-99999999999", [](const tDfsData& d) { EXPECT_EQ(d.m_staticNumber, 0); }},
      // Texts are cut to their members.
      {4, long80, [&](const tDfsData& d) { EXPECT_EQ(std::string(d.m_uniqueId), long80.substr(0, 59)); }},
      {6, "0130524500E12345", [](const tDfsData& d) { EXPECT_STREQ(d.m_longitude, "0130524500E1"); }},
      {7, "523112345N12345", [](const tDfsData& d) { EXPECT_STREQ(d.m_latitude, "523112345N1"); }},
      {16, "ABCDEFGHIJKL", [](const tDfsData& d) { EXPECT_STREQ(d.m_ident, "ABCDEFGH"); }},
      {17, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", [](const tDfsData& d) { EXPECT_STREQ(d.m_ident2, "ABCDEFGHIJKLMNOPQRST"); }},
      {23, "", [](const tDfsData& d) { EXPECT_STREQ(d.m_wpLongitude, ""); }},
      {2, "", [](const tDfsData& d) { EXPECT_EQ(d.m_statisticsChar, '\0'); }},
      {5, "Nope", [](const tDfsData& d) { EXPECT_EQ(d.m_gnssStatus, 'N'); }},
      // Floats: out of the float range is NaN, underflow is zero, junk after the number is ignored.
      // clang-format off
      {8, "", [](const tDfsData& d) { EXPECT_EQ(d.m_altitude, 0.0f); }},
      {8, "1e39", [](const tDfsData& d) { EXPECT_TRUE(std::isnan(d.m_altitude)); }},
      {8, "-4e38", [](const tDfsData& d) { EXPECT_TRUE(std::isnan(d.m_altitude)); }},
      {8, "1000000000000000000000000000000000000000", [](const tDfsData& d) { EXPECT_TRUE(std::isnan(d.m_altitude)); }},
      {8, "3.4e38", [](const tDfsData& d) { EXPECT_FLOAT_EQ(d.m_altitude, 3.4e38f); }},
      {8, "inf", [](const tDfsData& d) { EXPECT_TRUE(std::isnan(d.m_altitude)); }},
      {8, "1e-60", [](const tDfsData& d) { EXPECT_EQ(d.m_altitude, 0.0f); }},
      {8, "0.00000000000000000000000000000000000000000000000001", [](const tDfsData& d) { EXPECT_EQ(d.m_altitude, 0.0f); }},
      // clang-format on
      {8, "12.5m", [](const tDfsData& d) { EXPECT_FLOAT_EQ(d.m_altitude, 12.5f); }},
      {8, " +2.5", [](const tDfsData& d) { EXPECT_FLOAT_EQ(d.m_altitude, 2.5f); }},
      {8, "-0.75", [](const tDfsData& d) { EXPECT_FLOAT_EQ(d.m_altitude, -0.75f); }},
      {8, "abc", [](const tDfsData& d) { EXPECT_EQ(d.m_altitude, 0.0f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.field) + " = '" + c.text + "'");
    // Each case starts from a fresh valid list, so only the field under test differs.
    auto fields = baseFields();
    fields[c.field - 1] = c.text;
    tDfsData d = parse(joinLine(fields));
    c.check(d);
    // Whatever one field holds, the ones after it are read from their own places.
    EXPECT_FLOAT_EQ(d.m_temperature, 21.5f);
    // This also holds for the case that turns the layout version into 0: such a line is read with
    // two trailing texts, as in version 1.
    EXPECT_STREQ(d.m_trailing[2], "T3");
  }
}

TEST(DfsReader, ShortAndOddLinesStayInsideTheText) {
  {
    // Fields the line does not reach stay empty or zero, and the parser still returns 1.
    tDfsData d = parse("01,S,7,U,G");  // last field without a comma, nothing after it
    EXPECT_EQ(d.m_messageCounter, 7);
    EXPECT_EQ(d.m_gnssStatus, 'G');
    EXPECT_STREQ(d.m_longitude, "");
    EXPECT_EQ(d.m_staticNumber, 0);
    EXPECT_STREQ(d.m_trailing[2], "");
  }
  {
    tDfsData d = parse("01,S,7,U,G,0130524500E\n");  // a last text runs to the end, LF included
    EXPECT_STREQ(d.m_longitude, "0130524500E\n");
  }
  {
    tDfsData d = parse("");
    EXPECT_EQ(d.m_layoutVersion, 0);
    EXPECT_EQ(d.m_gnssStatus, '\0');
  }
  // A long run of commas-free text must not be copied past the members.
  tDfsData d = parse(std::string(5000, 'x'));
  // The whole run is field 1, which has no digits and reads as 0; the fields after it are empty.
  EXPECT_EQ(d.m_layoutVersion, 0);
  EXPECT_STREQ(d.m_uniqueId, "");
}

TEST(DfsReader, NumbersIgnoreACommaLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  std::string saved = old ? old : "C";
  // A failed call leaves the locale as it was, so nothing has to be restored before the skip.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  // With a decimal comma in force, a locale-aware conversion would stop at the point and read
  // "123.45" as 123.
  tDfsData d = parse(joinLine(baseFields()));
  _tGnssData g;
  dfsGetGnssData(&d, &g);
  // Restored before the comparisons, so that later tests run in the locale they expect.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_FLOAT_EQ(d.m_altitude, 123.45f);
  EXPECT_FLOAT_EQ(d.m_pressure, 1013.25f);
  EXPECT_NEAR(g.m_lat, 52.520096, 1e-5);
}

TEST(DfsReader, DecToDeg) {
  // The last seven digits hold two of minutes, two of seconds and three of thousandths; whatever
  // stands before them is degrees. Thus 523112345 splits into 52, 31 and 12.345.
  const std::pair<uint64_t, double> cases[] = {
      {0, 0.0},
      {523112345, 52.0 + (31.0 + 12.345 / 60.0) / 60.0},
      {130524500, 13.0 + (5.0 + 24.5 / 60.0) / 60.0},
      {1800000000, 180.0},
      {895959999, 89.0 + (59.0 + 59.999 / 60.0) / 60.0},
      {UINT64_C(12345678901234), 1234567.0 + (89.0 + 1.234 / 60.0) / 60.0},  // past 32 bits, float precision
  };
  // The tolerance grows with the size of the result, from 2e-7 at zero to about 3.6e-5 at 180
  // degrees.
  for (const auto& [packed, degrees] : cases) EXPECT_NEAR(decToDeg(packed), degrees, 2e-7 * (1 + degrees)) << packed;
}

TEST(DfsReader, GnssExtraction) {
  struct tCase {
    const char* lat;
    const char* lon;
    uint32_t present;
    double latDeg, lonDeg;
  };
  // These two bits are expected whenever the status is G, even if a coordinate is dropped.
  const uint32_t base = gnssPresentFixQuality | gnssPresentAltitude;
  const uint32_t both = base | gnssPresentLatitude | gnssPresentLongitude;
  const double la = 52.0 + (31.0 + 12.345 / 60.0) / 60.0, lo = 13.0 + (5.0 + 24.5 / 60.0) / 60.0;
  // A number that reaches the 32-bit maximum drops only its own coordinate: the value becomes 0
  // and its bit stays clear. 4294967294 is just below the limit and is accepted without a check on
  // its parts, giving 429 degrees, 49 minutes and 67.294 seconds. S and W make the result
  // negative.
  const tCase cases[] = {
      {"523112345N", "0130524500E", both, la, lo},
      {"523112345S", "0130524500W", both, -la, -lo},
      {"5231123450N", "0130524500E", base | gnssPresentLongitude, 0, lo},  // ten digits overflow 32 bits
      {"4294967295N", "4294967294E", base | gnssPresentLongitude, 0, 429.0 + (49.0 + 67.294 / 60.0) / 60.0},
      {"523112345N", "99999999999E", base | gnssPresentLatitude, la, 0},
      {"", "", both, 0, 0},  // empty texts read as zero, without hemisphere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lat) + " " + c.lon);
    auto fields = baseFields();
    // Longitude comes first in the line, as field 6, and latitude follows as field 7.
    fields[6] = c.lat;
    fields[5] = c.lon;
    tDfsData d = parse(joinLine(fields));
    _tGnssData g;
    std::memset(&g, 0x5A, sizeof(g));
    dfsGetGnssData(&d, &g);
    EXPECT_EQ(g.m_present, c.present);
    EXPECT_NEAR(g.m_lat, c.latDeg, 1e-4);
    EXPECT_NEAR(g.m_lon, c.lonDeg, 1e-4);
    EXPECT_FLOAT_EQ(g.m_alt, 123.45f);
    EXPECT_EQ(g.m_geoidSeparation, 0.0f);
    // The quality value is 0 although its presence bit is set.
    EXPECT_EQ(g.m_fixQuality, 0);
  }

  auto fields = baseFields();
  // With status N nothing is reported as present, although the coordinate texts are valid, and the
  // junk in the latitude must be cleared to 0.
  fields[4] = "N";
  tDfsData d = parse(joinLine(fields));
  _tGnssData g;
  std::memset(&g, 0x5A, sizeof(g));
  dfsGetGnssData(&d, &g);
  EXPECT_EQ(g.m_present, 0u);
  EXPECT_EQ(g.m_lat, 0.0);
}

// Lines of any shape, as the framer may pass them on: the sanitizer build
// watches every reader stay inside the text and the members.
TEST(DfsReader, RandomLinesAreReadSafely) {
  // The repeated commas make field breaks more likely than other characters.
  const char alphabet[] = "0123456789,,,,,.-+eENSWG x\r\n";
  // The fixed seed yields the same lines on every run, so a failure can be repeated.
  std::mt19937 rng(99);
  const std::string base = joinLine(baseFields());
  for (int i = 0; i < 5000; ++i) {
    // Odd rounds damage a valid line, which reaches the late fields; even rounds build one from
    // nothing.
    std::string line = (i % 2) ? base : std::string();
    const int edits = 1 + static_cast<int>(rng() % 20);
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % (line.size() + 1);
      // Inserts a run of 1 to 30 copies of one character. The subtraction leaves out the
      // terminating NUL, which would cut the text short for the parser.
      line.insert(at, 1 + rng() % 30, alphabet[rng() % (sizeof(alphabet) - 1)]);
      if (rng() % 2 && !line.empty()) line.erase(rng() % line.size(), 1 + rng() % 10);
    }
    tDfsData d;
    EXPECT_EQ(dfsParseFrame(line.c_str(), &d), 1);
    _tGnssData g;
    dfsGetGnssData(&d, &g);
    // A length below the member's size shows that the terminator lies inside it.
    EXPECT_LT(std::strlen(d.m_uniqueId), sizeof(d.m_uniqueId));
    EXPECT_LT(std::strlen(d.m_trailing[2]), sizeof(d.m_trailing[2]));
  }
}
