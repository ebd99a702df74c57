#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "asterix_block.h"
#include "gdl90_reference.h"
#include "peer_tools.h"
#include "proto_dfs_csv.h"
#include "proto_processor.h"
#include "test_env.h"

namespace {

using nTest::asterixIdent;
using nTest::be;
using nTest::tAsterixBlock;
using nTest::tBytes;
using tFlags = flags::flags<tProcessFlags>;

std::string str(const tBytes& b) { return std::string(b.begin(), b.end()); }
std::string hexToStr(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] && p[1]; p += 2) out += (char)std::stoi(std::string(p, 2), nullptr, 16);
  return out;
}

// An edition 2.1 report laid out from the public items.
std::string cat21(uint32_t address, const char* callsign) {
  tAsterixBlock b(21, 5);
  // clang-format off
  b.item(1, {0, 129})
      .item(2, {0x09, 0x0C})
      .item(7, [] { tBytes p = be(289360691, 4), l = be(67108864, 4); p.insert(p.end(), l.begin(), l.end()); return p; }())
      // clang-format on
      .item(11, be(address, 3))
      .item(21, be(1400, 2))
      .item(29, asterixIdent(callsign));
  return str(b.bytes());
}
std::string cat21v026(uint32_t address) {
  tAsterixBlock b(21, 4);
  b.item(1, {1, 161}).item(2, {0x10, 0}).item(5, be(address, 3)).item(28, {55});
  return str(b.bytes());
}
std::string cat23(uint32_t seconds) {
  tAsterixBlock b(23, 2);
  b.item(1, {0, 151}).item(2, {1}).item(4, be(seconds * 128, 3));
  return str(b.bytes());
}

const char* s_pHeartbeat = "\x7E\x00\x81\x41\xDB\xD0\x08\x02\xB3\x8B\x7E";  // public example, 53467 s
std::string heartbeat() { return std::string(s_pHeartbeat, 11); }
std::string gdl90Traffic() {
  // The public traffic report example (address octal 52642511, "N825V").
  return str(nTest::gdl90Wire({0x14, 0x00, 0xAB, 0x45, 0x49, 0x1F, 0xEF, 0x15, 0xA8, 0x89, 0x78, 0x0F, 0x09, 0xA9,
                               0x07, 0xB0, 0x01, 0x20, 0x01, 0x4E, 0x38, 0x32, 0x35, 0x56, 0x20, 0x20, 0x20, 0x00}));
}

// MAVLink v1 frames from tests/tools/mavlink_frames.js (cases time_12345 and adsb_all).
std::string mavlinkTime() { return hexToStr("fe0c0001c80240222018240a060039300000d422"); }
std::string mavlinkAdsb() {
  return hexToStr("fe260301c8f62c1a4b004c52401c44f41705a0a6040028231814fc013f00141e005357523132330000000102d404");
}

// 39 comma-terminated fields with a valid own position.
std::string dfsLine(bool fortyFields = false) {
  // clang-format off
  std::vector<std::string> fields = {
      "01", "S", "00001234", "UOI-ABC", "G", "0130524500E", "523112345N", "123.45", "", "", "", "", "", "5",
      "0042", "NRV12345", "SECOND", "I", "A", "B", "C", "D", "", "", "", "", "", "", "", "", "", "", "", "",
      "1013.25", "21.5", "42", "", ""};
  // clang-format on
  if (fortyFields) fields.push_back("");
  std::string line;
  for (const auto& f : fields) line += f + ",";
  return line + "\r\n";
}

// A layout-1 line as the receiver writes it, ending in a lone CR, padded in its
// unique-id text to exactly length bytes; the altitude tells the lines apart.
std::string dfsLineOfLength(size_t length, int altitude) {
  std::string line = dfsLine();
  line.resize(line.size() - 1);  // the writer ends a line with CR alone
  const size_t alt = line.find("123.45");
  line.replace(alt, 6, std::to_string(altitude));
  if (line.size() < length) line.insert(line.find("UOI-ABC"), length - line.size(), 'U');
  return line;
}

struct tCall {
  uint8_t flags;
  size_t pieceLength;
};

