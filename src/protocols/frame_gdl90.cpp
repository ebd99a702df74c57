#include "frame_gdl90.h"

#include <array>
#include <string>

#include "bit_processing.h"
#include "hex_id.h"
#include "proto_frame.h"
#include "proto_gdl90.h"

namespace nGdl90 {
namespace {

constexpr uint8_t s_ubFlag = 0x7E;
constexpr uint8_t s_ubEscape = 0x7D;
// Opening flag, every accepted octet stuffed, closing flag.
constexpr size_t s_uMaxWireLength = 2 + 2 * gdl90MaxDecodedLength;

// Constant tables of its own: the writer's table may be rebuilt by gdl90Init
// on another thread while frames are decoded. Entry v of the first is
// v * x^16 mod P, of the second v * x^24 mod P (one more octet step).
constexpr std::array<uint16_t, 256> s_awCrcTable = gdl90MakeCrcTable();

constexpr std::array<uint16_t, 256> makeCrcTable24() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = uint16_t(s_awCrcTable[s_awCrcTable[i] >> 8] ^ (s_awCrcTable[i] << 8));
  return t;
}
constexpr std::array<uint16_t, 256> s_awCrcTable24 = makeCrcTable24();

// The link's FCS: the octet enters the low end after the table step, so this
// is the plain remainder of the message, not the XMODEM form. Two octets per
// step: crc * x^16 + pair splits into crc's high octet carried up 24 bits and
// its low octet carried up 16, which halves the chain of dependent lookups.
uint16_t crcCompute(const uint8_t* data, unsigned length) {
  uint16_t crc = 0;
  unsigned i = 0;
  for (; i + 1 < length; i += 2)
    crc = uint16_t(s_awCrcTable24[crc >> 8] ^ s_awCrcTable[crc & 0xFF] ^ (data[i] << 8) ^ data[i + 1]);
  if (i < length) crc = uint16_t(s_awCrcTable[crc >> 8] ^ (crc << 8) ^ data[i]);
  return crc;
}

constexpr unsigned s_uHeartbeatLength = 7;
constexpr unsigned s_uReportLength = 28;

// Report fields, most significant octet first, by the octet they start in.
// An octet and the high nibble of the next.
uint32_t high12(const uint8_t* at) { return uint32_t(at[0]) << 4 | at[1] >> 4; }
// The low nibble of an octet and the next octet.
uint32_t low12(const uint8_t* at) { return uint32_t(at[0] & 0x0F) << 8 | at[1]; }

}  // namespace

tFrame::tFrame(const uint8_t* raw) { decode(raw, s_uMaxWireLength); }

// clang-format off
tFrame::tFrame(const uint8_t* raw, size_t rawLength) { decode(raw, rawLength < s_uMaxWireLength ? rawLength : s_uMaxWireLength); }
// clang-format on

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
  m_timeOrAddress = bpReadBe24(message + 2);
  const uint32_t latRaw = bpReadBe24(message + 5);
  const uint32_t lonRaw = bpReadBe24(message + 8);
  const uint32_t altRaw = high12(message + 11);
  const tMiscFlags misc(uint8_t(message[12] & 0x0F));
  const uint32_t nic = uint32_t(message[13] >> 4);
  m_airborne = misc.m_airborne;

  constexpr double scale = 180.0 / 8388608.0;
  m_posValid = latRaw != 0 || lonRaw != 0 || nic != 0;
  if (m_posValid) {
    m_lat = bpFixSignInt(int32_t(latRaw), 24) * scale;
    m_lon = bpFixSignInt(int32_t(lonRaw), 24) * scale;
  }

  m_altValid = altRaw != 0xFFF;
  if (m_altValid) m_altitude = int32_t(altRaw) * 25 - 1000;

  m_hVelocity = high12(message + 14);
  const uint32_t vRaw = low12(message + 15);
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
      // clang-format off
      if (frame.m_timeValid) m_time = int32_t(frame.m_timeOrAddress);
      else m_valid = false;
      // clang-format on
      break;
    case tFrame::typeTraffic: {
      m_kind = kindAircraft;
      protoFormatHexId(m_id, frame.m_timeOrAddress);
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
