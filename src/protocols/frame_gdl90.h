// One received GDL90 message: unstuffed, FCS checked, and the heartbeat,
// ownship report and traffic report decoded. Never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace nGdl90 {

// The traffic report's 4-bit miscellaneous indicator.
struct tMiscFlags {
  explicit tMiscFlags(uint8_t nibble)
      : m_trackType(uint8_t(nibble & 0x3)), m_extrapolated((nibble & 0x4) != 0), m_airborne((nibble & 0x8) != 0) {}

  uint8_t m_trackType;  // 0 not valid, 1 true track, 2 magnetic heading, 3 true heading
  bool m_extrapolated;
  bool m_airborne;
};

class tFrame {
 public:
  enum tType : uint8_t { typeHeartbeat = 0, typeTraffic = 1, typeOwnship = 2, typeNone = 0xFF };

  // raw points at the opening flag; decoding stops at the closing flag. The
  // message must end within the accepted length (see gdl90DetectFrame), else
  // the frame is left undecoded.
  explicit tFrame(const uint8_t* raw);
  // Same, reading no more than rawLength octets of raw.
  tFrame(const uint8_t* raw, size_t rawLength);

  // Fill the fields from an unstuffed message (octet 0 = message id) that
  // holds at least the octets of its layout: 7 for a heartbeat, 28 for a report.
  void parseTimestamp(const uint8_t* message);
  void parseTrafficReport(const uint8_t* message);

  bool m_fcsOk = false;
  uint8_t m_type = typeNone;
  // clang-format off
  uint32_t m_timeOrAddress = 0;  // heartbeat: seconds since 0000Z; reports: 24-bit address
  double m_lat = std::numeric_limits<double>::quiet_NaN();  // degrees, NaN when the position is invalid
  double m_lon = std::numeric_limits<double>::quiet_NaN();
  int32_t m_altitude = 0;        // feet
  // clang-format on
  uint8_t m_airborne = 0;
  bool m_posValid = false;
  bool m_altValid = false;
  bool m_vVelocityValid = false;
  bool m_trackValid = false;
  uint32_t m_hVelocity = 0xFFF;  // knots, raw 12 bits; 0xFFF not available
  int32_t m_vVelocity = 0;       // feet per minute
  double m_track = 0;            // degrees
  uint32_t m_emitterCategory = 0;
  char m_callsign[9] = {};
  // clang-format off
  bool m_timeValid = false;      // heartbeat carried a time stamp (UTC OK)
  // clang-format on

 private:
  void decode(const uint8_t* raw, size_t rawLength);
};

}  // namespace nGdl90
