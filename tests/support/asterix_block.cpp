/*
 * Lays out ASTERIX blocks octet by octet: item() keeps the items sorted by FRN, and bytesWithLen()
 * walks them once, setting FSPEC bits while it gathers the body.
 */
#include "asterix_block.h"

#include <algorithm>

namespace nTest {

tBytes be(int64_t value, int octets) {
  tBytes out((size_t)octets);
  uint64_t v = (uint64_t)value;
  for (int i = octets - 1; i >= 0; i--, v >>= 8) out[(size_t)i] = (uint8_t)v;
  return out;
}

tBytes asterixIdent(const std::string& text) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; i++) {
    char c = i < text.size() ? text[i] : ' ';
    unsigned code = 32;
    if (c >= 'A' && c <= 'Z') code = (unsigned)(c - 'A' + 1);
    if (c >= '0' && c <= '9') code = (unsigned)c;
    // Eight codes of 6 bits fill 48 bits, the 6 octets returned; 'A' is 1 and '0' is 48.
    bits = bits << 6 | code;
  }
  return be((int64_t)bits, 6);
}

tAsterixBlock& tAsterixBlock::item(int frn, const tBytes& octets) {
  m_items.emplace_back(frn, octets);
  std::stable_sort(m_items.begin(), m_items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return *this;
}

tBytes tAsterixBlock::bytesWithLen(int len) const {
  tBytes fspec((size_t)m_fspecOctets, 0);
  for (int i = 0; i + 1 < m_fspecOctets; i++) fspec[(size_t)i] = 0x01;
  tBytes body;
  for (const auto& [frn, octets] : m_items) {
    // Each FSPEC octet holds seven FRNs above its FX bit: FRN 9 gives octet 1, mask 0x40. frn must
    // lie in 1 to 7 * m_fspecOctets.
    fspec[(size_t)((frn - 1) / 7)] |= (uint8_t)(0x80 >> ((frn - 1) % 7));
    body.insert(body.end(), octets.begin(), octets.end());
  }
  tBytes out{m_category, (uint8_t)(len >> 8), (uint8_t)len};
  out.insert(out.end(), fspec.begin(), fspec.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

tBytes tAsterixBlock::bytes() const {
  // LEN's value never changes the size, so a pass with 0 measures the block.
  tBytes b = bytesWithLen(0);
  return bytesWithLen((int)b.size());
}

}  // namespace nTest
