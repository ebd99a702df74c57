/*
 * Small independent helpers, chiefly for filling evenly spaced values and ending a text line with
 * its CRC.
 */
#include "miscellaneous.h"

#include <cstdio>
#include <cstring>

#include "crc.h"

void MISC_do_nothing() {}

void MISC_create_pointers_array(uint32_t* out, uint32_t first, uint32_t step, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out[i] = first + i * step;
}

// The buffer needs 8 bytes from the old terminator on; returns the characters added.
int MISC_add_crc_str(char* line) {
  const size_t len = std::strlen(line);
  const uint16_t crc = CRC_16(reinterpret_cast<const uint8_t*>(line), static_cast<uint32_t>(len));
  // ",FFFF\r\n" is the longest form.
  return std::snprintf(line + len, 8, ",%X\r\n", static_cast<unsigned>(crc));
}

bool MISC_check_endian() { return true; }
