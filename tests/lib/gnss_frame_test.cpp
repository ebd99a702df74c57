// Sentences are published receiver examples or were given their checksums by
// tests/tools/nmea_checksum.py, independently of the parser.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <random>
#include <string>

#include "gnss_frame.h"

namespace {

// The digits after '*' are the XOR of the characters between '$' and '*', so an edit to the text
// needs a new checksum.
const char* const kClassicGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

// Clears the padding between members too, which the memcmp comparisons in these tests depend on.
_tGnssData emptyState() {
  _tGnssData s;
  std::memset(&s, 0, sizeof(s));
  return s;
}

// Applies the sentences in order to one state and ignores their results, so a refused sentence
// shows up only in what the state lacks.
_tGnssData stateAfter(std::initializer_list<const char*> sentences) {
  _tGnssData s = emptyState();
  for (const char* line : sentences) gnssProcessInputLine(line, &s);
  return s;
}

}  // namespace

TEST(GnssFrame, ClassicGga) {
  _tGnssData s = emptyState();
  ASSERT_TRUE(gnssProcessInputLine(kClassicGga, &s));
  // The exact match also proves that no other bit is set.
  EXPECT_EQ(s.m_present, uint32_t(gnssPresentTime | gnssPresentLatitude | gnssPresentLongitude | gnssPresentFixQuality |
                                  gnssPresentSatellites | gnssPresentHdop | gnssPresentAltitude));
  // Time is packed as hhmmssmmm: 12:35:19.000 becomes 123519000.
  EXPECT_EQ(s.m_time, 123519000u);
  // Coordinates hold degrees followed by minutes: 4807.038 is 48 + 7.038 / 60 = 48.1173.
  EXPECT_NEAR(s.m_lat, 48.1173, 1e-6);
  EXPECT_NEAR(s.m_lon, 11.516667, 1e-6);
  EXPECT_EQ(s.m_fixQuality, 1);
  EXPECT_EQ(s.m_satellites, 8);
  EXPECT_FLOAT_EQ(s.m_hdop, 0.9f);
  EXPECT_FLOAT_EQ(s.m_alt, 592.3f);  // above the ellipsoid: 545.4 + 46.9
  EXPECT_FLOAT_EQ(s.m_geoidSeparation, 46.9f);
  EXPECT_TRUE(gnssIsFixed(&s));
  EXPECT_TRUE(gnssHasPosition(&s));
  // One matching bit is enough: HDOP alone satisfies this call, while neither bit of the next one
  // is present.
  EXPECT_TRUE(gnssHasFlag(&s, gnssPresentTrack | gnssPresentHdop));
  EXPECT_FALSE(gnssHasFlag(&s, gnssPresentTrack | gnssPresentDate));

  // A trailing CR LF, as sentences arrive on the line, changes nothing.
  _tGnssData t = emptyState();
  ASSERT_TRUE(gnssProcessInputLine((std::string(kClassicGga) + "\r\n").c_str(), &t));
  EXPECT_EQ(std::memcmp(&s, &t, sizeof(s)), 0);
}

