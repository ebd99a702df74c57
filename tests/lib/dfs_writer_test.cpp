/*
 * Checks the writer side of a comma-separated record format: setters fill a tDfsData,
 * dfsCreateFrame turns it into one line, and small fill helpers produce single fields. A shared
 * sample record is written and then compared with a golden line, split into fields by index, or
 * read back through dfsParseFrame. Other tests call the setters alone and look at the stored
 * texts. Two visibility switches live outside the record, so a test that turns them off has to
 * turn them on again for those that follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "proto_dfs_csv.h"

namespace {

// Zeroes the whole struct first, so members not set here have known values. The altitude is above
// the ellipsoid, and the record is expected to hold 592.3 - 46.9 = 545.4.
_tGnssData fixedAt(double lat, double lon) {
  _tGnssData g;
  std::memset(&g, 0, sizeof(g));
  g.m_present = gnssPresentFixQuality | gnssPresentLatitude | gnssPresentLongitude | gnssPresentAltitude;
  g.m_fixQuality = 1;
  g.m_lat = lat;
  g.m_lon = lon;
  g.m_alt = 592.3f;
  g.m_geoidSeparation = 46.9f;
  return g;
}

// The switches are module state: every test leaves them on.
struct tSwitchesOn {
  // Runs at scope exit, even when an assertion returns early. With the waypoint switch left off,
  // sampleRecord would store empty waypoint texts and a later golden comparison would fail.
  ~tSwitchesOn() {
    dfsSetNextWaypointVisibility(true);
    dfsSetFlightInfoVisiblity(true);
  }
};

// Fills the record mostly through the setters, so the golden line covers them together with the
// writer. It relies on both visibility switches being on.
tDfsData sampleRecord(uint8_t layout) {
  tDfsData d;
  std::memset(&d, 0, sizeof(d));
  dfsSetStaticInfo(&d, layout, "NRV12345", 'I', "SECOND", 42);
  dfsSetUniqueObjectIdent(&d, "UOI-ABC");
  dfsUpdateMessageStatistics(&d, 'S', 1234, 5);
  dfsUpdateFlightInfo(&d, 'A', 'B', 'C', 'D');
  dfsUpdatePressure(&d, 1013.25f);
  dfsUpdateTemperature(&d, 21.5f);
  dfsUpdateAccelerometer(&d, 0.1f, 0.2f, 0.3f);
  dfsUpdateGyro(&d, -1.5f, 0.0f, 2.25f);
  dfsUpdateMagnetometer(&d, 10.0f, 20.0f, 30.0f);
  _tGnssData g = fixedAt(52.75, 13.5);
  dfsUpdateGnssData(&d, &g);
  dfsUpdateWaypoint(&d, 13.5f, -33.5f, 7.25f);
  std::strcpy(d.m_trailing[0], "T1");
  std::strcpy(d.m_trailing[1], "T2");
  std::strcpy(d.m_trailing[2], "T3");
  return d;
}

// The end pointer addresses the terminator, so the returned string excludes the zero byte. A
// refusal is reported as a failure and yields an empty string, which avoids building a string from
// a null end.
std::string write(const tDfsData& d, uint16_t frameNumber = 42) {
  char line[DFS_FRAME_CAPACITY];
  char* end = dfsCreateFrame(&d, line, sizeof(line), frameNumber);
  EXPECT_NE(end, nullptr);
  if (!end) return {};
  EXPECT_EQ(*end, '\0');
  return std::string(line, end);
}

// Text after the last comma is dropped, here the closing carriage return: "a,,b,\r" gives the
// three entries "a", "" and "b".
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
    out.push_back(line.substr(start, comma - start));
  return out;
}

// The fix is packed as degrees, minutes and seconds, longitude first: 13.5 becomes 013 30 00 0000
// E. The waypoint uses degrees times ten million instead, so 13.5 becomes 135000000E. The five
// empty fields after 545.40 are GNSS values stored as NaN, and T1 is absent in layout 1.
const char* const kGoldenV1 =
    "01,S,00001234,UOI-ABC,G,01330000000E,5245000000N,545.40,,,,,,5,0042,NRV12345,SECOND,I,A,B,C,D,"
    "135000000E,335000000S,7.25,0.10,0.20,0.30,-1.50,0.00,2.25,10.00,20.00,30.00,1013.25,21.50,42,T2,T3,\r";

}  // namespace

TEST(DfsWriter, GoldenLineOfLayoutOne) {
  const std::string line = write(sampleRecord(1));
  EXPECT_EQ(line, kGoldenV1);
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 39);
  EXPECT_EQ(line.substr(line.size() - 2), ",\r");
}

TEST(DfsWriter, LineIgnoresACommaLocale) {
  // A later setlocale call may overwrite the returned string, so the name is copied before
  // switching.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  char probe[16];
  std::snprintf(probe, sizeof(probe), "%.2f", 1.5);
  const std::string line = write(sampleRecord(1));
  // Restored before the assertions, since a failing ASSERT leaves the function and would carry the
  // comma locale into later tests.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_STREQ(probe, "1,50");  // the locale really writes commas
  EXPECT_EQ(line, kGoldenV1);
}

TEST(DfsWriter, LayoutVersionsAndEmptyFields) {
  {
    SCOPED_TRACE("every layout but 1 writes the first trailing text");
    for (uint8_t layout : {0, 2, 7}) {
      auto f = fieldsOf(write(sampleRecord(layout)));
      // Stops on a short line, because the indexes below reach 39.
      ASSERT_EQ(f.size(), 40u) << int(layout);
      EXPECT_EQ(f[36], "42");
      EXPECT_EQ(f[37], "T1");
      EXPECT_EQ(f[39], "T3");
    }
  }
  tDfsData d = sampleRecord(1);
  dfsUpdateMessageStatistics(&d, '\0', -1, 1);
  auto f = fieldsOf(write(d, 7));
  EXPECT_EQ(f[1], "");   // no statistics character
  EXPECT_EQ(f[2], "");   // negative counter
  EXPECT_EQ(f[13], "");  // next message time 1
  EXPECT_EQ(f[14], "0007");
  // Zero is a real value for both numbers and is written out, unlike the -1 and 1 above.
  dfsUpdateMessageStatistics(&d, 'S', 0, 0);
  f = fieldsOf(write(d));
  EXPECT_EQ(f[2], "00000000");
  EXPECT_EQ(f[13], "0");
  // The counter is padded to eight digits, and INT_MAX shows that a ten-digit value is not cut to
  // that width.
  dfsUpdateMessageStatistics(&d, 'S', INT_MAX, 255);
  f = fieldsOf(write(d));
  EXPECT_EQ(f[2], "2147483647");
  EXPECT_EQ(f[13], "255");
}

// Degrees, minutes, seconds and four decimals share one integer, and the sign is dropped: 52.75 is
// 52 degrees 45 minutes, hence 52 45 00 0000. NaN gives 0, and magnitudes too large to pack stop
// at 10 to the 18th.
TEST(DfsWriter, DegToDec) {
  const std::pair<double, uint64_t> cases[] = {
      // clang-format off
      {52.75, UINT64_C(5245000000)}, {-13.5, UINT64_C(1330000000)}, {0.0, 0}, {180.0, UINT64_C(18000000000)},
      {45.125, UINT64_C(4507300000)},  // 45 deg 7 min 30.0000 s
      {std::nan(""), 0}, {1e300, UINT64_C(1000000000000000000)}, {-INFINITY, UINT64_C(1000000000000000000)},
      // clang-format on
  };
  for (const auto& [deg, packed] : cases) EXPECT_EQ(degToDec(deg), packed) << deg;
}

TEST(DfsWriter, GnssAndWaypointTexts) {
  tSwitchesOn restore;
  tDfsData d;
  std::memset(&d, 0, sizeof(d));
  _tGnssData g = fixedAt(52.75, 13.5);
  dfsUpdateGnssData(&d, &g);
  EXPECT_EQ(d.m_gnssStatus, 'G');
  EXPECT_STREQ(d.m_latitude, "5245000000N");
  EXPECT_STREQ(d.m_longitude, "01330000000E");
  EXPECT_FLOAT_EQ(d.m_altitude, 545.4f);  // mean sea level again
  for (float v : d.m_gnssValues) EXPECT_TRUE(std::isnan(v));

  g = fixedAt(-52.75, -13.5);
  dfsUpdateGnssData(&d, &g);
  EXPECT_STREQ(d.m_latitude, "5245000000S");
  EXPECT_STREQ(d.m_longitude, "01330000000W");

  // Nonsense coordinates are cut to their texts.
  g = fixedAt(1e12, -1e300);
  dfsUpdateGnssData(&d, &g);
  // A length of exactly sizeof - 1 shows that the text was cut at the end of its field and still
  // terminated.
  EXPECT_EQ(std::strlen(d.m_latitude), sizeof(d.m_latitude) - 1);
  EXPECT_EQ(std::strlen(d.m_longitude), sizeof(d.m_longitude) - 1);

  // The previous call left full texts in the record, so the empty strings show that losing the fix
  // clears old coordinates. Quality 6 is treated like 0.
  for (int32_t fix : {0, 6}) {
    g = fixedAt(52.75, 13.5);
    g.m_fixQuality = fix;
    dfsUpdateGnssData(&d, &g);
    EXPECT_EQ(d.m_gnssStatus, 'N') << fix;
    EXPECT_STREQ(d.m_latitude, "");
    EXPECT_STREQ(d.m_longitude, "");
    EXPECT_TRUE(std::isnan(d.m_altitude));
  }
  auto f = fieldsOf(write(d));
  EXPECT_EQ(f[4], "N");
  EXPECT_EQ(f[5], "");
  EXPECT_EQ(f[6], "");
  EXPECT_EQ(f[7], "");

  // The longitude argument comes before the latitude.
  dfsUpdateWaypoint(&d, 13.5f, -33.5f, 7.25f);
  EXPECT_STREQ(d.m_wpLatitude, "335000000S");
  EXPECT_STREQ(d.m_wpLongitude, "135000000E");
  // A latitude near the float maximum has far more digits than the field holds and is cut, while
  // the ordinary longitude beside it is stored whole.
  dfsUpdateWaypoint(&d, -179.5f, 3.4e38f, NAN);
  EXPECT_STREQ(d.m_wpLongitude, "1795000000W");
  EXPECT_EQ(std::strlen(d.m_wpLatitude), sizeof(d.m_wpLatitude) - 1);
  dfsUpdateWaypoint(&d, NAN, NAN, 1.0f);
  EXPECT_STREQ(d.m_wpLatitude, "");
  EXPECT_STREQ(d.m_wpLongitude, "");

  dfsSetNextWaypointVisibility(false);
  // With the switch off, valid arguments still end up as empty texts and a NaN value, which
  // fillFloat writes as an empty field.
  dfsUpdateWaypoint(&d, 13.5f, -33.5f, 7.25f);
  EXPECT_STREQ(d.m_wpLatitude, "");
  EXPECT_STREQ(d.m_wpLongitude, "");
  EXPECT_TRUE(std::isnan(d.m_wpValue));

  dfsSetFlightInfoVisiblity(false);
  dfsUpdateFlightInfo(&d, 'W', 'X', 'Y', 'Z');
  // The flight info is handled as a fixed block of four characters, so it is compared by length
  // and not as a C string.
  EXPECT_EQ(std::string(d.m_flightInfo, 4), std::string(4, '\0'));
  dfsSetFlightInfoVisiblity(true);
  dfsUpdateFlightInfo(&d, 'W', 'X', 'Y', 'Z');
  EXPECT_EQ(std::string(d.m_flightInfo, 4), "WXYZ");
}

TEST(DfsWriter, StaticTextsAreCutToTheirFields) {
  tDfsData d;
  // With a non-zero fill, a setter that omitted the terminator would leave its text running on
  // into the following bytes; zeroed memory would hide that.
  std::memset(&d, 0x5A, sizeof(d));
  const std::string longText(100, 'q');
  dfsSetStaticInfo(&d, 1, "ABCDEFGHIJKL", 'I', longText.c_str(), -5);
  dfsSetUniqueObjectIdent(&d, longText.c_str());
  EXPECT_STREQ(d.m_ident, "ABCDEFGH");
  EXPECT_EQ(std::string(d.m_ident2), longText.substr(0, 20));
  EXPECT_EQ(std::string(d.m_uniqueId), longText.substr(0, 59));
  EXPECT_EQ(d.m_identChar, 'I');  // the neighbours are intact
  EXPECT_EQ(d.m_staticNumber, -5);
  // Null texts become empty strings and replace the long ones stored above.
  dfsSetStaticInfo(&d, 1, nullptr, 'I', nullptr, 0);
  dfsSetUniqueObjectIdent(&d, nullptr);
  EXPECT_STREQ(d.m_ident, "");
  EXPECT_STREQ(d.m_ident2, "");
  EXPECT_STREQ(d.m_uniqueId, "");
}

// Writer to reader, for the members the line carries both ways. Not compared:
// coordinates in degrees (four decimals of seconds overflow the reader), the
// next message time 1 (written empty), and layout 0's extra field.
TEST(DfsWriter, ReaderGetsBackWhatWasWritten) {
  // Layout 1 omits the first trailing text and layout 2 carries it, so the reader has to place the
  // later fields correctly in both cases.
  for (uint8_t layout : {1, 2}) {
    SCOPED_TRACE(int(layout));
    const tDfsData in = sampleRecord(layout);
    tDfsData out;
    dfsParseFrame((write(in) + "\n").c_str(), &out);
    EXPECT_EQ(out.m_layoutVersion, in.m_layoutVersion);
    EXPECT_EQ(out.m_statisticsChar, in.m_statisticsChar);
    EXPECT_EQ(out.m_messageCounter, in.m_messageCounter);
    EXPECT_STREQ(out.m_uniqueId, in.m_uniqueId);
    EXPECT_EQ(out.m_gnssStatus, in.m_gnssStatus);
    EXPECT_STREQ(out.m_latitude, in.m_latitude);
    EXPECT_STREQ(out.m_longitude, in.m_longitude);
    // Two decimals are written, so rounding can move a value by up to half of 0.01.
    EXPECT_NEAR(out.m_altitude, in.m_altitude, 0.005);
    EXPECT_EQ(out.m_nextMessageTime, in.m_nextMessageTime);
    EXPECT_STREQ(out.m_ident, in.m_ident);
    EXPECT_STREQ(out.m_ident2, in.m_ident2);
    EXPECT_EQ(out.m_identChar, in.m_identChar);
    EXPECT_EQ(std::memcmp(out.m_flightInfo, in.m_flightInfo, 4), 0);
    EXPECT_STREQ(out.m_wpLatitude, in.m_wpLatitude);
    EXPECT_STREQ(out.m_wpLongitude, in.m_wpLongitude);
    // clang-format off
    const float a[] = {in.m_wpValue, in.m_accX, in.m_accY, in.m_accZ, in.m_gyroX, in.m_gyroY, in.m_gyroZ,
                       in.m_magX, in.m_magY, in.m_magZ, in.m_pressure, in.m_temperature};
    // Must list the members in the same order as a, since the loop pairs them by index.
    const float b[] = {out.m_wpValue, out.m_accX, out.m_accY, out.m_accZ, out.m_gyroX, out.m_gyroY, out.m_gyroZ,
                       out.m_magX, out.m_magY, out.m_magZ, out.m_pressure, out.m_temperature};
    // clang-format on
    for (unsigned i = 0; i < 12; ++i) EXPECT_NEAR(b[i], a[i], 0.005) << i;
    EXPECT_EQ(out.m_staticNumber, in.m_staticNumber);
    if (layout > 1) {
      EXPECT_STREQ(out.m_trailing[0], in.m_trailing[0]);
    }
    EXPECT_STREQ(out.m_trailing[1], in.m_trailing[1]);
    EXPECT_STREQ(out.m_trailing[2], in.m_trailing[2]);
  }
}

TEST(DfsWriter, ExtremeRecordsStayInsideTheBuffer) {
  tDfsData d;
  std::memset(&d, 'x', sizeof(d));  // every text unterminated
  // Printed with two decimals, -FLT_MAX takes 43 characters: a sign, 39 digits, the point and two
  // more digits.
  const float extremes[] = {-FLT_MAX, FLT_MAX, INFINITY, -INFINITY, NAN};
  for (float v : extremes) {
    for (float* f : {&d.m_accX, &d.m_accY, &d.m_accZ, &d.m_gyroX, &d.m_gyroY, &d.m_gyroZ, &d.m_magX, &d.m_magY,
                     &d.m_magZ, &d.m_pressure, &d.m_temperature, &d.m_altitude, &d.m_wpValue})
      *f = v;
    for (float& g : d.m_gnssValues) g = v;
    d.m_layoutVersion = 255;
    d.m_messageCounter = INT_MAX;
    d.m_staticNumber = INT_MIN;
    d.m_nextMessageTime = 255;

    // The sixteen bytes beyond the stated capacity are a guard area, where the '#' fill reveals a
    // write past the end.
    char line[DFS_FRAME_CAPACITY + 16];
    std::memset(line, '#', sizeof(line));
    char* end = dfsCreateFrame(&d, line, DFS_FRAME_CAPACITY, 65535);
    ASSERT_NE(end, nullptr) << v;
    const size_t length = static_cast<size_t>(end - line);
    EXPECT_EQ(std::strlen(line), length);
    EXPECT_EQ(line[length - 1], '\r');
    EXPECT_EQ(fieldsOf(line).size(), 40u);

    // Any smaller buffer is refused, empty, and never overrun.
    for (size_t capacity : {size_t(0), size_t(1), size_t(40), length / 2, length}) {
      std::memset(line, '#', sizeof(line));
      // A capacity equal to the length is still too small, because the terminator needs one more
      // byte.
      EXPECT_EQ(dfsCreateFrame(&d, line, capacity, 65535), nullptr) << capacity;
      if (capacity > 0) {
        EXPECT_EQ(line[0], '\0');
      }
      // For capacity 40 this looks from line[40] to the end of the guard area.
      for (size_t i = std::max<size_t>(capacity, 1); i < sizeof(line); ++i) ASSERT_EQ(line[i], '#') << capacity;
    }
    std::memset(line, '#', sizeof(line));
    // One byte more than the length is the exact minimum. The terminator then sits at
    // line[length], and the byte after it must be untouched.
    EXPECT_NE(dfsCreateFrame(&d, line, length + 1, 65535), nullptr);
    EXPECT_EQ(line[length + 1], '#');
  }
}

TEST(DfsWriter, FillPieces) {
  char out[16];
  // The helpers return the number of characters written, including the comma but not the
  // terminator.
  EXPECT_EQ(fillChar(out, sizeof(out), 'G'), 2u);
  EXPECT_STREQ(out, "G,");
  EXPECT_EQ(fillChar(out, sizeof(out), '\0'), 1u);
  EXPECT_STREQ(out, ",");
  EXPECT_EQ(fillFloat(out, sizeof(out), NAN, "%.2f,"), 1u);
  EXPECT_STREQ(out, ",");
  EXPECT_EQ(fillFloat(out, sizeof(out), -2.005f, "%.1f,"), 5u);
  EXPECT_STREQ(out, "-2.0,");
  // The text "123.00," needs seven characters and a terminator. The result 0 cannot be confused
  // with an empty field, which returns 1 for its comma.
  EXPECT_EQ(fillFloat(out, 4, 123.0f, "%.2f,"), 0u);  // does not fit
  EXPECT_STREQ(out, "");
  EXPECT_EQ(fillNextMessageTime(out, sizeof(out), 1), 1u);
  EXPECT_STREQ(out, ",");
  EXPECT_EQ(fillNextMessageTime(out, sizeof(out), 0), 2u);
  EXPECT_STREQ(out, "0,");
}
