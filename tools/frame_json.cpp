#include "frame_json.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace nFrameJson {

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {  // bytes are not necessarily UTF-8: show each as a code point
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += (char)c;
        }
    }
  }
  return out + "\"";
}

// Plain decimal (no exponent) rounded to 9 significant digits, independent of the locale.
std::string jsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 8);
  // buf: [-]d.dddddddde[+-]x
  const char* p = buf;
  std::string out;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  std::string digits(1, *p);
  digits.append(p + 2, 8);
  const char* e = std::strchr(buf, 'e');
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp);
  std::string whole, frac;
  if (exp >= 0) {
    while ((int)digits.size() < exp + 1) digits += '0';
    whole = digits.substr(0, (size_t)exp + 1);
    frac = digits.substr((size_t)exp + 1);
  } else {
    whole = "0";
    frac = std::string((size_t)(-exp - 1), '0') + digits;
  }
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out += whole;
  if (!frac.empty()) out += "." + frac;
  return out == "-0" ? "0" : out;
}

std::string frameJson(const tProtoFrame& f) {
  std::string o = "{\"valid\":" + std::string(f.m_valid ? "true" : "false");
  auto str = [&](const char* key, const std::string& v) {
    if (!v.empty()) o += std::string(",\"") + key + "\":" + jsonString(v);
  };
  auto i32 = [&](const char* key, int32_t v) {
    if (v != INT_MIN) o += std::string(",\"") + key + "\":" + std::to_string(v);
  };
  auto real = [&](const char* key, double v) {
    if (!std::isnan(v)) o += std::string(",\"") + key + "\":" + jsonNumber(v);
  };
  str("id", f.m_id);
  str("callsign", f.m_callsign);
  o += ",\"idType\":" + std::to_string(f.m_idType);
  o += ",\"kind\":" + std::to_string(f.m_kind);
  i32("time", f.m_time);
  i32("ownPos", f.m_ownPosValue);
  if (f.m_flags.value() != 0x80000000u) o += ",\"recordFlags\":" + std::to_string(f.m_flags.value());
  i32("squawk", f.m_squawk);
  if (f.m_nicNac != 0xFFFFFFFFu) o += ",\"nicNac\":" + std::to_string(f.m_nicNac);
  i32("emitter", f.m_emitterCategory);
  real("lat", f.m_position.m_lat);
  real("lon", f.m_position.m_lon);
  real("baroAlt", f.m_baroAlt);
  real("geoAlt", f.m_geoAlt);
  real("track", f.m_track);
  real("speed", f.m_groundSpeed);
  real("vrate", f.m_verticalRate);
  real("distance", f.m_distance);
  real("signal", f.m_signalStrength);
  real("quality", f.m_signalQuality);
  real("mps", f.m_msgPerSec);
  o += ",\"fromDfs\":" + std::string(f.m_fromDfs ? "true" : "false");
  return o + "}";
}

std::string pieceJson(flags::flags<tProcessFlags> flags, size_t length, const tProtoFrame& frame) {
  std::string line = "{\"flags\":" + std::to_string(flags.value()) + ",\"len\":" + std::to_string(length);
  // Pass-through lines and dropped bytes carry no record.
  if (flags != flags::flags<tProcessFlags>(tProcessFlags::notDecoded) &&
      flags != (tProcessFlags::text | flags::flags<tProcessFlags>(tProcessFlags::notDecoded)))
    line += ",\"frame\":" + frameJson(frame);
  line += "}\n";
  return line;
}

}  // namespace nFrameJson
