#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mavlink_min.h"
#include "proto_processor.h"

namespace {

using tFlags = flags::flags<tProcessFlags>;

struct tStep {
  int flags;
  std::string piece;
  tProtoFrame frame;
};

// Longest input the framer may keep waiting with nothing to hand back: a text
// line without its end, or a MAVLink frame one byte short of its 255-byte payload.
constexpr size_t s_uMaxWaiting = std::max(tProtoProcessor::s_uMaxTextWait, 255 + nMavlink::s_uOverhead - 1);

// Calls getNextFrame until it needs more data, as the data-source worker does,
// checking that every non-zero result takes at least one byte.
std::vector<tStep> drainSteps(tProtoProcessor& p) {
  std::vector<tStep> steps;
  for (;;) {
    const size_t before = p.pending();
    std::string piece;
    tFlags flags;
    tProtoFrame frame = p.getNextFrame(piece, flags);
    if (flags.empty()) {
      EXPECT_EQ(p.pending(), before) << "need-more-data took bytes";
      EXPECT_LE(p.pending(), s_uMaxWaiting) << "buffer kept growing";
      return steps;
    }
    EXPECT_LT(p.pending(), before) << "result " << (int)flags.value() << " took nothing";
    if (p.pending() >= before) return steps;  // would spin
    const size_t removed = before - p.pending();
    if (flags & tProcessFlags::text)
      EXPECT_GE(removed, piece.size());  // the line end it came with is one or two bytes
    else
      EXPECT_EQ(removed, piece.size());
    steps.push_back({flags.value(), piece, std::move(frame)});
  }
}

std::vector<tStep> feedSteps(const std::string& bytes) {
  tProtoProcessor p;
  p.insertData(bytes);
  return drainSteps(p);
}

std::string hex(const char* h) {
  std::string out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out += (char)std::stoi(std::string(h + i, 2), nullptr, 16);
  return out;
}

// Frames built by node-mavlink (tests/tools/mavlink_frames.js).
const std::string s_sHeartbeat = hex("fe090901c800000000000000000000d3af");
const std::string s_sSystemTime12345 = hex("fe0c0001c80240222018240a060039300000d422");
const std::string s_sAdsbPositionOnly =
    hex("fe260201c8f62c1a4b004c52401c44f41705a0a6040028231814fc010100141e0053575231323300000001026992");

std::string summary(const std::vector<tStep>& steps) {
  std::string s;
  for (const auto& st : steps) {
    s += std::to_string(st.flags) + ":";
    // clang-format off
    for (unsigned char c : st.piece) s += (c >= 0x20 && c < 0x7F) ? std::string(1, (char)c) : "<" + std::to_string(c) + ">";
    // clang-format on
    s += " ";
  }
  return s;
}

}  // namespace

TEST(ProtoProcessor, EmptyBufferLeavesPieceAlone) {
  tProtoProcessor p;
  std::string piece = "keep";
  tFlags flags{tProcessFlags::text};
  const tProtoFrame f = p.getNextFrame(piece, flags);
  EXPECT_TRUE(flags.empty());
  EXPECT_EQ(piece, "keep");
  EXPECT_FALSE(f.m_valid);
  EXPECT_EQ(f.m_kind, tProtoFrame::kindNone);

  // With bytes that are not enough, the piece is cleared.
  p.insertData("#T:1");
  p.getNextFrame(piece, flags);
  EXPECT_TRUE(flags.empty());
  EXPECT_EQ(piece, "");
}

