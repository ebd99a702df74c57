/*
 * Turns flight data into complete GDL90 messages. Each message writer fills a small fixed block of
 * octets, with field converters scaling and limiting the values, and hands it to
 * gdl90CreateMessageOfType. There the id goes in front, the FCS is appended, the result is stuffed
 * and the flags are set, in this order, because the FCS covers the unstuffed octets and must
 * itself be stuffed. The CRC table is shared by all messages. Callers own the output buffer and
 * must size it with gdl90FrameSizeFor, since no capacity is passed.
 */
#include "proto_gdl90.h"

#include "gnss_data.h"
#include "proto_asterix.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>

// ---------------------------------------------------------------- writer

namespace {

constexpr uint8_t s_ubFlag = gdl90FlagOctet;
constexpr uint8_t s_ubEscape = gdl90EscapeOctet;

// Constant-initialised, so a writer used before gdl90Init still sends a good FCS.
std::array<uint16_t, 256> s_pCrc16Table = gdl90MakeCrcTable();
uint32_t s_ulHeartbeatCounter = 0;

// Float to integer without undefined conversions: NaN gives nanValue, the
// rest is limited to [lo, hi] and truncated toward zero.
int32_t truncClamp(double v, int32_t lo, int32_t hi, int32_t nanValue) {
  if (std::isnan(v)) return nanValue;
  if (v <= lo) return lo;
  if (v >= hi) return hi;
  return int32_t(v);
}

// 25 ft steps from -1000 ft; below the range 0, at 4095 steps or more 4094.
uint16_t altitudeCode(double feet) { return uint16_t(truncClamp((feet + 1000.0) / 25.0, 0, 4094, 0xFFF)); }

// Scales 180 degrees to 2^23 and keeps the low 24 bits as two's complement: 45 gives 0x200000, -45
// gives 0xE00000. With a limit of 180, both 180 and -180 give 0x800000, which is the same
// meridian.
uint32_t angleCode(float degrees, double limit) {
  const double d = std::isnan(degrees) ? 0.0 : std::clamp(double(degrees), -limit, limit);
  return uint32_t(int32_t(d * 8388608.0 / 180.0)) & 0xFFFFFFu;
}

void put24(uint8_t* at, uint32_t v) {
  at[0] = uint8_t(v >> 16);
  at[1] = uint8_t(v >> 8);
  at[2] = uint8_t(v);
}

// The 12-bit altitude fills the first octet and the high half of the second: altitude 0x0F0 with
// misc 9 becomes 0x0F, 0x09.
void putAltitudeAndMisc(uint8_t* at, uint16_t altitude, uint8_t misc) {
  at[0] = uint8_t(altitude >> 4);
  at[1] = uint8_t((altitude << 4) | (misc & 0x0F));
}

// Shared by both reports. The id is not counted, so octet numbers here start at the first octet
// after it.
constexpr uint16_t s_uwReportDataLength = 27;

}  // namespace

void gdl90Init() { gdl90CrcInit(); }

void gdl90CrcInit() { s_pCrc16Table = gdl90MakeCrcTable(); }

uint16_t gdl90CrcCompute(const uint8_t* data, unsigned length) {
  uint16_t crc = 0;
  // The octet enters at the low end of the remainder, not through the table index as in another
  // common CRC-16 loop, and the two forms give different results. From 0, the octets 0x01, 0x00
  // give 0x0001 and then 0x0100.
  for (unsigned i = 0; i < length; ++i) crc = uint16_t(s_pCrc16Table[crc >> 8] ^ (crc << 8) ^ data[i]);
  return crc;
}

uint8_t gdl90EncodeByte(uint8_t octet, uint8_t* out) {
  if (octet == s_ubEscape || octet == s_ubFlag) {
    out[0] = s_ubEscape;
    // 0x7E becomes 0x7D, 0x5E and 0x7D becomes 0x7D, 0x5D; the same XOR restores the octet on
    // reading.
    out[1] = uint8_t(octet ^ 0x20);
    return 2;
  }
  out[0] = octet;
  return 1;
}

// The buffers must not overlap: one input octet may become two, so the output can run ahead of the
// input.
uint16_t gdl90StuffBytes(const uint8_t* in, uint8_t* out, uint16_t length) {
  uint16_t n = 0;
  for (uint16_t i = 0; i < length; ++i) n = uint16_t(n + gdl90EncodeByte(in[i], out + n));
  return n;
}

