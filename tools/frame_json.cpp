#include "frame_json.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace nFrameJson {

char* tJsonBuffer::room(size_t n) {
  if (m_capacity - m_size < n) {
    const size_t capacity = std::max(2 * m_capacity, m_size + n);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (m_size) std::memcpy(grown.get(), m_data.get(), m_size);
    m_data = std::move(grown);
    m_capacity = capacity;
  }
  return m_data.get() + m_size;
}

namespace {

// Longest text of one real number: a sign, 309 digits before the point (or
// "0." and 323 zeros and 9 digits after it).
constexpr size_t s_uMaxNumber = 340;
// Longest line apart from its two texts (each byte of which may become six).
constexpr size_t s_uMaxLineBesideTexts = 600 + 11 * s_uMaxNumber;

template <size_t N>
char* put(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

// ,"key":
template <size_t N>
char* putKey(char* p, const char (&key)[N]) {
  *p++ = ',';
  *p++ = '"';
  p = put(p, key);
  *p++ = '"';
  *p++ = ':';
  return p;
}

char* putInt(char* p, long long v) { return std::to_chars(p, p + 24, v).ptr; }

char* putString(char* p, const std::string& s) {
  static const char s_pHex[] = "0123456789abcdef";
  *p++ = '"';
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      *p++ = (char)c;
      continue;
    }
    switch (c) {
      case '"':
        p = put(p, "\\\"");
        break;
      case '\\':
        p = put(p, "\\\\");
        break;
      case '\n':
        p = put(p, "\\n");
        break;
      case '\r':
        p = put(p, "\\r");
        break;
      case '\t':
        p = put(p, "\\t");
        break;
      default:
        // Bytes are not necessarily UTF-8: each is shown as a code point.
        p = put(p, "\\u00");
        *p++ = s_pHex[c >> 4];
        *p++ = s_pHex[c & 15];
    }
  }
  *p++ = '"';
  return p;
}

// The nine significant digits of v (finite, not 0) correctly rounded, and the
// decimal exponent of the first. Scaled by an exact power of ten in one
// rounded step when that exists, which is off by at most 1.2e-7 at nine
// digits: clearly away from a rounding tie that is the answer; otherwise the
// standard library's exact conversion decides.
void nineDigits(double v, uint32_t& digits, int& exponent) {
  static const double s_aPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const double a = std::fabs(v);
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int binary = (int)(bits >> 52) - 1022;  // a = m * 2^binary with m in [0.5, 1)
  // floor(log10(2^(binary - 1))): the decimal exponent or one below it.
  int e = ((binary - 1) * 1233) >> 12;
  for (int tries = 0; tries < 2; ++tries) {
    const int scale = 8 - e;
    if (scale < -22 || scale > 22 || (bits >> 52) == 0) break;
    const double scaled = scale >= 0 ? a * s_aPow10[scale] : a / s_aPow10[-scale];
    if (scaled < 1e8) {
      --e;
      continue;
    }
    if (scaled >= 1e9) {
      ++e;
      continue;
    }
    const double whole = (double)(int64_t)scaled;
    const double rest = scaled - whole;
    if (std::fabs(rest - 0.5) <= 1e-6) break;
    uint32_t n = (uint32_t)whole + (rest > 0.5 ? 1 : 0);
    if (n == 1000000000u) {
      n = 100000000u;
      ++e;
    }
    digits = n;
    exponent = e;
    return;
  }
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, 8);
  // d.dddddddde[+-]x
  digits = (uint32_t)(text[0] - '0');
  for (int i = 2; i < 10; ++i) digits = digits * 10 + (uint32_t)(text[i] - '0');
  const char* x = text + 11;
  const bool below = *x == '-';
  exponent = 0;
  for (++x; x < r.ptr; ++x) exponent = exponent * 10 + (*x - '0');
  if (below) exponent = -exponent;
}

