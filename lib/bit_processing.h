// Bit fields in byte arrays (offset 0 = most significant bit of octet 0),
// byte-order swaps, single bits and bit counting. No state, never fails.
#pragma once

#include <cstdint>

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
