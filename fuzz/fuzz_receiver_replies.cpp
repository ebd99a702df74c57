// The receiver link's reply parsers on what a receiver may send: the input cut
// at LF into a firmware-version value, "AT+HELP" settings lines and a decoded
// SLIP response (with its hello and hardware-parameter payloads). Contract:
// the version text stays in its 11 characters, a reply's value is the tail of
// its line, a setting name is what follows "AT+", and a response taken apart
// reports only bytes it holds.
#include <cstring>
#include <string>
#include <vector>

#include "device/hw_params.h"
#include "device/slip_packet.h"
#include "device/vexa.h"
#include "fuzz_check.h"
#include "updater_hello.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input((const char*)data, size);
  const size_t cut = input.find('\n');
  const std::string first = input.substr(0, cut);

  _tVersion version;
  memset(&version, 0xA5, sizeof version);
  const uint8_t reserved = version.reserved;
  if (tVexa::parseFirmwareVersion(first, version)) {
    FUZZ_CHECK(version.reserved == reserved, "version text ran into the byte after it");
  }

  for (size_t at = 0; at <= input.size();) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(at, end - at);
    std::string value;
    if (tVexa::replyValue(line, "AT+CONFIG=", value)) {
      const std::string reply = "AT+CONFIG=" + value;
      FUZZ_CHECK(tVexa::isReply(line, reply), "value %s is not the tail of its line", value.c_str());
    }
    tSettingDescription setting;
    if (tVexa::parseSettingLine(line, setting)) {
      FUZZ_CHECK(line.find("AT+" + setting.name) != std::string::npos, "name %s not in the line", setting.name.c_str());
    }
    at = end + 1;
  }

  tSlipPacket packet(slipDirRequest, 0, true, nullptr, 0);
  const std::vector<uint8_t> exact(data, data + size);
  if (packet.parseFromDecoded(exact.data(), (uint32_t)exact.size())) {
    FUZZ_CHECK(packet.getPayload().size() + 10 == size, "payload of %zu in a packet of %zu", packet.getPayload().size(),
               size);
    uint32_t length = 0;
    const uint8_t* reply = packet.getResponseData(length);
    FUZZ_CHECK(!reply || length + 4 == packet.getPayload().size(), "response data of %u", length);
    _tHelloDataV6 hello;
    if (reply) memcpy(&hello, reply, length < sizeof hello ? length : sizeof hello);
    const tHwParams params(reply, length);
    (void)params;
  }
  return 0;
}
