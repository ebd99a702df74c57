// The SLIP side of tVexa: request/response exchanges with the receiver's bootloader.
#include <cstring>
#include <stdexcept>

#include "hw_params.h"
#include "slip.h"
#include "slip_packet.h"
#include "updater_hello.h"
#include "vexa.h"

namespace {

constexpr uint8_t s_uCmdHello = 0;
constexpr uint8_t s_uCmdGetHwParams = 6;
constexpr uint8_t s_uCmdSetHwParam = 7;
constexpr uint32_t s_uHwParamMajorMinor = 4;
constexpr uint16_t s_uReceiveBufferSize = 2000;
constexpr uint16_t s_uReceiveTimeoutMs = 1000;

// Sends the request and leaves the reply in packet. True for a response with status 0;
// a payload too short to hold the status is a failed exchange.
bool exchange(tVexa& vexa, uint8_t cmd, const std::vector<uint8_t>& payload, tSlipPacket& packet) {
  // packet serves both ways: it holds the request until a valid reply replaces it. After a failed
  // receive it is still the request, so callers read it only on true.
  packet = tSlipPacket(slipDirRequest, cmd, true, payload);
  if (!vexa.slipSend(packet)) return false;
  if (!vexa.slipReceive(packet)) return false;
  return packet.getDir() == slipDirResponse && packet.hasResponseCode() && packet.getResponseCode() == 0;
}

}  // namespace

bool tVexa::slipSend(tSlipPacket packet) {
  // Encode would throw for such a payload; tested here, it becomes an ordinary failed send.
  if (packet.getPayload().size() > SLIP_MAX_PAYLOAD) return false;
  return m_serial.write(packet.Encode());
}

bool tVexa::slipReceive(tSlipPacket& packet) {
  const _tSerialPort* port = m_serial.getSerialPort();
  if (!port->fnReadByte || !port->fnGetMs) return false;  // the port never opened
  uint8_t buffer[s_uReceiveBufferSize];
  // The signed cast turns a result from 32768 to 65535 negative, so the test below rejects it
  // along with 0. Lengths within the 2000-byte buffer are unaffected.
  int16_t n = (int16_t)slipWaitForPacket(port, buffer, sizeof buffer, s_uReceiveTimeoutMs);
  return n > 0 && packet.parseFromDecoded(buffer, (uint32_t)n);
}

bool tVexa::getHelloData(_tHelloDataV6& hello) {
  tSlipPacket reply(slipDirRequest, s_uCmdHello, true, nullptr, 0);
  if (!exchange(*this, s_uCmdHello, {}, reply)) return false;
  uint32_t length = 0;
  const uint8_t* data = reply.getResponseData(length);
  // A short answer fills only the front of hello, and a bare status fills nothing yet still gives
  // true; the rest keeps what the caller had there.
  if (data) std::memcpy(&hello, data, length < sizeof hello ? length : sizeof hello);
  return true;
}

bool tVexa::getHwParams(tHwParams& params) {
  std::vector<uint8_t> request;
  appendLittleEndian(request, uint32_t(0));
  appendLittleEndian(request, uint32_t(1000));
  tSlipPacket reply(slipDirRequest, s_uCmdGetHwParams, true, nullptr, 0);
  if (!exchange(*this, s_uCmdGetHwParams, request, reply)) return false;
  uint32_t length = 0;
  const uint8_t* data = reply.getResponseData(length);
  // Reached only after a good exchange, which leaves params alone on failure. A bare status passes
  // null with length 0.
  params = tHwParams(data, length);
  return true;
}

bool tVexa::setHwParam(uint32_t id, const uint8_t* data, uint32_t count) {
  std::vector<uint8_t> request;
  appendLittleEndian(request, id);
  appendLittleEndian(request, count);
  // The bytes follow an 8-byte head of id and count. With count 0, data is not read and may be
  // null.
  if (count) request.insert(request.end(), data, data + count);
  tSlipPacket reply(slipDirRequest, s_uCmdSetHwParam, true, nullptr, 0);
  return exchange(*this, s_uCmdSetHwParam, request, reply);
}

bool tVexa::setHwParam(uint32_t id, uint32_t value) {
  std::vector<uint8_t> bytes;
  appendLittleEndian(bytes, value);
  return setHwParam(id, bytes.data(), (uint32_t)bytes.size());
}

bool tVexa::setHwParamMajorMinor(uint32_t major, uint32_t minor) {
  std::vector<uint8_t> bytes;
  appendLittleEndian(bytes, major);
  appendLittleEndian(bytes, minor);
  // Major 1 and minor 3 give the words 1, 3 and 12: 12 value bytes, sent behind id 4 and count 12.
  appendLittleEndian(bytes, minor * 4);
  return setHwParam(s_uHwParamMajorMinor, bytes.data(), (uint32_t)bytes.size());
}
