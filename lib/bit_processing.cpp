/*
 * Moves bit fields of up to 32 bits in and out of octet arrays, and swaps, expands, reverses and
 * counts bits. Array offsets run from the most significant bit of octet 0, while the single-bit
 * helpers number a word's bits from the least significant end. Nothing keeps state and no buffer
 * size is checked, so the caller must supply arrays that cover the whole field.
 */
#include "bit_processing.h"

uint32_t bpBitNumberToByteNum(uint32_t bitOffset) { return bitOffset / 8; }
uint32_t bpBitNumberToStartBit(uint32_t bitOffset) { return bitOffset % 8; }

uint32_t bpBitNumberAndLenToFitInOneByte(uint32_t bitOffset, uint32_t length) {
  uint32_t room = 8 - bitOffset % 8;
  return room < length ? room : length;
}

// At offset 5 with length 6, two octets are read and the 16-bit result is shifted right by 16 - 5
// - 6 = 5, which drops the bits behind the field; the mask then removes those in front.
uint32_t bpExtractBits(const void* data, uint32_t bitOffset, uint8_t length) {
  if (length == 0) return 0;
  if (length > 32) length = 32;
  const uint8_t* p = (const uint8_t*)data + bitOffset / 8;
  uint32_t start = bitOffset % 8;
  uint32_t octets = (start + length + 7) / 8;  // up to five
  // 64 bits wide because a 32-bit field starting at bit 7 spans five octets, or 40 bits.
  uint64_t acc = 0;
  for (uint32_t i = 0; i < octets; i++) acc = (acc << 8) | p[i];
  acc >>= octets * 8 - start - length;
  return (uint32_t)(acc & ((length == 32) ? 0xFFFFFFFFull : ((1ull << length) - 1)));
}

void bpInsertBits(void* data, uint32_t bitOffset, uint8_t length, uint32_t value) {
  if (length == 0) return;
  if (length > 32) length = 32;
  uint8_t* p = (uint8_t*)data;
  uint64_t v = (uint64_t)value << (64 - length);  // field in the top bits
  uint32_t remaining = length;
  while (remaining > 0) {
    uint32_t n = bpBitNumberAndLenToFitInOneByte(bitOffset, remaining);
    uint32_t shift = bitOffset % 8;
    // For offset 6 and length 4 the first pass has n = 2 and mask 0x03, the second n = 2 and mask
    // 0xC0 in the next octet.
    uint8_t mask = (uint8_t)((0xFFu << (8 - n)) & 0xFFu) >> shift;
    uint8_t bits = (uint8_t)((v >> (64 - n)) << (8 - n - shift));
    uint8_t* o = &p[bitOffset / 8];
    *o = (uint8_t)((*o & ~mask) | (bits & mask));
    bitOffset += n;
    remaining -= n;
    v <<= n;
  }
}

// The value must already be confined to the field: with 8 bits, 200 exceeds 127 and becomes 200 -
// 256 = -56.
int32_t bpFixSignInt(int32_t value, uint32_t bits) {
  if (bits == 0 || bits >= 32) return value;
  int64_t half = (int64_t)1 << (bits - 1);
  if ((int64_t)value > half - 1) return (int32_t)((int64_t)value - ((int64_t)1 << bits));
  return value;
}

uint16_t bpSwapBytes16(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }
uint32_t bpSwapBytes24(uint32_t v) { return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF); }
// clang-format off
uint32_t bpSwapBytes32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
// clang-format on
uint64_t bpSwapBytes64(uint64_t v) {
  return ((uint64_t)bpSwapBytes32((uint32_t)v) << 32) | bpSwapBytes32((uint32_t)(v >> 32));
}

bool bpGetBit(uint32_t value, uint32_t bitNumber) { return bitNumber < 32 && ((value >> bitNumber) & 1u); }

void bpSetBit(uint32_t* word, uint32_t bitNumber, uint8_t bit) {
  if (bitNumber > 31) return;
  uint8_t* o = (uint8_t*)word + bitNumber / 8;
  uint8_t m = (uint8_t)(1u << (bitNumber % 8));
  // clang-format off
  if (bit) *o |= m;
  else *o &= (uint8_t)~m;
  // clang-format on
}

bool bpBitsTooClose(uint32_t a, uint32_t b) {
  uint32_t d = a ^ b;
  // Equal inputs must leave here, since the loop below ends only at a set bit.
  if (d == 0) return false;
  while ((d & 1u) == 0) d >>= 1;
  return d == 1u || d == 3u;
}

uint32_t bpExpandBits(const uint8_t* source, uint32_t sourceLength, uint32_t factor, uint8_t* target) {
  uint32_t bitsOut = 0, octets = 0;
  uint8_t cur = 0;
  for (uint32_t i = 0; i < sourceLength; i++) {
    for (int b = 7; b >= 0; b--) {
      uint8_t bit = (source[i] >> b) & 1u;
      for (uint32_t k = 0; k < factor; k++) {
        cur = (uint8_t)((cur << 1) | bit);
        if (++bitsOut % 8 == 0) target[octets++] = cur;
      }
    }
  }
  if (bitsOut % 8) target[octets] = cur;  // partly filled, not counted
  return octets;
}

void bpReverseBitsInBytes(uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; i++) {
    uint8_t v = data[i], r = 0;
    for (int b = 0; b < 8; b++) r = (uint8_t)((r << 1) | ((v >> b) & 1u));
    data[i] = r;
  }
}

uint8_t bpCountOnes32(uint32_t v) { return (uint8_t)__builtin_popcount(v); }

uint32_t bpCountOnes(const uint8_t* data, uint32_t length) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < length; i += 4) {
    uint32_t w = 0;
    // A short last group simply fills fewer octets of w, which does not change the count.
    for (uint32_t k = 0; k < 4 && i + k < length; k++) w = (w << 8) | data[i + k];
    n += bpCountOnes32(w);
  }
  return n;
}

// Needs every bit of flags, so flags of 0 gives true.
bool bpHasFlags(uint32_t value, uint32_t flags) { return (value & flags) == flags; }
