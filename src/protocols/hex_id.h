#pragma once

#include <cstdint>
#include <string>

// The address text every decoder gives: "%06lX" of the unsigned 32-bit value,
// i.e. at least six upper-case hex digits, without a formatted print per record.
inline void protoFormatHexId(std::string& id, uint32_t value) {
  static const char s_pHex[] = "0123456789ABCDEF";
  int digits = 6;
  while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
  char text[8];
  for (int i = 0; i < digits; ++i) text[i] = s_pHex[(value >> (4 * (digits - 1 - i))) & 0xF];
  id.assign(text, size_t(digits));
}