TEST(GnssFrame, PreprocessSplitsAndAddsTheChecksumField) {
  _tGnssFrame f;
  gnssPreprocessFrame(&f, kClassicGga);
  EXPECT_TRUE(f.m_valid);
  EXPECT_TRUE(f.m_checksumOk);
  EXPECT_EQ(f.m_type, gnssSentenceGga);
  // Fourteen commas make 15 fields, the last one empty, and the checksum text is appended as the
  // 16th.
  ASSERT_EQ(f.m_fieldCount, 16);
  EXPECT_STREQ(f.m_fields[14], "");
  EXPECT_STREQ(f.m_fields[15], "47");
  // Compares pointers: the frame refers to the caller's text instead of a copy, so that text has
  // to outlive any use of m_line.
  EXPECT_EQ(f.m_line, kClassicGga);

  // 25 fields fill the split; the checksum field is the 26th slot.
  const char* full = "$GPGGA,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24*60";
  gnssPreprocessFrame(&f, full);
  EXPECT_TRUE(f.m_valid);
  ASSERT_EQ(f.m_fieldCount, 26);
  EXPECT_STREQ(f.m_fields[24], "24");
  EXPECT_STREQ(f.m_fields[25], "60");
  _tGnssData s = emptyState();
  EXPECT_TRUE(gnssProcessInputLine(full, &s));  // a GGA of the wrong length parses nothing
  EXPECT_EQ(s.m_present, 0u);

  // This has 26 fields before the checksum, one more than the split can hold. The count becomes
  // -1, so code that walks the fields must check it or m_valid first.
  gnssPreprocessFrame(&f, "$GPGGA,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25*4B");
  EXPECT_EQ(f.m_fieldCount, -1);
  EXPECT_FALSE(f.m_valid);

  gnssPreprocessFrame(&f, nullptr);
  EXPECT_EQ(f.m_line, nullptr);
  EXPECT_EQ(f.m_fieldCount, 0);
  EXPECT_FALSE(f.m_valid);

  // The length is passed separately, and the '$' is not part of the sum. For these five letters
  // the result is 0x56.
  EXPECT_EQ(gnssCalculateConstrolSum("GPGGA", 5), 'G' ^ 'P' ^ 'G' ^ 'G' ^ 'A');
  EXPECT_EQ(gnssCalculateConstrolSum("", 0), 0);
}

// The flag in each row separates two grounds for refusal: a checksum that is missing or wrong, and
// a matching checksum on a name that is not accepted. Both have to end with no type and an
// untouched state.
TEST(GnssFrame, RefusedSentencesLeaveTheStateAlone) {
  // clang-format off
  const std::pair<const char*, bool> refused[] = {  // sentence, checksum matches
      // clang-format on
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48", false},  // wrong checksum
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false},     // no checksum
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*", false},    // nothing after '*'
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4G", false},  // not hexadecimal
      {"", false},
      {"*", false},
      {"$BDGGA,092725.00,4717.11399,N,00833.91590,E,1,08,1.01,499.6,M,48.0,M,,*4A", true},  // talker not G
      {"$PUBX,01,081350.00*3F", true},
      {"$PUBX*1F", true},
      {"$G*47", true},  // a two-character name
  };
  // Starts from a populated state, because a refused line that cleared members would go unnoticed
  // in a zeroed one.
  const _tGnssData before = stateAfter({kClassicGga});
  for (const auto& [line, checksumOk] : refused) {
    _tGnssFrame f;
    gnssPreprocessFrame(&f, line);
    EXPECT_EQ(bool(f.m_checksumOk), checksumOk) << line;
    EXPECT_EQ(f.m_type, gnssSentenceNone) << line;
    _tGnssData s = before;
    EXPECT_FALSE(gnssProcessInputLine(line, &s)) << line;
    EXPECT_EQ(std::memcmp(&s, &before, sizeof(s)), 0) << line;
  }
  _tGnssFrame f;
  // The checksum of a single letter is the letter's own code, 0x47 for G.
  gnssPreprocessFrame(&f, "$G*47");
  EXPECT_STREQ(f.m_fields[0], "$G");  // the name keeps its terminator
  _tGnssData s = before;
  EXPECT_FALSE(gnssProcessInputLine(nullptr, &s));
  EXPECT_EQ(std::memcmp(&s, &before, sizeof(s)), 0);
}

// A true result means recognised, not parsed. This RMC line has 12 fields where those accepted in
// SentenceTypes have 13 or 14, and the PUBX line carries the status NF where the accepted one has
// G3.
TEST(GnssFrame, RecognisedButUnparsedSentences) {
  const char* const lines[] = {
      "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75",
      "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48",
      "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",  // NMEA 2.2 layout
      "$PUBX,00,081350.00,4717.113210,N,00833.915187,E,546.589,NF,2.1,2.0,0.007,77.52,0.007,,0.92,1.19,0.77,9,0,0*23",
  };
  const _tGnssData before = stateAfter({kClassicGga});
  for (const char* line : lines) {
    _tGnssData s = before;
    EXPECT_TRUE(gnssProcessInputLine(line, &s)) << line;
    EXPECT_EQ(std::memcmp(&s, &before, sizeof(s)), 0) << line;
  }
}