uint16_t gdl90FrameMessage(uint8_t* buffer, uint16_t stuffedLength) {
  buffer[0] = s_ubFlag;
  buffer[size_t(stuffedLength) + 1] = s_ubFlag;
  return uint16_t(stuffedLength + 2);
}

uint16_t gdl90AppendIdent(const void* data, uint8_t* out, uint16_t length, uint8_t id) {
  out[0] = id;
  // With a length of 0 data is not touched, so it may be null.
  if (length) memmove(out + 1, data, length);
  return uint16_t(length + 1);
}

uint16_t gdl90AppendChecksum(const uint8_t* in, uint8_t* out, uint16_t length) {
  if (length && in != out) memmove(out, in, length);
  const uint16_t crc = gdl90CrcCompute(out, length);
  out[length] = uint8_t(crc & 0xFF);
  out[size_t(length) + 1] = uint8_t(crc >> 8);
  return uint16_t(length + 2);
}

uint16_t gdl90CreateMessageOfType(uint8_t* out, const void* data, uint16_t length, uint8_t id) {
  uint8_t message[gdl90MaxMessageLength];
  // The 3 stands for the id and two FCS octets, so at most 253 data octets fit. A longer request
  // leaves out untouched.
  if (size_t(length) + 3 > sizeof message) return 0;
  uint16_t n = gdl90AppendIdent(data, message, length, id);
  n = gdl90AppendChecksum(message, message, n);
  // Stuffing starts at out + 1 to keep the first octet free for the opening flag.
  return gdl90FrameMessage(out, gdl90StuffBytes(message, out + 1, n));
}

uint16_t gdl90CreateHeartbeatMsg(uint8_t* out, uint32_t timeStamp, bool positionValid, bool utcOk) {
  // The time stamp is split: bit 16 goes to the top of the second octet, the low 16 bits follow,
  // least significant octet first. 70000 (0x11170) with utcOk gives 0x81, 0x70, 0x11.
  const uint8_t data[6] = {
      uint8_t(0x01 | (positionValid ? 0x80 : 0x00)),
      uint8_t((utcOk ? 0x01 : 0x00) | (((timeStamp >> 16) & 1u) << 7)),
      uint8_t(timeStamp),
      uint8_t(timeStamp >> 8),
      0,
      0,
  };
  s_ulHeartbeatCounter++;
  return gdl90CreateMessageOfType(out, data, sizeof data, 0);
}

uint16_t gdl90CreateOwnshipGeometricAltMsg(float altitudeFeet, uint8_t* out) {
  // 5 ft steps, signed 16 bits; out-of-range heights are held at the ends.
  const uint16_t alt = uint16_t(truncClamp(altitudeFeet / 5.0, INT16_MIN, INT16_MAX, 0));
  // The height goes most significant octet first, unlike the FCS: 1000 ft is 200 steps, sent as
  // 0x00, 0xC8.
  const uint8_t data[4] = {uint8_t(alt >> 8), uint8_t(alt), 0x7F, 0xFF};
  return gdl90CreateMessageOfType(out, data, sizeof data, 11);
}

uint32_t gdl90MakeLatitude(float degrees) { return angleCode(degrees, 90.0); }

uint32_t gdl90MakeLongitude(float degrees) { return angleCode(degrees, 180.0); }

uint16_t gdl90MakeAltitude(float metres) { return altitudeCode(metres * 3.2808399); }

uint16_t gdl90MakeAltitudeFromFeet(float feet) { return altitudeCode(feet); }

uint8_t gdl90MakeTrackFromDeg(float degrees) {
  // Infinity must stop here too, because fmod would turn it into NaN, which has no defined integer
  // conversion.
  if (!std::isfinite(degrees)) return 0;
  // Whole turns are 256 steps exactly, so folding first changes no result.
  return uint8_t(int16_t(std::fmod(double(degrees), 360.0) / 1.40625));
}

uint16_t gdl90MakeHorizontalVelocity(float knots) { return uint16_t(truncClamp(knots, 0, 4094, 0xFFF)); }

