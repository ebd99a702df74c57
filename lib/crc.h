// CRC-16 (caller-given polynomial and initial value, MSB first, no final XOR),
// the byte-wise CCITT form with swapped octets, and the Mode S CRC-24.
#pragma once

#include <stdarg.h>

#include <stdint.h>

// length is a 16-bit count: 0 processes nothing; lengths up to 65535 are handled
// (read as unsigned so a piece over 32767 octets does not wrap negative).
uint16_t crc16(uint16_t polynomial, uint16_t initial, const void* data, int16_t length);
// Same CRC over any length.
uint16_t crc16Len(uint16_t polynomial, uint16_t initial, const void* data, uint32_t length);
// pieces: count pairs of (const void* data, int length), each continuing the previous result.
uint16_t crc16Va(uint16_t polynomial, uint16_t initial, uint32_t count, va_list pieces);
uint16_t crc16Multiple(uint16_t polynomial, uint16_t initial, uint32_t count, ...);
// CRC-16/IBM-3740 with initial value and result in swapped octet order.
uint16_t CRC_16_init(const uint8_t* data, uint32_t length, uint16_t initial);
uint16_t CRC_16(const uint8_t* data, uint32_t length);
// Mode S parity, generator 0x1FFF409.
uint32_t crcAdsb(const uint8_t* data, uint32_t length);
// Tries every single-bit flip; true (bit left flipped) when one gives expected.
bool crcAdsbTryCorrectData(uint32_t expected, uint8_t* data, uint32_t length);
