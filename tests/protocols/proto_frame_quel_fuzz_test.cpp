// Random, mutated and truncated text records: decoding must never crash (the
// sanitizer build runs this too) and must keep the frame's own invariants.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "proto_frame.h"

namespace {

// Starting points for both the truncation and the mutation loop. They differ in tag, field count
// and line ending, so edits begin close to many different layouts.
const char* const s_aSeeds[] = {
    "#T:43210,5A\n",
    "#S:1,2,3,4,5,6\n",
    "#G:52.25,21.5,350,7,3E\n",
    "#U:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567,542\r\n",
    "#A:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,567,CAFE\n",
    "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23,CAFE\r\n",
    "#M:AABBCC,1,ABC123,7000,-51.11957,-14.58287,32025,353,404,-1088,171.755,567,60,CAFE\n",
    "#ALRM,0,1600BF,2,13,0,545668864,184108544,46,0,0,-10,1,6,-18,20,-9,19,-71,0,0\r\n",
    "#B:29-4294967295,1,0,53.3959583,14.6285575,-3.0,-20.5,24.0,23,0.2,0.0,0,,0,1090.8,-54,EE0B\r\n",
};

// Inserted whole into a seed. They aim at number limits, half-written numbers and separators; an
// extra comma or colon also changes the field count and shifts what follows.
const char* const s_aTokens[] = {
    // clang-format off
    "",  "-",  "+",  "0x", "0X",  "1e999", "-1e999", "nan", "inf", "99999999999999999999999", "-2147483648",
    "FFFFFFFFFFFFFFFF", ".", "..", "1.", "e5", "+-1", " ", "\t", ":", ",", "\r", "\n", "0x7FFFFFFF", "1e-400",
    // clang-format on
    "123456789012345678901234567890.123456789012345678901234567890",
};

// A failed ASSERT returns from this helper only, so the loops in the test go on with the next
// line. The line is printed because it is the only way to reproduce a random case.
void checkInvariants(const tProtoFrame& f, const std::string& line) {
  ASSERT_GE(f.m_kind, tProtoFrame::kindTime) << line;
  ASSERT_LE(f.m_kind, tProtoFrame::kindNone) << line;
  if (f.m_valid) {
    ASSERT_NE(f.m_kind, tProtoFrame::kindNone) << line;
  }
  // Failed int fields are not present, never the integer minimum as a number.
  ASSERT_NE(f.m_msgPerSec, -2147483648.0) << line;
  // Alarm positions are integers in units of 1e-7 degrees, so a failed field scaled by mistake
  // would show up as -2147483648 / 1e7 = -214.7483648.
  ASSERT_NE(f.m_position.m_lat, -214.7483648) << line;
  if (f.m_valid && (f.m_kind == tProtoFrame::kindAircraft || f.m_kind == tProtoFrame::kindFlarmAlarm)) {
    // Addresses are upper-case hex, at least six digits and at most eight for 32 bits. Drones are
    // left out because their ids are free text with other characters.
    ASSERT_GE(f.m_id.size(), 6u) << line;
    ASSERT_LE(f.m_id.size(), 8u) << line;
    for (char c : f.m_id) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << line;
  }
}

}  // namespace

TEST(QuelFuzz, TruncatedAndMutatedRecordsDecodeSafely) {
  // The fixed seed gives the same sequence of lines on each run, so a failure can be repeated.
  std::mt19937 rng(20261216);
  auto pick = [&rng](size_t n) { return size_t(rng() % n); };
  for (const char* seed : s_aSeeds) {
    const std::string line(seed);
    // clang-format off
    for (size_t cut = 0; cut <= line.size(); ++cut) checkInvariants(tProtoFrame(line.substr(0, cut)), line.substr(0, cut));
    // clang-format on
  }
  for (int round = 0; round < 20000; ++round) {
    std::string line(s_aSeeds[pick(std::size(s_aSeeds))]);
    const int edits = 1 + int(pick(4));
    for (int e = 0; e < edits; ++e) {
      // at may equal the length, which insert and erase accept as the end; anything larger would
      // make them throw. It also keeps pick away from n = 0 when earlier edits have emptied the
      // line.
      const size_t at = pick(line.size() + 1);
      switch (pick(4)) {
        case 0:  // any octet, NUL and high bytes included
          if (at < line.size()) line[at] = char(rng());
          break;
        case 1:
          line.insert(at, s_aTokens[pick(std::size(s_aTokens))]);
          break;
        case 2:
          line.erase(at, pick(8));
          break;
        default:
          // at is never above the length, so this only shortens the line.
          line.resize(at);
          break;
      }
    }
    checkInvariants(tProtoFrame(line), line);
  }
  // Lines from the record alphabet only.
  const std::string alphabet = "#AMUTSGBLR:,:,,0123456789.-+eExXfF \r\n";
  for (int round = 0; round < 20000; ++round) {
    // Half of the lines get a leading '#', as purely random text would seldom start like a record.
    std::string line = round % 2 ? "#" : "";
    const size_t len = pick(80);
    for (size_t i = 0; i < len; ++i) line += alphabet[pick(alphabet.size())];
    checkInvariants(tProtoFrame(line), line);
  }
}
