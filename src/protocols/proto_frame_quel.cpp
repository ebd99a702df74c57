// Decoding of the receiver's own text records ("#A:...", "#T:...", ...).
#include <atomic>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "hex_id.h"
#include "proto_frame.h"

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

// The value of c as a digit in base 10 or 16 (either case), or -1.
int digitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional sign and digits in base, as one signed 64-bit value.
bool parseSigned(const char* p, const char* end, int base, bool allowHexPrefix, int64_t* out) {
  p = skipSpace(p, end);
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (allowHexPrefix && end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2])) p += 2;
  // Digits up to the first character that is none; at least one.
  uint64_t magnitude = 0;
  const char* start = p;
  for (int digit; p < end && (digit = digitValue(*p, base)) >= 0; ++p) {
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (magnitude > UINT32_MAX) return false;  // outside every range the callers accept
  }
  if (p == start) return false;
  *out = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool inInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Every power of ten up to 1e22 is a double without rounding.
constexpr double s_aPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The plain "[-]digits[.digits]" form with at most 15 digits: the digits make an
// exact integer below 2^53 and the divisor an exact power of ten, so the one
// correctly rounded division gives the same double as from_chars. Anything else
// (exponents, more digits, a bare point) returns false and goes the general way.
bool parsePlainDecimal(const char* p, const char* end, double* out) {
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  uint64_t mantissa = 0;
  int digits = 0;
  int decimals = 0;
  const char* q = p;
  for (; q < end && isDigit(*q); ++q, ++digits) mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
  if (digits == 0) return false;
  if (q < end && *q == '.') {
    ++q;
    for (; q < end && isDigit(*q); ++q, ++decimals) mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
    if (decimals == 0) return false;
  }
  if (digits + decimals > 15) return false;
  // A following exponent or point would continue the number for from_chars.
  if (q < end && (*q == 'e' || *q == 'E' || *q == '.')) return false;
  const double value = static_cast<double>(mantissa) / s_aPow10[decimals];
  *out = negative ? -value : value;
  return true;
}

double parseReal(std::string_view text) {
  const char* end = text.data() + text.size();
  const char* p = skipSpace(text.data(), end);
  // from_chars takes a leading '-' but no '+'.
  if (p < end && *p == '+') {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) return s_dNaN;
  }
  double value = s_dNaN;
  if (parsePlainDecimal(p, end, &value)) return value;
  const auto [stop, ec] = std::from_chars(p, end, value, std::chars_format::general);
  if (ec != std::errc() || stop == p) return s_dNaN;
  return value;
}

int32_t parseDecimal(std::string_view text) {
  int64_t v = 0;
  if (!parseSigned(text.data(), text.data() + text.size(), 10, false, &v) || !inInt32(v)) return INT_MIN;
  return static_cast<int32_t>(v);
}

int32_t parseHex(std::string_view text) {
  int64_t v = 0;
  if (!parseSigned(text.data(), text.data() + text.size(), 16, true, &v) || !inInt32(v)) return -1;
  return static_cast<int32_t>(v);
}

// An int field that takes part in arithmetic: NaN rather than INT_MIN when it does not parse.
double intAsReal(std::string_view text) {
  const int32_t v = parseDecimal(text);
  return v == INT_MIN ? s_dNaN : static_cast<double>(v);
}

// The characters that end a field, as a table: one test per byte.
struct tFieldEnds {
  bool m_is[256] = {};
  constexpr tFieldEnds() {
    m_is[static_cast<unsigned char>(',')] = true;
    m_is[static_cast<unsigned char>(':')] = true;
  }
};
constexpr tFieldEnds s_cFieldEnds;

// Cuts a record at every ',' and ':'. Empty pieces count, so n delimiters give
// n + 1 pieces; the pieces point into line.
void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* start = begin;
  for (const char* p = begin; p < end; ++p) {
    if (s_cFieldEnds.m_is[static_cast<unsigned char>(*p)]) {
      fields.emplace_back(start, static_cast<size_t>(p - start));
      start = p + 1;
    }
  }
  fields.emplace_back(start, static_cast<size_t>(end - start));
}

}  // namespace

double tProtoFrame::parseDouble(const std::string& text) { return parseReal(text); }

int32_t tProtoFrame::parseInt(const std::string& text) { return parseDecimal(text); }

int32_t tProtoFrame::parseHexUint(const std::string& text) { return parseHex(text); }