uint16_t gdl90MakeVerticalVelocity(float feetPerMinute) {
  if (std::isnan(feetPerMinute)) return 0x800;
  // The limit is 509 steps of 64, so a real rate never yields 0x800, the code for no data. -640
  // gives -10, stored as 0xFF6.
  const double v = std::clamp(double(feetPerMinute), -32576.0, 32576.0);
  return uint16_t(int32_t(v / 64.0) & 0xFFF);
}

uint16_t gdl90CreateTrafficReportMsg(uint8_t* out, const _tPlaneState* plane, int altitudeSource) {
  const uint32_t has = plane->present;
  uint8_t data[s_uwReportDataLength] = {};
  // Octet 0: alert status 0, address type 0 (ICAO).
  put24(&data[1], plane->address & 0xFFFFFFu);

  // Blanks pad a short callsign and fill the whole field when there is none.
  memset(&data[18], ' ', 8);
  if (has & PLANE_HAS_CALLSIGN) {
    for (size_t i = 0; i < 8 && i < sizeof plane->callsign && plane->callsign[i] != '\0'; ++i)
      data[18 + i] = uint8_t(plane->callsign[i]);
    // The category is sent only along with a callsign; otherwise it stays 0.
    data[17] = plane->emitterCategory;
  }

  if (has & PLANE_HAS_POSITION) {
    put24(&data[4], gdl90MakeLatitude(plane->latitude));
    put24(&data[7], gdl90MakeLongitude(plane->longitude));
    data[12] = uint8_t(((plane->nic & 0x0F) << 4) | (plane->nacP & 0x0F));
  }

  const bool baro = (has & PLANE_HAS_BARO_ALT) != 0, geo = (has & PLANE_HAS_GEO_ALT) != 0;
  // Stays at "not available" unless one of the two altitudes is present; the preferred source
  // falls back to the other.
  uint16_t altitude = 0xFFF;
  // clang-format off
  if (baro && (altitudeSource == 1 || !geo)) altitude = gdl90MakeAltitudeFromFeet(float(plane->baroAltitude));
  else if (geo) altitude = gdl90MakeAltitudeFromFeet(float(plane->geoAltitude));
  // clang-format on
  // Always reported airborne; true track when there is one.
  const bool track = (has & PLANE_HAS_TRACK) != 0;
  putAltitudeAndMisc(&data[10], altitude, track ? 9 : 8);
  if (track) data[16] = gdl90MakeTrackFromDeg(plane->track);

  const uint16_t horizontal = (has & PLANE_HAS_GROUND_SPEED) ? gdl90MakeHorizontalVelocity(plane->groundSpeed) : 0xFFF;
  const uint16_t vertical = (has & PLANE_HAS_VRATE) ? gdl90MakeVerticalVelocity(float(plane->verticalRate)) : 0x800;
  // Two 12-bit values share three octets: 120 kt (0x078) and -640 ft/min (0xFF6) become 0x07,
  // 0x8F, 0xF6.
  data[13] = uint8_t(horizontal >> 4);
  data[14] = uint8_t((horizontal << 4) | ((vertical >> 8) & 0x0F));
  data[15] = uint8_t(vertical & 0xFF);
  // Octet 26, emergency code: none.
  return gdl90CreateMessageOfType(out, data, sizeof data, 20);
}

// No presence flags are consulted here, unlike in the traffic report, so the caller must fill the
// ownship record completely. From gnss only the track is used.
uint16_t gdl90CreateOwnshipReportMsg(uint8_t* out, const _tOwnshipState* ownship, const _tGnssData* gnss) {
  uint8_t data[s_uwReportDataLength] = {};
  data[0] = uint8_t(((ownship->alertStatus & 0x0F) << 4) | (ownship->addressType & 0x0F));
  // Octets 1-3 (address) stay 0.
  put24(&data[4], gdl90MakeLatitude(ownship->latitude));
  put24(&data[7], gdl90MakeLongitude(ownship->longitude));
  putAltitudeAndMisc(&data[10], gdl90MakeAltitude(ownship->altitude), ownship->misc);
  data[12] = uint8_t(((ownship->nic & 0x0F) << 4) | (ownship->nacp & 0x0F));
  data[16] = gdl90MakeTrackFromDeg(gnss->m_track);
  return gdl90CreateMessageOfType(out, data, sizeof data, 10);
}
