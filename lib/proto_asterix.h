// ASTERIX data blocks as the receiver emits them: a byte-wise detector for
// category 21 (editions 2.1 and 0.26) and category 23 blocks, and the writers
// that produce the receiver's own blocks (category 21 editions 2.1 and
// 0.23/0.26, category 23). Plain functions over caller-owned buffers; nothing
// is allocated and nothing throws.
#pragma once

#include <cstdint>

// Detector state; the caller zeroes it before the first octet of a search.
struct _tAsterixDetector {
  uint32_t state;         // 0 idle, 1/2 LEN octets, 3 FSPEC, 4 SAC, 5 SIC, 6 items
  uint16_t length;        // LEN of the block
  uint16_t count;         // octets of the block seen so far
  uint8_t isSic161;       // SAC 0 and SIC 161
  uint8_t isSic129or151;  // SIC 129 or 151
};

// Feeds one octet. Returns 0 while the block is incomplete, -1 when the octets
// do not form an accepted block, and 1, 2 or 3 (the SAC/SIC pair: 1 = 1/161,
// 2 = 0|1/129|151, 3 = 0/161) when this octet completes one. The result for
// the first octet of a search means nothing.
int asterixDetectFrame(uint8_t octet, _tAsterixDetector* state);

// ---- Writers ----

// Bits of _tPlaneState::present.
enum : uint32_t {
  PLANE_HAS_BARO_ALT = 0x001,
  PLANE_HAS_GEO_ALT = 0x002,
  PLANE_HAS_POSITION = 0x004,
  PLANE_HAS_TRACK = 0x008,
  PLANE_HAS_SQUAWK = 0x020,
  PLANE_HAS_CALLSIGN = 0x040,  // also gates the emitter category in edition 2.1
  PLANE_ON_GROUND = 0x080,
  PLANE_HAS_GROUND_SPEED = 0x200,
  PLANE_HAS_VRATE = 0x400,
};

// One aircraft as the writers (ASTERIX and GDL90 traffic) read it.
struct _tPlaneState {
  // clang-format off
  uint32_t address;        // 24-bit ICAO address
  uint32_t present;        // PLANE_* bits
  int32_t baroAltitude;    // feet
  int32_t geoAltitude;     // feet
  uint64_t positionTime;   // caller's clock, handed to the time callback
  uint64_t velocityTime;   // caller's clock, handed to the time callback
  float latitude;          // degrees
  float longitude;         // degrees
  float track;             // degrees
  float groundSpeed;       // knots
  uint16_t signalStrength; // amplitude + 700
  char callsign[12];       // NUL-terminated
  int32_t verticalRate;    // feet per minute
  uint16_t squawk;         // raw 12-bit Mode 3/A code
  uint8_t emitterCategory; // 0..21: 8 x set + category of sets A, B, C
  // clang-format on
  uint32_t nacV;
  uint32_t nacP;
  uint32_t mopsVersion;
  uint8_t nic;
  uint8_t nicBaro;
  uint32_t priorityStatus;
  uint32_t sil;
  uint8_t silSupplement;
};

// A FLARM target as asterixPlaneFromFlarm reads it.
struct _tFlarmTarget {
  uint32_t address;
  uint32_t addressType;   // 1 = ICAO address
  uint32_t aircraftType;  // FLARM aircraft type 0..15
  int32_t latitude;       // 1e-7 degrees
  int32_t longitude;      // 1e-7 degrees
  int32_t altitude;       // metres
  int16_t track;          // degrees
  int16_t groundSpeed;    // metres per second
  int16_t climbRate;      // centimetres per second
  uint8_t stealth;
  uint8_t noTracking;
};

// Time of a caller time stamp (given as its low and high 32-bit halves) as
// microseconds of UTC, or -1 when no time is known.
typedef int64_t (*tAsterixTimeCallback)(uint32_t timeLow, uint32_t timeHigh);

// Largest block any writer produces; callers provide at least this much.
constexpr uint16_t ASTERIX_MAX_BLOCK = 96;

// edition 0 selects 0.23/0.26 (0.26 when bit 8 of the SIC is set), any other 2.1.
void asterixSetProtocol(uint32_t edition, uint16_t sacSic);

// Each writer fills one complete block and returns its length (also in LEN).
uint16_t asterixCreatePlaneFrame(const _tPlaneState* plane, uint32_t timeLow, uint32_t timeHigh,
                                 tAsterixTimeCallback getTime, uint8_t* block);
uint16_t asterixCreatePlaneFrameV2_1(const _tPlaneState* plane, uint32_t timeLow, uint32_t timeHigh,
                                     tAsterixTimeCallback getTime, uint8_t* block);
uint16_t asterixCreatePlaneFrameV0_23_26(const _tPlaneState* plane, uint32_t timeLow, uint32_t timeHigh,
                                         tAsterixTimeCallback getTime, uint8_t* block);
// Category 23 ground-station status report.
uint16_t asterixCreateReportFrame(uint8_t* block, uint8_t reportType, uint32_t timeLow, uint32_t timeHigh,
                                  tAsterixTimeCallback getTime);
// Category 21 edition 2.1 report of a FLARM target; identification may be null.
uint16_t asterixPlaneFromFlarm(const _tFlarmTarget* target, uint32_t timeLow, uint32_t timeHigh,
                               tAsterixTimeCallback getTime, uint8_t* block, bool testTarget,
                               const char* identification);

// Item writers; each returns the octets written.
// 1/128 s since midnight, 24 bits; -1 writes nothing (0), other times before
// the epoch fold into their day.
uint16_t asterixWriteTimeOfDay(int64_t microseconds, uint8_t* out);
// resolution 0: 2 x 24 bits (180/2^23), 1: 2 x 32 bits (180/2^25), 2: 2 x 32 bits (180/2^30).
uint16_t asterixWritePosition(float latitude, float longitude, uint8_t* out, int resolution);
// feet limited to -1500..150000, in units of lsb.
uint16_t asterixWriteAltTopClamp(int32_t feet, uint8_t* out, float lsb);
// feet above 150000 give 0x7FFF, below -1500 are limited, in units of lsb.
uint16_t asterixWriteAlt(int32_t feet, uint8_t* out, float lsb);
// Edition 2.1 barometric vertical rate (6.25 ft/min, 15-bit value, bit 16 range exceeded).
uint16_t asterixWriteVrate(int32_t feetPerMinute, uint8_t* out);
// Edition 0.23/0.26 ground vector; nothing (0) without both track and ground speed.
uint16_t asterixWriteGroundVector(const _tPlaneState* plane, uint8_t* out);
// Edition 2.1 ground vector from raw counts (speed above 0x7FFF written as 0xFFFF).
uint16_t asterixWriteGroundVectorNew(uint64_t speed, uint16_t track, uint8_t* out);
// Eight 6-bit characters from text, padded with spaces.
uint16_t asterixWriteIdent(const char* text, uint8_t* out);