// Plain decimal (no exponent) rounded to 9 significant digits, independent of the locale.
char* putNumber(char* p, double v) {
  if (!std::isfinite(v)) return put(p, "null");
  if (v == 0) {
    *p++ = '0';  // -0 too
    return p;
  }
  if (v < 0) *p++ = '-';
  uint32_t n = 0;
  int exponent = 0;
  nineDigits(v, n, exponent);
  // Trailing zeros of the nine digits are not printed (n has at most eight).
  int last = 8;  // the last digit printed
  uint32_t rest = n;
  if (rest % 100000000u == 0) {
    last = 0;
  } else {
    if (rest % 10000u == 0) rest /= 10000u, last -= 4;
    if (rest % 100u == 0) rest /= 100u, last -= 2;
    if (rest % 10u == 0) last -= 1;
  }
  // The first digit, and the other eight as text in one word (the first of
  // them in its lowest byte), made of four independent pairs. They are stored
  // straight from registers: every store below has a fixed length, and the
  // room behind the text takes what is not kept.
  static const char s_pPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  const char first = (char)('0' + n / 100000000u);
  const uint32_t low = n % 100000000u, high4 = low / 10000u, low4 = low % 10000u;
  uint16_t pairs[4];
  std::memcpy(&pairs[0], s_pPairs + 2 * (high4 / 100u), 2);
  std::memcpy(&pairs[1], s_pPairs + 2 * (high4 % 100u), 2);
  std::memcpy(&pairs[2], s_pPairs + 2 * (low4 / 100u), 2);
  std::memcpy(&pairs[3], s_pPairs + 2 * (low4 % 100u), 2);
  const uint64_t eight =
      (uint64_t)pairs[0] | (uint64_t)pairs[1] << 16 | (uint64_t)pairs[2] << 32 | (uint64_t)pairs[3] << 48;

  if (exponent > 8) {
    *p = first;
    std::memcpy(p + 1, &eight, 8);
    p += 9;
    for (int i = 9; i <= exponent; ++i) *p++ = '0';
  } else if (exponent >= 0) {
    // The whole part, then the point and the fraction, if any.
    *p = first;
    std::memcpy(p + 1, &eight, 8);
    if (last > exponent) {
      p[exponent + 1] = '.';
      const uint64_t fraction = eight >> (8 * exponent);  // exponent is at most 7 here
      std::memcpy(p + exponent + 2, &fraction, 8);
      p += last + 2;
    } else {
      p += exponent + 1;
    }
  } else {
    std::memcpy(p, "0.00000000", 10);
    p += 1 + (-exponent < 9 ? -exponent : 9);
    for (int i = 9; i < -exponent; ++i) *p++ = '0';
    *p = first;
    std::memcpy(p + 1, &eight, 8);
    p += last + 1;
  }
  return p;
}

template <size_t N>
char* putIntField(char* p, const char (&key)[N], int32_t v) {
  return v == INT_MIN ? p : putInt(putKey(p, key), v);
}

template <size_t N>
char* putRealField(char* p, const char (&key)[N], double v) {
  return std::isnan(v) ? p : putNumber(putKey(p, key), v);
}

template <size_t N>
char* putStringField(char* p, const char (&key)[N], const std::string& v) {
  return v.empty() ? p : putString(putKey(p, key), v);
}

char* putFrame(char* p, const tProtoFrame& f) {
  p = f.m_valid ? put(p, "{\"valid\":true") : put(p, "{\"valid\":false");
  p = putStringField(p, "id", f.m_id);
  p = putStringField(p, "callsign", f.m_callsign);
  p = putInt(putKey(p, "idType"), f.m_idType);
  p = putInt(putKey(p, "kind"), f.m_kind);
  p = putIntField(p, "time", f.m_time);
  p = putIntField(p, "ownPos", f.m_ownPosValue);
  if (f.m_flags.value() != 0x80000000u) p = putInt(putKey(p, "recordFlags"), (long long)f.m_flags.value());
  p = putIntField(p, "squawk", f.m_squawk);
  if (f.m_nicNac != 0xFFFFFFFFu) p = putInt(putKey(p, "nicNac"), (long long)f.m_nicNac);
  p = putIntField(p, "emitter", f.m_emitterCategory);
  p = putRealField(p, "lat", f.m_position.m_lat);
  p = putRealField(p, "lon", f.m_position.m_lon);
  p = putRealField(p, "baroAlt", f.m_baroAlt);
  p = putRealField(p, "geoAlt", f.m_geoAlt);
  p = putRealField(p, "track", f.m_track);
  p = putRealField(p, "speed", f.m_groundSpeed);
  p = putRealField(p, "vrate", f.m_verticalRate);
  p = putRealField(p, "distance", f.m_distance);
  p = putRealField(p, "signal", f.m_signalStrength);
  p = putRealField(p, "quality", f.m_signalQuality);
  p = putRealField(p, "mps", f.m_msgPerSec);
  return f.m_fromDfs ? put(p, ",\"fromDfs\":true}") : put(p, ",\"fromDfs\":false}");
}

}  // namespace

void appendPieceJson(tJsonBuffer& out, flags::flags<tProcessFlags> flags, size_t length, const tProtoFrame& frame) {
  char* p = out.room(s_uMaxLineBesideTexts + 6 * (frame.m_id.size() + frame.m_callsign.size()));
  p = putInt(put(p, "{\"flags\":"), flags.value());
  p = putInt(put(p, ",\"len\":"), (long long)length);
  // Pass-through lines and dropped bytes carry no record.
  if (flags != flags::flags<tProcessFlags>(tProcessFlags::notDecoded) &&
      flags != (tProcessFlags::text | flags::flags<tProcessFlags>(tProcessFlags::notDecoded)))
    p = putFrame(put(p, ",\"frame\":"), frame);
  out.commit(put(p, "}\n"));
}

}  // namespace nFrameJson