TEST(GnssFrame, SentenceTypes) {
  {
    SCOPED_TRACE("GN talker GGA");
    _tGnssData s = stateAfter({"$GNGGA,092725.00,4717.11399,N,00833.91590,E,1,08,1.01,499.6,M,48.0,M,,*45"});
    // The leading zero of 092725.00 disappears in the integer, so the hours must be found by
    // division and not from the first two digits.
    EXPECT_EQ(s.m_time, 92725000u);
    EXPECT_NEAR(s.m_lat, 47.285233, 1e-6);
    EXPECT_NEAR(s.m_lon, 8.565265, 1e-6);
    EXPECT_FLOAT_EQ(s.m_alt, 547.6f);
  }
  {
    SCOPED_TRACE("RMC, NMEA 2.3 then 4.1");
    _tGnssData s = stateAfter({"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A*07"});
    EXPECT_EQ(s.m_present, uint32_t(gnssPresentTime | gnssPresentLatitude | gnssPresentLongitude | gnssPresentSpeed |
                                    gnssPresentTrack | gnssPresentDate));  // the extended bit itself stays clear
    // Thirteen fields are the plain form. The 14-field line below sets this to 1 and the last
    // plain line resets it, so the value follows the latest RMC instead of sticking as presence
    // bits do.
    EXPECT_EQ(s.m_extendedFormat, 0);
    EXPECT_FLOAT_EQ(s.m_speed, 22.4f);
    EXPECT_FLOAT_EQ(s.m_track, 84.4f);
    EXPECT_EQ(s.m_date, 230394u);
    // The fraction .50 is stored as 500 milliseconds, and S and W make the degrees negative.
    gnssProcessInputLine("$GNRMC,123519.50,A,4807.038,S,01131.000,W,022.4,084.4,230394,003.1,W,A,V*47", &s);
    EXPECT_EQ(s.m_extendedFormat, 1);
    EXPECT_EQ(s.m_time, 123519500u);
    EXPECT_NEAR(s.m_lat, -48.1173, 1e-6);
    EXPECT_NEAR(s.m_lon, -11.516667, 1e-6);
    gnssProcessInputLine("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A*07", &s);
    EXPECT_EQ(s.m_extendedFormat, 0);
  }
  {
    SCOPED_TRACE("GSA, plain and with a system id");
    _tGnssData s = stateAfter({"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39"});
    EXPECT_EQ(s.m_present, uint32_t(gnssPresentPdop | gnssPresentHdop | gnssPresentVdop));
    EXPECT_FLOAT_EQ(s.m_pdop, 2.5f);
    EXPECT_FLOAT_EQ(s.m_hdop, 1.3f);
    EXPECT_FLOAT_EQ(s.m_vdop, 2.1f);
    // The sentence lists five satellites but names no system, so there is no slot to count them
    // in.
    for (uint8_t n : s.m_satsPerSystem) EXPECT_EQ(n, 0);
    gnssProcessInputLine("$GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47,2*09", &s);
    EXPECT_EQ(s.m_extendedFormat, 1);
    // System id 2 selects the slot, and the five satellite numbers give the count. A marker is
    // combined with it, so code that needs the plain number has to mask it off.
    EXPECT_EQ(s.m_satsPerSystem[2], 5 | GNSS_SYSTEM_COUNT_STORED);
    EXPECT_EQ(s.m_satsPerSystem[1], 0);
    EXPECT_FLOAT_EQ(s.m_pdop, 1.83f);
  }
  {
    SCOPED_TRACE("GST accuracies, four characters each");
    _tGnssData s = stateAfter({"$GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031*6A"});
    // One presence bit covers the three accuracies, which come from the last three fields: 0.023
    // is read as 0.02 and 0.031 as 0.03.
    EXPECT_EQ(s.m_present, uint32_t(gnssPresentAccuracy));
    EXPECT_FLOAT_EQ(s.m_accLat, 0.02f);
    EXPECT_FLOAT_EQ(s.m_accLon, 0.02f);
    EXPECT_FLOAT_EQ(s.m_accAlt, 0.03f);
  }
  {
    SCOPED_TRACE("PUBX,00");
    // clang-format off
    _tGnssData s = stateAfter(
        {"$PUBX,00,081350.00,4717.113210,N,00833.915187,E,546.589,G3,2.1,2.0,0.007,77.52,0.007,,0.92,1.19,0.77,9,0,0*5F"});
    // clang-format on
    EXPECT_EQ(s.m_present, uint32_t(gnssPresentTime | gnssPresentLatitude | gnssPresentLongitude | gnssPresentTrack |
                                    gnssPresentHdop | gnssPresentVdop | gnssPresentTdop | gnssPresentSatellites));
    EXPECT_EQ(s.m_time, 81350000u);
    EXPECT_NEAR(s.m_lat, 47.2852202, 1e-6);
    EXPECT_NEAR(s.m_lon, 8.5652531, 1e-6);
    EXPECT_FLOAT_EQ(s.m_track, 77.52f);
    EXPECT_FLOAT_EQ(s.m_hdop, 0.92f);
    EXPECT_FLOAT_EQ(s.m_vdop, 1.19f);
    EXPECT_FLOAT_EQ(s.m_tdop, 0.77f);
    EXPECT_EQ(s.m_satellites, 9);
  }
}