// Every call until need-more, with the pieces' lengths and frames.
struct tRun {
  std::vector<tCall> calls;
  std::vector<tProtoFrame> frames;
  size_t left = 0;
};
tRun drain(tProtoProcessor& p) {
  tRun run;
  for (;;) {
    std::string piece;
    tFlags f;
    tProtoFrame frame = p.getNextFrame(piece, f);
    if (f.empty()) break;
    run.calls.push_back({f.value(), piece.size()});
    run.frames.push_back(frame);
  }
  run.left = p.pending();
  return run;
}
tRun feed(const std::string& bytes) {
  tProtoProcessor p;
  p.insertData(bytes);
  return drain(p);
}

// Valid frames as one line each, for comparing whole runs.
std::string summary(const tProtoFrame& f) {
  char text[200];
  snprintf(text, sizeof text, "kind %d id %s cs %s t %d lat %.5f", f.m_kind, f.m_id.c_str(), f.m_callsign.c_str(),
           f.m_time, f.m_position.m_lat);
  return text;
}
// clang-format off

// clang-format on

// QUEL, MAVLink, CAT021 (both editions), CAT023, GDL90, DFS, noise, and stray
// start octets, three times over.
const size_t s_uMixedFrames = 34;
std::string mixedStream() {
  std::mt19937 rng(606);
  auto noise = [&rng] {
    std::string n;
    for (int k = (int)(rng() % 20); k > 0; k--) {
      uint8_t b = (uint8_t)rng();
      if (b == 21 || b == 23 || b == 0x7E || b == 0xFE || b == '#' || b == '$' || b == ',') b = 'x';
      n += (char)b;
    }
    return n + "\r\n";
  };
  const std::vector<std::string> frames = {
      "#T:100\r\n",
      mavlinkTime(),
      cat21(0x4B1A2C, "DLH4KX"),
      "\x15" + std::string("#T:101\r\n"),  // stray CAT octet before a record
      cat21v026(0xABCDEF),
      cat23(43200),
      "\x7E" + heartbeat(),  // stray flag before a message
      gdl90Traffic(),
      dfsLine(),
      "\xFE" + mavlinkAdsb(),
      "\x17" + cat21(0x00C0DE, "N1"),
  };
  std::string stream;
  for (int round = 0; round < 3; round++)
    for (const auto& f : frames) stream += noise() + f;
  // A stray 0xFE holds the stream until a whole maximal MAVLink frame could be
  // there; enough empty lines at the end let the last one go.
  return stream + std::string(270, '\n') + "#T:999\r\n";
}

}  // namespace

TEST(FramerBinaryBranches, CallSequences) {
  std::string notDecoding = cat21(0x111111, "X");
  notDecoding[3] = (char)0xE3;  // the FSPEC now also marks the track number
  std::string badFcs = heartbeat();
  badFcs[8] = 0x55;
  struct tCase {
    const char* name;
    std::string bytes;
    std::vector<std::pair<uint8_t, size_t>> calls;  // (flags, piece length)
    size_t left;
  };
  const std::string block = cat21(0x4B1A2C, "DLH4KX");
  const tCase cases[] = {
      {"byte 21 alone waits", "\x15", {}, 1},
      {"21 with LEN below 9 drops one", std::string("\x15\x00\x08", 3), {{3, 1}}, 2},
      {"stray 21 before a record does not stall", "\x15#T:100\r\n", {{3, 1}, {4, 7}}, 0},
      {"stray 23 before a block", "\x17" + block, {{3, 1}, {2, block.size()}}, 0},
      {"valid block taken whole", block + cat23(42), {{2, block.size()}, {2, cat23(42).size()}}, 0},
      {"incomplete block waits", block.substr(0, block.size() - 1), {}, block.size() - 1},
      {"two flags: the first is dropped", "\x7E" + heartbeat(), {{3, 1}, {2, 11}}, 0},
      {"GDL90 with a bad check is taken whole", badFcs, {{2, 11}}, 0},
      {"GDL90 incomplete waits", heartbeat().substr(0, 10), {}, 10},
      {"DFS line of 40 pieces", dfsLine(), {{4, dfsLine().size() - 1}}, 0},
      {"DFS line of 41 pieces", dfsLine(true), {{4, dfsLine(true).size() - 1}}, 0},
      {"$G line of 40 pieces passes through", "$G" + dfsLine(), {{5, dfsLine().size() + 1}}, 0},
  };
  for (const auto& c : cases) {
    tRun r = feed(c.bytes);
    std::vector<std::pair<uint8_t, size_t>> got;
    for (const auto& call : r.calls) got.emplace_back(call.flags, call.pieceLength);
    EXPECT_EQ(got, c.calls) << c.name;
    EXPECT_EQ(r.left, c.left) << c.name;
  }

  // A complete block that fails to decode: one byte dropped with its invalid
  // record, then the scan goes on from the next byte.
  tRun r = feed(notDecoding + "#T:7\n");
  ASSERT_GE(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].flags, 3);
  EXPECT_EQ(r.calls[0].pieceLength, 1u);
  EXPECT_FALSE(r.frames[0].m_valid);
  EXPECT_EQ(r.calls.back().flags, 4);
  EXPECT_EQ(r.frames.back().m_time, 7);
}

