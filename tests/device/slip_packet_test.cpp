/*
 * Checks the packet class from both ends: Encode against fixed wire bytes and the simulator's own
 * framing, and parseFromDecoded against packets taken back from the wire. The parser expects the
 * decoded form, so wire bytes go through unescape first. The remaining tests cover the two
 * checksum kinds, reading a response's code and data, the payload size limit and the little-endian
 * helpers.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bit_processing.h"
#include "device/slip_packet.h"
#include "sim_receiver.h"

namespace {

using tBytes = std::vector<uint8_t>;

// Steps three characters at a time, two digits and a separator, so the last pair needs nothing
// after it. Text that is not hex makes std::stoul throw.
tBytes unhex(const std::string& text) {
  tBytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 3) out.push_back((uint8_t)std::stoul(text.substr(i, 2), nullptr, 16));
  return out;
}

// Undoes the escapes of a framed packet, keeping both frame bytes (the decoded form).
tBytes unescape(const tBytes& wire) {
  tBytes out;
  for (size_t i = 0; i < wire.size(); i++) {
    // DB DC becomes C0, and DB followed by anything else becomes DB. A DB in the last position has
    // no partner and is copied as it is.
    if (wire[i] == 0xDB && i + 1 < wire.size()) {
      out.push_back(wire[++i] == 0xDC ? 0xC0 : 0xDB);
    } else {
      out.push_back(wire[i]);
    }
  }
  return out;
}

}  // namespace

TEST(SlipPacket, EncodesKnownRequests) {
  struct tCase {
    uint8_t cmd;
    tBytes payload;
    const char* wire;
  };
  // On the wire: frame byte, direction, command, two length bytes, four checksum bytes, payload,
  // frame byte, numbers low byte first. The length counts unescaped bytes: payload C0 DB is sent
  // as four bytes but its length is 2.
  const tCase cases[] = {
      {0, {}, "C0 00 00 00 00 00 00 00 00 C0"},
      // CRC 0x18C0: the checksum's low byte is a frame byte and must be escaped.
      {0, {0xCC}, "C0 00 00 01 00 DB DC 18 00 00 CC C0"},
      {1, {0xC0, 0xDB}, "C0 00 01 02 00 42 6C 00 00 DB DC DB DD C0"},
      {6, {0, 0, 0, 0, 0xE8, 0x03, 0, 0}, "C0 00 06 08 00 79 58 00 00 00 00 00 00 E8 03 00 00 C0"},
  };
  for (const tCase& c : cases) {
    tSlipPacket p(slipDirRequest, c.cmd, true, c.payload);
    EXPECT_EQ(p.Encode(), unhex(c.wire)) << c.wire;
  }
}

// The simulated receiver frames with code of its own (checked against Python's crc_hqx elsewhere).
TEST(SlipPacket, EncodingAgreesWithSimulatorAndRoundTrips) {
  // The fixed seed gives the same packets on every run, so a failing index can be reproduced.
  std::mt19937 rng(3);
  for (int i = 0; i < 100; i++) {
    tBytes payload(rng() % 80);
    // About a third of the bytes are forced to C0 or DB; plain random bytes would need escaping
    // only 2 times in 256.
    for (auto& b : payload) b = uint8_t(rng() % 3 == 0 ? (rng() % 2 ? 0xC0 : 0xDB) : rng());
    uint8_t cmd = uint8_t(rng());
    tSlipPacket p(slipDirResponse, cmd, true, payload.data(), (uint32_t)payload.size());
    tBytes wire = p.Encode();
    ASSERT_EQ(wire, nTest::tSimReceiver::encodePacket(1, cmd, payload)) << i;

    // Starts with the opposite direction and no payload, so matching values must come from the
    // parse.
    tSlipPacket back(slipDirRequest, 0, true, nullptr, 0);
    ASSERT_TRUE(back.parseFromDecoded(unescape(wire))) << i;
    EXPECT_EQ(back.getDir(), slipDirResponse);
    EXPECT_EQ(back.getCmd(), cmd);
    EXPECT_EQ(back.getChecksum(), p.getChecksum());
    EXPECT_EQ(back.getPayload(), payload);
  }
}

TEST(SlipPacket, XorChecksumWhenCrcIsOff) {
  const tBytes payload = {0x01, 0x02, 0xEF};
  // The sum starts at 0xEF, which the payload's own 0xEF cancels, leaving 1 ^ 2 = 3. With no
  // payload the start value remains.
  EXPECT_EQ(tSlipPacket(slipDirRequest, 9, false, payload).getChecksum(), uint32_t(0xEF ^ 0x01 ^ 0x02 ^ 0xEF));
  EXPECT_EQ(tSlipPacket(slipDirRequest, 9, false, nullptr, 0).getChecksum(), 0xEFu);
}

TEST(SlipPacket, RejectedPacketLeavesObjectUnchanged) {
  const tBytes good = unescape(nTest::tSimReceiver::encodePacket(1, 6, {1, 2, 3, 4, 5}));
  // Offsets are in the decoded form: 3 is the low length byte, 5 the low checksum byte, 9 the
  // first payload byte.
  auto edited = [&](size_t at, uint8_t value) {
    tBytes p = good;
    p[at] = value;
    return p;
  };
  // Keeps the frame byte and the eight bytes up to the payload, so the length still says 5 with no
  // payload behind it.
  tBytes truncated(good.begin(), good.begin() + 9);
  truncated.push_back(0xC0);
  const std::vector<std::pair<const char*, tBytes>> cases = {
      {"length field too small", edited(3, 4)},
      {"length field too large", edited(3, 6)},
      {"payload byte changed", edited(10, 0x99)},
      {"checksum changed", edited(5, uint8_t(good[5] ^ 1))},
      {"shorter than a header", truncated},
      {"empty", {}},
      {"XOR checksum", unescape(nTest::tSimReceiver::encodePacket(1, 6, {1, 2, 3, 4, 5}, 0xEF ^ 1 ^ 2 ^ 3 ^ 4 ^ 5))},
  };
  for (const auto& c : cases) {
    tSlipPacket p(slipDirRequest, 7, true, tBytes{0xAA});
    const uint32_t before = p.getChecksum();
    EXPECT_FALSE(p.parseFromDecoded(c.second)) << c.first;
    EXPECT_EQ(p.getDir(), slipDirRequest) << c.first;
    EXPECT_EQ(p.getCmd(), 7) << c.first;
    EXPECT_EQ(p.getChecksum(), before) << c.first;
    EXPECT_EQ(p.getPayload(), tBytes{0xAA}) << c.first;
  }
  tSlipPacket p(slipDirRequest, 7, true, tBytes{0xAA});
  EXPECT_FALSE(p.parseFromDecoded(nullptr, 10));
}

TEST(SlipPacket, ResponseCodeAndData) {
  struct tCase {
    tBytes payload;
    bool hasCode;
    uint32_t code;
    uint32_t dataLength;
  };
  const tCase cases[] = {
      {{}, false, 0, 0},
      {{1, 0, 0}, false, 0, 0},
      {{0x04, 0x03, 0x02, 0x01}, true, 0x01020304, 0},
      {{0, 0, 0, 0, 0xAB, 0xCD}, true, 0, 2},
  };
  for (const tCase& c : cases) {
    tSlipPacket p(slipDirResponse, 0, true, c.payload);
    EXPECT_EQ(p.hasResponseCode(), c.hasCode);
    if (c.hasCode) {
      EXPECT_EQ(p.getResponseCode(), c.code);
    } else {
      EXPECT_THROW(p.getResponseCode(), std::out_of_range);
    }
    // The 99 shows that the length is written even when there is no data.
    uint32_t length = 99;
    const uint8_t* data = p.getResponseData(length);
    EXPECT_EQ(length, c.dataLength);
    if (c.dataLength) {
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data[0], 0xAB);
    } else {
      EXPECT_EQ(data, nullptr);
    }
  }
}

TEST(SlipPacket, OversizedPayloadIsRefusedNotTruncated) {
  // The length field has 16 bits, so 65536 would wrap to 0. The constructor accepts the payload;
  // the refusal comes from Encode.
  tSlipPacket p(slipDirRequest, 7, true, tBytes(65536, 0x11));
  EXPECT_THROW(p.Encode(), std::length_error);
  EXPECT_NO_THROW(tSlipPacket(slipDirRequest, 7, true, tBytes(65535, 0x11)).Encode());
}

TEST(SlipPacket, LittleEndianHelpers) {
  tBytes out;
  appendLittleEndian(out, uint32_t(0x11223344));
  appendLittleEndian(out, uint16_t(0xAABB));
  EXPECT_EQ(out, (tBytes{0x44, 0x33, 0x22, 0x11, 0xBB, 0xAA}));
  EXPECT_EQ(bpReadLe32(out.data()), 0x11223344u);
}
