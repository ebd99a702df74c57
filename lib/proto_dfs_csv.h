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

// ---- Writer ----

// A buffer of this size always holds a whole line written by dfsCreateFrame.
constexpr size_t DFS_FRAME_CAPACITY = 1280;

void dfsSetRegistrationInfoVisibility(bool visible);
void dfsSetGnssSpeedInfoVisibility(bool visible);
void dfsSetDilutionVisibility(bool visible);
void dfsSetNextWaypointVisibility(bool visible);
void dfsSetFlightInfoVisiblity(bool visible);

// Texts longer than their fields (8 and 20 characters) are cut.
void dfsSetStaticInfo(tDfsData* data, uint8_t layoutVersion, const char* identification, char identificationCharacter,
                      const char* secondIdentification, int32_t staticNumber);
// At most 59 characters are kept.
void dfsSetUniqueObjectIdent(tDfsData* data, const char* identifier);
void dfsUpdateMessageStatistics(tDfsData* data, char statisticsCharacter, int32_t messageCounter,
                                uint8_t nextMessageTime);
// Only while the flight-information switch is on.
void dfsUpdateFlightInfo(tDfsData* data, char info0, char info1, char info2, char info3);
void dfsUpdatePressure(tDfsData* data, float pressure);
void dfsUpdateTemperature(tDfsData* data, float temperature);
void dfsUpdateAccelerometer(tDfsData* data, float x, float y, float z);
void dfsUpdateGyro(tDfsData* data, float x, float y, float z);
void dfsUpdateMagnetometer(tDfsData* data, float x, float y, float z);
// Status 'G', packed coordinate texts and the mean-sea-level altitude (metres)
// when the GNSS record has a fix; otherwise 'N', empty texts and NaN.
void dfsUpdateGnssData(tDfsData* data, const _tGnssData* gnss);
// Coordinates in units of 1e-7 degree with a hemisphere letter; cleared while
// the next-waypoint switch is off.
void dfsUpdateWaypoint(tDfsData* data, float longitude, float latitude, float value);

// Degrees to packed DDMMSSssss / DDDMMSSssss (seconds with four decimals, sign
// dropped; one decimal more than the reader takes). NaN gives 0, magnitudes
// above 1e10 degrees are held there.
uint64_t degToDec(double degrees);

// Pieces of a line; each writes at most capacity - 1 characters and a NUL and
// returns the characters written (0 when they did not fit; *out is then empty).
// "%c," of c, or a lone comma for NUL.
size_t fillChar(char* out, size_t capacity, char c);
// The printf format applied to x (C locale), or a lone comma for NaN.
size_t fillFloat(char* out, size_t capacity, float x, const char* format) __attribute__((format(printf, 4, 0)));
// "%d," of t, or a lone comma for 1.
size_t fillNextMessageTime(char* out, size_t capacity, uint8_t t);

// Writes the record as one line of comma-terminated fields ended by CR and NUL.
// Returns the position of the NUL, or null (with line emptied) when capacity
// is too small; DFS_FRAME_CAPACITY is always enough.
char* dfsCreateFrame(const tDfsData* data, char* line, size_t capacity, uint16_t frameNumber);
