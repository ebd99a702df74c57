// Decoder of the receiver's ASTERIX data blocks: category 21 in editions 2.1
// and 0.26, category 23 (only its time of day is used). One record per block.
// Nothing here throws; a block that does not decode has ok == false.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flags.h"

namespace nAsterix {

// FSPEC mask bits: FRN n is bit n-1, FX bits left out.
enum class tSpecsCat21V210 : uint64_t {
  dataSource = 1ull << 0,                 // I021/010
  targetReportDescriptor = 1ull << 1,     // I021/040
  trackNumber = 1ull << 2,                // I021/161
  serviceId = 1ull << 3,                  // I021/015
  timeApplicabilityPosition = 1ull << 4,  // I021/071
  position = 1ull << 5,                   // I021/130
  positionHighRes = 1ull << 6,            // I021/131
  timeApplicabilityVelocity = 1ull << 7,  // I021/072
  airSpeed = 1ull << 8,                   // I021/150
  trueAirSpeed = 1ull << 9,               // I021/151
  targetAddress = 1ull << 10,             // I021/080
  timeReceptionPosition = 1ull << 11,     // I021/073
  timeReceptionPositionHp = 1ull << 12,   // I021/074
  timeReceptionVelocity = 1ull << 13,     // I021/075
  timeReceptionVelocityHp = 1ull << 14,   // I021/076
  geometricHeight = 1ull << 15,           // I021/140
  qualityIndicators = 1ull << 16,         // I021/090
  mopsVersion = 1ull << 17,               // I021/210
  mode3A = 1ull << 18,                    // I021/070
  rollAngle = 1ull << 19,                 // I021/230
  flightLevel = 1ull << 20,               // I021/145
  magneticHeading = 1ull << 21,           // I021/152
  targetStatus = 1ull << 22,              // I021/200
  baroVerticalRate = 1ull << 23,          // I021/155
  geoVerticalRate = 1ull << 24,           // I021/157
  groundVector = 1ull << 25,              // I021/160
  trackAngleRate = 1ull << 26,            // I021/165
  timeReportTransmission = 1ull << 27,    // I021/077
  targetIdentification = 1ull << 28,      // I021/170
  emitterCategory = 1ull << 29,           // I021/020
};

enum class tSpecsCat21V026 : uint32_t {
  dataSource = 1u << 0,
  targetReportDescriptor = 1u << 1,
  timeOfDay = 1u << 2,
  position = 1u << 3,
  targetAddress = 1u << 4,
  geometricAltitude = 1u << 5,
  figureOfMerit = 1u << 6,
  linkTechnology = 1u << 7,
  rollAngle = 1u << 8,
  flightLevel = 1u << 9,
  airSpeed = 1u << 10,
  trueAirSpeed = 1u << 11,
  magneticHeading = 1u << 12,
  baroVerticalRate = 1u << 13,
  geoVerticalRate = 1u << 14,
  groundVector = 1u << 15,
  rateOfTurn = 1u << 16,
  targetIdentification = 1u << 17,
  velocityAccuracy = 1u << 18,
  timeOfDayAccuracy = 1u << 19,
  targetStatus = 1u << 20,
  emitterCategory = 1u << 21,
  metReport = 1u << 22,
  intermediateAltitude = 1u << 23,
  finalAltitude = 1u << 24,
  trajectoryIntent = 1u << 25,
  mode3A = 1u << 26,
  signalAmplitude = 1u << 27,
};

// Returned by the item readers when an item would reach past the block.
constexpr uint16_t s_uwItemsTruncated = 0xFFFF;

class tFields21 {
 public:
  enum class tFlags : uint32_t {
    targetReportDescriptor = 0x0001,
    position = 0x0002,
    targetAddress = 0x0004,
    timeOfReception = 0x0008,
    geometricHeight = 0x0010,
    qualityIndicators = 0x0020,
    mopsVersion = 0x0040,
    mode3A = 0x0080,
    flightLevel = 0x0100,
    baroVerticalRate = 0x0200,
    groundVector = 0x0400,
    targetIdentification = 0x0800,
    emitterCategory = 0x1000,
    signalAmplitude = 0x2000,
    linkTechnology = 0x4000,
    timeOfReportTransmission = 0x8000,
  };

