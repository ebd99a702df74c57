// Decoding of the receiver's own text records ("#A:...", "#T:...", ...).
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "proto_frame.h"
#include "utils.h"

namespace {

// Counter of the 7-field time record: 0 at start, never reset.
std::atomic<int32_t> lFrameCnt{0};

// Unit factors, used at their 32-bit float values as the receiver's firmware does.
constexpr double s_dMetersToFeet = static_cast<double>(3.28084f);
constexpr double s_dCmPerSecToKnots = static_cast<double>(0.019438446f);
constexpr double s_dCmPerSecToFeetPerMin = static_cast<double>(1.968504f);

constexpr double s_dNaN = tProtoFrame::s_dNaN;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* skipSpace(const char* p, const char* end) {
  while (p < end && isSpace(*p)) ++p;
  return p;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An optional sign and digits in base, as one signed 64-bit value.
bool parseSigned(const char* p, const char* end, int base, bool allowHexPrefix, int64_t* out) {
  p = skipSpace(p, end);
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (allowHexPrefix && end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2])) p += 2;
  // Digits only: from_chars would take a second sign itself.
  if (p >= end || *p == '-' || *p == '+') return false;
  uint64_t magnitude = 0;
  const auto [stop, ec] = std::from_chars(p, end, magnitude, base);
  if (ec != std::errc() || stop == p) return false;
  if (magnitude > UINT32_MAX) return false;  // outside every range the callers accept
  *out = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool inInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// "%06lX" of the address as an unsigned 32-bit number (long is 64-bit here).
std::string formatAddress(int32_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "%06lX", static_cast<unsigned long>(static_cast<uint32_t>(address)));
  return text;
}

// An int field that takes part in arithmetic: NaN rather than INT_MIN when it does not parse.
double intAsReal(const std::string& text) {
  const int32_t v = tProtoFrame::parseInt(text);
  return v == INT_MIN ? s_dNaN : static_cast<double>(v);
}

}  // namespace

double tProtoFrame::parseDouble(const std::string& text) {
  const char* end = text.data() + text.size();
  const char* p = skipSpace(text.data(), end);
  // from_chars takes a leading '-' but no '+'.
  if (p < end && *p == '+') {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) return s_dNaN;
  }
  double value = s_dNaN;
  const auto [stop, ec] = std::from_chars(p, end, value, std::chars_format::general);
  if (ec != std::errc() || stop == p) return s_dNaN;
  return value;
}

int32_t tProtoFrame::parseInt(const std::string& text) {
  int64_t v = 0;
  if (!parseSigned(text.data(), text.data() + text.size(), 10, false, &v) || !inInt32(v)) return INT_MIN;
  return static_cast<int32_t>(v);
}

int32_t tProtoFrame::parseHexUint(const std::string& text) {
  int64_t v = 0;
  if (!parseSigned(text.data(), text.data() + text.size(), 16, true, &v) || !inInt32(v)) return -1;
  return static_cast<int32_t>(v);
}

tProtoFrame::tProtoFrame(const std::string& line) {
  const tFields fields = nUtils::split(line, ",:");
  const std::string& key = fields[0];
  if (key == "#G") m_valid = parseGnss(fields);
  else if (key == "#T" || key == "#S") m_valid = parseTime(fields);
  else if (key == "#A" || key == "#M" || key == "#U") m_valid = parseAircraft(fields);
  else if (key == "#ALRM") m_valid = parseFlarm(fields);
  else if (key == "#B") m_valid = parseDroneId(fields);
}

bool tProtoFrame::parseGnss(const tFields& f) {
  if (f.size() != 4 && f.size() != 6) return false;
  m_kind = kindOwnPosition;
  m_position.m_lat = parseDouble(f[1]);
  m_position.m_lon = parseDouble(f[2]);
  m_geoAlt = parseDouble(f[3]);
  if (f.size() == 6) m_ownPosValue = parseInt(f[4]);
  return true;
}

bool tProtoFrame::parseTime(const tFields& f) {
  switch (f.size()) {
    case 2:
    case 3:
    case 8:
      m_time = parseInt(f[1]);
      break;
    case 7:
      m_time = lFrameCnt.fetch_add(1);
      break;
    default:
      return false;
  }
  m_kind = kindTime;
  return true;
}

