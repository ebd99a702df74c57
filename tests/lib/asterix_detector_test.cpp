#include <gtest/gtest.h>

#include <vector>

#include "asterix_block.h"
#include "proto_asterix.h"

namespace {

using nTest::tBytes;

// Results for every octet after the first, as the framer feeds them.
std::vector<int> feed(const tBytes& bytes) {
  _tAsterixDetector s{};
  std::vector<int> out;
  for (size_t i = 0; i < bytes.size(); i++) {
    int r = asterixDetectFrame(bytes[i], &s);
    if (i > 0) out.push_back(r);
  }
  return out;
}

// A block of total length len with a one-octet FSPEC and the given source.
tBytes block(int len, uint8_t sac, uint8_t sic) {
  tBytes b{21, (uint8_t)(len >> 8), (uint8_t)len, 0x80, sac, sic};
  b.resize((size_t)len, 0);
  return b;
}

// Expected results: zeros until the last octet, which gives last.
std::vector<int> zerosThen(size_t octets, int last) {
  std::vector<int> r(octets - 1, 0);
  r.back() = last;
  return r;
}

}  // namespace

TEST(AsterixDetector, LengthBoundsAndSourcePairs) {
  struct tCase {
    const char* name;
    tBytes bytes;
    std::vector<int> expected;
  };
  const tCase cases[] = {
      // clang-format off
      {"LEN 8 rejected at the low LEN octet", {21, 0x00, 0x08}, {0, -1}},
      {"LEN 256 rejected", {21, 0x01, 0x00}, {0, -1}},
      {"LEN 9 accepted", block(9, 0, 129), zerosThen(9, 2)},
      {"LEN 255 accepted", block(255, 1, 151), zerosThen(255, 2)},
      {"CAT 23 accepted", [] { tBytes b = block(12, 0, 129); b[0] = 23; return b; }(), zerosThen(12, 2)},
      {"SAC 1 SIC 161", block(10, 1, 161), zerosThen(10, 1)},
      {"SAC 0 SIC 161", block(10, 0, 161), zerosThen(10, 3)},
      {"SAC 0 SIC 151", block(10, 0, 151), zerosThen(10, 2)},
      {"SAC 2 rejected", {21, 0, 10, 0x80, 2}, {0, 0, 0, -1}},
      {"SIC 130 rejected", {21, 0, 10, 0x80, 0, 130}, {0, 0, 0, 0, -1}},
      {"edition 0.23 source (SIC 23) rejected", {21, 0, 20, 0x01, 0x01, 0x01, 0x10, 0, 23}, {0, 0, 0, 0, 0, 0, 0, -1}},
      {"sixth FSPEC octet rejected", {21, 0, 40, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, -1}},
      {"five FSPEC octets accepted", [] {
         // clang-format on
         tBytes b{21, 0, 14, 0x81, 1, 1, 1, 0, 0, 129};
         b.resize(14, 0);
         return b;
         // clang-format off
       }(), zerosThen(14, 2)},
      // clang-format on
      // LEN 9 but a header of ten octets: one more octet after the SIC completes it.
      {"LEN shorter than the header", {21, 0, 9, 0x81, 1, 1, 1, 0, 0, 129, 0xAA}, zerosThen(11, 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(feed(c.bytes), c.expected) << c.name;
}

TEST(AsterixDetector, RejectedCategoryOctetStartsTheNextBlock) {
  // The SAC octet 21 is rejected, and becomes the CAT of a 10-octet block.
  tBytes bytes{21, 0, 10, 0x80, 21, 0, 10, 0x80, 1, 161, 0, 0, 0, 0};
  std::vector<int> expected{0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(feed(bytes), expected);
}

TEST(AsterixDetector, StateReturnsToIdleAfterABlock) {
  tBytes two = block(10, 1, 161);
  tBytes second = block(10, 0, 161);
  two.insert(two.end(), second.begin(), second.end());
  std::vector<int> r = feed(two);
  // clang-format off
  EXPECT_EQ(r[8], 1);    // first block complete at octet 9
  EXPECT_EQ(r[9], -1);   // octet 10 is the next CAT: idle state gives -1
  // clang-format on
  EXPECT_EQ(r.back(), 3);
}