  // Items of each edition from the octet after the SIC; at most available
  // octets are read. Returns the octets consumed, or s_uwItemsTruncated when an
  // item reaches past them or the FSPEC marks an item that is not read.
  uint16_t fromBytesV210(const uint8_t* data, uint64_t mask, uint16_t available);
  uint16_t fromBytesV026(const uint8_t* data, uint64_t mask, uint16_t available);
  // The 6-octet target identification into the callsign; always 6.
  uint16_t readIdent(const uint8_t* data);

  bool has(tFlags f) const { return (m_present & f) == flags::flags<tFlags>(f); }

  flags::flags<tFlags> m_present;
  double m_latitude = 0;     // degrees
  double m_longitude = 0;    // degrees
  double m_groundSpeed = 0;  // knots
  double m_trackAngle = 0;   // degrees
  uint32_t m_targetAddress = 0;
  uint32_t m_timeOfReception = 0;           // 1/128 s
  uint32_t m_timeOfReportTransmission = 0;  // 1/128 s
  int32_t m_geometricHeight = 0;            // feet
  int32_t m_flightLevelAltitude = 0;        // feet
  int32_t m_baroVerticalRate = 0;           // feet per minute
  uint16_t m_targetReportDescriptor = 0;    // first octet high, second low
  uint16_t m_mode3A = 0;                    // raw item
  uint8_t m_linkTechnology = 0;
  uint8_t m_signalAmplitude = 0;
  uint8_t m_nacV = 0;
  uint8_t m_nacP = 0;
  uint8_t m_nic = 0;
  uint8_t m_nicBaro = 0;
  uint8_t m_targetStatus = 0;
  uint8_t m_mopsVersion = 0;
  uint8_t m_emitterCategory = 0;
  char m_callsign[9] = {};
};

class tFields23 {
 public:
  enum class tSpecs : uint16_t {
    // clang-format off
    dataSource = 1u << 0,          // I023/010
    reportType = 1u << 1,          // I023/000
    serviceType = 1u << 2,         // I023/015
    timeOfDay = 1u << 3,           // I023/070
    groundStationStatus = 1u << 4, // I023/100
    serviceConfiguration = 1u << 5,// I023/101
    operationalRange = 1u << 6,    // I023/200
    serviceStatus = 1u << 7,       // I023/110
    serviceStatistics = 1u << 8,   // I023/120
    // clang-format on
  };

  // Same contract as tFields21::fromBytesV210.
  uint16_t fromBytes(const uint8_t* data, uint64_t mask, uint16_t available);

  bool has(tSpecs s) const { return (m_spec & s) == flags::flags<tSpecs>(s); }

  flags::flags<tSpecs> m_spec;
  uint8_t m_reportType = 0;
  uint8_t m_serviceIdentification = 0;
  uint8_t m_serviceType = 0;
  uint32_t m_timeOfDay = 0;  // 1/128 s
};

class tFrame {
 public:
  // One complete block starting with its CAT octet; LEN octets must be readable.
  explicit tFrame(const uint8_t* data);
  // As above, reading at most size octets (a block longer than size is not ok).
  tFrame(const uint8_t* data, size_t size);

  const tFields21& fields21() const { return m_fields.m_cat21; }
  const tFields23& fields23() const { return m_fields.m_cat23; }

  uint8_t m_category = 0;
  bool m_ok = false;  // decoded, and the items filled LEN exactly
  uint8_t m_sic = 0;
  uint8_t m_sac = 0;
  union tFields {
    tFields() : m_cat21() {}
    tFields21 m_cat21;
    tFields23 m_cat23;
  } m_fields;

 private:
  void decode(const uint8_t* data, size_t size);
};

}  // namespace nAsterix
