// Firmware and bootloader version record, as embedded in the bootloader's
// hello answer and in firmware containers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "wire records are read in place and assume a little-endian host"
#endif

// 16 bytes on the wire: decimal-packed number (major*10000 + minor*100 + fix,
// or the long form with a trailing *1000 + build), an 11-character text that is
// not terminated when it fills all 11, and one byte that nobody interprets.
// Print the text with "%.*s" and a width of at most 11.
struct _tVersion {
  uint32_t number;
  char text[11];
  uint8_t reserved;
};

static_assert(sizeof(_tVersion) == 16, "version record is 16 bytes on the wire");
static_assert(offsetof(_tVersion, text) == 4, "text follows the number");

// Longest text of a version record.
constexpr size_t VERSION_TEXT_MAX = sizeof(_tVersion::text);
