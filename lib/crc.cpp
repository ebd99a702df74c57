/*
 * Computes 16-bit and 24-bit CRCs without lookup tables or stored state. The crc16 variants all
 * end in crc16Len, whose result can be passed back as the initial value to continue over another
 * piece. The 24-bit sum also drives a brute-force repair of one wrong bit.
 */
#include "crc.h"

#include "bit_processing.h"

uint16_t crc16Len(uint16_t polynomial, uint16_t initial, const void* data, uint32_t length) {
  const uint8_t* p = (const uint8_t*)data;
  uint16_t crc = initial;
  for (uint32_t i = 0; i < length; i++) {
    crc ^= (uint16_t)(p[i] << 8);
    for (int b = 0; b < 8; b++) crc = (crc & 0x8000u) ? (uint16_t)((crc << 1) ^ polynomial) : (uint16_t)(crc << 1);
  }
  return crc;
}

uint16_t crc16(uint16_t polynomial, uint16_t initial, const void* data, int16_t length) {
  return crc16Len(polynomial, initial, data, (uint16_t)length);
}

uint16_t crc16Va(uint16_t polynomial, uint16_t initial, uint32_t count, va_list pieces) {
  uint16_t crc = initial;
  for (uint32_t i = 0; i < count; i++) {
    // Both arguments are taken before the length test, so a skipped piece keeps the later pairs
    // aligned. The length must be passed as an int.
    const void* data = va_arg(pieces, const void*);
    int length = va_arg(pieces, int);
    if (length > 0) crc = crc16Len(polynomial, crc, data, (uint32_t)length);
  }
  return crc;
}

uint16_t crc16Multiple(uint16_t polynomial, uint16_t initial, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  uint16_t crc = crc16Va(polynomial, initial, count, ap);
  va_end(ap);
  return crc;
}

uint16_t CRC_16_init(const uint8_t* data, uint32_t length, uint16_t initial) {
  uint16_t crc = bpSwapBytes16(initial);
  for (uint32_t i = 0; i < length; i++) {
    // Folds eight shift steps for polynomial 0x1021 into a few shifts and XORs.
    uint8_t x = (uint8_t)(data[i] ^ (crc >> 8));
    x ^= (uint8_t)(x >> 4);
    crc = (uint16_t)((crc << 8) ^ ((uint16_t)x << 12) ^ ((uint16_t)x << 5) ^ x);
  }
  return bpSwapBytes16(crc);
}

uint16_t CRC_16(const uint8_t* data, uint32_t length) { return CRC_16_init(data, length, 0xFFFF); }

uint32_t crcAdsb(const uint8_t* data, uint32_t length) {
  uint32_t crc = 0;
  for (uint32_t i = 0; i < length; i++) {
    crc ^= (uint32_t)data[i] << 16;
    for (int b = 0; b < 8; b++) crc = (crc & 0x800000u) ? ((crc << 1) ^ 0xFFF409u) : (crc << 1);
    // Bits shifted above the 24-bit register do not affect the test in the loop, so clearing them
    // once per octet is enough.
    crc &= 0xFFFFFFu;
  }
  return crc;
}

bool crcAdsbTryCorrectData(uint32_t expected, uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < 8 * length; i++) {
    data[i / 8] ^= (uint8_t)(1u << (i % 8));
    if (crcAdsb(data, length) == expected) return true;
    // Undoes the failed flip, so data is unchanged when the function returns false.
    data[i / 8] ^= (uint8_t)(1u << (i % 8));
  }
  return false;
}