tProtoFrame::tProtoFrame(const std::string& line) {
  // One list per thread, reused: its room outlives the records.
  static thread_local tFields s_fields;
  tFields& fields = s_fields;
  splitFields(line, fields);
  const std::string_view key = fields[0];
  // clang-format off
  if (key == "#G") m_valid = parseGnss(fields);
  else if (key == "#T" || key == "#S") m_valid = parseTime(fields);
  else if (key == "#A" || key == "#M" || key == "#U") m_valid = parseAircraft(fields);
  else if (key == "#ALRM") m_valid = parseFlarm(fields);
  else if (key == "#B") m_valid = parseDroneId(fields);
  // clang-format on
}

bool tProtoFrame::parseGnss(const tFields& f) {
  if (f.size() != 4 && f.size() != 6) return false;
  m_kind = kindOwnPosition;
  m_position.m_lat = parseReal(f[1]);
  m_position.m_lon = parseReal(f[2]);
  m_geoAlt = parseReal(f[3]);
  if (f.size() == 6) m_ownPosValue = parseDecimal(f[4]);
  return true;
}

bool tProtoFrame::parseTime(const tFields& f) {
  switch (f.size()) {
    case 2:
    case 3:
    case 8:
      m_time = parseDecimal(f[1]);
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
    protoFormatHexId(m_id, static_cast<uint32_t>(parseHex(f[1])));
    m_position.m_lat = parseReal(f[2]);
    m_position.m_lon = parseReal(f[3]);
    m_baroAlt = parseReal(f[4]);
    m_track = parseReal(f[5]);
    m_groundSpeed = parseReal(f[6]);
    m_distance = parseReal(f[7]);
    if (n == 10) {
      m_signalStrength = parseReal(f[8]);
      // Field 9 is the checksum here, not a callsign.
    } else {
      m_verticalRate = parseReal(f[8]);
      m_callsign = std::string(f[9]);
      m_squawk = parseDecimal(f[10]);
      m_signalStrength = parseReal(f[11]);
    }
    return true;
  }
  if (n < 15) return false;

  // 15 fields and 16 or more share the head; they differ from field 11 on.
  protoFormatHexId(m_id, static_cast<uint32_t>(parseHex(f[1])));
  const int32_t recordFlags = parseHex(f[2]);
  if (recordFlags != -1) m_flags = flags::flags<tCsvFlags>(static_cast<uint32_t>(recordFlags));
  m_callsign = std::string(f[3]);
  m_squawk = parseDecimal(f[4]);
  m_position.m_lat = parseReal(f[5]);
  m_position.m_lon = parseReal(f[6]);
  m_baroAlt = parseReal(f[7]);
  m_track = parseReal(f[8]);
  m_groundSpeed = parseReal(f[9]);
  m_verticalRate = parseReal(f[10]);
  if (n == 15) {
    m_distance = parseReal(f[11]);
    m_signalStrength = parseReal(f[12]);
    m_msgPerSec = intAsReal(f[13]);
    return true;
  }
  m_signalStrength = parseReal(f[11]);
  m_signalQuality = parseReal(f[12]);
  m_msgPerSec = intAsReal(f[13]);
  m_nicNac = static_cast<uint32_t>(parseHex(f[14]));
  if (n >= 17) m_geoAlt = parseReal(f[15]);
  if (n >= 18) m_emitterCategory = parseDecimal(f[16]);
  return true;
}

bool tProtoFrame::parseFlarm(const tFields& f) {
  if (f.size() < 12) return false;
  m_kind = kindFlarmAlarm;
  protoFormatHexId(m_id, static_cast<uint32_t>(parseHex(f[2])));
  m_idType = parseDecimal(f[3]);
  m_emitterCategory = parseDecimal(f[4]);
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
  m_id = std::string(f[1]);
  m_position.m_lat = parseReal(f[4]);
  m_position.m_lon = parseReal(f[5]);
  // Each quantity has its own "unknown" value in the broadcast; NaN compares false and stays NaN.
  const double pressureAlt = parseReal(f[7]);
  m_baroAlt = pressureAlt <= -1000 ? s_dNaN : pressureAlt * s_dMetersToFeet;
  const double geodeticAlt = parseReal(f[8]);
  m_geoAlt = geodeticAlt <= -1000 ? s_dNaN : geodeticAlt * s_dMetersToFeet;
  const double track = parseReal(f[9]);
  m_track = track >= 361 ? s_dNaN : track;
  const double speed = parseReal(f[10]);
  m_groundSpeed = speed >= 255 ? s_dNaN : speed * 100 * s_dCmPerSecToKnots;
  const double climb = parseReal(f[11]);
  m_verticalRate = climb >= 63 ? s_dNaN : climb * 100 * s_dCmPerSecToFeetPerMin;
  return true;
}
