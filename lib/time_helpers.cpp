#include "time_helpers.h"

uint8_t parseDay(const uint32_t* ddmmyy) { return static_cast<uint8_t>(*ddmmyy / 10000 % 100); }
uint8_t parseMonth(const uint32_t* ddmmyy) { return static_cast<uint8_t>(*ddmmyy / 100 % 100); }
uint16_t parseYear(const uint32_t* ddmmyy) { return static_cast<uint16_t>(2000 + *ddmmyy % 100); }

void timeGetHrMinSecFromUtcTimestamp(uint64_t microseconds, uint8_t* hours, uint8_t* minutes, uint8_t* seconds,
                                     uint16_t* milliseconds) {
  // A full epoch time stamp would overflow the 32-bit milliseconds and the
  // 8-bit hours; only the time of day is wanted.
  constexpr uint64_t s_u64UsPerDay = 86400ull * 1000 * 1000;
  const uint32_t ms = static_cast<uint32_t>(microseconds % s_u64UsPerDay / 1000);
  *milliseconds = static_cast<uint16_t>(ms % 1000);
  *seconds = static_cast<uint8_t>(ms / 1000 % 60);
  *minutes = static_cast<uint8_t>(ms / 60000 % 60);
  *hours = static_cast<uint8_t>(ms / 3600000);
}
