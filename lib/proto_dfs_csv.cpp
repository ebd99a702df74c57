#include "proto_dfs_csv.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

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
  float result = ((static_cast<float>(thousandths) / 1000.0f + static_cast<float>(seconds)) / 60.0f +
                  static_cast<float>(minutes)) / 60.0f + static_cast<float>(degrees);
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
    uint32_t packed = s_u32LeadingUnsigned(c.text);
    if (packed == std::numeric_limits<uint32_t>::max()) continue;
    gnss->m_present |= c.bit;
    *c.out = decToDeg(packed);
    size_t length = strnlen(c.text, c.capacity);
    if (length > 0 && c.text[length - 1] == c.negative) *c.out = -*c.out;
  }

  gnss->m_alt = data->m_altitude;
  gnss->m_present |= gnssPresentAltitude;
}