TEST(ProtoProcessor, TextLinesAndLineEnds) {
  const std::string a1280(1280, 'a');
  const std::string dfs40 = "$GPX" + std::string(39, ',');
  struct tCase {
    const char* name;
    std::string input;
    std::string expected;  // flags:piece per call (see summary)
    size_t left;
  } cases[] = {
      {"CR LF record", "#T:100\r\n", "4:#T:100<10> ", 0},
      {"LF record", "#T:100\n", "4:#T:100<10> ", 0},
      {"lone LF at the end is a line end", "#T:1\n", "4:#T:1<10> ", 0},
      {"CR at the end waits", "#T:100\r", "", 7},
      {"lone CR inside", "#T:1\r#T:2\r\n", "4:#T:1<10> 4:#T:2<10> ", 0},
      // Recordings end records with LF and markers with CR LF: the earliest end wins.
      // clang-format off
      {"LF records before a CR LF marker", "#T:1\n#T:2\n\r\nL --- Log stopped\r\n",
       "4:#T:1<10> 4:#T:2<10> 1:<13> 1:<10> 5:L --- Log stopped<10> ", 0},
      {"CR CR LF", "#T:1\r\r\n", "4:#T:1<10> 1:<13> 1:<10> ", 0},
      {"1280 bytes without a line end wait", a1280, "", 1280},
      {"1281 bytes drop one", a1280 + "a", "1:a ", 1280},
      {"AT reply", "AT+OK\r\n", "5:AT+OK<10> ", 0},
      {"marker", "L --\r\n", "5:L --<10> ", 0},
      {"star, at sign, plus", "*x\n@y\n+z\n", "5:*x<10> 5:@y<10> 5:+z<10> ", 0},
      {"$G with 40 pieces passes", dfs40 + "\r\n", "5:" + dfs40 + "<10> ", 0},
      {"unknown word", "HELLO\r\n", "1:H 1:E 1:L 1:L 1:O 1:<13> 1:<10> ", 0},
      {"L without space", "LX\n", "1:L 1:X 1:<10> ", 0},
      {"#A alone is no record", "#A\n", "1:# 1:A 1:<10> ", 0},
      {"#ALRM with comma or colon", "#ALRM,1\n#ALRM:2\n#ALRMx\n", "4:#ALRM,1<10> 4:#ALRM:2<10> 1:# 1:A 1:L 1:R 1:M 1:x 1:<10> ", 0},
      // clang-format on
      {"noise before a record", "xy#T:5\n", "1:x 1:y 4:#T:5<10> ", 0},
      {"NUL inside a line", std::string("a\0b\n", 4), "1:a 1:<0> 1:b 1:<10> ", 0},
  };
  for (const auto& c : cases) {
    tProtoProcessor p;
    p.insertData(c.input);
    EXPECT_EQ(summary(drainSteps(p)), c.expected) << c.name;
    EXPECT_EQ(p.pending(), c.left) << c.name;
  }
}

TEST(ProtoProcessor, WaitingCrTakesItsLf) {
  tProtoProcessor p;
  p.insertData("#T:100\r");
  EXPECT_TRUE(drainSteps(p).empty());
  p.insertData("\n");
  const auto steps = drainSteps(p);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].flags, 4);
  EXPECT_EQ(steps[0].piece, "#T:100\n");
  EXPECT_TRUE(steps[0].frame.m_valid);
  EXPECT_EQ(steps[0].frame.m_kind, tProtoFrame::kindTime);
  EXPECT_EQ(steps[0].frame.m_time, 100);
  EXPECT_EQ(p.pending(), 0u);
}

TEST(ProtoProcessor, TextRecordsAreDecoded) {
  const auto steps = feedSteps("#T:43210\r\n#G:52.5,21.0,300\n");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].frame.m_time, 43210);
  EXPECT_EQ(steps[1].frame.m_kind, tProtoFrame::kindOwnPosition);
  EXPECT_EQ(steps[1].frame.m_position.m_lat, 52.5);
  // The frame is what the text constructor makes of the piece.
  for (const auto& st : steps) EXPECT_EQ(st.frame.m_kind, tProtoFrame(st.piece).m_kind);
}

TEST(ProtoProcessor, MavlinkFrames) {
  std::string badCrc = s_sHeartbeat;
  badCrc.back() ^= 1;
  struct tCase {
    const char* name;
    std::string input;
    std::string expected;
    size_t left;
  } cases[] = {
      {"start byte alone", "\xFE", "", 1},
      {"five bytes", s_sHeartbeat.substr(0, 5), "", 5},
      {"one byte short", s_sHeartbeat.substr(0, s_sHeartbeat.size() - 1), "", s_sHeartbeat.size() - 1},
      // The rest of a rejected candidate is examined as text: no line end, so it waits.
      {"bad checksum", badCrc, "3:<254> ", badCrc.size() - 1},
  };
  for (const auto& c : cases) {
    tProtoProcessor p;
    p.insertData(c.input);
    EXPECT_EQ(summary(drainSteps(p)), c.expected) << c.name;
    EXPECT_EQ(p.pending(), c.left) << c.name;
  }

  const auto steps = feedSteps(s_sHeartbeat + s_sSystemTime12345 + s_sAdsbPositionOnly + "#T:7\n");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[3].piece, "#T:7\n");
  EXPECT_EQ(steps[0].flags, 2);
  EXPECT_EQ(steps[0].piece, s_sHeartbeat);
  EXPECT_FALSE(steps[0].frame.m_valid);
  EXPECT_EQ(steps[0].frame.m_kind, tProtoFrame::kindNone);
  EXPECT_EQ(steps[1].flags, 2);
  EXPECT_TRUE(steps[1].frame.m_valid);
  EXPECT_EQ(steps[1].frame.m_kind, tProtoFrame::kindTime);
  EXPECT_EQ(steps[1].frame.m_time, 12);
  EXPECT_EQ(steps[2].frame.m_id, "4B1A2C");
  EXPECT_NEAR(steps[2].frame.m_position.m_lat, 47.397742, 1e-9);
  EXPECT_TRUE(std::isnan(steps[2].frame.m_baroAlt));
  EXPECT_TRUE(std::isnan(steps[2].frame.m_track));
  EXPECT_EQ(steps[2].frame.m_callsign, "");
}