TEST(GnssFrame, FieldsOutOfRangeOrUnavailable) {
  const _tGnssData before = stateAfter({kClassicGga});
  {
    SCOPED_TRACE("HDOP 99.99 keeps the HDOP already known");
    _tGnssData s = before;
    gnssProcessInputLine("$GPGGA,123519,4807.038,N,01131.000,E,1,08,99.99,545.4,M,46.9,M,,*4E", &s);
    EXPECT_FLOAT_EQ(s.m_hdop, 0.9f);
    _tGnssData fresh = stateAfter({"$GPGGA,123519,4807.038,N,01131.000,E,1,08,99.99,545.4,M,46.9,M,,*4E"});
    EXPECT_FALSE(gnssHasFlag(&fresh, gnssPresentHdop));
  }
  {
    SCOPED_TRACE("hemisphere X: no latitude and so no position");
    _tGnssData s = stateAfter({"$GPGGA,123519,4807.038,X,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*51"});
    EXPECT_FALSE(gnssHasPosition(&s));
    // Since one set bit would be enough for true, false proves that both are absent: the valid
    // longitude is dropped along with the bad latitude.
    EXPECT_FALSE(gnssHasFlag(&s, gnssPresentLatitude | gnssPresentLongitude));
    EXPECT_TRUE(gnssHasFlag(&s, gnssPresentTime));
  }
  {
    SCOPED_TRACE("empty fields and fix 0 keep earlier values; bits never clear");
    _tGnssData s = before;
    // The fourteen commas cancel out in the XOR, so the checksum is that of the five letters
    // alone.
    gnssProcessInputLine("$GPGGA,,,,,,,,,,,,,,*56", &s);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof(s)), 0);
    gnssProcessInputLine("$GPGGA,123519,4807.038,N,01131.000,E,0,00,,,M,,M,,*52", &s);
    EXPECT_EQ(s.m_present, before.m_present);
    // The fix quality is overwritten with 0 while its presence bit stays set, so the bit alone
    // does not mean there is a fix.
    EXPECT_FALSE(gnssIsFixed(&s));
    EXPECT_FLOAT_EQ(s.m_alt, 592.3f);
  }
  {
    SCOPED_TRACE("an integer part that wraps 32 bits when scaled is no time");
    // 4294968 * 1000 is 704 more than 2^32, so a wrapped product would pass for the valid time
    // 00:00:00.704.
    _tGnssData s = stateAfter({"$GPGGA,4294968,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*76"});
    EXPECT_FALSE(gnssHasFlag(&s, gnssPresentTime));
    EXPECT_TRUE(gnssHasPosition(&s));
  }
  {
    SCOPED_TRACE("nine fraction digits scale without overflow; more are ignored");
    _tGnssData s = stateAfter({"$GPGGA,000000.999999999,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*5D"});
    // The fraction is cut to milliseconds, not rounded; rounding would give 1000 and spill into
    // the seconds.
    EXPECT_EQ(s.m_time, 999u);
    // clang-format off
    s = stateAfter({"$GPGGA,123519.0000000000000000000000000000000001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*68"});
    // clang-format on
    EXPECT_EQ(s.m_time, 123519000u);
  }
}