TEST(FramerBinaryBranches, DecodedRecords) {
  // clang-format off
  tRun r = feed(cat21(0x4B1A2C, "DLH4KX") + cat21v026(0xABCDEF) + cat23(43200) + heartbeat() + gdl90Traffic() + dfsLine());
  // clang-format on
  ASSERT_EQ(r.frames.size(), 6u);
  for (const auto& f : r.frames) EXPECT_TRUE(f.m_valid);
  EXPECT_EQ(r.frames[0].m_id, "4B1A2C");
  EXPECT_EQ(r.frames[0].m_callsign, "DLH4KX");
  EXPECT_EQ(r.frames[0].m_baroAlt, 35000);
  EXPECT_EQ(r.frames[1].m_id, "ABCDEF");
  EXPECT_EQ(r.frames[1].m_signalStrength, 755);
  EXPECT_EQ(r.frames[2].m_kind, tProtoFrame::kindTime);
  EXPECT_EQ(r.frames[2].m_time, 43200);
  EXPECT_EQ(r.frames[3].m_time, 53467);
  EXPECT_EQ(r.frames[4].m_callsign, "N825V");
  EXPECT_NEAR(r.frames[4].m_position.m_lat, 44.90708, 1e-4);
  EXPECT_EQ(r.frames[5].m_kind, tProtoFrame::kindOwnPosition);
  EXPECT_TRUE(r.frames[5].m_fromDfs);
}

TEST(FramerBinaryBranches, ByteByByteWaitsUntilComplete) {
  for (const std::string& frame : {cat21(0x4B1A2C, "A"), cat23(5), heartbeat(), gdl90Traffic()}) {
    tProtoProcessor p;
    for (size_t i = 0; i < frame.size(); i++) {
      p.insertData(frame.substr(i, 1));
      tRun r = drain(p);
      if (i + 1 < frame.size()) {
        EXPECT_TRUE(r.calls.empty()) << "octet " << i;
        EXPECT_EQ(r.left, i + 1);
      } else {
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].flags, 2);
        EXPECT_TRUE(r.frames[0].m_valid);
      }
    }
  }
}

// DFS lines longer than 200 bytes, and the longest one the writer's buffer holds,
// decode whatever the chunking, byte by byte included.
TEST(FramerBinaryBranches, LongDfsLinesDecodeInAnyChunking) {
  std::mt19937 rng(205);
  std::string stream;
  std::vector<int> expected;
  for (int i = 0; i < 300; i++) {
    const size_t length = i == 0 ? DFS_FRAME_CAPACITY - 1 : 205 + rng() % 96;
    stream += dfsLineOfLength(length, 100 + i);
    ASSERT_EQ(dfsLineOfLength(length, 100 + i).size(), length);
    expected.push_back(100 + i);
  }
  stream += "\n";  // lets the last CR go
  for (size_t chunking : {1u, 3u, 199u, 200u, 201u, 400u, 0u, 0u, 0u}) {
    tProtoProcessor p;
    std::vector<int> altitudes;
    for (size_t at = 0; at < stream.size();) {
      const size_t n = chunking ? chunking : 1 + rng() % 700;
      p.insertData(stream.substr(at, n));
      at += n;
      for (const auto& f : drain(p).frames)
        if (f.m_valid) altitudes.push_back(f.m_fromDfs ? (int)f.m_geoAlt : -1);
    }
    EXPECT_EQ(altitudes, expected) << "chunk size " << chunking;
    EXPECT_EQ(p.pending(), 0u);
  }
}

