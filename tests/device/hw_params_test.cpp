/*
 * Feeds hand-built blocks of little-endian 32-bit words to the parser and compares what its
 * getters return. A block starts with serial number, major, minor and payload size, followed by
 * the payload and a check word. Fields the block does not hold must come back unset: all ones for
 * the 32-bit ones, -1 for the pressure. The static helpers for sign conversion and for printing
 * unset values are tested on their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "device/hw_params.h"

namespace {

constexpr uint32_t U = 0xFFFFFFFF;

// Shifting puts the low byte first whatever the host's byte order, so 0x55 becomes 55 00 00 00.
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws)
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

}  // namespace

// Each block is parsed from an exactly sized heap copy, so a read past its end shows under ASan.
TEST(HwParams, ParsesBlocksOfEveryShape) {
  struct tCase {
    const char* name;
    std::vector<uint8_t> block;
    uint32_t sn, major, minor, alvl;
    int64_t pressure;
    uint32_t crc;
  };
  // The check word counts only if size + 20 bytes fit in the block, and it is read right after the
  // words known for that minor. With minor 3 and size 12 that is 0xAA at byte 24, not 0x99 at byte
  // 28.
  const tCase cases[] = {
      {"minor 0", words({1234, 1, 0, 0, 0xC0C0}), 1234, 1, 0, U, -1, 0xC0C0},
      {"minor 1 size 4", words({7, 1, 1, 4, 0x55, 0x99}), 7, 1, 1, 0x55, -1, 0x99},
      {"minor 2 size 8", words({7, 1, 2, 8, 0x55, 0xFFFFFFFE, 0x99}), 7, 1, 2, 0x55, -1, 0x99},
      {"minor 2 positive pressure", words({7, 1, 2, 8, 0x55, 101325, 0x99}), 7, 1, 2, 0x55, 101325, 0x99},
      {"pressure unset on the wire", words({7, 1, 2, 8, 0x55, U, 0x99}), 7, 1, 2, 0x55, 4294967295LL, 0x99},
      {"higher minor, known words only", words({7, 1, 3, 12, 0x55, 5, 0xAA, 0x99}), 7, 1, 3, 0x55, 5, 0xAA},
      {"header only", words({7, 1, 2, 8}), 7, 1, 2, U, -1, U},
      {"cut after alvl", words({7, 1, 2, 8, 0x55}), 7, 1, 2, 0x55, -1, U},
      {"check word missing", words({7, 1, 2, 8, 0x55, 3}), 7, 1, 2, 0x55, 3, U},
      {"size larger than the block", words({7, 1, 1, 40, 0x55, 0x99}), 7, 1, 1, 0x55, -1, U},
      // size + 20 wraps to 4 in 32 bits
      {"size near the top", words({7, 1, 0, 0xFFFFFFF0, 0x99}), 7, 1, 0, U, -1, U},
      {"minor all ones", words({7, 1, U, 8, 0x55, 0x02, 0x99}), 7, 1, U, 0x55, 2, 0x99},
      {"minor all ones, short", words({7, 1, U, U, 0x55}), 7, 1, U, 0x55, -1, U},
      {"15 bytes", std::vector<uint8_t>(15, 0), U, U, U, U, -1, U},
      {"empty", {}, U, U, U, U, -1, U},
  };
  for (const tCase& c : cases) {
    // An empty block gets one byte of storage, but the parser is still told length 0 and must not
    // read it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.block.size() + (c.block.empty() ? 1 : 0)]);
    std::copy(c.block.begin(), c.block.end(), exact.get());
    tHwParams p(exact.get(), (uint32_t)c.block.size());
    EXPECT_EQ(p.getSn(), c.sn) << c.name;
    EXPECT_EQ(p.getMajor(), c.major) << c.name;
    EXPECT_EQ(p.getMinor(), c.minor) << c.name;
    EXPECT_EQ(p.getAlvl(), c.alvl) << c.name;
    EXPECT_EQ(p.getPressure(), c.pressure) << c.name;
    EXPECT_EQ(p.getCrc(), c.crc) << c.name;
  }
  tHwParams none;
  EXPECT_EQ(none.getSn(), U);
  EXPECT_EQ(none.getPressure(), -1);
  // Length 20 would be enough for a minor 0 block, so the null pointer itself has to be caught.
  EXPECT_EQ(tHwParams(nullptr, 20).getCrc(), U);
}

// With the top bit set the value is minus the inverted bits: 0xFFFFFFFE inverts to 1 and gives -1.
// All ones, which would be negative zero, is expected as 4294967295 instead.
TEST(HwParams, RawToSignedReadsOnesComplement) {
  const std::pair<uint32_t, int64_t> cases[] = {
      // clang-format off
      {0x00000005, 5},           {0x7FFFFFFF, 2147483647}, {0xFFFFFFFE, -1},
      {0x80000000, -2147483647}, {0xFFFFFFFF, 4294967295LL}, {0x00000000, 0},
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_EQ(tHwParams::rawToSigned(c.first), c.second) << std::hex << c.first;
}

TEST(HwParams, FormattersShowUnset) {
  EXPECT_EQ(tHwParams::formatU32(0xFFFFFFFF, "%u"), "UNSET");
  EXPECT_EQ(tHwParams::formatU32(0xFFFFFFFF, "%08X"), "UNSET");
  EXPECT_EQ(tHwParams::formatU32(0xFFFFFFFE, "%u"), "4294967294");
  EXPECT_EQ(tHwParams::formatU32(0x1A, "0x%04X"), "0x001A");
  EXPECT_EQ(tHwParams::formatI64(-1, "%lld"), "UNSET");
  EXPECT_EQ(tHwParams::formatI64(-2, "%lld"), "-2");
  // The 64-bit formatter treats only -1 as unset, so the 32-bit marker prints as a plain number
  // here.
  EXPECT_EQ(tHwParams::formatI64(4294967295LL, "%lld Pa"), "4294967295 Pa");
}
