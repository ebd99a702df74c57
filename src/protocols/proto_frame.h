// The one decoded-frame record of every protocol: one report about one object,
// the receiver's own position, or a time mark. Every member has a "not present"
// value: NaN for reals, INT_MIN for signed integers, 0xFFFFFFFF for NIC/NAC,
// 0x80000000 for the record flags, empty text for strings.
#pragma once

#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "flags.h"
#include "lat_lon.h"
#include "lat_lon_alt.h"

// clang-format off
namespace nMavlink { struct tMessage; }
namespace nAsterix { class tFrame; }
namespace nGdl90 { class tFrame; }
// clang-format on
struct tDfsData;

class tProtoFrame {
 public:
  enum class tCsvFlags : uint32_t {
    surface = 0x1,
    notPresent = 0x80000000u,
  };

  enum tIdType : int32_t { idRandom = 0, idIcao = 1, idFlarm = 2, idDrone = 3 };
  // clang-format off
  enum tKind : int32_t { kindTime = 0, kindOwnPosition = 1, kindAircraft = 2, kindFlarmAlarm = 3, kindDrone = 4, kindNone = 5 };
  // clang-format on

  static constexpr double s_dNaN = std::numeric_limits<double>::quiet_NaN();

  tProtoFrame() = default;
  // Decoders of the individual protocols (each defined next to its decoder).
  explicit tProtoFrame(const std::string& line);        // QUEL text record
  explicit tProtoFrame(const nMavlink::tMessage& msg);  // MAVLink v1
  explicit tProtoFrame(const nAsterix::tFrame& frame);  // ASTERIX data block
  explicit tProtoFrame(const nGdl90::tFrame& frame);    // GDL90 message
  explicit tProtoFrame(const tDfsData& data);           // DFS CSV line

  bool isSurface() const { return (m_flags & tCsvFlags::surface) == flags::flags<tCsvFlags>(tCsvFlags::surface); }
  bool isAltBasedOnGeo() const { return !std::isnan(m_geoAlt); }
  bool hasValidAlt() const { return !std::isnan(m_geoAlt) || !std::isnan(m_baroAlt); }
  // Geometric altitude if known, else barometric, else NaN (feet).
  double getAlt() const { return !std::isnan(m_geoAlt) ? m_geoAlt : m_baroAlt; }
  tLngLatAlt getLatLonAlt() const { return tLngLatAlt(m_position, getAlt()); }
  // "RAND", "ADS-B", "FLARM", "DroneId" or "???".
  std::string getIdTypeString() const;

  // Number fields of the text records, locale-independent. Each returns its
  // not-present value when the text does not parse: NaN, INT_MIN, and -1 for hex
  // (whose range is the signed 32-bit one).
  static double parseDouble(const std::string& text);
  static int32_t parseInt(const std::string& text);
  static int32_t parseHexUint(const std::string& text);

  bool m_valid = false;
  // clang-format off
  std::string m_id;        // "%06lX" of the 24-bit address, or the Remote-ID text
  // clang-format on
  std::string m_callsign;
  int32_t m_idType = idIcao;
  int32_t m_kind = kindNone;
  int32_t m_time = INT_MIN;         // seconds, as the source counts them
  int32_t m_ownPosValue = INT_MIN;  // the integer after the altitude of a #G record
  flags::flags<tCsvFlags> m_flags{tCsvFlags::notPresent};
  // clang-format off
  int32_t m_squawk = INT_MIN;       // octal digits held as the decimal they spell
  // clang-format on
  uint32_t m_nicNac = 0xFFFFFFFFu;
  int32_t m_emitterCategory = INT_MIN;
  nApp::tLatLon m_position;
  // clang-format off
  double m_baroAlt = s_dNaN;         // feet
  double m_geoAlt = s_dNaN;          // feet
  double m_track = s_dNaN;           // degrees from true north
  double m_groundSpeed = s_dNaN;     // knots
  double m_verticalRate = s_dNaN;    // feet per minute
  double m_distance = s_dNaN;        // kilometres from the reference position
  // clang-format on
  double m_signalStrength = s_dNaN;
  double m_signalQuality = s_dNaN;
  double m_msgPerSec = s_dNaN;
  bool m_fromDfs = false;

 private:
  // Record parsers of the text constructor; fields[0] is the key. The fields point
  // into the line being decoded.
  using tFields = std::vector<std::string_view>;
  bool parseGnss(const tFields& fields);
  bool parseTime(const tFields& fields);
  bool parseAircraft(const tFields& fields);
  bool parseFlarm(const tFields& fields);
  bool parseDroneId(const tFields& fields);
};