TEST(ProtoProcessor, RejectedMavlinkCandidateCostsOneByte) {
  // A stray 0xFE in front of a good frame: the candidate fails, one byte goes,
  // and the good frame behind it is found at the next start byte.
  std::string stream = std::string("\xFE\x02", 2) + "\r\n\r\n\r\n" + s_sSystemTime12345;
  const auto steps = feedSteps(stream);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps[0].flags, 3);
  EXPECT_EQ(steps[0].piece, "\xFE");
  EXPECT_EQ(steps.back().flags, 2);
  EXPECT_EQ(steps.back().frame.m_time, 12);
}

namespace {

// MAVLink v1 frames for the generators, with a bitwise CRC of their own.
uint16_t x25(const std::string& bytes, uint16_t crc = 0xFFFF) {
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0x8408) : (uint16_t)(crc >> 1);
  }
  return crc;
}

std::string mavlinkSystemTime(uint32_t bootMs, uint8_t seq) {
  std::string payload(8, '\0');
  for (int i = 0; i < 4; ++i) payload += (char)(bootMs >> (8 * i));
  std::string frame = std::string("\xFE", 1) + (char)payload.size() + (char)seq + '\x01' + '\x01' + '\x02' + payload;
  const uint16_t crc = x25(std::string(1, (char)137), x25(frame.substr(1)));
  return frame + (char)(crc & 0xFF) + (char)(crc >> 8);
}

std::string aircraftRecord(unsigned n) {
  char buf[160];
  // clang-format off
  std::snprintf(buf, sizeof buf, "#A:%06X,0,CS%u,1000,%.5f,%.5f,32025,353,404,-1088,567,542,60,FFF,32025,23,CAFE", n & 0xFFFFFF,
                n, 50.0 + (n % 1000) * 1e-3, 10.0 + (n % 700) * 1e-3);
  // clang-format on
  return buf;
}

struct tStream {
  std::string bytes;
  std::vector<std::string> valid;  // summaries of the valid frames it holds, in order
};

std::string frameKey(const tProtoFrame& f) {
  return std::to_string(f.m_kind) + "/" + std::to_string(f.m_time) + "/" + f.m_id;
}

// Records, MAVLink frames and pass-through lines with noise between them. At most
// one noise run and one binary frame stand between two line-ended records, so every
// byte has a line end well within the text wait and the chunking cannot change a decision.
// cleanNoise: noise without binary start bytes, closed by an LF, so no record is
// swallowed and every record must come out.
tStream makeStream(std::mt19937& rng, int items, bool cleanNoise) {
  tStream s;
  unsigned n = 0;
  auto noise = [&] {
    const int len = (int)(rng() % 16) + 1;
    for (int i = 0; i < len; ++i) {
      unsigned char c = (unsigned char)rng();
      if (cleanNoise)
        while (c == 0xFE || c == 21 || c == 23 || c == 0x7E) c = (unsigned char)rng();
      s.bytes += (char)c;
    }
    if (cleanNoise) s.bytes += '\n';
  };
  for (int i = 0; i < items; ++i) {
    if (rng() % 3 == 0) noise();
    if (rng() % 3 == 0) {
      ++n;
      s.bytes += mavlinkSystemTime(n * 1000 + 999, (uint8_t)n);
      s.valid.push_back("0/" + std::to_string(n) + "/");
    }
    const char* ends[] = {"\n", "\r\n", "\r"};
    const char* end = ends[rng() % 3];
    switch (rng() % 4) {
      case 0:
        ++n;
        s.bytes += "#T:" + std::to_string(n) + end;
        s.valid.push_back("0/" + std::to_string(n) + "/");
        break;
      case 1: {
        ++n;
        s.bytes += aircraftRecord(n) + end;
        char id[16];
        std::snprintf(id, sizeof id, "%06X", n & 0xFFFFFF);
        s.valid.push_back("2/" + std::to_string(INT_MIN) + "/" + id);
        break;
      }
      // clang-format off
      case 2: s.bytes += std::string("AT+OK") + end; break;
      default: s.bytes += std::string("L --- Log started ---") + end; break;
        // clang-format on
    }
  }
  s.bytes += "\n";  // a final lone CR must not wait forever
  return s;
}

