// Bit fields in byte arrays (offset 0 = most significant bit of octet 0),
// byte-order reads, writes and swaps, single bits and bit counting. No state,
// never fails.
#pragma once

#include <cstdint>

// Unaligned fields of a byte array: little-endian (least significant octet
// first) and big-endian (most significant first). Inline: decoders read them
// for every field.
inline uint16_t bpReadLe16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t bpReadLe32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint64_t bpReadLe64(const uint8_t* p) { return (uint64_t)bpReadLe32(p) | ((uint64_t)bpReadLe32(p + 4) << 32); }
inline uint32_t bpReadBe16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
inline uint32_t bpReadBe24(const uint8_t* p) { return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]; }
inline uint32_t bpReadBe32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void bpWriteLe16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline void bpWriteLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// length (1..32) bits from bitOffset, right-aligned; reads only the octets spanned.
uint32_t bpExtractBits(const void* data, uint32_t bitOffset, uint8_t length);
// Writes the low length (1..32) bits of value at bitOffset; other bits untouched.
void bpInsertBits(void* data, uint32_t bitOffset, uint8_t length, uint32_t value);
// Sign extension of a bits-wide (1..32) field.
int32_t bpFixSignInt(int32_t value, uint32_t bits);
uint16_t bpSwapBytes16(uint16_t v);
uint32_t bpSwapBytes24(uint32_t v);
uint32_t bpSwapBytes32(uint32_t v);
uint64_t bpSwapBytes64(uint64_t v);
uint32_t bpBitNumberToByteNum(uint32_t bitOffset);
uint32_t bpBitNumberToStartBit(uint32_t bitOffset);
// How many of the field's bits lie in its first octet.
uint32_t bpBitNumberAndLenToFitInOneByte(uint32_t bitOffset, uint32_t length);
// Bit bitNumber (0 = least significant) of value.
bool bpGetBit(uint32_t value, uint32_t bitNumber);
// Sets bit bitNumber (0..31) of a little-endian 32-bit word in memory; touches one octet only.
void bpSetBit(uint32_t* word, uint32_t bitNumber, uint8_t bit);
// True when a and b differ in exactly one bit or exactly two adjacent bits.
bool bpBitsTooClose(uint32_t a, uint32_t b);
// Every source bit appended factor times to target; returns whole target octets.
uint32_t bpExpandBits(const uint8_t* source, uint32_t sourceLength, uint32_t factor, uint8_t* target);
void bpReverseBitsInBytes(uint8_t* data, uint32_t length);
uint8_t bpCountOnes32(uint32_t v);
uint32_t bpCountOnes(const uint8_t* data, uint32_t length);
bool bpHasFlags(uint32_t value, uint32_t flags);
