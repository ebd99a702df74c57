#include "proto_dfs_csv.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include <locale.h>

#include "gnss_frame.h"

namespace {

// The C locale's white space, whatever the process locale says.
bool s_bIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool s_bIsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters of the field before its comma or the end of the text.
uint32_t s_u32FieldLength(const char* field) {
  uint32_t n = 0;
  while (field[n] != '\0' && field[n] != ',') ++n;
  return n;
}

uint32_t s_u32Advance(const char* field, uint32_t length) { return length + (field[length] == ',' ? 1 : 0); }

// Leading integer as a 32-bit C library would read it: white space, sign, digits.
// The magnitude saturates well above 32 bits so the caller can compare with the
// 32-bit limits.
int64_t s_i64LeadingInt(const char* p) {
  while (s_bIsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint64_t v = 0;
  for (; s_bIsDigit(*p); ++p) {
    if (v < (1ull << 40)) v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

// A 32-bit unsigned parse: the all-ones value on overflow, a negated value
// wraps as the C library's unsigned parse does.
uint32_t s_u32LeadingUnsigned(const char* p) {
  int64_t v = s_i64LeadingInt(p);
  uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
  if (magnitude > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  uint32_t u = static_cast<uint32_t>(magnitude);
  return v < 0 ? static_cast<uint32_t>(0u - u) : u;
}

// True when the leading decimal number in [p, end) is at least 1 in magnitude:
// tells an overflow from an underflow once the float parse gave up.
bool s_bMagnitudeAboveOne(const char* p, const char* end) {
  int64_t order = 0;  // the number is about 10^(order - 1)
  bool nonZero = false, afterPoint = false;
  for (; p < end; ++p) {
    if (s_bIsDigit(*p)) {
      if (!nonZero) {
        if (*p != '0') {
          nonZero = true;
          if (!afterPoint) order = 1;
        } else if (afterPoint) {
          --order;
        }
      } else if (!afterPoint) {
        ++order;
      }
    } else if (*p == '.' && !afterPoint) {
      afterPoint = true;
    } else {
      break;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
    int64_t e = 0;
    for (; p < end && s_bIsDigit(*p); ++p) {
      if (e < 1000000) e = e * 10 + (*p - '0');
    }
    order += negative ? -e : e;
  }
  return nonZero && order > 0;
}

// Leading number of [p, end) as a 32-bit float; infinities become NaN and
// text that holds no number gives 0.
float s_fLeadingFloat(const char* p, const char* end) {
  while (p < end && s_bIsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
  if (p < end && (*p == '+' || *p == '-')) return 0.0f;  // a second sign: no number
  float v = 0.0f;
  auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    if (s_bMagnitudeAboveOne(p, end)) return std::numeric_limits<float>::quiet_NaN();
    v = 0.0f;
  } else if (ec != std::errc()) {
    v = 0.0f;
  }
  if (std::isinf(v)) return std::numeric_limits<float>::quiet_NaN();
  return negative ? -v : v;
}

}  // namespace

uint32_t readChar(const char* field, char* out) {
  uint32_t length = s_u32FieldLength(field);
  *out = length == 0 ? '\0' : field[0];
  return s_u32Advance(field, length);
}

uint32_t readInt(const char* field, int32_t* out, int32_t outOfRange) {
  uint32_t length = s_u32FieldLength(field);
  if (length > 0) {
    // Parsed wider than 32 bits, then held to the 32-bit limits, so a value a
    // 32-bit reader would clamp counts as out of range on every platform.
    int64_t v = s_i64LeadingInt(field);
    if (v >= std::numeric_limits<int32_t>::max() || v <= std::numeric_limits<int32_t>::min())
      *out = outOfRange;
    else
      *out = static_cast<int32_t>(v);
  }
  return s_u32Advance(field, length);
}

uint32_t readStr(const char* field, char* out, unsigned capacity) {
  uint32_t length = s_u32FieldLength(field);
  if (length > 0 && capacity > 0) {
    uint32_t n = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(out, field, n);
    out[n] = '\0';
  }
  return s_u32Advance(field, length);
}

uint32_t readFloat(const char* field, float* out) {
  uint32_t length = s_u32FieldLength(field);
  if (length > 0) *out = s_fLeadingFloat(field, field + length);
  return s_u32Advance(field, length);
}

uint8_t dfsParseFrame(const char* line, tDfsData* data) {
  std::memset(data, 0, sizeof(*data));
  if (line == nullptr) return 1;
  const char* p = line;
  int32_t v = 0;

  p += readInt(p, &v, std::numeric_limits<int32_t>::min());
  data->m_layoutVersion = static_cast<uint8_t>(v);
  p += readChar(p, &data->m_statisticsChar);
  p += readInt(p, &data->m_messageCounter, std::numeric_limits<int32_t>::min());
  p += readStr(p, data->m_uniqueId, sizeof(data->m_uniqueId));
  p += readChar(p, &data->m_gnssStatus);
  p += readStr(p, data->m_longitude, sizeof(data->m_longitude));
  p += readStr(p, data->m_latitude, sizeof(data->m_latitude));
  p += readFloat(p, &data->m_altitude);
  for (float& g : data->m_gnssValues) p += readFloat(p, &g);
  v = 0;
  p += readInt(p, &v, 1);
  data->m_nextMessageTime = static_cast<uint8_t>(v);
  int32_t frameNumber = 0;
  p += readInt(p, &frameNumber, 0);
  p += readStr(p, data->m_ident, sizeof(data->m_ident));
  p += readStr(p, data->m_ident2, sizeof(data->m_ident2));
  p += readChar(p, &data->m_identChar);
  for (char& c : data->m_flightInfo) p += readChar(p, &c);
  p += readStr(p, data->m_wpLongitude, sizeof(data->m_wpLongitude));
  p += readStr(p, data->m_wpLatitude, sizeof(data->m_wpLatitude));
  p += readFloat(p, &data->m_wpValue);
  for (float* f : {&data->m_accX, &data->m_accY, &data->m_accZ, &data->m_gyroX, &data->m_gyroY, &data->m_gyroZ,
                   &data->m_magX, &data->m_magY, &data->m_magZ, &data->m_pressure, &data->m_temperature})
    p += readFloat(p, f);
  p += readInt(p, &data->m_staticNumber, 0);
  // Layouts above 1 carry one more text before the last two.
  for (unsigned i = data->m_layoutVersion > 1 ? 0 : 1; i < DFS_TRAILING_TEXTS; ++i)
    p += readStr(p, data->m_trailing[i], sizeof(data->m_trailing[i]));
  return 1;
}

double decToDeg(uint64_t packed) {
  uint64_t thousandths = packed % 1000;
  uint64_t rest = packed / 1000;
  uint64_t seconds = rest % 100;
  rest /= 100;
  uint64_t minutes = rest % 100;
  uint64_t degrees = rest / 100;
  // clang-format off
  float result = ((static_cast<float>(thousandths) / 1000.0f + static_cast<float>(seconds)) / 60.0f +
                  static_cast<float>(minutes)) / 60.0f + static_cast<float>(degrees);
  // clang-format on
  return result;
}

void dfsGetGnssData(const tDfsData* data, _tGnssData* gnss) {
  std::memset(gnss, 0, sizeof(*gnss));
  if (data->m_gnssStatus != 'G') return;
  gnss->m_present |= gnssPresentFixQuality;

  struct tCoordinate {
    const char* text;
    size_t capacity;
    double* out;
    uint32_t bit;
    char negative;
  };
  const tCoordinate coordinates[] = {
      {data->m_latitude, sizeof(data->m_latitude), &gnss->m_lat, gnssPresentLatitude, 'S'},
      {data->m_longitude, sizeof(data->m_longitude), &gnss->m_lon, gnssPresentLongitude, 'W'},
  };
  for (const tCoordinate& c : coordinates) {
    // A text of more digits than 32 bits hold gives no coordinate.
    // Local terminated copy: the record may come from a caller, not the reader.
    char text[16];
    size_t length = strnlen(c.text, c.capacity - 1);
    std::memcpy(text, c.text, length);
    text[length] = '\0';
    uint32_t packed = s_u32LeadingUnsigned(text);
    if (packed == std::numeric_limits<uint32_t>::max()) continue;
    gnss->m_present |= c.bit;
    *c.out = decToDeg(packed);
    if (length > 0 && text[length - 1] == c.negative) *c.out = -*c.out;
  }

  gnss->m_alt = data->m_altitude;
  gnss->m_present |= gnssPresentAltitude;
}

// ---- Writer ----

namespace {

// Visibility switches; only next waypoint and flight information change the line.
struct tProtoConfiguration {
  uint8_t m_registrationInfo;
  uint8_t m_gnssSpeedInfo;
  uint8_t m_dilution;
  uint8_t m_nextWaypoint;
  uint8_t m_flightInfo;
};
tProtoConfiguration s_sProtoConfiguration = {1, 1, 1, 1, 1};

// The C locale for number formatting on this thread, whatever the process uses.
class tCLocaleScope {
 public:
  tCLocaleScope() {
    static const locale_t s_c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (s_c != static_cast<locale_t>(0)) m_previous = uselocale(s_c);
  }
  ~tCLocaleScope() {
    if (m_previous != static_cast<locale_t>(0)) uselocale(m_previous);
  }
  tCLocaleScope(const tCLocaleScope&) = delete;
  tCLocaleScope& operator=(const tCLocaleScope&) = delete;

 private:
  locale_t m_previous = static_cast<locale_t>(0);
};

// vsnprintf that reports 0 and leaves an empty text when the result does not fit.
__attribute__((format(printf, 3, 0))) size_t s_vFormat(char* out, size_t capacity, const char* format, va_list args) {
  if (capacity == 0) return 0;
  int n = std::vsnprintf(out, capacity, format, args);
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n);
}

__attribute__((format(printf, 3, 4))) size_t s_format(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = s_vFormat(out, capacity, format, args);
  va_end(args);
  return n;
}

// Text of a fixed member, bounded even when the caller left it unterminated.
int s_iTextLength(const char* text, size_t size) { return static_cast<int>(strnlen(text, size - 1)); }

// Bounded copy that always terminates; a null source gives an empty text.
void s_copyText(char* target, size_t capacity, const char* source) {
  size_t n = source ? strnlen(source, capacity - 1) : 0;
  if (n) std::memcpy(target, source, n);
  target[n] = '\0';
}

// Truncation toward zero held to the 64-bit range; NaN gives 0.
int64_t s_i64Truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_C(9200000000000000000);
  if (v <= -9.2e18) return -INT64_C(9200000000000000000);
  return static_cast<int64_t>(v);
}

// Appends pieces to a line and remembers when one did not fit.
class tLineWriter {
 public:
  tLineWriter(char* line, size_t capacity) : m_line(line), m_capacity(capacity) {}

  __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    advance(s_vFormat(m_line + m_used, room(), format, args));
    va_end(args);
  }
  template <typename tFill, typename... tArgs>
  void fill(tFill function, tArgs... args) {
    advance(function(m_line + m_used, room(), args...));
  }
  void text(const char* member, size_t size) { add("%.*s,", s_iTextLength(member, size), member); }
  bool failed() const { return m_failed; }
  char* end() { return m_line + m_used; }

 private:
  size_t room() const { return m_failed ? 0 : m_capacity - m_used; }
  void advance(size_t n) {
    if (n == 0) m_failed = true;  // every piece writes at least a comma
    m_used += n;
  }

  char* m_line;
  size_t m_capacity;
  size_t m_used = 0;
  bool m_failed = false;
};

}  // namespace

void dfsSetRegistrationInfoVisibility(bool visible) { s_sProtoConfiguration.m_registrationInfo = visible; }
void dfsSetGnssSpeedInfoVisibility(bool visible) { s_sProtoConfiguration.m_gnssSpeedInfo = visible; }
void dfsSetDilutionVisibility(bool visible) { s_sProtoConfiguration.m_dilution = visible; }
void dfsSetNextWaypointVisibility(bool visible) { s_sProtoConfiguration.m_nextWaypoint = visible; }
void dfsSetFlightInfoVisiblity(bool visible) { s_sProtoConfiguration.m_flightInfo = visible; }

void dfsSetStaticInfo(tDfsData* data, uint8_t layoutVersion, const char* identification, char identificationCharacter,
                      const char* secondIdentification, int32_t staticNumber) {
  data->m_layoutVersion = layoutVersion;
  s_copyText(data->m_ident, sizeof(data->m_ident), identification);
  data->m_identChar = identificationCharacter;
  s_copyText(data->m_ident2, sizeof(data->m_ident2), secondIdentification);
  data->m_staticNumber = staticNumber;
}

void dfsSetUniqueObjectIdent(tDfsData* data, const char* identifier) {
  s_copyText(data->m_uniqueId, sizeof(data->m_uniqueId), identifier);
}

void dfsUpdateMessageStatistics(tDfsData* data, char statisticsCharacter, int32_t messageCounter,
                                uint8_t nextMessageTime) {
  data->m_statisticsChar = statisticsCharacter;
  data->m_messageCounter = messageCounter;
  data->m_nextMessageTime = nextMessageTime;
}

void dfsUpdateFlightInfo(tDfsData* data, char info0, char info1, char info2, char info3) {
  if (!s_sProtoConfiguration.m_flightInfo) return;
  data->m_flightInfo[0] = info0;
  data->m_flightInfo[1] = info1;
  data->m_flightInfo[2] = info2;
  data->m_flightInfo[3] = info3;
}

void dfsUpdatePressure(tDfsData* data, float pressure) { data->m_pressure = pressure; }
void dfsUpdateTemperature(tDfsData* data, float temperature) { data->m_temperature = temperature; }

void dfsUpdateAccelerometer(tDfsData* data, float x, float y, float z) {
  data->m_accX = x;
  data->m_accY = y;
  data->m_accZ = z;
}

void dfsUpdateGyro(tDfsData* data, float x, float y, float z) {
  data->m_gyroX = x;
  data->m_gyroY = y;
  data->m_gyroZ = z;
}

void dfsUpdateMagnetometer(tDfsData* data, float x, float y, float z) {
  data->m_magX = x;
  data->m_magY = y;
  data->m_magZ = z;
}

uint64_t degToDec(double degrees) {
  double a = std::fabs(degrees);
  if (std::isnan(a)) return 0;
  if (a > 1e10) a = 1e10;  // keeps the packed number inside 64 bits
  double d = std::trunc(a);
  double minutes = (a - d) * 60.0;
  double m = std::trunc(minutes);
  double seconds = (minutes - m) * 60.0;
  double s = std::trunc(seconds);
  double f = std::trunc((seconds - s) * 10000.0);
  return static_cast<uint64_t>(d) * 100000000u + static_cast<uint64_t>(m) * 1000000u +
         static_cast<uint64_t>(s) * 10000u + static_cast<uint64_t>(f);
}

void dfsUpdateGnssData(tDfsData* data, const _tGnssData* gnss) {
  if (gnssIsFixed(gnss)) {
    data->m_gnssStatus = 'G';
    // An out-of-range coordinate cannot overrun its text; it is cut.
    std::snprintf(data->m_latitude, sizeof(data->m_latitude), gnss->m_lat < 0 ? "%010lldS" : "%010lldN",
                  static_cast<long long>(degToDec(gnss->m_lat)));
    std::snprintf(data->m_longitude, sizeof(data->m_longitude), gnss->m_lon < 0 ? "%011lldW" : "%011lldE",
                  static_cast<long long>(degToDec(gnss->m_lon)));
    data->m_altitude = gnss->m_alt - gnss->m_geoidSeparation;  // mean sea level
  } else {
    data->m_gnssStatus = 'N';
    data->m_latitude[0] = '\0';
    data->m_longitude[0] = '\0';
    data->m_altitude = std::numeric_limits<float>::quiet_NaN();
  }
  for (float& g : data->m_gnssValues) g = std::numeric_limits<float>::quiet_NaN();
}

namespace {

void s_waypointText(char* out, size_t capacity, float degrees, char positive, char negative) {
  if (std::isnan(degrees)) {
    out[0] = '\0';
    return;
  }
  // clang-format off
  if (degrees < 0)
    std::snprintf(out, capacity, "%ld%c", static_cast<long>(s_i64Truncate(-static_cast<double>(degrees) * 1e7)), negative);
  else
    std::snprintf(out, capacity, "%ld%c", static_cast<long>(s_i64Truncate(static_cast<double>(degrees) * 1e7)), positive);
  // clang-format on
}

}  // namespace

void dfsUpdateWaypoint(tDfsData* data, float longitude, float latitude, float value) {
  if (!s_sProtoConfiguration.m_nextWaypoint) {
    data->m_wpLongitude[0] = '\0';
    data->m_wpLatitude[0] = '\0';
    data->m_wpValue = std::numeric_limits<float>::quiet_NaN();
    return;
  }
  s_waypointText(data->m_wpLatitude, sizeof(data->m_wpLatitude), latitude, 'N', 'S');
  s_waypointText(data->m_wpLongitude, sizeof(data->m_wpLongitude), longitude, 'E', 'W');
  data->m_wpValue = value;
}

size_t fillChar(char* out, size_t capacity, char c) {
  return c != '\0' ? s_format(out, capacity, "%c,", c) : s_format(out, capacity, ",");
}

size_t fillFloat(char* out, size_t capacity, float x, const char* format) {
  if (std::isnan(x)) return s_format(out, capacity, ",");
  tCLocaleScope c;
  // The format is the caller's; the declaration has callers' literals checked.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return s_format(out, capacity, format, static_cast<double>(x));
#pragma GCC diagnostic pop
}

size_t fillNextMessageTime(char* out, size_t capacity, uint8_t t) {
  return t != 1 ? s_format(out, capacity, "%d,", t) : s_format(out, capacity, ",");
}

char* dfsCreateFrame(const tDfsData* data, char* line, size_t capacity, uint16_t frameNumber) {
  if (capacity == 0) return nullptr;
  tLineWriter w(line, capacity);
  w.add("%02d,", data->m_layoutVersion);
  w.fill(fillChar, data->m_statisticsChar);
  if (data->m_messageCounter >= 0)
    w.add("%08lu,", static_cast<unsigned long>(data->m_messageCounter));
  else
    w.add(",");
  w.text(data->m_uniqueId, sizeof(data->m_uniqueId));
  w.fill(fillChar, data->m_gnssStatus);
  w.text(data->m_longitude, sizeof(data->m_longitude));
  w.text(data->m_latitude, sizeof(data->m_latitude));
  w.fill(fillFloat, data->m_altitude, "%.2f,");
  for (float g : data->m_gnssValues) w.fill(fillFloat, g, "%.2f,");
  w.fill(fillNextMessageTime, data->m_nextMessageTime);
  w.add("%04d,", frameNumber);
  w.text(data->m_ident, sizeof(data->m_ident));
  w.text(data->m_ident2, sizeof(data->m_ident2));
  w.fill(fillChar, data->m_identChar);
  for (char c : data->m_flightInfo) w.fill(fillChar, c);
  w.text(data->m_wpLongitude, sizeof(data->m_wpLongitude));
  w.text(data->m_wpLatitude, sizeof(data->m_wpLatitude));
  for (float f : {data->m_wpValue, data->m_accX, data->m_accY, data->m_accZ, data->m_gyroX, data->m_gyroY,
                  data->m_gyroZ, data->m_magX, data->m_magY, data->m_magZ, data->m_pressure, data->m_temperature})
    w.fill(fillFloat, f, "%.2f,");
  // Every layout but 1 carries the first trailing text (the reader takes it only above 1).
  if (data->m_layoutVersion == 1)
    w.add("%d,", data->m_staticNumber);
  else
    w.add("%d,%.*s,", data->m_staticNumber, s_iTextLength(data->m_trailing[0], sizeof(data->m_trailing[0])),
          data->m_trailing[0]);
  w.add("%.*s,%.*s,", s_iTextLength(data->m_trailing[1], sizeof(data->m_trailing[1])), data->m_trailing[1],
        s_iTextLength(data->m_trailing[2], sizeof(data->m_trailing[2])), data->m_trailing[2]);
  w.add("\r");
  if (w.failed()) {
    line[0] = '\0';
    return nullptr;
  }
  return w.end();
}
