/*
 * Decodes '#' text records into tProtoFrame and compares the result with a table of expected
 * records. For each row a callback edits a default frame into the expected one, and expectSame
 * compares the members, so whatever a callback leaves alone must still have its default value. The
 * table runs with both line endings and again under a decimal-comma locale. Further tests call the
 * number converters directly, and the last one checks parseDouble against std::from_chars on
 * random decimals.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cstring>
#include <random>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "proto_frame.h"

namespace {

using tCheck = std::function<void(tProtoFrame&)>;

// One table row. An expect callback that does nothing demands that the line leaves the frame at
// its defaults.
struct tCase {
  const char* line;  // without line end; each is decoded with LF and with CR LF
  tCheck expect;     // turns a default record into the expected one
};

// With valid false this describes a line whose tag names an aircraft but whose field count fits no
// layout: the kind is set and the other members stay at their defaults.
tProtoFrame aircraft(bool valid) {
  tProtoFrame f;
  f.m_valid = valid;
  f.m_kind = tProtoFrame::kindAircraft;
  return f;
}

void expectReal(double actual, double expected, const std::string& what) {
  // clang-format off
  if (std::isnan(expected)) EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual;
  else EXPECT_NEAR(actual, expected, 5e-8 * std::max(1.0, std::fabs(expected))) << what;
  // clang-format on
}

// Every member, so that a layout writing into a neighbour is caught as well.
void expectSame(const tProtoFrame& a, const tProtoFrame& e, const std::string& line) {
  EXPECT_EQ(a.m_valid, e.m_valid) << line;
  EXPECT_EQ(a.m_id, e.m_id) << line;
  EXPECT_EQ(a.m_callsign, e.m_callsign) << line;
  EXPECT_EQ(a.m_idType, e.m_idType) << line;
  EXPECT_EQ(a.m_kind, e.m_kind) << line;
  EXPECT_EQ(a.m_time, e.m_time) << line;
  EXPECT_EQ(a.m_ownPosValue, e.m_ownPosValue) << line;
  EXPECT_EQ(a.m_flags.value(), e.m_flags.value()) << line;
  EXPECT_EQ(a.m_squawk, e.m_squawk) << line;
  EXPECT_EQ(a.m_nicNac, e.m_nicNac) << line;
  EXPECT_EQ(a.m_emitterCategory, e.m_emitterCategory) << line;
  expectReal(a.m_position.m_lat, e.m_position.m_lat, "lat " + line);
  expectReal(a.m_position.m_lon, e.m_position.m_lon, "lon " + line);
  expectReal(a.m_baroAlt, e.m_baroAlt, "baroAlt " + line);
  expectReal(a.m_geoAlt, e.m_geoAlt, "geoAlt " + line);
  expectReal(a.m_track, e.m_track, "track " + line);
  expectReal(a.m_groundSpeed, e.m_groundSpeed, "groundSpeed " + line);
  expectReal(a.m_verticalRate, e.m_verticalRate, "verticalRate " + line);
  expectReal(a.m_distance, e.m_distance, "distance " + line);
  expectReal(a.m_signalStrength, e.m_signalStrength, "signalStrength " + line);
  expectReal(a.m_signalQuality, e.m_signalQuality, "signalQuality " + line);
  expectReal(a.m_msgPerSec, e.m_msgPerSec, "msgPerSec " + line);
  EXPECT_EQ(a.m_fromDfs, e.m_fromDfs) << line;
}

// Passing INT_MIN as t describes a mark whose number did not parse; the frame is still expected to
// be valid.
void timeMark(tProtoFrame& f, int32_t t) {
  f.m_valid = true;
  f.m_kind = tProtoFrame::kindTime;
  f.m_time = t;
}

// Base record for the rows with 10, 12 and 13 fields, where the tag counts as a field. It replaces
// f completely, so a callback must call it before making its own changes.
void u13(tProtoFrame& f) {
  f = aircraft(true);
  f.m_id = "AABBCC";
  f.m_position = nApp::tLatLon(-51.11957, -14.58287);
  f.m_baroAlt = 32025;
  f.m_track = 353;
  f.m_groundSpeed = 404;
  f.m_distance = 171.755;
  f.m_verticalRate = -1088;
  f.m_callsign = "1234567";
  f.m_squawk = 1000;
  f.m_signalStrength = 567;
}

// Base record for the longer aircraft layouts, 18 fields with tag and checksum. Flags and m_nicNac
// are read as hex, the squawk as decimal. Rows for shorter layouts start from this and take back
// what their line does not carry.
void a18(tProtoFrame& f) {
  f = aircraft(true);
  f.m_id = "AABBCC";
  f.m_flags = flags::flags<tProtoFrame::tCsvFlags>(0xFFFu);
  f.m_callsign = "1234567";
  f.m_squawk = 1337;
  f.m_position = nApp::tLatLon(-51.11957, -14.58287);
  f.m_baroAlt = 32025;
  f.m_geoAlt = 32025;
  f.m_track = 353;
  f.m_groundSpeed = 404;
  f.m_verticalRate = -1088;
  f.m_signalStrength = 567;
  f.m_signalQuality = 542;
  f.m_msgPerSec = 60;
  f.m_nicNac = 0xFFF;
  f.m_emitterCategory = 23;
}

// Positions come in 1e-7 degrees, so 545668864 is 54.5668864. The altitude is turned from metres
// into feet, 46 * 3.28084 = 150.9186, and the climb value -10 becomes -10 * 1.9685039 = -19.685.
void alrm(tProtoFrame& f) {
  f.m_valid = true;
  f.m_kind = tProtoFrame::kindFlarmAlarm;
  f.m_id = "1600BF";
  f.m_idType = tProtoFrame::idFlarm;
  f.m_emitterCategory = 13;
  f.m_position = nApp::tLatLon(54.5668864, 18.4108544);
  f.m_baroAlt = 150.9186363;
  f.m_track = 0;
  f.m_groundSpeed = 0;
  f.m_verticalRate = -19.6850395;
}

void drone(tProtoFrame& f) {
  f.m_valid = true;
  f.m_kind = tProtoFrame::kindDrone;
  f.m_idType = tProtoFrame::idDrone;
  f.m_id = "29-4294967295";
  f.m_position = nApp::tLatLon(53.3959583, 14.6285575);
  f.m_baroAlt = -67.2572184;
  f.m_geoAlt = 78.7401581;
  f.m_track = 23;
  f.m_groundSpeed = 0.3887689;
  f.m_verticalRate = 0;
}

// The field count, tag included, chooses the layout, and ':' separates fields just like ','. A
// time mark is accepted with 2, 3 or 8 fields and rejected with 5. Where a layout ends in a
// checksum, that field is not stored in the frame.
const tCase s_aCases[] = {
    // Time marks.
    {"#T:43210", [](tProtoFrame& f) { timeMark(f, 43210); }},
    {"#T:43210,5A", [](tProtoFrame& f) { timeMark(f, 43210); }},
    {"#S:43210,5A", [](tProtoFrame& f) { timeMark(f, 43210); }},
    {"#T:1700,2,3,4,5,6,7C", [](tProtoFrame& f) { timeMark(f, 1700); }},
    {"#T:Q", [](tProtoFrame& f) { timeMark(f, INT_MIN); }},
    {"#T:1,2,3,4", [](tProtoFrame&) {}},
    {"#T", [](tProtoFrame&) {}},
    {"#X:1,2", [](tProtoFrame&) {}},
    {"", [](tProtoFrame&) {}},
    // Own position.
    // clang-format off
    {"#G:52.25,21.5,350", [](tProtoFrame& f) {
       // clang-format on
       f.m_valid = true;
       f.m_kind = tProtoFrame::kindOwnPosition;
       f.m_position = nApp::tLatLon(52.25, 21.5);
       f.m_geoAlt = 350;
       // clang-format off
     }},
    {"#G:52.25,21.5,350,7,3E", [](tProtoFrame& f) {
       // clang-format on
       f.m_valid = true;
       f.m_kind = tProtoFrame::kindOwnPosition;
       f.m_position = nApp::tLatLon(52.25, 21.5);
       f.m_geoAlt = 350;
       // Only the form with five values carries this number. With four values, as in the next row,
       // the line is rejected instead of taking 3E for it.
       f.m_ownPosValue = 7;
     }},
    {"#G:52.25,21.5,350,3E", [](tProtoFrame&) {}},
    // Aircraft, 10/12/13 fields.
    // clang-format off
    {"#U:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567,542", u13},
    {"#M:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567", u13},
    {"#A:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,567,CAFE", [](tProtoFrame& f) {
       // clang-format on
       u13(f);
       // The ten-field form goes straight from distance to signal strength, so these three members
       // have no source in the line.
       f.m_verticalRate = tProtoFrame::s_dNaN;
       f.m_squawk = INT_MIN;
       f.m_callsign.clear();  // the last field is the checksum
     }},
    // Aircraft, 15 and 16+ fields.
    // clang-format off
    {"#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23,CAFE", a18},
    {"#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23", [](tProtoFrame& f) {
       // clang-format on
       a18(f);
       // With one field less, the final 23 sits in the checksum position and must not be taken for
       // the category. The geometric altitude before it is still read.
       f.m_emitterCategory = INT_MIN;
       // clang-format off
     }},
    {"#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,CAFE", [](tProtoFrame& f) {
       // clang-format on
       a18(f);
       // One field shorter again: the checksum now follows m_nicNac, so both the category and the
       // geometric altitude are missing.
       f.m_emitterCategory = INT_MIN;
       f.m_geoAlt = tProtoFrame::s_dNaN;
       // clang-format off
     }},
    {"#A:AABBCC,1,ABC123,7000,-51.11957,-14.58287,32025,353,404,-1088,171.755,567,60,CAFE", [](tProtoFrame& f) {
       // clang-format on
       a18(f);
       f.m_flags = flags::flags<tProtoFrame::tCsvFlags>(0x1u);
       f.m_callsign = "ABC123";
       f.m_squawk = 7000;
       // In the 15-field layout the value after the vertical rate is the distance, not the signal
       // strength. Reading it with the longer layout would put 171.755 into m_signalStrength.
       f.m_distance = 171.755;
       f.m_geoAlt = tProtoFrame::s_dNaN;
       f.m_signalQuality = tProtoFrame::s_dNaN;
       // All bits set stands for a missing m_nicNac.
       f.m_nicNac = 0xFFFFFFFF;
       f.m_emitterCategory = INT_MIN;
     }},
    // Unparsable numbers: flags are kept, messages per second is NaN rather than -2147483648.
    // clang-format off
    {"#A:AABBCC,ZZ,ABC123,x,-51.11957,-14.58287,32025,353,404,-1088,171.755,567,many,CAFE", [](tProtoFrame& f) {
       // clang-format on
       a18(f);
       // ZZ is not hex, and the flags keep the value they have when nothing was read.
       f.m_flags = flags::flags<tProtoFrame::tCsvFlags>(0x80000000u);
       f.m_callsign = "ABC123";
       f.m_squawk = INT_MIN;
       f.m_distance = 171.755;
       f.m_geoAlt = f.m_signalQuality = f.m_msgPerSec = tProtoFrame::s_dNaN;
       f.m_nicNac = 0xFFFFFFFF;
       f.m_emitterCategory = INT_MIN;
       // clang-format off
     }},
    {"#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,?,nic,32025,23,CAFE", [](tProtoFrame& f) {
       // clang-format on
       a18(f);
       // A field that fails costs only its own member: the altitude 32025 and category 23 behind
       // the two bad fields are still expected from a18.
       f.m_msgPerSec = tProtoFrame::s_dNaN;
       f.m_nicNac = 0xFFFFFFFF;
     }},
    // Counts without a layout; a colon in a callsign shifts the fields.
    // clang-format off
    {"#A:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000", [](tProtoFrame& f) { f = aircraft(false); }},
    {"#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,CAFE", [](tProtoFrame& f) { f = aircraft(false); }},
    {"#U:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,12:34,1000,567,542", [](tProtoFrame& f) { f = aircraft(false); }},
    {"#A:AABBCC", [](tProtoFrame& f) { f = aircraft(false); }},
    // Addresses.
    {"#M:QQ,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567", [](tProtoFrame& f) { u13(f); f.m_id = "FFFFFFFF"; }},
    {"#M:80000000,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567", [](tProtoFrame& f) { u13(f); f.m_id = "FFFFFFFF"; }},
    {"#M:7FFFFFFF,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567", [](tProtoFrame& f) { u13(f); f.m_id = "7FFFFFFF"; }},
    {"#M:0x4b1a2c,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567", [](tProtoFrame& f) { u13(f); f.m_id = "4B1A2C"; }},
    {"#M: 1a,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567", [](tProtoFrame& f) { u13(f); f.m_id = "00001A"; }},
    // Numbers: white space, '+', exponent, trailing text, out of range.
    {"#M:AABBCC, +50.5e0x,-14.58287,3.2025e4,353abc,404,171.755,-1088,1234567,+1000,567", [](tProtoFrame& f) {
       // clang-format on
       u13(f);
       // Leading space, plus sign and exponent are accepted and the trailing x is ignored. The
       // other odd spellings give the base values: 3.2025e4 is 32025, 353abc is 353 and +1000 is
       // 1000.
       f.m_position.m_lat = 50.5;
       // clang-format off
     }},
    {"#M:AABBCC,1e400,-14.58287,32025,353,404,171.755,-1088,1234567,2147483648,567", [](tProtoFrame& f) {
       // clang-format on
       u13(f);
       // 1e400 does not fit a double and becomes NaN, not infinity. The longitude is kept, as the
       // two coordinates are parsed separately here.
       f.m_position.m_lat = tProtoFrame::s_dNaN;
       // 2147483648 is one more than INT32_MAX, so it counts as missing instead of wrapping round.
       f.m_squawk = INT_MIN;
     }},
    // FLARM alarm.
    {"#ALRM,0,1600BF,2,13,0,545668864,184108544,46,0,0,-10,1,6,-18,20,-9,19,-71,0,0", alrm},
    {"#ALRM:0,1600BF,2,13,0,545668864,184108544,46,0,0,-10,1", alrm},
    {"#ALRM,0,1600BF,2,13,0,545668864,184108544,46,0,0", [](tProtoFrame&) {}},
    // A field that does not parse leaves its member not present instead of -214.7 degrees.
    // clang-format off
    {"#ALRM,0,1600BF,?,?,0,lat,lon,alt,trk,spd,vr,1", [](tProtoFrame& f) {
       // clang-format on
       alrm(f);
       // The frame stays valid because the address still parses; the members without a readable
       // number go back to missing one by one.
       f.m_idType = INT_MIN;
       f.m_emitterCategory = INT_MIN;
       f.m_position = nApp::tLatLon();
       f.m_baroAlt = f.m_track = f.m_groundSpeed = f.m_verticalRate = tProtoFrame::s_dNaN;
       // clang-format off
     }},
    {"#ALRM,0,1600BF,2,13,0,545668864,184108544,46,90,10,100,1", [](tProtoFrame& f) {
       // clang-format on
       alrm(f);
       f.m_track = 90;
       // Metres per second become knots: 10 * 1.9438445 = 19.438. The base alarm has speed 0,
       // which would hide a wrong factor.
       f.m_groundSpeed = 19.438445568084717;
       f.m_verticalRate = 196.85039520263672;
     }},
    // Remote-ID drone.
    // clang-format off
    {"#B:29-4294967295,1,0,53.3959583,14.6285575,-3.0,-20.5,24.0,23,0.2,0.0,0,,0,1090.8,-54,EE0B", drone},
    {"#B:29-4294967295,1,0,53.3959583,14.6285575,-3.0,-20.5,24.0,23,0.2,0.0", drone},
    {"#B:29-4294967295,1,0,53.3959583,14.6285575,-3.0,-20.5,24.0,23,0.2", [](tProtoFrame&) {}},
    {"#B:29-4294967295,1,0,53.3959583,14.6285575,-3.0,-1000,-1000,361,255,63,0,EE0B", [](tProtoFrame& f) {
       // clang-format on
       drone(f);
       // -1000 for the heights, 361 for the track, 255 for the speed and 63 for the climb rate
       // mean that no value is known. They must not be converted into plausible numbers.
       f.m_baroAlt = f.m_geoAlt = f.m_track = f.m_groundSpeed = f.m_verticalRate = tProtoFrame::s_dNaN;
       // clang-format off
     }},
    {"#B:29-4294967295,1,0,53.3959583,14.6285575,-3.0,-999.9,x,360.9,254.9,62.9,0,EE0B", [](tProtoFrame& f) {
       // clang-format on
       drone(f);
       // The values in this row lie just beside those markers and must still be converted. The
       // unreadable x affects only the geometric altitude.
       f.m_baroAlt = -999.9 * 3.2808399200439453;
       f.m_geoAlt = tProtoFrame::s_dNaN;
       f.m_track = 360.9;
       // The expected value goes through hundredths: 254.9 is 25490, and 25490 * 0.0194384 is
       // about 495.49 knots. The climb rate below does the same with 62.9 as 6290.
       f.m_groundSpeed = 25490 * 0.019438445568084717;
       f.m_verticalRate = 6290 * 1.9685039520263672;
     }},
};

// Uses EXPECT throughout, so one bad row does not hide the others and the caller continues
// afterwards, which the locale test relies on to restore its setting.
void checkTable() {
  for (const tCase& c : s_aCases) {
    for (const char* ending : {"\n", "\r\n"}) {
      const std::string line = std::string(c.line) + ending;
      // A fresh frame for each line ending, because some callbacks set only a few members and
      // would otherwise build on the previous pass.
      tProtoFrame expected;
      c.expect(expected);
      expectSame(tProtoFrame(line), expected, c.line);
    }
  }
}

}  // namespace

TEST(QuelRecords, EveryLayoutAndEdgeCase) { checkTable(); }

// A toolkit may switch LC_NUMERIC to a decimal comma; decoding must not notice.
TEST(QuelRecords, SameResultsUnderDecimalCommaLocale) {
  const char* chosen = nullptr;
  // Locale names differ between systems. setlocale returns null for an unknown name and changes
  // nothing, so the first installed one is used.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      chosen = name;
      break;
    }
  }
  ASSERT_NE(chosen, nullptr) << "no decimal-comma locale installed (package locales-all)";
  // Proves the locale is in force: the C parser now stops at the point.
  EXPECT_EQ(std::strtod("1.5", nullptr), 1.0) << chosen;
  checkTable();
  // The locale applies to the whole process, so leaving it set would affect tests that run later.
  std::setlocale(LC_NUMERIC, "C");
}

TEST(QuelRecords, NumberConverters) {
  // Each text goes through both converters. parseInt reports failure as INT_MIN and parseHexUint
  // as -1. 80000000 fits as decimal but as hex is above INT32_MAX, so it gives -1, while 7FFFFFFF
  // gives 7 in decimal because reading stops at the F. A 0x prefix without digits still yields the
  // 0 before the x.
  const struct {
    const char* text;
    int32_t asInt;
    int32_t asHex;
  } ints[] = {
      {"2147483647", INT32_MAX, -1},
      {"2147483648", INT_MIN, -1},
      {"-2147483648", INT_MIN, -1},
      {"-2147483649", INT_MIN, -1},
      {"99999999999999999999999", INT_MIN, -1},
      {" \t12abc", 12, 0x12ABC},
      {"+7", 7, 7},
      {"+-7", INT_MIN, -1},
      {"--7", INT_MIN, -1},
      {"-", INT_MIN, -1},
      {"", INT_MIN, -1},
      {"7FFFFFFF", 7, INT32_MAX},
      {"80000000", 80000000, -1},
      {"0x1F", 0, 0x1F},
      {"0X1f", 0, 0x1F},
      {"0xZ", 0, 0},
      {"-1A", -1, -0x1A},
      {"ff\n", INT_MIN, 0xFF},
  };
  for (const auto& c : ints) {
    EXPECT_EQ(tProtoFrame::parseInt(c.text), c.asInt) << '"' << c.text << '"';
    EXPECT_EQ(tProtoFrame::parseHexUint(c.text), c.asHex) << '"' << c.text << '"';
  }
  // Reading stops at the first character that cannot continue the number, so "1,5" gives 1 and
  // "0x1p3" gives 0, as hex reals are not supported. Without any digit, or when the value
  // overflows, the result is NaN.
  const struct {
    const char* text;
    double value;
  } reals[] = {
      // clang-format off
      {"1.5", 1.5}, {" +2.5x", 2.5}, {"-0.25\r\n", -0.25}, {".5", 0.5}, {"1e3", 1000}, {"1,5", 1},
      {"0x1p3", 0}, {"abc", NAN}, {"", NAN}, {"-", NAN}, {"+-1", NAN}, {"1e400", NAN},
      // clang-format on
  };
  for (const auto& c : reals) expectReal(tProtoFrame::parseDouble(c.text), c.value, c.text);
}

TEST(QuelRecords, RealsMatchTheCorrectlyRoundedConversionBitForBit) {
  // Plain decimals of every length around the 15-digit and 2^53 limits, with and
  // without a sign, a fraction, leading zeros and trailing text.
  std::mt19937_64 rng(7);
  // The longest text is a sign, 17 digits, a point, 17 digits, a three-character tail and the
  // terminator, 40 characters in all. Raising the digit counts means checking this size again.
  char text[64];
  for (int n = 0; n < 200000; ++n) {
    const int intDigits = 1 + static_cast<int>(rng() % 17);
    const int fracDigits = static_cast<int>(rng() % 18);
    int len = 0;
    if (rng() % 2) text[len++] = '-';
    for (int i = 0; i < intDigits; ++i) text[len++] = static_cast<char>('0' + rng() % 10);
    if (fracDigits > 0) {
      text[len++] = '.';
      for (int i = 0; i < fracDigits; ++i) text[len++] = static_cast<char>('0' + rng() % 10);
    }
    const char* tails[] = {"", ",", "\n", "e2", "E-3", ".5", "x"};
    // The tail may extend the number or end it. "e2" and "E-3" scale it, and ".5" becomes the
    // fraction if there was none, so 12 turns into 12.5, but 12.3 followed by ".5" stays 12.3.
    const char* tail = tails[rng() % 7];
    std::memcpy(text + len, tail, std::strlen(tail) + 1);
    double expected = NAN;
    // from_chars ignores the locale and returns the nearest double, which makes it the reference.
    // It rejects a leading '+', so the generator writes only '-'.
    const auto [stop, ec] = std::from_chars(text, text + std::strlen(text), expected);
    ASSERT_EQ(ec, std::errc()) << text;
    const double actual = tProtoFrame::parseDouble(text);
    uint64_t a = 0, e = 0;
    // Comparing the bits also tells -0.0 from 0.0, which == treats as equal; a minus sign followed
    // by zeros only can produce that case.
    std::memcpy(&a, &actual, sizeof a);
    std::memcpy(&e, &expected, sizeof e);
    ASSERT_EQ(a, e) << text << " gave " << actual << ", not " << expected;
  }
}
