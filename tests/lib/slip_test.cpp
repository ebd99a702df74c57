/*
 * Checks SLIP encoding, decoding and frame detection against fixed wire bytes, a Python encoder
 * and the simulated receiver's framing, so an error made alike by the project's encoder and
 * decoder still shows. Frames built by generate are compared as bytes or hex text, and many go
 * through a fake port back into the packet reader. A decoded packet is C0, direction, command,
 * length in two octets with the low one first, two checksum octets, two more octets, the payload
 * and a closing C0. That makes ten octets around the payload.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fake_serial_port.h"
#include "sim_receiver.h"
#include "slip.h"
#include "test_env.h"

using nTest::tFakeSerialPort;
using tBytes = std::vector<uint8_t>;

namespace {

tBytes generate(uint8_t dir, uint8_t cmd, const tBytes& payload) {
  // An escape turns one octet into two, so twice the decoded size fits even a frame of nothing but
  // escapes. A refused packet has length 0 and comes back as an empty vector.
  tBytes out(2 * (payload.size() + SLIP_OVERHEAD));
  // clang-format off
  uint32_t n = slipGenerateCrcPacket(out.data(), (uint32_t)out.size(), dir, cmd, 1, payload.data(),
                                     (uint32_t)payload.size());
  // clang-format on
  out.resize(n);
  return out;
}

std::string hex(const tBytes& b) {
  std::string s;
  char t[3];
  for (uint8_t x : b) {
    snprintf(t, sizeof t, "%02x", x);
    s += t;
  }
  return s;
}

// Works on whole pairs, so an odd last digit is dropped. A pair that holds no number makes
// std::stoul throw, which fails the test.
tBytes unhex(const std::string& s) {
  tBytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
  return b;
}

}  // namespace

TEST(Slip, KnownPackets) {
  struct {
    uint8_t cmd;
    // An empty wire marks the row for which only the first six octets are compared.
    tBytes payload, wire;
  } cases[] = {
      {0, {}, {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
      // CRC of [CC] is 0x18C0: the checksum's low byte is escaped like payload.
      {0, {0xCC}, {0xC0, 0, 0, 1, 0, 0xDB, 0xDC, 0x18, 0, 0, 0xCC, 0xC0}},
      {1, {0xC0, 0xDB}, {0xC0, 0, 1, 2, 0, 0x42, 0x6C, 0, 0, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}},
      {6, {0, 0, 0, 0, 0xE8, 3, 0, 0}, {0xC0, 0, 6, 8, 0, 0x79, 0x58, 0, 0, 0, 0, 0, 0, 0xE8, 3, 0, 0, 0xC0}},
      // a length byte of 0xC0 (192 octets) is escaped too
      {2, tBytes(0xC0, 0x11), {}},
  };
  for (auto& c : cases) {
    tBytes wire = generate(0, c.cmd, c.payload);
    if (!c.wire.empty()) {
      EXPECT_EQ(hex(wire), hex(c.wire)) << int(c.cmd);
    } else {
      // C0, direction 00, command 02, then the length 0x00C0: its low octet C0 goes out as DB DC
      // and its high octet as 00.
      EXPECT_EQ(hex(tBytes(wire.begin(), wire.begin() + 6)), "c00002dbdc00");
    }

    // The same bytes when written straight to a port.
    tFakeSerialPort f;
    EXPECT_TRUE(slipSendCrcChunkedPacket(f.port(), 0, c.cmd, 1, c.payload.data(), (uint32_t)c.payload.size()));
    EXPECT_EQ(f.m_written, wire);

    // And back: the decoded packet is valid and carries the payload.
    f.feed(tBytes{'x', 0x00});
    // The two octets fed before this one are no start mark, so slipWaitForPacket has to pass over
    // them to reach the frame.
    f.feed(wire);
    uint8_t buf[512];
    uint16_t n = slipWaitForPacket(f.port(), buf, sizeof buf, 100);
    ASSERT_EQ(n, c.payload.size() + SLIP_OVERHEAD);
    EXPECT_TRUE(slipIsPacketValid(buf, n, true));
    EXPECT_EQ(slipGetCmd(buf), c.cmd);
    EXPECT_EQ(slipGetDir(buf), 0);
    EXPECT_EQ(tBytes(slipGetDataStart(buf), slipGetDataStart(buf) + slipGetDataLength(buf)), c.payload);
  }
}

// Writes 40 packets to a temporary file, one line each with direction, command and payload in hex,
// and reads back one encoded line per packet. Lines and packets are matched by index, so the
// script must keep their order. The fixed seed makes a failing index repeatable.
TEST(Slip, MatchesIndependentEncoder) {
  std::mt19937 rng(11);
  std::vector<std::pair<int, tBytes>> packets;
  std::string input;
  for (int i = 0; i < 40; i++) {
    tBytes p(rng() % 300);
    // At least a quarter of the octets become C0 or DB; evenly random octets would need an escape
    // only twice in 256.
    for (auto& b : p) b = (rng() % 4 == 0) ? (rng() % 2 ? 0xC0 : 0xDB) : uint8_t(rng());
    int cmd = int(rng() % 256);
    packets.push_back({cmd, p});
    input += "1 " + std::to_string(cmd) + " " + hex(p) + "\n";
  }
  std::string inPath = nTest::binaryDir() + "/slip_vectors_XXXXXX";
  std::vector<char> tmpl(inPath.begin(), inPath.end());
  // mkstemp needs a writable, terminated string, since it replaces the X characters in place; from
  // then on tmpl holds the real file name.
  tmpl.push_back(0);
  int fd = mkstemp(tmpl.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, input.data(), input.size()), (ssize_t)input.size());
  close(fd);
  std::string cmd = "python3 " + nTest::sourceDir() + "/tests/tools/slip_encode.py < " + tmpl.data();
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  // The longest line fits: 299 payload octets and 10 around them, all escaped, make 618 octets or
  // 1236 hex digits. A line split by fgets would upset the pairing by index.
  char line[4096];
  while (fgets(line, sizeof line, pipe)) lines.push_back(std::string(line, strcspn(line, "\n")));
  EXPECT_EQ(pclose(pipe), 0);
  unlink(tmpl.data());
  ASSERT_EQ(lines.size(), packets.size());
  for (size_t i = 0; i < packets.size(); i++) {
    EXPECT_EQ(hex(generate(1, (uint8_t)packets[i].first, packets[i].second)), lines[i]) << i;
    tFakeSerialPort f;
    f.feed(unhex(lines[i]));
    uint8_t buf[700];
    uint16_t n = slipWaitForPacket(f.port(), buf, sizeof buf, 100);
    EXPECT_TRUE(slipIsPacketValid(buf, n, true)) << i;
  }
}

// The simulated receiver frames packets with code of its own; both must agree.
TEST(Slip, MatchesSimulatedReceiverFraming) {
  std::mt19937 rng(5);
  for (int i = 0; i < 200; i++) {
    tBytes p(rng() % 64);
    // 0xC0 + 0x1B is 0xDB, so about a third of the octets are one of the two values that need an
    // escape.
    for (auto& b : p) b = uint8_t(rng() % 3 == 0 ? 0xC0 + (rng() % 2) * 0x1B : rng());
    uint8_t cmd = uint8_t(rng());
    EXPECT_EQ(generate(1, cmd, p), nTest::tSimReceiver::encodePacket(1, cmd, p)) << i;
  }
}

TEST(Slip, ChunksAndLimits) {
  const uint8_t a[] = {1, 2, 0xC0}, b[] = {0xDB, 5};
  tBytes joined = generate(0, 9, {1, 2, 0xC0, 0xDB, 5});
  uint8_t out[64];
  // The 2 is the number of pointer and length pairs that follow. The border between the chunks
  // must leave no trace in the length, the checksum or the wire bytes.
  uint32_t n = slipGenerateCrcPacket(out, sizeof out, 0, 9, 2, a, (uint32_t)3, b, (uint32_t)2);
  EXPECT_EQ(tBytes(out, out + n), joined);

  // One byte short of the encoded size is refused whole.
  EXPECT_EQ(slipGenerateCrcPacket(out, (uint32_t)joined.size() - 1, 0, 9, 2, a, (uint32_t)3, b, (uint32_t)2), 0u);
  EXPECT_EQ(slipGenerateCrcPacket(out, 0, 0, 9, 0), 0u);

  // Payloads over 65535 octets would not fit the length field.
  static uint8_t big[65536];
  // Room for 65536 + 10 octets, all escaped, so a refusal below comes from the length limit and
  // not from a small buffer.
  static uint8_t bigOut[2 * 65546];
  EXPECT_EQ(slipGenerateCrcPacket(bigOut, sizeof bigOut, 0, 1, 1, big, (uint32_t)65536), 0u);
  // The limit holds for the sum of the chunks: 65535 + 1 is one too many, though each chunk alone
  // would fit.
  EXPECT_EQ(slipGenerateCrcPacket(bigOut, sizeof bigOut, 0, 1, 2, big, (uint32_t)65535, a, (uint32_t)1), 0u);
  // The payload is all zeros and needs no escapes, which leaves 65535 + 10 octets.
  EXPECT_EQ(slipGenerateCrcPacket(bigOut, sizeof bigOut, 0, 1, 1, big, (uint32_t)65535), 65545u);
  tFakeSerialPort f;
  EXPECT_FALSE(slipSendCrcChunkedPacket(f.port(), 0, 1, 2, big, (uint32_t)65535, a, (uint32_t)1));
  // The size must be checked before the first octet is sent, or the other side would get half a
  // frame.
  EXPECT_TRUE(f.m_written.empty());
}

TEST(Slip, Checksums) {
  const uint8_t ef = 0xEF;
  EXPECT_EQ(slipCalcChecksum(nullptr, 0, false), 0xEFu);
  // Without CRC the checksum starts at 0xEF, and 0xEF ^ 0xEF is 0.
  EXPECT_EQ(slipCalcChecksum(&ef, 1, false), 0u);
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(slipCalcChecksum(digits, 9, true), 0x31C3u);

  tBytes wire = generate(1, 3, {7, 8});
  tFakeSerialPort f;
  f.feed(wire);
  uint8_t buf[32];
  uint16_t n = slipWaitForPacket(f.port(), buf, sizeof buf, 100);
  ASSERT_EQ(n, 12);
  EXPECT_TRUE(slipIsPacketValid(buf, n, true));
  EXPECT_FALSE(slipIsPacketValid(buf, n, false));
  // Nine octets are fewer than the ten that even a packet without payload has.
  EXPECT_FALSE(slipIsPacketValid(buf, 9, true));
  EXPECT_FALSE(slipIsPacketValid(buf, n - 1, true));  // length disagrees with the field
  // Octets 0 to 8 are the header, so this changes the first payload octet and leaves the length
  // right: only the checksum can catch it.
  buf[9] ^= 1;
  EXPECT_FALSE(slipIsPacketValid(buf, n, true));
}

TEST(Slip, ByteEscapes) {
  struct {
    tBytes in;
    // The result is the number of wire octets used: 1 for a plain octet, 2 for an escape pair, 0
    // when DB is followed by neither DC nor DD. In that last case slipDecodeByte still writes DB.
    uint8_t result, out;
  } cases[] = {{{0x41, 0}, 1, 0x41}, {{0xDB, 0xDC}, 2, 0xC0}, {{0xDB, 0xDD}, 2, 0xDB}, {{0xDB, 0x41}, 0, 0xDB}};
  for (auto& c : cases) {
    uint8_t out = 0;
    EXPECT_EQ(slipDecodeByte(c.in.data(), &out), c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(slipDecodeByte(c.in.data(), nullptr), c.result);

    tFakeSerialPort f;
    f.feed(c.in);
    out = 0;
    EXPECT_EQ(slipReadByte(f.port(), &out), c.result);
    if (c.result) {
      EXPECT_EQ(out, c.out);
    }
  }
  tFakeSerialPort f;
  uint8_t out;
  EXPECT_EQ(slipReadByte(f.port(), &out), 0);  // silence
  EXPECT_GT(f.m_now - 1000, SLIP_READ_BYTE_TIMEOUT_MS);
  uint8_t enc[2];
  EXPECT_EQ(slipEncodeByte(enc, 0xC0), 2);
  EXPECT_EQ(slipEncodeByte(enc, 0x00), 1);
}

TEST(Slip, ReadPacketEnds) {
  // An escaped C0 is payload; the buffer filling up before the end fails.
  tFakeSerialPort f;
  f.feed(tBytes{0x01, 0x02, 0xDB, 0xDC, 0x03, 0xC0});
  uint8_t buf[16];
  // The input has no start mark, because slipReadPacket is called once that has been read, and it
  // puts the C0 into buf[0] itself. With four decoded octets and the end mark that makes 6.
  ASSERT_EQ(slipReadPacket(f.port(), buf, sizeof buf, 100), 6);
  EXPECT_EQ(tBytes(buf, buf + 6), (tBytes{0xC0, 1, 2, 0xC0, 3, 0xC0}));
  f.feed(tBytes{0x01, 0x02, 0x03, 0x04, 0xC0});
  EXPECT_EQ(slipReadPacket(f.port(), buf, 4, 100), 0);
  f.m_input.clear();
  f.feed(tBytes{0x01, 0x02});
  EXPECT_EQ(slipReadPacket(f.port(), buf, sizeof buf, 100), 0);  // never ends
  EXPECT_EQ(slipWaitForPacket(f.port(), buf, sizeof buf, 100), 0);

  // slipReadResponse drops packets of other commands.
  tBytes other = generate(1, 5, {1}), wanted = generate(1, 6, {2});
  f.feed(other);
  f.feed(wanted);
  uint16_t n = slipReadResponse(f.port(), 6, buf, sizeof buf, 100);
  ASSERT_EQ(n, 11);
  EXPECT_EQ(slipGetDataStart(buf)[0], 2);
}

TEST(Slip, DetectFrame) {
  uint8_t buf[8] = {};
  _tSlipDetector d = {0, buf, sizeof buf, 0, 0};
  const uint8_t in[] = {0xC0, 0x01, 0x06, 0xDB, 0xDC, 0xC0};
  // A start mark alone still gives -1, since a direction octet must follow before it counts as a
  // frame. Then 0 means inside a frame and 1 means that this octet ended it.
  const int expected[] = {-1, 0, 0, 0, 0, 1};
  for (size_t i = 0; i < sizeof in; i++) EXPECT_EQ(slipDetectFrame(&d, in[i]), expected[i]) << i;
  EXPECT_EQ(tBytes(buf, buf + 5), (tBytes{0xC0, 0x01, 0x06, 0xC0, 0xC0}));
  // length counts decoded octets with both marks, count the octets on the wire; the one escape
  // pair makes the difference of 5 and 6.
  EXPECT_EQ(d.length, 5);
  EXPECT_EQ(d.count, 6);
  EXPECT_EQ(d.state, 0u);

  // Rejections: no direction after the start, a bad escape, a full buffer.
  struct {
    tBytes in;
    uint32_t capacity;
    int last;
    // State 1 means a start mark was seen. In the row C0 C0 the second mark is taken as a new
    // start, so the detector stays there instead of falling back to 0.
    uint32_t state;
  } cases[] = {
      {{0xC0, 0x02}, 8, -1, 0},
      {{0xC0, 0xC0}, 8, -1, 1},
      {{0xC0, 0x00, 0xDB, 0x41}, 8, -1, 0},
      {{0xC0, 0x00, 0x01, 0x02}, 3, -1, 0},
      {{0x41}, 8, -1, 0},
  };
  for (auto& c : cases) {
    _tSlipDetector e = {0, buf, c.capacity, 0, 0};
    int r = 0;
    for (uint8_t b : c.in) r = slipDetectFrame(&e, b);
    EXPECT_EQ(r, c.last);
    EXPECT_EQ(e.state, c.state);
  }
  // A null buffer only counts.
  _tSlipDetector n = {0, nullptr, 0, 0, 0};
  for (uint8_t b : in) slipDetectFrame(&n, b);
  EXPECT_EQ(n.length, 5);
  EXPECT_EQ(n.count, 6);
}