TEST(GnssFrame, FieldParsers) {
  _tGnssData d = emptyState();
  // A ten-thousandth of a minute past the pole is already refused, while the next call shows that
  // exactly 180 degrees and a lower-case hemisphere letter are accepted.
  gnssParseLatitude(&d, "9000.0001", "N");  // past 90 degrees
  gnssParseLongitude(&d, "18000.000", "w");
  EXPECT_EQ(d.m_present, uint32_t(gnssPresentLongitude));
  EXPECT_EQ(d.m_lon, -180.0);
  // Each call up to the next check breaks one rule, and the unchanged presence mask shows that
  // none of them was taken.
  gnssParseAltitude(&d, "100", "M", "10", "F");  // separation not in metres
  gnssParseTrack(&d, "360.1");
  gnssParseVelocityOverGround(&d, "-1");
  gnssParseFixQuality(&d, "-1");
  gnssParseDate(&d, "320000");
  gnssParseTime(&d, "240000.001");
  EXPECT_EQ(d.m_present, uint32_t(gnssPresentLongitude));
  // 24:00:00 exactly is still accepted; one millisecond later was refused above.
  gnssParseTime(&d, "240000");
  gnssParseDate(&d, "311299");
  gnssParseFixQuality(&d, "6");
  EXPECT_EQ(d.m_time, 240000000u);
  EXPECT_EQ(d.m_date, 311299u);
  EXPECT_FALSE(gnssIsFixed(&d));  // fix quality 6 is present but not a fix
  double deg = 0;
  EXPECT_TRUE(gnssParseDegrees("01131.000", &deg));
  EXPECT_NEAR(deg, 11.516667, 1e-6);
  // Exponent notation is refused, although strtod would read it as a number.
  EXPECT_FALSE(gnssParseDegrees("1e5", &deg));
  EXPECT_TRUE(strIsEmpty(""));
  EXPECT_FALSE(strIsEmpty(" "));
}

TEST(GnssFrame, TimeOutput) {
  // clang-format off
  const std::pair<uint32_t, uint32_t> ms[] = {
      {123519500, 45319500}, {0, 0}, {235959999, 86399999}, {4294967295u, 429u * 3600000 + 49u * 60000 + 67u * 1000 + 295}};
  // clang-format on
  for (const auto& [t, expected] : ms) EXPECT_EQ(gnssTimeToMs(t), expected) << t;

  _tGnssData s = emptyState();
  s.m_date = 230394;
  s.m_time = 123519000;
  char out[GNSS_ISO_TIMESTAMP_CAPACITY];
  // Here -1 selects the time stored in the state. The next call passes microseconds since midnight
  // instead: 45319500000 is 12:35:19.500.
  EXPECT_EQ(gnssWriteIsoTimestamp(&s, -1, out, sizeof(out)), 24u);
  EXPECT_STREQ(out, "2094-03-23T12:35:19.000Z");
  EXPECT_EQ(gnssWriteIsoTimestamp(&s, INT64_C(45319500000), out, sizeof(out)), 24u);
  EXPECT_STREQ(out, "2094-03-23T12:35:19.500Z");
  // The 24 characters and the terminator need exactly 25 bytes. One byte less gives 0 and an empty
  // string, not a shortened timestamp.
  EXPECT_EQ(gnssWriteIsoTimestamp(&s, -1, out, 25), 24u);
  EXPECT_EQ(gnssWriteIsoTimestamp(&s, -1, out, 24), 0u);  // no room for the terminator
  EXPECT_STREQ(out, "");
  EXPECT_EQ(gnssWriteIsoTimestamp(&s, -1, out, 0), 0u);

  // The widest values still fit the documented capacity.
  s.m_date = 0xFFFFFFFFu;
  s.m_time = 0xFFFFFFFFu;
  // Out-of-range members are formatted, not refused, and the text grows beyond its usual 24
  // characters: the hours alone come to 429.
  size_t n = gnssWriteIsoTimestamp(&s, -1, out, sizeof(out));
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, GNSS_ISO_TIMESTAMP_CAPACITY);
  EXPECT_GT(gnssWriteIsoTimestamp(&s, INT64_MAX, out, sizeof(out)), 0u);
}