// A mixed stream gives the same valid frames whatever the chunking.
TEST(FramerBinaryBranches, MixedStreamIndependentOfChunking) {
  const std::string stream = mixedStream();
  std::mt19937 rng(607);
  std::vector<std::string> expected;
  for (size_t chunking : {1u, 7u, 400u, 4096u, 0u}) {
    tProtoProcessor p;
    std::vector<std::string> valid;
    size_t at = 0;
    while (at < stream.size()) {
      size_t n = chunking ? chunking : 1 + rng() % 600;
      p.insertData(stream.substr(at, n));
      at += n;
      for (const auto& f : drain(p).frames)
        if (f.m_valid) valid.push_back(summary(f));
    }
    EXPECT_EQ(p.pending(), 0u) << chunking;
    if (expected.empty()) {
      expected = valid;
      EXPECT_EQ(valid.size(), s_uMixedFrames) << "every frame of the fixture decodes";
    } else {
      EXPECT_EQ(valid, expected) << "chunk size " << chunking;
    }
  }
}

// Random streams of frames, damaged frames and noise in random chunks: no
// sanitizer finding, every non-empty result takes at least one byte, and the
// bytes kept waiting stay bounded. NORVIK_FUZZ_ITERATIONS scales the run.
TEST(FramerBinaryBranches, RandomStreamsKeepTheFramerMoving) {
  const char* env = std::getenv("NORVIK_FUZZ_ITERATIONS");
  const long iterations = env ? std::atol(env) : 3000;
  std::mt19937 rng(2026);
  // clang-format off
  const std::vector<std::string> seeds = {cat21(0x4B1A2C, "DLH4KX"), cat21v026(1), cat23(9), heartbeat(), gdl90Traffic(),
                                          dfsLine(), mavlinkTime(), mavlinkAdsb(), "#A:4B1A2C,1,2\r\n", "AT+OK\r\n"};
  // clang-format on
  for (long it = 0; it < iterations; it++) {
    std::string stream;
    for (int k = (int)(rng() % 12); k >= 0; k--) {
      std::string part = seeds[rng() % seeds.size()];
      switch (rng() % 4) {
        case 0:
          break;
        case 1:
          for (int d = (int)(rng() % 3); d >= 0; d--) part[rng() % part.size()] = (char)rng();
          break;
        case 2:
          part.resize(rng() % part.size());
          break;
        default:
          part.clear();
          for (int d = (int)(rng() % 300); d > 0; d--) part += (char)(uint8_t)rng();
      }
      stream += part;
    }
    tProtoProcessor p;
    size_t at = 0;
    while (at < stream.size()) {
      size_t n = 1 + rng() % 64;
      p.insertData(stream.substr(at, n));
      at += n;
      for (;;) {
        const size_t before = p.pending();
        std::string piece;
        tFlags f;
        p.getNextFrame(piece, f);
        if (f.empty()) {
          ASSERT_EQ(p.pending(), before);
          break;
        }
        ASSERT_LT(p.pending(), before);
        ASSERT_EQ(before - p.pending() >= piece.size() - 1, true);
      }
      // Longest wait: text without a line end, a MAVLink frame (263), an ASTERIX block (255).
      ASSERT_LE(p.pending(), std::max<size_t>(tProtoProcessor::s_uMaxTextWait, 263));
    }
  }
}

// The dump tool reads the same stream from a file into the same valid frames
// for every chunk size.
TEST(FramerBinaryBranches, FrameDumpOfTheMixedStream) {
  char path[] = "/tmp/norvik_mixed_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string stream = mixedStream();
  ASSERT_EQ(write(fd, stream.data(), stream.size()), (ssize_t)stream.size());
  close(fd);
  std::vector<std::string> first;
  for (const char* chunk : {"1", "7", "400", "4096"}) {
    std::string out;
    EXPECT_EQ(nTest::runCapture(nTest::binaryDir() + "/frame_dump --chunk " + chunk + " " + path, out), 0);
    std::vector<std::string> valid;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.find("\"valid\":true") != std::string::npos) valid.push_back(line.substr(line.find("\"frame\"")));
    if (first.empty()) {
      first = valid;
      EXPECT_EQ(valid.size(), s_uMixedFrames);
    } else {
      EXPECT_EQ(valid, first) << "chunk " << chunk;
    }
  }
  unlink(path);
}
