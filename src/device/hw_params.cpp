#include "hw_params.h"

#include "bit_processing.h"
#include "slip_packet.h"
#include "utils.h"

namespace {

// The optional words in wire order; a block of minor n carries the first n of them.
struct tOptionalWord {
  uint32_t minMinor;
  void (*store)(uint32_t raw, uint32_t& alvl, int64_t& pressure);
};

const tOptionalWord s_aOptionalWords[] = {
    {1, [](uint32_t raw, uint32_t& alvl, int64_t&) { alvl = raw; }},
    {2, [](uint32_t raw, uint32_t&, int64_t& pressure) { pressure = tHwParams::rawToSigned(raw); }},
};

}  // namespace

tHwParams::tHwParams(const uint8_t* block, uint32_t length) {
  if (!block || length < 16) return;
  sn = bpReadLe32(block);
  major = bpReadLe32(block + 4);
  minor = bpReadLe32(block + 8);
  size = bpReadLe32(block + 12);

  // Positions in 64 bits: size and minor come from outside and may be anything.
  const uint64_t len = length;
  uint64_t pos = 16;
  for (const tOptionalWord& word : s_aOptionalWords) {
    if (minor < word.minMinor || pos + 4 > len) continue;
    word.store(bpReadLe32(block + pos), alvl, pressure);
    pos += 4;
  }
  if (len >= (uint64_t)size + 20 && pos + 4 <= len) crc = bpReadLe32(block + pos);
}

int64_t tHwParams::rawToSigned(uint32_t raw) {
  if (!(raw & 0x80000000u) || raw == kUnset) return raw;
  return (int64_t)(int32_t)raw + 1;
}

std::string tHwParams::formatU32(uint32_t value, const std::string& format) {
  if (value == kUnset) return "UNSET";
  return nUtils::string_format(format, value);
}

std::string tHwParams::formatI64(int64_t value, const std::string& format) {
  if (value == kUnsetSigned) return "UNSET";
  return nUtils::string_format(format, (long long)value);
}