bool tProtoFrame::parseAircraft(const tFields& f) {
  m_kind = kindAircraft;
  const size_t n = f.size();
  if (n == 10 || n == 12 || n == 13) {
    m_id = formatAddress(parseHexUint(f[1]));
    m_position.m_lat = parseDouble(f[2]);
    m_position.m_lon = parseDouble(f[3]);
    m_baroAlt = parseDouble(f[4]);
    m_track = parseDouble(f[5]);
    m_groundSpeed = parseDouble(f[6]);
    m_distance = parseDouble(f[7]);
    if (n == 10) {
      m_signalStrength = parseDouble(f[8]);
      // Field 9 is the checksum here, not a callsign.
    } else {
      m_verticalRate = parseDouble(f[8]);
      m_callsign = f[9];
      m_squawk = parseInt(f[10]);
      m_signalStrength = parseDouble(f[11]);
    }
    return true;
  }
  if (n < 15) return false;

  // 15 fields and 16 or more share the head; they differ from field 11 on.
  m_id = formatAddress(parseHexUint(f[1]));
  const int32_t recordFlags = parseHexUint(f[2]);
  if (recordFlags != -1) m_flags = flags::flags<tCsvFlags>(static_cast<uint32_t>(recordFlags));
  m_callsign = f[3];
  m_squawk = parseInt(f[4]);
  m_position.m_lat = parseDouble(f[5]);
  m_position.m_lon = parseDouble(f[6]);
  m_baroAlt = parseDouble(f[7]);
  m_track = parseDouble(f[8]);
  m_groundSpeed = parseDouble(f[9]);
  m_verticalRate = parseDouble(f[10]);
  if (n == 15) {
    m_distance = parseDouble(f[11]);
    m_signalStrength = parseDouble(f[12]);
    m_msgPerSec = intAsReal(f[13]);
    return true;
  }
  m_signalStrength = parseDouble(f[11]);
  m_signalQuality = parseDouble(f[12]);
  m_msgPerSec = intAsReal(f[13]);
  m_nicNac = static_cast<uint32_t>(parseHexUint(f[14]));
  if (n >= 17) m_geoAlt = parseDouble(f[15]);
  if (n >= 18) m_emitterCategory = parseInt(f[16]);
  return true;
}

bool tProtoFrame::parseFlarm(const tFields& f) {
  if (f.size() < 12) return false;
  m_kind = kindFlarmAlarm;
  m_id = formatAddress(parseHexUint(f[2]));
  m_idType = parseInt(f[3]);
  m_emitterCategory = parseInt(f[4]);
  m_position.m_lat = intAsReal(f[6]) / 10000000;
  m_position.m_lon = intAsReal(f[7]) / 10000000;
  m_baroAlt = intAsReal(f[8]) * s_dMetersToFeet;
  m_track = intAsReal(f[9]);
  m_groundSpeed = intAsReal(f[10]) * 100 * s_dCmPerSecToKnots;
  m_verticalRate = intAsReal(f[11]) * s_dCmPerSecToFeetPerMin;
  return true;
}

bool tProtoFrame::parseDroneId(const tFields& f) {
  if (f.size() < 12) return false;
  m_kind = kindDrone;
  m_idType = idDrone;
  m_id = f[1];
  m_position.m_lat = parseDouble(f[4]);
  m_position.m_lon = parseDouble(f[5]);
  // Each quantity has its own "unknown" value in the broadcast; NaN compares false and stays NaN.
  const double pressureAlt = parseDouble(f[7]);
  m_baroAlt = pressureAlt <= -1000 ? s_dNaN : pressureAlt * s_dMetersToFeet;
  const double geodeticAlt = parseDouble(f[8]);
  m_geoAlt = geodeticAlt <= -1000 ? s_dNaN : geodeticAlt * s_dMetersToFeet;
  const double track = parseDouble(f[9]);
  m_track = track >= 361 ? s_dNaN : track;
  const double speed = parseDouble(f[10]);
  m_groundSpeed = speed >= 255 ? s_dNaN : speed * 100 * s_dCmPerSecToKnots;
  const double climb = parseDouble(f[11]);
  m_verticalRate = climb >= 63 ? s_dNaN : climb * 100 * s_dCmPerSecToFeetPerMin;
  return true;
}
