#include "frame_gdl90.h"

#include <array>
#include <cstdio>

#include "bit_processing.h"
#include "proto_frame.h"
#include "proto_gdl90.h"

namespace nGdl90 {
namespace {

constexpr uint8_t s_ubFlag = 0x7E;
constexpr uint8_t s_ubEscape = 0x7D;
// Opening flag, every accepted octet stuffed, closing flag.
constexpr size_t s_uMaxWireLength = 2 + 2 * gdl90MaxDecodedLength;

// A constant table of its own: the writer's table may be rebuilt by
// gdl90Init on another thread while frames are decoded.
constexpr std::array<uint16_t, 256> s_awCrcTable = gdl90MakeCrcTable();

// The link's FCS: the octet enters the low end after the table step, so this
// is the plain remainder of the message, not the XMODEM form.
uint16_t crcCompute(const uint8_t* data, unsigned length) {
  uint16_t crc = 0;
  for (unsigned i = 0; i < length; ++i) crc = uint16_t(s_awCrcTable[crc >> 8] ^ (crc << 8) ^ data[i]);
  return crc;
}

constexpr unsigned s_uHeartbeatLength = 7;
constexpr unsigned s_uReportLength = 28;

uint32_t bits(const uint8_t* msg, uint32_t offset, uint8_t length) { return bpExtractBits(msg, offset, length); }

}  // namespace

tFrame::tFrame(const uint8_t* raw) { decode(raw, s_uMaxWireLength); }

tFrame::tFrame(const uint8_t* raw, size_t rawLength) { decode(raw, rawLength < s_uMaxWireLength ? rawLength : s_uMaxWireLength); }

void tFrame::decode(const uint8_t* raw, size_t rawLength) {
  if (raw == nullptr || rawLength < 2 || raw[0] != s_ubFlag) return;
  uint8_t msg[gdl90MaxDecodedLength];
  unsigned n = 0;
  size_t i = 1;
  for (;;) {
    if (i >= rawLength) return;  // no closing flag within bounds
    if (raw[i] == s_ubFlag) break;
    if (n == gdl90MaxDecodedLength) return;
    // An escape needs a following octet that is not the closing flag.
    if (raw[i] == s_ubEscape && (i + 1 >= rawLength || raw[i + 1] == s_ubFlag)) return;
    i += gdl90DecodeByte(raw + i, &msg[n++]);
  }
  if (n < 3) return;

  const unsigned body = n - 2;
  m_fcsOk = crcCompute(msg, body) == uint16_t(msg[body] | (msg[body + 1] << 8));
  switch (msg[0]) {
    case 0:
      if (body < s_uHeartbeatLength) return;
      m_type = typeHeartbeat;
      parseTimestamp(msg);
      break;
    case 20:
      if (body < s_uReportLength) return;
      m_type = typeTraffic;
      parseTrafficReport(msg);
      break;
    case 10:
      if (body < s_uReportLength) return;
      m_type = typeOwnship;
      parseTrafficReport(msg);
      break;
    default:
      break;
  }
}

void tFrame::parseTimestamp(const uint8_t* message) {
  const uint8_t status2 = message[2];
  m_timeValid = (status2 & 0x01) != 0;
  if (m_timeValid) m_timeOrAddress = uint32_t((status2 >> 7) << 16) | message[3] | uint32_t(message[4] << 8);
}

void tFrame::parseTrafficReport(const uint8_t* message) {
  // Bit offsets from the message id's first bit.
  m_timeOrAddress = bits(message, 16, 24);
  const uint32_t latRaw = bits(message, 40, 24);
  const uint32_t lonRaw = bits(message, 64, 24);
  const uint32_t altRaw = bits(message, 88, 12);
  const tMiscFlags misc(uint8_t(bits(message, 100, 4)));
  const uint32_t nic = bits(message, 104, 4);
  m_airborne = misc.m_airborne;

  constexpr double scale = 180.0 / 8388608.0;
  m_posValid = latRaw != 0 || lonRaw != 0 || nic != 0;
  if (m_posValid) {
    m_lat = bpFixSignInt(int32_t(latRaw), 24) * scale;
    m_lon = bpFixSignInt(int32_t(lonRaw), 24) * scale;
  }

  m_altValid = altRaw != 0xFFF;
  if (m_altValid) m_altitude = int32_t(altRaw) * 25 - 1000;

  m_hVelocity = bits(message, 112, 12);
  const uint32_t vRaw = bits(message, 124, 12);
  m_vVelocityValid = vRaw != 0x800;
  if (m_vVelocityValid) m_vVelocity = bpFixSignInt(int32_t(vRaw), 12) * 64;

  m_trackValid = misc.m_trackType != 0;
  if (m_trackValid) m_track = message[17] * 360.0 / 256.0;

  m_emitterCategory = message[18];
  for (int c = 0; c < 8; ++c) m_callsign[c] = char(message[19 + c]);
  m_callsign[8] = '\0';
  for (int c = 7; c >= 0 && m_callsign[c] == ' '; --c) m_callsign[c] = '\0';
}

}  // namespace nGdl90

tProtoFrame::tProtoFrame(const nGdl90::tFrame& frame) {
  using nGdl90::tFrame;
  m_valid = true;
  switch (frame.m_type) {
    case tFrame::typeHeartbeat:
      // Without UTC OK there is no time to report.
      m_kind = kindTime;
      if (frame.m_timeValid) m_time = int32_t(frame.m_timeOrAddress);
      else m_valid = false;
      break;
    case tFrame::typeTraffic: {
      m_kind = kindAircraft;
      char id[16];
      std::snprintf(id, sizeof id, "%06lX", static_cast<unsigned long>(frame.m_timeOrAddress));
      m_id = id;
      if (frame.m_altValid) m_baroAlt = frame.m_altitude;
      if (frame.m_posValid) m_position = nApp::tLatLon(frame.m_lat, frame.m_lon);
      m_callsign = frame.m_callsign;
      if (frame.m_trackValid) m_track = frame.m_track;
      if (frame.m_hVelocity != 0xFFF) m_groundSpeed = frame.m_hVelocity;
      if (frame.m_vVelocityValid) m_verticalRate = frame.m_vVelocity;
      break;
    }
    case tFrame::typeOwnship:
      m_kind = kindOwnPosition;
      if (frame.m_altValid) m_baroAlt = frame.m_altitude;
      if (frame.m_posValid) m_position = nApp::tLatLon(frame.m_lat, frame.m_lon);
      break;
    default:
      m_valid = false;
      break;
  }
  m_valid = m_valid && frame.m_fcsOk;
}