TEST(GnssFrame, NumbersIgnoreACommaLocale) {
  std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  _tGnssData s = stateAfter({kClassicGga});
  std::setlocale(LC_ALL, saved.c_str());
  // With a comma as the decimal point, a locale-dependent conversion would read 545.4 and 46.9 as
  // 545 and 46, giving 591.
  EXPECT_FLOAT_EQ(s.m_alt, 592.3f);
  EXPECT_NEAR(s.m_lat, 48.1173, 1e-6);
}

// Mutated sentences with valid checksums reach every parser with odd field
// texts; the sanitizer build watches for stray reads and writes. Every build
// checks that a refused sentence leaves the state as it was, that no unknown
// presence bit appears, and that many mutants are still taken.
TEST(GnssFrame, RandomSentencesAreHandledSafely) {
  const char* const seeds[] = {
      "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GNRMC,123519.50,A,4807.038,S,01131.000,W,022.4,084.4,230394,003.1,W,A,V",
      "GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47,2",
      "GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031",
      "PUBX,00,081350.00,4717.113210,N,00833.915187,E,546.589,G3,2.1,2.0,0.007,77.52,0.007,,0.92,1.19,0.77,9,0,0",
  };
  const char alphabet[] = "0123456789.,-+*$ NSEWMnsewmGPXZ\r\n\t";
  // The fixed seed produces the same mutants on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  // One state is carried through the loop, so the parsers also run on values left by earlier
  // mutants.
  _tGnssData s = emptyState();
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    // The 5 must match the number of seeds.
    std::string body = seeds[rng() % 5];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which insert accepts as appending; erasing and replacing
      // need an existing character and are skipped then.
      size_t at = rng() % (body.size() + 1);
      // The subtraction keeps the closing zero byte out of the draw, as it would end the sentence
      // early in c_str().
      char c = alphabet[rng() % (sizeof(alphabet) - 1)];
      switch (rng() % 3) {
        // clang-format off
        case 0: body.insert(at, 1 + rng() % 40, c); break;
        case 1: if (at < body.size()) body.erase(at, 1 + rng() % 8); break;
        default: if (at < body.size()) body[at] = c; break;
          // clang-format on
      }
    }
    uint8_t sum = 0;
    // An edit can add a '*', so the sum stops at the first one. Without one, find returns npos and
    // the whole body is summed.
    for (char c : body.substr(0, body.find('*'))) sum ^= static_cast<uint8_t>(c);
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
    const _tGnssData before = s;
    if (gnssProcessInputLine(("$" + body + tail).c_str(), &s)) {
      ++accepted;
    } else {
      ASSERT_EQ(std::memcmp(&before, &s, sizeof s), 0) << "a refused sentence changed the state: " << body;
    }
    ASSERT_EQ(s.m_present & ~0xFFFFu, 0u) << body;
  }
  // More than a tenth of the mutants must be taken, or the loop would mostly exercise the refusal
  // path.
  EXPECT_GT(accepted, 2000);
}