// Feeds the stream in chunks of random size (a fixed size when given), draining
// after each chunk as the worker does; returns the valid frames seen.
std::vector<std::string> run(const std::string& bytes, std::mt19937& rng, size_t fixedChunk = 0) {
  tProtoProcessor p;
  std::vector<std::string> valid;
  for (size_t at = 0; at < bytes.size();) {
    const size_t len = std::min(bytes.size() - at, fixedChunk ? fixedChunk : 1 + rng() % 700);
    p.insertData(bytes.substr(at, len));
    at += len;
    for (const auto& st : drainSteps(p))
      if (st.frame.m_valid) valid.push_back(frameKey(st.frame));
    if (::testing::Test::HasFailure()) break;
  }
  return valid;
}

}  // namespace

TEST(ProtoProcessor, NoisyStreamGivesEveryRecordWhateverTheChunking) {
  std::mt19937 rng(1234);
  const tStream s = makeStream(rng, 3000, true);
  EXPECT_EQ(run(s.bytes, rng, s.bytes.size()), s.valid);
  EXPECT_EQ(run(s.bytes, rng, 400), s.valid);
  for (int k = 0; k < 10 && !HasFailure(); ++k) EXPECT_EQ(run(s.bytes, rng), s.valid) << "chunking " << k;
  // clang-format off
  for (size_t chunk : {1, 2, 3, 7}) EXPECT_EQ(run(s.bytes.substr(0, 20000), rng, chunk), run(s.bytes.substr(0, 20000), rng, 20000));
  // clang-format on
}

TEST(ProtoProcessor, RandomBytesNeverStallAndDoNotDependOnChunking) {
  std::mt19937 rng(99);
  for (int round = 0; round < 4 && !HasFailure(); ++round) {
    const tStream s = makeStream(rng, 1500, false);
    const auto whole = run(s.bytes, rng, s.bytes.size());
    EXPECT_GT(whole.size(), s.valid.size() / 2);
    // clang-format off
    for (int k = 0; k < 5 && !HasFailure(); ++k) EXPECT_EQ(run(s.bytes, rng), whole) << "round " << round << " chunking " << k;
    // clang-format on
  }
  // Pure noise, every byte value, no structure at all.
  std::string noise(200000, '\0');
  for (auto& c : noise) c = (char)rng();
  run(noise, rng);
  run(noise, rng, 400);
}

TEST(ProtoProcessor, RecordingPlaybackKeepsEveryRecord) {
  // A recording: LF-ended records and binary frames framed by CR LF marker lines.
  std::string rec;
  std::vector<std::string> expected;
  unsigned n = 0;
  for (int block = 0; block < 3; ++block) {
    rec += "\r\nL --------------------- Log started: 2024.03.05 | 07:08:09 ---------------------\r\n\r\n";
    for (int i = 0; i < 200; ++i) {
      ++n;
      if (i % 5 == 4) {
        rec += mavlinkSystemTime(n * 1000, (uint8_t)n);
      } else {
        rec += "#T:" + std::to_string(n) + "\n";
      }
      expected.push_back("0/" + std::to_string(n) + "/");
    }
    rec += "\r\n\r\nL --------------------- Log stopped: 2024.03.05 | 07:18:09 ---------------------\r\n";
  }
  std::mt19937 rng(7);
  EXPECT_EQ(run(rec, rng, rec.size()), expected);
  EXPECT_EQ(run(rec, rng, 400), expected);
  for (int k = 0; k < 10 && !HasFailure(); ++k) EXPECT_EQ(run(rec, rng), expected) << "chunking " << k;
}

// An unknown line goes one byte per call and its commas are counted once: what
// the framer makes of the rest must be what a fresh framer makes of it, where
// the dropped bytes held commas and where the rest turns into a DFS line.
TEST(ProtoProcessor, DroppedBytesKeepTheCommaCount) {
  std::string dfs;
  for (int i = 0; i < 39; ++i) dfs += "7,";
  std::mt19937 rng(40);
  for (int round = 0; round < 200 && !HasFailure(); ++round) {
    std::string junk;
    for (int i = (int)(rng() % 12); i > 0; --i) junk += "ab,"[rng() % 3];
    const std::string bytes = junk + (rng() % 2 ? dfs : dfs.substr(0, 2 * (rng() % 40))) + "\r\n#T:5\n";
    tProtoProcessor p;
    p.insertData(bytes);
    size_t at = 0;
    for (;;) {
      tProtoProcessor fresh;
      fresh.insertData(bytes.substr(at));
      std::string piece, freshPiece;
      tFlags flags, freshFlags;
      const tProtoFrame frame = p.getNextFrame(piece, flags);
      const tProtoFrame freshFrame = fresh.getNextFrame(freshPiece, freshFlags);
      ASSERT_EQ(flags.value(), freshFlags.value()) << bytes << " at " << at;
      ASSERT_EQ(piece, freshPiece);
      EXPECT_EQ(frame.m_valid, freshFrame.m_valid);
      if (flags.empty()) break;
      at = bytes.size() - p.pending();
    }
    EXPECT_EQ(p.pending(), 0u);
  }
}
