// DFS CSV own-position lines: reader (line -> tDfsData -> _tGnssData) and writer
// (setters filling a tDfsData, then dfsCreateFrame). Plain functions over
// caller-owned records; nothing is allocated, nothing throws, and number
// parsing and formatting ignore the process locale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gnss_data.h"

constexpr unsigned DFS_GNSS_VALUES = 5;
constexpr unsigned DFS_TRAILING_TEXTS = 3;

// One DFS line; cleared to zero before each parse. Text members are
// NUL-terminated and never hold more than their size less one.
struct tDfsData {
  float m_accX, m_accY, m_accZ;
  float m_gyroX, m_gyroY, m_gyroZ;
  float m_magX, m_magY, m_magZ;
  float m_pressure;
  float m_temperature;
  char m_gnssStatus;  // 'G' GNSS position valid, 'N' not
  float m_gnssValues[DFS_GNSS_VALUES];
  char m_longitude[13];  // DDDMMSSmmm + 'E'/'W'
  char m_latitude[12];   // DDMMSSmmm + 'N'/'S'
  float m_altitude;      // as the line gives it, no unit conversion
  char m_wpLongitude[13];
  char m_wpLatitude[12];
  float m_wpValue;
  uint8_t m_layoutVersion;
  char m_ident[9];  // becomes the frame record's callsign
  char m_ident2[21];
  char m_identChar;
  char m_uniqueId[60];
  int32_t m_staticNumber;
  char m_flightInfo[4];
  char m_statisticsChar;
  int32_t m_messageCounter;
  uint8_t m_nextMessageTime;
  char m_trailing[DFS_TRAILING_TEXTS][11];
};

// ---- Reader ----

// Field readers. Each starts at the first character of its field and returns
// how many characters to move to reach the next field (past this field's comma,
// or up to the terminating NUL when no comma follows: never beyond it).
// An empty or missing field leaves *out as it was, except readChar, which gives NUL.
uint32_t readChar(const char* field, char* out);
// Leading base-10 number (white space and sign allowed). A value at or beyond
// the 32-bit limits stores outOfRange instead.
uint32_t readInt(const char* field, int32_t* out, int32_t outOfRange);
// Copies at most capacity - 1 characters and a NUL (capacity at least 1).
uint32_t readStr(const char* field, char* out, unsigned capacity);
// Leading number as a 32-bit float; a result beyond the float range gives NaN.
uint32_t readFloat(const char* field, float* out);

// Clears *data and reads the fields of the NUL-terminated line. Always returns 1:
// whatever cannot be read stays cleared or at its default.
uint8_t dfsParseFrame(const char* line, tDfsData* data);

// Clears *gnss and, when the GNSS status is 'G', sets the fix-quality bit (as the
// GNSS position mark), the altitude and whichever coordinate texts fit 32 bits.
void dfsGetGnssData(const tDfsData* data, _tGnssData* gnss);

// Packed DDMMSSmmm / DDDMMSSmmm (thousandths of a second) to degrees.
double decToDeg(uint64_t packed);
