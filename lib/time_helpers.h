// Fields of packed ddmmyy dates and of a microsecond time stamp.
#pragma once

#include <cstdint>

uint8_t parseDay(const uint32_t* ddmmyy);
uint8_t parseMonth(const uint32_t* ddmmyy);
// 2000 + yy.
uint16_t parseYear(const uint32_t* ddmmyy);
// Time of day of a UTC time stamp in microseconds (reduced to one day first).
void timeGetHrMinSecFromUtcTimestamp(uint64_t microseconds, uint8_t* hours, uint8_t* minutes, uint8_t* seconds,
                                     uint16_t* milliseconds);
