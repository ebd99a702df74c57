/*
 * Keeps one caller-owned memory image and serves bounds-checked reads from it to the container
 * parser.
 */
#include "updater_kbf.h"

#include <string.h>

static const uint8_t* s_pKbfBytes = nullptr;
static uint32_t s_ulKbfLength = 0;

void kbfSetMemImage(const uint8_t* bytes, uint32_t length) {
  s_pKbfBytes = bytes;
  s_ulKbfLength = bytes ? length : 0;
}

bool readKbfFromMem(void* dst, uint32_t offset, uint32_t length) {
  // 64-bit sum: offset + length must not wrap back into the image.
  if (!s_pKbfBytes || (uint64_t)offset + length > s_ulKbfLength) return false;
  memcpy(dst, s_pKbfBytes + offset, length);
  return true;
}

// The image stays set whatever the result, replacing the previous one; clear it before freeing the
// bytes.
bool kbfFileSupported(const uint8_t* bytes, uint32_t length) {
  kbfSetMemImage(bytes, length);
  _tKbfHeader header;
  return kbfReadHeader(readKbfFromMem, &header);
}
