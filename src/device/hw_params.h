// The receiver's hardware-parameter block as the bootloader reports it (the response
// data of its read-parameters command): little-endian u32 words
//   0 serial number, 4 major, 8 minor, 12 size (bytes of optional words),
//   16.. `minor` optional words (alvl, then pressure), then a check word.
// Every field reads all ones (pressure -1) until a block supplies it.
#pragma once

#include <cstdint>
#include <string>

class tHwParams {
 public:
  static constexpr uint32_t kUnset = 0xFFFFFFFF;
  static constexpr int64_t kUnsetSigned = -1;

  tHwParams() = default;
  // Takes what the block holds; fields it does not reach stay unset. Never reads past length.
  tHwParams(const uint8_t* block, uint32_t length);

  uint32_t getSn() const { return sn; }
  uint32_t getMajor() const { return major; }
  uint32_t getMinor() const { return minor; }
  uint32_t getSize() const { return size; }
  uint32_t getCrc() const { return crc; }
  uint32_t getAlvl() const { return alvl; }
  int64_t getPressure() const { return pressure; }

  // One's complement word to a number: top bit clear as is, 0xFFFFFFFF (the unset
  // word) as 4294967295, otherwise its signed reading plus 1 (0xFFFFFFFE is -1).
  static int64_t rawToSigned(uint32_t raw);
  // "UNSET" for the unset value, else printf-style with format (which must take the type given).
  static std::string formatU32(uint32_t value, const std::string& format);
  static std::string formatI64(int64_t value, const std::string& format);

 private:
  uint32_t sn = kUnset;
  uint32_t minor = kUnset;
  uint32_t major = kUnset;
  uint32_t size = kUnset;
  uint32_t alvl = kUnset;
  int64_t pressure = kUnsetSigned;
  uint32_t crc = kUnset;
};
