// Hand-built ASTERIX blocks for tests, laid out from the public item layouts
// (independent of the program's writer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nTest {

using tBytes = std::vector<uint8_t>;

// value as octets big-endian, two's complement for negative values.
tBytes be(int64_t value, int octets);
// "15 00 2F ..." for readable comparisons.
std::string hex(const tBytes& bytes);
// Eight 6-bit characters (A-Z 1..26, digits as themselves, others space).
tBytes asterixIdent(const std::string& text);

class tAsterixBlock {
 public:
  // fspecOctets FSPEC octets are always written (FX on all but the last).
  tAsterixBlock(uint8_t category, int fspecOctets) : m_category(category), m_fspecOctets(fspecOctets) {}
  // Items may be given in any order; they are written in FRN order.
  tAsterixBlock& item(int frn, const tBytes& octets);
  // clang-format off
  tBytes bytes() const;              // LEN = real length
  // clang-format on
  tBytes bytesWithLen(int len) const;  // LEN as given

 private:
  uint8_t m_category;
  int m_fspecOctets;
  std::vector<std::pair<int, tBytes>> m_items;
};

}  // namespace nTest
